#pragma once
// Fills the H.264 encoder's entry slots with the built-in library, as the interface layer does at start-up.
#include "h264_encoder/api/ikv264e.h"
#include "video_coding/codecs/h264_encoder_entries.h"

namespace ovx_test {

inline void BindH264Encoder() {
  auto& slots = ovx_engine::H264EncoderSlots();
  if (slots.bound.load()) return;
  slots.Create = &IKV264E_Create;
  slots.GetVersion = &IKV264E_GetVersion;
  slots.Control = &IKV264E_Control;
  slots.Encode = &IKV264E_Encode;
  slots.Delete = &IKV264E_Delete;
  slots.bound = true;
}

}  // namespace ovx_test

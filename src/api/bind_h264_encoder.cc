// The H.264 encoder's entry slots.
#include "video_coding/codecs/h264_encoder_entries.h"

namespace ovx_api {

void BindH264Encoder() {
  ovx_engine::H264EncoderEntries& slots = ovx_engine::H264EncoderSlots();
  if (slots.bound.load()) return;
  slots.Create = &IKV264E_Create;
  slots.GetVersion = &IKV264E_GetVersion;
  slots.Control = &IKV264E_Control;
  slots.Encode = &IKV264E_Encode;
  slots.Delete = &IKV264E_Delete;
  // The pre-analyser serves the encoder's motion analysis.
  slots.PreAnalyse = &IKV264_PreAnalyse;
  slots.PreACreate = &IKV264PreA_Create;
  slots.PreADelete = &IKV264PreA_Delete;
  slots.bound.store(true);
}

bool H264EncoderBound() { return ovx_engine::H264EncoderSlots().bound.load(); }

}  // namespace ovx_api

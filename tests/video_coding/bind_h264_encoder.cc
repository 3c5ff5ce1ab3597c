#include "codec_binding.h"
#include "h264_encoder/api/ikv264e.h"
#include "video_coding/codecs/h264_encoder_entries.h"

namespace ovx_test {

void BindH264Encoder() {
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

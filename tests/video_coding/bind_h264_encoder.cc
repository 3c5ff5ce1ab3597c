#include "codec_binding.h"
#include "h264_encoder/ikv264e.h"
#include "video_coding/codecs/h264_encoder_entries.h"

namespace ovx_test {

void BindH264Encoder() {
  auto& slots = ovx_engine::H264EncoderSlots();
  if (slots.g_bH264EncoderBound.load()) return;
  slots.g_pfnIKV264E_Create = &IKV264E_Create;
  slots.g_pfnIKV264E_GetVersion = &IKV264E_GetVersion;
  slots.g_pfnIKV264E_Control = &IKV264E_Control;
  slots.g_pfnIKV264E_Encode = &IKV264E_Encode;
  slots.g_pfnIKV264E_Delete = &IKV264E_Delete;
  slots.g_bH264EncoderBound = true;
}

}  // namespace ovx_test

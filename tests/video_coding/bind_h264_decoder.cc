#include "codec_binding.h"
#include "h264_decoder/h264_decoder_api.h"
#include "video_coding/codecs/h264_decoder_entries.h"

namespace ovx_test {

void BindH264Decoder() {
  auto& slots = ovx_engine::H264DecoderSlots();
  if (slots.g_bH264DecoderBound.load()) return;
  slots.g_pfnIKV264D_Create = &IKV264D_Create;
  slots.g_pfnIKV264D_GetVersion = &IKV264D_GetVersion;
  slots.g_pfnIKV264D_Decode = &IKV264D_Decode;
  slots.g_pfnIKV264D_Delete = &IKV264D_Delete;
  slots.g_pfnIKV264D_DecodeSliceHeader = &IKV264D_DecodeSliceHeader;
  slots.g_pfnIKV264D_DecodeSpsPps = &IKV264D_DecodeSpsPps;
  slots.g_bH264DecoderBound = true;
}

}  // namespace ovx_test

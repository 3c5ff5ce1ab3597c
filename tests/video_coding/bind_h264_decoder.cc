#include "codec_binding.h"
#include "h264_decoder/h264_decoder_api.h"
#include "video_coding/codecs/h264_decoder_entries.h"

namespace ovx_test {

void BindH264Decoder() {
  auto& slots = ovx_engine::H264DecoderSlots();
  if (slots.bound.load()) return;
  slots.Create = &IKV264D_Create;
  slots.GetVersion = &IKV264D_GetVersion;
  slots.Decode = &IKV264D_Decode;
  slots.Delete = &IKV264D_Delete;
  slots.DecodeSliceHeader = &IKV264D_DecodeSliceHeader;
  slots.DecodeSpsPps = &IKV264D_DecodeSpsPps;
  slots.bound = true;
}

}  // namespace ovx_test

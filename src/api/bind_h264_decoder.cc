// The H.264 decoder's entry slots.
#include "video_coding/codecs/h264_decoder_entries.h"

namespace ovx_api {

void BindH264Decoder() {
  ovx_engine::H264DecoderEntries& slots = ovx_engine::H264DecoderSlots();
  if (slots.bound.load()) return;
  slots.Create = &IKV264D_Create;
  slots.GetVersion = &IKV264D_GetVersion;
  slots.Decode = &IKV264D_Decode;
  slots.Delete = &IKV264D_Delete;
  slots.DecodeSliceHeader = &IKV264D_DecodeSliceHeader;
  slots.DecodeSpsPps = &IKV264D_DecodeSpsPps;
  slots.bound.store(true);
}

bool H264DecoderBound() { return ovx_engine::H264DecoderSlots().bound.load(); }

}  // namespace ovx_api

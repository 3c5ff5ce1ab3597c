// The H.264 decoder's entry slots.
#include "video_coding/codecs/h264_decoder_entries.h"

namespace ovx_api {

// Fills the table of decoder entry pointers once; a repeat call finds the flag set and leaves the
// slots as they are.
void BindH264Decoder() {
  ovx_engine::H264DecoderEntries& slots = ovx_engine::H264DecoderSlots();
  if (slots.g_bH264DecoderBound.load()) return;
  slots.g_pfnIKV264D_Create = &IKV264D_Create;
  slots.g_pfnIKV264D_GetVersion = &IKV264D_GetVersion;
  slots.g_pfnIKV264D_Decode = &IKV264D_Decode;
  slots.g_pfnIKV264D_Delete = &IKV264D_Delete;
  slots.g_pfnIKV264D_DecodeSliceHeader = &IKV264D_DecodeSliceHeader;
  slots.g_pfnIKV264D_DecodeSpsPps = &IKV264D_DecodeSpsPps;
  // Stored last, so a thread that loads true also sees the six pointers written above.
  slots.g_bH264DecoderBound.store(true);
}

bool H264DecoderBound() { return ovx_engine::H264DecoderSlots().g_bH264DecoderBound.load(); }

}  // namespace ovx_api

// The H.265 decoder's entry slots.
#include "video_coding/codecs/h265_decoder_entries.h"

namespace ovx_api {

// Taking the addresses here makes the H.265 decoder a link-time dependency of this function.
void BindH265Decoder() {
  ovx_engine::H265DecoderEntries& slots = ovx_engine::H265DecoderSlots();
  if (slots.g_bH265DecoderBound.load()) return;
  slots.g_pfnIKV265D_Create = &IKV265D_Create;
  slots.g_pfnIKV265D_GetVersion = &IKV265D_GetVersion;
  slots.g_pfnIKV265D_DecodeAU = &IKV265D_DecodeAU;
  slots.g_pfnIKV265D_Delete = &IKV265D_Delete;
  // A slot added later belongs above this store, which publishes the finished table to other
  // threads.
  slots.g_bH265DecoderBound.store(true);
}

}  // namespace ovx_api

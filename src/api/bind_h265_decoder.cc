// The H.265 decoder's entry slots.
#include "video_coding/codecs/h265_decoder_entries.h"

namespace ovx_api {

void BindH265Decoder() {
  ovx_engine::H265DecoderEntries& slots = ovx_engine::H265DecoderSlots();
  if (slots.bound.load()) return;
  slots.Create = &IKV265D_Create;
  slots.GetVersion = &IKV265D_GetVersion;
  slots.DecodeAU = &IKV265D_DecodeAU;
  slots.Delete = &IKV265D_Delete;
  slots.bound.store(true);
}

}  // namespace ovx_api

/*
 * Fills the decoder table through the returned reference, pointers first and flag last.
 */
#include "codec_slots.h"
#include "video_coding/codecs/h264_decoder_entries.h"

namespace ovx_engine {

void BindH264DecoderSlots() {
  H264DecoderEntries& slots = H264DecoderSlots();
  slots.Create = &IKV264D_Create;
  slots.GetVersion = &IKV264D_GetVersion;
  slots.Decode = &IKV264D_Decode;
  slots.Delete = &IKV264D_Delete;
  slots.DecodeSliceHeader = &IKV264D_DecodeSliceHeader;
  slots.DecodeSpsPps = &IKV264D_DecodeSpsPps;
  // Stored last, so a thread that loads true also sees the six pointers above.
  slots.bound.store(true);
}

}  // namespace ovx_engine

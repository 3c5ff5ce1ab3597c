/*
 * Fills the encoder table the same way, flag after pointers.
 */
#include "codec_slots.h"
#include "video_coding/codecs/h264_encoder_entries.h"

namespace ovx_engine {

void BindH264EncoderSlots() {
  H264EncoderEntries& slots = H264EncoderSlots();
  slots.Create = &IKV264E_Create;
  slots.GetVersion = &IKV264E_GetVersion;
  slots.Control = &IKV264E_Control;
  slots.Encode = &IKV264E_Encode;
  slots.Delete = &IKV264E_Delete;
  // Must follow the five assignments: a true flag publishes them to other threads.
  slots.bound.store(true);
}

}  // namespace ovx_engine

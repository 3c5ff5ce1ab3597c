/*
 * Holds the one encoder slot table, built on first call.
 */
#include "video_coding/codecs/h265_encoder_entries.h"

namespace ovx_engine {

H265EncoderEntries& H265EncoderSlots() {
  static H265EncoderEntries slots;
  return slots;
}

}  // namespace ovx_engine

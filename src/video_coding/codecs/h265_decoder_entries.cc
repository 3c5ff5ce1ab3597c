/*
 * Holds the process-wide decoder slot table, built on first use.
 */
#include "video_coding/codecs/h265_decoder_entries.h"

namespace ovx_engine {

H265DecoderEntries& H265DecoderSlots() {
  static H265DecoderEntries slots;
  return slots;
}

}  // namespace ovx_engine

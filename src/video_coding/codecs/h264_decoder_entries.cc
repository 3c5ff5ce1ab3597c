/*
 * Holds the process's one slot table, built on first use.
 */
#include "video_coding/codecs/h264_decoder_entries.h"

namespace ovx_engine {

H264DecoderEntries& H264DecoderSlots() {
  static H264DecoderEntries slots;
  return slots;
}

}  // namespace ovx_engine

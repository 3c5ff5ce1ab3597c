/*
 * Builds the process-wide set of encoder slots on first use.
 */
#include "video_coding/codecs/h264_encoder_entries.h"

namespace ovx_engine {

H264EncoderEntries& H264EncoderSlots() {
  static H264EncoderEntries slots;
  return slots;
}

}  // namespace ovx_engine

/*
 * Moves one coded frame at a time from the coding module's record into the recorder's slot, with
 * the record's state telling whose turn it is.
 */
#include "video_engine/channel/decoder_recording.h"

#include "media_file/media_recorder.h"

namespace ovx_engine {
namespace {

constexpr int32_t kRecordReady = 2;
constexpr int32_t kRecordFree = 0;

}  // namespace

VCMRecordParams* DecoderRecording::Bind(RecordFrameSlot* frames) {
  std::lock_guard lock(lock_);
  frames_ = frames;
  if (frames == nullptr) return nullptr;
  record_.coded_limit = kRecordFrameBytes;
  record_.state = kRecordFree;
  return &record_;
}

void DecoderRecording::Pump() {
  std::lock_guard lock(lock_);
  if (frames_ == nullptr || record_.state.load() != kRecordReady) return;
  RecordVideoCodec codec;
  codec.width = record_.codec.width;
  codec.height = record_.codec.height;
  // A length beyond the buffer is not offered, but the record is still freed, so later frames keep
  // coming.
  if (record_.length <= record_.buffer.size()) {
    frames_->Offer(record_.buffer.data(), record_.length, record_.frameType == kVideoFrameKey, codec);
  }
  record_.state = kRecordFree;
}

}  // namespace ovx_engine

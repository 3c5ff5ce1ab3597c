// Receive side: the recorder hand-over of coded frames or decoded pictures.
#include "video_coding/video_coding_impl.h"

#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "system_wrappers/mutex.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

constexpr std::chrono::milliseconds kRecorderPoll{5};
constexpr int kRecorderPollLimit = 200;  // one second at most behind a recorder that does not let go

// The record's buffer grows with the frames and pictures it gets, so that a small stream commits only what
// its frames take. False when memory is out.
bool GrowRecordBuffer(VCMRecordParams& record, uint64_t bytes) {
  if (record.buffer.size() >= bytes) return true;
  try {
    record.buffer.resize(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace

int32_t VideoCodingModuleImpl::SetDecInPreRecord(VCMDecInPreRecord* hook) {
  pre_record_hook_ = hook;
  return 0;
}

int32_t VideoCodingModuleImpl::InitRecordParams(VCMRecordParams* record) {
  std::lock_guard<ovx_engine::Mutex> guard(record_lock_);
  record_ = record;
  return 0;
}

int32_t VideoCodingModuleImpl::StartRecord(int32_t raw_mode) {
  std::lock_guard<ovx_engine::Mutex> guard(record_lock_);
  record_state_ = 1;
  raw_mode_ = raw_mode;
  record_needs_key_frame_ = true;
  return 0;
}

int32_t VideoCodingModuleImpl::PauseRecord() {
  std::lock_guard<ovx_engine::Mutex> guard(record_lock_);
  record_state_ = 2;
  return 0;
}

int32_t VideoCodingModuleImpl::StopRecord() {
  std::lock_guard<ovx_engine::Mutex> guard(record_lock_);
  record_state_ = 3;
  record_needs_key_frame_ = false;
  return 0;
}

// Offers a coded frame to the recorder. In coded mode the frame is copied when it fits; in raw mode the
// slot is only taken here and filled with the decoded picture afterwards.
void VideoCodingModuleImpl::RecordCodedFrame(const VCMFrameBuffer& frame, const VideoCodec& codec) {
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  if (record_state_ != 1 || record_ == nullptr) return;
  // The recorder holds the record while it reads it; wait for it, but not forever.
  for (int i = 0; i < kRecorderPollLimit && record_->state.load() == 3; ++i) {
    std::this_thread::sleep_for(kRecorderPoll);
  }
  if (record_->state.load() == 3) return;
  record_->state = 1;
  if (raw_mode_ != 0) return;
  if (record_needs_key_frame_ && frame.frame_type() != kVideoFrameKey) {
    RequestKeyFrame();
    record_->state = 0;
    VcmLog(VcmLogLevel::kInfo, id_, "Wait for keyfram, just give up this frame data!");
    return;
  }
  // A frame past the recorder's limit, or one there is no memory for, is skipped.
  if (frame._length > record_->coded_limit || !GrowRecordBuffer(*record_, frame._length)) {
    record_->state = 0;
    return;
  }
  // The recording starts with the first key frame actually written.
  if (frame.frame_type() == kVideoFrameKey) record_needs_key_frame_ = false;
  record_->codec = codec;
  record_->length = frame._length;
  std::memcpy(record_->buffer.data(), frame._buffer, frame._length);
  record_->frameType = frame.frame_type();
  record_->timeStamp = frame._timeStamp;
}

bool VideoCodingModuleImpl::RawRecordingWaits() {
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  return raw_mode_ != 0 && record_state_ == 1 && record_ != nullptr && record_->state.load() == 1;
}

// Hands the slot taken for a frame back when the frame gave no picture.
void VideoCodingModuleImpl::ReleaseRecordSlot() {
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  if (record_state_ == 1 && record_ != nullptr && record_->state.load() == 1) record_->state = 0;
}

// Completes the slot after a decoded picture: raw mode copies the picture when it fits, both modes set
// the picture size and mark the record ready for the recorder.
void VideoCodingModuleImpl::RecordDecodedPicture(VCMGenericDecoder& decoder, const VideoCodec& codec) {
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  if (record_state_ != 1 || record_ == nullptr || record_->state.load() != 1) return;
  const RawImage* picture = decoder.decoder() != nullptr ? decoder.decoder()->GetLastDecodedImage() : nullptr;
  if (raw_mode_ != 0) {
    // A raw record holds the picture itself: one that cannot be copied (none, or no memory for it) is not
    // handed on, so that no earlier picture goes out under this one's size.
    const uint64_t bytes =
        picture != nullptr ? static_cast<uint64_t>(picture->width) * picture->height * 3 / 2 : uint64_t{0};
    if (picture == nullptr || picture->buffer == nullptr || bytes == 0 || bytes > picture->length ||
        !GrowRecordBuffer(*record_, bytes)) {
      record_->state = 0;
      return;
    }
    record_->codec = codec;
    std::memcpy(record_->buffer.data(), picture->buffer, static_cast<size_t>(bytes));
    record_->length = static_cast<uint32_t>(bytes);
    record_->timeStamp = picture->time_stamp;
  }
  if (picture != nullptr) {
    record_->codec.width = static_cast<uint16_t>(picture->width);
    record_->codec.height = static_cast<uint16_t>(picture->height);
  }
  record_->state = 2;
}

}  // namespace ovx_engine

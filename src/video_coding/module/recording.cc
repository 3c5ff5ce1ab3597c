// Receive side: the recorder hand-over of coded frames or decoded pictures.
#include "video_coding/video_coding_impl.h"

#include <algorithm>
#include <cstring>

#include "media_file/stream_memory_record.h"
#include "system_wrappers/mutex.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {

int32_t VideoCodingModuleImpl::SetDecInPreRecord(VCMDecInPreRecord* hook) {
  pre_record_hook_ = hook;
  return 0;
}

// The record is the recorder's; one left half-written goes back before the module lets go of it.
void VideoCodingModuleImpl::GiveBackRecord() {
  if (record_writing_ && record_ != nullptr) record_->GiveBack(false);
  record_writing_ = false;
}

int32_t VideoCodingModuleImpl::InitRecordParams(StreamMemoryRecord* record) {
  std::lock_guard<ovx_engine::Mutex> guard(record_lock_);
  GiveBackRecord();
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
  GiveBackRecord();
  record_state_ = 2;
  return 0;
}

int32_t VideoCodingModuleImpl::StopRecord() {
  std::lock_guard<ovx_engine::Mutex> guard(record_lock_);
  GiveBackRecord();
  record_state_ = 3;
  record_needs_key_frame_ = false;
  return 0;
}

// Takes the recorder's record for a frame about to be decoded. In coded mode the frame is copied into it
// (when it fits the limit and memory allows); in raw mode the decoded picture is copied afterwards. The
// record is handed to the recorder once the frame has given a picture.
void VideoCodingModuleImpl::RecordCodedFrame(const VCMFrameBuffer& frame, const VideoCodec& codec) {
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  GiveBackRecord();
  if (record_state_ != 1 || record_ == nullptr) return;
  const bool key_frame = frame.frame_type() == kVideoFrameKey;
  if (raw_mode_ == 0 && record_needs_key_frame_ && !key_frame) {
    RequestKeyFrame();
    VcmLog(VcmLogLevel::kInfo, id_, "Wait for keyfram, just give up this frame data!");
    return;
  }
  // Waits while the recorder writes the record's previous frame into the file. A decoded picture stands on
  // its own, so a raw recording never waits for a key frame. A coded one that lost a frame asks the sender for
  // the key frame it waits for, as at its start: a received stream may bring none unasked.
  if (!record_->BeginWrite(raw_mode_ != 0 || key_frame)) {
    if (raw_mode_ == 0) record_needs_key_frame_ = true;
    return;
  }
  record_writing_ = true;
  record_frame_ = RecordFrameInfo{};
  record_frame_.codec.width = codec.width;
  record_frame_.codec.height = codec.height;
  // The name decides the file's video handler: an H.265 stream must not be labelled H.264.
  if (codec.plName[0] != '\0') {
    constexpr size_t kName = std::min(sizeof(record_frame_.codec.plName), sizeof(codec.plName)) - 1;
    std::memcpy(record_frame_.codec.plName, codec.plName, kName);
    record_frame_.codec.plName[kName] = '\0';
  }
  if (raw_mode_ != 0) return;
  // A frame past the recorder's limit, or one there is no memory for, is lost to the recording: the record
  // refuses it and is given back.
  uint8_t* buffer = record_->WriteBuffer(frame._length);
  if (buffer == nullptr) {
    record_writing_ = false;
    record_needs_key_frame_ = true;
    return;
  }
  // The recording starts with the first key frame actually written.
  if (key_frame) record_needs_key_frame_ = false;
  std::memcpy(buffer, frame._buffer, frame._length);
  record_frame_.length = frame._length;
  record_frame_.key_frame = key_frame;
  record_frame_.time_stamp = frame._timeStamp;
}

bool VideoCodingModuleImpl::RawRecordingWaits() {
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  return raw_mode_ != 0 && record_state_ == 1 && record_ != nullptr && record_writing_;
}

// Hands the record back when the frame gave no picture.
void VideoCodingModuleImpl::ReleaseRecordSlot() {
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  GiveBackRecord();
}

// Completes the record after a decoded picture: raw mode copies the picture, both modes take the picture's
// size and hand the record to the recorder.
void VideoCodingModuleImpl::RecordDecodedPicture(VCMGenericDecoder& decoder) {
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  if (record_state_ != 1 || record_ == nullptr || !record_writing_) return;
  const RawImage* picture = decoder.decoder() != nullptr ? decoder.decoder()->GetLastDecodedImage() : nullptr;
  if (raw_mode_ != 0) {
    // A raw record holds the picture itself: one that cannot be copied (none, or no memory for it) is not
    // handed on, so that no earlier picture goes out under this one's size.
    const uint64_t bytes =
        picture != nullptr ? static_cast<uint64_t>(picture->width) * picture->height * 3 / 2 : uint64_t{0};
    uint8_t* buffer = picture != nullptr && picture->buffer != nullptr && bytes != 0 && bytes <= picture->length
                          ? record_->WriteBuffer(bytes)
                          : nullptr;
    if (buffer == nullptr) {
      GiveBackRecord();
      return;
    }
    std::memcpy(buffer, picture->buffer, static_cast<size_t>(bytes));
    record_frame_.length = static_cast<uint32_t>(bytes);
    record_frame_.key_frame = true;
    record_frame_.time_stamp = picture->time_stamp;
  }
  if (picture != nullptr) {
    record_frame_.codec.width = static_cast<uint16_t>(picture->width);
    record_frame_.codec.height = static_cast<uint16_t>(picture->height);
  }
  record_->Commit(record_frame_);
  record_writing_ = false;
}

}  // namespace ovx_engine

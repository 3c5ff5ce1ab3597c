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

int32_t VideoCodingModuleImpl::GetDecodeRawImage() {
  // The decoder pointer is the receive lock's, the holder the record lock's, taken in that order.
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  const VideoDecoder* adapter = decoder_ != nullptr ? decoder_->decoder() : nullptr;
  const RawImage* picture = adapter != nullptr ? adapter->GetLastDecodedImage() : nullptr;
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  raw_image_.reset();
  if (picture == nullptr || picture->width == 0 || picture->height == 0) return kVcmError;
  RawImage& holder = raw_image_.emplace();
  holder.width = picture->width;
  holder.height = picture->height;
  holder.time_stamp = picture->time_stamp;
  holder.orientation = picture->orientation;
  // The picture's bytes may have gone with the frame handed to the channel, which keeps the decoder's buffer
  // when it can: the holder then tells the size alone. It never claims more bytes than the decoder has.
  const uint64_t bytes = uint64_t{picture->width} * picture->height * 3 / 2;
  if (picture->buffer != nullptr && bytes <= picture->length) {
    holder.buffer = picture->buffer;
    holder.length = static_cast<uint32_t>(bytes);
    holder.size = static_cast<uint32_t>(bytes);
  }
  return 0;
}

int32_t VideoCodingModuleImpl::FreeDecodeRawImage() {
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  raw_image_.reset();
  return 0;
}

std::optional<RawImage> VideoCodingModuleImpl::decode_raw_image() const {
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  return raw_image_;
}

bool VideoCodingModuleImpl::RecordWaitsForPicture() {
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  return record_state_ == 1 && record_ != nullptr && record_writing_;
}

// Completes the record after a decoded picture: raw mode copies the picture, both modes take the picture's
// size and hand the record to the recorder.
void VideoCodingModuleImpl::RecordDecodedPicture() {
  if (!RecordWaitsForPicture()) return;
  const bool have_picture = GetDecodeRawImage() == 0;
  if (!have_picture) VcmLog(VcmLogLevel::kError, id_, "Get decode rawImage failed for recorder");
  {
    std::lock_guard<ovx_engine::Mutex> record(record_lock_);
    // The application may have paused or stopped the recording meanwhile: the record is given back then.
    if (record_state_ == 1 && record_ != nullptr && record_writing_) {
      const RawImage* picture = have_picture && raw_image_ ? &*raw_image_ : nullptr;
      if (raw_mode_ != 0) {
        // A raw record holds the picture itself: one that cannot be copied (none, or no memory for it) is not
        // handed on, so that no earlier picture goes out under this one's size.
        uint8_t* buffer =
            picture != nullptr && picture->buffer != nullptr ? record_->WriteBuffer(picture->length) : nullptr;
        if (buffer == nullptr) {
          GiveBackRecord();
        } else {
          std::memcpy(buffer, picture->buffer, picture->length);
          record_frame_.length = picture->length;
          record_frame_.key_frame = true;
          record_frame_.time_stamp = picture->time_stamp;
        }
      }
      if (record_writing_) {
        if (picture != nullptr) {
          record_frame_.codec.width = static_cast<uint16_t>(picture->width);
          record_frame_.codec.height = static_cast<uint16_t>(picture->height);
        }
        record_->Commit(record_frame_);
        record_writing_ = false;
      }
    }
  }
  FreeDecodeRawImage();
}

}  // namespace ovx_engine

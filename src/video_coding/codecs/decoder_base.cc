#include "video_coding/codecs/decoder_base.h"

#include <cstring>
#include <new>

#include "video_coding/vcm_log.h"

namespace ovx_engine {

int32_t BuiltInDecoder::GetDecoderStatistics(DecoderAdapterStatistics* stats) {
  if (stats == nullptr) return 0;
  stats->maxDecodeTime = times_.max_avg();
  stats->minDecodeTime = times_.min_avg();
  stats->avgDecodeTime = times_.overall_avg();
  stats->currentAvgDecodeTime = times_.current_avg();
  stats->slowDecodeCount = times_.slow_count();
  return 0;
}

bool BuiltInDecoder::EnsureBuffer(uint32_t width, uint32_t height) {
  const uint64_t bytes = static_cast<uint64_t>(width) * height * 3 / 2;
  if (bytes == 0 || bytes > 0x7FFFFFEF) return false;
  if (picture_.Buffer() == nullptr || picture_.Size() < bytes) {
    // Nothing of the old picture is kept: it is freed before the larger buffer is made.
    picture_.Free();
    if (picture_.VerifyAndAllocate(static_cast<uint32_t>(bytes)) != 0) {
      _decodedImage.buffer = nullptr;
      _decodedImage.size = 0;
      return false;
    }
  }
  _decodedImage.buffer = picture_.Buffer();
  _decodedImage.size = picture_.Size();
  return true;
}

bool BuiltInDecoder::CopyPlanes(uint32_t width, uint32_t height, Plane y, Plane u, Plane v) {
  uint8_t* out = _decodedImage.buffer;
  const uint8_t* end = _decodedImage.buffer + _decodedImage.size;
  auto copy = [&](Plane plane, uint32_t w, uint32_t h) {
    if (plane.data == nullptr || plane.stride < w) return false;
    for (uint32_t row = 0; row < h; ++row) {
      if (out + w > end) return false;
      std::memcpy(out, plane.data + static_cast<size_t>(row) * plane.stride, w);
      out += w;
    }
    return true;
  };
  return copy(y, width, height) && copy(u, width / 2, height / 2) && copy(v, width / 2, height / 2);
}

int32_t BuiltInDecoder::HandOver() {
  const int32_t result = callback_->DecodedOwned(_decodedImage, picture_);
  if (picture_.Buffer() != _decodedImage.buffer) {
    // The picture went with its buffer: what is left holds no picture yet.
    _decodedImage.buffer = picture_.Buffer();
    _decodedImage.size = picture_.Size();
    _decodedImage.length = 0;
  }
  return result;
}

int32_t BuiltInDecoder::CheckInput(const EncodedImage& input, int64_t render_time_ms, const char* where) const {
  if (!inited_) {
    if (failed_resets_ <= 1) VcmLog(VcmLogLevel::kError, id_, "_inited == 0 in %s!!", where);
    // A reset that could not rebuild the instance kept its settings: the caller resets again.
    return settings_ != nullptr ? kCodecNeedsReset : kCodecUninitialized;
  }
  if (input._buffer == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "inputImage._buffer == NULL in %s!!", where);
    return kCodecBadArgument;
  }
  if (callback_ == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "_decodeCompleteCallback == NULL in %s!!", where);
    return kCodecUninitialized;
  }
  if (input._length == 0) {
    // Render time 1 marks an empty input the caller expects: no log line.
    if (render_time_ms != 1) {
      VcmLog(VcmLogLevel::kError, id_, "inputImage._length <= 0 in %s!timeStamp:0x%x", where, input._timeStamp);
    }
    return kCodecBadArgument;
  }
  if (input._completeFrame == 0) {
    VcmLog(VcmLogLevel::kError, id_, "inputImage._completeFrame == false!!_buffer:%p, _length:%u, timeStamp:0x%x",
           static_cast<const void*>(input._buffer), input._length, input._timeStamp);
  }
  return 0;
}

uint16_t BuiltInDecoder::TakeOrientation(const EncodedImage& input) {
  if (input._orientation != kNoOrientation) last_orientation_ = input._orientation;
  return last_orientation_;
}

void BuiltInDecoder::TakeFrameState(const EncodedImage& input) {
  if (input._completeFrame == 0) current_state_ = kIncompleteState;
  if (input._frameType != kEncKeyFrame && previous_state_ > 1) current_state_ = previous_state_;
}

void BuiltInDecoder::FillSizeInfo(DecodedSizeInfo* info) const {
  if (info == nullptr) return;
  const bool turned = (_decodedImage.orientation / 90) % 2 == 1;
  info->width = turned ? _decodedImage.height : _decodedImage.width;
  info->height = turned ? _decodedImage.width : _decodedImage.height;
  info->length = _decodedImage.length;
}

void BuiltInDecoder::FreeBuffer() {
  picture_.Free();
  _decodedImage.buffer = nullptr;
  _decodedImage.size = 0;
  _decodedImage.length = 0;
}

int32_t BuiltInDecoder::CompleteInit(const VideoCodec& settings, int32_t number_of_cores) {
  // Without memory for the copy the instance still decodes; only a reset cannot rebuild it.
  settings_.reset(new (std::nothrow) VideoCodec(settings));
  number_of_cores_ = number_of_cores;
  inited_ = true;
  failed_resets_ = 0;
  current_state_ = previous_state_ = 0;
  VcmLog(VcmLogLevel::kInfo, id_, "%s_Create Successful!", LibraryName());
  return 0;
}

int32_t BuiltInDecoder::Release() {
  FreeBuffer();
  if (HasInstance()) {
    const int32_t result = DeleteInstance();
    if (result != 0) {
      VcmLog(VcmLogLevel::kError, id_, "%s_Delete Failed! Return Code:0x%x", LibraryName(), result);
      return kCodecNoMemory;
    }
  }
  settings_.reset();
  inited_ = false;
  if (LogsRebuild()) VcmLog(VcmLogLevel::kInfo, id_, "Release decoder Successful!");
  return 0;
}

int32_t BuiltInDecoder::Reset() {
  if (!inited_ && settings_ == nullptr) return kCodecUninitialized;
  current_state_ = previous_state_ = 0;
  if (settings_ == nullptr) return 0;
  // A reset is mostly asked for when the library ran out of memory, and the new instance may fail for the
  // same reason. The settings are then kept, so that a later Decode asks for another reset and decoding
  // comes back with the memory.
  std::unique_ptr<VideoCodec> kept = std::move(settings_);
  const int32_t cores = number_of_cores_;
  const int32_t result = InitDecode(kept.get(), cores);
  if (!inited_ || settings_ == nullptr) {
    settings_ = std::move(kept);
    number_of_cores_ = cores;
  }
  if (!inited_) ++failed_resets_;
  return result;
}

}  // namespace ovx_engine

/*
 * Keeps an I420 picture in a vector that may be larger than the picture, with length_ telling how
 * many bytes count. Resizing and copying only ever grow the vector, and swapping exchanges the
 * buffers without copying pixels.
 */
#include "video_engine/common/picture.h"

#include <cstring>
#include <utility>

#include "video_engine/common/hook_frame.h"

namespace ovx_engine {
namespace {
// No picture the engine handles comes near this; a larger one is a forged size.
constexpr uint64_t kMaxPictureBytes = 64ull << 20;
}  // namespace

bool Picture::Resize(uint32_t width, uint32_t height) {
  const uint64_t bytes = I420Bytes(width, height);
  if (bytes == 0 || bytes > kMaxPictureBytes) return false;
  // After 640x480 (460800 bytes), a 320x240 picture sets length_ to 115200 and keeps the vector as
  // it is.
  if (data_.size() < bytes) data_.resize(bytes);
  width_ = width;
  height_ = height;
  length_ = static_cast<uint32_t>(bytes);
  return true;
}

void Picture::CopyFrom(const Picture& other) {
  if (data_.size() < other.length_) data_.resize(other.length_);
  // An empty source may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (other.length_ != 0) std::memcpy(data_.data(), other.data_.data(), other.length_);
  length_ = other.length_;
  width_ = other.width_;
  height_ = other.height_;
  time_stamp = other.time_stamp;
  render_time_ms = other.render_time_ms;
  capture_time_ms = other.capture_time_ms;
}

void Picture::Swap(Picture& other) {
  std::swap(data_, other.data_);
  std::swap(length_, other.length_);
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
  std::swap(time_stamp, other.time_stamp);
  std::swap(render_time_ms, other.render_time_ms);
  std::swap(capture_time_ms, other.capture_time_ms);
}

void Picture::Clear() {
  // The vector keeps its size, so refilling the picture needs no allocation.
  length_ = width_ = height_ = 0;
  time_stamp = 0;
  render_time_ms = 0;
  capture_time_ms = 0;
}

}  // namespace ovx_engine

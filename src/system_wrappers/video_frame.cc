#include "system_wrappers/video_frame.h"

#include <algorithm>
#include <cstdlib>

#include "bounds_check/bounds_check.h"
#include "system_wrappers/aligned_malloc.h"

namespace ovx_engine {
namespace {

// A view's frame shows a buffer that it owns none of: its source keeps it, so it is never freed, grown, written
// by a copy or handed to another frame from here.
bool IsView(const uint8_t* buffer, uint32_t usable) { return buffer != nullptr && usable == 0; }

}  // namespace

VideoFrame::~VideoFrame() { AlignedFree16(buffer_); }

int32_t VideoFrame::VerifyAndAllocate(uint32_t size) {
  if (size == 0) return -1;
  if (size <= capacity_) return 0;
  if (IsView(buffer_, usable_)) return -1;
  if (size <= usable_) {
    capacity_ = size;
    return 0;
  }
  if (size > kMaxAligned16Bytes) return -1;
  // Even a small picture's buffer is taken from system pages: from the C library, a buffer made on one of the
  // engine's short-lived threads and freed on another would stay behind as a fragment of that thread's arena.
  // The smallest fills one 64 KiB granule of address space and no more, and the frame may use all the pages it
  // has: a frame that grows within them keeps its buffer.
  const size_t usable = AlignedMalloc16UsableBytes(std::max<size_t>(size, kAligned16PageBytes));
  auto* grown = static_cast<uint8_t*>(AlignedMalloc16(usable));
  if (!grown) return -1;
  if (buffer_) {
    ovx_bounds::memcpy_s(grown, usable, buffer_, capacity_);
    AlignedFree16(buffer_);
  }
  buffer_ = grown;
  capacity_ = size;
  usable_ = static_cast<uint32_t>(usable);
  return 0;
}

int32_t VideoFrame::CopyFrame(const VideoFrame& source) {
  if (!source.buffer_ || IsView(buffer_, usable_)) return -1;
  if (source.length_ > capacity_ && VerifyAndAllocate(source.length_) != 0) return -1;
  if (source.length_ > 0) ovx_bounds::memcpy_s(buffer_, capacity_, source.buffer_, source.length_);
  length_ = source.length_;
  time_stamp_ = source.time_stamp_;
  width_ = source.width_;
  height_ = source.height_;
  render_time_ms_ = source.render_time_ms_;
  stage_word16 = source.stage_word16;
  stage_byte = source.stage_byte;
  raw_video_type_ = source.raw_video_type_;
  stage_words[0] = source.stage_words[0];
  stage_words[1] = source.stage_words[1];
  capture_time_ms_ = source.capture_time_ms_;
  return 0;
}

int32_t VideoFrame::SwapFrame(VideoFrame& other) {
  if (IsView(buffer_, usable_) || IsView(other.buffer_, other.usable_)) return -1;
  std::swap(buffer_, other.buffer_);
  std::swap(capacity_, other.capacity_);
  std::swap(usable_, other.usable_);
  std::swap(length_, other.length_);
  std::swap(time_stamp_, other.time_stamp_);
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
  std::swap(render_time_ms_, other.render_time_ms_);
  std::swap(stage_word16, other.stage_word16);
  std::swap(local_byte, other.local_byte);
  std::swap(stage_byte, other.stage_byte);
  std::swap(local_word, other.local_word);
  std::swap(raw_video_type_, other.raw_video_type_);
  std::swap(stage_words, other.stage_words);
  std::swap(capture_time_ms_, other.capture_time_ms_);
  return 0;
}

PictureView::PictureView(const VideoFrame& source) {
  frame_.buffer_ = source.buffer_;
  frame_.capacity_ = source.capacity_;
  frame_.usable_ = 0;
  frame_.length_ = source.length_;
  frame_.time_stamp_ = source.time_stamp_;
  frame_.width_ = source.width_;
  frame_.height_ = source.height_;
  frame_.render_time_ms_ = source.render_time_ms_;
  frame_.raw_video_type_ = source.raw_video_type_;
  frame_.capture_time_ms_ = source.capture_time_ms_;
  frame_.stage_word16 = source.stage_word16;
  frame_.local_byte = source.local_byte;
  frame_.stage_byte = source.stage_byte;
  frame_.local_word = source.local_word;
  frame_.stage_words[0] = source.stage_words[0];
  frame_.stage_words[1] = source.stage_words[1];
}

// The pixels go back to their owner: the frame's destructor then frees nothing. A view's frame that was freed
// and has grown since holds a buffer of its own, which it frees.
PictureView::~PictureView() {
  if (!IsView(frame_.buffer_, frame_.usable_)) return;
  frame_.buffer_ = nullptr;
  frame_.capacity_ = frame_.usable_ = frame_.length_ = 0;
}

void VideoFrame::Free() {
  if (!IsView(buffer_, usable_)) AlignedFree16(buffer_);
  buffer_ = nullptr;
  capacity_ = usable_ = length_ = time_stamp_ = 0;
  width_ = height_ = 0;
  render_time_ms_ = 0;
  stage_words[0] = stage_words[1] = 0;
  capture_time_ms_ = 0;
}

int32_t VideoFrame::SetLength(uint32_t length) {
  if (length > capacity_) return -1;
  length_ = length;
  return 0;
}

GrowableBuffer::~GrowableBuffer() { std::free(data_); }

void GrowableBuffer::Assign(const uint8_t* data, uint32_t n) {
  if (!data) return;
  if (n > capacity_) {
    std::free(data_);
    capacity_ = 0;
    data_ = static_cast<uint8_t*>(std::malloc(n));
    if (data_) capacity_ = n;
  }
  if (data_ && ovx_bounds::memcpy_s(data_, capacity_, data, n) == ovx_bounds::kOk) length_ = n;
}

}  // namespace ovx_engine

#include "video_render/render_bitmap.h"

#include <cstring>
#include <new>

#include "common_video/colour/colour_convert.h"

namespace ovx_engine {

bool RenderBitmap::Prepare(uint32_t width, uint32_t height, BitmapKind kind) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || kind == BitmapKind::kNone) return false;
  if (width == width_ && height == height_ && kind == kind_) return true;
  const uint32_t bytes_per_pixel = kind == BitmapKind::kBgra32BottomUp ? 4 : 3;
  const uint32_t stride = (width * bytes_per_pixel + 3) & ~3u;
  std::vector<uint8_t> bits;
  try {
    bits.assign(size_t{stride} * height, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  bits_.swap(bits);
  width_ = width;
  height_ = height;
  stride_ = stride;
  kind_ = kind;
  return true;
}

void RenderBitmap::Release() {
  std::vector<uint8_t>().swap(bits_);
  width_ = height_ = stride_ = 0;
  kind_ = BitmapKind::kNone;
}

void RenderBitmap::ConvertI420(const uint8_t* i420) {
  if (kind_ != BitmapKind::kBgr24BottomUp || i420 == nullptr) return;
  // The converter writes tight rows; padded ones are spread out after it.
  ColorConvertFromI420(kColourRgb24BottomUp, i420, bits_.data(), width_, height_, width_, width_);
  SpreadRows(bits_.data(), width_ * 3, height_, stride_);
}

void RenderBitmap::CopyBgra(const uint8_t* bgra) {
  if (kind_ != BitmapKind::kBgra32BottomUp || bgra == nullptr) return;
  const size_t row_bytes = size_t{width_} * 4;
  for (uint32_t row = 0; row < height_; ++row) {
    std::memcpy(bits_.data() + size_t{height_ - 1 - row} * stride_, bgra + row * row_bytes, row_bytes);
  }
}

void CopyRows(const uint8_t* source, uint32_t row_bytes, uint32_t rows, uint8_t* destination, uint32_t pitch) {
  if (pitch == row_bytes) {
    std::memcpy(destination, source, size_t{row_bytes} * rows);
    return;
  }
  for (uint32_t row = 0; row < rows; ++row) {
    std::memcpy(destination + size_t{row} * pitch, source + size_t{row} * row_bytes, row_bytes);
  }
}

void SpreadRows(uint8_t* bytes, uint32_t row_bytes, uint32_t rows, uint32_t pitch) {
  if (pitch <= row_bytes || rows == 0) return;
  // Last row first: a row's new place lies at or after its old one and before the new places of the rows
  // after it, which have moved already.
  for (uint32_t row = rows; row-- > 1;) {
    uint8_t* to = bytes + size_t{row} * pitch;
    std::memmove(to, bytes + size_t{row} * row_bytes, row_bytes);
    std::memset(to - (pitch - row_bytes), 0, pitch - row_bytes);
  }
}

}  // namespace ovx_engine

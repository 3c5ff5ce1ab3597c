#pragma once
#include <cstddef>
#include <cstdint>

#include "system_wrappers/aligned_malloc.h"

namespace ovx_engine {

// The picture numbering of the conversion, buffer-size and JPEG code. It is not the engine-wide
// RawVideoType: capture maps one onto the other before it converts.
enum class VideoType : uint32_t {
  kUnknown = 0,
  kI420 = 1,
  kIYUV = 2,   // the same layout as I420
  kRGB24 = 3,  // B, G, R; the bottom row first
  kARGB = 4,   // B, G, R, A in memory
  kARGB4444 = 5,
  kRGB565 = 6,
  kARGB1555 = 7,
  kYUY2 = 8,
  kYV12 = 9,
  kUYVY = 10,
  kMJPEG = 11,
  kNV21 = 12,
  kNV12 = 13,
  kReserved14 = 14,
  kReserved15 = 15,
  kPassThrough = 16,  // a 32-bit format handed on without conversion
  kNV12Second = 17,   // a second format with the NV12 layout
  kRGBA = 18,         // R, G, B, A in memory
  kReserved19 = 19,
  kReserved20 = 20,
};

// The largest picture the converters and scalers take (16384 x 16384 pixels): no size product up to it can
// wrap, in 32 bits or in the 3/2 of an I420 picture.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 28;
inline bool PictureSizeOk(uint32_t width, uint32_t height) {
  return width != 0 && height != 0 && uint64_t{width} * height <= kMaxPicturePixels;
}

// The planes of a tightly packed I420 picture: Y of width x height, then U and V of the halves rounded down.
struct I420Layout {
  size_t y_size, c_size;
  uint32_t cw, ch;
  I420Layout(uint32_t w, uint32_t h) : y_size(size_t{w} * h), c_size(size_t{w / 2} * (h / 2)), cw(w / 2), ch(h / 2) {}
};

// Bits a pixel of each type: 12, 16, 24 or 32, and 32 for anything unknown.
int BitsPerPixel(VideoType type);

// Bytes of a width x height picture of the type, formed in 32-bit unsigned arithmetic and rounded down
// (an I420 picture of 5 x 5 gives 37). Callers compare it with the length of an incoming raw frame.
uint32_t CalcBufferSize(VideoType type, uint32_t width, uint32_t height);

// The exact bytes a converter reads of a source of this type, in 64-bit arithmetic and rounded up, so a
// length check cannot wrap or come up short. 0 for MJPEG and the types without a layout.
uint64_t RequiredSourceBytes(VideoType type, uint32_t width, uint32_t height);

// An uncompressed picture: the encoder's input, a decoder's output, and a raw or JPEG picture through
// the JPEG wrapper (which uses only the first six fields). It does not own its buffer.
struct RawImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t time_stamp = 0;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;  // bytes in use
  uint32_t size = 0;    // bytes allocated
  uint32_t frame_state = 0;
  uint16_t orientation = 0;
  uint8_t orientation_aux1 = 0;
  uint8_t orientation_aux2 = 0;
  uint32_t orientation_extra = 0;
  uint32_t encode_width = 0;  // size to encode: the crop size where one is set
  uint32_t encode_height = 0;
  uint32_t reserved[2] = {};
  int64_t encode_start_time_ms = 0;
  int64_t capture_time_ms = 0;
};

// A 16-byte aligned block for JPEG pictures, laid out as every aligned block of the engine so that
// AlignedFree16 frees it; null above 0x7FFFFFEF bytes or without memory.
uint8_t* JpegAlignedMalloc(size_t size);

}  // namespace ovx_engine

/*
 * Answers how many bytes a picture of a given format takes, in two ways: a quick figure from
 * average bits per pixel, and a 64-bit one that follows each format's row and plane layout. The
 * two can differ for odd sizes.
 */
#include "common_video/video_types.h"

namespace ovx_engine {

int BitsPerPixel(VideoType type) {
  switch (type) {
    case VideoType::kI420:
    case VideoType::kIYUV:
    case VideoType::kYV12:
    case VideoType::kMJPEG:
    case VideoType::kNV21:
    case VideoType::kNV12:
    case VideoType::kNV12Second:
      return 12;
    case VideoType::kARGB4444:
    case VideoType::kRGB565:
    case VideoType::kARGB1555:
    case VideoType::kYUY2:
    case VideoType::kUYVY:
      return 16;
    case VideoType::kRGB24:
      return 24;
    default:
      return 32;
  }
}

uint32_t CalcBufferSize(VideoType type, uint32_t width, uint32_t height) {
  const uint32_t bits = static_cast<uint32_t>(BitsPerPixel(type));
  return bits * width * height >> 3;
}

uint64_t RequiredSourceBytes(VideoType type, uint32_t width, uint32_t height) {
  const uint64_t w = width, h = height;
  const uint64_t cw = (w + 1) / 2;
  switch (type) {
    case VideoType::kI420:
    case VideoType::kIYUV:
    case VideoType::kYV12:
    case VideoType::kNV12:
    case VideoType::kNV21:
    case VideoType::kNV12Second:
      // Chroma halves are rounded down, as in I420Layout: 5 x 5 gives 25 + 2 * 2 * 2 = 33.
      return w * h + 2 * (w / 2) * (h / 2);
    case VideoType::kYUY2:
    case VideoType::kUYVY:
      // Two pixels share four bytes, so an odd width takes a full last pair: 5 pixels need 12
      // bytes.
      return 4 * cw * h;
    case VideoType::kRGB565:
      return 2 * w * h;
    case VideoType::kRGB24:
      return 3 * w * h;
    case VideoType::kARGB:
    case VideoType::kRGBA:
      return 4 * w * h;
    default:
      return 0;
  }
}

uint8_t* JpegAlignedMalloc(size_t size) { return static_cast<uint8_t*>(AlignedMalloc16(size)); }

}  // namespace ovx_engine

#include "common_video/video_types.h"

#include <cstdlib>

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
      return w * h + 2 * (w / 2) * (h / 2);
    case VideoType::kYUY2:
    case VideoType::kUYVY:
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

uint8_t* JpegAlignedMalloc(size_t size) {
  if (size > kMaxAlignedBlock) return nullptr;
  auto* raw = static_cast<uint8_t*>(std::malloc(size + 16));
  if (raw == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + 16) & ~static_cast<uintptr_t>(15);
  auto* block = raw + (aligned - start);
  block[-1] = static_cast<uint8_t>(aligned - start);
  return block;
}

void AlignedFree16(void* block) {
  if (block == nullptr) return;
  auto* p = static_cast<uint8_t*>(block);
  std::free(p - p[-1]);
}

}  // namespace ovx_engine

#pragma once
// MJPEG frames for the capture tests: a JPEG of a gradient from the engine's own encoder, which writes the
// standard Huffman tables, and the same frame with its tables taken out, as many USB cameras send it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common_video/jpeg/jpeg.h"
#include "system_wrappers/aligned_malloc.h"

namespace ovx_test {

inline std::vector<uint8_t> EncodedPicture(uint32_t w = 64, uint32_t h = 48) {
  const uint32_t size = w * h * 3 / 2;
  std::vector<uint8_t> picture(size * 2);
  for (uint32_t i = 0; i < w * h; ++i) picture[i] = static_cast<uint8_t>((i % w) * 4 + (i / w));
  for (uint32_t i = w * h; i < size; ++i) picture[i] = static_cast<uint8_t>(100 + i % 50);
  ovx_engine::RawImage image;
  image.width = w;
  image.height = h;
  image.buffer = picture.data();
  image.length = size;
  image.size = static_cast<uint32_t>(picture.size());
  EXPECT_EQ(ovx_engine::JpegEncoder().Encode(image), 0);
  picture.resize(image.size);
  return picture;
}

inline std::vector<uint8_t> WithoutTables(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (jpeg[at + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
    at += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
  return out;
}

// The I420 picture of a JPEG, empty when it does not decode.
inline std::vector<uint8_t> DecodedPicture(const std::vector<uint8_t>& jpeg) {
  ovx_engine::RawImage out;
  if (ovx_engine::JpegDecoder().Decode(jpeg, 0, out) != 0) return {};
  std::vector<uint8_t> pixels(out.buffer, out.buffer + out.length);
  ovx_engine::AlignedFree16(out.buffer);
  return pixels;
}

}  // namespace ovx_test

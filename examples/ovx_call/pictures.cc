#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace call {

PictureSource::PictureSource(const Options& o) : width_(o.width), height_(o.height) {
  if (!o.input.empty()) {
    file_ = std::fopen(o.input.c_str(), "rb");
    char header[256] = {};
    if (file_ == nullptr || std::fgets(header, sizeof(header), file_) == nullptr ||
        std::strncmp(header, "YUV4MPEG2", 9) != 0) {
      ok_ = false;
      return;
    }
    uint32_t w = 0, h = 0;
    for (char* token = std::strtok(header, " \n"); token; token = std::strtok(nullptr, " \n")) {
      if (token[0] == 'W') ParseNumber(token + 1, 1, INT32_MAX, w);
      if (token[0] == 'H') ParseNumber(token + 1, 1, INT32_MAX, h);
    }
    ok_ = w == width_ && h == height_;
  }
}

PictureSource::~PictureSource() {
  if (file_) std::fclose(file_);
}

void PictureSource::Next(uint32_t number, std::vector<uint8_t>& picture) {
  const size_t luma = static_cast<size_t>(width_) * height_;
  picture.resize(luma * 3 / 2);
  if (file_ != nullptr) {
    char line[64];
    if (std::fgets(line, sizeof(line), file_) == nullptr ||
        std::fread(picture.data(), 1, picture.size(), file_) != picture.size()) {
      std::rewind(file_);
      char header[256];
      std::fgets(header, sizeof(header), file_);
      std::fgets(line, sizeof(line), file_);
      std::fread(picture.data(), 1, picture.size(), file_);
    }
  } else {
    // A moving gradient with a bar that sweeps across: enough motion and texture to be coded honestly.
    // Every row is the same ramp shifted, so rows are copied out of one longer ramp: the scene costs the
    // sending end little beside the engine it measures.
    if (ramp_.empty()) {
      ramp_.resize(width_ + 256);
      for (size_t x = 0; x < ramp_.size(); ++x) ramp_[x] = static_cast<uint8_t>(16 + (x & 0xFF) * 219 / 255);
    }
    const uint32_t bar = width_ - (number * 6) % width_;  // where (x + 6n) mod width wraps to 0
    for (uint32_t y = 0; y < height_; ++y) {
      uint8_t* row = &picture[static_cast<size_t>(y) * width_];
      std::memcpy(row, &ramp_[(y + number * 4) & 0xFF], width_);
      for (uint32_t x = bar; x < bar + 40; ++x) row[x % width_] = 235;
    }
    for (size_t i = 0; i < luma / 2; i += width_) {
      std::memset(&picture[luma + i], 96 + static_cast<int>((i / width_ + number) % 64),
                  std::min<size_t>(width_, luma / 2 - i));
    }
  }
  for (int bit = 0; bit < kMarkBits && (bit + 1) * kMarkBlock <= static_cast<int>(width_); ++bit) {
    const uint8_t value = ((number >> bit) & 1) ? 235 : 16;
    for (int y = 0; y < kMarkBlock; ++y) {
      std::memset(&picture[y * width_ + bit * kMarkBlock], value, kMarkBlock);
    }
  }
}

uint32_t ReadMark(const uint8_t* luma, uint32_t width, int block) {
  uint32_t number = 0;
  const int from = block / 4, to = block - block / 4;
  const uint32_t count = static_cast<uint32_t>((to - from) * (to - from));
  for (int bit = 0; bit < kMarkBits && (bit + 1) * block <= static_cast<int>(width); ++bit) {
    uint32_t sum = 0;
    for (int y = from; y < to; ++y) {
      for (int x = from; x < to; ++x) sum += luma[y * width + bit * block + x];
    }
    if (sum / count > 128) number |= 1u << bit;
  }
  return number;
}

// The row loop is written to be vectorised; GCC does so at -O3 only.
#if defined(__GNUC__) && !defined(__clang__)
#define OVX_CALL_VECTORISE __attribute__((optimize("O3")))
#else
#define OVX_CALL_VECTORISE
#endif

OVX_CALL_VECTORISE double PsnrY(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height) {
  // Whole numbers, a row at a time: the measurement runs on the engine's decoding thread and should cost it
  // little. The marker rows are left out: they are the same in every test of the call.
  uint64_t squared = 0;
  for (uint32_t y = kMarkBlock; y < height; ++y) {
    const uint8_t* ra = a + static_cast<size_t>(y) * width;
    const uint8_t* rb = b + static_cast<size_t>(y) * width;
    uint32_t row = 0;  // at most 255 * 255 * width: fits for widths up to 66000
    for (uint32_t x = 0; x < width; ++x) {
      const int32_t d = static_cast<int32_t>(ra[x]) - rb[x];
      row += static_cast<uint32_t>(d * d);
    }
    squared += row;
  }
  const double mse = static_cast<double>(squared) / (static_cast<double>(width) * (height - kMarkBlock));
  return mse <= 1e-10 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace call

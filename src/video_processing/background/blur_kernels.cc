/*
 * Makes the integer taps and border copies of the background blur, holds the plain forms of blur
 * and blend, and picks a form for the CPU. The filter's work buffer must already hold the padded
 * plane on entry, because the first pass reads only from there; the result lands in the plane.
 * Only the table of scales is static, the rest works on the caller's buffers.
 */
#include "video_processing/background/blur_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace ovx_engine::blur {
namespace {

// The scale that brings the integer taps of each radius to a sum of 256 or 257.
const std::map<int, float>& TapScales() {
  static const std::map<int, float> scales = {{4, 261.0f},  {6, 262.0f},  {7, 263.0f},  {8, 265.0f}, {12, 268.0f},
                                              {14, 269.5f}, {16, 271.8f}, {32, 285.0f}, {64, 317.0f}};
  return scales;
}

std::vector<uint8_t> Taps(int count, int centre, float sigma, float scale) {
  const float f = 1.0f / ((sigma + sigma) * sigma);
  std::vector<float> g(static_cast<size_t>(count));
  float sum = 0;
  for (int i = 0; i < count; ++i) {
    g[static_cast<size_t>(i)] = static_cast<float>(std::exp(-static_cast<double>((i - centre) * (i - centre)) * f));
    sum += g[static_cast<size_t>(i)];
  }
  std::vector<uint8_t> taps(static_cast<size_t>(count));
  // The cast drops fractions, so each scale lies above 256 to make up for the loss. Radius 4 with
  // scale 261 gives 0 6 25 58 78 58 25 6 0, which adds up to 256.
  for (int i = 0; i < count; ++i)
    taps[static_cast<size_t>(i)] = static_cast<uint8_t>(g[static_cast<size_t>(i)] * scale / sum);
  return taps;
}

}  // namespace

std::vector<uint8_t> LumaTaps(int radius) {
  const auto it = TapScales().find(radius);
  if (radius <= 0 || it == TapScales().end()) return {};
  return Taps(2 * radius + 1, radius, static_cast<float>(radius) / 3.0f, it->second);
}

std::vector<uint8_t> ChromaTaps(int radius) {
  // The scales are keyed by the halved radius: radius 8 looks up 4 and gives the same nine taps as
  // LumaTaps(4).
  const auto it = TapScales().find(radius / 2);
  if (radius <= 1 || it == TapScales().end()) return {};
  return Taps(radius + 1, radius / 2, static_cast<float>(radius) / 6.0f, it->second);
}

bool PadBorder(const uint8_t* src, uint8_t* dst, int w, int h, int r) {
  if (src == nullptr || dst == nullptr || w <= 0 || h <= 0 || r < 0) return false;
  const int pw = w + 2 * r;
  for (int y = 0; y < h + 2 * r; ++y) {
    // Rows outside the plane repeat the first or last one: h = 4 and r = 2 read source rows 0 0 0
    // 1 2 3 3 3.
    const int sy = std::clamp(y - r, 0, h - 1);
    uint8_t* d = dst + static_cast<size_t>(y) * pw;
    const uint8_t* s = src + static_cast<size_t>(sy) * w;
    std::memset(d, s[0], static_cast<size_t>(r));
    std::memcpy(d + r, s, static_cast<size_t>(w));
    std::memset(d + r + w, s[w - 1], static_cast<size_t>(r));
  }
  return true;
}

namespace c {

void GaussianFilter(uint8_t* plane, const uint8_t* taps, int w, int h, uint8_t* work, int r) {
  const int pw = w + 2 * r;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = work + static_cast<size_t>(y + r) * pw;
    for (int x = 0; x < w; ++x) {
      uint32_t sum = 0;
      for (int k = 0; k <= 2 * r; ++k) sum += row[x + k] * taps[k];
      // With taps adding up to 257 at most, the sum is at most 255 * 257 = 65535, so the 16-bit
      // cast loses nothing.
      plane[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(static_cast<uint16_t>(sum) >> 8);
    }
  }
  // The vertical pass reads the work buffer, so the horizontal result must go back there, borders
  // included; otherwise the first pass would be lost.
  PadBorder(plane, work, w, h, r);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t sum = 0;
      for (int k = 0; k <= 2 * r; ++k) sum += work[static_cast<size_t>(y + k) * pw + x + r] * taps[k];
      plane[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(static_cast<uint16_t>(sum) >> 8);
    }
  }
}

void MaskBlend(uint8_t* frame, const uint8_t* mask, const uint8_t* background, int stride, int left, int top, int width,
               int height) {
  constexpr float kInv255 = 1.0f / 255.0f;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      // One offset serves all three planes, so mask and background need the frame's stride.
      const size_t at = static_cast<size_t>(y) * stride + x;
      const int m = mask[at];
      frame[at] = static_cast<uint8_t>(static_cast<float>((255 - m) * background[at] + m * frame[at]) * kInv255);
    }
  }
}

}  // namespace c

GaussianFilter SelectGaussian(const CpuInfo& cpu) {
  GaussianFilter chosen = c::GaussianFilter;
  // The last supported row wins, so the list has to run from the narrowest form to the widest.
  for (const auto& row : kGaussianRows) {
    if (ovx::simd::Supports(cpu, row.isa)) chosen = row.fn;
  }
  return chosen;
}

MaskBlend SelectBlend(const CpuInfo& cpu) {
  MaskBlend chosen = c::MaskBlend;
  for (const auto& row : kBlendRows) {
    if (ovx::simd::Supports(cpu, row.isa)) chosen = row.fn;
  }
  return chosen;
}

}  // namespace ovx_engine::blur

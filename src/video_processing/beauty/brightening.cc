#include "video_processing/beauty/brightening.h"

#include <algorithm>
#include <array>

namespace ovx_engine {
namespace {

constexpr std::array<uint8_t, 256> MakeCurve() {
  // Lift by ranges of the input level: none in the deep shadows and highlights, five in the mid-tones.
  struct Range {
    int last, lift;
  };
  constexpr Range kRanges[] = {{10, 0},  {22, 1},  {36, 2},  {53, 3},  {76, 4}, {172, 5},
                               {197, 4}, {215, 3}, {230, 2}, {243, 1}, {255, 0}};
  std::array<uint8_t, 256> curve{};
  int r = 0;
  for (int i = 0; i < 256; ++i) {
    while (i > kRanges[r].last) ++r;
    curve[static_cast<size_t>(i)] = static_cast<uint8_t>(i + kRanges[r].lift);
  }
  return curve;
}
}  // namespace

const std::array<uint8_t, 256> kBrighteningCurve = MakeCurve();

void VPMBrightening::Release() {
  half_ = {};
  eighth_ = {};
}

void VPMBrightening::Process(uint8_t* luma, uint32_t width, uint32_t height) {
  if (luma == nullptr || width == 0 || height == 0) return;
  const size_t n = size_t{width} * height;
  if (half_.size() != n) {
    half_.assign(n, 0);
    eighth_.assign(n, 0);
  }
  for (size_t i = 0; i < n; ++i) {
    half_[i] = static_cast<uint8_t>(luma[i] >> 1);
    eighth_[i] = static_cast<uint8_t>((luma[i] + 4) >> 3);
  }
  // The first and last rows lack a vertical neighbour: they get the curve alone, as flat areas do.
  auto curve_only = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) luma[i] = kBrighteningCurve[luma[i]];
  };
  if (height < 3) {
    curve_only(0, n);
    return;
  }
  curve_only(0, width);
  // Rows 1 to height - 2 in memory order: a row's first and last pixels take the neighbouring row's last
  // and first as their left and right neighbours. Every term comes from the planes above, so pixels already
  // rewritten do not feed back.
  for (size_t i = width; i < n - width; ++i) {
    const int p = luma[i];
    const int s = p + half_[i] - eighth_[i - width] - eighth_[i + width] - eighth_[i - 1] - eighth_[i + 1];
    const int c = std::clamp(s, 0, 255);
    luma[i] = kBrighteningCurve[std::abs(c - p) <= 1 ? p : c];
  }
  curve_only(n - width, n);
}

}  // namespace ovx_engine

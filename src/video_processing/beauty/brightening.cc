#include "video_processing/beauty/brightening.h"

#include <algorithm>
#include <array>

#include "video_processing/beauty/beauty_kernels.h"
#include "video_processing/beauty/brighten_kernels.h"

namespace ovx_engine {
namespace {

// Lift by ranges of the input level: none in the deep shadows and highlights, five in the mid-tones.
constexpr beauty::CurveRun kRanges[] = {{10, 0},  {22, 1},  {36, 2},  {53, 3},  {76, 4}, {172, 5},
                                        {197, 4}, {215, 3}, {230, 2}, {243, 1}, {255, 0}};
}  // namespace

const std::array<uint8_t, 256> kBrighteningCurve = beauty::CurveFromRuns(kRanges);

namespace brighten {
namespace c {

void BrightenRun(uint8_t* luma, const uint8_t* eighth, int width, int count) {
  for (int i = 0; i < count; ++i) {
    const int p = luma[i];
    const int s = p + (p >> 1) - eighth[i - width] - eighth[i + width] - eighth[i - 1] - eighth[i + 1];
    const int c = std::clamp(s, 0, 255);
    luma[i] = kBrighteningCurve[std::abs(c - p) <= 1 ? p : c];
  }
}

}  // namespace c

BrightenRun Select(const CpuInfo& cpu) {
  BrightenRun chosen = c::BrightenRun;
  for (const KernelRow& row : kBrightenRows) {
    if (ovx::simd::Supports(cpu, row.isa)) chosen = row.fn;
  }
  return chosen;
}

}  // namespace brighten

VPMBrightening::VPMBrightening(const CpuInfo& cpu) : run_(brighten::Select(cpu)) {}

void VPMBrightening::Release() { _pEighth = {}; }

void VPMBrightening::Process(uint8_t* luma, uint32_t width, uint32_t height) {
  if (luma == nullptr || width == 0 || height == 0) return;
  const size_t n = size_t{width} * height;
  if (_pEighth.size() != n) _pEighth.assign(n, 0);
  for (size_t i = 0; i < n; ++i) _pEighth[i] = static_cast<uint8_t>((luma[i] + 4) >> 3);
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
  // and first as their left and right neighbours. Every term comes from the planes of the original picture,
  // so pixels already rewritten do not feed back.
  run_(luma + width, _pEighth.data() + width, static_cast<int>(width), static_cast<int>(n - 2 * width));
  curve_only(n - width, n);
}

}  // namespace ovx_engine

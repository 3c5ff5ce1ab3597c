/*
 * Holds the plain forms of the scaler's row kernels and the selectors that choose between them and
 * the vector forms. A horizontal kernel turns bytes into 16-bit rows, which a vertical kernel
 * combines back into bytes; the nearest copy does a whole plane without that intermediate. Each
 * selector starts from a plain form and walks its table to the end, so the last row that qualifies
 * wins and table order sets the preference.
 */
#include "common_video/scale/resize_kernels.h"

#include <algorithm>

#include "common_video/colour/colour_cpu_flags.h"

namespace ovx_engine::resize {
namespace c {

void ResizeHorzFilter(const uint8_t* src, int16_t* dst, const int16_t* coef, const int32_t* pos, int out_w,
                      int tap_stride) {
  for (int x = 0; x < out_w; ++x) {
    const uint8_t* s = src + pos[2 * x];
    const int16_t* k = coef + static_cast<ptrdiff_t>(x) * tap_stride;
    int32_t sum = 0;
    for (int j = 0; j < tap_stride; ++j) sum += s[j] * k[j];
    // Weights adding up to 16384 turn a flat 100 into 1638400, and the shift leaves 6400, which is
    // 100 * 64. Negative weights can push a sum outside the byte range, so it stays signed here.
    dst[x] = static_cast<int16_t>(std::clamp((sum + 128) >> 8, -32768, 32767));
  }
}

void ResizeHorzCopy(const uint8_t* src, int16_t* dst, const int16_t*, const int32_t* pos, int out_w, int) {
  // Multiplying by 64 gives the scale the filter produces, so either vertical kernel can follow.
  for (int x = 0; x < out_w; ++x) dst[x] = static_cast<int16_t>(src[pos[2 * x]] * 64);
}

void ResizeVertFilter(const int16_t* const* rows, uint8_t* dst, const int16_t* coef8, int taps, int width) {
  for (int x = 0; x < width; ++x) {
    int32_t sum = 0;
    // Each product is shifted before it is added, as the vector form's high-half multiply does;
    // shifting the total instead could change the result. A row value of 6400 with weight 16384
    // gives 1600, and the rounding below makes it 100.
    for (int j = 0; j < taps; ++j) sum += (rows[j][x] * coef8[8 * j]) >> 16;
    dst[x] = static_cast<uint8_t>(std::clamp((sum + 8) >> 4, 0, 255));
  }
}

void ResizeVertCopy(const int16_t* const* rows, uint8_t* dst, const int16_t*, int, int width) {
  for (int x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>(std::clamp((rows[0][x] + 32) >> 6, 0, 255));
}

void ResizeNearest(const uint8_t* src, uint8_t* dst, const int32_t* pos_h, const int32_t* pos_v, int out_w, int out_h,
                   ptrdiff_t src_stride, ptrdiff_t dst_stride) {
  for (int y = 0; y < out_h; ++y) {
    const uint8_t* s = src + pos_v[2 * y] * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < out_w; ++x) d[x] = s[pos_h[2 * x]];
  }
}

}  // namespace c

HorzFilter SelectHorz(int taps, int tap_stride, const CpuInfo& cpu) {
  const colour::ColorCpuFlags flags = colour::DetectColorCpuFlags(cpu);
  HorzFilter chosen = taps == 1 ? c::ResizeHorzCopy : c::ResizeHorzFilter;
  for (const auto& row : kHorzRows) {
    if (!Supports(cpu, row.isa) || !colour::ColorFlagsAllow(flags, row.isa) || row.isa == Isa::kC) continue;
    // Several taps need an exact stride match up to 32: stride 16 takes the 16 variant, 40 the
    // group 0 one, and 12 stays with the plain filter.
    const bool fits = taps == 1 ? row.group == 1
                                : (row.group == 0 ? tap_stride % 8 == 0 && tap_stride > 32
                                                  : row.group > 1 && row.group == tap_stride);
    if (fits) chosen = row.fn;
  }
  return chosen;
}

VertFilter SelectVert(int taps, const CpuInfo& cpu) {
  const colour::ColorCpuFlags flags = colour::DetectColorCpuFlags(cpu);
  VertFilter chosen = taps == 1 ? c::ResizeVertCopy : c::ResizeVertFilter;
  for (const auto& row : kVertRows) {
    // Vertical rows differ only in one tap or several, so the filter takes any other tap count.
    if (Supports(cpu, row.isa) && colour::ColorFlagsAllow(flags, row.isa) && row.isa != Isa::kC &&
        (row.group == 1) == (taps == 1)) {
      chosen = row.fn;
    }
  }
  return chosen;
}

NearestCopy SelectNearest(const CpuInfo& cpu) {
  const colour::ColorCpuFlags flags = colour::DetectColorCpuFlags(cpu);
  NearestCopy chosen = c::ResizeNearest;
  for (const auto& row : kNearestRows) {
    // The plain row may match here too; it only chooses the starting value again.
    if (Supports(cpu, row.isa) && colour::ColorFlagsAllow(flags, row.isa)) chosen = row.fn;
  }
  return chosen;
}

}  // namespace ovx_engine::resize

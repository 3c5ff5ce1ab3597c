/*
 * Resizes one packed 8-bit plane, either by an exact factor of 2, 4 or 8 or by general bilinear
 * interpolation. ResizeBilinear validates the arguments and picks the path; the exact-ratio
 * functions check nothing themselves and rely on their caller for matching sizes. Reductions turn
 * each group of source rows into one output row, while enlargements interpolate between
 * neighbouring source rows first and then fill the border. The general path computes its column
 * positions once and reuses them for every row. Apart from the 1:2 enlargement, the row kernel is
 * selected for the processor at run time.
 */
#include "common_video/resize/plane_resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common_video/buffer/work_buffer.h"
#include "common_video/resize/plane_resize_kernels.h"

namespace ovx_engine {
namespace plane_resize::c {
namespace {
#include "common_video/resize/plane_resize_rows_inl.h"
}  // namespace

// The second template number goes with the first: a 4 x 4 block sums 16 = 2^4 samples, a 2 x 2
// block 4 = 2^2 and an 8 x 8 block 64 = 2^6.
void Lower4x4Row(const uint8_t* block_row, uint32_t sw, uint8_t* out, uint32_t dw) {
  BoxRowC<4, 4>(block_row, sw, out, 0, dw);
}
// The two row weights add up to 2F, here 8, and the same scale along the columns makes 8 * 8 = 64
// = 2^6. The factor 8 gives 16 * 16 = 2^8 and the factor 2 gives 4 * 4 = 2^4.
void Upper4x4Row(const uint8_t* a, const uint8_t* b, uint32_t sw, uint32_t v0, uint32_t v1, uint8_t* out) {
  EnlargeRowC<4, 6>(a, b, sw, v0, v1, out, 0);
}
void Lower2x2Row(const uint8_t* block_row, uint32_t sw, uint8_t* out, uint32_t dw) {
  BoxRowC<2, 2>(block_row, sw, out, 0, dw);
}
void Lower8x8Row(const uint8_t* block_row, uint32_t sw, uint8_t* out, uint32_t dw) {
  BoxRowC<8, 6>(block_row, sw, out, 0, dw);
}
void Upper8x8Row(const uint8_t* a, const uint8_t* b, uint32_t sw, uint32_t v0, uint32_t v1, uint8_t* out) {
  EnlargeRowC<8, 8>(a, b, sw, v0, v1, out, 0);
}
// The unnamed argument is the source width, not needed here because the taps already hold clamped
// column indices.
void GeneralRow(const uint8_t* a, const uint8_t* b, const BilinearTap* columns, uint32_t, uint32_t dw, uint32_t wy0,
                uint32_t wy1, uint8_t* out) {
  GeneralRowC(a, b, columns, 0, dw, wy0, wy1, out);
}

// The exact-ratio kernel without a vector row of its own.
template <int F, int Shift>
void EnlargeRow(const uint8_t* a, const uint8_t* b, uint32_t sw, uint32_t v0, uint32_t v1, uint8_t* out) {
  EnlargeRowC<F, Shift>(a, b, sw, v0, v1, out, 0);
}

}  // namespace plane_resize::c

namespace {

// Sample indices are stored in 16 bits in BilinearTap, and with this limit products such as 8 * dw
// in ResizeBilinear stay far below 32-bit overflow.
constexpr uint32_t kMaxSide = 0xFFFF;

// Box average of the f x f block at (f x, f y), truncated, one destination row at a time.
template <int F>
void BoxReduce(const uint8_t* src, uint32_t sw, uint8_t* dst, uint32_t dw, uint32_t dh, plane_resize::BoxRow row) {
  for (uint32_t y = 0; y < dh; ++y) row(src + size_t{y} * F * sw, sw, dst + size_t{y} * dw, dw);
}

// The interior rows of an enlargement by F: destination row F s + F/2 + k lies between source rows s and
// s + 1 with the weights (2F - 1 - 2k) and (1 + 2k).
template <int F>
void EnlargeInterior(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw,
                     plane_resize::EnlargeRow row) {
  // Writes destination rows F/2 up to dh - F/2 - 1 and leaves F/2 rows at the top and bottom to
  // the caller. With F = 4, source rows 0 and 1 give rows 2 to 5 with weights 7:1, 5:3, 3:5 and
  // 1:7. A source of one row produces nothing.
  for (uint32_t sy = 0; sy + 1 < sh; ++sy) {
    const uint8_t* a = src + size_t{sy} * sw;
    for (int ky = 0; ky < F; ++ky) {
      row(a, a + sw, sw, 2 * F - 1 - 2 * ky, 1 + 2 * ky, dst + (size_t{sy} * F + F / 2 + ky) * dw);
    }
  }
}

// Zero has to be refused as well: the general path divides by the destination size, and GeneralTap
// clamps to src - 1, which must not be negative.
bool Fits(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a != 0 && b != 0 && c != 0 && d != 0 && a <= kMaxSide && b <= kMaxSide && c <= kMaxSide && d <= kMaxSide;
}

}  // namespace

// Going from 3 samples to 2 (scale 1.5), d = 0 lands at 0.25 and takes samples 0 and 1 with
// weights 192 and 64; d = 1 lands at 1.75 and takes samples 1 and 2 with 64 and 192.
BilinearTap GeneralTap(uint32_t d, uint32_t src, float scale) {
  const float f = (static_cast<float>(d) + 0.5f) * scale - 0.5f;
  const int32_t i = static_cast<int32_t>(std::floor(f));
  const float frac = (f - static_cast<float>(i)) * 256.0f + 0.5f;
  // The clamp keeps both weights within 8 bits, as 0 would make the other one 256. A position
  // exactly on a sample therefore still gets the weights 255 and 1.
  const int32_t w1 = std::clamp(static_cast<int32_t>(std::floor(frac)), 1, 255);
  const int32_t last = static_cast<int32_t>(src) - 1;
  BilinearTap tap;
  // Beyond the border both indices meet on the same sample, so the weights no longer matter: from
  // 2 samples to 3, d = 0 lands at about -0.17, and i0 and i1 are both 0.
  tap.i0 = static_cast<uint16_t>(std::clamp(i, 0, last));
  tap.i1 = static_cast<uint16_t>(std::clamp(i + 1, 0, last));
  tap.w1 = static_cast<uint16_t>(w1);
  tap.w0 = static_cast<uint16_t>(256 - w1);
  return tap;
}

int32_t ResizeBilinearGeneral(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
                              const CpuInfo& cpu) {
  if (src == nullptr || dst == nullptr || !Fits(sw, sh, dw, dh)) return -1;
  const float sx = static_cast<float>(sw) / static_cast<float>(dw);
  const float sy = static_cast<float>(sh) / static_cast<float>(dh);
  WorkBuffer<BilinearTap> columns(dw);
  if (!columns.ok()) return -1;
  for (uint32_t x = 0; x < dw; ++x) columns[x] = GeneralTap(x, sw, sx);
  const plane_resize::GeneralRow general = plane_resize::Select(plane_resize::kGeneralRows, cpu);
  for (uint32_t y = 0; y < dh; ++y) {
    const BilinearTap row = GeneralTap(y, sh, sy);
    // The clamped row indices keep both pointers inside the plane; at the top and bottom they may
    // be the same row.
    general(src + size_t{row.i0} * sw, src + size_t{row.i1} * sw, columns.data(), sw, dw, row.w0, row.w1,
            dst + size_t{y} * dw);
  }
  return 0;
}

// The unnamed argument is the source height. Only dh bounds the loop, so the source must hold at
// least 2 dh rows.
int32_t ResizeBilinearLower2x2(const uint8_t* src, uint32_t sw, uint32_t, uint8_t* dst, uint32_t dw, uint32_t dh,
                               const CpuInfo& cpu) {
  BoxReduce<2>(src, sw, dst, dw, dh, plane_resize::Select(plane_resize::kLower2x2Rows, cpu));
  return 0;
}

int32_t ResizeBilinearLower4x4(const uint8_t* src, uint32_t sw, uint32_t, uint8_t* dst, uint32_t dw, uint32_t dh,
                               const CpuInfo& cpu) {
  BoxReduce<4>(src, sw, dst, dw, dh, plane_resize::Select(plane_resize::kLower4x4Rows, cpu));
  return 0;
}

int32_t ResizeBilinearLower8x8(const uint8_t* src, uint32_t sw, uint32_t, uint8_t* dst, uint32_t dw, uint32_t dh,
                               const CpuInfo& cpu) {
  BoxReduce<8>(src, sw, dst, dw, dh, plane_resize::Select(plane_resize::kLower8x8Rows, cpu));
  return 0;
}

// Works from a single source row or column on: with sh = 1 the interior loops do nothing, and both
// output rows come from source row 0.
int32_t ResizeBilinearUpper2x2(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
                               const CpuInfo&) {
  EnlargeInterior<2>(src, sw, sh, dst, dw, plane_resize::c::EnlargeRow<2, 4>);
  // Edge columns of the interior rows come from the nearer source row, without interpolation.
  for (uint32_t sy = 0; sy + 1 < sh; ++sy) {
    for (uint32_t k = 0; k < 2; ++k) {
      const uint8_t* s = src + size_t{sy + k} * sw;
      uint8_t* out = dst + (size_t{sy} * 2 + 1 + k) * dw;
      out[0] = s[0];
      out[dw - 1] = s[sw - 1];
    }
  }
  // The first and last rows repeat the source's first and last rows, each sample twice.
  for (const auto& [sy, dy] : {std::pair<uint32_t, uint32_t>{0, 0}, {sh - 1, dh - 1}}) {
    const uint8_t* s = src + size_t{sy} * sw;
    uint8_t* out = dst + size_t{dy} * dw;
    for (uint32_t x = 0; x < sw; ++x) out[2 * x] = out[2 * x + 1] = s[x];
  }
  return 0;
}

int32_t ResizeBilinearUpper4x4(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
                               const CpuInfo& cpu) {
  EnlargeInterior<4>(src, sw, sh, dst, dw, plane_resize::Select(plane_resize::kUpper4x4Rows, cpu));
  // Columns 0 and 1 repeat columns 2 and 3 as a pair, and the last two repeat the pair before
  // them. This has to come before the row copies below, which take whole rows with their borders.
  for (uint32_t y = 2; y + 2 < dh; ++y) {
    uint8_t* out = dst + size_t{y} * dw;
    out[0] = out[2];
    out[1] = out[3];
    out[dw - 2] = out[dw - 4];
    out[dw - 1] = out[dw - 3];
  }
  // Rows 0 and 1 repeat rows 2 and 3, and the last two rows repeat the two before them. For dh =
  // 8, rows 4 and 5 go to 6 and 7.
  std::memcpy(dst, dst + 2 * size_t{dw}, 2 * size_t{dw});
  std::memcpy(dst + (dh - 2) * size_t{dw}, dst + (dh - 4) * size_t{dw}, 2 * size_t{dw});
  return 0;
}

int32_t ResizeBilinearUpper8x8(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
                               const CpuInfo& cpu) {
  EnlargeInterior<8>(src, sw, sh, dst, dw, plane_resize::Select(plane_resize::kUpper8x8Rows, cpu));
  for (uint32_t y = 4; y + 4 < dh; ++y) {
    uint8_t* out = dst + size_t{y} * dw;
    // Unlike the 1:4 case, the four border columns on each side all take the single nearest
    // interpolated sample.
    std::memset(out, out[4], 4);
    std::memset(out + dw - 4, out[dw - 5], 4);
  }
  // Four rows are copied as a block, so row 0 repeats row 4 and row 3 repeats row 7, not the
  // nearest row four times.
  std::memcpy(dst, dst + 4 * size_t{dw}, 4 * size_t{dw});
  std::memcpy(dst + (dh - 4) * size_t{dw}, dst + (dh - 8) * size_t{dw}, 4 * size_t{dw});
  return 0;
}

int32_t ResizeBilinear(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
                       const CpuInfo& cpu) {
  if (src == nullptr || dst == nullptr || !Fits(sw, sh, dw, dh)) return -1;
  // The 1:4 and 1:8 edge rules copy rows and columns that exist only from a 2 x 2 source on.
  const bool big_enough = sw >= 2 && sh >= 2;
  // Comparing products rather than quotients accepts exact ratios only: 9 to 2 is not taken for a
  // factor of 4. Both axes must share the factor, so 640 x 480 to 320 x 200 goes to the general
  // kernel.
  if (sw == 4 * dw && sh == 4 * dh) return ResizeBilinearLower4x4(src, sw, sh, dst, dw, dh, cpu);
  // From a single source row, dh would be 4 and no interior row would be written, leaving the
  // border copies to spread unset bytes.
  if (dw == 4 * sw && dh == 4 * sh && big_enough) return ResizeBilinearUpper4x4(src, sw, sh, dst, dw, dh, cpu);
  if (sw == 2 * dw && sh == 2 * dh) return ResizeBilinearLower2x2(src, sw, sh, dst, dw, dh, cpu);
  if (dw == 2 * sw && dh == 2 * sh) return ResizeBilinearUpper2x2(src, sw, sh, dst, dw, dh, cpu);
  if (sw == 8 * dw && sh == 8 * dh) return ResizeBilinearLower8x8(src, sw, sh, dst, dw, dh, cpu);
  if (dw == 8 * sw && dh == 8 * sh && big_enough) return ResizeBilinearUpper8x8(src, sw, sh, dst, dw, dh, cpu);
  return ResizeBilinearGeneral(src, sw, sh, dst, dw, dh, cpu);
}

}  // namespace ovx_engine

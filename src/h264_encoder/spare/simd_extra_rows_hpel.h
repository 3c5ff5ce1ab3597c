/*
 * Gives scalar C forms of half-sample interpolation and block averaging, declares the SIMD kernels
 * for each instruction set and pairs the two in a row list. A variant must match its C form, so a
 * change here to rounding, columns written or buffer layout has to be made in the paired kernels
 * too. The centre sample takes two passes: the first leaves unrounded 16-bit sums in a buffer, and
 * the second filters those and does the only rounding, so the first must already have filled every
 * sum that the second reads. The plane kernels filter vertically first and the block kernels
 * horizontally first, with equal results because nothing is rounded in between.
 */
#pragma once
// Half-sample variants that no table installs: the row kernels of the half-sample planes, the pieces
// of the half-sample block kernels and the 4x16 averages.
#include "h264_encoder/spare/simd_extra_rows_common.h"

namespace ovx_h264e {

// The two passes of the half-sample centre block: raw horizontal sums of source rows from two above src
// into a 16-bit buffer (stride in entries), and the column pass over those sums.
using HpelRowSumsFn = void (*)(const uint8_t* src, int src_stride, int16_t* buf, int buf_stride, int width, int rows);
using HpelCentreFn = void (*)(const int16_t* buf, int buf_stride, uint8_t* dst, int dst_stride, int width, int height);
// The centre passes on buffers of fixed layout: 8, 16 or 32 entries a row for 5, 9 or 17 columns.
using HpelRowSumsFixedFn = void (*)(const uint8_t* src, int src_stride, int16_t* buf, int rows);
using HpelCentreFixedFn = void (*)(const int16_t* buf, uint8_t* dst, int dst_stride, int height);
// Row kernels of the half-sample planes: vertical (with the first-pass sums left in a scratch row),
// centre (from that row) and horizontal.
using HpelRowVFn = void (*)(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width);
using HpelRowCFn = void (*)(uint8_t* dc, const int16_t* scratch, int width);
using HpelRowHFn = void (*)(uint8_t* dh, const uint8_t* src, int width);

// The row-loop cores of the averages: the entries' arguments and the block height (even).
using AvgCoreFn = void (*)(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight,
                           int height);

namespace extra_c {
// The weight applies to a, and b gets 64 - weight, so swapping the two sources means passing 64 -
// weight instead. Weights below 0 or above 64 are accepted and make one of the factors negative.
template <int W, int H>
void Avg(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight) {
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int p = a[y * sa + x], q = b[y * sb + x];
      // The weight 32 branch changes no result, since (32p + 32q + 32) >> 6 equals (p + q + 1) >>
      // 1: 10 and 13 give 12 either way. The clamp matters for weights outside 0..64: at weight
      // 80, p = 255 and q = 0 give 20432 >> 6 = 319, stored as 255, while p = 0 and q = 255 give
      // -64, stored as 0.
      dst[y * ds + x] = static_cast<uint8_t>(
          weight == 32 ? (p + q + 1) >> 1 : std::clamp((p * weight + q * (64 - weight) + 32) >> 6, 0, 255));
    }
  }
}
// The cores: the plain one ignores the weight; the weighted one for weights -63..127.
template <int W>
void AvgCore(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int, int height) {
  // No clamp is needed, because the largest mean is (255 + 255 + 1) >> 1 = 255. The unnamed weight
  // parameter stays in the signature so that both cores fit AvgCoreFn.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < W; ++x) dst[y * ds + x] = static_cast<uint8_t>((a[y * sa + x] + b[y * sb + x] + 1) >> 1);
}
// Has no case for weight 32, as the general formula already yields the rounded mean there. Over
// the stated weights the factor of b runs from 127 down to -63, so both factors fit a signed byte.
template <int W>
void AvgWeightCore(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight, int height) {
  for (int y = 0; y < height; ++y) {
    // Within that weight range the rounded sum also fits 16 signed bits: its extremes are 127 *
    // 255 + 32 = 32417 and -63 * 255 + 32 = -16033. The shift turns the first into 506, so the
    // clip is still required.
    for (int x = 0; x < W; ++x)
      dst[y * ds + x] = ClipU8((a[y * sa + x] * weight + b[y * sb + x] * (64 - weight) + 32) >> 6);
  }
}
// Unrounded six-tap sum for the point halfway between p[0] and p[step]; step 1 filters along a
// row, a stride filters down a column. Samples from p - 2 * step to p + 3 * step must be readable.
// The weights add up to 32, which callers remove with a shift of 5 after one pass or 10 after two.
// For 8-bit samples the sum lies in -2550..10710, so the casts to int16_t lose nothing.
inline int SixTap(const uint8_t* p, int step) {
  return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}
inline void HpelRowV(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width) {
  for (int x = 0; x < width; ++x) {
    // The sum is stored before rounding and clipping because HpelRowC filters it again; storing
    // dv[x] instead would round twice and change the centre samples.
    scratch[x] = static_cast<int16_t>(SixTap(src + x, stride));
    // A column of 0, 0, 0, 255, 255, 255 sums to 4080 and gives 4096 >> 5 = 128. A lone bright
    // pair at p[0] and p[step] sums to 10200, which becomes 319 and is clipped to 255.
    dv[x] = ClipU8((scratch[x] + 16) >> 5);
  }
}
// Reads s[-2] to s[width + 2], five sums more than it writes samples. A HpelRowV call with the
// same start and width fills only s[0] to s[width - 1], so the sums in both margins must be
// supplied as well: 16 centre samples need 21 sums, starting two before s.
inline void HpelRowC(uint8_t* dc, const int16_t* s, int width) {
  // Two passes scale by 32 * 32 = 1024, hence the 512 and the shift by 10. A flat area of 100 has
  // sums of 3200, and (102400 + 512) >> 10 gives 100 again. The arithmetic is in int, since the
  // total can pass 16 bits.
  for (int x = 0; x < width; ++x)
    dc[x] = ClipU8((s[x - 2] - 5 * s[x - 1] + 20 * s[x] + 20 * s[x + 1] - 5 * s[x + 2] + s[x + 3] + 512) >> 10);
}
// Works on source samples and not on the scratch row, so its order relative to the other two row
// kernels does not matter. It reads src[-2] to src[width + 2].
inline void HpelRowH(uint8_t* dh, const uint8_t* src, int width) {
  for (int x = 0; x < width; ++x) dh[x] = ClipU8((SixTap(src + x, 1) + 16) >> 5);
}
// The pieces of the half-sample block kernels: one-pass filters on their own column counts, the row
// sums and the column pass of the centre.
// Horizontal: 17 (or 9, for width 9) or always 5 columns; vertical: width / kStrip strips of kStrip.
template <int kColumns>
void HpelH(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  // Any width other than 9 counts as 17 here, so a width of 16 still writes 17 samples a row and
  // dst must have room for them. With 5 columns the width is ignored.
  const int columns = kColumns == 17 ? (width == 9 ? 9 : 17) : kColumns;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < columns; ++x) dst[y * ds + x] = ClipU8((SixTap(src + y * ss + x, 1) + 16) >> 5);
}
template <int kStrip>
void HpelV(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  for (int y = 0; y < height; ++y) {
    // Columns after the last whole strip are left unwritten: width 17 in strips of 8 covers 16
    // columns, width 9 in strips of 4 covers 8, and a width below kStrip writes nothing.
    for (int x = 0; x < width / kStrip * kStrip; ++x)
      dst[y * ds + x] = ClipU8((SixTap(src + y * ss + x, ss) + 16) >> 5);
  }
}
// First pass of the centre block. To produce h output rows the second pass needs h + 5 rows of
// sums, so rows is 10 for a height of 5.
template <int kColumns>
void HpelRowSums(const uint8_t* src, int ss, int16_t* buf, int bs, int width, int rows) {
  const int columns = kColumns == 9 ? 9 : (width == 9 ? 9 : 17);
  // Buffer row r holds the sums of source row r - 2, which puts the two rows above the block at
  // the start of buf and spares HpelCentre any negative row index.
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < columns; ++x) buf[r * bs + x] = static_cast<int16_t>(SixTap(src + (r - 2) * ss + x, 1));
}
// Second pass: output row y combines buffer rows y to y + 5, that is source rows y - 2 to y + 3,
// and so lies halfway between source rows y and y + 1. The stride bs is in 16-bit entries and must
// be the one the sums were written with.
template <int N>
void HpelCentre(const int16_t* buf, int bs, uint8_t* dst, int ds, int width, int height) {
  for (int y = 0; y < height; ++y) {
    // Rounds the width down to whole strips, as HpelV does; N = 1 covers every column.
    for (int x = 0; x < width / N * N; ++x) {
      const int16_t* t = buf + y * bs + x;
      dst[y * ds + x] =
          ClipU8((t[0] - 5 * t[bs] + 20 * t[2 * bs] + 20 * t[3 * bs] - 5 * t[4 * bs] + t[5 * bs] + 512) >> 10);
    }
  }
}
// kColumns 5, 9 or 17: 8, 16 or 17 sums a row, 8, 16 or 32 entries apart.
template <int kColumns>
void HpelRowSumsFixed(const uint8_t* src, int ss, int16_t* buf, int rows) {
  // For 5 and 9 columns the sums fill the whole buffer row, so 8 or 16 are written although the
  // centre pass uses only 5 or 9, and the source must be readable that much further right. For 17
  // columns, entries 17 to 31 of each row stay untouched.
  constexpr int kStride = kColumns == 5   ? 8
                          : kColumns == 9 ? 16
                                          : 32,
                kSums = kColumns == 5   ? 8
                        : kColumns == 9 ? 16
                                        : 17;
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < kSums; ++x) buf[r * kStride + x] = static_cast<int16_t>(SixTap(src + (r - 2) * ss + x, 1));
}
template <int kColumns>
void HpelCentreFixed(const int16_t* buf, uint8_t* dst, int ds, int height) {
  // These strides match HpelRowSumsFixed for 5 and 9 columns, the two sizes the row list uses.
  // Sums for 17 columns lie 32 entries apart and go through HpelCentre<1>, which takes the stride
  // as an argument.
  constexpr int kStride = kColumns == 5 ? 8 : 16;
  // With 5 columns the height is raised to 5 or 9: a height of 4 writes 5 rows and 8 writes 9, so
  // dst needs those rows and buf needs 10 or 14 rows of sums. With 9 columns the height is used as
  // given.
  HpelCentre<1>(buf, kStride, dst, ds, kColumns, kColumns == 5 ? (height <= 5 ? 5 : 9) : height);
}
}  // namespace extra_c

// The templates are only declared here, so a specialization that a row names links only if the
// source built for that set instantiates it. The set's own namespace keeps names such as HpelRowV
// apart from the C forms in extra_c.
#define H264E_DECLARE_EXTRA_HPEL_KERNELS(isa)                                                                     \
  namespace isa {                                                                                                 \
  template <int W, int H>                                                                                         \
  void AvgBlock(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight);            \
  template <int W, int kPiece>                                                                                    \
  void AvgCore(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight, int height); \
  template <int W, int kPiece>                                                                                    \
  void AvgWeightCoreMul(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight,     \
                        int height);                                                                              \
  template <int W>                                                                                                \
  void AvgWeightCoreMadd(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight,    \
                         int height);                                                                             \
  void HpelRowV(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width);                        \
  void HpelRowC(uint8_t* dc, const int16_t* scratch, int width);                                                  \
  void HpelRowH(uint8_t* dh, const uint8_t* src, int width);                                                      \
  void HpelRowV8(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width);                       \
  void HpelRowC8(uint8_t* dc, const int16_t* scratch, int width);                                                 \
  void HpelRowH8(uint8_t* dh, const uint8_t* src, int width);                                                     \
  void HpelH17(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height);                          \
  void HpelH5(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height);                           \
  void HpelV8Strips(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height);                     \
  void HpelV4Strips(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height);                     \
  template <int kColumns>                                                                                         \
  void HpelRowSums(const uint8_t* src, int ss, int16_t* buf, int bs, int width, int rows);                        \
  template <int N, bool kAligned>                                                                                 \
  void HpelCentreStrips(const int16_t* buf, int bs, uint8_t* dst, int ds, int width, int height);                 \
  template <int kColumns>                                                                                         \
  void HpelRowSumsAvx2(const uint8_t* src, int ss, int16_t* buf, int rows);                                       \
  void HpelCentre5Avx2(const int16_t* buf, uint8_t* dst, int ds, int height);                                     \
  void HpelCentre9Avx2(const int16_t* buf, uint8_t* dst, int ds, int height);                                     \
  void HpelCentre17Avx2(const int16_t* buf, int bs, uint8_t* dst, int ds, int width, int height);                 \
  }

// Declares the kernels for all seven sets, including those without a row in this family, such as
// xop. A declaration that nothing uses needs no definition.
H264E_FOR_EXTRA_ISAS(H264E_DECLARE_EXTRA_HPEL_KERNELS)

}  // namespace ovx_h264e

// clang-format off
#define H264E_SIMD_EXTRA_HPEL_ROWS(ROW) \
  /* Row kernels of the half-sample planes. */ \
  ROW(AvcEncHpelFilterV_Mmx2, extra_c::HpelRowV, CPU_MMXEXT, sse2, HpelRowV8) \
  ROW(AvcEncHpelFilterC_Mmx2, extra_c::HpelRowC, CPU_MMXEXT, sse2, HpelRowC8) \
  ROW(AvcEncHpelFilterH_Mmx2, extra_c::HpelRowH, CPU_MMXEXT, sse2, HpelRowH8) \
  ROW(AvcEncHpelFilterV_Sse2, extra_c::HpelRowV, CPU_SSE2, sse2, HpelRowV) \
  ROW(AvcEncHpelFilterC_Sse2, extra_c::HpelRowC, CPU_SSE2, sse2, HpelRowC) \
  ROW(AvcEncHpelFilterH_Sse2, extra_c::HpelRowH, CPU_SSE2, sse2, HpelRowH) \
  ROW(AvcEncHpelFilterV_Ssse3, extra_c::HpelRowV, CPU_SSSE3, ssse3, HpelRowV) \
  ROW(AvcEncHpelFilterC_Ssse3, extra_c::HpelRowC, CPU_SSSE3, ssse3, HpelRowC) \
  ROW(AvcEncHpelFilterH_Ssse3, extra_c::HpelRowH, CPU_SSSE3, ssse3, HpelRowH) \
  ROW(AvcEncHpelFilterV_Avx, extra_c::HpelRowV, CPU_AVX, avx, HpelRowV) \
  ROW(AvcEncHpelFilterC_Avx, extra_c::HpelRowC, CPU_AVX, avx, HpelRowC) \
  ROW(AvcEncHpelFilterH_Avx, extra_c::HpelRowH, CPU_AVX, avx, HpelRowH) \
  ROW(AvcEncHpelFilterV_Avx2, extra_c::HpelRowV, CPU_AVX2, avx2, HpelRowV) \
  ROW(AvcEncHpelFilterC_Avx2, extra_c::HpelRowC, CPU_AVX2, avx2, HpelRowC) \
  ROW(AvcEncHpelFilterH_Avx2, extra_c::HpelRowH, CPU_AVX2, avx2, HpelRowH) \
  /* 4x16 averages. */ \
  ROW(AvcEncPixelAvg4x16_Mmx2, (extra_c::Avg<4, 16>), CPU_MMXEXT, sse2, AvgBlock<4, 16>) \
  ROW(AvcEncPixelAvg4x16_Ssse3, (extra_c::Avg<4, 16>), CPU_SSSE3, ssse3, AvgBlock<4, 16>) \
  /* Pieces of the half-sample block kernels. */ \
  ROW(AvcHpelH17_Sse2, extra_c::HpelH<17>, CPU_SSE2, sse2, HpelH17) \
  ROW(AvcHpelH5_Sse2, extra_c::HpelH<5>, CPU_SSE2, sse2, HpelH5) \
  ROW(AvcHpelV8Strips_Sse2, extra_c::HpelV<8>, CPU_SSE2, sse2, HpelV8Strips) \
  ROW(AvcHpelV4Strips_Sse2, extra_c::HpelV<4>, CPU_SSE2, sse2, HpelV4Strips) \
  ROW(AvcHpelRowSums17_Sse2, extra_c::HpelRowSums<17>, CPU_SSE2, sse2, HpelRowSums<17>) \
  ROW(AvcHpelRowSums9_Sse2, extra_c::HpelRowSums<9>, CPU_SSE2, sse2, HpelRowSums<9>) \
  ROW(AvcHpelCentre8Strips_Sse2, extra_c::HpelCentre<8>, CPU_SSE2, sse2, HpelCentreStrips<8, true>) \
  ROW(AvcHpelCentre8StripsU_Sse2, extra_c::HpelCentre<8>, CPU_SSE2, sse2, HpelCentreStrips<8, false>) \
  ROW(AvcHpelCentre4Strips_Sse2, extra_c::HpelCentre<4>, CPU_SSE2, sse2, HpelCentreStrips<4, true>) \
  ROW(AvcHpelCentre4StripsU_Sse2, extra_c::HpelCentre<4>, CPU_SSE2, sse2, HpelCentreStrips<4, false>) \
  ROW(AvcHpelRowSums5_Avx2, extra_c::HpelRowSumsFixed<5>, CPU_AVX2, avx2, HpelRowSumsAvx2<5>) \
  ROW(AvcHpelRowSums9_Avx2, extra_c::HpelRowSumsFixed<9>, CPU_AVX2, avx2, HpelRowSumsAvx2<9>) \
  ROW(AvcHpelRowSums17_Avx2, extra_c::HpelRowSumsFixed<17>, CPU_AVX2, avx2, HpelRowSumsAvx2<17>) \
  ROW(AvcHpelCentre5_Avx2, extra_c::HpelCentreFixed<5>, CPU_AVX2, avx2, HpelCentre5Avx2) \
  ROW(AvcHpelCentre9_Avx2, extra_c::HpelCentreFixed<9>, CPU_AVX2, avx2, HpelCentre9Avx2) \
  ROW(AvcHpelCentre17_Avx2, extra_c::HpelCentre<1>, CPU_AVX2, avx2, HpelCentre17Avx2) \
  /* Row-loop cores of the averages: plain, weighted by 16-bit products, weighted by byte-pair multiply-adds. */ \
  ROW(AvcEncPixelAvgCoreW4_Mmx2, extra_c::AvgCore<4>, CPU_MMXEXT, sse2, AvgCore<4, 4>) \
  ROW(AvcEncPixelAvgCoreW8_Mmx2, extra_c::AvgCore<8>, CPU_MMXEXT, sse2, AvgCore<8, 8>) \
  ROW(AvcEncPixelAvgCoreW16_Mmx2, extra_c::AvgCore<16>, CPU_MMXEXT, sse2, AvgCore<16, 8>) \
  ROW(AvcEncPixelAvgCoreW16_Sse2, extra_c::AvgCore<16>, CPU_SSE2, sse2, AvgCore<16, 16>) \
  ROW(AvcEncPixelAvgCoreW16_Avx, extra_c::AvgCore<16>, CPU_AVX, avx, AvgCore<16, 16>) \
  ROW(AvcEncPixelAvgWeightCoreW4_Mmx2, extra_c::AvgWeightCore<4>, CPU_MMXEXT, sse2, AvgWeightCoreMul<4, 4>) \
  ROW(AvcEncPixelAvgWeightCoreW8_Mmx2, extra_c::AvgWeightCore<8>, CPU_MMXEXT, sse2, AvgWeightCoreMul<8, 4>) \
  ROW(AvcEncPixelAvgWeightCoreW16_Mmx2, extra_c::AvgWeightCore<16>, CPU_MMXEXT, sse2, AvgWeightCoreMul<16, 4>) \
  ROW(AvcEncPixelAvgWeightCoreW8_Sse2, extra_c::AvgWeightCore<8>, CPU_SSE2, sse2, AvgWeightCoreMul<8, 8>) \
  ROW(AvcEncPixelAvgWeightCoreW16_Sse2, extra_c::AvgWeightCore<16>, CPU_SSE2, sse2, AvgWeightCoreMul<16, 8>) \
  ROW(AvcEncPixelAvgWeightCoreW4_Ssse3, extra_c::AvgWeightCore<4>, CPU_SSSE3, ssse3, AvgWeightCoreMadd<4>) \
  ROW(AvcEncPixelAvgWeightCoreW8_Ssse3, extra_c::AvgWeightCore<8>, CPU_SSSE3, ssse3, AvgWeightCoreMadd<8>) \
  ROW(AvcEncPixelAvgWeightCoreW16_Ssse3, extra_c::AvgWeightCore<16>, CPU_SSSE3, ssse3, AvgWeightCoreMadd<16>) \
  ROW(AvcEncPixelAvgWeightCoreW16_Avx2, extra_c::AvgWeightCore<16>, CPU_AVX2, avx2, AvgWeightCoreMadd<16>) \
  ROW(AvcEncPixelAvgWeightCoreW8_Avx512, extra_c::AvgWeightCore<8>, CPU_AVX512, avx512, AvgWeightCoreMadd<8>) \
  ROW(AvcEncPixelAvgWeightCoreW16_Avx512, extra_c::AvgWeightCore<16>, CPU_AVX512, avx512, AvgWeightCoreMadd<16>)
// clang-format on

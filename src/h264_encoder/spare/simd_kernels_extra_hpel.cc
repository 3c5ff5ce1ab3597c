// The half-sample kernels that no table installs, compiled once per instruction set: the row kernels of
// the half-sample planes, the pieces of the block kernels and the averages.
#include <cstring>

#include "h264_encoder/dsp/simd_hpel_avx2.h"
#include "h264_encoder/dsp/simd_hpel_pieces.h"
#include "h264_encoder/spare/simd_extra_keep.h"
#include "h264_encoder/spare/simd_extra_rows.h"
#include "simd/average.h"
#include "simd/sixtap.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

// The row kernels of the half-sample planes, each over whole steps of 16 columns (32 with AVX2; 8 for
// the ...8 forms) from column 0: the vertical one also leaves its first-pass sums in a scratch row (entry
// x for column x), which the centre one filters again; the horizontal one reads its own row.
void HpelRowV(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width) {
  int x = 0;
  do {
#if defined(__AVX2__)
    v::V256 lo, hi;
    v::SixTapU8(src + x, stride, lo, hi);
    v::Store256(scratch + x, {_mm256_permute2x128_si256(lo.v, hi.v, 0x20)});
    v::Store256(scratch + x + 16, {_mm256_permute2x128_si256(lo.v, hi.v, 0x31)});
    v::Store256(dv + x, v::RoundPass1(lo, hi));
    x += 32;
#else
    v::V128 lo, hi;
    v::SixTapU8(src + x, stride, lo, hi);
    v::Store128(scratch + x, lo);
    v::Store128(scratch + x + 8, hi);
    v::Store128(dv + x, v::RoundPass1(lo, hi));
    x += 16;
#endif
  } while (x < width);
}
void HpelRowC(uint8_t* dc, const int16_t* scratch, int width) {
  int x = 0;
  do {
#if defined(__AVX2__)
    const v::V256 c = v::PackU8(v::CentreFrom16<v::V256>(scratch + x - 2), v::CentreFrom16<v::V256>(scratch + x + 14));
    v::Store256(dc + x, {_mm256_permute4x64_epi64(c.v, 0xD8)});
    x += 32;
#else
    v::Store128(dc + x,
                v::PackU8(v::CentreFrom16<v::V128>(scratch + x - 2), v::CentreFrom16<v::V128>(scratch + x + 6)));
    x += 16;
#endif
  } while (x < width);
}
void HpelRowH(uint8_t* dh, const uint8_t* src, int width) {
  int x = 0;
  do {
#if defined(__AVX2__)
    v::V256 lo, hi;
    v::SixTapU8(src + x, 1, lo, hi);
    v::Store256(dh + x, v::RoundPass1(lo, hi));
    x += 32;
#else
    v::V128 lo, hi;
    v::SixTapU8(src + x, 1, lo, hi);
    v::Store128(dh + x, v::RoundPass1(lo, hi));
    x += 16;
#endif
  } while (x < width);
}

void HpelRowV8(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width) {
  int x = 0;
  do {
    const v::V128 t = v::SixTapU8x8(src + x, stride);
    v::Store128(scratch + x, t);
    v::Store64(dv + x, v::RoundPass1x8(t));
    x += 8;
  } while (x < width);
}
void HpelRowC8(uint8_t* dc, const int16_t* scratch, int width) {
  int x = 0;
  do {
    const v::V128 c = v::CentreFrom16<v::V128>(scratch + x - 2);
    v::Store64(dc + x, v::PackU8(c, c));
    x += 8;
  } while (x < width);
}
void HpelRowH8(uint8_t* dh, const uint8_t* src, int width) {
  int x = 0;
  do {
    v::Store64(dh + x, v::RoundPass1x8(v::SixTapU8x8(src + x, 1)));
    x += 8;
  } while (x < width);
}

// The pieces of the block kernels. One-pass filters: 17 (or 9) and 5 columns horizontally, strips of 8
// and 4 columns vertically.
using namespace hpel_pieces;
void HpelH17(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  HpelH<8>(src, ss, dst, ds, width == 9 ? 9 : 17, height);
}
void HpelH5(const uint8_t* src, int ss, uint8_t* dst, int ds, int, int height) {
  HpelH<4>(src, ss, dst, ds, 5, height);
}
void HpelV8Strips(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  HpelV<8>(src, ss, dst, ds, width, height);
}
void HpelV4Strips(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  HpelV<4>(src, ss, dst, ds, width, height);
}

// The centre in two passes. Row sums: the raw horizontal sums of `rows` rows from two above src, 17 (or
// 9) columns, or always 9, into a buffer of 16-bit sums (stride in entries).
template <int kColumns>
void HpelRowSums(const uint8_t* src, int ss, int16_t* buf, int bs, int width, int rows) {
  const int columns = kColumns == 9 ? 9 : (width == 9 ? 9 : 17);
  for (int r = 0; r < rows; ++r)
    Pieces<8>(columns, [&](int x) { v::Store128(buf + r * bs + x, Taps<8>(src + (r - 2) * ss + x, 1)); });
}

// Column pass: width / N strips of N columns, the six buffer rows of an output row kept in vectors (one
// new row loaded per output row) and the six-tap sum formed in 32-bit lanes, exact for every sum. With
// kAligned the buffer rows are read by aligned loads (N = 8).
template <int N, bool kAligned>
void HpelCentreStrips(const int16_t* buf, int bs, uint8_t* dst, int ds, int width, int height) {
  const auto load = [](const int16_t* p) {
    if constexpr (N == 4) return v::Load64(p);
    if constexpr (kAligned) return v::V128{_mm_load_si128(reinterpret_cast<const __m128i*>(p))};
    return v::Load128(p);
  };
  for (int x = 0; x + N <= width; x += N) CentreColumn<N>(buf + x, bs, load, dst + x, ds, height);
}

#if defined(__AVX2__)
// The AVX2 forms of the centre passes on buffers of fixed layout: 8 sums a row (stride 8 entries) for 5
// columns, 16 (stride 16) for 9, and 16 plus column 16 (stride 32) for 17. Two rows share a register:
// the row sums take each tap of two rows in the halves of one vector and multiply-add byte pairs; the
// column passes form two output rows at once in 32-bit lanes, exact for every sum.
namespace {
inline v::V256 TwoRows(const uint8_t* a, const uint8_t* b) {
  return {_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1)};
}
// Raw sums of 16 columns of rows p and p + ss: lo holds columns 0-7 of both rows (one a half), hi 8-15.
// (The AVX-512 build compiles these helpers without a row that uses them.)
[[maybe_unused]] inline void RowPairSums(const uint8_t* p, int ss, v::V256& lo, v::V256& hi) {
  const v::V256 a = TwoRows(p - 2, p + ss - 2), b = TwoRows(p - 1, p + ss - 1), c = TwoRows(p, p + ss),
                d = TwoRows(p + 1, p + ss + 1), e = TwoRows(p + 2, p + ss + 2), f = TwoRows(p + 3, p + ss + 3);
  lo = v::Add16(v::Add16(v::PairTaps(a, b, 1, -5, false), v::PairTaps(c, d, 20, 20, false)),
                v::PairTaps(e, f, -5, 1, false));
  hi = v::Add16(v::Add16(v::PairTaps(a, b, 1, -5, true), v::PairTaps(c, d, 20, 20, true)),
                v::PairTaps(e, f, -5, 1, true));
}
[[maybe_unused]] inline int ScalarSum(const uint8_t* p) {
  return p[-2] - 5 * p[-1] + 20 * p[0] + 20 * p[1] - 5 * p[2] + p[3];
}
}  // namespace

template <int kColumns>
void HpelRowSumsAvx2(const uint8_t* src, int ss, int16_t* buf, int rows) {
  constexpr int kStride = kColumns == 5 ? 8 : kColumns == 9 ? 16 : 32;
  const uint8_t* p = src - 2 * ss;
  int r = 0;
  for (; r + 2 <= rows; r += 2, p += 2 * ss) {
    v::V256 lo, hi;
    RowPairSums(p, ss, lo, hi);
    int16_t* b = buf + r * kStride;
    if constexpr (kColumns == 5) {
      v::Store128(b, v::V128{_mm256_castsi256_si128(lo.v)});
      v::Store128(b + kStride, v::V128{_mm256_extracti128_si256(lo.v, 1)});
    } else {
      v::Store256(b, {_mm256_permute2x128_si256(lo.v, hi.v, 0x20)});
      v::Store256(b + kStride, {_mm256_permute2x128_si256(lo.v, hi.v, 0x31)});
      if constexpr (kColumns == 17) {
        b[16] = static_cast<int16_t>(ScalarSum(p + 16));
        b[kStride + 16] = static_cast<int16_t>(ScalarSum(p + ss + 16));
      }
    }
  }
  if (r < rows) {
    // The last row on its own, in the 128-bit form.
    v::V128 lo, hi;
    v::SixTapU8(p, 1, lo, hi);
    int16_t* b = buf + r * kStride;
    v::Store128(b, lo);
    if constexpr (kColumns != 5) v::Store128(b + 8, hi);
    if constexpr (kColumns == 17) b[16] = static_cast<int16_t>(ScalarSum(p + 16));
  }
}

// 5 columns from 8-entry rows, two output rows a step in the halves of one vector (5 rows for a height
// up to 5, else 9, as the callers ask).
void HpelCentre5Avx2(const int16_t* buf, uint8_t* dst, int ds, int height) {
  const int rows = height <= 5 ? 5 : 9;
  for (int y = 0; y < rows; y += 2) {
    // The upper half takes the next output row, or repeats this one after the last row.
    const int next = y + 1 < rows ? 1 : 0;
    const auto pair = [&](int r) {
      return v::V256{_mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 8 * r))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 8 * (r + next))), 1)};
    };
    const v::V256 c = v::Centre16(pair(y), pair(y + 1), pair(y + 2), pair(y + 3), pair(y + 4), pair(y + 5));
    const __m256i bytes = _mm256_packus_epi16(c.v, c.v);
    const __m128i r0 = _mm256_castsi256_si128(bytes), r1 = _mm256_extracti128_si256(bytes, 1);
    const auto store5 = [](uint8_t* d, __m128i r) {
      const uint32_t first = static_cast<uint32_t>(_mm_cvtsi128_si32(r));
      std::memcpy(d, &first, 4);
      d[4] = static_cast<uint8_t>(_mm_extract_epi8(r, 4));
    };
    store5(dst + y * ds, r0);
    if (y + 1 < rows) store5(dst + (y + 1) * ds, r1);
  }
}
// 9 columns from 16-entry rows; 16 columns (and column 16 when width is 17) from rows `bs` entries apart:
// the column pass of the installed centre block, two output rows packed into one vector.
void HpelCentre9Avx2(const int16_t* buf, uint8_t* dst, int ds, int height) {
  hpel_avx2::CentreWide<9>(buf, 16, dst, ds, height);
}
void HpelCentre17Avx2(const int16_t* buf, int bs, uint8_t* dst, int ds, int width, int height) {
  hpel_avx2::CentreWide<16>(buf, bs, dst, ds, height);
  if (width > 16) {
    for (int y = 0; y < height; ++y) {
      const int16_t* t = buf + y * bs + 16;
      const int value = (t[0] - 5 * t[bs] + 20 * t[2 * bs] + 20 * t[3 * bs] - 5 * t[4 * bs] + t[5 * bs] + 512) >> 10;
      dst[y * ds + 16] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
  }
}
#endif

// The averages of blocks without an entry, and the row-loop cores of the averages.
template <int W, int H>
void AvgBlock(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight) {
  v::Average<W, H>(dst, ds, a, sa, b, sb, weight);
}
template <int W, int kPiece>
void AvgCore(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int, int height) {
  v::AverageCore<W, kPiece>(dst, ds, a, sa, b, sb, height);
}
template <int W, int kPiece>
void AvgWeightCoreMul(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight,
                      int height) {
  v::WeightedCoreMul<W, kPiece>(dst, ds, a, sa, b, sb, weight, height);
}
#if defined(__SSSE3__)
template <int W>
void AvgWeightCoreMadd(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight,
                       int height) {
  v::WeightedCoreMadd<W>(dst, ds, a, sa, b, sb, weight, height);
}
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS

H264E_KEEP_EXTRA_ROW_KERNELS(kExtraHpelRowKernels, H264E_SIMD_EXTRA_HPEL_ROWS)

#pragma once
// Half-resolution rows: each output the rounded mean of the rounded vertical means of a 2x2 group. The
// vertical means of a row pair are averaged with themselves moved on by one column, and the even
// columns kept; the column that moves in comes from the next vector by a byte align (kAlign, SSSE3) or
// by two byte shifts and an OR.
//
// Quarter-resolution rows: each output the sum of a 4x4 group divided by 16, truncated (exact, not a
// mean of means).
#include <cstdint>

#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

namespace downscale_detail {
inline __m128i RowMeans(const uint8_t* s, int ss) {
  return _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + ss)));
}
}  // namespace downscale_detail

// 16 outputs from source columns 0..31 of rows s and s + ss.
template <bool kAlign>
inline V128 HalfRow16(const uint8_t* s, int ss) {
  using namespace downscale_detail;
  const __m128i m0 = RowMeans(s, ss), m1 = RowMeans(s + 16, ss), low_bytes = _mm_set1_epi16(0xFF);
#if defined(__SSSE3__)
  const __m128i n0 = kAlign ? _mm_alignr_epi8(m1, m0, 1) : _mm_or_si128(_mm_srli_si128(m0, 1), _mm_slli_si128(m1, 15));
#else
  static_assert(!kAlign, "the byte align needs SSSE3");
  const __m128i n0 = _mm_or_si128(_mm_srli_si128(m0, 1), _mm_slli_si128(m1, 15));
#endif
  // The last lane of m1 moved on is an odd column, which is dropped.
  const __m128i a0 = _mm_and_si128(_mm_avg_epu8(m0, n0), low_bytes);
  const __m128i a1 = _mm_and_si128(_mm_avg_epu8(m1, _mm_srli_si128(m1, 1)), low_bytes);
  return {_mm_packus_epi16(a0, a1)};
}
// 8 outputs, in the low half, from source columns 0..15.
inline V128 HalfRow8(const uint8_t* s, int ss) {
  const __m128i m = downscale_detail::RowMeans(s, ss);
  const __m128i a = _mm_and_si128(_mm_avg_epu8(m, _mm_srli_si128(m, 1)), _mm_set1_epi16(0xFF));
  return {_mm_packus_epi16(a, a)};
}

namespace downscale_detail {
// Four outputs, as 32-bit lanes, from 16 source columns of four rows: the rows summed in 16-bit lanes,
// then neighbouring columns summed twice by pair multiply-adds.
inline __m128i QuarterSums4(const uint8_t* s, int ss) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  __m128i lo = zero, hi = zero;
  OVX_SIMD_UNROLL
  for (int j = 0; j < 4; ++j) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j * ss));
    lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(r, zero));
    hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(r, zero));
  }
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, ones));
  return _mm_srli_epi32(_mm_madd_epi16(pairs, ones), 4);
}
}  // namespace downscale_detail

// One output row of `width` samples from four source rows starting at s (rows ss apart). Reads exactly
// 4 * width bytes of each row.
inline void QuarterRow(const uint8_t* s, int ss, uint8_t* d, int width) {
  using namespace downscale_detail;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* p = s + 4 * x;
    const __m128i a = _mm_packs_epi32(QuarterSums4(p, ss), QuarterSums4(p + 16, ss));
    const __m128i b = _mm_packs_epi32(QuarterSums4(p + 32, ss), QuarterSums4(p + 48, ss));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(a, b));
  }
  for (; x + 4 <= width; x += 4) {
    const __m128i a = _mm_packs_epi32(QuarterSums4(s + 4 * x, ss), _mm_setzero_si128());
    Store32(d + x, {_mm_packus_epi16(a, a)});
  }
  for (; x < width; ++x) {
    int sum = 0;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) sum += s[j * ss + 4 * x + i];
    d[x] = static_cast<uint8_t>(sum >> 4);
  }
}

}  // namespace ovx::simd::OVX_SIMD_NS

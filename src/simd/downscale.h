#pragma once
// Half-resolution rows: each output the rounded mean of the rounded vertical means of a 2x2 group. The
// vertical means of a row pair are averaged with themselves moved on by one column, and the even
// columns kept; the column that moves in comes from the next vector by a byte align (kAlign, SSSE3) or
// by two byte shifts and an OR.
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

}  // namespace ovx::simd::OVX_SIMD_NS

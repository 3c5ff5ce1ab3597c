// The four half-resolution planes of the lookahead in one pass over the source: per output row the
// vertical rounding averages of source rows 2y, 2y + 1 (upper) and 2y + 1, 2y + 2 (lower), then the
// rounding average of each column with its right neighbour; planes 0 and 1 take the even and odd columns
// of the upper result, planes 2 and 3 those of the lower one. Groups of 16 outputs run from the right end
// of the row to the left, so the averages of a group's first 16 source columns are the right neighbours
// of the next group and are never loaded twice. Each plane receives width rounded up to 16 columns; the
// caller's border covers the source columns up to 2 * W16 + 15 and row 2 * height.
//
// The AVX form is the byte-align form in three-operand encoding; the XOP form replaces the even/odd
// split (mask, shift, pack) by one two-source byte permute per plane.
#include <immintrin.h>
#if defined(__XOP__)
#include <x86intrin.h>
#endif

#include "h265_encoder/primitives/pred_rows.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The even and the odd bytes of the 32 bytes lo:hi, each as 16 bytes in order.
inline __m128i EvenBytes(__m128i lo, __m128i hi) {
#if defined(__XOP__)
  // Selector bytes 0-15 address the first source, 16-31 the second.
  const __m128i even = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  return _mm_perm_epi8(lo, hi, even);
#else
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  return _mm_packus_epi16(_mm_and_si128(lo, low_bytes), _mm_and_si128(hi, low_bytes));
#endif
}
inline __m128i OddBytes(__m128i lo, __m128i hi) {
#if defined(__XOP__)
  const __m128i odd = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  return _mm_perm_epi8(lo, hi, odd);
#else
  return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
#endif
}

}  // namespace

void LowresDownscale(const uint8_t* src, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                     ptrdiff_t src_stride, ptrdiff_t dst_stride, int32_t width, int32_t height) {
  const int32_t w16 = (width + 15) & ~15;
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t* r0 = src + 2 * y * src_stride;
    const uint8_t* r1 = r0 + src_stride;
    const uint8_t* r2 = r1 + src_stride;
    const ptrdiff_t out = y * dst_stride;
    // The right neighbours of the rightmost group: the averages of source column 2 * W16 on.
    __m128i next_upper = _mm_avg_epu8(Load16(r0 + 2 * w16), Load16(r1 + 2 * w16));
    __m128i next_lower = _mm_avg_epu8(Load16(r1 + 2 * w16), Load16(r2 + 2 * w16));
    for (int32_t x0 = w16 - 16; x0 >= 0; x0 -= 16) {
      const int32_t c = 2 * x0;
      const __m128i m0 = Load16(r1 + c), m1 = Load16(r1 + c + 16);
      const __m128i u0 = _mm_avg_epu8(Load16(r0 + c), m0), u1 = _mm_avg_epu8(Load16(r0 + c + 16), m1);
      const __m128i l0 = _mm_avg_epu8(m0, Load16(r2 + c)), l1 = _mm_avg_epu8(m1, Load16(r2 + c + 16));
      const __m128i hu0 = _mm_avg_epu8(u0, _mm_alignr_epi8(u1, u0, 1));
      const __m128i hu1 = _mm_avg_epu8(u1, _mm_alignr_epi8(next_upper, u1, 1));
      const __m128i hl0 = _mm_avg_epu8(l0, _mm_alignr_epi8(l1, l0, 1));
      const __m128i hl1 = _mm_avg_epu8(l1, _mm_alignr_epi8(next_lower, l1, 1));
      Store16(dst0 + out + x0, EvenBytes(hu0, hu1));
      Store16(dst1 + out + x0, OddBytes(hu0, hu1));
      Store16(dst2 + out + x0, EvenBytes(hl0, hl1));
      Store16(dst3 + out + x0, OddBytes(hl0, hl1));
      next_upper = u0;
      next_lower = l0;
    }
  }
}

}  // namespace ovx_h265e::OVX_SIMD_NS

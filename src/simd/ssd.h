#pragma once
// Sums of squared differences of two blocks, any width that is 4, 8 or a multiple of 16 and any height
// (even for 16-wide blocks in AVX2 builds, which take two rows a register). Squares are added in pairs
// into 32-bit lanes and the lanes folded once: a 16x16 block of 255 against 0 gives 16,646,400.
//
// The differences are formed by interleaving the two blocks and one multiply-add with (+1, -1) byte
// pairs where SSSE3 is there, by widening and subtracting before it; kEvenOdd splits each 16-byte load
// into its even and odd samples instead (8-wide blocks join two rows into one load).
#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

namespace ssd {
// (+1, -1) byte pairs: the unsigned-by-signed multiply-add of interleaved samples (a, b, a, b, ...) with
// them gives a - b in each 16-bit lane.
inline constexpr int16_t SsdDiffSigns = static_cast<int16_t>(0xFF01);
// The low byte of each 16-bit lane: the even samples of a load.
inline constexpr int16_t LowByteMask = 0x00FF;

// a - b for the low and high eight samples of two 16-byte loads, in 16-bit lanes.
inline void Diff16(__m128i p, __m128i q, __m128i& lo, __m128i& hi) {
#if defined(__SSSE3__)
  const __m128i plus_minus = _mm_set1_epi16(ssd::SsdDiffSigns);
  lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(p, q), plus_minus);
  hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(p, q), plus_minus);
#else
  const __m128i zero = _mm_setzero_si128();
  lo = _mm_sub_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero));
  hi = _mm_sub_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(q, zero));
#endif
}
inline void DiffEvenOdd(__m128i p, __m128i q, __m128i& even, __m128i& odd) {
  const __m128i low = _mm_set1_epi16(LowByteMask);
  even = _mm_sub_epi16(_mm_and_si128(p, low), _mm_and_si128(q, low));
  odd = _mm_sub_epi16(_mm_srli_epi16(p, 8), _mm_srli_epi16(q, 8));
}
inline __m128i Squares(__m128i acc, __m128i d0, __m128i d1) {
  return _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1)));
}
}  // namespace ssd

template <int W, int H, bool kEvenOdd = false>
inline int32_t Ssd(const uint8_t* a, ptrdiff_t sa, const uint8_t* b, ptrdiff_t sb) {
  static_assert(W == 4 || W == 8 || W % 16 == 0, "block width");
  __m128i acc = _mm_setzero_si128();
  if constexpr (W % 16 == 0) {
#if defined(__AVX2__)
    if constexpr (!kEvenOdd && H % 2 == 0) {
      const __m256i plus_minus = _mm256_set1_epi16(ssd::SsdDiffSigns);
      __m256i acc2 = _mm256_setzero_si256();
      for (int y = 0; y < H; y += 2) {
        OVX_SIMD_UNROLL
        for (int x = 0; x < W; x += 16) {
          const __m256i p = Load128x2(a + y * sa + x, a + (y + 1) * sa + x).v;
          const __m256i q = Load128x2(b + y * sb + x, b + (y + 1) * sb + x).v;
          const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(p, q), plus_minus);
          const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(p, q), plus_minus);
          acc2 = _mm256_add_epi32(acc2, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
        }
      }
      return HSum32(V256{acc2});
    }
#endif
    for (int y = 0; y < H; ++y) {
      OVX_SIMD_UNROLL
      for (int x = 0; x < W; x += 16) {
        const __m128i p = Load128(a + y * sa + x).v, q = Load128(b + y * sb + x).v;
        __m128i d0, d1;
        if constexpr (kEvenOdd) {
          ssd::DiffEvenOdd(p, q, d0, d1);
        } else {
          ssd::Diff16(p, q, d0, d1);
        }
        acc = ssd::Squares(acc, d0, d1);
      }
    }
  } else if constexpr (W == 8 && kEvenOdd) {
    static_assert(H % 2 == 0, "two 8-sample rows a load");
    for (int y = 0; y < H; y += 2) {
      __m128i d0, d1;
      ssd::DiffEvenOdd(Load64x2(a + y * sa, a + (y + 1) * sa).v, Load64x2(b + y * sb, b + (y + 1) * sb).v, d0, d1);
      acc = ssd::Squares(acc, d0, d1);
    }
  } else {
    // 4 or 8 samples a row: their pairs in one register (the upper lanes of a 4-wide row stay zero).
    // Four rows a pass where the height allows: their squares are summed among themselves before the
    // one add to the accumulator, so the rows of a pass do not wait on each other.
    const auto row_squares = [&](int y) {
      const __m128i p = (W == 4 ? Load32(a + y * sa) : Load64(a + y * sa)).v;
      const __m128i q = (W == 4 ? Load32(b + y * sb) : Load64(b + y * sb)).v;
#if defined(__SSSE3__)
      const __m128i d = _mm_maddubs_epi16(_mm_unpacklo_epi8(p, q), _mm_set1_epi16(ssd::SsdDiffSigns));
#else
      const __m128i zero = _mm_setzero_si128();
      const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero));
#endif
      return _mm_madd_epi16(d, d);
    };
    int y = 0;
    for (; y + 4 <= H; y += 4) {
      const __m128i s01 = _mm_add_epi32(row_squares(y), row_squares(y + 1));
      const __m128i s23 = _mm_add_epi32(row_squares(y + 2), row_squares(y + 3));
      acc = _mm_add_epi32(acc, _mm_add_epi32(s01, s23));
    }
    for (; y < H; ++y) acc = _mm_add_epi32(acc, row_squares(y));
  }
  return HSum32(V128{acc});
}

}  // namespace ovx::simd::OVX_SIMD_NS

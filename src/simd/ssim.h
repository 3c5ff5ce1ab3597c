#pragma once
// SSIM in two stages, for any codec's kernel set: the four sums of two horizontally adjacent 4x4 blocks, and
// the SSIM of four 8x8 windows (overlapping by four columns) from two rows of those sums, one SsimRecord
// (block_costs_c.h) a 4x4 block, loaded and stored as one vector. Only for sources compiled by
// ovx_simd_sources.
#include <immintrin.h>
#if defined(OVX_SIMD_ISA_avx)
#include <smmintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "simd/block_costs_c.h"

namespace ovx::simd::OVX_SIMD_NS {
namespace ssim {

// kWidenLoads: samples widened by zero-extending loads and the blocks reduced by horizontal adds (SSE4.1
// forms, present on every AVX processor); otherwise by interleaving with zero and multiply-adds. Both are
// exact, so the records agree.
template <bool kWidenLoads>
inline void Core4x4x2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2,
                      SsimRecord sums[2]) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  __m128i sum_a = zero, sum_b = zero, sq = zero, ab = zero;
  for (int y = 0; y < 4; ++y) {
    const __m128i ra = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix1 + y * stride1));
    const __m128i rb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix2 + y * stride2));
#if defined(OVX_SIMD_ISA_avx)
    const __m128i pa = kWidenLoads ? _mm_cvtepu8_epi16(ra) : _mm_unpacklo_epi8(ra, zero);
    const __m128i pb = kWidenLoads ? _mm_cvtepu8_epi16(rb) : _mm_unpacklo_epi8(rb, zero);
#else
    static_assert(!kWidenLoads);
    const __m128i pa = _mm_unpacklo_epi8(ra, zero), pb = _mm_unpacklo_epi8(rb, zero);
#endif
    sum_a = _mm_add_epi16(sum_a, pa);
    sum_b = _mm_add_epi16(sum_b, pb);
    sq = _mm_add_epi32(sq, _mm_add_epi32(_mm_madd_epi16(pa, pa), _mm_madd_epi16(pb, pb)));
    ab = _mm_add_epi32(ab, _mm_madd_epi16(pa, pb));
  }
  // Column pairs in 32-bit lanes (lanes 0, 1 the left block, 2, 3 the right), narrowed back to 16 bits (a
  // pair sum is at most 2040) and paired again: one sum a and one sum b per block.
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(sum_a, ones), _mm_madd_epi16(sum_b, ones));
  const __m128i blocks = _mm_madd_epi16(pairs, ones);  // a left, a right, b left, b right
  __m128i left, right;
#if defined(OVX_SIMD_ISA_avx)
  if constexpr (kWidenLoads) {
    const __m128i qp = _mm_hadd_epi32(sq, ab);  // sq left, sq right, ab left, ab right
    left = _mm_unpacklo_epi64(_mm_shuffle_epi32(blocks, _MM_SHUFFLE(2, 2, 2, 0)),
                              _mm_shuffle_epi32(qp, _MM_SHUFFLE(2, 2, 2, 0)));
    right = _mm_unpacklo_epi64(_mm_shuffle_epi32(blocks, _MM_SHUFFLE(3, 3, 3, 1)),
                               _mm_shuffle_epi32(qp, _MM_SHUFFLE(3, 3, 3, 1)));
  } else
#endif
  {
    const __m128i q_lo = _mm_unpacklo_epi32(sq, ab), q_hi = _mm_unpackhi_epi32(sq, ab);  // q0 p0 q1 p1 | q2 p2 q3 p3
    const __m128i qp_left = _mm_add_epi32(q_lo, _mm_srli_si128(q_lo, 8));
    const __m128i qp_right = _mm_add_epi32(q_hi, _mm_srli_si128(q_hi, 8));
    left = _mm_unpacklo_epi64(_mm_shuffle_epi32(blocks, _MM_SHUFFLE(2, 2, 2, 0)), qp_left);
    right = _mm_unpacklo_epi64(_mm_shuffle_epi32(blocks, _MM_SHUFFLE(3, 3, 3, 1)), qp_right);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&sums[0]), left);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&sums[1]), right);
}

// Windows 0 to 3 side by side, one lane each; five records of each row are read whatever the count. Lanes at
// or past `count` are cleared before the sum (q0 + q2) + (q1 + q3); a count outside 0..4 is held to that
// range, so that the lane mask is never read outside its table. The flags say which rows of records lie on
// 16-byte boundaries, so that their loads may be aligned ones.
template <bool kAlignedLower, bool kAlignedUpper = true>
inline float End4(const SsimRecord* sumsUpper, const SsimRecord* sumsLower, int count) {
  const auto record = [](const SsimRecord& r, bool aligned) {
    return aligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(&r))
                   : _mm_loadu_si128(reinterpret_cast<const __m128i*>(&r));
  };
  __m128i t[5];
  for (int k = 0; k < 5; ++k)
    t[k] = _mm_add_epi32(record(sumsUpper[k], kAlignedUpper), record(sumsLower[k], kAlignedLower));
  __m128i w[4];
  for (int k = 0; k < 4; ++k) w[k] = _mm_add_epi32(t[k], t[k + 1]);
  // Fields to vectors, window k in lane k.
  const __m128i t01 = _mm_unpacklo_epi32(w[0], w[1]), t23 = _mm_unpacklo_epi32(w[2], w[3]);
  const __m128i u01 = _mm_unpackhi_epi32(w[0], w[1]), u23 = _mm_unpackhi_epi32(w[2], w[3]);
  const __m128i s1 = _mm_unpacklo_epi64(t01, t23), s2 = _mm_unpackhi_epi64(t01, t23);
  const __m128i ss = _mm_unpacklo_epi64(u01, u23), s12 = _mm_unpackhi_epi64(u01, u23);
  // S1 and S2 of a window are below 2^15, so 16-bit multiply-adds form their products exactly.
  const __m128i p = _mm_madd_epi16(s1, s2);
  const __m128i q = _mm_add_epi32(_mm_madd_epi16(s1, s1), _mm_madd_epi16(s2, s2));
  const __m128i c1 = _mm_set1_epi32(kSsimC1), c2 = _mm_set1_epi32(kSsimC2), p2 = _mm_slli_epi32(p, 1);
  const __m128 na = _mm_cvtepi32_ps(_mm_add_epi32(p2, c1));
  const __m128 nb = _mm_cvtepi32_ps(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(s12, 7), p2), c2));
  const __m128 da = _mm_cvtepi32_ps(_mm_add_epi32(q, c1));
  const __m128 db = _mm_cvtepi32_ps(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(ss, 6), q), c2));
  __m128 v = _mm_div_ps(_mm_mul_ps(na, nb), _mm_mul_ps(da, db));
  if (count != 4) {
    alignas(16) static constexpr int32_t kLaneMask[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
    const int kept = count < 0 ? 0 : count > 4 ? 4 : count;
    v = _mm_and_ps(v, _mm_loadu_ps(reinterpret_cast<const float*>(kLaneMask + 4 - kept)));
  }
  const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));  // q0 + q2, q1 + q3
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 1, 1, 1))));
}

}  // namespace ssim
}  // namespace ovx::simd::OVX_SIMD_NS

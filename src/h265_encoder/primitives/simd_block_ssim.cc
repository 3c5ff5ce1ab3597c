// The SSIM steps in vector form: the four partial sums of two 4x4 blocks by 16-bit multiply-adds, and the
// SSIM of four overlapping 8x8 windows at once, one lane each. Every total of 8-bit pixels fits the
// 16-bit halves of the multiply-adds (sums of 64 pixels stay below 2^15), so the integer terms are exact.
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__SSE2__)

// Pixel sums, sums of squares and of products of the two 4x4 blocks of an 8x4 area.
void SsimCore4x4x2(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride, int32_t sums[2][4]) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  __m128i sum_a = zero, sum_b = zero, sq = zero, ab = zero;
  for (int y = 0; y < 4; ++y) {
    const __m128i pa = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * a_stride)), zero);
    const __m128i pb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + y * b_stride)), zero);
    sum_a = _mm_add_epi16(sum_a, pa);
    sum_b = _mm_add_epi16(sum_b, pb);
    sq = _mm_add_epi32(sq, _mm_add_epi32(_mm_madd_epi16(pa, pa), _mm_madd_epi16(pb, pb)));
    ab = _mm_add_epi32(ab, _mm_madd_epi16(pa, pb));
  }
  // Pair sums in 32-bit lanes: lanes 0, 1 belong to the left block, 2, 3 to the right one.
  const __m128i ta = _mm_madd_epi16(sum_a, ones), tb = _mm_madd_epi16(sum_b, ones);
  // Fold each block's two lanes: (a, b, sq, ab) of the left block, then of the right.
  const __m128i ab_lo = _mm_unpacklo_epi32(ta, tb), ab_hi = _mm_unpackhi_epi32(ta, tb);  // a0 b0 a1 b1 | a2 b2 a3 b3
  const __m128i qp_lo = _mm_unpacklo_epi32(sq, ab), qp_hi = _mm_unpackhi_epi32(sq, ab);  // q0 p0 q1 p1 | q2 p2 q3 p3
  const __m128i left = _mm_add_epi32(_mm_unpacklo_epi64(ab_lo, qp_lo), _mm_unpackhi_epi64(ab_lo, qp_lo));
  const __m128i right = _mm_add_epi32(_mm_unpacklo_epi64(ab_hi, qp_hi), _mm_unpackhi_epi64(ab_hi, qp_hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums[0]), left);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums[1]), right);
}

namespace {
inline __m128i Record(const int32_t r[4]) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r)); }
// n lanes of all ones, then zeros: read 4 - n words before the zeros.
alignas(16) constexpr int32_t kLaneMask[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
}  // namespace

// Windows 0 to 3 in the four lanes; records 0 to 4 of both rows are read whatever the count.
float SsimEnd4(const int32_t upper[][4], const int32_t lower[][4], int32_t width) {
  __m128i w[4];
  __m128i prev = _mm_add_epi32(Record(upper[0]), Record(lower[0]));
  for (int i = 0; i < 4; ++i) {
    const __m128i next = _mm_add_epi32(Record(upper[i + 1]), Record(lower[i + 1]));
    w[i] = _mm_add_epi32(prev, next);
    prev = next;
  }
  // Fields to vectors: totals of a, b, squares and products, window i in lane i.
  const __m128i t01 = _mm_unpacklo_epi32(w[0], w[1]), t23 = _mm_unpacklo_epi32(w[2], w[3]);
  const __m128i u01 = _mm_unpackhi_epi32(w[0], w[1]), u23 = _mm_unpackhi_epi32(w[2], w[3]);
  const __m128i a = _mm_unpacklo_epi64(t01, t23), b = _mm_unpackhi_epi64(t01, t23);
  const __m128i q = _mm_unpacklo_epi64(u01, u23), p = _mm_unpackhi_epi64(u01, u23);
  // a and b are below 2^15 and non-negative: 16-bit multiply-adds give their products exactly.
  const __m128i aa_bb = _mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, b));
  const __m128i ab = _mm_madd_epi16(a, b);
  const __m128i vars = _mm_sub_epi32(_mm_slli_epi32(q, 6), aa_bb);
  const __m128i covar2 = _mm_sub_epi32(_mm_slli_epi32(p, 7), _mm_slli_epi32(ab, 1));
  const __m128 num_mean = _mm_cvtepi32_ps(_mm_add_epi32(_mm_slli_epi32(ab, 1), _mm_set1_epi32(416)));
  const __m128 num_var = _mm_cvtepi32_ps(_mm_add_epi32(covar2, _mm_set1_epi32(235963)));
  const __m128 den_mean = _mm_cvtepi32_ps(_mm_add_epi32(aa_bb, _mm_set1_epi32(416)));
  const __m128 den_var = _mm_cvtepi32_ps(_mm_add_epi32(vars, _mm_set1_epi32(235963)));
  __m128 ssim = _mm_div_ps(_mm_mul_ps(num_mean, num_var), _mm_mul_ps(den_mean, den_var));
  const int32_t n = width < 0 ? 0 : width > 4 ? 4 : width;
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLaneMask + 4 - n));
  ssim = _mm_and_ps(ssim, _mm_castsi128_ps(mask));
  // (lane 0 + lane 2) + (lane 1 + lane 3).
  const __m128 pairs = _mm_add_ps(ssim, _mm_movehl_ps(ssim, ssim));
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 1, 1, 1))));
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kBlockSsimKernels)

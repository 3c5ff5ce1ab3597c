// Quantisation and dequantisation in vector form, eight coefficients a step (sixteen for the AVX2
// magnitudes), with 32-bit products and
// sums, so that the levels, the unrounded products and the counts are the portable kernels' own.
#include <immintrin.h>

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__SSE4_1__)

namespace {
// Nonzero 32-bit lanes of a and b, as a count to subtract: each zero lane adds -1.
inline __m128i ZeroLanes(__m128i acc, __m128i a, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_add_epi32(acc, _mm_add_epi32(_mm_cmpeq_epi32(a, zero), _mm_cmpeq_epi32(b, zero)));
}
inline uint32_t Count(__m128i zeros, int32_t count) {
  return static_cast<uint32_t>(count + ovx::simd::OVX_SIMD_NS::HSum32({zeros}));
}
}  // namespace

uint32_t Quant(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,
               int32_t add, int32_t count) {
  const __m128i s = _mm_set1_epi32(scale[0]), offset = _mm_set1_epi32(add), shift = _mm_cvtsi32_si128(qbits);
  __m128i zeros = _mm_setzero_si128();
  for (int i = 0; i < count; i += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + i));
    // |c| as an unsigned 16-bit value (32768 for -32768), widened.
    const __m128i mag = _mm_abs_epi16(c);
    const __m128i t0 = _mm_mullo_epi32(_mm_cvtepu16_epi32(mag), s);
    const __m128i t1 = _mm_mullo_epi32(_mm_cvtepu16_epi32(_mm_srli_si128(mag, 8)), s);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(products + i), t0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(products + i + 4), t1);
    const __m128i q0 = _mm_sra_epi32(_mm_add_epi32(t0, offset), shift);
    const __m128i q1 = _mm_sra_epi32(_mm_add_epi32(t1, offset), shift);
    zeros = ZeroLanes(zeros, q0, q1);
    // The sign of c, then the clip of the 16-bit store (a saturating pack).
    const __m128i m0 = _mm_srai_epi32(_mm_cvtepi16_epi32(c), 31);
    const __m128i m1 = _mm_srai_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(c, 8)), 31);
    const __m128i l0 = _mm_sub_epi32(_mm_xor_si128(q0, m0), m0);
    const __m128i l1 = _mm_sub_epi32(_mm_xor_si128(q1, m1), m1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i), _mm_packs_epi32(l0, l1));
  }
  return Count(zeros, count);
}

int32_t Dequant(const int16_t* levels, const int32_t* scale, int16_t* coeffs, int32_t shift, int32_t add,
                int32_t count) {
  const __m128i s = _mm_set1_epi32(scale[0]), offset = _mm_set1_epi32(add), n = _mm_cvtsi32_si128(shift);
  __m128i zeros = _mm_setzero_si128();
  for (int i = 0; i < count; i += 8) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i));
    const __m128i v0 = _mm_sra_epi32(_mm_add_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(l), s), offset), n);
    const __m128i v1 =
        _mm_sra_epi32(_mm_add_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(l, 8)), s), offset), n);
    zeros = ZeroLanes(zeros, v0, v1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs + i), _mm_packs_epi32(v0, v1));
  }
  return static_cast<int32_t>(Count(zeros, count));
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kQuantKernels)

#pragma once
// Quantisation with one scale, a shift and a rounding offset, dequantisation by a multiply-add with the
// rounding term, and the exact non-zero counts of coefficient blocks, in vector form for the set being
// compiled. Included by the sources of the table's rows and of the spare kernels.
//
// Quantisation of a coefficient c at position i: t = |c| * scale[i mod lanes] (low 32 bits), level =
// (t + add) >> qbits; the count is of the non-zero levels. Within the callers' bounds (add below 2^qbits,
// t + add below 2^31) every level is non-negative, so the lane counters add min(level, 1).
#include <immintrin.h>

#include "h265_encoder/primitives/block_kernels.h"

namespace ovx_h265e::OVX_SIMD_NS {

enum class QuantOut {
  kSigned,    // sign(c) * level, saturated to 16 bits
  kAbs,       // min(level, 32767)
  kNoDeltaU,  // |saturated signed level|: 32768 from a negative coefficient is the pattern 0x8000
};

#if defined(__AVX2__)
template <QuantOut kOut>
uint32_t QuantCore(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,
                   int32_t add, int32_t count) {
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scale));
  const __m256i offset = _mm256_set1_epi32(add), one = _mm256_set1_epi32(1);
  const __m128i shift = _mm_cvtsi32_si128(qbits);
  __m256i nonzero = _mm256_setzero_si256();
  for (int32_t i = 0; i < count; i += 16) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeffs + i));
    const __m256i c0 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(c));
    const __m256i c1 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(c, 1));
    const __m256i t0 = _mm256_mullo_epi32(_mm256_abs_epi32(c0), s), t1 = _mm256_mullo_epi32(_mm256_abs_epi32(c1), s);
    if constexpr (kOut != QuantOut::kNoDeltaU) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(products + i), t0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(products + i + 8), t1);
    }
    __m256i l0 = _mm256_sra_epi32(_mm256_add_epi32(t0, offset), shift);
    __m256i l1 = _mm256_sra_epi32(_mm256_add_epi32(t1, offset), shift);
    nonzero = _mm256_add_epi32(nonzero, _mm256_add_epi32(_mm256_min_epu32(l0, one), _mm256_min_epu32(l1, one)));
    if constexpr (kOut != QuantOut::kAbs) l0 = _mm256_sign_epi32(l0, c0), l1 = _mm256_sign_epi32(l1, c1);
    // The pack works within 128-bit halves: quarters 0, 2, 1, 3 restore the coefficient order.
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(l0, l1), _MM_SHUFFLE(3, 1, 2, 0));
    if constexpr (kOut == QuantOut::kNoDeltaU) packed = _mm256_abs_epi16(packed);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + i), packed);
  }
  const __m128i n = _mm_add_epi32(_mm256_castsi256_si128(nonzero), _mm256_extracti128_si256(nonzero, 1));
  const __m128i n2 = _mm_add_epi32(n, _mm_shuffle_epi32(n, _MM_SHUFFLE(1, 0, 3, 2)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(n2, _mm_shuffle_epi32(n2, _MM_SHUFFLE(2, 3, 0, 1)))));
}
#elif defined(__SSE4_1__)
template <QuantOut kOut>
uint32_t QuantCore(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,
                   int32_t add, int32_t count) {
  // Four scale entries; read unaligned, which serves the aligned rows as well.
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale));
  const __m128i offset = _mm_set1_epi32(add), one = _mm_set1_epi32(1), shift = _mm_cvtsi32_si128(qbits);
  __m128i nonzero = _mm_setzero_si128();
  for (int32_t i = 0; i < count; i += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + i));
    const __m128i c0 = _mm_cvtepi16_epi32(c), c1 = _mm_cvtepi16_epi32(_mm_srli_si128(c, 8));
    const __m128i t0 = _mm_mullo_epi32(_mm_abs_epi32(c0), s), t1 = _mm_mullo_epi32(_mm_abs_epi32(c1), s);
    if constexpr (kOut != QuantOut::kNoDeltaU) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(products + i), t0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(products + i + 4), t1);
    }
    __m128i l0 = _mm_sra_epi32(_mm_add_epi32(t0, offset), shift);
    __m128i l1 = _mm_sra_epi32(_mm_add_epi32(t1, offset), shift);
    nonzero = _mm_add_epi32(nonzero, _mm_add_epi32(_mm_min_epu32(l0, one), _mm_min_epu32(l1, one)));
    if constexpr (kOut != QuantOut::kAbs) l0 = _mm_sign_epi32(l0, c0), l1 = _mm_sign_epi32(l1, c1);
    __m128i packed = _mm_packs_epi32(l0, l1);
    if constexpr (kOut == QuantOut::kNoDeltaU) packed = _mm_abs_epi16(packed);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i), packed);
  }
  const __m128i n2 = _mm_add_epi32(nonzero, _mm_shuffle_epi32(nonzero, _MM_SHUFFLE(1, 0, 3, 2)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(n2, _mm_shuffle_epi32(n2, _MM_SHUFFLE(2, 3, 0, 1)))));
}
#endif

#if defined(__AVX2__)
// The non-zero count of an N x N block at any address. 4x4: the byte mask of the zero words of one
// register, inverted, half its population count. Larger: the coefficients packed to bytes (a non-zero
// value stays non-zero), the zero bytes subtracted from per-lane counters that start at the number of
// values each lane sees, the counters summed.
template <int N>
uint32_t CountNonzeroBlock(const int16_t* coeffs) {
  const __m256i zero = _mm256_setzero_si256();
  if constexpr (N == 4) {
    const __m256i z = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeffs)), zero);
    return static_cast<uint32_t>(_mm_popcnt_u32(~static_cast<uint32_t>(_mm256_movemask_epi8(z)))) / 2;
  } else {
    __m256i counters = _mm256_set1_epi8(static_cast<char>(N * N / 32));
    for (int i = 0; i < N * N; i += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeffs + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeffs + i + 16));
      counters = _mm256_add_epi8(counters, _mm256_cmpeq_epi8(_mm256_packs_epi16(a, b), zero));
    }
    const __m256i sums = _mm256_sad_epu8(counters, zero);
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(s, _mm_srli_si128(s, 8))));
  }
}
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

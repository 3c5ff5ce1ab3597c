#pragma once
// Residual formation (source minus prediction as 16-bit samples) and reconstruction (prediction plus
// residual, clipped to a sample) in vector form, for the set being compiled. The reconstruction adds with
// 16-bit saturation before the pack to bytes, so a sum above 32767 still gives 255, as the exact sum
// would: every input gives the portable result. Included by the sources of the table's rows and of the
// spare tall blocks, each compiled once per set.
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/primitives/block_kernels.h"

namespace ovx_h265e::OVX_SIMD_NS::residual {

#if defined(__SSE2__)
inline __m128i Load32(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void Store32(void* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}
inline __m128i Load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store64(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline void Store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i WidenLo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i WidenHi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS::residual

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__SSE2__)
template <int N>
void CalcResidual(const uint8_t* a, const uint8_t* b, int16_t* residual, ptrdiff_t a_stride, ptrdiff_t b_stride,
                  ptrdiff_t residual_stride) {
  using namespace residual;
  if constexpr (N == 4) {
    // Two rows of four pixels share a register.
    for (int y = 0; y < 4; y += 2) {
      const __m128i s = WidenLo(_mm_unpacklo_epi32(Load32(a + y * a_stride), Load32(a + (y + 1) * a_stride)));
      const __m128i p = WidenLo(_mm_unpacklo_epi32(Load32(b + y * b_stride), Load32(b + (y + 1) * b_stride)));
      const __m128i d = _mm_sub_epi16(s, p);
      Store64(residual + y * residual_stride, d);
      Store64(residual + (y + 1) * residual_stride, _mm_srli_si128(d, 8));
    }
  } else if constexpr (N == 8) {
    for (int y = 0; y < 8; ++y) {
      Store128(residual + y * residual_stride,
               _mm_sub_epi16(WidenLo(Load64(a + y * a_stride)), WidenLo(Load64(b + y * b_stride))));
    }
  } else {
    static_assert(N % 16 == 0);
    for (int y = 0; y < N; ++y) {
      const uint8_t* s = a + y * a_stride;
      const uint8_t* p = b + y * b_stride;
      int16_t* out = residual + y * residual_stride;
#if defined(__AVX2__)
      for (int x = 0; x < N; x += 16) {
        const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load128(s + x)), _mm256_cvtepu8_epi16(Load128(p + x)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), d);
      }
#else
      for (int x = 0; x < N; x += 16) {
        const __m128i sv = Load128(s + x), pv = Load128(p + x);
        Store128(out + x, _mm_sub_epi16(WidenLo(sv), WidenLo(pv)));
        Store128(out + x + 8, _mm_sub_epi16(WidenHi(sv), WidenHi(pv)));
      }
#endif
    }
  }
}
#endif

#if defined(__SSE4_1__)
template <int W, int H>
void AddResidual(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, const int16_t* residual,
                 ptrdiff_t pred_stride, ptrdiff_t residual_stride) {
  using namespace residual;
  for (int y = 0; y < H; ++y) {
    uint8_t* d = dst + y * dst_stride;
    const uint8_t* p = pred + y * pred_stride;
    const int16_t* r = residual + y * residual_stride;
    if constexpr (W == 4) {
      const __m128i sum = _mm_adds_epi16(_mm_cvtepu8_epi16(Load32(p)), Load64(r));
      Store32(d, _mm_packus_epi16(sum, sum));
    } else if constexpr (W == 8) {
      const __m128i sum = _mm_adds_epi16(_mm_cvtepu8_epi16(Load64(p)), Load128(r));
      Store64(d, _mm_packus_epi16(sum, sum));
    } else {
#if defined(__AVX2__)
      if constexpr (W == 16) {
        // Two rows a 256-bit result: row y in the low half, row y + 1 in the high half.
        const __m256i s0 = _mm256_adds_epi16(_mm256_cvtepu8_epi16(Load128(p)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r)));
        const __m256i s1 = _mm256_adds_epi16(_mm256_cvtepu8_epi16(Load128(p + pred_stride)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + residual_stride)));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(s0, s1), _MM_SHUFFLE(3, 1, 2, 0));
        Store128(d, _mm256_castsi256_si128(packed));
        Store128(d + dst_stride, _mm256_extracti128_si256(packed, 1));
        ++y;
        continue;
      } else {
        for (int x = 0; x < W; x += 32) {
          const __m256i s0 = _mm256_adds_epi16(_mm256_cvtepu8_epi16(Load128(p + x)),
                                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + x)));
          const __m256i s1 = _mm256_adds_epi16(_mm256_cvtepu8_epi16(Load128(p + x + 16)),
                                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + x + 16)));
          // The pack works within 128-bit halves: quarters 0, 2, 1, 3 restore the pixel order.
          const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(s0, s1), _MM_SHUFFLE(3, 1, 2, 0));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), packed);
        }
      }
#else
      for (int x = 0; x < W; x += 16) {
        const __m128i pv = Load128(p + x);
        const __m128i s0 = _mm_adds_epi16(_mm_cvtepu8_epi16(pv), Load128(r + x));
        const __m128i s1 = _mm_adds_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(pv, 8)), Load128(r + x + 8));
        Store128(d + x, _mm_packus_epi16(s0, s1));
      }
#endif
    }
  }
}
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

// Vector forms of the blur and blend kernels.
#include <immintrin.h>

#include <algorithm>

#include "video_processing/background/blur_kernels.h"

namespace ovx_engine::blur::OVX_SIMD_NS {

namespace {
// The vector blend of a row's whole steps; the tail is the plain blend.
template <int kStep>
void Blend(uint8_t* frame, const uint8_t* mask, const uint8_t* background, int stride, int left, int top, int width,
           int height) {
  const int body = width - width % kStep;
  for (int y = top; y < top + height; ++y) {
    uint8_t* f = frame + static_cast<size_t>(y) * stride + left;
    const uint8_t* m = mask + static_cast<size_t>(y) * stride + left;
    const uint8_t* b = background + static_cast<size_t>(y) * stride + left;
#if defined(OVX_SIMD_ISA_avx2)
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(255);
    for (int x = 0; x < body; x += 32) {
      const __m256i fv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + x));
      const __m256i mv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + x));
      const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
      const __m256i round = _mm256_avg_epu8(fv, bv);  // (fg + bg + 1) >> 1
      auto half = [&](auto unpack) {
        const __m256i f16 = unpack(fv, zero), m16 = unpack(mv, zero), b16 = unpack(bv, zero), r16 = unpack(round, zero);
        const __m256i sum = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(full, m16), b16), _mm256_mullo_epi16(m16, f16)), r16);
        return _mm256_srli_epi16(sum, 8);
      };
      const __m256i lo = half([](__m256i a, __m256i z) { return _mm256_unpacklo_epi8(a, z); });
      const __m256i hi = half([](__m256i a, __m256i z) { return _mm256_unpackhi_epi8(a, z); });
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(f + x), _mm256_packus_epi16(lo, hi));
    }
#else
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
    for (int x = 0; x < body; x += 16) {
      const __m128i fv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x));
      const __m128i mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x));
      const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
      const __m128i round = _mm_avg_epu8(fv, bv);
      auto half = [&](auto unpack) {
        const __m128i f16 = unpack(fv, zero), m16 = unpack(mv, zero), b16 = unpack(bv, zero), r16 = unpack(round, zero);
        const __m128i sum = _mm_add_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(full, m16), b16), _mm_mullo_epi16(m16, f16)), r16);
        return _mm_srli_epi16(sum, 8);
      };
      const __m128i lo = half([](__m128i a, __m128i z) { return _mm_unpacklo_epi8(a, z); });
      const __m128i hi = half([](__m128i a, __m128i z) { return _mm_unpackhi_epi8(a, z); });
      _mm_storeu_si128(reinterpret_cast<__m128i*>(f + x), _mm_packus_epi16(lo, hi));
    }
#endif
  }
  if (body < width) c::MaskBlend(frame, mask, background, stride, left + body, top, width - body, height);
}
}  // namespace

#if defined(OVX_SIMD_ISA_avx2)
void MaskBlend(uint8_t* frame, const uint8_t* mask, const uint8_t* background, int stride, int left, int top, int width,
               int height) {
  Blend<32>(frame, mask, background, stride, left, top, width, height);
}
#else
void MaskBlend(uint8_t* frame, const uint8_t* mask, const uint8_t* background, int stride, int left, int top, int width,
               int height) {
  Blend<16>(frame, mask, background, stride, left, top, width, height);
}

// Eight taps at a time for the horizontal pass and eight pixels at a time for the vertical one; sums wrap
// at 16 bits as the plain form's do.
void GaussianFilter(uint8_t* plane, const uint8_t* taps, int w, int h, uint8_t* work, int r) {
  const int pw = w + 2 * r, n = 2 * r + 1;
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = work + static_cast<size_t>(y + r) * pw;
    for (int x = 0; x < w; ++x) {
      __m128i acc = zero;
      int k = 0;
      for (; k + 8 <= n; k += 8) {
        const __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x + k)), zero);
        const __m128i tv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps + k)), zero);
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(px, tv));
      }
      acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 8));
      acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 4));
      acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 2));
      uint32_t sum = static_cast<uint16_t>(_mm_cvtsi128_si32(acc));
      for (; k < n; ++k) sum += row[x + k] * taps[k];
      plane[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(static_cast<uint16_t>(sum) >> 8);
    }
  }
  PadBorder(plane, work, w, h, r);
  for (int y = 0; y < h; ++y) {
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      __m128i acc = zero;
      for (int k = 0; k < n; ++k) {
        const __m128i px = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(work + static_cast<size_t>(y + k) * pw + x + r)), zero);
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(px, _mm_set1_epi16(taps[k])));
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(plane + static_cast<size_t>(y) * w + x),
                       _mm_packus_epi16(_mm_srli_epi16(acc, 8), zero));
    }
    for (; x < w; ++x) {
      uint32_t sum = 0;
      for (int k = 0; k < n; ++k) sum += work[static_cast<size_t>(y + k) * pw + x + r] * taps[k];
      plane[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(static_cast<uint16_t>(sum) >> 8);
    }
  }
}
#endif

}  // namespace ovx_engine::blur::OVX_SIMD_NS

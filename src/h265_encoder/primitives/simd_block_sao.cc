// The SAO statistics' inputs in vector form: source-minus-deblocked differences of a 64x64 or 32x32 block
// in groups of 16 samples, and the sign lines of the edge classes, whole vectors first and a last vector
// merged into the line under a byte mask.
#include <immintrin.h>

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__AVX2__)

// Four rows a step, each group of 16 samples widened in one operation.
template <int N>
void SaoDiff(int16_t* diff, ptrdiff_t diff_stride, const uint8_t* src, const uint8_t* deblocked, int32_t size,
             ptrdiff_t deblocked_stride) {
  static_assert(N == 32 || N == 64);
  for (int y = 0; y < N; y += 4) {
    for (int r = y; r < y + 4; ++r) {
      const uint8_t* s = src + r * size;
      const uint8_t* d = deblocked + r * deblocked_stride;
      int16_t* out = diff + r * diff_stride;
      for (int x = 0; x < N; x += 16) {
        const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_sub_epi16(a, b));
      }
    }
  }
}

namespace {
// +1, -1 or 0 by the unsigned order of a and b: the top bits flipped, compared as signed bytes both ways.
inline __m256i Signs(__m256i a, __m256i b) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i x = _mm256_xor_si256(a, flip), y = _mm256_xor_si256(b, flip);
  return _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi8(x, y), _mm256_set1_epi8(1)), _mm256_cmpgt_epi8(y, x));
}
// 32 zero bytes, then 32 bytes of all ones: read at 32 - r, the first r bytes are zero.
alignas(32) constexpr uint8_t kTailMask[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
}  // namespace

void SaoSign(int8_t* signs, const uint8_t* a, const uint8_t* b, int32_t count) {
  int32_t i = 0;
  for (; i + 32 <= count; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(signs + i), Signs(Load(a + i), Load(b + i)));
  if (const int32_t rest = count - i; rest > 0) {
    const __m256i keep = Load(kTailMask + 32 - rest);
    const __m256i merged = _mm256_blendv_epi8(Signs(Load(a + i), Load(b + i)), Load(signs + i), keep);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(signs + i), merged);
  }
}

#elif defined(__SSE4_1__)

// Two rows a step, each group of 16 samples widened in two halves of eight.
template <int N>
void SaoDiff(int16_t* diff, ptrdiff_t diff_stride, const uint8_t* src, const uint8_t* deblocked, int32_t size,
             ptrdiff_t deblocked_stride) {
  static_assert(N == 32 || N == 64);
  for (int y = 0; y < N; y += 2) {
    for (int r = y; r < y + 2; ++r) {
      const uint8_t* s = src + r * size;
      const uint8_t* d = deblocked + r * deblocked_stride;
      int16_t* out = diff + r * diff_stride;
      for (int x = 0; x < N; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_sub_epi16(_mm_cvtepu8_epi16(a), _mm_cvtepu8_epi16(b)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + x + 8),
            _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(a, 8)), _mm_cvtepu8_epi16(_mm_srli_si128(b, 8))));
      }
    }
  }
}

namespace {
inline __m128i Signs(__m128i a, __m128i b) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i x = _mm_xor_si128(a, flip), y = _mm_xor_si128(b, flip);
  return _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(x, y), _mm_set1_epi8(1)), _mm_cmpgt_epi8(y, x));
}
// 16 zero bytes, then 16 bytes of all ones: read at 16 - r, the first r bytes are zero.
alignas(16) constexpr uint8_t kTailMask[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                               0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
}  // namespace

void SaoSign(int8_t* signs, const uint8_t* a, const uint8_t* b, int32_t count) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(signs + i), Signs(Load(a + i), Load(b + i)));
  if (const int32_t rest = count - i; rest > 0) {
    const __m128i keep = Load(kTailMask + 16 - rest);
    const __m128i merged = _mm_blendv_epi8(Signs(Load(a + i), Load(b + i)), Load(signs + i), keep);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(signs + i), merged);
  }
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kBlockSaoKernels)

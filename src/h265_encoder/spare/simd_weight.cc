// Weighted prediction: the sample paired with 1 and multiplied-and-added with (multiplier, rounding), so
// one instruction weights and rounds; the two saturating packs clamp to pixels.
#include <immintrin.h>

#include "h265_encoder/spare/pixel_variants.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace vec = ovx::simd::OVX_SIMD_NS;

namespace {

// The multiplier in the low 16 bits of every 32-bit lane, the rounding term in the high 16 bits.
[[maybe_unused]] inline int32_t PixelPair(int32_t weight, int32_t rounding) {
  return static_cast<int32_t>((static_cast<uint32_t>(rounding) << 16) | (static_cast<uint32_t>(weight) << 6));
}

}  // namespace

#if defined(OVX_SIMD_ISA_sse41)

namespace {

// Eight 16-bit samples into eight pixels in the low half.
inline __m128i WeightEight(__m128i t, __m128i pair, __m128i count, __m128i offset) {
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i lo = _mm_add_epi32(_mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(t, ones), pair), count), offset);
  const __m128i hi = _mm_add_epi32(_mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(t, ones), pair), count), offset);
  const __m128i words = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(words, words);
}

// Four 32-bit values, already past the offset removal, weighted by a full 32-bit multiply.
inline __m128i WeightFour32(__m128i t, __m128i mul, __m128i rounding, __m128i count, __m128i offset) {
  return _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_mullo_epi32(t, mul), rounding), count), offset);
}

// Eight pixels a step; the entry of each set is this body at the set's step.
template <int kPixels>
void WeightPixel(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int32_t width, int32_t height, int32_t weight,
                 int32_t rounding, int32_t shift, int32_t offset) {
  static_assert(kPixels == 8);
  const __m128i pair = _mm_set1_epi32(PixelPair(weight, rounding)), off = _mm_set1_epi32(offset);
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int32_t y = 0; y < height; ++y, src += stride, dst += stride)
    for (int32_t x = 0; x < width; x += 8) {
      const __m128i t = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), WeightEight(t, pair, count, off));
    }
}

}  // namespace

void WeightPixel_Sse4(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int32_t width, int32_t height, int32_t weight,
                      int32_t rounding, int32_t shift, int32_t offset) {
  WeightPixel<8>(src, dst, stride, width, height, weight, rounding, shift, offset);
}

// The sample's offset of -8192 comes off in 32-bit lanes, so that samples above 24575 keep their value; the
// product of a sample and a 16-bit weight then needs the 32-bit multiply.
void WeightShort_Sse4(const int16_t* src, uint8_t* dst, ptrdiff_t src_stride, ptrdiff_t dst_stride, int32_t width,
                      int32_t height, int32_t weight, int32_t rounding, int32_t shift, int32_t offset) {
  const __m128i mul = _mm_set1_epi32(static_cast<int16_t>(weight));
  const __m128i round = _mm_set1_epi32(static_cast<int16_t>(rounding)), off = _mm_set1_epi32(offset);
  const __m128i count = _mm_cvtsi32_si128(shift), bias = _mm_set1_epi32(8192);
  const auto four = [&](__m128i samples) {
    return WeightFour32(_mm_add_epi32(_mm_cvtepi16_epi32(samples), bias), mul, round, count, off);
  };
  for (int32_t y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m128i s = vec::Load128(src + x).v;
      const __m128i words = _mm_packs_epi32(four(s), four(_mm_srli_si128(s, 8)));
      vec::Store64(dst + x, {_mm_packus_epi16(words, words)});
    }
    // Tails of 4 and 2 pixels, read no further than the row.
    if (x + 4 <= width) {
      const __m128i w = four(vec::Load64(src + x).v);
      const __m128i words = _mm_packs_epi32(w, w);
      vec::Store32(dst + x, {_mm_packus_epi16(words, words)});
      x += 4;
    }
    if (x < width) {
      const __m128i w = four(vec::Load32(src + x).v);
      const __m128i words = _mm_packs_epi32(w, w);
      vec::Store16(dst + x, {_mm_packus_epi16(words, words)});
    }
  }
}

#endif

#if defined(OVX_SIMD_ISA_avx2)

// Sixteen pixels a step in one 256-bit register; the in-lane interleave and pack put pixels 0-7 in the low
// half and 8-15 in the high half, which the last pack joins in pixel order.
namespace {

template <int kPixels>
void WeightPixel(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int32_t width, int32_t height, int32_t weight,
                 int32_t rounding, int32_t shift, int32_t offset) {
  static_assert(kPixels == 16);
  const __m256i pair = _mm256_set1_epi32(PixelPair(weight, rounding)), off = _mm256_set1_epi32(offset);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int32_t y = 0; y < height; ++y, src += stride, dst += stride)
    for (int32_t x = 0; x < width; x += 16) {
      const __m256i t = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
      const __m256i lo =
          _mm256_add_epi32(_mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(t, ones), pair), count), off);
      const __m256i hi =
          _mm256_add_epi32(_mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(t, ones), pair), count), off);
      const __m256i words = _mm256_packs_epi32(lo, hi);
      const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), bytes);
    }
  _mm256_zeroupper();
}

}  // namespace

void WeightPixel_Avx2(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int32_t width, int32_t height, int32_t weight,
                      int32_t rounding, int32_t shift, int32_t offset) {
  WeightPixel<16>(src, dst, stride, width, height, weight, rounding, shift, offset);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

// Variance sums of the forms no table holds: the 16x16 tiles of the encoder's own variance kernels, and
// rows of 4 and 8 pixels split the same way, two rows a register.
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/primitives/simd_var_core.h"
#include "h265_encoder/variants/pixel_variants.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_avx)

uint64_t Var32x32_Avx(const uint8_t* pixels, ptrdiff_t stride) { return VarTiles<32>(pixels, stride); }
uint64_t Var64x64_Avx(const uint8_t* pixels, ptrdiff_t stride) { return VarTiles<64>(pixels, stride); }

#endif

#if defined(OVX_SIMD_ISA_xop)

namespace {

inline __m128i Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline __m128i Load64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

// Rows 0 and 2 in one vector, rows 1 and 3 in another. Only the four pixels of each row are read.
uint64_t Var4x4_Xop(const uint8_t* pixels, ptrdiff_t stride) {
  const __m128i mask = _mm_set1_epi16(0x00FF);
  __m128i sum = _mm_setzero_si128(), sqr = sum;
  AddSplit(_mm_unpacklo_epi64(Load32(pixels), Load32(pixels + 2 * stride)), mask, sum, sqr);
  AddSplit(_mm_unpacklo_epi64(Load32(pixels + stride), Load32(pixels + 3 * stride)), mask, sum, sqr);
  return VarPack(VarFoldWords(sum), VarFoldDwords(sqr));
}

uint64_t Var8x8_Xop(const uint8_t* pixels, ptrdiff_t stride) {
  const __m128i mask = _mm_set1_epi16(0x00FF);
  __m128i sum = _mm_setzero_si128(), sqr = sum;
  for (int g = 0; g < 8; g += 4) {
    const uint8_t* p = pixels + g * stride;
    AddSplit(_mm_unpacklo_epi64(Load64(p), Load64(p + 2 * stride)), mask, sum, sqr);
    AddSplit(_mm_unpacklo_epi64(Load64(p + stride), Load64(p + 3 * stride)), mask, sum, sqr);
  }
  return VarPack(VarFoldWords(sum), VarFoldDwords(sqr));
}

uint64_t Var16x16_Xop(const uint8_t* pixels, ptrdiff_t stride) { return VarTiles<16>(pixels, stride); }
uint64_t Var32x32_Xop(const uint8_t* pixels, ptrdiff_t stride) { return VarTiles<32>(pixels, stride); }
uint64_t Var64x64_Xop(const uint8_t* pixels, ptrdiff_t stride) { return VarTiles<64>(pixels, stride); }

#endif

#if defined(OVX_SIMD_ISA_avx2)

// Whole rows in sixteen 16-bit lanes, four passes of four rows; the halves are joined before the fold.
uint64_t Var16x16_Avx2(const uint8_t* pixels, ptrdiff_t stride) {
  __m256i sum = _mm256_setzero_si256(), sqr = sum;
  for (int pass = 0; pass < 4; ++pass, pixels += 4 * stride)
    for (int r = 0; r < 4; ++r) {
      const __m256i row = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + r * stride)));
      sum = _mm256_add_epi16(sum, row);
      sqr = _mm256_add_epi32(sqr, _mm256_madd_epi16(row, row));
    }
  const __m128i s = _mm_add_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  __m128i q = _mm_add_epi32(_mm256_castsi256_si128(sqr), _mm256_extracti128_si256(sqr, 1));
  __m128i w = _mm_madd_epi16(s, _mm_set1_epi16(1));
  w = _mm_add_epi32(w, _mm_unpackhi_epi64(w, w));
  q = _mm_add_epi32(q, _mm_unpackhi_epi64(q, q));
  const auto sum32 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(w, _mm_srli_si128(w, 4))));
  const auto sqr32 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(q, _mm_srli_si128(q, 4))));
  _mm256_zeroupper();
  return sum32 | static_cast<uint64_t>(sqr32) << 32;
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

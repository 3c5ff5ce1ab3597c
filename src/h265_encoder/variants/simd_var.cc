// Variance sums: each 16-byte row split into its even and odd columns by a mask and a shift, the pixels
// added in 16-bit lanes and their squares in 32-bit lanes. A 16-bit lane takes at most 128 pixels (32,640)
// before it is widened: once per block up to 32x32, once per 16-column strip in 64x64 blocks.
#include <immintrin.h>
#if defined(OVX_SIMD_ISA_xop)
#include <x86intrin.h>
#endif

#include <cstring>

#include "h265_encoder/variants/pixel_variants.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_avx) || defined(OVX_SIMD_ISA_xop)

#if defined(OVX_SIMD_ISA_xop)
#define H265E_VAR_TILE VarCoreW16_Xop
#else
#define H265E_VAR_TILE VarCoreW16_Avx
#endif

namespace {

inline void AddSplit(__m128i r, __m128i mask, __m128i& sum, __m128i& sqr) {
  const __m128i even = _mm_and_si128(r, mask), odd = _mm_srli_epi16(r, 8);
  sum = _mm_add_epi16(sum, _mm_add_epi16(even, odd));
  sqr = _mm_add_epi32(sqr, _mm_add_epi32(_mm_madd_epi16(even, even), _mm_madd_epi16(odd, odd)));
}

// One 16x16 tile into the running lanes, four groups of four rows; hands back the tile's 13th row.
[[gnu::always_inline]] inline const uint8_t* H265E_VAR_TILE(const uint8_t* p, ptrdiff_t stride, ptrdiff_t stride3,
                                                            __m128i mask, __m128i& sum, __m128i& sqr) {
  const auto row = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  for (int g = 0; g < 4; ++g) {
    if (g) p += 4 * stride;
    AddSplit(row(p), mask, sum, sqr);
    AddSplit(row(p + stride), mask, sum, sqr);
    AddSplit(row(p + 2 * stride), mask, sum, sqr);
    AddSplit(row(p + stride3), mask, sum, sqr);
  }
  return p;
}

inline uint32_t Low32(__m128i v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(v)); }

#if defined(OVX_SIMD_ISA_xop)
// Words in groups of four and doublewords in pairs into 64-bit lanes; no lane reaches its sign bit.
inline uint32_t FoldWords(__m128i sum) {
  const __m128i q = _mm_haddq_epi16(sum);
  return Low32(q) + Low32(_mm_unpackhi_epi64(q, q));
}
inline uint32_t FoldDwords(__m128i sqr) {
  const __m128i q = _mm_haddq_epi32(sqr);
  return Low32(q) + Low32(_mm_unpackhi_epi64(q, q));
}
#else
inline uint32_t FoldDwords(__m128i v) {
  v = _mm_add_epi32(v, _mm_unpackhi_epi64(v, v));
  return Low32(_mm_add_epi32(v, _mm_srli_si128(v, 4)));
}
inline uint32_t FoldWords(__m128i sum) { return FoldDwords(_mm_madd_epi16(sum, _mm_set1_epi16(1))); }
#endif

inline uint64_t Pack(uint32_t sum, uint32_t sqr) { return sum | static_cast<uint64_t>(sqr) << 32; }

// Square blocks of 16 to 64: 16-column strips left to right, each top to bottom in tiles. Blocks of 64
// widen the 16-bit lanes after each strip.
template <int N>
uint64_t VarTiles(const uint8_t* pixels, ptrdiff_t stride) {
  const __m128i mask = _mm_set1_epi16(0x00FF), zero = _mm_setzero_si128();
  const ptrdiff_t stride3 = 3 * stride;
  __m128i sum = zero, sqr = zero;
  uint32_t total = 0;
  for (int x = 0; x < N; x += 16) {
    const uint8_t* p = pixels + x;
    for (int y = 0; y < N; y += 16) p = H265E_VAR_TILE(p, stride, stride3, mask, sum, sqr) + 4 * stride;
    if constexpr (N == 64) {
      total += FoldWords(sum);
      sum = zero;
    }
  }
  if constexpr (N != 64) total = FoldWords(sum);
  return Pack(total, FoldDwords(sqr));
}

}  // namespace

#endif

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
  return Pack(FoldWords(sum), FoldDwords(sqr));
}

uint64_t Var8x8_Xop(const uint8_t* pixels, ptrdiff_t stride) {
  const __m128i mask = _mm_set1_epi16(0x00FF);
  __m128i sum = _mm_setzero_si128(), sqr = sum;
  for (int g = 0; g < 8; g += 4) {
    const uint8_t* p = pixels + g * stride;
    AddSplit(_mm_unpacklo_epi64(Load64(p), Load64(p + 2 * stride)), mask, sum, sqr);
    AddSplit(_mm_unpacklo_epi64(Load64(p + stride), Load64(p + 3 * stride)), mask, sum, sqr);
  }
  return Pack(FoldWords(sum), FoldDwords(sqr));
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

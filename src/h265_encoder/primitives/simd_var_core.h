#pragma once
// The variance sums of 16 x 16 tiles, for sources compiled once per instruction set (it defines into the
// set's namespace). Each 16-byte row is split into its even and odd columns by a mask and a shift; the
// pixels are added in eight 16-bit lanes and their squares, by pair multiply-adds, in four 32-bit lanes.
// A 16-bit lane takes at most 128 pixels (32,640) before it is widened: once per block up to 32x32, once
// per 16-column strip in 64x64 blocks.
#include <immintrin.h>
#if defined(OVX_SIMD_ISA_xop)
#include <x86intrin.h>
#endif

#include <cstddef>
#include <cstdint>

// The tile body under the name of the set it is built for.
#if defined(OVX_SIMD_ISA_xop)
#define H265E_VAR_CORE_W16 VarCoreW16_Xop
#elif defined(OVX_SIMD_ISA_avx)
#define H265E_VAR_CORE_W16 VarCoreW16_Avx
#else
#define H265E_VAR_CORE_W16 VarCoreW16_Sse2
#endif

namespace ovx_h265e::OVX_SIMD_NS {
namespace {

[[maybe_unused, gnu::always_inline]] inline void AddSplit(__m128i r, __m128i mask, __m128i& sum, __m128i& sqr) {
  const __m128i even = _mm_and_si128(r, mask), odd = _mm_srli_epi16(r, 8);
  sum = _mm_add_epi16(sum, _mm_add_epi16(even, odd));
  sqr = _mm_add_epi32(sqr, _mm_add_epi32(_mm_madd_epi16(even, even), _mm_madd_epi16(odd, odd)));
}

// One 16x16 tile into the running lanes, four groups of four rows; hands back the tile's 13th row. It
// neither clears nor widens the lanes.
[[maybe_unused, gnu::always_inline]] inline const uint8_t* H265E_VAR_CORE_W16(const uint8_t* p, ptrdiff_t stride,
                                                                              ptrdiff_t stride3, __m128i mask,
                                                                              __m128i& sum, __m128i& sqr) {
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

[[maybe_unused]] inline uint32_t VarLow32(__m128i v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(v)); }

#if defined(OVX_SIMD_ISA_xop)
// Words in groups of four and doublewords in pairs into 64-bit lanes; no lane reaches its sign bit.
inline uint32_t VarFoldWords(__m128i sum) {
  const __m128i q = _mm_haddq_epi16(sum);
  return VarLow32(q) + VarLow32(_mm_unpackhi_epi64(q, q));
}
inline uint32_t VarFoldDwords(__m128i sqr) {
  const __m128i q = _mm_haddq_epi32(sqr);
  return VarLow32(q) + VarLow32(_mm_unpackhi_epi64(q, q));
}
#else
[[maybe_unused]] inline uint32_t VarFoldDwords(__m128i v) {
  v = _mm_add_epi32(v, _mm_unpackhi_epi64(v, v));
  return VarLow32(_mm_add_epi32(v, _mm_srli_si128(v, 4)));
}
[[maybe_unused]] inline uint32_t VarFoldWords(__m128i sum) {
  return VarFoldDwords(_mm_madd_epi16(sum, _mm_set1_epi16(1)));
}
#endif

// The sum in bits 0-31, the sum of squares in bits 32-63.
[[maybe_unused]] inline uint64_t VarPack(uint32_t sum, uint32_t sqr) { return sum | static_cast<uint64_t>(sqr) << 32; }

// Square blocks of 16 to 64: 16-column strips left to right, each top to bottom in tiles. Blocks of 64
// widen the 16-bit lanes after each strip.
template <int N>
[[maybe_unused]] uint64_t VarTiles(const uint8_t* pixels, ptrdiff_t stride) {
  static_assert(N == 16 || N == 32 || N == 64);
  const __m128i mask = _mm_set1_epi16(0x00FF), zero = _mm_setzero_si128();
  const ptrdiff_t stride3 = 3 * stride;
  __m128i sum = zero, sqr = zero;
  uint32_t total = 0;
  for (int x = 0; x < N; x += 16) {
    const uint8_t* p = pixels + x;
    for (int y = 0; y < N; y += 16) p = H265E_VAR_CORE_W16(p, stride, stride3, mask, sum, sqr) + 4 * stride;
    if constexpr (N == 64) {
      total += VarFoldWords(sum);
      sum = zero;
    }
  }
  if constexpr (N != 64) total = VarFoldWords(sum);
  return VarPack(total, VarFoldDwords(sqr));
}

}  // namespace
}  // namespace ovx_h265e::OVX_SIMD_NS

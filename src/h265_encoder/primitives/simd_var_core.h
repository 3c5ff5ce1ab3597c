#pragma once
// The variance sums (pixel sum and sum of squares) of every vector form, for sources compiled once per
// instruction set (it defines into the set's namespace). The pixels are added in 16-bit lanes and their
// squares, by pair multiply-adds, in 32-bit lanes; VarBlock picks the body by how bytes become words:
// - split: a 16-byte row, or two 8-byte (4-byte) rows, into its even and odd columns by a mask and a shift;
//   blocks of 16 and up in 16 x 16 tiles, narrower ones in groups of four rows, rows 0 and 2 of a group in
//   one register and rows 1 and 3 in another;
// - unpack: 8-byte pieces interleaved with zero in eight lanes (the forms of the 64-bit register sets);
// - zero extension: a 16-pixel row into sixteen lanes of a 256-bit register, the halves joined at the end.
// A 16-bit lane takes at most 128 pixels (32,640) before it is widened: once per block up to 32x32, once
// per 16-column strip in 64x64 blocks.
#include <immintrin.h>
#if defined(OVX_SIMD_ISA_xop)
#include <x86intrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Blocks W (4 or 8) pixels wide in groups of four rows; a 4-pixel row is read as exactly its 4 bytes.
template <int W, int H>
[[maybe_unused]] uint64_t VarRowGroups(const uint8_t* pixels, ptrdiff_t stride) {
  static_assert((W == 4 || W == 8) && H % 4 == 0);
  const auto row = [](const uint8_t* p) {
    if constexpr (W == 8) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
      int32_t v;
      std::memcpy(&v, p, 4);
      return _mm_cvtsi32_si128(v);
    }
  };
  const __m128i mask = _mm_set1_epi16(0x00FF);
  __m128i sum = _mm_setzero_si128(), sqr = sum;
  for (int g = 0; g < H; g += 4) {
    const uint8_t* p = pixels + g * stride;
    AddSplit(_mm_unpacklo_epi64(row(p), row(p + 2 * stride)), mask, sum, sqr);
    AddSplit(_mm_unpacklo_epi64(row(p + stride), row(p + 3 * stride)), mask, sum, sqr);
  }
  return VarPack(VarFoldWords(sum), VarFoldDwords(sqr));
}

// 8-byte pieces widened against zero, W a multiple of 8.
template <int W, int H>
[[maybe_unused]] uint64_t VarUnpack(const uint8_t* pixels, ptrdiff_t stride) {
  static_assert(W % 8 == 0 && W * H <= 1024);
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero, sqr = zero;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; x += 8) {
      const __m128i w =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + y * stride + x)), zero);
      sum = _mm_add_epi16(sum, w);
      sqr = _mm_add_epi32(sqr, _mm_madd_epi16(w, w));
    }
  }
  return VarPack(VarFoldWords(sum), VarFoldDwords(sqr));
}

#if defined(__AVX2__)
// 16-pixel rows, four passes of four rows for a 16x16 block; the upper halves are added onto the lower
// ones (a lane then holds columns k and k + 8) before the 128-bit fold.
template <int H>
[[maybe_unused]] uint64_t VarZeroExtend16(const uint8_t* pixels, ptrdiff_t stride) {
  static_assert(H % 4 == 0 && H <= 64);
  __m256i sum = _mm256_setzero_si256(), sqr = sum;
  for (int pass = 0; pass < H / 4; ++pass, pixels += 4 * stride) {
    for (int r = 0; r < 4; ++r) {
      const __m256i row = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + r * stride)));
      sum = _mm256_add_epi16(sum, row);
      sqr = _mm256_add_epi32(sqr, _mm256_madd_epi16(row, row));
    }
  }
  const __m128i s = _mm_add_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  const __m128i q = _mm_add_epi32(_mm256_castsi256_si128(sqr), _mm256_extracti128_si256(sqr, 1));
  _mm256_zeroupper();
  return VarPack(VarFoldWords(s), VarFoldDwords(q));
}
#endif

enum class VarWiden { kSplit, kUnpack, kZeroExtend };

// The sums of a W x H block: the one body of every vector variance form, by widening.
template <int W, int H, VarWiden kWiden>
[[maybe_unused]] uint64_t VarBlock(const uint8_t* pixels, ptrdiff_t stride) {
  if constexpr (kWiden == VarWiden::kUnpack) {
    return VarUnpack<W, H>(pixels, stride);
  } else if constexpr (kWiden == VarWiden::kZeroExtend) {
#if defined(__AVX2__)
    static_assert(W == 16);
    return VarZeroExtend16<H>(pixels, stride);
#else
    static_assert(W == 0, "zero extension needs AVX2");
#endif
  } else if constexpr (W >= 16) {
    static_assert(W == H);
    return VarTiles<W>(pixels, stride);
  } else {
    return VarRowGroups<W, H>(pixels, stride);
  }
}

}  // namespace
}  // namespace ovx_h265e::OVX_SIMD_NS

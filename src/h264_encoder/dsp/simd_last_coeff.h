#pragma once
// The last non-zero level finders, shared by the installed kernels and the forms that no table installs.
// Only for sources compiled by ovx_simd_sources.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace ovx_h264e::OVX_SIMD_NS {

// Last non-zero level: one bit per non-zero level (levels pack to signed bytes with saturation, so a
// non-zero level never becomes 0), then the highest set bit. The 15-level form loads levels 0..7 and
// 7..14, so it reads nothing outside the block; -1 when no level is set.
namespace last_coeff {
inline uint32_t NonZeroBits8(const int16_t* l) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l));
  const __m128i b = _mm_packs_epi16(x, x);
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128()))) & 0xFFu;
}
inline uint32_t NonZeroBits16(const int16_t* l) {
  const __m128i b = _mm_packs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 8)));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128()))) & 0xFFFFu;
}
template <int N>
inline uint64_t NonZeroBits(const int16_t* l) {
  if constexpr (N == 8) {
    return NonZeroBits8(l);
  } else if constexpr (N == 15) {
    return NonZeroBits8(l) | NonZeroBits8(l + 7) << 7;
  } else if constexpr (N == 16) {
    return NonZeroBits16(l);
  } else {
    return NonZeroBits16(l) | NonZeroBits16(l + 16) << 16 | static_cast<uint64_t>(NonZeroBits16(l + 32)) << 32 |
           static_cast<uint64_t>(NonZeroBits16(l + 48)) << 48;
  }
}
}  // namespace last_coeff

// Four levels in general registers: levels 2 and 3 as one word first, then levels 0 and 1.
inline void LevelPairs(const int16_t* l, uint32_t& low, uint32_t& high) {
  std::memcpy(&low, l, 4);
  std::memcpy(&high, l + 2, 4);
}

template <int N>
int LastCoeff(const int16_t* levels) {
  if constexpr (N == 4) {
    uint32_t low, high;
    LevelPairs(levels, low, high);
    if (high) return 2 + ((31 - __builtin_clz(high)) >> 4);
    return low ? (31 - __builtin_clz(low)) >> 4 : -1;
  }
  const uint64_t bits = last_coeff::NonZeroBits<N>(levels);
  return bits ? 63 - __builtin_clzll(bits) : -1;
}

#if defined(OVX_SIMD_ISA_avx512)
// AVX-512: a word test straight into a mask register, and the leading-zero count.
template <int N>
int LastCoeffLzcnt(const int16_t* levels) {
  if constexpr (N == 64) {
    const __m512i hi = _mm512_loadu_si512(levels + 32);
    const uint32_t upper = _mm512_test_epi16_mask(hi, hi);
    if (upper) return 63 - static_cast<int>(_lzcnt_u32(upper));
    const __m512i lo = _mm512_loadu_si512(levels);
    return 31 - static_cast<int>(_lzcnt_u32(_mm512_test_epi16_mask(lo, lo)));
  } else {
    // N levels under a load mask, so nothing past the block is read.
    const __mmask32 load = static_cast<__mmask32>((1ull << N) - 1);
    const __m512i x = _mm512_maskz_loadu_epi16(load, levels);
    return 31 - static_cast<int>(_lzcnt_u32(_mm512_test_epi16_mask(x, x)));
  }
}
#else
// The leading-zero count in place of the bit scan (lzcnt of 0 is 32, so -1 comes out for an empty block).
// The SSE2 forms are compiled without the count in their instruction set, so it is written out; their
// rows name the bit it needs.
inline int Lzcnt32(uint32_t x) {
#if defined(__LZCNT__)
  return static_cast<int>(_lzcnt_u32(x));
#else
  uint32_t n;
  __asm__("lzcnt %1, %0" : "=r"(n) : "rm"(x) : "cc");
  return static_cast<int>(n);
#endif
}
template <int N>
int LastCoeffLzcnt(const int16_t* levels) {
  if constexpr (N == 4) {
    uint32_t low, high;
    LevelPairs(levels, low, high);
    if (high) return 2 + ((31 - Lzcnt32(high)) >> 4);
    return (31 - Lzcnt32(low)) >> 4;  // -1 >> 4 is -1 for an empty block
  }
  const uint64_t bits = last_coeff::NonZeroBits<N>(levels);
  if constexpr (N == 64) {
    const uint32_t upper = static_cast<uint32_t>(bits >> 32);
    if (upper) return 63 - Lzcnt32(upper);
  }
  return 31 - Lzcnt32(static_cast<uint32_t>(bits));
}
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS

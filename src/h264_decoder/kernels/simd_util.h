#pragma once
// Loads and stores of 4, 8 and 16 samples shared by the decoder's vector kernels. Included only by sources
// compiled once per instruction set, inside that set's namespace.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace ovx_h264d {
namespace OVX_SIMD_NS {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// The high eight bytes, with no alignment asked of `p`.
inline void Store8High(uint8_t* p, __m128i v) { _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(v)); }
inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void Store4(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}
inline void Store2(uint8_t* p, __m128i v) {
  const auto x = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &x, 2);
}
// The low eight bytes as 16-bit lanes.
inline __m128i Widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d

#pragma once
// Small loads and stores of the encoder's spare kernels: 4 or 8 bytes into the low lanes of a vector and back.
// Only for sources compiled by ovx_simd_sources.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace ovx_h264e::OVX_SIMD_NS {
namespace {

[[maybe_unused]] inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
[[maybe_unused]] inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
[[maybe_unused]] inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
[[maybe_unused]] inline void Store4(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}
[[maybe_unused]] inline __m128i Widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
// `n` (4 or 8) samples, or their results.
[[maybe_unused]] inline __m128i LoadN(const uint8_t* p, int n) { return n == 8 ? Load8(p) : Load4(p); }
[[maybe_unused]] inline void StoreN(uint8_t* p, __m128i v, int n) {
  if (n == 8)
    Store8(p, v);
  else
    Store4(p, v);
}

}  // namespace
}  // namespace ovx_h264e::OVX_SIMD_NS

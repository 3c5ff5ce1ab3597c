#pragma once
// Block copies and the moves between planar and interleaved chroma rows.
#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

// `rows` rows of W bytes (4, 8 or a multiple of 16).
template <int W>
inline void CopyBlock(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) {
  for (int y = 0; y < rows; ++y, dst += ds, src += ss) {
    if constexpr (W % 16 == 0) {
      OVX_SIMD_UNROLL
      for (int x = 0; x < W; x += 16) Store128(dst + x, Load128(src + x));
    } else if constexpr (W == 8) {
      Store64(dst, Load64(src));
    } else {
      static_assert(W == 4, "width");
      Store32(dst, Load32(src));
    }
  }
}

// 8 U and 8 V samples to 16 interleaved bytes, and back.
inline V128 Interleave8(const uint8_t* u, const uint8_t* v) { return UnpackLo8(Load64(u), Load64(v)); }
inline void Deinterleave8(const uint8_t* uv, uint8_t* u, uint8_t* v) {
  const V128 x = Load128(uv);
  const V128 low = Splat16(x, 0xFF);
  Store64(u, PackU8(And(x, low), And(x, low)));
  Store64(v, PackU8(Srl16(x, 8), Srl16(x, 8)));
}

}  // namespace ovx::simd::OVX_SIMD_NS

#pragma once
// Block copies and the moves between planar and interleaved chroma rows.
#include <cstddef>

#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

// `rows` rows of W bytes (4, 8 or a multiple of 16), four rows a step (any rest one row at a time). The
// pointers move on by the rows done, so few registers stay live.
template <int W>
inline void CopyBlock(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int rows) {
  const auto row = [](uint8_t* d, const uint8_t* s) {
    if constexpr (W % 16 == 0) {
      OVX_SIMD_UNROLL
      for (int x = 0; x < W; x += 16) Store128(d + x, Load128(s + x));
    } else if constexpr (W == 8) {
      Store64(d, Load64(s));
    } else {
      static_assert(W == 4, "width");
      Store32(d, Load32(s));
    }
  };
  const ptrdiff_t ds = dst_stride, ss = src_stride;
  for (; rows >= 4; rows -= 4, dst += 4 * ds, src += 4 * ss) {
    row(dst, src);
    row(dst + ds, src + ss);
    row(dst + 2 * ds, src + 2 * ss);
    row(dst + 3 * ds, src + 3 * ss);
  }
  for (; rows > 0; --rows, dst += ds, src += ss) row(dst, src);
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

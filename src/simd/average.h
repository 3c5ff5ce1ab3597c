#pragma once
// Averages of two predictions: the rounded mean, and the weighted mean (a * w + b * (64 - w) + 32) >> 6
// clipped to 0..255, exact for every 16-bit weight. Widths 4, 8 and multiples of 16; in AVX2 builds
// 16-wide blocks of even height take two rows a step.
#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

// Weighted means of the samples that WidenLoU8 (low) or WidenHiU8 (high) takes, as 16-bit lanes.
template <bool kHigh, class V>
inline V WeightedHalf(V p, V q, V weights, V round) {
  const V a = kHigh ? WidenHiU8(p) : WidenLoU8(p);
  const V b = kHigh ? WidenHiU8(q) : WidenLoU8(q);
  const V lo = Sra32(Add32(Madd16(UnpackLo16(a, b), weights), round), 6);
  const V hi = Sra32(Add32(Madd16(UnpackHi16(a, b), weights), round), 6);
  return PackS16(lo, hi);
}

template <class V>
inline V AverageVector(V p, V q, int weight, V weights, V round) {
  if (weight == 32) return AvgU8(p, q);
  return PackU8(WeightedHalf<false>(p, q, weights, round), WeightedHalf<true>(p, q, weights, round));
}

template <int W, int H>
inline void Average(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight) {
  const int pair = (weight & 0xFFFF) | static_cast<int>(static_cast<uint32_t>(64 - weight) << 16);
#if defined(__AVX2__)
  if constexpr (W == 16 && H % 2 == 0) {
    const V256 wv = Splat32(V256{}, pair), round = Splat32(V256{}, 32);
    OVX_SIMD_UNROLL
    for (int y = 0; y < H; y += 2, dst += 2 * ds, a += 2 * sa, b += 2 * sb) {
      const V256 r = AverageVector(Load128x2(a, a + sa), Load128x2(b, b + sb), weight, wv, round);
      Store128(dst, Lo128(r));
      Store128(dst + ds, Hi128(r));
    }
    return;
  }
#endif
  const V128 wv = Splat32(V128{}, pair), round = Splat32(V128{}, 32);
  OVX_SIMD_UNROLL
  for (int y = 0; y < H; ++y, dst += ds, a += sa, b += sb) {
    if constexpr (W % 16 == 0) {
      OVX_SIMD_UNROLL
      for (int x = 0; x < W; x += 16)
        Store128(dst + x, AverageVector(Load128(a + x), Load128(b + x), weight, wv, round));
    } else if constexpr (W == 8) {
      Store64(dst, AverageVector(Load64(a), Load64(b), weight, wv, round));
    } else {
      static_assert(W == 4, "width");
      Store32(dst, AverageVector(Load32(a), Load32(b), weight, wv, round));
    }
  }
}

}  // namespace ovx::simd::OVX_SIMD_NS

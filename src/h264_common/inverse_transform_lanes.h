#pragma once
// The one-dimensional passes of inverse_transform.h on vector lanes, for the SIMD kernels of the encoder
// and the decoder: every lane of d0..d3 (or d[0..7]) is transformed on its own, in place. The lane
// operations are a policy, so that one butterfly serves 16-bit lanes (wrapping; exact while the values
// stay within 16 bits, as they do for every block a conforming stream carries) and 32-bit lanes (exact
// for every 16-bit input), in 128- or 256-bit vectors. Only for sources compiled by ovx_simd_sources.
#include "simd/vec.h"

// Inline, as intra_plane.h opens it.
namespace ovx_h264 {
inline namespace OVX_SIMD_NS {

struct Lanes16 {
  template <class V>
  static V Add(V a, V b) {
    return ovx::simd::OVX_SIMD_NS::Add16(a, b);
  }
  template <class V>
  static V Sub(V a, V b) {
    return ovx::simd::OVX_SIMD_NS::Sub16(a, b);
  }
  template <int n, class V>
  static V Sra(V a) {
    return ovx::simd::OVX_SIMD_NS::Sra16(a, n);
  }
};
struct Lanes32 {
  template <class V>
  static V Add(V a, V b) {
    return ovx::simd::OVX_SIMD_NS::Add32(a, b);
  }
  template <class V>
  static V Sub(V a, V b) {
    return ovx::simd::OVX_SIMD_NS::Sub32(a, b);
  }
  template <int n, class V>
  static V Sra(V a) {
    return ovx::simd::OVX_SIMD_NS::Sra32(a, n);
  }
};

template <class L, class V>
inline void InverseTransform4Lanes(V& d0, V& d1, V& d2, V& d3) {
  const V e = L::Add(d0, d2), f = L::Sub(d0, d2);
  const V g = L::Sub(L::template Sra<1>(d1), d3), h = L::Add(d1, L::template Sra<1>(d3));
  d0 = L::Add(e, h);
  d1 = L::Add(f, g);
  d2 = L::Sub(f, g);
  d3 = L::Sub(e, h);
}

template <class L, class V>
inline void InverseTransform8Lanes(V d[8]) {
  const V a0 = L::Add(d[0], d[4]), a4 = L::Sub(d[0], d[4]);
  const V a2 = L::Sub(L::template Sra<1>(d[2]), d[6]), a6 = L::Add(d[2], L::template Sra<1>(d[6]));
  const V b0 = L::Add(a0, a6), b2 = L::Add(a4, a2), b4 = L::Sub(a4, a2), b6 = L::Sub(a0, a6);
  const V d1 = d[1], d3 = d[3], d5 = d[5], d7 = d[7];
  const V a1 = L::Sub(L::Sub(L::Sub(d5, d3), d7), L::template Sra<1>(d7));
  const V a3 = L::Sub(L::Sub(L::Add(d1, d7), d3), L::template Sra<1>(d3));
  const V a5 = L::Add(L::Add(L::Sub(d7, d1), d5), L::template Sra<1>(d5));
  const V a7 = L::Add(L::Add(L::Add(d3, d5), d1), L::template Sra<1>(d1));
  const V b1 = L::Add(a1, L::template Sra<2>(a7)), b7 = L::Sub(a7, L::template Sra<2>(a1));
  const V b3 = L::Add(a3, L::template Sra<2>(a5)), b5 = L::Sub(L::template Sra<2>(a3), a5);
  d[0] = L::Add(b0, b7);
  d[1] = L::Add(b2, b5);
  d[2] = L::Add(b4, b3);
  d[3] = L::Add(b6, b1);
  d[4] = L::Sub(b6, b1);
  d[5] = L::Sub(b4, b3);
  d[6] = L::Sub(b2, b5);
  d[7] = L::Sub(b0, b7);
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264

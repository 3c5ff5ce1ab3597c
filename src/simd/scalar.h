#pragma once
// Scalar helpers for kernel sources. A kernel source is compiled once per instruction set, and any
// function it does not inline is emitted as a weak copy built with that set's flags; the linker keeps
// one copy of each weak name for the whole program. A kernel source therefore calls no shared inline
// (std::min, std::max, std::clamp, helpers of a header the plain C form also uses): it calls these,
// which live in the set's own namespace like everything else it emits. scripts/check-isa-symbols
// enforces this on the objects.
#ifndef OVX_SIMD_NS
#error "scalar.h is for kernel sources compiled by ovx_simd_sources"
#endif

namespace ovx::simd::OVX_SIMD_NS {

template <class T>
constexpr T Min(T a, T b) {
  return b < a ? b : a;
}
template <class T>
constexpr T Max(T a, T b) {
  return a < b ? b : a;
}
// lo <= hi.
template <class T>
constexpr T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : hi < v ? hi : v;
}

}  // namespace ovx::simd::OVX_SIMD_NS

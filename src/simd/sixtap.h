#pragma once
// The H.264 six-tap half-sample filter (1, -5, 20, 20, -5, 1) on 16 samples at a time. The first pass
// keeps its sums in 16 bits (-2550..10710 for 8-bit samples); the centre pass filters those sums again
// and is computed in 32 bits, so it is exact for every input.
#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

inline V128 LoadV(V128, const void* p) { return Load128(p); }
#if defined(__AVX2__)
inline V256 LoadV(V256, const void* p) { return Load256(p); }
#endif

// Sums of the six taps a, b, c, d, e, f (16-bit lanes): (a + f) - 5 (b + e) + 20 (c + d).
template <class V>
inline V SixTap16(V a, V b, V c, V d, V e, V f) {
  const V ae = Add16(a, f), be = Add16(b, e), cd = Add16(c, d);
  return Add16(Sub16(ae, Add16(be, Sll16(be, 2))), Add16(Sll16(cd, 4), Sll16(cd, 2)));
}

// First-pass sums of V::kBytes samples at p along `step` (1 for a row, the stride for a column): the
// taps p - 2 step .. p + 3 step, as the low and high 8 samples of each 16.
// With SSSE3 the taps are taken in byte pairs (a, b), (c, d), (e, f) against the signed weights (1, -5),
// (20, 20) and (-5, 1): no partial sum leaves -1275..10200, so the unsigned-by-signed multiply-adds never
// saturate and the three partials add up exactly.
#if defined(__SSSE3__)
inline V128 PairTaps(V128 x, V128 y, int w0, int w1, bool high) {
  const __m128i pairs = high ? _mm_unpackhi_epi8(x.v, y.v) : _mm_unpacklo_epi8(x.v, y.v);
  return {_mm_maddubs_epi16(pairs, _mm_set1_epi16(static_cast<int16_t>((w1 << 8) | (w0 & 0xFF))))};
}
#endif
#if defined(__AVX2__)
inline V256 PairTaps(V256 x, V256 y, int w0, int w1, bool high) {
  const __m256i pairs = high ? _mm256_unpackhi_epi8(x.v, y.v) : _mm256_unpacklo_epi8(x.v, y.v);
  return {_mm256_maddubs_epi16(pairs, _mm256_set1_epi16(static_cast<int16_t>((w1 << 8) | (w0 & 0xFF))))};
}
#endif

template <class V>
inline void SixTapU8(const uint8_t* p, int step, V& lo, V& hi) {
  const V t{};
  const V a = LoadV(t, p - 2 * step), b = LoadV(t, p - step), c = LoadV(t, p), d = LoadV(t, p + step),
          e = LoadV(t, p + 2 * step), f = LoadV(t, p + 3 * step);
#if defined(__SSSE3__)
  lo = Add16(Add16(PairTaps(a, b, 1, -5, false), PairTaps(c, d, 20, 20, false)), PairTaps(e, f, -5, 1, false));
  hi = Add16(Add16(PairTaps(a, b, 1, -5, true), PairTaps(c, d, 20, 20, true)), PairTaps(e, f, -5, 1, true));
#else
  lo = SixTap16(WidenLoU8(a), WidenLoU8(b), WidenLoU8(c), WidenLoU8(d), WidenLoU8(e), WidenLoU8(f));
  hi = SixTap16(WidenHiU8(a), WidenHiU8(b), WidenHiU8(c), WidenHiU8(d), WidenHiU8(e), WidenHiU8(f));
#endif
}

// First-pass sums of 8 samples at p along `step`, from 8-byte loads widened to 16 bits (the 8-column
// form: shifts and adds only).
inline V128 SixTapU8x8(const uint8_t* p, int step) {
  const auto tap = [&](int k) { return WidenLoU8(Load64(p + k * step)); };
  return SixTap16(tap(-2), tap(-1), tap(0), tap(1), tap(2), tap(3));
}
// (sum + 16) >> 5 clipped to bytes, in the low 8 bytes, for the sums SixTapU8x8 gives.
inline V128 RoundPass1x8(V128 s) {
  const V128 r = Sra16(Add16(s, Splat16(s, 16)), 5);
  return PackU8(r, r);
}

// (sum + 16) >> 5 clipped to bytes, for the sums SixTapU8 gives: the samples in their order.
template <class V>
inline V RoundPass1(V lo, V hi) {
  const V r = Splat16(lo, 16);
  return PackU8(Sra16(Add16(lo, r), 5), Sra16(Add16(hi, r), 5));
}

// Centre samples from six vectors of first-pass sums, one per tap: (a + f) - 5 (b + e) + 20 (c + d) in 32-bit
// lanes, (sum + 512) >> 10, packed to 16 bits. The pair sums are taken in 16 bits, where two first-pass sums
// of 8-bit samples always fit.
template <class V>
inline V Centre16(V a, V b, V c, V d, V e, V f) {
  const V af = Add16(a, f), be = Add16(b, e), cd = Add16(c, d);
  const V taps = Splat32(a, static_cast<int>((20u << 16) | 0xFFFBu));  // (-5, 20) pairs
  const V round = Splat32(a, 512);
  const V lo = Add32(Add32(Madd16(UnpackLo16(be, cd), taps), WidenLoS16(af)), round);
  const V hi = Add32(Add32(Madd16(UnpackHi16(be, cd), taps), WidenHiS16(af)), round);
  return PackS16(Sra32(lo, 10), Sra32(hi, 10));
}

// Centre samples of V::kBytes / 2 positions from first-pass sums s[0..] (s[i] at position i - 2).
template <class V>
inline V CentreFrom16(const int16_t* s) {
  const V t{};
  return Centre16(LoadV(t, s), LoadV(t, s + 1), LoadV(t, s + 2), LoadV(t, s + 3), LoadV(t, s + 4), LoadV(t, s + 5));
}

}  // namespace ovx::simd::OVX_SIMD_NS

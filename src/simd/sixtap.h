#pragma once
// The H.264 six-tap half-sample filter (1, -5, 20, 20, -5, 1) on 16 samples at a time. The first pass
// keeps its sums in 16 bits (-2550..10710 for 8-bit samples); the centre pass filters those sums again
// and is computed in 32 bits, so it is exact for every input.
#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

// Sums of the six taps a, b, c, d, e, f (16-bit lanes): (a + f) - 5 (b + e) + 20 (c + d).
inline V128 SixTap16(V128 a, V128 b, V128 c, V128 d, V128 e, V128 f) {
  const V128 ae = Add16(a, f), be = Add16(b, e), cd = Add16(c, d);
  return Add16(Sub16(ae, Add16(be, Sll16(be, 2))), Add16(Sll16(cd, 4), Sll16(cd, 2)));
}

// First-pass sums of 16 samples at p along `step` (1 for a row, the stride for a column): the taps
// p - 2 step .. p + 3 step. Low and high 8 samples.
inline void SixTapU8(const uint8_t* p, int step, V128& lo, V128& hi) {
  const V128 a = Load128(p - 2 * step), b = Load128(p - step), c = Load128(p), d = Load128(p + step),
             e = Load128(p + 2 * step), f = Load128(p + 3 * step);
  lo = SixTap16(WidenLoU8(a), WidenLoU8(b), WidenLoU8(c), WidenLoU8(d), WidenLoU8(e), WidenLoU8(f));
  hi = SixTap16(WidenHiU8(a), WidenHiU8(b), WidenHiU8(c), WidenHiU8(d), WidenHiU8(e), WidenHiU8(f));
}

// (sum + 16) >> 5 clipped to bytes, for 16 first-pass sums.
inline V128 RoundPass1(V128 lo, V128 hi) {
  const V128 r = Splat16(lo, 16);
  return PackU8(Sra16(Add16(lo, r), 5), Sra16(Add16(hi, r), 5));
}

// Centre samples of 8 positions from first-pass sums s[0..12] (s[i] at position i - 2): the six taps
// of s again, (sum + 512) >> 10, as 32-bit lanes packed to 16 bits.
inline V128 CentreFrom16(const int16_t* s) {
  const V128 a = Load128(s), b = Load128(s + 1), c = Load128(s + 2), d = Load128(s + 3), e = Load128(s + 4),
             f = Load128(s + 5);
  const V128 af = Add16(a, f), be = Add16(b, e), cd = Add16(c, d);        // each within 16 bits
  const V128 taps = Splat32(a, static_cast<int>((20u << 16) | 0xFFFBu));  // (-5, 20) pairs
  const V128 round = Splat32(a, 512);
  const V128 lo = Add32(Add32(Madd16(UnpackLo16(be, cd), taps), WidenLoS16(af)), round);
  const V128 hi = Add32(Add32(Madd16(UnpackHi16(be, cd), taps), WidenHiS16(af)), round);
  return PackS16(Sra32(lo, 10), Sra32(hi, 10));
}

}  // namespace ovx::simd::OVX_SIMD_NS

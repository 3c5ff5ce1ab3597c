#pragma once
// H.264 edge filters on 16 positions along an edge at once: one core for the normal (bS 1..3) and the
// strong (bS 4) luma filters and the two chroma filters, and the transposes that turn a vertical edge
// into rows. Lanes are widened to 16 bits, so every sum is exact. A filter returns false, having changed
// nothing, when no position passes its thresholds.
#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

// Sample rows across the edge: p[0] is p0 (next to the edge), p[3] is p3; q likewise.
struct EdgeRows {
  V128 p[4], q[4];
};

namespace deblock_detail {
// Eight lanes of one side of the 16 positions, widened.
struct Lanes {
  V128 p[4], q[4];
};
inline Lanes Widen(const EdgeRows& r, bool high) {
  Lanes l;
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i) {
    l.p[i] = high ? WidenHiU8(r.p[i]) : WidenLoU8(r.p[i]);
    l.q[i] = high ? WidenHiU8(r.q[i]) : WidenLoU8(r.q[i]);
  }
  return l;
}
inline V128 AbsDiff(V128 a, V128 b) { return Abs16(Sub16(a, b)); }
inline V128 Less(V128 a, V128 b) { return CmpGt16(b, a); }
inline V128 Clip(V128 lo, V128 hi, V128 v) { return Max16(lo, Min16(hi, v)); }
// |p0 - q0| < alpha, |p1 - p0| < beta and |q1 - q0| < beta.
inline V128 EdgeMask(const Lanes& l, V128 alpha, V128 beta) {
  return And(And(Less(AbsDiff(l.p[0], l.q[0]), alpha), Less(AbsDiff(l.p[1], l.p[0]), beta)),
             Less(AbsDiff(l.q[1], l.q[0]), beta));
}
}  // namespace deblock_detail

// Luma, bS below 4. tc0 holds one 16-bit bound per position (low 8 positions in `tc_lo`); a negative
// bound leaves its position unfiltered. Changes p1, p0, q0 and q1.
inline bool LumaNormal(EdgeRows& r, int alpha, int beta, V128 tc_lo, V128 tc_hi) {
  using namespace deblock_detail;
  const V128 a = Splat16(tc_lo, alpha), b = Splat16(tc_lo, beta), zero = Zero128(), one = Splat16(zero, 1);
  const Lanes half[2] = {Widen(r, false), Widen(r, true)};
  const V128 masks[2] = {And(EdgeMask(half[0], a, b), CmpGt16(tc_lo, Splat16(zero, -1))),
                         And(EdgeMask(half[1], a, b), CmpGt16(tc_hi, Splat16(zero, -1)))};
  if (AllZero(Or(masks[0], masks[1]))) return false;
  V128 out[2][4];
  OVX_SIMD_UNROLL
  for (int h = 0; h < 2; ++h) {
    const Lanes& l = half[h];
    const V128 tc0 = h ? tc_hi : tc_lo;
    const V128 mask = masks[h];
    const V128 ap = And(mask, Less(AbsDiff(l.p[2], l.p[0]), b)), aq = And(mask, Less(AbsDiff(l.q[2], l.q[0]), b));
    const V128 avg = Sra16(Add16(Add16(l.p[0], l.q[0]), one), 1);
    const V128 ntc0 = Sub16(zero, tc0);
    const V128 p1 = Add16(l.p[1], Clip(ntc0, tc0, Sub16(Sra16(Add16(l.p[2], avg), 1), l.p[1])));
    const V128 q1 = Add16(l.q[1], Clip(ntc0, tc0, Sub16(Sra16(Add16(l.q[2], avg), 1), l.q[1])));
    const V128 tc = Sub16(Sub16(tc0, ap), aq);  // the masks are -1 where set
    const V128 d = Sra16(Add16(Add16(Sll16(Sub16(l.q[0], l.p[0]), 2), Sub16(l.p[1], l.q[1])), Splat16(zero, 4)), 3);
    const V128 delta = And(mask, Clip(Sub16(zero, tc), tc, d));
    out[h][0] = Add16(l.p[0], delta);
    out[h][1] = Sub16(l.q[0], delta);
    out[h][2] = Select(ap, l.p[1], p1);
    out[h][3] = Select(aq, l.q[1], q1);
  }
  r.p[0] = PackU8(out[0][0], out[1][0]);
  r.q[0] = PackU8(out[0][1], out[1][1]);
  r.p[1] = PackU8(out[0][2], out[1][2]);
  r.q[1] = PackU8(out[0][3], out[1][3]);
  return true;
}

// Luma, bS 4, on the first kPositions positions (8: the upper lanes of the rows are not used). Changes p2..q2.
template <int kPositions = 16>
inline bool LumaStrong(EdgeRows& r, int alpha, int beta) {
  using namespace deblock_detail;
  constexpr int kHalves = kPositions / 8;
  const V128 zero = Zero128(), a = Splat16(zero, alpha), b = Splat16(zero, beta);
  const V128 two = Splat16(zero, 2), four = Splat16(zero, 4), strong_limit = Splat16(zero, (alpha >> 2) + 2);
  Lanes half[kHalves];
  V128 masks[kHalves];
  OVX_SIMD_UNROLL
  for (int h = 0; h < kHalves; ++h) {
    half[h] = Widen(r, h == 1);
    masks[h] = EdgeMask(half[h], a, b);
  }
  if (AllZero(kHalves == 2 ? Or(masks[0], masks[kHalves - 1]) : masks[0])) return false;
  V128 out[kHalves][6];
  OVX_SIMD_UNROLL
  for (int h = 0; h < kHalves; ++h) {
    const Lanes& l = half[h];
    const V128 mask = masks[h];
    const V128 strong = And(mask, Less(AbsDiff(l.p[0], l.q[0]), strong_limit));
    const V128 ap = And(strong, Less(AbsDiff(l.p[2], l.p[0]), b)), aq = And(strong, Less(AbsDiff(l.q[2], l.q[0]), b));
    const V128 pq0 = Add16(l.p[0], l.q[0]);
    // Strong forms.
    const V128 sp0 = Sra16(Add16(Add16(Add16(l.p[2], Sll16(Add16(l.p[1], pq0), 1)), l.q[1]), four), 3);
    const V128 sp1 = Sra16(Add16(Add16(Add16(l.p[2], l.p[1]), pq0), two), 2);
    const V128 sp2 =
        Sra16(Add16(Add16(Add16(Sll16(l.p[3], 1), Add16(Sll16(l.p[2], 1), l.p[2])), Add16(l.p[1], pq0)), four), 3);
    const V128 sq0 = Sra16(Add16(Add16(Add16(l.q[2], Sll16(Add16(l.q[1], pq0), 1)), l.p[1]), four), 3);
    const V128 sq1 = Sra16(Add16(Add16(Add16(l.q[2], l.q[1]), pq0), two), 2);
    const V128 sq2 =
        Sra16(Add16(Add16(Add16(Sll16(l.q[3], 1), Add16(Sll16(l.q[2], 1), l.q[2])), Add16(l.q[1], pq0)), four), 3);
    // The weak form of p0 and q0.
    const V128 wp0 = Sra16(Add16(Add16(Add16(Sll16(l.p[1], 1), l.p[0]), l.q[1]), two), 2);
    const V128 wq0 = Sra16(Add16(Add16(Add16(Sll16(l.q[1], 1), l.q[0]), l.p[1]), two), 2);
    out[h][0] = Select(mask, l.p[0], Select(ap, wp0, sp0));
    out[h][1] = Select(ap, l.p[1], sp1);
    out[h][2] = Select(ap, l.p[2], sp2);
    out[h][3] = Select(mask, l.q[0], Select(aq, wq0, sq0));
    out[h][4] = Select(aq, l.q[1], sq1);
    out[h][5] = Select(aq, l.q[2], sq2);
  }
  // With eight positions the upper lanes repeat the lower ones.
  r.p[0] = PackU8(out[0][0], out[kHalves - 1][0]);
  r.p[1] = PackU8(out[0][1], out[kHalves - 1][1]);
  r.p[2] = PackU8(out[0][2], out[kHalves - 1][2]);
  r.q[0] = PackU8(out[0][3], out[kHalves - 1][3]);
  r.q[1] = PackU8(out[0][4], out[kHalves - 1][4]);
  r.q[2] = PackU8(out[0][5], out[kHalves - 1][5]);
  return true;
}

// Chroma, bS below 4: a bound of 0 or less leaves its position unfiltered. Changes p0 and q0.
inline bool ChromaNormal(EdgeRows& r, int alpha, int beta, V128 tc_lo, V128 tc_hi) {
  using namespace deblock_detail;
  const V128 zero = Zero128(), a = Splat16(zero, alpha), b = Splat16(zero, beta);
  const Lanes half[2] = {Widen(r, false), Widen(r, true)};
  const V128 masks[2] = {And(EdgeMask(half[0], a, b), CmpGt16(tc_lo, zero)),
                         And(EdgeMask(half[1], a, b), CmpGt16(tc_hi, zero))};
  if (AllZero(Or(masks[0], masks[1]))) return false;
  V128 out[2][2];
  OVX_SIMD_UNROLL
  for (int h = 0; h < 2; ++h) {
    const Lanes& l = half[h];
    const V128 tc = h ? tc_hi : tc_lo;
    const V128 mask = masks[h];
    const V128 d = Sra16(Add16(Add16(Sll16(Sub16(l.q[0], l.p[0]), 2), Sub16(l.p[1], l.q[1])), Splat16(zero, 4)), 3);
    const V128 delta = And(mask, Clip(Sub16(zero, tc), tc, d));
    out[h][0] = Add16(l.p[0], delta);
    out[h][1] = Sub16(l.q[0], delta);
  }
  r.p[0] = PackU8(out[0][0], out[1][0]);
  r.q[0] = PackU8(out[0][1], out[1][1]);
  return true;
}

// Chroma, bS 4. Changes p0 and q0.
inline bool ChromaStrong(EdgeRows& r, int alpha, int beta) {
  using namespace deblock_detail;
  const V128 zero = Zero128(), a = Splat16(zero, alpha), b = Splat16(zero, beta), two = Splat16(zero, 2);
  const Lanes half[2] = {Widen(r, false), Widen(r, true)};
  const V128 masks[2] = {EdgeMask(half[0], a, b), EdgeMask(half[1], a, b)};
  if (AllZero(Or(masks[0], masks[1]))) return false;
  V128 out[2][2];
  OVX_SIMD_UNROLL
  for (int h = 0; h < 2; ++h) {
    const Lanes& l = half[h];
    const V128 mask = masks[h];
    out[h][0] = Select(mask, l.p[0], Sra16(Add16(Add16(Add16(Sll16(l.p[1], 1), l.p[0]), l.q[1]), two), 2));
    out[h][1] = Select(mask, l.q[0], Sra16(Add16(Add16(Add16(Sll16(l.q[1], 1), l.q[0]), l.p[1]), two), 2));
  }
  r.p[0] = PackU8(out[0][0], out[1][0]);
  r.q[0] = PackU8(out[0][1], out[1][1]);
  return true;
}

// 16 rows of 8 bytes (columns -4..3 of a vertical edge) to 8 vectors of 16 bytes, one per column, and back.
inline void Transpose16x8(const V128 row[16], V128 col[8]) {
  V128 t1[8], t2[8];
  OVX_SIMD_UNROLL
  for (int i = 0; i < 8; ++i) t1[i] = UnpackLo8(row[2 * i], row[2 * i + 1]);
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i) {
    t2[2 * i] = UnpackLo16(t1[2 * i], t1[2 * i + 1]);
    t2[2 * i + 1] = UnpackHi16(t1[2 * i], t1[2 * i + 1]);
  }
  const V128 u0 = UnpackLo32(t2[0], t2[2]), u1 = UnpackHi32(t2[0], t2[2]), u2 = UnpackLo32(t2[1], t2[3]),
             u3 = UnpackHi32(t2[1], t2[3]);
  const V128 w0 = UnpackLo32(t2[4], t2[6]), w1 = UnpackHi32(t2[4], t2[6]), w2 = UnpackLo32(t2[5], t2[7]),
             w3 = UnpackHi32(t2[5], t2[7]);
  col[0] = UnpackLo64(u0, w0);
  col[1] = UnpackHi64(u0, w0);
  col[2] = UnpackLo64(u1, w1);
  col[3] = UnpackHi64(u1, w1);
  col[4] = UnpackLo64(u2, w2);
  col[5] = UnpackHi64(u2, w2);
  col[6] = UnpackLo64(u3, w3);
  col[7] = UnpackHi64(u3, w3);
}
// The inverse: row r in the low 8 bytes of row[r].
inline void Transpose8x16(const V128 col[8], V128 row[16]) {
  V128 x[8];
  OVX_SIMD_UNROLL
  for (int k = 0; k < 4; ++k) {
    x[2 * k] = UnpackLo8(col[2 * k], col[2 * k + 1]);
    x[2 * k + 1] = UnpackHi8(col[2 * k], col[2 * k + 1]);
  }
  OVX_SIMD_UNROLL
  for (int half = 0; half < 2; ++half) {
    const V128 y0 = UnpackLo16(x[half], x[2 + half]), y1 = UnpackHi16(x[half], x[2 + half]);
    const V128 z0 = UnpackLo16(x[4 + half], x[6 + half]), z1 = UnpackHi16(x[4 + half], x[6 + half]);
    V128* out = row + 8 * half;
    const V128 r01 = UnpackLo32(y0, z0), r23 = UnpackHi32(y0, z0), r45 = UnpackLo32(y1, z1), r67 = UnpackHi32(y1, z1);
    out[0] = r01;
    out[1] = UnpackHi64(r01, r01);
    out[2] = r23;
    out[3] = UnpackHi64(r23, r23);
    out[4] = r45;
    out[5] = UnpackHi64(r45, r45);
    out[6] = r67;
    out[7] = UnpackHi64(r67, r67);
  }
}

}  // namespace ovx::simd::OVX_SIMD_NS

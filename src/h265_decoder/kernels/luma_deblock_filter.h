#pragma once
// The luma deblocking decisions and filters of one register of lines. Each line of the edge is a 16-bit
// lane; a segment is four neighbouring lanes whose decisions read their lines 0 and 3. Both filters are
// computed for all lanes and lane masks pick each line's result. `V` gives the register type `T` and its
// operations (LumaLanes over the vector layer); the caller spreads the thresholds over the lanes, per
// segment.
#include <cstdint>

#include "simd/vec.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {

// The operations the filter needs, on the 16-bit lanes of the vector layer's V128 (eight lines), over the
// bare register so that the kernels load and store it directly.
template <class W>
struct LumaLanes {
  using T = decltype(W::v);
  static T Zero() { return Bits(Splat16(W{}, 0)); }
  static T Set1(int v) { return Bits(Splat16(W{}, v)); }
  static T Add(T a, T b) { return Bits(Add16(W{a}, W{b})); }
  static T Sub(T a, T b) { return Bits(Sub16(W{a}, W{b})); }
  static T Abs(T a) { return Bits(Abs16(W{a})); }
  static T Mullo(T a, T b) { return Bits(MulLo16(W{a}, W{b})); }
  static T Srai(T a, int n) { return Bits(Sra16(W{a}, n)); }
  static T Srli(T a, int n) { return Bits(Srl16(W{a}, n)); }
  static T Slli(T a, int n) { return Bits(Sll16(W{a}, n)); }
  static T Less(T a, T b) { return Bits(CmpGt16(W{b}, W{a})); }
  static T Equal(T a, T b) { return Bits(CmpEq16(W{a}, W{b})); }
  static T And(T a, T b) { return Bits(ovx::simd::OVX_SIMD_NS::And(W{a}, W{b})); }
  static T AndNot(T a, T b) { return Bits(ovx::simd::OVX_SIMD_NS::AndNot(W{a}, W{b})); }
  static T Blend(T a, T b, T mask) { return Bits(SelectLanes(W{mask}, W{a}, W{b})); }
  static T Clamp(T v, T lo, T hi) { return Bits(Min16(Max16(W{v}, W{lo}), W{hi})); }
  static bool Any(T mask) { return AnySet(W{mask}); }
  // Lane 0 (lane 3) of each segment in all four lanes of that segment.
  static T FirstLine(T v) { return Bits(Spread16In4<0>(W{v})); }
  static T LastLine(T v) { return Bits(Spread16In4<3>(W{v})); }
  static T UnpackLo8(T a, T b) { return Bits(ovx::simd::OVX_SIMD_NS::UnpackLo8(W{a}, W{b})); }
  static T UnpackHi8(T a, T b) { return Bits(ovx::simd::OVX_SIMD_NS::UnpackHi8(W{a}, W{b})); }
  static T UnpackLo16(T a, T b) { return Bits(ovx::simd::OVX_SIMD_NS::UnpackLo16(W{a}, W{b})); }
  static T UnpackHi16(T a, T b) { return Bits(ovx::simd::OVX_SIMD_NS::UnpackHi16(W{a}, W{b})); }
  static T UnpackLo32(T a, T b) { return Bits(ovx::simd::OVX_SIMD_NS::UnpackLo32(W{a}, W{b})); }
  static T UnpackHi32(T a, T b) { return Bits(ovx::simd::OVX_SIMD_NS::UnpackHi32(W{a}, W{b})); }
  static T PackUs16(T a, T b) { return Bits(PackU8(W{a}, W{b})); }

 private:
  static T Bits(W w) { return w.v; }
};

template <typename V>
struct LumaLines {
  typename V::T p[4];
  typename V::T q[4];
};

template <typename V>
struct LumaThresholds {
  using T = typename V::T;
  T tc;      // per segment
  T beta;    // d = dpq0 + dpq3 below it filters the segment
  T strong;  // beta >> 2: 2 dpq below it, one condition of strong filtering
  T flat;    // beta >> 3: |p3 - p0| + |q0 - q3| below it, another
  T step;    // (5 tc + 1) >> 1: |p0 - q0| below it, the third
  T side;    // (beta + (beta >> 1)) >> 3: dp (dq) below it lets the normal filter change p1 (q1)
};

// The thresholds derived in the lanes from tc and beta, already spread over them.
template <typename V, typename T = typename V::T>
inline LumaThresholds<V> MakeThresholds(T tc, T beta) {
  return {tc,
          beta,
          V::Srai(beta, 2),
          V::Srai(beta, 3),
          V::Srai(V::Add(V::Add(V::Slli(tc, 2), tc), V::Set1(1)), 1),
          V::Srai(V::Add(beta, V::Srai(beta, 1)), 3)};
}

// A vertical edge's eight lines p3 p2 p1 p0 q0 q1 q2 q3, line k in the low eight bytes of rows[k] (of each
// 128-bit half), turned into the eight positions with line k in lane k.
template <typename V, typename T = typename V::T>
inline LumaLines<V> TransposeLines(const T (&rows)[8]) {
  const T t0 = V::UnpackLo8(rows[0], rows[1]);
  const T t1 = V::UnpackLo8(rows[2], rows[3]);
  const T t2 = V::UnpackLo8(rows[4], rows[5]);
  const T t3 = V::UnpackLo8(rows[6], rows[7]);
  const T u0 = V::UnpackLo16(t0, t1);
  const T u1 = V::UnpackHi16(t0, t1);
  const T u2 = V::UnpackLo16(t2, t3);
  const T u3 = V::UnpackHi16(t2, t3);
  const T p32 = V::UnpackLo32(u0, u2);
  const T p10 = V::UnpackHi32(u0, u2);
  const T q01 = V::UnpackLo32(u1, u3);
  const T q23 = V::UnpackHi32(u1, u3);
  const T zero = V::Zero();
  LumaLines<V> s;
  s.p[3] = V::UnpackLo8(p32, zero);
  s.p[2] = V::UnpackHi8(p32, zero);
  s.p[1] = V::UnpackLo8(p10, zero);
  s.p[0] = V::UnpackHi8(p10, zero);
  s.q[0] = V::UnpackLo8(q01, zero);
  s.q[1] = V::UnpackHi8(q01, zero);
  s.q[2] = V::UnpackLo8(q23, zero);
  s.q[3] = V::UnpackHi8(q23, zero);
  return s;
}

// The way back, packed to bytes: lines[k] holds lines 2k and 2k + 1 (of each half), eight bytes each.
template <typename V, typename T = typename V::T>
inline void UntransposeLines(const LumaLines<V>& s, T (&lines)[4]) {
  // Positions (p3, p1), (p2, p0), (q0, q2), (q1, q3) interleaved, then in order.
  const T w0 = V::PackUs16(s.p[3], s.p[2]);
  const T w1 = V::PackUs16(s.p[1], s.p[0]);
  const T w2 = V::PackUs16(s.q[0], s.q[1]);
  const T w3 = V::PackUs16(s.q[2], s.q[3]);
  const T y0 = V::UnpackLo8(w0, w1);
  const T y1 = V::UnpackHi8(w0, w1);
  const T y2 = V::UnpackLo8(w2, w3);
  const T y3 = V::UnpackHi8(w2, w3);
  const T z0 = V::UnpackLo8(y0, y1);  // p3 p2 p1 p0 of lines 0 to 3
  const T z1 = V::UnpackHi8(y0, y1);  // lines 4 to 7
  const T z2 = V::UnpackLo8(y2, y3);  // q0 q1 q2 q3 of lines 0 to 3
  const T z3 = V::UnpackHi8(y2, y3);
  lines[0] = V::UnpackLo32(z0, z2);
  lines[1] = V::UnpackHi32(z0, z2);
  lines[2] = V::UnpackLo32(z1, z3);
  lines[3] = V::UnpackHi32(z1, z3);
}

// One side of the edge: x0..x3 are the samples of that side from the edge outwards, y1 the second sample of the
// other side, dx its second differences, `delta` the normal filter's offset signed for this side (added to x0).
template <typename V, typename T = typename V::T>
inline void FilterLumaSide(T (&x)[4], T y1, T dx, T p0q0, T delta, T apply, T strong, const LumaThresholds<V>& t,
                           bool any_normal, bool any_strong) {
  const T x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  const T one = V::Set1(1), two = V::Set1(2), four = V::Set1(4);
  if (any_normal) {
    // x0 + delta, and x1 + Clip3(-(tc >> 1), tc >> 1, (((x2 + x0 + 1) >> 1) - x1 + delta) >> 1) where the
    // segment's dx is below the side threshold.
    const T half_tc = V::Srai(t.tc, 1);
    const T de = V::Less(V::Add(V::FirstLine(dx), V::LastLine(dx)), t.side);
    const T avg = V::Srli(V::Add(V::Add(x2, x0), one), 1);
    const T m1 = V::Clamp(V::Srai(V::Add(V::Sub(avg, x1), delta), 1), V::Sub(V::Zero(), half_tc), half_tc);
    x[0] = V::Blend(x0, V::Add(x0, delta), apply);
    x[1] = V::Blend(x1, V::Add(x1, m1), V::And(apply, de));
  }
  if (any_strong) {
    // (x2 + 2x1 + 2x0 + 2y0 + y1 + 4) >> 3, (x2 + x1 + x0 + y0 + 2) >> 2, (2x3 + 3x2 + x1 + x0 + y0 + 4) >> 3,
    // each within 2 tc of the old value.
    const T tc2 = V::Add(t.tc, t.tc);
    const T sum = V::Add(V::Add(x2, x1), p0q0);
    const T n0 = V::Srli(V::Add(V::Add(sum, V::Add(x1, p0q0)), V::Add(y1, four)), 3);
    const T n1 = V::Srli(V::Add(sum, two), 2);
    const T n2 = V::Srli(V::Add(V::Add(V::Add(x3, x3), V::Add(x2, x2)), V::Add(sum, four)), 3);
    x[0] = V::Blend(x[0], V::Clamp(n0, V::Sub(x0, tc2), V::Add(x0, tc2)), strong);
    x[1] = V::Blend(x[1], V::Clamp(n1, V::Sub(x1, tc2), V::Add(x1, tc2)), strong);
    x[2] = V::Blend(x2, V::Clamp(n2, V::Sub(x2, tc2), V::Add(x2, tc2)), strong);
  }
}

// Filters `s` in place; false when no line changes. Results are left for the byte packing to clip.
template <typename V>
inline bool FilterLuma(LumaLines<V>& s, const LumaThresholds<V>& t, bool filter_p, bool filter_q) {
  using T = typename V::T;
  const T zero = V::Zero();
  const T p0 = s.p[0], p1 = s.p[1], p2 = s.p[2], p3 = s.p[3];
  const T q0 = s.q[0], q1 = s.q[1], q2 = s.q[2], q3 = s.q[3];
  const T dp = V::Abs(V::Add(V::Sub(p2, V::Add(p1, p1)), p0));
  const T dq = V::Abs(V::Add(V::Sub(q2, V::Add(q1, q1)), q0));
  const T dpq = V::Add(dp, dq);
  // A segment is filtered when d = dpq0 + dpq3 < beta; one with tc 0 would keep its samples anyway.
  const T d = V::Add(V::FirstLine(dpq), V::LastLine(dpq));
  const T on = V::AndNot(V::Equal(t.tc, zero), V::Less(d, t.beta));
  if (!V::Any(on)) return false;
  // Strong filtering when lines 0 and 3 both qualify.
  const T flat = V::Add(V::Abs(V::Sub(p3, p0)), V::Abs(V::Sub(q0, q3)));
  const T line_strong = V::And(V::And(V::Less(V::Add(dpq, dpq), t.strong), V::Less(flat, t.flat)),
                               V::Less(V::Abs(V::Sub(p0, q0)), t.step));
  const T strong = V::And(on, V::And(V::FirstLine(line_strong), V::LastLine(line_strong)));
  // Normal filtering: delta = (9 (q0 - p0) - 3 (q1 - p1) + 8) >> 4, used where |delta| < 10 tc.
  const T d0 = V::Sub(q0, p0);
  const T d1 = V::Sub(q1, p1);
  T delta = V::Sub(V::Add(V::Slli(d0, 3), d0), V::Add(V::Add(d1, d1), d1));
  delta = V::Srai(V::Add(delta, V::Set1(8)), 4);
  const T apply = V::AndNot(strong, V::And(on, V::Less(V::Abs(delta), V::Mullo(t.tc, V::Set1(10)))));
  delta = V::Clamp(delta, V::Sub(zero, t.tc), t.tc);
  const T p0q0 = V::Add(p0, q0);
  // Most pieces take one of the two filters only.
  const bool any_strong = V::Any(strong);
  const bool any_normal = V::Any(apply);
  if (filter_p) FilterLumaSide<V>(s.p, q1, dp, p0q0, delta, apply, strong, t, any_normal, any_strong);
  if (filter_q) FilterLumaSide<V>(s.q, p1, dq, p0q0, V::Sub(zero, delta), apply, strong, t, any_normal, any_strong);
  return any_normal || any_strong;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d

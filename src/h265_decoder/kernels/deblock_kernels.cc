// SSE4.1 luma deblocking: one edge piece of eight lines in two segments of four, each line a 16-bit
// lane. Each segment's decisions read its lines 0 and 3, spread over the segment's four lanes; both
// filters are computed for all eight lines at once and lane masks pick each line's result. A vertical
// edge is transposed in and out.
#include <smmintrin.h>

#include <cstdint>

#include "h265_decoder/kernels/simd_kernels.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace {

inline __m128i Load8(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v)); }
inline __m128i Clamp(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
// Lane 0 (lane 3) of each segment in all four lanes of that segment.
inline __m128i FirstLine(__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x00), 0x00); }
inline __m128i LastLine(__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xff), 0xff); }
// One value for the lanes of each segment.
inline __m128i PerSegment(int a, int b) {
  const auto x = static_cast<int16_t>(a), y = static_cast<int16_t>(b);
  return _mm_setr_epi16(x, x, x, x, y, y, y, y);
}

// The eight samples across the edge, p[i] and q[i] holding line k in lane k.
struct Piece {
  __m128i p[4];
  __m128i q[4];
};

// Filters `s` in place; false when no line changes. Results are left for the byte packing to clip.
bool Filter(Piece& s, int beta, const int tc[2], bool filter_p, bool filter_q) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i two = _mm_set1_epi16(2);
  const __m128i four = _mm_set1_epi16(4);
  const __m128i p0 = s.p[0], p1 = s.p[1], p2 = s.p[2], p3 = s.p[3];
  const __m128i q0 = s.q[0], q1 = s.q[1], q2 = s.q[2], q3 = s.q[3];
  const __m128i tc_v = PerSegment(tc[0], tc[1]);
  const __m128i dp = _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(p2, _mm_add_epi16(p1, p1)), p0));
  const __m128i dq = _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(q2, _mm_add_epi16(q1, q1)), q0));
  const __m128i dpq = _mm_add_epi16(dp, dq);
  // A segment is filtered when d = dpq0 + dpq3 < beta; one with tc 0 would keep its samples anyway.
  const __m128i d = _mm_add_epi16(FirstLine(dpq), LastLine(dpq));
  const __m128i on =
      _mm_andnot_si128(_mm_cmpeq_epi16(tc_v, zero), _mm_cmplt_epi16(d, _mm_set1_epi16(static_cast<int16_t>(beta))));
  if (_mm_movemask_epi8(on) == 0) return false;
  // Strong filtering when lines 0 and 3 both qualify.
  const __m128i flat = _mm_add_epi16(_mm_abs_epi16(_mm_sub_epi16(p3, p0)), _mm_abs_epi16(_mm_sub_epi16(q0, q3)));
  const __m128i step = _mm_abs_epi16(_mm_sub_epi16(p0, q0));
  const __m128i line_strong = _mm_and_si128(
      _mm_and_si128(_mm_cmplt_epi16(_mm_add_epi16(dpq, dpq), _mm_set1_epi16(static_cast<int16_t>(beta >> 2))),
                    _mm_cmplt_epi16(flat, _mm_set1_epi16(static_cast<int16_t>(beta >> 3)))),
      _mm_cmplt_epi16(step, PerSegment((5 * tc[0] + 1) >> 1, (5 * tc[1] + 1) >> 1)));
  const __m128i strong = _mm_and_si128(on, _mm_and_si128(FirstLine(line_strong), LastLine(line_strong)));
  // Normal filtering: delta = (9 (q0 - p0) - 3 (q1 - p1) + 8) >> 4, used where |delta| < 10 tc.
  const __m128i d0 = _mm_sub_epi16(q0, p0);
  const __m128i d1 = _mm_sub_epi16(q1, p1);
  __m128i delta = _mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(d0, 3), d0), _mm_add_epi16(_mm_add_epi16(d1, d1), d1));
  delta = _mm_srai_epi16(_mm_add_epi16(delta, _mm_set1_epi16(8)), 4);
  const __m128i apply = _mm_andnot_si128(
      strong, _mm_and_si128(on, _mm_cmplt_epi16(_mm_abs_epi16(delta), _mm_mullo_epi16(tc_v, _mm_set1_epi16(10)))));
  delta = Clamp(delta, _mm_sub_epi16(zero, tc_v), tc_v);
  const __m128i side = _mm_set1_epi16(static_cast<int16_t>((beta + (beta >> 1)) >> 3));
  const __m128i half_tc = _mm_srai_epi16(tc_v, 1);
  const __m128i minus_half_tc = _mm_sub_epi16(zero, half_tc);
  const __m128i tc2 = _mm_add_epi16(tc_v, tc_v);
  const __m128i p0q0 = _mm_add_epi16(p0, q0);
  // Most pieces take one of the two filters only.
  const bool any_strong = _mm_movemask_epi8(strong) != 0;
  const bool any_normal = _mm_movemask_epi8(apply) != 0;
  if (filter_p) {
    if (any_normal) {
      // p0 + delta, and p1 + Clip3(-(tc >> 1), tc >> 1, (((p2 + p0 + 1) >> 1) - p1 + delta) >> 1) where
      // the segment's dp is below the side threshold.
      const __m128i de_p = _mm_cmplt_epi16(_mm_add_epi16(FirstLine(dp), LastLine(dp)), side);
      const __m128i avg = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p2, p0), one), 1);
      const __m128i m1 = Clamp(_mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(avg, p1), delta), 1), minus_half_tc, half_tc);
      s.p[0] = _mm_blendv_epi8(p0, _mm_add_epi16(p0, delta), apply);
      s.p[1] = _mm_blendv_epi8(p1, _mm_add_epi16(p1, m1), _mm_and_si128(apply, de_p));
    }
    if (any_strong) {
      // (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3, (p2 + p1 + p0 + q0 + 2) >> 2,
      // (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3, each within 2 tc of the old value.
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(p2, p1), p0q0);
      const __m128i n0 =
          _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sum, _mm_add_epi16(p1, p0q0)), _mm_add_epi16(q1, four)), 3);
      const __m128i n1 = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
      const __m128i n2 = _mm_srli_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p3, p3), _mm_add_epi16(p2, p2)), _mm_add_epi16(sum, four)), 3);
      s.p[0] = _mm_blendv_epi8(s.p[0], Clamp(n0, _mm_sub_epi16(p0, tc2), _mm_add_epi16(p0, tc2)), strong);
      s.p[1] = _mm_blendv_epi8(s.p[1], Clamp(n1, _mm_sub_epi16(p1, tc2), _mm_add_epi16(p1, tc2)), strong);
      s.p[2] = _mm_blendv_epi8(p2, Clamp(n2, _mm_sub_epi16(p2, tc2), _mm_add_epi16(p2, tc2)), strong);
    }
  }
  if (filter_q) {
    if (any_normal) {
      const __m128i de_q = _mm_cmplt_epi16(_mm_add_epi16(FirstLine(dq), LastLine(dq)), side);
      const __m128i avg = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2, q0), one), 1);
      const __m128i m1 = Clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(avg, q1), delta), 1), minus_half_tc, half_tc);
      s.q[0] = _mm_blendv_epi8(q0, _mm_sub_epi16(q0, delta), apply);
      s.q[1] = _mm_blendv_epi8(q1, _mm_add_epi16(q1, m1), _mm_and_si128(apply, de_q));
    }
    if (any_strong) {
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(q2, q1), p0q0);
      const __m128i n0 =
          _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sum, _mm_add_epi16(q1, p0q0)), _mm_add_epi16(p1, four)), 3);
      const __m128i n1 = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
      const __m128i n2 = _mm_srli_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q3, q3), _mm_add_epi16(q2, q2)), _mm_add_epi16(sum, four)), 3);
      s.q[0] = _mm_blendv_epi8(s.q[0], Clamp(n0, _mm_sub_epi16(q0, tc2), _mm_add_epi16(q0, tc2)), strong);
      s.q[1] = _mm_blendv_epi8(s.q[1], Clamp(n1, _mm_sub_epi16(q1, tc2), _mm_add_epi16(q1, tc2)), strong);
      s.q[2] = _mm_blendv_epi8(q2, Clamp(n2, _mm_sub_epi16(q2, tc2), _mm_add_epi16(q2, tc2)), strong);
    }
  }
  if (!any_normal && !any_strong) return false;
  return true;
}

void DeblockLumaHor(uint8_t* q0, ptrdiff_t stride, int beta, const int tc[2], bool filter_p, bool filter_q) {
  Piece s;
  for (int i = 0; i < 4; ++i) {
    s.p[i] = Load8(q0 - (i + 1) * stride);
    s.q[i] = Load8(q0 + i * stride);
  }
  if (!Filter(s, beta, tc, filter_p, filter_q)) return;
  for (int i = 0; i < 3; ++i) {
    if (filter_p) Store8(q0 - (i + 1) * stride, s.p[i]);
    if (filter_q) Store8(q0 + i * stride, s.q[i]);
  }
}

void DeblockLumaVer(uint8_t* q0, ptrdiff_t stride, int beta, const int tc[2], bool filter_p, bool filter_q) {
  // Eight lines of p3 p2 p1 p0 q0 q1 q2 q3, transposed into two positions a register, line k in byte k.
  __m128i r[8];
  for (int k = 0; k < 8; ++k) r[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + k * stride - 4));
  const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]);
  const __m128i t1 = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]);
  const __m128i t3 = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1);
  const __m128i u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
  const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
  const __m128i p32 = _mm_unpacklo_epi32(u0, u2);
  const __m128i p10 = _mm_unpackhi_epi32(u0, u2);
  const __m128i q01 = _mm_unpacklo_epi32(u1, u3);
  const __m128i q23 = _mm_unpackhi_epi32(u1, u3);
  const __m128i zero = _mm_setzero_si128();
  Piece s;
  s.p[3] = _mm_unpacklo_epi8(p32, zero);
  s.p[2] = _mm_unpackhi_epi8(p32, zero);
  s.p[1] = _mm_unpacklo_epi8(p10, zero);
  s.p[0] = _mm_unpackhi_epi8(p10, zero);
  s.q[0] = _mm_unpacklo_epi8(q01, zero);
  s.q[1] = _mm_unpackhi_epi8(q01, zero);
  s.q[2] = _mm_unpacklo_epi8(q23, zero);
  s.q[3] = _mm_unpackhi_epi8(q23, zero);
  if (!Filter(s, beta, tc, filter_p, filter_q)) return;
  // Back to lines: positions (p3, p1), (p2, p0), (q0, q2), (q1, q3) interleaved, then in order.
  const __m128i w0 = _mm_packus_epi16(s.p[3], s.p[2]);
  const __m128i w1 = _mm_packus_epi16(s.p[1], s.p[0]);
  const __m128i w2 = _mm_packus_epi16(s.q[0], s.q[1]);
  const __m128i w3 = _mm_packus_epi16(s.q[2], s.q[3]);
  const __m128i y0 = _mm_unpacklo_epi8(w0, w1);
  const __m128i y1 = _mm_unpackhi_epi8(w0, w1);
  const __m128i y2 = _mm_unpacklo_epi8(w2, w3);
  const __m128i y3 = _mm_unpackhi_epi8(w2, w3);
  const __m128i z0 = _mm_unpacklo_epi8(y0, y1);  // p3 p2 p1 p0 of lines 0 to 3
  const __m128i z1 = _mm_unpackhi_epi8(y0, y1);  // lines 4 to 7
  const __m128i z2 = _mm_unpacklo_epi8(y2, y3);  // q0 q1 q2 q3 of lines 0 to 3
  const __m128i z3 = _mm_unpackhi_epi8(y2, y3);
  const __m128i lines[4] = {_mm_unpacklo_epi32(z0, z2), _mm_unpackhi_epi32(z0, z2), _mm_unpacklo_epi32(z1, z3),
                            _mm_unpackhi_epi32(z1, z3)};
  for (int k = 0; k < 4; ++k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 + 2 * k * stride - 4), lines[k]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 + (2 * k + 1) * stride - 4), _mm_unpackhi_epi64(lines[k], lines[k]));
  }
}

}  // namespace

void InstallDeblockLuma(DspTable& table) {
  table.deblock_luma[0] = &DeblockLumaVer;
  table.deblock_luma[1] = &DeblockLumaHor;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d

// SSE4.1 luma deblocking: one edge segment of four lines, each line a 16-bit lane. The decisions read
// lines 0 and 3 of the same vectors; both filters are computed for all four lines at once and the lanes
// that the normal filter skips keep their samples. A vertical edge is transposed in and out.
#include <smmintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "h265_decoder/kernels/simd_kernels.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace {

inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(v));
}
inline void Store4(uint8_t* p, __m128i v) {
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
  std::memcpy(p, &bytes, 4);
}
inline __m128i Clamp(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
inline int Lane0(__m128i v) { return _mm_extract_epi16(v, 0); }
inline int Lane3(__m128i v) { return _mm_extract_epi16(v, 3); }

// The eight samples across the edge, p[i] and q[i] holding line k in lane k.
struct Segment {
  __m128i p[4];
  __m128i q[4];
};

// Filters `s` in place; false when the segment is left alone.
bool Filter(Segment& s, int beta, int tc, bool filter_p, bool filter_q) {
  const __m128i two = _mm_set1_epi16(2);
  const __m128i four = _mm_set1_epi16(4);
  const __m128i p0 = s.p[0], p1 = s.p[1], p2 = s.p[2], p3 = s.p[3];
  const __m128i q0 = s.q[0], q1 = s.q[1], q2 = s.q[2], q3 = s.q[3];
  const __m128i dp_v = _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(p2, _mm_add_epi16(p1, p1)), p0));
  const __m128i dq_v = _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(q2, _mm_add_epi16(q1, q1)), q0));
  const int dp0 = Lane0(dp_v), dp3 = Lane3(dp_v), dq0 = Lane0(dq_v), dq3 = Lane3(dq_v);
  const int dpq0 = dp0 + dq0;
  const int dpq3 = dp3 + dq3;
  if (dpq0 + dpq3 >= beta) return false;
  const __m128i flat_v = _mm_add_epi16(_mm_abs_epi16(_mm_sub_epi16(p3, p0)), _mm_abs_epi16(_mm_sub_epi16(q0, q3)));
  const __m128i step_v = _mm_abs_epi16(_mm_sub_epi16(p0, q0));
  const auto strong_line = [&](int dpq, int flat, int step) {
    return 2 * dpq < (beta >> 2) && flat < (beta >> 3) && step < ((5 * tc + 1) >> 1);
  };
  const bool strong =
      strong_line(dpq0, Lane0(flat_v), Lane0(step_v)) && strong_line(dpq3, Lane3(flat_v), Lane3(step_v));
  if (strong) {
    const __m128i tc2 = _mm_set1_epi16(static_cast<int16_t>(2 * tc));
    const __m128i p0q0 = _mm_add_epi16(p0, q0);
    if (filter_p) {
      // (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3, (p2 + p1 + p0 + q0 + 2) >> 2, (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(p2, p1), p0q0);
      const __m128i n0 =
          _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sum, _mm_add_epi16(p1, p0q0)), _mm_add_epi16(q1, four)), 3);
      const __m128i n1 = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
      const __m128i n2 = _mm_srli_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p3, p3), _mm_add_epi16(p2, p2)), _mm_add_epi16(sum, four)), 3);
      s.p[0] = Clamp(n0, _mm_sub_epi16(p0, tc2), _mm_add_epi16(p0, tc2));
      s.p[1] = Clamp(n1, _mm_sub_epi16(p1, tc2), _mm_add_epi16(p1, tc2));
      s.p[2] = Clamp(n2, _mm_sub_epi16(p2, tc2), _mm_add_epi16(p2, tc2));
    }
    if (filter_q) {
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(q2, q1), p0q0);
      const __m128i n0 =
          _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sum, _mm_add_epi16(q1, p0q0)), _mm_add_epi16(p1, four)), 3);
      const __m128i n1 = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
      const __m128i n2 = _mm_srli_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q3, q3), _mm_add_epi16(q2, q2)), _mm_add_epi16(sum, four)), 3);
      s.q[0] = Clamp(n0, _mm_sub_epi16(q0, tc2), _mm_add_epi16(q0, tc2));
      s.q[1] = Clamp(n1, _mm_sub_epi16(q1, tc2), _mm_add_epi16(q1, tc2));
      s.q[2] = Clamp(n2, _mm_sub_epi16(q2, tc2), _mm_add_epi16(q2, tc2));
    }
    return true;
  }
  const __m128i tc_v = _mm_set1_epi16(static_cast<int16_t>(tc));
  const __m128i minus_tc = _mm_set1_epi16(static_cast<int16_t>(-tc));
  // delta = (9 (q0 - p0) - 3 (q1 - p1) + 8) >> 4, used where |delta| < 10 tc.
  const __m128i d0 = _mm_sub_epi16(q0, p0);
  const __m128i d1 = _mm_sub_epi16(q1, p1);
  __m128i delta = _mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(d0, 3), d0), _mm_add_epi16(_mm_add_epi16(d1, d1), d1));
  delta = _mm_srai_epi16(_mm_add_epi16(delta, _mm_set1_epi16(8)), 4);
  const __m128i apply = _mm_cmplt_epi16(_mm_abs_epi16(delta), _mm_set1_epi16(static_cast<int16_t>(10 * tc)));
  delta = Clamp(delta, minus_tc, tc_v);
  const int dp = dp0 + dp3;
  const int dq = dq0 + dq3;
  const int side = (beta + (beta >> 1)) >> 3;
  const __m128i half_tc = _mm_set1_epi16(static_cast<int16_t>(tc >> 1));
  const __m128i minus_half_tc = _mm_set1_epi16(static_cast<int16_t>(-(tc >> 1)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i max = _mm_set1_epi16(255);
  const __m128i one = _mm_set1_epi16(1);
  if (filter_p) {
    s.p[0] = _mm_blendv_epi8(p0, Clamp(_mm_add_epi16(p0, delta), zero, max), apply);
    if (dp < side) {
      // p1 + Clip3(-(tc >> 1), tc >> 1, (((p2 + p0 + 1) >> 1) - p1 + delta) >> 1)
      const __m128i avg = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p2, p0), one), 1);
      const __m128i d = Clamp(_mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(avg, p1), delta), 1), minus_half_tc, half_tc);
      s.p[1] = _mm_blendv_epi8(p1, Clamp(_mm_add_epi16(p1, d), zero, max), apply);
    }
  }
  if (filter_q) {
    s.q[0] = _mm_blendv_epi8(q0, Clamp(_mm_sub_epi16(q0, delta), zero, max), apply);
    if (dq < side) {
      const __m128i avg = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2, q0), one), 1);
      const __m128i d = Clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(avg, q1), delta), 1), minus_half_tc, half_tc);
      s.q[1] = _mm_blendv_epi8(q1, Clamp(_mm_add_epi16(q1, d), zero, max), apply);
    }
  }
  return true;
}

void DeblockLumaHor(uint8_t* q0, ptrdiff_t stride, int beta, int tc, bool filter_p, bool filter_q) {
  Segment s;
  for (int i = 0; i < 4; ++i) {
    s.p[i] = Load4(q0 - (i + 1) * stride);
    s.q[i] = Load4(q0 + i * stride);
  }
  if (!Filter(s, beta, tc, filter_p, filter_q)) return;
  for (int i = 0; i < 3; ++i) {
    if (filter_p) Store4(q0 - (i + 1) * stride, s.p[i]);
    if (filter_q) Store4(q0 + i * stride, s.q[i]);
  }
}

void DeblockLumaVer(uint8_t* q0, ptrdiff_t stride, int beta, int tc, bool filter_p, bool filter_q) {
  // Rows of p3 p2 p1 p0 q0 q1 q2 q3, turned into one vector per position with line k in lane k.
  __m128i r[4];
  for (int k = 0; k < 4; ++k)
    r[k] = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + k * stride - 4)));
  const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]);
  const __m128i t1 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i t2 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i t3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i p32 = _mm_unpacklo_epi32(t0, t1);
  const __m128i p10 = _mm_unpackhi_epi32(t0, t1);
  const __m128i q01 = _mm_unpacklo_epi32(t2, t3);
  const __m128i q23 = _mm_unpackhi_epi32(t2, t3);
  Segment s;
  s.p[3] = p32;
  s.p[2] = _mm_unpackhi_epi64(p32, p32);
  s.p[1] = p10;
  s.p[0] = _mm_unpackhi_epi64(p10, p10);
  s.q[0] = q01;
  s.q[1] = _mm_unpackhi_epi64(q01, q01);
  s.q[2] = q23;
  s.q[3] = _mm_unpackhi_epi64(q23, q23);
  if (!Filter(s, beta, tc, filter_p, filter_q)) return;
  const __m128i a = _mm_unpacklo_epi16(s.p[3], s.p[2]);
  const __m128i b = _mm_unpacklo_epi16(s.p[1], s.p[0]);
  const __m128i c = _mm_unpacklo_epi16(s.q[0], s.q[1]);
  const __m128i d = _mm_unpacklo_epi16(s.q[2], s.q[3]);
  const __m128i ab01 = _mm_unpacklo_epi32(a, b);
  const __m128i ab23 = _mm_unpackhi_epi32(a, b);
  const __m128i cd01 = _mm_unpacklo_epi32(c, d);
  const __m128i cd23 = _mm_unpackhi_epi32(c, d);
  const __m128i rows[4] = {_mm_unpacklo_epi64(ab01, cd01), _mm_unpackhi_epi64(ab01, cd01),
                           _mm_unpacklo_epi64(ab23, cd23), _mm_unpackhi_epi64(ab23, cd23)};
  for (int k = 0; k < 4; ++k)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 + k * stride - 4), _mm_packus_epi16(rows[k], rows[k]));
}

}  // namespace

void InstallDeblockLuma(DspTable& table) {
  table.deblock_luma[0] = &DeblockLumaVer;
  table.deblock_luma[1] = &DeblockLumaHor;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d

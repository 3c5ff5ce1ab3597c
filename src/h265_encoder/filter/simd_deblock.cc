// The luma edge filter of 8 lines in vector form: the lines are the 16-bit lanes of one register per sample
// position across the edge (p3 .. q3), so both segments are filtered in one pass. The decisions of a segment
// come from its lines 0 and 3, as in the plain kernel, and become lane masks.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "h265_common/filter_tables.h"
#include "h265_encoder/filter/filter_kernels.h"
#include "simd/scalar.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__SSE4_1__)

namespace {

struct Across {
  __m128i p[4], q[4];  // p[0] = p0 next to the edge; lanes = lines 0..7
};

// Filters the eight lines; false when no segment passes its decisions (nothing changes).
bool FilterLines(Across& a, uint8_t bs0, uint8_t bs1, int qp_p, int qp_q, int beta_offset, int tc_offset) {
  const int qpl = (qp_p + qp_q + 1) >> 1;
  const int beta = ovx_h265::kDeblockBeta[ovx::simd::OVX_SIMD_NS::Clamp(qpl + 2 * beta_offset, 0, 51)];
  const uint8_t bs[2] = {bs0, bs1};
  const __m128i two = _mm_set1_epi16(2);
  const __m128i dp = _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(a.p[2], _mm_slli_epi16(a.p[1], 1)), a.p[0]));
  const __m128i dq = _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(a.q[2], _mm_slli_epi16(a.q[1], 1)), a.q[0]));
  const __m128i outer =
      _mm_add_epi16(_mm_abs_epi16(_mm_sub_epi16(a.p[3], a.p[0])), _mm_abs_epi16(_mm_sub_epi16(a.q[0], a.q[3])));
  const __m128i step = _mm_abs_epi16(_mm_sub_epi16(a.p[0], a.q[0]));
  alignas(16) int16_t vdp[8], vdq[8], vouter[8], vstep[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(vdp), dp);
  _mm_store_si128(reinterpret_cast<__m128i*>(vdq), dq);
  _mm_store_si128(reinterpret_cast<__m128i*>(vouter), outer);
  _mm_store_si128(reinterpret_cast<__m128i*>(vstep), step);

  // Each segment's tc and filter choices, uniform over its four lanes; a segment that fails its decision
  // keeps tc 0 and no filter, so its lanes stay unchanged.
  int tc[2] = {}, strong[2] = {}, normal[2] = {}, dep[2] = {}, deq[2] = {};
  bool any = false;
  for (int s = 0; s < 2; ++s) {
    if (bs[s] == 0) continue;
    const int t = ovx_h265::kDeblockTc[ovx::simd::OVX_SIMD_NS::Clamp(qpl + 2 * (bs[s] - 1) + 2 * tc_offset, 0, 53)];
    const int l0 = 4 * s, l3 = 4 * s + 3;
    const int d = vdp[l0] + vdq[l0] + vdp[l3] + vdq[l3];
    if (d >= beta) continue;
    any = true;
    const auto strong_line = [&](int l) {
      return 2 * (vdp[l] + vdq[l]) < (beta >> 2) && vouter[l] < (beta >> 3) && vstep[l] < ((5 * t + 1) >> 1);
    };
    const bool is_strong = strong_line(l0) && strong_line(l3);
    const int side = (beta + (beta >> 1)) >> 3;
    tc[s] = t;
    strong[s] = is_strong ? -1 : 0;
    normal[s] = is_strong ? 0 : -1;
    dep[s] = vdp[l0] + vdp[l3] < side ? -1 : 0;
    deq[s] = vdq[l0] + vdq[l3] < side ? -1 : 0;
  }
  if (!any) return false;
  // Built in registers: lanes stored one by one and loaded as a vector would stall on the stores.
  const auto segments = [](const int(&v)[2]) {
    return _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(v[0])), _mm_set1_epi16(static_cast<int16_t>(v[1])));
  };
  const __m128i vtc = segments(tc), ms = segments(strong), mnormal = segments(normal);
  const __m128i mdep = segments(dep), mdeq = segments(deq);
  const __m128i tc2 = _mm_slli_epi16(vtc, 1), ntc2 = _mm_sub_epi16(_mm_setzero_si128(), tc2);
  const __m128i four = _mm_set1_epi16(4);
  const __m128i P0 = a.p[0], P1 = a.p[1], P2 = a.p[2], P3 = a.p[3];
  const __m128i Q0 = a.q[0], Q1 = a.q[1], Q2 = a.q[2], Q3 = a.q[3];
  const auto clip_around = [&](__m128i x, __m128i v) {
    return _mm_add_epi16(x, _mm_min_epi16(tc2, _mm_max_epi16(ntc2, _mm_sub_epi16(v, x))));
  };
  const __m128i p0q0 = _mm_add_epi16(P0, Q0);
  // Strong filter.
  const __m128i sp0 = clip_around(
      P0,
      _mm_srai_epi16(
          _mm_add_epi16(_mm_add_epi16(P2, _mm_slli_epi16(_mm_add_epi16(P1, p0q0), 1)), _mm_add_epi16(Q1, four)), 3));
  const __m128i sp1 =
      clip_around(P1, _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(P2, P1), _mm_add_epi16(p0q0, two)), 2));
  const __m128i sp2 = clip_around(
      P2, _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(P3, 1), _mm_mullo_epi16(P2, _mm_set1_epi16(3))),
                                       _mm_add_epi16(_mm_add_epi16(P1, p0q0), four)),
                         3));
  const __m128i sq0 = clip_around(
      Q0,
      _mm_srai_epi16(
          _mm_add_epi16(_mm_add_epi16(Q2, _mm_slli_epi16(_mm_add_epi16(Q1, p0q0), 1)), _mm_add_epi16(P1, four)), 3));
  const __m128i sq1 =
      clip_around(Q1, _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(Q2, Q1), _mm_add_epi16(p0q0, two)), 2));
  const __m128i sq2 = clip_around(
      Q2, _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(Q3, 1), _mm_mullo_epi16(Q2, _mm_set1_epi16(3))),
                                       _mm_add_epi16(_mm_add_epi16(Q1, p0q0), four)),
                         3));
  // Normal filter.
  const __m128i delta0 =
      _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_mullo_epi16(_mm_sub_epi16(Q0, P0), _mm_set1_epi16(9)),
                                                 _mm_mullo_epi16(_mm_sub_epi16(Q1, P1), _mm_set1_epi16(3))),
                                   _mm_set1_epi16(8)),
                     4);
  const __m128i ok =
      _mm_and_si128(mnormal, _mm_cmpgt_epi16(_mm_mullo_epi16(vtc, _mm_set1_epi16(10)), _mm_abs_epi16(delta0)));
  const __m128i ntc = _mm_sub_epi16(_mm_setzero_si128(), vtc);
  const __m128i delta = _mm_min_epi16(vtc, _mm_max_epi16(ntc, delta0));
  const __m128i half = _mm_srai_epi16(vtc, 1), nhalf = _mm_sub_epi16(_mm_setzero_si128(), half);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i np0 = _mm_add_epi16(P0, delta), nq0 = _mm_sub_epi16(Q0, delta);
  const __m128i np1 = _mm_add_epi16(
      P1,
      _mm_min_epi16(
          half,
          _mm_max_epi16(
              nhalf,
              _mm_srai_epi16(
                  _mm_add_epi16(_mm_sub_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(P2, P0), one), 1), P1), delta),
                  1))));
  const __m128i nq1 = _mm_add_epi16(
      Q1,
      _mm_min_epi16(
          half,
          _mm_max_epi16(
              nhalf,
              _mm_srai_epi16(
                  _mm_sub_epi16(_mm_sub_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(Q2, Q0), one), 1), Q1), delta),
                  1))));
  // Lane selection: strong, else normal where allowed, else unchanged. Clip1 is the pack's saturation.
  const auto pick = [](__m128i mask, __m128i yes, __m128i no) { return _mm_blendv_epi8(no, yes, mask); };
  a.p[0] = pick(ms, sp0, pick(ok, np0, P0));
  a.q[0] = pick(ms, sq0, pick(ok, nq0, Q0));
  a.p[1] = pick(ms, sp1, pick(_mm_and_si128(ok, mdep), np1, P1));
  a.q[1] = pick(ms, sq1, pick(_mm_and_si128(ok, mdeq), nq1, Q1));
  a.p[2] = pick(ms, sp2, P2);
  a.q[2] = pick(ms, sq2, Q2);
  return true;
}

__m128i Widen(__m128i bytes) { return _mm_cvtepu8_epi16(bytes); }
__m128i Narrow(__m128i lanes) { return _mm_packus_epi16(lanes, lanes); }

// Transposes 8 rows of 8 bytes (the low halves of r[0..7]) in place.
void Transpose8x8(__m128i (&r)[8]) {
  const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  const __m128i v0 = _mm_unpacklo_epi32(u0, u2), v1 = _mm_unpackhi_epi32(u0, u2);
  const __m128i v2 = _mm_unpacklo_epi32(u1, u3), v3 = _mm_unpackhi_epi32(u1, u3);
  r[0] = v0, r[1] = _mm_srli_si128(v0, 8), r[2] = v1, r[3] = _mm_srli_si128(v1, 8);
  r[4] = v2, r[5] = _mm_srli_si128(v2, 8), r[6] = v3, r[7] = _mm_srli_si128(v3, 8);
}

// Whether either segment passes its d < beta decision, from lines 0 and 3 of each (lines `along` apart,
// samples `across` apart). Pieces of detailed content often pass neither: the vertical edge then leaves
// after six samples of four lines, before it loads and transposes the whole block.
bool AnySegmentFilters(const uint8_t* q0, ptrdiff_t across, ptrdiff_t along, uint8_t bs0, uint8_t bs1, int qp_p,
                       int qp_q, int beta_offset) {
  const int qpl = (qp_p + qp_q + 1) >> 1;
  const int beta = ovx_h265::kDeblockBeta[ovx::simd::OVX_SIMD_NS::Clamp(qpl + 2 * beta_offset, 0, 51)];
  const auto activity = [&](int line) {
    const uint8_t* q = q0 + line * along;
    return std::abs(q[-3 * across] - 2 * q[-2 * across] + q[-across]) + std::abs(q[2 * across] - 2 * q[across] + q[0]);
  };
  return (bs0 != 0 && activity(0) + activity(3) < beta) || (bs1 != 0 && activity(4) + activity(7) < beta);
}

}  // namespace

int32_t DeblockLumaHorEdge(uint8_t* p0, uint8_t* q0, uint8_t bs0, uint8_t bs1, int8_t qp_p, int8_t qp_q,
                           ptrdiff_t across, ptrdiff_t along, int32_t beta_offset_div2, int32_t tc_offset_div2,
                           int8_t p_protected, int8_t q_protected) {
  (void)p0, (void)along;
  Across a;
  for (int k = 0; k < 4; ++k) {
    a.p[k] = Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 - (k + 1) * across)));
    a.q[k] = Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + k * across)));
  }
  if (!FilterLines(a, bs0, bs1, qp_p, qp_q, beta_offset_div2, tc_offset_div2)) return 0;
  for (int k = 0; k < 3; ++k) {
    if (p_protected == 0) _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 - (k + 1) * across), Narrow(a.p[k]));
    if (q_protected == 0) _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 + k * across), Narrow(a.q[k]));
  }
  return 0;
}

int32_t DeblockLumaVerEdge(uint8_t* p0, uint8_t* q0, uint8_t bs0, uint8_t bs1, int8_t qp_p, int8_t qp_q,
                           ptrdiff_t across, ptrdiff_t along, int32_t beta_offset_div2, int32_t tc_offset_div2,
                           int8_t p_protected, int8_t q_protected) {
  (void)p0, (void)across;
  if (!AnySegmentFilters(q0, 1, along, bs0, bs1, qp_p, qp_q, beta_offset_div2)) return 0;
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 - 4 + i * along));
  Transpose8x8(r);  // r[k] = column q0 - 4 + k over the eight lines
  Across a;
  for (int k = 0; k < 4; ++k) {
    a.p[k] = Widen(r[3 - k]);
    a.q[k] = Widen(r[4 + k]);
  }
  if (!FilterLines(a, bs0, bs1, qp_p, qp_q, beta_offset_div2, tc_offset_div2)) return 0;
  for (int k = 0; k < 4; ++k) {
    r[3 - k] = Narrow(a.p[k]);
    r[4 + k] = Narrow(a.q[k]);
  }
  Transpose8x8(r);
  for (int i = 0; i < 8; ++i) {
    uint8_t* line = q0 - 4 + i * along;
    if (p_protected == 0 && q_protected == 0) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(line), r[i]);
      continue;
    }
    alignas(16) uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), r[i]);
    if (p_protected != 0) {
      std::memcpy(line + 4, bytes + 4, 4);
    } else {
      std::memcpy(line, bytes, 4);
    }
  }
  return 0;
}

#endif  // __SSE4_1__

}  // namespace ovx_h265e::OVX_SIMD_NS

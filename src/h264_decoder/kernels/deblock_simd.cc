// Vector deblocking of the decoder (H.264 8.7.2): luma edges of sixteen samples and chroma edges of eight,
// on unsigned bytes. The extended-MMX forms filter eight lanes in the low half
// of a register. Each gives exactly the samples of its C form.
#include <emmintrin.h>

#include <cstring>

#include "h264_decoder/kernels/deblock_luma_simd.h"
#include "h264_decoder/kernels/simd_kernels.h"
#include "h264_decoder/kernels/simd_util.h"
#include "simd/deblock.h"
#include "simd/vec.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {
namespace {

// Luma deblocking on sixteen positions along an edge, as eight rows of samples p3 .. q3 across it.
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
// Lanes where a < b, for unsigned bytes.
inline __m128i Less(__m128i a, __m128i b) {
  return _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(a, b), a), _mm_set1_epi8(-1));
}

using ovx::simd::OVX_SIMD_NS::EdgeRows;

// The normal filter (bS 1 to 3) on bytes, all sixteen lanes at once. False when no sample passes the
// edge tests: then nothing changes.
//   delta = ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3 is v - 161 with
//   v = avg(avg(avg(p1, 255 - q1), 3), (p0 ^ q0) & 1) + avg(q0, 255 - p0), avg rounding up: the first term
//   is 33 + floor((floor((p1 - q1) / 4) + ((q0 - p0) & 1) + 1) / 2), the second 128 + floor((q0 - p0) / 2).
//   v saturates only where delta exceeds 94, far beyond any tc (at most 27).
//   p1 + Clip3(-tc0, tc0, (p2 + avg(p0, q0) - 2 p1) >> 1) is the floor average of p2 and avg(p0, q0)
//   held between p1 - tc0 and p1 + tc0.
inline __m128i FloorAvg(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}
inline __m128i Blend(__m128i mask, __m128i v, __m128i old) {
  return _mm_or_si128(_mm_and_si128(mask, v), _mm_andnot_si128(mask, old));
}
// p0 + delta and q0 - delta, delta held to -tc .. tc: the common step of the normal filters.
[[gnu::always_inline]] inline void AdjustP0Q0(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, __m128i tc) {
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i v =
      _mm_adds_epu8(_mm_avg_epu8(_mm_avg_epu8(_mm_avg_epu8(p1, _mm_xor_si128(q1, ones)), _mm_set1_epi8(3)),
                                 _mm_and_si128(_mm_xor_si128(p0, q0), _mm_set1_epi8(1))),
                    _mm_avg_epu8(q0, _mm_xor_si128(p0, ones)));
  const __m128i bias = _mm_set1_epi8(static_cast<char>(161));
  const __m128i up = _mm_min_epu8(_mm_subs_epu8(v, bias), tc);
  const __m128i down = _mm_min_epu8(_mm_subs_epu8(bias, v), tc);
  p0 = _mm_subs_epu8(_mm_adds_epu8(p0, up), down);
  q0 = _mm_subs_epu8(_mm_adds_epu8(q0, down), up);
}
// Inlined into each kernel, so that the rows stay in registers.
[[gnu::always_inline]] inline bool FilterNormal(EdgeRows& r, int alpha, int beta, __m128i tc0_bytes) {
  __m128i& p2 = r.p[2].v;
  __m128i& p1 = r.p[1].v;
  __m128i& p0 = r.p[0].v;
  __m128i& q0 = r.q[0].v;
  __m128i& q1 = r.q[1].v;
  __m128i& q2 = r.q[2].v;
  const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
  const __m128i b = _mm_set1_epi8(static_cast<char>(beta));
  const __m128i on =
      _mm_and_si128(_mm_and_si128(Less(AbsDiff(p0, q0), a), Less(AbsDiff(p1, p0), b)),
                    _mm_and_si128(Less(AbsDiff(q1, q0), b), _mm_cmpgt_epi8(tc0_bytes, _mm_set1_epi8(-1))));
  if (_mm_movemask_epi8(on) == 0) return false;
  const __m128i ap = _mm_and_si128(on, Less(AbsDiff(p2, p0), b));
  const __m128i aq = _mm_and_si128(on, Less(AbsDiff(q2, q0), b));
  const __m128i tc0 = _mm_and_si128(tc0_bytes, on);
  const __m128i tc = _mm_sub_epi8(_mm_sub_epi8(tc0, ap), aq);  // a set mask byte is -1
  const __m128i avg = _mm_avg_epu8(p0, q0);
  auto side = [&](__m128i x1, __m128i x2) {
    const __m128i f = FloorAvg(x2, avg);
    return _mm_min_epu8(_mm_max_epu8(f, _mm_subs_epu8(x1, tc0)), _mm_adds_epu8(x1, tc0));
  };
  const __m128i p1_in = p1, q1_in = q1;
  p1 = Blend(ap, side(p1, p2), p1);
  q1 = Blend(aq, side(q1, q2), q1);
  AdjustP0Q0(p1_in, p0, q0, q1_in, tc);
  return true;
}

// The strong filter (bS 4) on bytes, all sixteen lanes at once. False when no sample passes the edge tests:
// then nothing changes. Every sum of H.264 8.7.2.4 is a rounded quarter of four bytes, built from rounding
// averages:
//   (a + b + c + d + 2) >> 2 is avg(avg(a, b), avg(c, d)), less one where a pair sum is odd and the two
//   averages differ in parity;
//   p0: (p2 + 2 p1 + 2 p0 + 2 q0 + q1 + 4) >> 3 is the quarter of p1, p0, q0 and the floor average of p2
//   and q1 (the dropped half never reaches the next multiple of 8);
//   p2: (2 p3 + 3 p2 + p1 + p0 + q0 + 4) >> 3 is the quarter of p3, p2, the floor average of p2 and p1 and
//   the floor average of p0 and q0, the latter raised by one where both pair sums are odd;
//   the weak p0: (2 p1 + p0 + q1 + 2) >> 2 is avg(floor average of p0 and q1, p1).
inline __m128i Odd(__m128i a, __m128i b) { return _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)); }
inline __m128i Quarter(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_avg_epu8(a, b), cd = _mm_avg_epu8(c, d);
  const __m128i odd = _mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
  return _mm_sub_epi8(_mm_avg_epu8(ab, cd), _mm_and_si128(odd, Odd(ab, cd)));
}
// p0, p1 and p2 of one side (x0 = p0, y0 = q0 and so on for the p side; mirrored for the q side).
struct StrongSide {
  __m128i x0, x1, x2;
};
inline StrongSide StrongSums(__m128i x3, __m128i x2, __m128i x1, __m128i x0, __m128i y0, __m128i y1) {
  const __m128i mid = FloorAvg(x0, y0), near = FloorAvg(x2, x1);
  const __m128i mid_up = _mm_add_epi8(mid, _mm_and_si128(Odd(x0, y0), Odd(x2, x1)));
  return {Quarter(x1, FloorAvg(x2, y1), x0, y0), Quarter(x2, x1, x0, y0), Quarter(x3, x2, near, mid_up)};
}
[[gnu::always_inline]] inline bool FilterStrong(EdgeRows& r, int alpha, int beta) {
  __m128i &p3 = r.p[3].v, &p2 = r.p[2].v, &p1 = r.p[1].v, &p0 = r.p[0].v;
  __m128i &q0 = r.q[0].v, &q1 = r.q[1].v, &q2 = r.q[2].v, &q3 = r.q[3].v;
  const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
  const __m128i b = _mm_set1_epi8(static_cast<char>(beta));
  const __m128i strong_limit = _mm_set1_epi8(static_cast<char>((alpha >> 2) + 2));
  const __m128i d0 = AbsDiff(p0, q0);
  const __m128i on = _mm_and_si128(_mm_and_si128(Less(d0, a), Less(AbsDiff(p1, p0), b)), Less(AbsDiff(q1, q0), b));
  if (_mm_movemask_epi8(on) == 0) return false;
  const __m128i strong = _mm_and_si128(on, Less(d0, strong_limit));
  const __m128i ap = _mm_and_si128(strong, Less(AbsDiff(p2, p0), b));
  const __m128i aq = _mm_and_si128(strong, Less(AbsDiff(q2, q0), b));
  const StrongSide sp = StrongSums(p3, p2, p1, p0, q0, q1), sq = StrongSums(q3, q2, q1, q0, p0, p1);
  const __m128i wp0 = _mm_avg_epu8(FloorAvg(p0, q1), p1), wq0 = _mm_avg_epu8(FloorAvg(q0, p1), q1);
  p0 = Blend(on, Blend(ap, sp.x0, wp0), p0);
  p1 = Blend(ap, sp.x1, p1);
  p2 = Blend(ap, sp.x2, p2);
  q0 = Blend(on, Blend(aq, sq.x0, wq0), q0);
  q1 = Blend(aq, sq.x1, q1);
  q2 = Blend(aq, sq.x2, q2);
  return true;
}

inline __m128i Tc0Bytes(const int8_t* tc0) {
  return _mm_setr_epi8(tc0[0], tc0[0], tc0[0], tc0[0], tc0[1], tc0[1], tc0[1], tc0[1], tc0[2], tc0[2], tc0[2], tc0[2],
                       tc0[3], tc0[3], tc0[3], tc0[3]);
}

// The rows across a horizontal edge, `rows` on each side: p2 .. q2 for the normal filter, which leaves p3 and
// q3 zero, p3 .. q3 for the strong one. Back, the rows each changes: p1 .. q1, or p2 .. q2.
constexpr int kNormalReads = 3, kNormalWrites = 2, kStrongReads = 4, kStrongWrites = 3;
EdgeRows LoadHor(const uint8_t* pix, int s, int rows) {
  EdgeRows r;
  r.p[3].v = r.q[3].v = _mm_setzero_si128();
  for (int k = 0; k < rows; ++k) {
    r.p[k].v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix - (k + 1) * s));
    r.q[k].v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + k * s));
  }
  return r;
}
void StoreHor(uint8_t* pix, int s, const EdgeRows& r, int rows) {
  for (int k = 0; k < rows; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pix - (k + 1) * s), r.p[k].v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + k * s), r.q[k].v);
  }
}

// 16 rows of 8 samples around a vertical edge as the columns p3 .. q3, through the shared transposes.
EdgeRows LoadVer(uint8_t* pix, int s) {
  namespace simd = ovx::simd::OVX_SIMD_NS;
  simd::V128 rows[16], cols[8];
  for (int i = 0; i < 16; ++i) rows[i] = simd::Load64(pix + i * s - 4);
  simd::Transpose16x8(rows, cols);
  EdgeRows r;
  for (int k = 0; k < 4; ++k) {
    r.p[k] = cols[3 - k];
    r.q[k] = cols[4 + k];
  }
  return r;
}
void StoreVer(uint8_t* pix, int s, const EdgeRows& r) {
  namespace simd = ovx::simd::OVX_SIMD_NS;
  simd::V128 cols[8], rows[16];
  for (int k = 0; k < 4; ++k) {
    cols[3 - k] = r.p[k];
    cols[4 + k] = r.q[k];
  }
  simd::Transpose8x16(cols, rows);
  for (int i = 0; i < 16; ++i) simd::Store64(pix + i * s - 4, rows[i]);
}

// The normal filter changes only p1 .. q1: those four columns back to sixteen rows of four samples.
void StoreVerInner(uint8_t* pix, int s, const EdgeRows& r) {
  const __m128i d0 = _mm_unpacklo_epi8(r.p[1].v, r.p[0].v), d1 = _mm_unpackhi_epi8(r.p[1].v, r.p[0].v);
  const __m128i e0 = _mm_unpacklo_epi8(r.q[0].v, r.q[1].v), e1 = _mm_unpackhi_epi8(r.q[0].v, r.q[1].v);
  const __m128i rows[4] = {_mm_unpacklo_epi16(d0, e0), _mm_unpackhi_epi16(d0, e0), _mm_unpacklo_epi16(d1, e1),
                           _mm_unpackhi_epi16(d1, e1)};
  for (int k = 0; k < 4; ++k) {
    uint8_t* row = pix + 4 * k * s - 2;
    Store4(row, rows[k]);
    Store4(row + s, _mm_srli_si128(rows[k], 4));
    Store4(row + 2 * s, _mm_srli_si128(rows[k], 8));
    Store4(row + 3 * s, _mm_srli_si128(rows[k], 12));
  }
}

}  // namespace

void AvcdDeblockLumaHor16x8_Sse2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  EdgeRows e = LoadHor(pix, stride, kNormalReads);
  if (FilterNormal(e, alpha, beta, Tc0Bytes(tc0))) StoreHor(pix, stride, e, kNormalWrites);
}
void AvcdDeblockLumaVer8x16_Sse2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  EdgeRows e = LoadVer(pix, stride);
  if (FilterNormal(e, alpha, beta, Tc0Bytes(tc0))) StoreVerInner(pix, stride, e);
}
// bS 4. Edges whose thresholds filter nothing are not read.
void AvcdDeblockLumaHor16x8Intra_Sse2(uint8_t* pix, int stride, int alpha, int beta) {
  if (alpha <= 0 || beta <= 0) return;
  EdgeRows e = LoadHor(pix, stride, kStrongReads);
  if (FilterStrong(e, alpha, beta)) StoreHor(pix, stride, e, kStrongWrites);
}
void AvcdDeblockLumaVer8x16Intra_Sse2(uint8_t* pix, int stride, int alpha, int beta) {
  if (alpha <= 0 || beta <= 0) return;
  EdgeRows e = LoadVer(pix, stride);
  if (FilterStrong(e, alpha, beta)) StoreVer(pix, stride, e);
}

namespace {

// The extended-MMX luma filters: eight columns of a horizontal edge in the low half of each register
// (the upper lanes hold zeros and are never stored). The bS 1..3 form reads tc0[0] and tc0[1].
inline __m128i Tc0Bytes8(const int8_t* tc0) {
  return _mm_setr_epi8(tc0[0], tc0[0], tc0[0], tc0[0], tc0[1], tc0[1], tc0[1], tc0[1], -1, -1, -1, -1, -1, -1, -1, -1);
}
EdgeRows LoadHor8(const uint8_t* pix, int s, int rows) {
  EdgeRows r;
  r.p[3].v = r.q[3].v = _mm_setzero_si128();
  for (int k = 0; k < rows; ++k) {
    r.p[k].v = Load8(pix - (k + 1) * s);
    r.q[k].v = Load8(pix + k * s);
  }
  return r;
}
void StoreHor8(uint8_t* pix, int s, const EdgeRows& r, int rows) {
  for (int k = 0; k < rows; ++k) {
    Store8(pix - (k + 1) * s, r.p[k].v);
    Store8(pix + k * s, r.q[k].v);
  }
}

}  // namespace

void AvcdDeblockLumaHor8x8_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  EdgeRows e = LoadHor8(pix, stride, kNormalReads);
  if (FilterNormal(e, alpha, beta, Tc0Bytes8(tc0))) StoreHor8(pix, stride, e, kNormalWrites);
}
void AvcdDeblockLumaHor8x8Intra_Mmx2(uint8_t* pix, int stride, int alpha, int beta) {
  if (alpha <= 0 || beta <= 0) return;
  EdgeRows e = LoadHor8(pix, stride, kStrongReads);
  if (ovx::simd::OVX_SIMD_NS::LumaStrong<8>(e, alpha, beta)) StoreHor8(pix, stride, e, kStrongWrites);
}

namespace {

// Sixteen columns as two calls, the right half with tc0[2] and tc0[3].
void AvcdDeblockLumaHor16x8_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  AvcdDeblockLumaHor8x8_Mmx2(pix, stride, alpha, beta, tc0);
  AvcdDeblockLumaHor8x8_Mmx2(pix + 8, stride, alpha, beta, tc0 + 2);
}
void AvcdDeblockLumaHor16x8Intra_Mmx2(uint8_t* pix, int stride, int alpha, int beta) {
  AvcdDeblockLumaHor8x8Intra_Mmx2(pix, stride, alpha, beta);
  AvcdDeblockLumaHor8x8Intra_Mmx2(pix + 8, stride, alpha, beta);
}
// Vertical edges: the sixteen lines p3 .. q3 transposed into a scratch block of 16-byte rows, filtered there
// as a horizontal edge eight columns at a time, and transposed back.
struct alignas(16) EdgeScratch {
  uint8_t rows[8][16];
};
inline void ToScratch(const EdgeRows& r, EdgeScratch& s) {
  for (int k = 0; k < 4; ++k) {
    _mm_store_si128(reinterpret_cast<__m128i*>(s.rows[3 - k]), r.p[k].v);
    _mm_store_si128(reinterpret_cast<__m128i*>(s.rows[4 + k]), r.q[k].v);
  }
}
inline EdgeRows FromScratch(const EdgeScratch& s) {
  EdgeRows r;
  for (int k = 0; k < 4; ++k) {
    r.p[k].v = _mm_load_si128(reinterpret_cast<const __m128i*>(s.rows[3 - k]));
    r.q[k].v = _mm_load_si128(reinterpret_cast<const __m128i*>(s.rows[4 + k]));
  }
  return r;
}

}  // namespace

void AvcdDeblockLumaVer8x16_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  EdgeScratch s;
  ToScratch(LoadVer(pix, stride), s);
  AvcdDeblockLumaHor8x8_Mmx2(s.rows[4], 16, alpha, beta, tc0);
  AvcdDeblockLumaHor8x8_Mmx2(s.rows[4] + 8, 16, alpha, beta, tc0 + 2);
  StoreVerInner(pix, stride, FromScratch(s));
}
void AvcdDeblockLumaVer8x16Intra_Mmx2(uint8_t* pix, int stride, int alpha, int beta) {
  if (alpha <= 0 || beta <= 0) return;
  EdgeScratch s;
  ToScratch(LoadVer(pix, stride), s);
  AvcdDeblockLumaHor8x8Intra_Mmx2(s.rows[4], 16, alpha, beta);
  AvcdDeblockLumaHor8x8Intra_Mmx2(s.rows[4] + 8, 16, alpha, beta);
  StoreVer(pix, stride, FromScratch(s));
}

namespace {

// Chroma deblocking on the eight positions along an edge in the low halves: p1, p0, q0, q1 on bytes as the
// luma filter, `tc0v` the tc0 of each lane (-1 where nothing is filtered). False when nothing changes.
// (2 p1 + p0 + q1 + 2) >> 2 is avg(floor average of p0 and q1, p1).
[[gnu::always_inline]] inline bool FilterChroma(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, int alpha, int beta,
                                                __m128i tc0v, bool intra) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
  const __m128i b = _mm_set1_epi8(static_cast<char>(beta));
  __m128i on =
      _mm_and_si128(_mm_and_si128(Less(AbsDiff(p0, q0), a), Less(AbsDiff(p1, p0), b)), Less(AbsDiff(q1, q0), b));
  if (intra) {
    if ((_mm_movemask_epi8(on) & 0xFF) == 0) return false;
    // bS 4, on bytes: no lane is widened.
    const __m128i sp0 = _mm_avg_epu8(FloorAvg(p0, q1), p1), sq0 = _mm_avg_epu8(FloorAvg(q0, p1), q1);
    p0 = Blend(on, sp0, p0);
    q0 = Blend(on, sq0, q0);
    return true;
  }
  on = _mm_and_si128(on, _mm_cmpgt_epi8(tc0v, _mm_set1_epi8(-1)));
  if (_mm_movemask_epi8(on) == 0) return false;
  const __m128i tc = _mm_and_si128(_mm_sub_epi8(tc0v, _mm_set1_epi8(-1)), on);
  AdjustP0Q0(p1, p0, q0, q1, tc);
  return true;
}

// tc0 of each lane: one value per two positions along the edge (the upper eight lanes unused, -1). Null
// for the strong filter, which takes none.
inline __m128i ChromaTc0(const int8_t* tc0) {
  if (tc0 == nullptr) return _mm_setzero_si128();
  int32_t v;
  std::memcpy(&v, tc0, 4);
  const __m128i x = _mm_cvtsi32_si128(v);
  const __m128i pairs = _mm_unpacklo_epi8(x, x);
  return _mm_or_si128(pairs, _mm_set_epi32(-1, -1, 0, 0));
}

// One plane: eight positions in the low half, shared by the horizontal-edge and vertical-edge kernels.
[[gnu::always_inline]] inline bool deblock_chroma_core_mmx2(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1,
                                                            int alpha, int beta, const int8_t* tc0) {
  return FilterChroma(p1, p0, q0, q1, alpha, beta, ChromaTc0(tc0), false);
}
[[gnu::always_inline]] inline bool deblock_chroma_intra_core_mmx2(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1,
                                                                  int alpha, int beta) {
  return FilterChroma(p1, p0, q0, q1, alpha, beta, ChromaTc0(nullptr), true);
}
template <bool Intra>
inline bool ChromaCore(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, int alpha, int beta, const int8_t* tc0) {
  if constexpr (Intra) {
    return deblock_chroma_intra_core_mmx2(p1, p0, q0, q1, alpha, beta);
  } else {
    return deblock_chroma_core_mmx2(p1, p0, q0, q1, alpha, beta, tc0);
  }
}

template <bool Intra>
void ChromaHor(uint8_t* pix, int s, int alpha, int beta, const int8_t* tc0) {
  __m128i p1 = Load8(pix - 2 * s), p0 = Load8(pix - s), q0 = Load8(pix), q1 = Load8(pix + s);
  if (!ChromaCore<Intra>(p1, p0, q0, q1, alpha, beta, tc0)) return;
  Store8(pix - s, p0);
  Store8(pix, q0);
}

// The columns p1 p0 q0 q1 of 4 samples around a vertical edge, eight rows in the low half of each.
struct ChromaColumns {
  __m128i p1, p0, q0, q1;
};
// Rows 4k .. 4k + 3 of p1 p0 q0 q1, one row per 32-bit lane.
inline void ColumnsToRows(const ChromaColumns& c, __m128i (&rows)[4]) {
  const __m128i d0 = _mm_unpacklo_epi8(c.p1, c.p0), d1 = _mm_unpackhi_epi8(c.p1, c.p0);
  const __m128i e0 = _mm_unpacklo_epi8(c.q0, c.q1), e1 = _mm_unpackhi_epi8(c.q0, c.q1);
  rows[0] = _mm_unpacklo_epi16(d0, e0);
  rows[1] = _mm_unpackhi_epi16(d0, e0);
  rows[2] = _mm_unpacklo_epi16(d1, e1);
  rows[3] = _mm_unpackhi_epi16(d1, e1);
}
inline void Store4Rows(uint8_t* p, int s, __m128i v) {
  Store4(p, v);
  Store4(p + s, _mm_srli_si128(v, 4));
  Store4(p + 2 * s, _mm_srli_si128(v, 8));
  Store4(p + 3 * s, _mm_srli_si128(v, 12));
}

template <bool Intra>
void ChromaVer(uint8_t* pix, int s, int alpha, int beta, const int8_t* tc0) {
  // Eight rows of p1 p0 q0 q1 to columns: p1 and q0 in the low halves of the two results, p0 and q1 in their
  // high halves. The upper lanes of the columns are not stored.
  __m128i a[4];
  for (int i = 0; i < 4; ++i) a[i] = _mm_unpacklo_epi8(Load4(pix + 2 * i * s - 2), Load4(pix + (2 * i + 1) * s - 2));
  const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpacklo_epi16(a[2], a[3]);
  const __m128i lo = _mm_unpacklo_epi32(b0, b1), hi = _mm_unpackhi_epi32(b0, b1);
  ChromaColumns c{lo, _mm_unpackhi_epi64(lo, lo), hi, _mm_unpackhi_epi64(hi, hi)};
  if (!ChromaCore<Intra>(c.p1, c.p0, c.q0, c.q1, alpha, beta, tc0)) return;
  __m128i rows[4];
  ColumnsToRows(c, rows);
  Store4Rows(pix - 2, s, rows[0]);
  Store4Rows(pix + 4 * s - 2, s, rows[1]);
}

void ChromaIntraHor(uint8_t* pix, int s, int alpha, int beta) { ChromaHor<true>(pix, s, alpha, beta, nullptr); }
void ChromaIntraVer(uint8_t* pix, int s, int alpha, int beta) { ChromaVer<true>(pix, s, alpha, beta, nullptr); }

constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdDeblockLumaVer8x16_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock.luma_ver, &AvcdDeblockLumaVer8x16_Mmx2),
    AVCD_ROW(AvcdDeblockChromaVer4x8_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock.chroma_ver, &ChromaVer<false>),
    AVCD_ROW(AvcdDeblockLumaHor16x8_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock.luma_hor, &AvcdDeblockLumaHor16x8_Mmx2),
    AVCD_ROW(AvcdDeblockChromaHor8x4_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock.chroma_hor, &ChromaHor<false>),
    AVCD_ROW(AvcdDeblockLumaHor16x8Intra_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock.luma_intra_hor,
             &AvcdDeblockLumaHor16x8Intra_Mmx2),
    AVCD_ROW(AvcdDeblockChromaHor8x4Intra_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock.chroma_intra_hor, &ChromaIntraHor),
    AVCD_ROW(AvcdDeblockLumaVer8x16Intra_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock.luma_intra_ver,
             &AvcdDeblockLumaVer8x16Intra_Mmx2),
    AVCD_ROW(AvcdDeblockChromaVer4x8Intra_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock.chroma_intra_ver, &ChromaIntraVer),
    AVCD_ROW(AvcdDeblockLumaVer8x16_Sse2, AVCD_CPU_SSE2, kDeblock, deblock.luma_ver, &AvcdDeblockLumaVer8x16_Sse2),
    AVCD_ROW(AvcdDeblockLumaHor16x8_Sse2, AVCD_CPU_SSE2, kDeblock, deblock.luma_hor, &AvcdDeblockLumaHor16x8_Sse2),
    AVCD_ROW(AvcdDeblockLumaHor16x8Intra_Sse2, AVCD_CPU_SSE2, kDeblock, deblock.luma_intra_hor,
             &AvcdDeblockLumaHor16x8Intra_Sse2),
    AVCD_ROW(AvcdDeblockLumaVer8x16Intra_Sse2, AVCD_CPU_SSE2, kDeblock, deblock.luma_intra_ver,
             &AvcdDeblockLumaVer8x16Intra_Sse2),
};

}  // namespace

const KernelRow* DeblockRows(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d

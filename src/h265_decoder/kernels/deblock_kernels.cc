// SSE4.1 luma deblocking: one edge piece of eight lines in two segments of four, each line a 16-bit
// lane. Each segment's decisions read its lines 0 and 3, spread over the segment's four lanes; both
// filters are computed for all eight lines at once and lane masks pick each line's result. A vertical
// edge is transposed in and out.
#include <smmintrin.h>

#include <cstdint>

#include "h265_decoder/kernels/luma_deblock_filter.h"
#include "h265_decoder/kernels/simd_kernels.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace {

inline __m128i Load8(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v)); }
// The operations the shared filter needs, on eight 16-bit lanes.
struct Lanes8 {
  using T = __m128i;
  static T Zero() { return _mm_setzero_si128(); }
  static T Set1(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
  static T Add(T a, T b) { return _mm_add_epi16(a, b); }
  static T Sub(T a, T b) { return _mm_sub_epi16(a, b); }
  static T Abs(T a) { return _mm_abs_epi16(a); }
  static T Mullo(T a, T b) { return _mm_mullo_epi16(a, b); }
  static T Srai(T a, int n) { return _mm_srai_epi16(a, n); }
  static T Srli(T a, int n) { return _mm_srli_epi16(a, n); }
  static T Slli(T a, int n) { return _mm_slli_epi16(a, n); }
  static T Less(T a, T b) { return _mm_cmplt_epi16(a, b); }
  static T Equal(T a, T b) { return _mm_cmpeq_epi16(a, b); }
  static T And(T a, T b) { return _mm_and_si128(a, b); }
  static T AndNot(T a, T b) { return _mm_andnot_si128(a, b); }
  static T Blend(T a, T b, T mask) { return _mm_blendv_epi8(a, b, mask); }
  static T Clamp(T v, T lo, T hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
  static bool Any(T mask) { return _mm_movemask_epi8(mask) != 0; }
  // Lane 0 (lane 3) of each segment in all four lanes of that segment.
  static T FirstLine(T v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x00), 0x00); }
  static T LastLine(T v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xff), 0xff); }
};

// One value for the lanes of each segment.
// The eight samples across the edge, p[i] and q[i] holding line k in lane k.
using Piece = LumaLines<Lanes8>;

// The thresholds derived in the lanes: tc from the two segments' 32-bit values, each in its four
// lanes. Table values are small, so packing them to 16 bits keeps them.
bool Filter(Piece& s, int beta, const int tc[2], bool filter_p, bool filter_q) {
  const __m128i tc16 = _mm_packs_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tc)), _mm_setzero_si128());
  const __m128i pairs = _mm_unpacklo_epi16(tc16, tc16);
  const __m128i t = _mm_unpacklo_epi32(pairs, pairs);
  const __m128i b = Lanes8::Set1(beta);
  const LumaThresholds<Lanes8> th{
      t,
      b,
      _mm_srai_epi16(b, 2),
      _mm_srai_epi16(b, 3),
      _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(t, 2), t), Lanes8::Set1(1)), 1),
      _mm_srai_epi16(_mm_add_epi16(b, _mm_srai_epi16(b, 1)), 3)};
  return FilterLuma<Lanes8>(s, th, filter_p, filter_q);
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

// Two pieces along the edge: one after the other, each in its own registers.
void DeblockLumaVer16(uint8_t* q0, ptrdiff_t stride, const int beta[2], const int tc[4], bool filter_p, bool filter_q) {
  DeblockLumaVer(q0, stride, beta[0], tc, filter_p, filter_q);
  DeblockLumaVer(q0 + 8 * stride, stride, beta[1], tc + 2, filter_p, filter_q);
}

void DeblockLumaHor16(uint8_t* q0, ptrdiff_t stride, const int beta[2], const int tc[4], bool filter_p, bool filter_q) {
  DeblockLumaHor(q0, stride, beta[0], tc, filter_p, filter_q);
  DeblockLumaHor(q0 + 8, stride, beta[1], tc + 2, filter_p, filter_q);
}

}  // namespace

void InstallDeblockLumaVer(H265D_KERNEL_TABLE& table) {
  table.pfnDeblockLumaVer = &DeblockLumaVer;
  table.deblock_luma16[0] = &DeblockLumaVer16;
}
void InstallDeblockLumaHor(H265D_KERNEL_TABLE& table) {
  table.pfnDeblockLumaHor = &DeblockLumaHor;
  table.deblock_luma16[1] = &DeblockLumaHor16;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d

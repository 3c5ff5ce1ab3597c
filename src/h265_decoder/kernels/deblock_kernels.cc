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
// Eight lines a register.
using Lanes8 = LumaLanes<ovx::simd::OVX_SIMD_NS::V128>;

// The eight samples across the edge, p[i] and q[i] holding line k in lane k.
using Piece = LumaLines<Lanes8>;

// The thresholds derived in the lanes: tc from the two segments' 32-bit values, each in its four
// lanes. Table values are small, so packing them to 16 bits keeps them.
bool Filter(Piece& s, int beta, const int tc[2], bool filter_p, bool filter_q) {
  const __m128i tc16 = _mm_packs_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tc)), _mm_setzero_si128());
  const __m128i pairs = _mm_unpacklo_epi16(tc16, tc16);
  const __m128i t = _mm_unpacklo_epi32(pairs, pairs);
  return FilterLuma<Lanes8>(s, MakeThresholds<Lanes8>(t, Lanes8::Set1(beta)), filter_p, filter_q);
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
  Piece s = TransposeLines<Lanes8>(r);
  if (!Filter(s, beta, tc, filter_p, filter_q)) return;
  __m128i lines[4];
  UntransposeLines<Lanes8>(s, lines);
  for (int k = 0; k < 4; ++k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 + 2 * k * stride - 4), lines[k]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 + (2 * k + 1) * stride - 4), _mm_unpackhi_epi64(lines[k], lines[k]));
  }
}

}  // namespace

void InstallDeblockLumaVer(H265D_KERNEL_TABLE& table) { table.pfnDeblockLumaVer = &DeblockLumaVer; }
void InstallDeblockLumaHor(H265D_KERNEL_TABLE& table) { table.pfnDeblockLumaHor = &DeblockLumaHor; }

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d

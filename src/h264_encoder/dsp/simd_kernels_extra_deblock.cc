// The edge-filter pieces that no table installs, compiled once per instruction set: 8-column luma edges,
// 4- and 16-row chroma edges and the chroma filter cores on rows in memory.
#include "h264_encoder/dsp/simd_deblock_edges.h"
#include "h264_encoder/dsp/simd_extra_rows.h"
#include "simd/deblock.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;
using namespace deblock_edges;

namespace {
inline v::V128 Splat(int x) { return {_mm_set1_epi16(static_cast<int16_t>(x))}; }
// Bounds of the 8 lanes of four rows of chroma pairs: lanes 2r and 2r + 1 take row r's bound.
inline v::V128 RowPairs(int a, int b, int c, int d) { return {_mm_setr_epi16(a, a, b, b, c, c, d, d)}; }
}  // namespace

// 8 columns of a luma edge: the normal filter with tc[0] and tc[1] (the upper lanes are left out by a
// negative bound), the strong one on zeros there; only 8 bytes a row are read and written.
void DeblockLumaHor8(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  const v::V128 lo = {_mm_setr_epi16(tc[0], tc[0], tc[0], tc[0], tc[1], tc[1], tc[1], tc[1])}, hi = Splat(-1);
  HorEdge<3, 8, 2>(pix, stride, [&](v::EdgeRows& r) { return v::LumaNormal(r, alpha, beta, lo, hi); });
}
void DeblockLumaHorIntra8(uint8_t* pix, int stride, int alpha, int beta) {
  HorEdge<4, 8, 3>(pix, stride, [&](v::EdgeRows& r) { return v::LumaStrong(r, alpha, beta); });
}

// Vertical chroma edges of 4 rows (row r bounded by tc[r]) and of 16 rows (rows 4g..4g + 3 by tc[g]),
// the latter in two steps of 8 rows.
void DeblockChromaVer4(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  const v::V128 lo = RowPairs(tc[0], tc[1], tc[2], tc[3]), hi = v::Zero128();
  ChromaVerEdge<4>(pix, stride, [&](v::EdgeRows& r) { return v::ChromaNormal(r, alpha, beta, lo, hi); });
}
void DeblockChromaVerIntra4(uint8_t* pix, int stride, int alpha, int beta) {
  ChromaVerEdge<4>(pix, stride, [&](v::EdgeRows& r) { return v::ChromaStrong(r, alpha, beta); });
}
void DeblockChromaVer16(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  for (int s = 0; s < 2; ++s) {
    const v::V128 lo = Splat(tc[2 * s]), hi = Splat(tc[2 * s + 1]);
    ChromaVerEdge(pix + 8 * s * stride, stride,
                  [&](v::EdgeRows& r) { return v::ChromaNormal(r, alpha, beta, lo, hi); });
  }
}
void DeblockChromaVerIntra16(uint8_t* pix, int stride, int alpha, int beta) {
  for (int s = 0; s < 2; ++s)
    ChromaVerEdge(pix + 8 * s * stride, stride, [&](v::EdgeRows& r) { return v::ChromaStrong(r, alpha, beta); });
}

// The chroma filter cores on kLanes (8 or 16) positions: rows p1, p0, q0, q1 in, the new p0 and q0 out;
// position i is bounded by tc[i / 4].
template <int kLanes>
void DeblockChromaCore(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta, const int8_t tc[4]) {
  const auto load = [](const uint8_t* p) { return kLanes == 16 ? v::Load128(p) : v::Load64(p); };
  v::EdgeRows r;
  r.p[3] = r.p[2] = r.q[2] = r.q[3] = v::Zero128();
  r.p[1] = load(rows[0]);
  r.p[0] = load(rows[1]);
  r.q[0] = load(rows[2]);
  r.q[1] = load(rows[3]);
  const v::V128 lo = {_mm_setr_epi16(tc[0], tc[0], tc[0], tc[0], tc[1], tc[1], tc[1], tc[1])},
                hi = kLanes == 16 ? v::V128{_mm_setr_epi16(tc[2], tc[2], tc[2], tc[2], tc[3], tc[3], tc[3], tc[3])}
                                  : v::Zero128();
  v::ChromaNormal(r, alpha, beta, lo, hi);
  if constexpr (kLanes == 16) {
    v::Store128(out[0], r.p[0]);
    v::Store128(out[1], r.q[0]);
  } else {
    v::Store64(out[0], r.p[0]);
    v::Store64(out[1], r.q[0]);
  }
}
template <int kLanes>
void DeblockChromaIntraCore(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta) {
  const auto load = [](const uint8_t* p) { return kLanes == 16 ? v::Load128(p) : v::Load64(p); };
  v::EdgeRows r;
  r.p[3] = r.p[2] = r.q[2] = r.q[3] = v::Zero128();
  r.p[1] = load(rows[0]);
  r.p[0] = load(rows[1]);
  r.q[0] = load(rows[2]);
  r.q[1] = load(rows[3]);
  v::ChromaStrong(r, alpha, beta);
  if constexpr (kLanes == 16) {
    v::Store128(out[0], r.p[0]);
    v::Store128(out[1], r.q[0]);
  } else {
    v::Store64(out[0], r.p[0]);
    v::Store64(out[1], r.q[0]);
  }
}
template void DeblockChromaCore<8>(uint8_t (*)[16], const uint8_t (*)[16], int, int, const int8_t*);
template void DeblockChromaCore<16>(uint8_t (*)[16], const uint8_t (*)[16], int, int, const int8_t*);
template void DeblockChromaIntraCore<8>(uint8_t (*)[16], const uint8_t (*)[16], int, int);
template void DeblockChromaIntraCore<16>(uint8_t (*)[16], const uint8_t (*)[16], int, int);

}  // namespace ovx_h264e::OVX_SIMD_NS

#pragma once
// Loading and storing the samples around an edge for the shared filter core, for the encoder's edge
// filters. Only for sources compiled by ovx_simd_sources.
#include <cstdint>

#include "simd/deblock.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

// Edge filters: rows across a horizontal edge are loaded as they are; a vertical edge is transposed
// first (luma: columns -4..3 of 16 rows; chroma: the U/V pairs -2..1 of 8 rows) and back afterwards.
namespace deblock_edges {
namespace v = ovx::simd::OVX_SIMD_NS;
// One 16-bit bound per position of the 16, position i taking tc[i / 4].
inline void Bounds(const int8_t tc[4], v::V128& lo, v::V128& hi) {
  lo = {_mm_setr_epi16(tc[0], tc[0], tc[0], tc[0], tc[1], tc[1], tc[1], tc[1])};
  hi = {_mm_setr_epi16(tc[2], tc[2], tc[2], tc[2], tc[3], tc[3], tc[3], tc[3])};
}
// kSide rows on each side are loaded and the kStore nearest the edge stored back; kBytes 16 or 8 (the
// upper lanes then hold zeros, whose results are dropped).
template <int kSide, int kBytes = 16, int kStore = kSide, class Filter>
inline void HorEdge(uint8_t* pix, int stride, Filter filter) {
  const auto load = [](const uint8_t* p) { return kBytes == 16 ? v::Load128(p) : v::Load64(p); };
  const auto store = [](uint8_t* p, v::V128 x) { kBytes == 16 ? v::Store128(p, x) : v::Store64(p, x); };
  // Rows the filter does not use are cleared register by register (a cleared aggregate would be
  // filled in memory first).
  v::EdgeRows r;
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i) {
    r.p[i] = i < kSide ? load(pix - (i + 1) * stride) : v::Zero128();
    r.q[i] = i < kSide ? load(pix + i * stride) : v::Zero128();
  }
  if (!filter(r)) return;
  OVX_SIMD_UNROLL
  for (int i = 0; i < kStore; ++i) {
    store(pix - (i + 1) * stride, r.p[i]);
    store(pix + i * stride, r.q[i]);
  }
}
// The strong filter rewrites columns -4..3 of each row (p3 and q3 unchanged), the normal one -2..1.
template <bool kStrong = false, class Filter>
inline void LumaVerEdge(uint8_t* pix, int stride, Filter filter) {
  v::V128 rows[16], cols[8];
  OVX_SIMD_UNROLL
  for (int i = 0; i < 16; ++i) rows[i] = v::Load64(pix - 4 + i * stride);
  v::Transpose16x8(rows, cols);
  v::EdgeRows r;
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i) {
    r.p[i] = cols[3 - i];
    r.q[i] = cols[4 + i];
  }
  if (!filter(r)) return;
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i) {
    cols[3 - i] = r.p[i];
    cols[4 + i] = r.q[i];
  }
  v::Transpose8x16(cols, rows);
  OVX_SIMD_UNROLL
  for (int i = 0; i < 16; ++i) {
    if constexpr (kStrong) {
      v::Store64(pix - 4 + i * stride, rows[i]);
    } else {
      v::Store32(pix - 2 + i * stride, v::V128{_mm_srli_si128(rows[i].v, 2)});
    }
  }
}
// kRows (4 or 8) rows of a chroma edge; row r's pairs go to lanes 2r and 2r + 1, the lanes of missing
// rows hold zeros. Only the pairs p0 and q0 (bytes -2..1 of each row) are stored back.
template <int kRows = 8, class Filter>
inline void ChromaVerEdge(uint8_t* pix, int stride, Filter filter) {
  v::V128 row[8] = {};
  OVX_SIMD_UNROLL
  for (int i = 0; i < kRows; ++i) row[i] = v::Load64(pix - 4 + i * stride);
  const v::V128 t0 = v::UnpackLo16(row[0], row[1]), t1 = v::UnpackLo16(row[2], row[3]),
                t2 = v::UnpackLo16(row[4], row[5]), t3 = v::UnpackLo16(row[6], row[7]);
  const v::V128 u0 = v::UnpackLo32(t0, t1), u1 = v::UnpackHi32(t0, t1), u2 = v::UnpackLo32(t2, t3),
                u3 = v::UnpackHi32(t2, t3);
  v::EdgeRows r;
  r.p[3] = r.p[2] = r.q[2] = r.q[3] = v::Zero128();
  r.p[1] = v::UnpackLo64(u0, u2);
  r.p[0] = v::UnpackHi64(u0, u2);
  r.q[0] = v::UnpackLo64(u1, u3);
  r.q[1] = v::UnpackHi64(u1, u3);
  if (!filter(r)) return;
  const v::V128 a = v::UnpackLo16(r.p[1], r.p[0]), b = v::UnpackHi16(r.p[1], r.p[0]);
  const v::V128 c = v::UnpackLo16(r.q[0], r.q[1]), d = v::UnpackHi16(r.q[0], r.q[1]);
  const v::V128 out[4] = {v::UnpackLo32(a, c), v::UnpackHi32(a, c), v::UnpackLo32(b, d), v::UnpackHi32(b, d)};
  OVX_SIMD_UNROLL
  for (int i = 0; i < kRows / 2; ++i) {
    v::Store32(pix - 2 + (2 * i) * stride, v::V128{_mm_srli_si128(out[i].v, 2)});
    v::Store32(pix - 2 + (2 * i + 1) * stride, v::V128{_mm_srli_si128(out[i].v, 10)});
  }
}
}  // namespace deblock_edges

}  // namespace ovx_h264e::OVX_SIMD_NS

// Preparing a coded picture for reference: the in-loop deblocking filter of H.264 8.7, the border
// replication and the three half-sample planes, one macroblock row after the other.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "h264_common/deblock_tables.h"
#include "h264_encoder/reference/reference_store.h"
#include "h264_encoder/residual/quant_tables.h"

namespace ovx_h264e {
namespace {

using ovx_h264::kDeblockAlpha;
using ovx_h264::kDeblockBeta;
using ovx_h264::kDeblockTc0;

// The non-zero mask as the deblocking sees it: an 8x8 transform block marks all four of its 4x4 blocks.
uint16_t EffectiveNz(const RowRecord& m) {
  if (!m.transform_8x8) return m.nz_luma;
  uint16_t out = 0;
  for (int b8 = 0; b8 < 4; ++b8) {
    const uint16_t quad = static_cast<uint16_t>(0x33u << ((b8 & 1) * 2 + (b8 >> 1) * 8));
    if (m.nz_luma & quad) out |= quad;
  }
  return out;
}

// What the filter reads of a macroblock, gathered once per macroblock.
struct EdgeSide {
  bool intra;
  uint16_t nz;
  int8_t ref;
  int qp, qpc;
  MotionVector mv;
};

EdgeSide SideOf(const RowRecord& m, int chroma_offset) {
  return EdgeSide{IsIntra(m.type), EffectiveNz(m), m.ref, m.qp, ChromaQp(m.qp, chroma_offset), m.mv};
}

// Strengths of the four segments of a macroblock edge (H.264 8.7.2.1). `q_bit` and `p_bit` give the bit of
// segment 0's 4x4 block on each side; `step` moves to the next segment.
void EdgeStrengthMb(const EdgeSide& p, const EdgeSide& q, int p_bit, int q_bit, int step, int bs[4]) {
  if (p.intra || q.intra) {
    bs[0] = bs[1] = bs[2] = bs[3] = 4;
    return;
  }
  const int moved = p.ref != q.ref || std::abs(p.mv.x - q.mv.x) >= 4 || std::abs(p.mv.y - q.mv.y) >= 4;
  for (int i = 0; i < 4; ++i) bs[i] = (((p.nz >> (p_bit + i * step)) | (q.nz >> (q_bit + i * step))) & 1) ? 2 : moved;
}

// Inside one macroblock both sides share the reference and the vector: only the coefficients decide.
void EdgeStrengthInner(const EdgeSide& q, int p_bit, int q_bit, int step, int bs[4]) {
  if (q.intra) {
    bs[0] = bs[1] = bs[2] = bs[3] = 3;
    return;
  }
  for (int i = 0; i < 4; ++i) bs[i] = (((q.nz >> (p_bit + i * step)) | (q.nz >> (q_bit + i * step))) & 1) * 2;
}

// Strengths of one macroblock's vertical edges: bs[0] the left edge (when the macroblock has a left
// neighbour), bs[1..3] the inner edges at x = 4, 8, 12.
void ComputeBsVertical(const FrameRecord& f, int mbx, int addr, int chroma_offset, int bs[4][4]) {
  const RowRecord& info = f.mb[addr];
  const EdgeSide q = SideOf(info, chroma_offset);
  if (mbx > 0) EdgeStrengthMb(SideOf(f.mb[addr - 1], chroma_offset), q, 3, 0, 4, bs[0]);
  for (int e = 1; e < 4; ++e) EdgeStrengthInner(q, e - 1, e, 4, bs[e]);
}

// The same for the horizontal edges: the top edge, then y = 4, 8, 12.
void ComputeBsHorizontal(const FrameRecord& f, const Geometry& g, int mby, int addr, int chroma_offset, int bs[4][4]) {
  const RowRecord& info = f.mb[addr];
  const EdgeSide q = SideOf(info, chroma_offset);
  if (mby > 0) EdgeStrengthMb(SideOf(f.mb[addr - g.mb_width], chroma_offset), q, 12, 0, 1, bs[0]);
  for (int e = 1; e < 4; ++e) EdgeStrengthInner(q, 4 * e - 4, 4 * e, 1, bs[e]);
}

// One edge of 16 luma positions: the strong filter on a macroblock edge of strength 4, else the normal
// one with tC0 by segment. An edge of strength 0 throughout is left alone.
template <bool kVertical>
void DeblockLumaEdge(const DspFunctionTable& dsp, uint8_t* luma, int ls, const int bs[4], int qp) {
  if (!(bs[0] | bs[1] | bs[2] | bs[3])) return;
  const int alpha = kDeblockAlpha[qp], beta = kDeblockBeta[qp];
  if (bs[0] == 4) {
    (kVertical ? dsp.DeblockLumaVerEdgeIntra : dsp.DeblockLumaHorEdgeIntra)(luma, ls, alpha, beta);
    return;
  }
  int8_t tc[4];
  for (int i = 0; i < 4; ++i) tc[i] = bs[i] ? static_cast<int8_t>(kDeblockTc0[qp][bs[i] - 1]) : static_cast<int8_t>(-1);
  (kVertical ? dsp.DeblockLumaVerEdge : dsp.DeblockLumaHorEdge)(luma, ls, alpha, beta, tc);
}

// One edge of 8 interleaved chroma positions, with the strengths of the luma edge it lies on.
template <bool kVertical>
void DeblockChromaEdge(const DspFunctionTable& dsp, uint8_t* chroma, int cs, const int bs[4], int qp) {
  if (!(bs[0] | bs[1] | bs[2] | bs[3])) return;
  const int alpha = kDeblockAlpha[qp], beta = kDeblockBeta[qp];
  if (bs[0] == 4) {
    (kVertical ? dsp.DeblockChromaVerEdgeIntra : dsp.DeblockChromaHorEdgeIntra)(chroma, cs, alpha, beta);
    return;
  }
  int8_t tc[4];
  for (int i = 0; i < 4; ++i)
    tc[i] = bs[i] ? static_cast<int8_t>(kDeblockTc0[qp][bs[i] - 1] + 1) : static_cast<int8_t>(0);
  (kVertical ? dsp.DeblockChromaVerEdge : dsp.DeblockChromaHorEdge)(chroma, cs, alpha, beta, tc);
}

constexpr auto DeblockLumaEdgeV = DeblockLumaEdge<true>;
constexpr auto DeblockLumaEdgeH = DeblockLumaEdge<false>;
constexpr auto DeblockChromaEdgeV = DeblockChromaEdge<true>;
constexpr auto DeblockChromaEdgeH = DeblockChromaEdge<false>;

// Vertical edges, then horizontal ones, of one macroblock; each edge of 16 luma and 8 chroma positions.
void DeblockMacroblock(const Encoder& enc, FrameRecord& f, int mbx, int mby) {
  const Geometry& g = enc.geo;
  const DspFunctionTable& dsp = enc.dsp;
  const int ls = g.luma_stride, cs = g.chroma_stride;
  const int offset = enc.pps.chroma_qp_index_offset;
  const int addr = mby * g.mb_width + mbx;
  const RowRecord& info = f.mb[addr];
  const int qp = info.qp, qpc = ChromaQp(info.qp, offset);
  uint8_t* luma = f.luma[0] + mby * 16 * ls + mbx * 16;
  uint8_t* chroma = f.chroma + mby * 8 * cs + mbx * 16;
  // A skipped macroblock has neither coefficients nor a vector of its own inside: no inner edge moves.
  const bool inner = info.type != kMbPSkip;
  const int inner_step = info.transform_8x8 ? 2 : 1;
  int bs_v[4][4], bs_h[4][4];
  ComputeBsVertical(f, mbx, addr, offset, bs_v);
  ComputeBsHorizontal(f, g, mby, addr, offset, bs_h);
  if (mbx > 0) {
    const RowRecord& p = f.mb[addr - 1];
    DeblockLumaEdgeV(dsp, luma, ls, bs_v[0], (p.qp + qp + 1) >> 1);
    DeblockChromaEdgeV(dsp, chroma, cs, bs_v[0], (ChromaQp(p.qp, offset) + qpc + 1) >> 1);
  }
  if (inner) {
    for (int e = inner_step; e < 4; e += inner_step) {
      DeblockLumaEdgeV(dsp, luma + 4 * e, ls, bs_v[e], qp);
      if (e == 2) DeblockChromaEdgeV(dsp, chroma + 4 * e, cs, bs_v[e], qpc);
    }
  }
  if (mby > 0) {
    const RowRecord& p = f.mb[addr - g.mb_width];
    DeblockLumaEdgeH(dsp, luma, ls, bs_h[0], (p.qp + qp + 1) >> 1);
    DeblockChromaEdgeH(dsp, chroma, cs, bs_h[0], (ChromaQp(p.qp, offset) + qpc + 1) >> 1);
  }
  if (inner) {
    for (int e = inner_step; e < 4; e += inner_step) {
      DeblockLumaEdgeH(dsp, luma + 4 * e * ls, ls, bs_h[e], qp);
      if (e == 2) DeblockChromaEdgeH(dsp, chroma + 2 * e * cs, cs, bs_h[e], qpc);
    }
  }
}

// The `border` samples left of each of `rows` rows take its first sample, the `border` right of it its
// last one.
void PadRowsLuma(uint8_t* first, int border, int width, int rows, int stride) {
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = first + r * stride;
    std::memset(row - border, row[0], static_cast<size_t>(border));
    std::memset(row + width, row[width - 1], static_cast<size_t>(border));
  }
}

// The same for rows of interleaved U/V pairs, `border` pairs on each side.
void PadRowsChroma(uint8_t* first, int border, int pairs, int rows, int stride) {
  const int w = 2 * pairs;
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = first + r * stride;
    const uint8_t u0 = row[0], v0 = row[1], u1 = row[w - 2], v1 = row[w - 1];
    for (int k = 0; k < border; ++k) {
      row[-2 * border + 2 * k] = u0;
      row[-2 * border + 2 * k + 1] = v0;
      row[w + 2 * k] = u1;
      row[w + 2 * k + 1] = v1;
    }
  }
}

// `count` copies of the `span` bytes at `src`, at dst, dst + step, ... (step negative for rows above).
void ReplicateRows(const uint8_t* src, uint8_t* dst, int count, ptrdiff_t step, size_t span) {
  for (int r = 0; r < count; ++r) std::memcpy(dst + r * step, src, span);
}

// Replicates the picture's edge samples into the border for the rows [first, end) of luma and
// [first / 2, end / 2) of chroma; the first and last rows also fill the rows above and below.
void ExtendBorders(const Encoder& enc, FrameRecord& f, int first, int end) {
  const Geometry& g = enc.geo;
  const int w = g.mb_width * 16, h = g.mb_height * 16, ls = g.luma_stride;
  uint8_t* y = f.luma[0];
  PadRowsLuma(y + first * ls, kLumaBorder, w, end - first, ls);
  const size_t luma_span = static_cast<size_t>(w) + 2 * kLumaBorder;
  if (first == 0) ReplicateRows(y - kLumaBorder, y - ls - kLumaBorder, kLumaBorder, -ls, luma_span);
  if (end == h) {
    const uint8_t* last = y + (h - 1) * ls - kLumaBorder;
    ReplicateRows(last, y + h * ls - kLumaBorder, kLumaBorder, ls, luma_span);
  }

  const int cs = g.chroma_stride, ch = h / 2;
  const int pairs = kChromaBorderRows;
  uint8_t* c = f.chroma;
  PadRowsChroma(c + first / 2 * cs, pairs, w / 2, end / 2 - first / 2, cs);
  const size_t chroma_span = static_cast<size_t>(w) + 4 * static_cast<size_t>(pairs);
  if (first == 0) ReplicateRows(c - 2 * pairs, c - cs - 2 * pairs, kChromaBorderRows, -cs, chroma_span);
  if (end == h) {
    const uint8_t* last = c + (ch - 1) * cs - 2 * pairs;
    ReplicateRows(last, c + ch * cs - 2 * pairs, kChromaBorderRows, cs, chroma_span);
  }
}

}  // namespace

// Macroblock row by row: filter the row, extend the rows that no later filtering changes any more, and
// interpolate the half-sample rows whose six taps now read only final samples, while all of them are
// still in cache. The filter of row r + 1 still changes the bottom three luma rows (and one chroma row)
// of row r, so the extension lags by four luma rows and the interpolation three more.
void DeblockFrame(Encoder& enc) {
  FrameRecord& f = *enc.current;
  const Geometry& g = enc.geo;
  const int h = g.mb_height * 16, ls = g.luma_stride;
  // The half-sample planes cover 24 samples around the picture, which bounds the motion search.
  constexpr int kHalfReach = 24;
  const int hpel_width = g.mb_width * 16 + 2 * kHalfReach;
  int extended = 0;
  int interpolated = -kHalfReach;
  for (int mby = 0; mby < g.mb_height; ++mby) {
    for (int mbx = 0; mbx < g.mb_width; ++mbx) DeblockMacroblock(enc, f, mbx, mby);
    const bool last = mby == g.mb_height - 1;
    const int final_rows = last ? h : mby * 16 + 12;
    ExtendBorders(enc, f, extended, final_rows);
    extended = final_rows;
    const int hpel_end = last ? h + kHalfReach : final_rows - 3;
    if (hpel_end > interpolated) {
      const int off = interpolated * ls - kHalfReach;
      enc.dsp.HpelFilter(f.luma[1] + off, f.luma[2] + off, f.luma[3] + off, f.luma[0] + off, ls, hpel_width,
                         hpel_end - interpolated, enc.hpel_buf);
      interpolated = hpel_end;
    }
  }
}

// The same filter without the rest: what a decoder shows of a picture that nothing predicts from.
void DeblockPicture(Encoder& enc) {
  FrameRecord& f = *enc.current;
  const Geometry& g = enc.geo;
  for (int mby = 0; mby < g.mb_height; ++mby)
    for (int mbx = 0; mbx < g.mb_width; ++mbx) DeblockMacroblock(enc, f, mbx, mby);
}

}  // namespace ovx_h264e

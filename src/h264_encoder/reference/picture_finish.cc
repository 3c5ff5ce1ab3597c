// Preparing a coded picture for reference: the in-loop deblocking filter of H.264 8.7, the border
// replication and the three half-sample planes, one macroblock row after the other.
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
uint16_t EffectiveNz(const MbInfo& m) {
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

EdgeSide SideOf(const MbInfo& m, int chroma_offset) {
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

void FilterEdge(const DspFunctionTable& dsp, uint8_t* luma, int ls, uint8_t* chroma, int cs, bool vertical,
                const int bs[4], int qp_luma, int qp_chroma, bool chroma_edge) {
  if (!(bs[0] | bs[1] | bs[2] | bs[3])) return;
  const int alpha = kDeblockAlpha[qp_luma], beta = kDeblockBeta[qp_luma];
  if (bs[0] == 4) {
    (vertical ? dsp.DeblockLumaVerEdgeIntra : dsp.DeblockLumaHorEdgeIntra)(luma, ls, alpha, beta);
  } else {
    int8_t tc[4];
    for (int i = 0; i < 4; ++i)
      tc[i] = bs[i] ? static_cast<int8_t>(kDeblockTc0[qp_luma][bs[i] - 1]) : static_cast<int8_t>(-1);
    (vertical ? dsp.DeblockLumaVerEdge : dsp.DeblockLumaHorEdge)(luma, ls, alpha, beta, tc);
  }
  if (!chroma_edge) return;
  const int ca = kDeblockAlpha[qp_chroma], cb = kDeblockBeta[qp_chroma];
  if (bs[0] == 4) {
    (vertical ? dsp.DeblockChromaVerEdgeIntra : dsp.DeblockChromaHorEdgeIntra)(chroma, cs, ca, cb);
  } else {
    int8_t tc[4];
    for (int i = 0; i < 4; ++i)
      tc[i] = bs[i] ? static_cast<int8_t>(kDeblockTc0[qp_chroma][bs[i] - 1] + 1) : static_cast<int8_t>(0);
    (vertical ? dsp.DeblockChromaVerEdge : dsp.DeblockChromaHorEdge)(chroma, cs, ca, cb, tc);
  }
}

// Vertical edges, then horizontal ones, of one macroblock; each edge of 16 luma and 8 chroma positions.
void DeblockMacroblock(const Encoder& enc, FrameRecord& f, int mbx, int mby) {
  const Geometry& g = enc.geo;
  const DspFunctionTable& dsp = enc.dsp;
  const int ls = g.luma_stride, cs = g.chroma_stride;
  const int offset = enc.pps.chroma_qp_index_offset;
  const int addr = mby * g.mb_width + mbx;
  const MbInfo& info = f.mb[addr];
  const EdgeSide q = SideOf(info, offset);
  uint8_t* luma = f.luma[0] + mby * 16 * ls + mbx * 16;
  uint8_t* chroma = f.chroma + mby * 8 * cs + mbx * 16;
  // A skipped macroblock has neither coefficients nor a vector of its own inside: no inner edge moves.
  const bool inner = info.type != kMbPSkip;
  const int inner_step = info.transform_8x8 ? 2 : 1;
  int bs[4];
  if (mbx > 0) {
    const EdgeSide p = SideOf(f.mb[addr - 1], offset);
    EdgeStrengthMb(p, q, 3, 0, 4, bs);
    FilterEdge(dsp, luma, ls, chroma, cs, true, bs, (p.qp + q.qp + 1) >> 1, (p.qpc + q.qpc + 1) >> 1, true);
  }
  if (inner) {
    for (int e = inner_step; e < 4; e += inner_step) {
      EdgeStrengthInner(q, e - 1, e, 4, bs);
      FilterEdge(dsp, luma + 4 * e, ls, chroma + 4 * e, cs, true, bs, q.qp, q.qpc, e == 2);
    }
  }
  if (mby > 0) {
    const EdgeSide p = SideOf(f.mb[addr - g.mb_width], offset);
    EdgeStrengthMb(p, q, 12, 0, 1, bs);
    FilterEdge(dsp, luma, ls, chroma, cs, false, bs, (p.qp + q.qp + 1) >> 1, (p.qpc + q.qpc + 1) >> 1, true);
  }
  if (inner) {
    for (int e = inner_step; e < 4; e += inner_step) {
      EdgeStrengthInner(q, 4 * e - 4, 4 * e, 1, bs);
      FilterEdge(dsp, luma + 4 * e * ls, ls, chroma + 2 * e * cs, cs, false, bs, q.qp, q.qpc, e == 2);
    }
  }
}

// Replicates the picture's edge samples into the border for the rows [first, end) of luma and
// [first / 2, end / 2) of chroma; the first and last rows also fill the rows above and below.
void ExtendRows(const Encoder& enc, FrameRecord& f, int first, int end) {
  const Geometry& g = enc.geo;
  const int w = g.mb_width * 16, h = g.mb_height * 16, ls = g.luma_stride;
  uint8_t* y = f.luma[0];
  for (int r = first; r < end; ++r) {
    uint8_t* row = y + r * ls;
    std::memset(row - kLumaBorder, row[0], kLumaBorder);
    std::memset(row + w, row[w - 1], kLumaBorder);
  }
  const size_t luma_span = static_cast<size_t>(w) + 2 * kLumaBorder;
  if (first == 0)
    for (int r = 1; r <= kLumaBorder; ++r) std::memcpy(y - r * ls - kLumaBorder, y - kLumaBorder, luma_span);
  if (end == h) {
    for (int r = 1; r <= kLumaBorder; ++r)
      std::memcpy(y + (h - 1 + r) * ls - kLumaBorder, y + (h - 1) * ls - kLumaBorder, luma_span);
  }

  const int cs = g.chroma_stride, ch = h / 2;
  const int pairs = kChromaBorderRows;
  uint8_t* c = f.chroma;
  for (int r = first / 2; r < end / 2; ++r) {
    uint8_t* row = c + r * cs;
    const uint8_t u0 = row[0], v0 = row[1], u1 = row[w - 2], v1 = row[w - 1];
    for (int k = 0; k < pairs; ++k) {
      row[-2 * pairs + 2 * k] = u0;
      row[-2 * pairs + 2 * k + 1] = v0;
      row[w + 2 * k] = u1;
      row[w + 2 * k + 1] = v1;
    }
  }
  const size_t chroma_span = static_cast<size_t>(w) + 4 * static_cast<size_t>(pairs);
  if (first == 0)
    for (int r = 1; r <= kChromaBorderRows; ++r) std::memcpy(c - r * cs - 2 * pairs, c - 2 * pairs, chroma_span);
  if (end == h) {
    for (int r = 1; r <= kChromaBorderRows; ++r)
      std::memcpy(c + (ch - 1 + r) * cs - 2 * pairs, c + (ch - 1) * cs - 2 * pairs, chroma_span);
  }
}

}  // namespace

// Macroblock row by row: filter the row, extend the rows that no later filtering changes any more, and
// interpolate the half-sample rows whose six taps now read only final samples, while all of them are
// still in cache. The filter of row r + 1 still changes the bottom three luma rows (and one chroma row)
// of row r, so the extension lags by four luma rows and the interpolation three more.
void FinishReferencePicture(Encoder& enc) {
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
    ExtendRows(enc, f, extended, final_rows);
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

}  // namespace ovx_h264e

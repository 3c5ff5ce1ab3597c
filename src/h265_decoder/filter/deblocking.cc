#include <algorithm>
#include <array>
#include <cstdlib>

#include "h265_common/filter_tables.h"
#include "h265_common/qp_tables.h"
#include "h265_decoder/filter/loop_filters.h"

namespace ovx_h265d {
namespace {

uint8_t Clip8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Lossless, PCM (when the stream says so) and palette samples keep their values across an edge.
bool Filtered(const BlockInfo& b) { return !b.no_filter && !b.palette; }

// 8.7.2.4: the boundary filtering strength between the blocks on either side of a marked edge.
int Strength(const BlockInfo& p, const BlockInfo& q, const MvField& mp, const MvField& mq, uint8_t mark) {
  if (p.pred_mode == PredMode::kIntra || q.pred_mode == PredMode::kIntra) return 2;
  if (mark == kEdgeTu && (p.coded_luma || q.coded_luma)) return 1;
  const int np = mp.Uses(0) + mp.Uses(1);
  const int nq = mq.Uses(0) + mq.Uses(1);
  if (np != nq) return 1;
  const auto far = [](const Mv& a, const Mv& b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; };
  if (np == 1) {
    const int lp = mp.Uses(0) ? 0 : 1;
    const int lq = mq.Uses(0) ? 0 : 1;
    if (mp.ref_pic[lp] != mq.ref_pic[lq]) return 1;
    return far(mp.mv[lp], mq.mv[lq]) ? 1 : 0;
  }
  // Two vectors each: the same two pictures, paired either way.
  const int p0 = mp.ref_pic[0], p1 = mp.ref_pic[1], q0 = mq.ref_pic[0], q1 = mq.ref_pic[1];
  if (!((p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0))) return 1;
  if (p0 != p1) {
    if (p0 == q0) return (far(mp.mv[0], mq.mv[0]) || far(mp.mv[1], mq.mv[1])) ? 1 : 0;
    return (far(mp.mv[0], mq.mv[1]) || far(mp.mv[1], mq.mv[0])) ? 1 : 0;
  }
  const bool straight = far(mp.mv[0], mq.mv[0]) || far(mp.mv[1], mq.mv[1]);
  const bool crossed = far(mp.mv[0], mq.mv[1]) || far(mp.mv[1], mq.mv[0]);
  return (straight && crossed) ? 1 : 0;
}

void FilterChroma(uint8_t* s, ptrdiff_t step, ptrdiff_t line, int lines, int tc, bool filter_p, bool filter_q) {
  for (int k = 0; k < lines; ++k) {
    uint8_t* q = s + k * line;
    const int p0 = q[-step], p1 = q[-2 * step], q0 = q[0], q1 = q[step];
    const int delta = std::clamp((((q0 - p0) * 4) + p1 - q1 + 4) >> 3, -tc, tc);
    if (filter_p) q[-step] = Clip8(p0 + delta);
    if (filter_q) q[0] = Clip8(q0 - delta);
  }
}

// Chroma edges of one direction whose luma row lies in [y_begin, y_end): those on the 8x8 chroma grid
// (every 16th luma column or row) where the strength is 2, in pieces of eight chroma lines. Each
// segment of four chroma lines takes the strength, QP and side flags of its first four luma lines
// (8.7.2.5.5); blocks are at least 8x8, so the next four have the same.
void FilterChromaDirection(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, Frame& frame,
                           bool vertical, int y_begin, int y_end) {
  const int width = sets.sps.pic_width_in_luma_samples;
  const int height = sets.sps.pic_height_in_luma_samples;
  const int log2_ctb = static_cast<int>(sets.sps.log2_ctb_size);
  const int w_ctb = static_cast<int>(sets.sps.pic_width_in_ctbs);
  const auto& edges = vertical ? pic.edge_ver : pic.edge_hor;
  const int qp_offset[2] = {sets.pps.pps_cb_qp_offset, sets.pps.pps_cr_qp_offset};
  for (int y = y_begin; y < std::min(y_end, height); y += 16) {
    for (int x = vertical ? 16 : 0; x < width; x += 16) {
      struct Segment {
        std::array<int, 2> tc{};  // by chroma component; 0 leaves the segment alone
        bool filter_p = true;
        bool filter_q = true;
      };
      std::array<Segment, 2> seg{};
      bool any = false;
      for (int k = 0; k < 2; ++k) {
        const int xs = vertical ? x : x + 8 * k;
        const int ys = vertical ? y + 8 * k : y;
        if (xs >= width || ys >= height) continue;
        const size_t idx = static_cast<size_t>(ys >> 2) * sets.width4 + (xs >> 2);
        if (edges[idx] == kEdgeNone) continue;
        const int xp = vertical ? xs - 1 : xs;
        const int yp = vertical ? ys : ys - 1;
        const size_t pidx = static_cast<size_t>(yp >> 2) * sets.width4 + (xp >> 2);
        const BlockInfo& q = pic.blocks[idx];
        const BlockInfo& p = pic.blocks[pidx];
        // Strength 2: an intra block on either side.
        if (p.pred_mode != PredMode::kIntra && q.pred_mode != PredMode::kIntra) continue;
        const CtbSliceInfo& slice = pic.ctb[static_cast<size_t>((ys >> log2_ctb) * w_ctb + (xs >> log2_ctb))];
        for (int c = 0; c < 2; ++c) {
          // Unlike the chroma QP of residuals, this index is not clipped: it reaches 63.
          const int qpi = ((q.qp_y + p.qp_y + 1) >> 1) + qp_offset[c];
          seg[static_cast<size_t>(k)].tc[static_cast<size_t>(c)] =
              ovx_h265::kDeblockTc[std::clamp(ovx_h265::ChromaQp420(qpi) + 2 + slice.tc_offset, 0, 53)];
        }
        seg[static_cast<size_t>(k)].filter_p = Filtered(p);
        seg[static_cast<size_t>(k)].filter_q = Filtered(q);
        any = true;
      }
      if (!any) continue;
      for (size_t c = 0; c < 2; ++c) {
        Plane& plane = frame.planes[c + 1];
        uint8_t* q0 = plane.At(x / 2, y / 2);
        const ptrdiff_t step = vertical ? 1 : plane.stride;
        const ptrdiff_t line = vertical ? plane.stride : 1;
        const int tc[2] = {seg[0].tc[c], seg[1].tc[c]};
        // The kernel touches all eight lines: only where they lie in the plane, and where both sides
        // of every filtered segment are filtered.
        const bool inside = (vertical ? y / 2 + 8 <= plane.height : x / 2 + 8 <= plane.width);
        const bool plain = (tc[0] == 0 || (seg[0].filter_p && seg[0].filter_q)) &&
                           (tc[1] == 0 || (seg[1].filter_p && seg[1].filter_q));
        if (inside && plain) {
          dsp.deblock_chroma[vertical ? 0 : 1](q0, plane.stride, tc);
          continue;
        }
        for (int k = 0; k < 2; ++k)
          if (tc[k] > 0)
            FilterChroma(q0 + 4 * k * line, step, line, 4, tc[k], seg[static_cast<size_t>(k)].filter_p,
                         seg[static_cast<size_t>(k)].filter_q);
      }
    }
  }
}

// Filters the edges of one direction whose luma row lies in [y_begin, y_end).
void FilterDirection(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, Frame& frame, bool vertical,
                     int y_begin, int y_end) {
  const DeblockLumaFn filter_luma = dsp.deblock_luma[vertical ? 0 : 1];
  const int width = sets.sps.pic_width_in_luma_samples;
  const int height = sets.sps.pic_height_in_luma_samples;
  const int log2_ctb = static_cast<int>(sets.sps.log2_ctb_size);
  const int w_ctb = static_cast<int>(sets.sps.pic_width_in_ctbs);
  const auto& edges = vertical ? pic.edge_ver : pic.edge_hor;
  Plane& luma = frame.planes[0];
  // Edges are marked on the 8x8 grid only: vertical ones at every 8th column, horizontal ones on every
  // 8th row.
  const int x_step = vertical ? 8 : 4;
  for (int y = y_begin; y < std::min(y_end, height); y += 4) {
    if (!vertical && (y & 7)) continue;
    for (int x = 0; x < width; x += x_step) {
      const size_t idx = static_cast<size_t>(y >> 2) * sets.width4 + (x >> 2);
      const uint8_t mark = edges[idx];
      if (mark == kEdgeNone) continue;
      const int xp = vertical ? x - 1 : x;
      const int yp = vertical ? y : y - 1;
      const size_t pidx = static_cast<size_t>(yp >> 2) * sets.width4 + (xp >> 2);
      const BlockInfo& q = pic.blocks[idx];
      const BlockInfo& p = pic.blocks[pidx];
      const int bs = Strength(p, q, pic.motion[pidx], pic.motion[idx], mark);
      if (bs == 0) continue;
      const CtbSliceInfo& slice = pic.ctb[static_cast<size_t>((y >> log2_ctb) * w_ctb + (x >> log2_ctb))];
      const int qp_l = (q.qp_y + p.qp_y + 1) >> 1;
      const int beta = ovx_h265::kDeblockBeta[std::clamp(qp_l + slice.beta_offset, 0, 51)];
      const int tc = ovx_h265::kDeblockTc[std::clamp(qp_l + 2 * (bs - 1) + slice.tc_offset, 0, 53)];
      filter_luma(luma.At(x, y), luma.stride, beta, tc, Filtered(p), Filtered(q));
    }
  }
  FilterChromaDirection(sets, pic, dsp, frame, vertical, y_begin, y_end);
}

}  // namespace

void DeblockRows(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, Frame& frame, bool vertical,
                 int y_begin, int y_end) {
  FilterDirection(sets, pic, dsp, frame, vertical, y_begin, y_end);
}

}  // namespace ovx_h265d

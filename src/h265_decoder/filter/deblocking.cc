#include <algorithm>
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

// Filters one 4-sample luma edge segment. `s` points at q0 of the first line; `step` crosses the edge,
// `line` moves along it.
void FilterLuma(uint8_t* s, ptrdiff_t step, ptrdiff_t line, int beta, int tc, bool filter_p, bool filter_q) {
  const auto P = [&](int i, int k) -> uint8_t& { return s[k * line - (i + 1) * step]; };
  const auto Q = [&](int i, int k) -> uint8_t& { return s[k * line + i * step]; };
  const int dp0 = std::abs(P(2, 0) - 2 * P(1, 0) + P(0, 0));
  const int dp3 = std::abs(P(2, 3) - 2 * P(1, 3) + P(0, 3));
  const int dq0 = std::abs(Q(2, 0) - 2 * Q(1, 0) + Q(0, 0));
  const int dq3 = std::abs(Q(2, 3) - 2 * Q(1, 3) + Q(0, 3));
  const int dpq0 = dp0 + dq0;
  const int dpq3 = dp3 + dq3;
  const int dp = dp0 + dp3;
  const int dq = dq0 + dq3;
  const int d = dpq0 + dpq3;
  if (d >= beta) return;
  const auto strong_line = [&](int k, int dpq) {
    return 2 * dpq < (beta >> 2) && std::abs(P(3, k) - P(0, k)) + std::abs(Q(0, k) - Q(3, k)) < (beta >> 3) &&
           std::abs(P(0, k) - Q(0, k)) < ((5 * tc + 1) >> 1);
  };
  const bool strong = strong_line(0, dpq0) && strong_line(3, dpq3);
  const bool de_p = dp < ((beta + (beta >> 1)) >> 3);
  const bool de_q = dq < ((beta + (beta >> 1)) >> 3);
  for (int k = 0; k < 4; ++k) {
    const int p0 = P(0, k), p1 = P(1, k), p2 = P(2, k), p3 = P(3, k);
    const int q0 = Q(0, k), q1 = Q(1, k), q2 = Q(2, k), q3 = Q(3, k);
    if (strong) {
      const int tc2 = 2 * tc;
      if (filter_p) {
        P(0, k) = static_cast<uint8_t>(std::clamp((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3, p0 - tc2, p0 + tc2));
        P(1, k) = static_cast<uint8_t>(std::clamp((p2 + p1 + p0 + q0 + 2) >> 2, p1 - tc2, p1 + tc2));
        P(2, k) = static_cast<uint8_t>(std::clamp((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3, p2 - tc2, p2 + tc2));
      }
      if (filter_q) {
        Q(0, k) = static_cast<uint8_t>(std::clamp((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3, q0 - tc2, q0 + tc2));
        Q(1, k) = static_cast<uint8_t>(std::clamp((p0 + q0 + q1 + q2 + 2) >> 2, q1 - tc2, q1 + tc2));
        Q(2, k) = static_cast<uint8_t>(std::clamp((p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3, q2 - tc2, q2 + tc2));
      }
      continue;
    }
    int delta = (9 * (q0 - p0) - 3 * (q1 - p1) + 8) >> 4;
    if (std::abs(delta) >= tc * 10) continue;
    delta = std::clamp(delta, -tc, tc);
    if (filter_p) {
      P(0, k) = Clip8(p0 + delta);
      if (de_p) P(1, k) = Clip8(p1 + std::clamp((((p2 + p0 + 1) >> 1) - p1 + delta) >> 1, -(tc >> 1), tc >> 1));
    }
    if (filter_q) {
      Q(0, k) = Clip8(q0 - delta);
      if (de_q) Q(1, k) = Clip8(q1 + std::clamp((((q2 + q0 + 1) >> 1) - q1 - delta) >> 1, -(tc >> 1), tc >> 1));
    }
  }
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

// Filters the edges of one direction whose luma row lies in [y_begin, y_end).
void FilterDirection(const ActiveSets& sets, const PictureState& pic, Frame& frame, bool vertical, int y_begin,
                     int y_end) {
  const int width = sets.sps.pic_width_in_luma_samples;
  const int height = sets.sps.pic_height_in_luma_samples;
  const int log2_ctb = static_cast<int>(sets.sps.log2_ctb_size);
  const int w_ctb = static_cast<int>(sets.sps.pic_width_in_ctbs);
  const auto& edges = vertical ? pic.edge_ver : pic.edge_hor;
  Plane& luma = frame.planes[0];
  const int cb_offset = sets.pps.pps_cb_qp_offset;
  const int cr_offset = sets.pps.pps_cr_qp_offset;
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
      const ptrdiff_t step = vertical ? 1 : luma.stride;
      const ptrdiff_t line = vertical ? luma.stride : 1;
      FilterLuma(luma.At(x, y), step, line, beta, tc, Filtered(p), Filtered(q));
      // Chroma: intra edges on the 8x8 chroma grid only.
      if (bs != 2 || ((vertical ? x : y) & 15) != 0) continue;
      for (int c = 1; c < 3; ++c) {
        Plane& plane = frame.planes[static_cast<size_t>(c)];
        const int qpi = std::clamp(((q.qp_y + p.qp_y + 1) >> 1) + (c == 1 ? cb_offset : cr_offset), 0, 57);
        const int tc_c = ovx_h265::kDeblockTc[std::clamp(ovx_h265::ChromaQp420(qpi) + 2 + slice.tc_offset, 0, 53)];
        FilterChroma(plane.At(x / 2, y / 2), vertical ? 1 : plane.stride, vertical ? plane.stride : 1, 2, tc_c,
                     Filtered(p), Filtered(q));
      }
    }
  }
}

}  // namespace

void DeblockPicture(const ActiveSets& sets, const PictureState& pic, Frame& frame, WorkerPool* pool) {
  const int ctb = 1 << sets.sps.log2_ctb_size;
  const int rows = static_cast<int>(sets.sps.pic_height_in_ctbs);
  for (const bool vertical : {true, false}) {
    // A horizontal edge changes at most three lines on either side of it and reads four, so the edges of
    // one CTB row never meet the samples that those of another row read or change.
    const auto row = [&](int r) {
      FilterDirection(sets, pic, frame, vertical, r * ctb, (r + 1) * ctb);
      return true;
    };
    if (pool) {
      pool->Run(rows, row);
    } else {
      for (int r = 0; r < rows; ++r) row(r);
    }
  }
}

}  // namespace ovx_h265d

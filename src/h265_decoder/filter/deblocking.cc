#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "h265_common/filter_tables.h"
#include "h265_common/qp_tables.h"
#include "h265_decoder/filter/loop_filters.h"

namespace ovx_h265d {
namespace {

static_assert(sizeof(MvField) == 12, "motion fields compare as bytes: no padding");

uint8_t Clip8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Lossless, PCM (when the stream says so) and palette samples keep their values across an edge.
bool Filtered(const BlockInfo& b) { return !b.no_filter && !b.palette; }

// 8.7.2.4: the boundary filtering strength between the blocks on either side of a marked edge.
[[gnu::always_inline]] inline int Strength(const BlockInfo& p, const BlockInfo& q, const MvField& mp, const MvField& mq,
                                           uint8_t mark) {
  if (p.pred_mode == PredMode::kIntra || q.pred_mode == PredMode::kIntra) return 2;
  if (mark == kEdgeTu && (p.coded_luma || q.coded_luma)) return 1;
  // Both sides of most edges carry the same motion: the same pictures and vectors give 0 whatever the
  // lists.
  if (std::memcmp(&mp, &mq, sizeof(MvField)) == 0) return 0;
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

// One segment of four chroma lines of an edge piece: its tC by chroma component (0 leaves it alone)
// and whether each side may change.
struct ChromaSegment {
  std::array<int, 2> tc{};
  bool filter_p = true;
  bool filter_q = true;
};

// Whether any of the first n (4, 8 or 16) strengths of a run holds a bit of `bits`.
bool AnyOf(const uint8_t* run, int n, uint8_t bits) {
  uint64_t word = 0;
  if (n == 4) {
    uint32_t w4;
    std::memcpy(&w4, run, 4);
    word = w4;
  } else {
    for (int i = 0; i < n; i += 8) {
      uint64_t w8;
      std::memcpy(&w8, run + i, 8);
      word |= w8;
    }
  }
  return (word & (uint64_t{0x0101010101010101} * bits)) != 0;
}

// Calls f(i, mark) for each non-zero mark of the first n (4, 8 or 16) marks of a run, in order.
template <typename F>
[[gnu::always_inline]] inline void ForEachMark(const uint8_t* run, int n, F&& f) {
  for (int base = 0; base < n; base += 8) {
    uint64_t word = 0;
    if (n == 4) {
      uint32_t w4;
      std::memcpy(&w4, run, 4);
      word = w4;
    } else {
      std::memcpy(&word, run + base, 8);
    }
    // Byte k of the word is mark base + k.
    static_assert(std::endian::native == std::endian::little);
    while (word != 0) {
      const int k = std::countr_zero(word) >> 3;
      f(base + k, static_cast<uint8_t>(word >> (8 * k)));
      word &= ~(uint64_t{0xff} << (8 * k));
    }
  }
}

// A CTU row of marks (4, 8 or 16) with stores of a size known when compiling.
void ClearRun(uint8_t* run, size_t n) {
  static_assert(kEdgeNone == 0);
  if (n == 16)
    std::memset(run, 0, 16);
  else if (n == 8)
    std::memset(run, 0, 8);
  else
    std::memset(run, 0, n);
}

// What the filters of one picture look up about it.
struct EdgeContext {
  const ActiveSets& sets;
  const PictureState& pic;
  int log2_ctb;
  int w_ctb;

  size_t Index(int x, int y) const { return static_cast<size_t>(y >> 2) * sets.width4 + (x >> 2); }
  const CtbSliceInfo& Slice(int x, int y) const {
    return pic.ctb[static_cast<size_t>((y >> log2_ctb) * w_ctb + (x >> log2_ctb))];
  }
  // The sides of the edge whose Q block has its first sample at (x, y): P left of it or above it.
  size_t PIndex(int x, int y, bool vertical) const {
    return vertical ? Index(x, y) - 1 : Index(x, y) - static_cast<size_t>(sets.width4);
  }

  // A chroma segment takes the strength, QP and side flags of its first four luma lines (8.7.2.5.5);
  // only strength 2 filters it. The QP index is not clipped like that of residuals: it reaches 63.
  ChromaSegment Chroma(int x, int y, bool vertical, int bs) const {
    ChromaSegment seg;
    if (bs != 2) return seg;
    const BlockInfo& q = pic.blocks[Index(x, y)];
    const BlockInfo& p = pic.blocks[PIndex(x, y, vertical)];
    const int qp_offset[2] = {sets.pps.pps_cb_qp_offset, sets.pps.pps_cr_qp_offset};
    const int tc_offset = Slice(x, y).tc_offset;
    for (size_t c = 0; c < 2; ++c) {
      const int qpi = ((q.qp_y + p.qp_y + 1) >> 1) + qp_offset[c];
      seg.tc[c] = ovx_h265::kDeblockTc[std::clamp(ovx_h265::ChromaQp420(qpi) + 2 + tc_offset, 0, 53)];
    }
    seg.filter_p = Filtered(p);
    seg.filter_q = Filtered(q);
    return seg;
  }

  // The luma piece of eight lines whose first line has q0 at (x, y), with the strengths of its two
  // segments; `slice` holds the CTB of (x, y). Both segments lie in one coding block on either side, so
  // they share beta and the side flags; were it otherwise, each would be filtered on its own.
  [[gnu::always_inline]] void Luma(const DspTable& dsp, Plane& luma, int x, int y, bool vertical, const int bs[2],
                                   const CtbSliceInfo& slice) const {
    int beta[2] = {};
    int tc[2] = {};
    bool filter_p[2] = {};
    bool filter_q[2] = {};
    for (int k = 0; k < 2; ++k) {
      if (bs[k] == 0) continue;
      const int xk = vertical ? x : x + 4 * k;
      const int yk = vertical ? y + 4 * k : y;
      const BlockInfo& q = pic.blocks[Index(xk, yk)];
      const BlockInfo& p = pic.blocks[PIndex(xk, yk, vertical)];
      const int qp_l = (q.qp_y + p.qp_y + 1) >> 1;
      beta[k] = ovx_h265::kDeblockBeta[std::clamp(qp_l + slice.beta_offset, 0, 51)];
      tc[k] = ovx_h265::kDeblockTc[std::clamp(qp_l + 2 * (bs[k] - 1) + slice.tc_offset, 0, 53)];
      filter_p[k] = Filtered(p);
      filter_q[k] = Filtered(q);
    }
    const DeblockLumaFn filter = dsp.deblock_luma[vertical ? 0 : 1];
    uint8_t* q0 = luma.At(x, y);
    if (bs[0] == 0 || bs[1] == 0 || (beta[0] == beta[1] && filter_p[0] == filter_p[1] && filter_q[0] == filter_q[1])) {
      const int k = bs[0] != 0 ? 0 : 1;
      filter(q0, luma.stride, beta[k], tc, filter_p[k], filter_q[k]);
      return;
    }
    for (int k = 0; k < 2; ++k) {
      const int one[2] = {k == 0 ? tc[0] : 0, k == 1 ? tc[1] : 0};
      filter(q0, luma.stride, beta[k], one, filter_p[k], filter_q[k]);
    }
  }
};

// A chroma piece of eight lines in two segments, q0 of its first line at luma (x, y) in both chroma
// planes. The kernel touches all eight lines: it serves only pieces inside the plane whose filtered
// segments may change on both sides.
void FilterChromaPiece(const DspTable& dsp, Frame& frame, int x, int y, bool vertical,
                       const std::array<ChromaSegment, 2>& seg) {
  for (size_t c = 0; c < 2; ++c) {
    const int tc[2] = {seg[0].tc[c], seg[1].tc[c]};
    if (tc[0] == 0 && tc[1] == 0) continue;
    Plane& plane = frame.planes[c + 1];
    const ptrdiff_t step = vertical ? 1 : plane.stride;
    const ptrdiff_t line = vertical ? plane.stride : 1;
    const bool inside = x >= 0 && (vertical ? y / 2 + 8 <= plane.height : x / 2 + 8 <= plane.width);
    const bool plain =
        (tc[0] == 0 || (seg[0].filter_p && seg[0].filter_q)) && (tc[1] == 0 || (seg[1].filter_p && seg[1].filter_q));
    if (inside && plain) {
      dsp.deblock_chroma[vertical ? 0 : 1](plane.At(x / 2, y / 2), plane.stride, tc);
      continue;
    }
    for (size_t k = 0; k < 2; ++k) {
      if (tc[k] <= 0) continue;
      uint8_t* q0 = vertical ? plane.At(x / 2, y / 2 + 4 * static_cast<int>(k))
                             : plane.At(x / 2 + 4 * static_cast<int>(k), y / 2);
      FilterChroma(q0, step, line, 4, tc[k], seg[k].filter_p, seg[k].filter_q);
    }
  }
}

}  // namespace

void MarkCtuEdges(const ActiveSets& sets, PictureState& pic, const CtuOps& ctu, int ctb_addr_rs) {
  const Sps& sps = sets.sps;
  const int log2_ctb = static_cast<int>(sps.log2_ctb_size);
  const int w_ctb = static_cast<int>(sps.pic_width_in_ctbs);
  const int width = static_cast<int>(sps.pic_width_in_luma_samples);
  const int height = static_cast<int>(sps.pic_height_in_luma_samples);
  const auto stride = static_cast<size_t>(sets.width4);
  const int x_ctb = (ctb_addr_rs % w_ctb) << log2_ctb;
  const int y_ctb = (ctb_addr_rs / w_ctb) << log2_ctb;
  const size_t n4 = size_t{1} << (log2_ctb - 2);
  for (size_t row = 0; row < n4; ++row) {
    const size_t first = (static_cast<size_t>(y_ctb >> 2) + row) * stride + static_cast<size_t>(x_ctb >> 2);
    ClearRun(&pic.edge_ver[first], n4);
    ClearRun(&pic.edge_hor[first], n4);
  }
  const auto& tiles = sets.tiles;
  const bool across_tiles = sets.pps.loop_filter_across_tiles_enabled_flag != 0;
  const bool across_slices = ctu.header->slice_loop_filter_across_slices_enabled_flag != 0;
  const auto ctb_of = [&](int x, int y) { return static_cast<size_t>((y >> log2_ctb) * w_ctb + (x >> log2_ctb)); };
  // Not at the picture edge, nor across a tile or slice edge where the stream turns filtering there off.
  const auto filter_edge = [&](int x, int y, int x_n, int y_n) {
    if (x_n < 0 || y_n < 0) return false;
    const size_t c = ctb_of(x, y);
    const size_t n = ctb_of(x_n, y_n);
    if (c == n) return true;
    if (!across_tiles && tiles.tile_id[static_cast<size_t>(tiles.ctb_addr_rs_to_ts[c])] !=
                             tiles.tile_id[static_cast<size_t>(tiles.ctb_addr_rs_to_ts[n])])
      return false;
    return across_slices || pic.ctb[c].slice_addr_rs == pic.ctb[n].slice_addr_rs;
  };
  for (const EdgeOp& e : ctu.edges) {
    const size_t first = static_cast<size_t>(e.y >> 2) * stride + static_cast<size_t>(e.x >> 2);
    if ((e.x & 7) == 0 && filter_edge(e.x, e.y, e.x - 1, e.y)) {
      uint8_t* m = &pic.edge_ver[first];
      for (int y = e.y; y < std::min(e.y + e.h, height); y += 4, m += stride) *m = std::max(*m, e.mark);
    }
    if ((e.y & 7) == 0 && filter_edge(e.x, e.y, e.x, e.y - 1)) {
      uint8_t* m = &pic.edge_hor[first];
      const int n = (std::min(e.x + e.w, width) - e.x + 3) >> 2;
      for (int k = 0; k < n; ++k) m[k] = std::max(m[k], e.mark);
    }
  }
}

// Edges lie on the 8x8 luma grid; MarkCtuEdges marked those that the slices let be filtered. Each
// CTU row of marks is read as whole words, and only the marked units are visited.
void LoopFilter::BoundaryStrengths(int x0, int y0, Strengths& bs) const {
  const EdgeContext e{*sets_, *pic_, log2_ctb_, columns_};
  const int n4 = ctb_ >> 2;
  const int y_end = std::min(y0 + ctb_, height_);
  const auto& blocks = pic_->blocks;
  const auto& motion = pic_->motion;
  for (int y = y0; y < y_end; y += 4) {
    const size_t first = e.Index(x0, y);
    const size_t row = static_cast<size_t>((y - y0) >> 2);
    ForEachMark(&pic_->edge_ver[first], n4, [&](int i, uint8_t mark) {
      const size_t idx = first + static_cast<size_t>(i);
      if (x0 + 4 * i < 8) return;  // never marked: the picture's left edge
      bs.ver[static_cast<size_t>(i * n4) + row] =
          static_cast<uint8_t>(Strength(blocks[idx - 1], blocks[idx], motion[idx - 1], motion[idx], mark));
    });
  }
  const auto up = static_cast<size_t>(sets_->width4);
  for (int y = std::max(y0, 8); y < y_end; y += 8) {
    const size_t first = e.Index(x0, y);
    uint8_t* row = &bs.hor[static_cast<size_t>(((y - y0) >> 2) * n4)];
    ForEachMark(&pic_->edge_hor[first], n4, [&](int i, uint8_t mark) {
      const size_t idx = first + static_cast<size_t>(i);
      row[i] = static_cast<uint8_t>(Strength(blocks[idx - up], blocks[idx], motion[idx - up], motion[idx], mark));
    });
  }
}

// All vertical edges of the CTU first, then the horizontal ones from 8 luma columns left of it to 8
// short of its right end: those columns wait for the vertical edge at the next CTU's left boundary.
// This gives the standard's result, in which every vertical edge of the picture precedes every
// horizontal one, sample for sample.
void LoopFilter::DeblockCtu(int rx, int ry) {
  Strengths bs;
  const int x0 = rx << log2_ctb_;
  const int y0 = ry << log2_ctb_;
  BoundaryStrengths(x0, y0, bs);
  const EdgeContext e{*sets_, *pic_, log2_ctb_, columns_};
  const DspTable& dsp = *dsp_;
  Plane& luma = target_->planes[0];
  const int n4 = ctb_ >> 2;
  const int x_end = std::min(x0 + ctb_, width_);
  const int y_end = std::min(y0 + ctb_, height_);
  const int x_stop = x_end == width_ ? x_end : x_end - 8;
  const auto ver = [&](int x, int y) { return bs.ver[static_cast<size_t>(((x - x0) >> 2) * n4 + ((y - y0) >> 2))]; };
  LagRow& lag = bs_lag_[static_cast<size_t>(ry)];
  const auto hor = [&](int x, int y) -> int {
    if (x < x0) return lag[static_cast<size_t>(((y - y0) >> 1) + ((x - (x0 - 8)) >> 2))];
    return bs.hor[static_cast<size_t>(((y - y0) >> 2) * n4 + ((x - x0) >> 2))];
  };

  const CtbSliceInfo& slice = pic_->ctb[static_cast<size_t>(ry * columns_ + rx)];
  const CtbSliceInfo& left_slice = rx > 0 ? pic_->ctb[static_cast<size_t>(ry * columns_ + rx - 1)] : slice;

  // Columns and rows of edges without a strength are passed over whole; only strength 2 filters chroma.
  for (int x = std::max(x0, 8); x < x_end; x += 8) {
    const uint8_t* column = &bs.ver[static_cast<size_t>(((x - x0) >> 2) * n4)];
    if (!AnyOf(column, n4, 3)) continue;
    for (int y = y0; y < y_end; y += 8) {
      const int s[2] = {column[(y - y0) >> 2], column[((y - y0) >> 2) + 1]};
      if (s[0] | s[1]) e.Luma(dsp, luma, x, y, true, s, slice);
    }
  }
  for (int x = std::max(x0, 16); x < x_end; x += 16) {
    if (!AnyOf(&bs.ver[static_cast<size_t>(((x - x0) >> 2) * n4)], n4, 2)) continue;
    for (int y = y0; y < y_end; y += 16) {
      std::array<ChromaSegment, 2> seg{};
      for (int k = 0; k < 2; ++k)
        if (y + 8 * k < y_end) seg[static_cast<size_t>(k)] = e.Chroma(x, y + 8 * k, true, ver(x, y + 8 * k));
      FilterChromaPiece(dsp, *target_, x, y, true, seg);
    }
  }
  const auto row_has = [&](int y, uint8_t bits) {
    const size_t i = static_cast<size_t>((y - y0) >> 1);
    return (x0 > 0 && ((lag[i] | lag[i + 1]) & bits) != 0) ||
           AnyOf(&bs.hor[static_cast<size_t>(((y - y0) >> 2) * n4)], n4, bits);
  };
  for (int y = std::max(y0, 8); y < y_end; y += 8) {
    if (!row_has(y, 3)) continue;
    for (int x = x0 > 0 ? x0 - 8 : 0; x < x_stop; x += 8) {
      const int s[2] = {hor(x, y), hor(x + 4, y)};
      if (s[0] | s[1]) e.Luma(dsp, luma, x, y, false, s, x < x0 ? left_slice : slice);
    }
  }
  // Chroma pieces straddle the CTU boundaries: the first half of the one at x0 - 8 lies in the left
  // CTU, and at the left picture edge outside the picture.
  for (int y = std::max(y0, 16); y < y_end; y += 16) {
    if (!row_has(y, 2)) continue;
    for (int x = x0 - 8; x < x_stop; x += 16) {
      std::array<ChromaSegment, 2> seg{};
      for (int k = 0; k < 2; ++k) {
        const int xs = x + 8 * k;
        if (xs >= 0 && xs < x_stop) seg[static_cast<size_t>(k)] = e.Chroma(xs, y, false, hor(xs, y));
      }
      FilterChromaPiece(dsp, *target_, x, y, false, seg);
    }
  }
  for (int i = 0; i < n4; ++i) {
    lag[static_cast<size_t>(2 * i)] = bs.hor[static_cast<size_t>(i * n4 + n4 - 2)];
    lag[static_cast<size_t>(2 * i + 1)] = bs.hor[static_cast<size_t>(i * n4 + n4 - 1)];
  }
}

}  // namespace ovx_h265d

/*
 * Smooths the block edges of a reconstructed 8-bit 4:2:0 picture in place, one 64x64 LCU at a
 * time. DeblockLcu marks the transform and prediction edges, turns the marks into boundary
 * strengths, filters vertical and then horizontal edges, and finally records its right column and
 * bottom row for the LCUs to the right and below. LCUs must therefore come in raster order, with
 * the same two neighbour lines passed along. Horizontal edges near the right side are left to the
 * next LCU, whose vertical edge has to be filtered first. Unit positions count 4x4 luma blocks, 16
 * to a side, and the maps are indexed in z-scan order.
 */
#include "h265_encoder/filter/deblock.h"

#include <algorithm>
#include <cstdlib>

#include "h265_common/filter_tables.h"
#include "h265_common/qp_tables.h"

namespace ovx_h265e {
namespace {

uint8_t Clip1(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

int Beta(int qp) { return ovx_h265::kDeblockBeta[std::clamp(qp, 0, 51)]; }
// The index range is two wider than that of Beta because a strength of 2 adds 2 to the QP.
int Tc(int q) { return ovx_h265::kDeblockTc[std::clamp(q, 0, 53)]; }

// The chroma QP of 4:2:0 for any qPi: unchanged below 0, the table's rule above 57.
int ChromaQp(int qpi) {
  if (qpi < 0) return qpi;
  if (qpi > 57) return qpi - 6;
  return ovx_h265::ChromaQp420(qpi);
}

// Turns a row and column of 4x4 units, both 0..15, into the z-scan index used by the maps.
int Zr(int row, int col) { return RasterToZscan[static_cast<size_t>(row * 16 + col)]; }

// H.265 8.7.2.5.3 and 8.7.2.5.7 for one 4-line segment.
void FilterLumaSegment(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int beta, int tc, bool filter_p, bool filter_q) {
  // One accessor serves both edge directions: `line` moves along the edge and `k` across it, with
  // negative k on the p side.
  const auto at = [&](int line, int k) -> uint8_t& { return q0[line * along + k * across]; };
  // k: 0 q0, 1 q1, ..., -1 p0, -2 p1, ...
  const auto dp = [&](int line) { return std::abs(at(line, -3) - 2 * at(line, -2) + at(line, -1)); };
  // A second difference, so a flat area or an even ramp counts as smooth: q samples 10, 12, 14
  // give |14 - 24 + 10| = 0.
  const auto dq = [&](int line) { return std::abs(at(line, 2) - 2 * at(line, 1) + at(line, 0)); };
  const int dp0 = dp(0), dq0 = dq(0), dp3 = dp(3), dq3 = dq(3);
  const int d = dp0 + dq0 + dp3 + dq3;
  if (d >= beta) return;
  // Strong filtering needs a smooth, flat signal on both sides and a small step. With beta 64 and
  // tc 4 the three limits are 16, 8 and 10.
  const auto strong_line = [&](int line, int dpl, int dql) {
    return 2 * (dpl + dql) < (beta >> 2) &&
           std::abs(at(line, -4) - at(line, -1)) + std::abs(at(line, 0) - at(line, 3)) < (beta >> 3) &&
           std::abs(at(line, -1) - at(line, 0)) < ((5 * tc + 1) >> 1);
  };
  if (strong_line(0, dp0, dq0) && strong_line(3, dp3, dq3)) {
    for (int line = 0; line < 4; ++line) {
      // All eight samples are read before any is written, because the q side needs the unfiltered
      // p samples.
      const int p0 = at(line, -1), p1 = at(line, -2), p2 = at(line, -3), p3 = at(line, -4);
      const int qq0 = at(line, 0), q1 = at(line, 1), q2 = at(line, 2), q3 = at(line, 3);
      // No sample moves by more than 2 * tc from its old value.
      const auto clip = [&](int x, int filtered) { return Clip1(x + std::clamp(filtered - x, -2 * tc, 2 * tc)); };
      if (filter_p) {
        at(line, -1) = clip(p0, (p2 + 2 * p1 + 2 * p0 + 2 * qq0 + q1 + 4) >> 3);
        at(line, -2) = clip(p1, (p2 + p1 + p0 + qq0 + 2) >> 2);
        at(line, -3) = clip(p2, (2 * p3 + 3 * p2 + p1 + p0 + qq0 + 4) >> 3);
      }
      if (filter_q) {
        at(line, 0) = clip(qq0, (p1 + 2 * p0 + 2 * qq0 + 2 * q1 + q2 + 4) >> 3);
        at(line, 1) = clip(q1, (p0 + qq0 + q1 + q2 + 2) >> 2);
        at(line, 2) = clip(q2, (p0 + qq0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3);
      }
    }
    return;
  }
  // Decides for each side whether its second sample is changed too. With beta 64 the limit is (64
  // + 32) >> 3 = 12.
  const int side = (beta + (beta >> 1)) >> 3;
  const bool dep = dp0 + dp3 < side, deq = dq0 + dq3 < side;
  for (int line = 0; line < 4; ++line) {
    const int p0 = at(line, -1), p1 = at(line, -2), p2 = at(line, -3);
    const int qq0 = at(line, 0), q1 = at(line, 1), q2 = at(line, 2);
    // With p samples at 100, q samples at 110 and tc 4, delta is (90 - 30 + 8) >> 4 = 4. That
    // gives p0 = 104 and q0 = 106, and where dep and deq hold, p1 = 102 and q1 = 108.
    int delta = (9 * (qq0 - p0) - 3 * (q1 - p1) + 8) >> 4;
    // A large step is taken for picture content and kept. With tc 0 this skips every line, and the
    // strong filter is ruled out as well, so the segment stays unchanged.
    if (std::abs(delta) >= 10 * tc) continue;
    delta = std::clamp(delta, -tc, tc);
    if (filter_p) {
      at(line, -1) = Clip1(p0 + delta);
      if (dep) at(line, -2) = Clip1(p1 + std::clamp((((p2 + p0 + 1) >> 1) - p1 + delta) >> 1, -(tc >> 1), tc >> 1));
    }
    if (filter_q) {
      at(line, 0) = Clip1(qq0 - delta);
      if (deq) at(line, 1) = Clip1(q1 + std::clamp((((q2 + qq0 + 1) >> 1) - q1 - delta) >> 1, -(tc >> 1), tc >> 1));
    }
  }
}

}  // namespace

// Filters an 8-line piece as two 4-line segments, each with its own strength but sharing the QPs
// of the piece. A nonzero protected flag leaves that side's samples unwritten, though they still
// take part in the decisions and in the other side's result.
int32_t DeblockLumaEdge_C(uint8_t* p0, uint8_t* q0, uint8_t bs0, uint8_t bs1, int8_t qp_p, int8_t qp_q,
                          ptrdiff_t across, ptrdiff_t along, int32_t beta_offset_div2, int32_t tc_offset_div2,
                          int8_t p_protected, int8_t q_protected) {
  (void)p0;  // q0 - across
  const int qpl = (qp_p + qp_q + 1) >> 1;
  const int beta = Beta(qpl + 2 * beta_offset_div2);
  const uint8_t bs[2] = {bs0, bs1};
  for (int s = 0; s < 2; ++s) {
    if (bs[s] == 0) continue;
    // QPs 30 and 33 average to 32. With zero offsets, strength 2 looks up tc at 34 and strength 1
    // at 32, while beta uses 32 for both.
    const int tc = Tc(qpl + 2 * (bs[s] - 1) + 2 * tc_offset_div2);
    FilterLumaSegment(q0 + 4 * s * along, across, along, beta, tc, p_protected == 0, q_protected == 0);
  }
  return 0;
}

void DeblockChromaEdge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines, int qp_p, int qp_q,
                       int chroma_qp_offset, int tc_offset_div2, bool p_protected, bool q_protected) {
  const int qpc = ChromaQp(((qp_q + qp_p + 1) >> 1) + chroma_qp_offset);
  // The fixed + 2 is the strength 2 term: chroma pieces of any other strength are turned away by
  // FilterChromaPiece.
  const int tc = Tc(qpc + 2 + 2 * tc_offset_div2);
  for (int line = 0; line < lines; ++line) {
    uint8_t* q = q0 + line * along;
    const int p0 = q[-across], p1 = q[-2 * across], qq0 = q[0], q1 = q[across];
    // Only one sample per side changes. With p at 100 and q at 110 the delta is (40 - 10 + 4) >> 3
    // = 4, before the limit of tc.
    const int delta = std::clamp((((qq0 - p0) << 2) + p1 - q1 + 4) >> 3, -tc, tc);
    if (!p_protected) q[-across] = Clip1(p0 + delta);
    if (!q_protected) q[0] = Clip1(qq0 - delta);
  }
}

DeblockNeighbourLine::DeblockNeighbourLine(size_t entries, const allocator_type& alloc)
    : entries_(entries + 1, Entry{}, alloc) {}

// ---- Edge marking -------------------------------------------------------------------------------------------

namespace {

// Fills two maps for the units of one LCU. `edge` says that a unit has an edge on its left
// (direction 0) or top (direction 1). Until the strengths are computed, `bs` holds 1 where that
// edge is also a transform edge, so an inner prediction edge can have `edge` set and `bs` still 0.
struct Marker {
  DeblockEdgeMap& bs;
  DeblockEdgeMap& edge;
  const DeblockUnitMaps& maps;
  int lcu_pel_x;
  int lcu_pel_y;

  struct Flags {
    uint8_t left = 0;
    uint8_t top = 0;
  };
  // The flag is 0 only where the block touches the left or top side of the picture, where there is
  // no sample to filter against.
  Flags FlagsOf(int z) const {
    return {static_cast<uint8_t>(lcu_pel_x + ZscanToPelX[static_cast<size_t>(z)] != 0 ? 1 : 0),
            static_cast<uint8_t>(lcu_pel_y + ZscanToPelY[static_cast<size_t>(z)] != 0 ? 1 : 0)};
  }

  // Marks `count` units along an edge lying `offset` units inside the block at z. It steps in
  // raster order because neighbours along an edge are not consecutive in z-scan order. Only runs
  // at offset 0 write `bs`, which keeps inner prediction edges apart from transform edges.
  void DeblockSetEdgeRun(int z, int dir, int offset, uint8_t value, int count) {
    const int r0 = ZscanToRaster[static_cast<size_t>(z)];
    for (int k = 0; k < count; ++k) {
      const int r = dir == 0 ? r0 + k * 16 + offset : r0 + offset * 16 + k;
      const auto u = static_cast<size_t>(RasterToZscan[static_cast<size_t>(r)]);
      edge[static_cast<size_t>(dir)][u] = value;
      if (offset == 0) bs[static_cast<size_t>(dir)][u] = value;
    }
  }
  void DeblockMarkPuEdges(int z, int d, Flags f) {
    const int n = 16 >> d;
    DeblockSetEdgeRun(z, 0, 0, f.left, n);
    DeblockSetEdgeRun(z, 1, 0, f.top, n);
    // Modes 1 to 3 split the block at its middle: across, down, or both. The other values mark no
    // inner edge.
    switch (maps.part_mode[z]) {
      case 1:
        DeblockSetEdgeRun(z, 1, n / 2, 1, n);
        break;
      case 2:
        DeblockSetEdgeRun(z, 0, n / 2, 1, n);
        break;
      case 3:
        DeblockSetEdgeRun(z, 0, n / 2, 1, n);
        DeblockSetEdgeRun(z, 1, n / 2, 1, n);
        break;
      default:
        break;
    }
  }
  // The CU depth plus the transform depth inside it gives the block size as 64 >> sum, so the leaf
  // test compares that sum with the level reached.
  bool LeafAt(int z, int t) const { return maps.depth[z] + maps.tu_depth[z] <= t; }
  void DeblockMarkTuEdges(int z, int t) {
    if (!LeafAt(z, t)) return;
    // The side of the transform block in 4-sample units: CU depth 1 and transform depth 1 give (64
    // >> 1 >> 1) / 4 = 4.
    const int m = (64 >> maps.depth[z] >> maps.tu_depth[z]) / 4;
    DeblockSetEdgeRun(z, 0, 0, 1, m);
    DeblockSetEdgeRun(z, 1, 0, 1, m);
  }
  void DeblockMarkTuTree(int z, int t) {
    // Level 4 is a single 4x4 unit. The descent has to stop there, since the quadrant step below
    // would become 0.
    if (LeafAt(z, t) || t >= 4) {
      DeblockMarkTuEdges(z, t);
      return;
    }
    // Units per quadrant of a block at level t: 64, 16, 4 and 1 for levels 0 to 3.
    const int s = 64 >> (2 * t);
    for (int k = 0; k < 4; ++k) DeblockMarkTuTree(z + k * s, t + 1);
  }
  void DeblockMarkCuEdges(int z, int d) {
    if (maps.depth[z] > d) return;
    // The transform tree goes first: it marks its outer edges unconditionally, and the prediction
    // pass then rewrites the CU's left and top runs with the picture-border flags. In the other
    // order the border of the picture would be marked for filtering.
    DeblockMarkTuTree(z, d);
    DeblockMarkPuEdges(z, d, FlagsOf(z));
  }
};

}  // namespace

void DeblockMarkEdges(DeblockEdgeMap& bs, DeblockEdgeMap& edge, const DeblockUnitMaps& maps, int lcu_pel_x,
                      int lcu_pel_y, int width8, int height8) {
  Marker m{bs, edge, maps, lcu_pel_x, lcu_pel_y};
  if (maps.depth[0] == 0) {
    m.DeblockMarkTuTree(0, 0);
    m.DeblockMarkPuEdges(0, 0, m.FlagsOf(0));
    return;
  }
  // Tests the top-left corner of a block against the picture size, so blocks wholly outside keep
  // zero marks and are never filtered.
  const auto inside = [&](int z) {
    return lcu_pel_x + ZscanToPelX[static_cast<size_t>(z)] < width8 &&
           lcu_pel_y + ZscanToPelY[static_cast<size_t>(z)] < height8;
  };
  // Walks 32x32, 16x16 and 8x8 blocks, which are 64, 16 and 4 units apart in z-scan order, and
  // goes deeper only where the depth map says that the block is split.
  for (int z1 = 0; z1 < 256; z1 += 64) {
    if (!inside(z1)) continue;
    m.DeblockMarkCuEdges(z1, 1);
    if (maps.depth[z1] <= 1) continue;
    for (int z2 = z1; z2 < z1 + 64; z2 += 16) {
      if (!inside(z2)) continue;
      m.DeblockMarkCuEdges(z2, 2);
      if (maps.depth[z2] <= 2) continue;
      for (int z3 = z2; z3 < z2 + 16; z3 += 4)
        if (inside(z3)) m.DeblockMarkCuEdges(z3, 3);
    }
  }
}

// ---- Boundary strength ----------------------------------------------------------------------------------------

namespace {

// The facts of one side of an edge, read only as the strength rules reach them: a unit of the LCU's maps
// or an entry of a neighbour line.
struct UnitSide {
  const DeblockUnitMaps& m;
  int z;
  bool Intra() const { return m.pred_mode[z] == 1; }
  // The coded flags hold one bit per transform depth; the bit at the unit's own depth belongs to
  // its transform block.
  bool Coded() const { return ((m.cbf_luma[z] >> m.tu_depth[z]) & 1) != 0; }
  int RefIdx(int l) const { return m.ref_idx[l][z]; }
  MotionVector Mv(int l) const { return m.mv[l][z]; }
};
struct LineSide {
  const DeblockNeighbourLine::Entry& e;
  bool Intra() const { return e.pred_mode == 1; }
  bool Coded() const { return ((e.cbf >> e.tu_depth) & 1) != 0; }
  int RefIdx(int l) const { return e.ref_idx[static_cast<size_t>(l)]; }
  MotionVector Mv(int l) const { return e.mv[static_cast<size_t>(l)]; }
};

// Vectors are in quarter samples, so the limit of 4 is one whole sample: components 2 and 5 count
// as equal, 2 and 6 do not.
bool Differ(MotionVector a, MotionVector b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; }

// Applies the rules from strongest to weakest: 2 if either side is intra, 1 if a transform edge
// has coded coefficients on either side, and otherwise 1 or 0 by comparing the motion. The
// templates let each side be a unit of this LCU or a stored neighbour record.
template <class P, class Q>
uint8_t StrengthOf(const DeblockPicture& pic, const P& p, const Q& q, bool transform_edge) {
  if (p.Intra() || q.Intra()) return 2;
  if (transform_edge && (q.Coded() || p.Coded())) return 1;
  // References are compared by picture, not by index, since one picture can stand at different
  // places in the two lists.
  const auto ref = [&](const auto& s, int l) -> const void* {
    const int idx = s.RefIdx(l);
    // A missing picture still differs from "no reference": index it by a distinct marker.
    if (idx < 0 || idx >= 9) return nullptr;
    const void* r = pic.ref_list[l][static_cast<size_t>(idx)];
    return r != nullptr ? r : &pic.ref_list[l][static_cast<size_t>(idx)];
  };
  // The vector of an unused list is replaced by zero, so whatever the map holds there cannot
  // affect the result.
  const auto mv = [&](const auto& s, const void* r, int l) { return r != nullptr ? s.Mv(l) : MotionVector{}; };
  const void* rp0 = ref(p, 0);
  const void* rq0 = ref(q, 0);
  const MotionVector mp0 = mv(p, rp0, 0), mq0 = mv(q, rq0, 0);
  if (pic.b_picture) {
    const void* rp1 = ref(p, 1);
    const void* rq1 = ref(q, 1);
    const MotionVector mp1 = mv(p, rp1, 1), mq1 = mv(q, rq1, 1);
    const bool direct = Differ(mq0, mp0) || Differ(mq1, mp1);
    const bool crossed = Differ(mq1, mp0) || Differ(mq0, mp1);
    // The two sides must use the same pair of pictures, in either order. If p uses picture A from
    // list 0 and q uses A from list 1, the pairs match crosswise and the crossed vectors are
    // compared.
    if (!((rp0 == rq0 && rp1 == rq1) || (rp0 == rq1 && rp1 == rq0))) return 1;
    if (rp0 != rp1) {
      if (rp0 == rq0) return direct ? 1 : 0;
      return crossed ? 1 : 0;
    }
    // Both references are the same picture, so either pairing of the vectors is valid; the edge
    // counts only if both pairings differ.
    return direct && crossed ? 1 : 0;
  }
  return rp0 != rq0 || Differ(mq0, mp0) ? 1 : 0;
}

}  // namespace

void DeblockBoundaryStrength(DeblockEdgeMap& bs, const DeblockEdgeMap& edge, const DeblockPicture& pic,
                             const DeblockUnitMaps& maps, const DeblockNeighbourLine& above,
                             const DeblockNeighbourLine& left, int lcu_x) {
  for (int dir = 1; dir >= 0; --dir) {
    // Only every second row or column is visited, which is the 8-sample grid. Edges marked at odd
    // unit positions are not on it and are not filtered.
    for (int a = 0; a < 16; a += 2) {
      for (int b = 0; b < 16; ++b) {
        const int row = dir == 1 ? a : b, col = dir == 1 ? b : a;
        const auto z = static_cast<size_t>(Zr(row, col));
        const auto d = static_cast<size_t>(dir);
        if (edge[d][z] == 0) continue;
        const UnitSide q{maps, static_cast<int>(z)};
        // Read before `out` replaces the entry: until then a 1 means a transform edge, afterwards
        // it is a strength.
        const bool transform_edge = bs[d][z] == 1;
        uint8_t& out = bs[d][z];
        if (dir == 1) {
          out = row == 0 ? StrengthOf(pic, LineSide{above[16 * lcu_x + col]}, q, transform_edge)
                         : StrengthOf(pic, UnitSide{maps, Zr(row - 1, col)}, q, transform_edge);
        } else {
          out = col == 0 ? StrengthOf(pic, LineSide{left[row]}, q, transform_edge)
                         : StrengthOf(pic, UnitSide{maps, Zr(row, col - 1)}, q, transform_edge);
        }
      }
    }
  }
}

// ---- Filtering of the LCU ---------------------------------------------------------------------------------------

namespace {

struct UnitQp {
  int8_t qp = 0;
  int8_t palette = 0;
};

void FilterLumaPiece(const DeblockPicture& pic, bool vertical, uint8_t* q0, uint8_t bs0, uint8_t bs1, UnitQp p,
                     UnitQp q) {
  // Nothing is left to do without a strength, or when both sides are palette coded and thus
  // protected.
  if ((bs0 | bs1) == 0 || (p.palette != 0 && q.palette != 0)) return;
  const ptrdiff_t stride = pic.stride[0];
  if (vertical) {
    pic.ver_edge(q0 - 1, q0, bs0, bs1, p.qp, q.qp, 1, stride, pic.beta_offset_div2, pic.tc_offset_div2, p.palette,
                 q.palette);
  } else {
    pic.hor_edge(q0 - stride, q0, bs0, bs1, p.qp, q.qp, stride, 1, pic.beta_offset_div2, pic.tc_offset_div2, p.palette,
                 q.palette);
  }
}

void FilterChromaPiece(const DeblockPicture& pic, bool vertical, int cx, int cy, uint8_t bs, UnitQp p, UnitQp q) {
  if (bs != 2) return;
  for (int c = 1; c < 3; ++c) {
    const ptrdiff_t stride = pic.stride[static_cast<size_t>(c)];
    uint8_t* q0 = pic.plane[static_cast<size_t>(c)] + cy * stride + cx;
    DeblockChromaEdge(q0, vertical ? 1 : stride, vertical ? stride : 1, 2, p.qp, q.qp,
                      c == 1 ? pic.cb_qp_offset : pic.cr_qp_offset, pic.tc_offset_div2, p.palette != 0, q.palette != 0);
  }
}

}  // namespace

namespace {

// The facts one LCU's edge passes share.
struct LcuEdges {
  const DeblockPicture& pic;
  int lcu_x, lcu_y;
  bool last_col;
  const DeblockUnitMaps& maps;
  const DeblockEdgeMap& bs;
  // During the passes both lines still describe the neighbouring LCUs; DeblockLcu overwrites them
  // only afterwards.
  const DeblockNeighbourLine& above;
  const DeblockNeighbourLine& left;

  UnitQp Unit(int row, int col) const {
    const int z = Zr(row, col);
    return UnitQp{maps.qp[z], static_cast<int8_t>(maps.palette[z])};
  }
  static UnitQp Line(const DeblockNeighbourLine::Entry& e) { return UnitQp{e.qp, static_cast<int8_t>(e.palette)}; }
  uint8_t Bs(int dir, int row, int col) const {
    return bs[static_cast<size_t>(dir)][static_cast<size_t>(Zr(row, col))];
  }
};

// The left edge and the inner vertical edges of luma, 8-line pieces from the top.
void DeblockLumaVerEdges(const LcuEdges& e) {
  const ptrdiff_t ls = e.pic.stride[0];
  uint8_t* const luma = e.pic.plane[0] + 64 * e.lcu_y * ls + 64 * e.lcu_x;
  for (int col = 0; col < 16; col += 2) {
    for (int k = 0; k < 8; ++k) {
      const uint8_t bs0 = e.Bs(0, 2 * k, col), bs1 = e.Bs(0, 2 * k + 1, col);
      if ((bs0 | bs1) == 0) continue;  // most pieces: look up no QPs for them
      // One QP pair serves the whole piece. Rows 2k and 2k + 1 lie in the same 8x8 block, the
      // smallest CU the marking distinguishes, so either row gives its QP.
      const UnitQp p = col == 0 ? LcuEdges::Line(e.left[2 * k]) : e.Unit(2 * k, col - 1);
      FilterLumaPiece(e.pic, true, luma + 8 * k * ls + 4 * col, bs0, bs1, p, e.Unit(2 * k + 1, col));
    }
  }
}

// The horizontal edges of luma, from 8 columns into the left LCU (whose vertical edge this LCU has just
// filtered) to 8 columns before this LCU's right side (the next LCU's part), or to the side in the last column.
void DeblockLumaHorEdges(const LcuEdges& e) {
  const ptrdiff_t ls = e.pic.stride[0];
  uint8_t* const luma = e.pic.plane[0] + 64 * e.lcu_y * ls + 64 * e.lcu_x;
  for (int r = e.lcu_y > 0 ? 0 : 2; r < 16; r += 2) {
    // The next LCU's vertical edge reads four and changes up to three samples on this side, so the
    // last 8 columns must wait for it. A middle LCU covers x from -8 to 55, and one in the last
    // column goes on to 63.
    for (int x = e.lcu_x > 0 ? -8 : 0; x < (e.last_col ? 64 : 56); x += 8) {
      uint8_t bs0, bs1;
      UnitQp p, q;
      if (x >= 0) {
        bs0 = e.Bs(1, r, x / 4);
        bs1 = e.Bs(1, r, x / 4 + 1);
        if ((bs0 | bs1) == 0) continue;
        p = r == 0 ? LcuEdges::Line(e.above[16 * e.lcu_x + x / 4]) : e.Unit(r - 1, x / 4);
        q = e.Unit(r, x / 4);
      } else {
        // The strengths of the left LCU's columns 14 and 15 come from its saved copy, because its
        // own strength map no longer exists.
        bs0 = e.left.saved_bs[static_cast<size_t>(2 * r)];
        bs1 = e.left.saved_bs[static_cast<size_t>(2 * r + 1)];
        p = r == 0 ? LcuEdges::Line(e.above[16 * e.lcu_x - 1]) : LcuEdges::Line(e.left[r - 1]);
        q = LcuEdges::Line(e.left[r]);
      }
      FilterLumaPiece(e.pic, false, luma + 4 * r * ls + x, bs0, bs1, p, q);
    }
  }
}

// The chroma left edge and the inner vertical edges at 8-sample spacing, 2-line pieces.
void DeblockChromaVerEdges(const LcuEdges& e) {
  const int cx0 = 32 * e.lcu_x, cy0 = 32 * e.lcu_y;
  // Four units are 16 luma or 8 chroma samples. The first LCU column starts at 4, since its left
  // side is the picture border.
  for (int col = e.lcu_x > 0 ? 0 : 4; col < 16; col += 4) {
    for (int r = 0; r < 16; ++r) {
      const uint8_t b = e.Bs(0, r, col);
      if (b != 2) continue;  // chroma is filtered at intra edges only
      const UnitQp p = col == 0 ? LcuEdges::Line(e.left[r]) : e.Unit(r, col - 1);
      FilterChromaPiece(e.pic, true, cx0 + 2 * col, cy0 + 2 * r, b, p, e.Unit(r, col));
    }
  }
}

// The chroma horizontal edges, 2-sample pieces, with the same reach into the left LCU as luma.
void DeblockChromaHorEdges(const LcuEdges& e) {
  const int cx0 = 32 * e.lcu_x, cy0 = 32 * e.lcu_y;
  for (int r = e.lcu_y > 0 ? 0 : 4; r < 16; r += 4) {
    // Column -1 is one unit, the last 2 chroma samples of the left LCU. That is enough to hold
    // back, as the chroma filter reads two samples and changes one on each side.
    for (int c = e.lcu_x > 0 ? -1 : 0; c < (e.last_col ? 16 : 15); ++c) {
      uint8_t b;
      UnitQp p, q;
      if (c >= 0) {
        b = e.Bs(1, r, c);
        if (b != 2) continue;
        p = r == 0 ? LcuEdges::Line(e.above[16 * e.lcu_x + c]) : e.Unit(r - 1, c);
        q = e.Unit(r, c);
      } else {
        // The entry at 2r + 1 is column 15, the only one needed here. FilterChromaPiece does the
        // check for strength 2 that the other branch makes early.
        b = e.left.saved_bs[static_cast<size_t>(2 * r + 1)];
        p = r == 0 ? LcuEdges::Line(e.above[16 * e.lcu_x - 1]) : LcuEdges::Line(e.left[r - 1]);
        q = LcuEdges::Line(e.left[r]);
      }
      FilterChromaPiece(e.pic, false, cx0 + 2 * c, cy0 + 2 * r, b, p, q);
    }
  }
}

}  // namespace

// Needs the LCUs to the left and above to have been processed already. A disabled picture returns
// at once and leaves both neighbour lines untouched.
void DeblockLcu(const DeblockPicture& pic, int lcu_x, int lcu_y, const DeblockUnitMaps& maps,
                DeblockNeighbourLine& above, DeblockNeighbourLine& left) {
  if (pic.disabled) return;
  // Both maps must start at zero, because marking writes only where blocks lie and the passes take
  // 0 as no edge.
  DeblockEdgeMap bs{}, edge{};
  const bool last_col = lcu_x == pic.lcu_cols - 1;
  DeblockMarkEdges(bs, edge, maps, 64 * lcu_x, 64 * lcu_y, pic.width8, pic.height8);
  DeblockBoundaryStrength(bs, edge, pic, maps, above, left, lcu_x);
  const LcuEdges edges{pic, lcu_x, lcu_y, last_col, maps, bs, above, left};
  // Within a plane, vertical edges must be filtered before horizontal ones, which work on their
  // output. Luma and chroma do not depend on each other.
  DeblockLumaVerEdges(edges);
  DeblockLumaHorEdges(edges);
  DeblockChromaVerEdges(edges);
  DeblockChromaHorEdges(edges);

  // Neighbour records. The above-row entry 16X + 15 keeps the row above's values until the next LCU of
  // this row has filtered its top-edge piece at x = -8; the next LCU writes it from its left record.
  if (!last_col) {
    for (int r = 0; r < 16; ++r) {
      left.saved_bs[static_cast<size_t>(2 * r)] = bs[1][static_cast<size_t>(Zr(r, 14))];
      left.saved_bs[static_cast<size_t>(2 * r + 1)] = bs[1][static_cast<size_t>(Zr(r, 15))];
    }
  }
  const auto fill = [&](DeblockNeighbourLine::Entry& e, int z, bool with_qp) {
    if (with_qp) {
      e.qp = maps.qp[z];
      e.palette = maps.palette[z];
    }
    e.pred_mode = maps.pred_mode[z];
    e.cbf = maps.cbf_luma[z];
    e.tu_depth = static_cast<int8_t>(maps.tu_depth[z]);
    for (int l = 0; l < 2; ++l) {
      e.ref_idx[static_cast<size_t>(l)] = maps.ref_idx[l][z];
      e.mv[static_cast<size_t>(l)] = maps.mv[l][z];
    }
  };
  // The top-edge piece at x = -8 is done, so the entry held back by the previous LCU can take its
  // QP and palette flag. This has to come before `left` is refilled below, which would replace
  // them with this LCU's values.
  if (lcu_x > 0) {
    above[16 * lcu_x - 1].qp = left[15].qp;
    above[16 * lcu_x - 1].palette = left[15].palette;
  }
  // LCU 2 writes entries 32 to 47, but entry 47 gets its QP and palette flag only from LCU 3,
  // unless LCU 2 is the last column. Its other fields can be replaced now, because the strengths
  // that needed them are already computed.
  for (int i = 0; i < 16; ++i) fill(above[16 * lcu_x + i], Zr(15, i), i < 15 || last_col);
  for (int i = 0; i < 16; ++i) fill(left[i], Zr(i, 15), true);
}

// Gathers the per-unit arrays that DeblockLcu reads. Only the prediction mode is copied, so that
// palette units count as intra and their edges get strength 2; the remaining maps point into `lcu`
// and `data`, which must stay alive and in place while the maps are in use.
void DeblockMapsOf(DeblockMapStore& store, const LcuAnalysis& lcu, const CuData& data) {
  for (size_t z = 0; z < kLcuUnits; ++z)
    store.pred_mode[z] = lcu.palette_flag[z] != 0 ? 1 : (data.pred_mode[z] == 1 ? 1 : 0);
  DeblockUnitMaps& m = store.maps;
  m.depth = lcu.depth.data();
  m.part_mode = lcu.part_mode.data();
  m.tu_depth = lcu.tu_split.data();
  m.pred_mode = store.pred_mode.data();
  m.cbf_luma = lcu.cbf[0].data();
  m.qp = lcu.qp.data();
  m.palette = lcu.palette_flag.data();
  for (int l = 0; l < 2; ++l) {
    m.ref_idx[l] = data.ref_idx[static_cast<size_t>(l)].data();
    m.mv[l] = data.mv[static_cast<size_t>(l)].data();
  }
}

}  // namespace ovx_h265e

#include "h265_encoder/search/motion_search.h"

#include <algorithm>

#include "h265_encoder/search/inter_refs.h"
#include "h265_encoder/search/motion_comp.h"

namespace ovx_h265e {

namespace {

constexpr uint32_t kStartOutside = 0x7FFFFFFFu;

struct Pel {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Pel&) const = default;
};

// Whole-sample window, bounds included.
struct Window {
  int32_t min_x, max_x, min_y, max_y;
  bool Inside(Pel p) const { return p.x >= min_x && p.x <= max_x && p.y >= min_y && p.y <= max_y; }
};

// Everything one search reads: the PU, its source and reference, the predictor and the limits.
struct Search {
  CuRecord& cu;
  PuSearchState& st;
  int pu;
  int32_t lim_min_x, lim_max_x, lim_min_y, lim_max_y;  // quarter samples

  Search(CuRecord& c, PuSearchState& s, int p) : cu(c), st(s), pu(p) {
    const LcuAnalysis& lcu = *cu.lcu;
    const auto z = static_cast<size_t>(cu.z);
    lim_min_x = lcu.mv_min_x[z], lim_max_x = lcu.mv_max_x[z];
    lim_min_y = lcu.mv_min_y[z], lim_max_y = lcu.mv_max_y[z];
  }

  // Inside the unit's vector limits: the block then stays inside the reference plane and its border.
  bool Allowed(Pel p) const {
    return 4 * p.x >= lim_min_x && 4 * p.x <= lim_max_x && 4 * p.y >= lim_min_y && 4 * p.y <= lim_max_y;
  }
  Pel ClampToLimits(Pel p) const {
    return {std::clamp<int32_t>(p.x, lim_min_x >> 2, lim_max_x >> 2),
            std::clamp<int32_t>(p.y, lim_min_y >> 2, lim_max_y >> 2)};
  }

  Window WindowAround(AmvpVector c, int range) const {
    const int32_t cx = std::clamp<int32_t>(c.x, lim_min_x, lim_max_x),
                  cy = std::clamp<int32_t>(c.y, lim_min_y, lim_max_y);
    return {std::clamp<int32_t>(cx - 4 * range, lim_min_x, lim_max_x) >> 2,
            std::clamp<int32_t>(cx + 4 * range, lim_min_x, lim_max_x) >> 2,
            std::clamp<int32_t>(cy - 4 * range, lim_min_y, lim_max_y) >> 2,
            std::clamp<int32_t>(cy + 4 * range, lim_min_y, lim_max_y) >> 2};
  }

  const uint8_t* Block(Pel p) const { return st.ref_origin + p.y * st.ref_stride + p.x; }
  uint32_t Bits(int32_t qx, int32_t qy) const {
    return MvdCost(st.mvp.x, st.mvp.y, st.motion_lambda, static_cast<int16_t>(qx), static_cast<int16_t>(qy));
  }
  uint32_t J(Pel p) const { return st.sad(st.src, kSourceStride, Block(p), st.ref_stride) + Bits(4 * p.x, 4 * p.y); }
};

// The lookahead's list-0 vector of the 16x16 block holding sample (x, y), when its marker byte says the
// vector stands: quarter samples of the half-resolution plane, so whole samples here after a shift by one.
bool LookaheadVector(const PuSearchState& st, int32_t x, int32_t y, Pel& q) {
  if (st.lookahead_mv == nullptr || st.lookahead_marker == nullptr || st.blocks_per_row <= 0) return false;
  const int block = (y >> 4) * st.blocks_per_row + (x >> 4);
  if (st.lookahead_marker[block] != 0) return false;
  q = {st.lookahead_mv[block][0] >> 1, st.lookahead_mv[block][1] >> 1};
  return true;
}

// Neighbour step around s: left, up, right, down in one four-way SAD.
bool NeighbourStep(const Search& s, Pel start, const Window& w, Pel& best, uint32_t& best_cost, int& counter) {
  const Pel pos[4] = {{start.x - 1, start.y}, {start.x, start.y - 1}, {start.x + 1, start.y}, {start.x, start.y + 1}};
  int32_t sad[4];
  s.st.sad_x4(s.st.src, s.Block(pos[0]), s.Block(pos[1]), s.Block(pos[2]), s.Block(pos[3]), s.st.ref_stride, sad);
  bool improved = false;
  uint32_t running = best_cost;
  Pel cand{};
  uint32_t cand_cost = best_cost;
  for (int i = 0; i < 4; ++i) {
    const uint32_t c = static_cast<uint32_t>(sad[i]) + s.Bits(4 * pos[i].x, 4 * pos[i].y);
    if (c < running) {
      running = c;
      cand = pos[i];
      cand_cost = c;
    }
    if (cand_cost < best_cost && w.Inside(cand)) {
      best = cand;
      best_cost = cand_cost;
      improved = true;
    }
  }
  counter = improved ? 0 : 1;
  return improved;
}

// Expanding diamond passes centred on s (not on the moving best).
bool ExpandingDiamond(const Search& s, Pel start, const Window& w, int range, Pel& best, uint32_t& best_cost,
                      int& counter) {
  bool improved = false;
  for (int d = 2;; d *= 2) {
    ++counter;
    const int h = d / 2;
    const Pel pos[8] = {{start.x - d, start.y},     {start.x - h, start.y - h}, {start.x, start.y - d},
                        {start.x + h, start.y - h}, {start.x + d, start.y},     {start.x + h, start.y + h},
                        {start.x, start.y + d},     {start.x - h, start.y + h}};
    for (const Pel& p : pos) {
      if (!w.Inside(p)) continue;
      const uint32_t c = s.J(p);
      if (c < best_cost) {
        best = p;
        best_cost = c;
        counter = 0;
        improved = true;
      }
    }
    if (counter >= 3 || 2 * d > range) break;
  }
  return improved;
}

// Small diamond descent: one move a step to the cheapest of the four neighbours.
void SmallDiamond(const Search& s, const Window& w, int max_moves, Pel& best, uint32_t& best_cost) {
  static constexpr uint32_t kTags[4] = {1, 3, 4, 12};  // up, down, left, right
  for (int move = 0; move < max_moves; ++move) {
    const Pel pos[4] = {{best.x, best.y - 1}, {best.x, best.y + 1}, {best.x - 1, best.y}, {best.x + 1, best.y}};
    int32_t sad[4];
    s.st.sad_x4(s.st.src, s.Block(pos[0]), s.Block(pos[1]), s.Block(pos[2]), s.Block(pos[3]), s.st.ref_stride, sad);
    uint64_t v = 16ull * best_cost;
    for (int i = 0; i < 4; ++i) {
      const uint64_t c = 16ull * (static_cast<uint32_t>(sad[i]) + s.Bits(4 * pos[i].x, 4 * pos[i].y)) + kTags[i];
      if (c < v) v = c;
    }
    if (v >= 16ull * best_cost) return;
    const auto tag = static_cast<int>(v & 15);
    auto signed2 = [](int b) { return b >= 2 ? b - 4 : b; };
    const Pel next{best.x - signed2((tag >> 2) & 3), best.y - signed2(tag & 3)};
    if (!w.Inside(next)) return;
    best = next;
    best_cost = static_cast<uint32_t>(v >> 4);
  }
}

// Quarter-sample cross around 4b and its iterative refinement. `first_cross_stop` applies the early stop
// of the first list-0 search. Returns the quarter-sample offset; `cost` is its SATD plus vector bits.
Pel QuarterRefine(const Search& s, Pel b, bool first_cross_stop, uint32_t& cost) {
  const CuRecord& cu = s.cu;
  const PuGeometry& g = cu.pu[static_cast<size_t>(s.pu)];
  uint8_t* pred = cu.pred[0] + (g.pel_y - cu.pel_y) * cu.pred_stride[0] + (g.pel_x - cu.pel_x);
  const ptrdiff_t ps = cu.pred_stride[0];
  auto at = [&](Pel o) {
    const int32_t qx = 4 * b.x + o.x, qy = 4 * b.y + o.y;
    PredInterLuma(cu, s.st.ref_origin, s.st.ref_stride, pred, ps, qx, qy);
    return s.st.satd(s.st.src, kSourceStride, pred, ps) + s.Bits(qx, qy);
  };
  static constexpr Pel kStep[5] = {{0, 0}, {-1, 0}, {0, -1}, {1, 0}, {0, 1}};
  const uint32_t j_int = s.st.satd(s.st.src, kSourceStride, s.Block(b), s.st.ref_stride) + s.Bits(4 * b.x, 4 * b.y);
  Pel o{};
  uint32_t best = j_int, largest = j_int;
  int dir = 0;
  for (int k = 1; k <= 4; ++k) {
    const uint32_t c = at(kStep[k]);
    largest = std::max(largest, c);
    if (c < best) {
      best = c;
      o = kStep[k];
      dir = k;
    }
  }
  if (first_cross_stop &&
      (dir == 0 || static_cast<float>(largest - best) / static_cast<float>(best == 0 ? 1 : best) < 0.05f)) {
    cost = best;
    return o;
  }
  while (dir != 0) {
    int moved = 0;
    Pel next_o = o;
    for (int t = -1; t <= 1; ++t) {
      const int k = (dir - 1 + t + 4) % 4 + 1;
      const Pel n{o.x + kStep[k].x, o.y + kStep[k].y};
      if (n.x < -3 || n.x > 3 || n.y < -3 || n.y > 3) continue;
      const uint32_t c = at(n);
      if (c < best) {
        best = c;
        next_o = n;
        moved = k;
      }
    }
    o = next_o;
    dir = moved;
  }
  cost = best;
  return o;
}

// Two-dimensional refinement after the one-dimensional scan: from the scan's best and from each further
// start inside the vector limits (each once), the neighbour step, the expanding diamond and the small-diamond
// descent find the cheapest vector near that start, in a window of the search range around it; the cheapest
// of all replaces the scan's best. The scan itself reaches far beyond the predictor's window, and so may a
// neighbour's or the lookahead's vector: each start is searched in its own window, so that motion both ways
// near it is found however far it lies from the predictor. Each start is refined on its own cost, so a low
// cost found far away does not stop the search near a start. The scan's early stop holds here too: once the
// best is at or below the CU's threshold nothing further is tried.
void RefineScanBest(const Search& s, int range, Pel& best, uint32_t& best_cost) {
  const uint32_t good_enough = s.cu.skip_threshold;
  Pel starts[kMaxExtraStarts + 1];
  int count = 0;
  auto add = [&](Pel q) {
    if (!s.Allowed(q)) return;
    for (int i = 0; i < count; ++i)
      if (starts[i] == q) return;
    starts[count++] = q;
  };
  add(best);
  for (int i = 0; i < s.st.start_count && i < kMaxExtraStarts; ++i) {
    const AmvpVector& v = s.st.starts[static_cast<size_t>(i)];
    add({v.x >> 2, v.y >> 2});
  }
  for (int i = 0; i < count && best_cost > good_enough; ++i) {
    const Pel start = starts[i];
    const Window w = s.WindowAround({4 * start.x, 4 * start.y}, range);
    Pel local = start;
    uint32_t local_cost = local == best ? best_cost : s.J(local);
    int counter = 0;
    NeighbourStep(s, start, w, local, local_cost, counter);
    ExpandingDiamond(s, start, w, range, local, local_cost, counter);
    SmallDiamond(s, w, range, local, local_cost);
    if (local_cost < best_cost) best = local, best_cost = local_cost;
  }
}

void CommitPu(CuRecord& cu, int pu, const PuSearchState& st, int list_ref, int32_t ref_poc, AmvpVector mv,
              AmvpVector mvp, int mvp_idx, uint32_t cost) {
  const auto p = static_cast<size_t>(pu);
  cu.pu_cost[p] = cost;
  cu.mergeFlag[p] = 0;
  PuMotion& m = cu.motion[p];
  m.refIdx = {static_cast<int8_t>(list_ref), -1};
  m.ref_pic = {ref_poc, -1};
  m.mv[0] = {static_cast<int16_t>(mv.x), static_cast<int16_t>(mv.y)};
  m.mv[1] = {};
  cu.mvpIdx[p] = {static_cast<int8_t>(mvp_idx), -1};
  cu.mvd[p][0] = {mv.x - mvp.x, mv.y - mvp.y};
  cu.mvd[p][1] = {};
  (void)st;
}

}  // namespace

uint32_t MvdCost(int32_t mvp_x, int32_t mvp_y, uint32_t lambda, int16_t cand_x, int16_t cand_y) {
  const uint32_t bits = MvdBits(cand_x - mvp_x) + MvdBits(cand_y - mvp_y);
  return (bits * lambda) >> 16;
}

void SetPuSearchKernels(const CuRecord& cu, int pu, PuSearchState& st) {
  const auto s = static_cast<size_t>(cu.pu_size);
  st.sad = g_H265E_Primitives.Sad[s];
  st.satd = g_H265E_Primitives.Satd[s];
  st.sad_x4 = g_H265E_Primitives.SadX4[s];
  st.src = cu.pu[static_cast<size_t>(pu)].src[0];
}

void MotionSearchPu(CuRecord& cu, int pu, PuSearchState& st, AmvpVector mvp, int list, int ref, int range) {
  const LcuAnalysis& lcu = *cu.lcu;
  const PuGeometry& g = cu.pu[static_cast<size_t>(pu)];
  const InterRefPicture& pic = lcu.ref_lists->list[static_cast<size_t>(list)][static_cast<size_t>(ref)];
  st.ref_origin = pic.plane[0] + g.pel_y * pic.stride[0] + g.pel_x;
  st.ref_stride = pic.stride[0];
  st.mvp = mvp;
  Search s(cu, st, pu);

  // A start outside the picture is not costed; one beyond the vector limits is not read either.
  const Pel p0{mvp.x >> 2, mvp.y >> 2};
  Pel best = s.ClampToLimits(p0);
  const bool in_picture =
      g.pel_x + p0.x >= 0 && g.pel_x + p0.x < lcu.pic_width && g.pel_y + p0.y >= 0 && g.pel_y + p0.y < lcu.pic_height;
  uint32_t best_cost = in_picture && s.Allowed(p0) ? s.J(p0) : kStartOutside;
  Window w = s.WindowAround(mvp, range);

  if (st.method == kSearchSmallDiamond) {
    if (!(best == Pel{})) {
      const uint32_t c = s.J({0, 0});
      if (c < best_cost) {
        best = {}, best_cost = c;
        w = s.WindowAround({0, 0}, range);
      }
    }
    int counter = 0;
    const Pel start = best;
    bool improved = NeighbourStep(s, start, w, best, best_cost, counter);
    improved |= ExpandingDiamond(s, start, w, range, best, best_cost, counter);
    if (improved) SmallDiamond(s, w, range, best, best_cost);
  } else {
    const int step = cu.pu_width == 16 ? 8 : 4;
    struct Entry {
      uint32_t cost;
      int32_t pos;
    };
    auto insert = [](Entry* list5, uint32_t cost, int32_t pos) {
      if (cost >= list5[4].cost) return;
      int i = 4;
      while (i > 0 && list5[i - 1].cost > cost) {
        list5[i] = list5[i - 1];
        --i;
      }
      list5[i] = {cost, pos};
    };
    // The early stop is tested after each costed vector of the scan, the first included.
    bool done = false;
    auto try_pos = [&](Pel p) {
      const uint32_t c = s.J(p);
      if (c < best_cost) best = p, best_cost = c;
      if (best_cost <= cu.skip_threshold) done = true;
      return c;
    };
    for (int axis = 0; axis < 2 && !done; ++axis) {
      // Axis 0: vertical vectors (0, k) against the picture height; axis 1: horizontal ones.
      const int limit = axis == 0 ? 192 : 96;
      const int origin = axis == 0 ? g.pel_y : g.pel_x;
      const int extent = axis == 0 ? lcu.pic_height : lcu.pic_width;
      auto vec = [axis](int32_t k) { return axis == 0 ? Pel{0, k} : Pel{k, 0}; };
      auto inside = [&](int32_t k) { return origin + k >= 0 && origin + k < extent && s.Allowed(vec(k)); };
      Entry list5[5];
      for (auto& e : list5) e = {0xFFFFFFFFu, 0};
      for (int k = 0; k <= limit && !done; k += step) {
        for (int sign = 0; sign < 2 && !done; ++sign) {
          const int32_t v = sign ? -k : k;
          if (!inside(v)) continue;
          insert(list5, try_pos(vec(v)), v);
        }
      }
      for (int e = 0; e < 5 && !done; ++e) {
        if (list5[e].cost == 0xFFFFFFFFu) break;
        const int32_t v = list5[e].pos;
        for (int d = 1; d <= step && !done; ++d)
          if (inside(v + d)) try_pos(vec(v + d));
        for (int d = 1; d <= step && !done; ++d)
          if (inside(v - d)) try_pos(vec(v - d));
      }
    }
    // The scans reach only vectors along one axis: motion both ways (a pan, a dragged window) is found
    // from their best and the PU's candidates.
    if (!done) RefineScanBest(s, range, best, best_cost);
  }

  st.result = {4 * best.x, 4 * best.y};
  st.result_cost = best_cost;
  uint32_t cost = 0;
  const Pel o = QuarterRefine(s, best, false, cost);
  st.result = {4 * best.x + o.x, 4 * best.y + o.y};
  st.result_cost = cost - s.Bits(st.result.x, st.result.y);
}

void MotionSearchRef0(CuRecord& cu, int pu, PuSearchState& st) {
  LcuAnalysis& lcu = *cu.lcu;
  const PuGeometry& g = cu.pu[static_cast<size_t>(pu)];
  int range = 16;
  if (st.content_class2 && st.hierarchical) range = st.temporal_layer == 1 ? 64 : (st.temporal_layer == 2 ? 32 : 16);

  const InterRefPicture& pic = lcu.ref_lists->list[0][0];
  st.ref_origin = pic.plane[0] + g.pel_y * pic.stride[0] + g.pel_x;
  st.ref_stride = pic.stride[0];
  AmvpList amvp;
  BuildAmvpList(cu, pu, amvp, 0, 0);
  st.mvp_idx = ChooseAmvpPredictor(cu, pu, amvp, 0, 0);
  st.mvp = amvp.mvp[st.mvp_idx];
  Search s(cu, st, pu);

  // Candidate starts beyond the vector limits are skipped: their blocks could leave the padded plane.
  const Pel p0{st.mvp.x >> 2, st.mvp.y >> 2};
  Pel best = s.ClampToLimits(p0);
  uint32_t best_cost = s.Allowed(p0) ? s.J(p0) : kStartOutside;
  auto consider = [&](Pel q) {
    if (!s.Allowed(q)) return;
    const uint32_t c = s.J(q);
    if (c < best_cost) best = q, best_cost = c;
  };
  if (p0.x != 0 && p0.y != 0) consider({0, 0});
  auto distinct = [&](Pel q) { return q.x != 0 && q.y != 0 && q.x != p0.x && q.y != p0.y; };
  const MotionVector stored = cu.motion[0].mv[0];
  const Pel q_stored{stored.x >> 2, stored.y >> 2};
  if (distinct(q_stored)) consider(q_stored);
  Pel q_ahead;
  if (LookaheadVector(st, cu.pel_x, cu.pel_y, q_ahead) && distinct(q_ahead)) consider(q_ahead);

  const Window w = s.WindowAround({4 * best.x, 4 * best.y}, range);
  if (best.y >= w.max_y) {
    best.y = (w.max_y + w.min_y) >> 1;
    best_cost = s.J(best);
  }
  int counter = 0;
  const Pel start = best;
  NeighbourStep(s, start, w, best, best_cost, counter);
  ExpandingDiamond(s, start, w, range, best, best_cost, counter);
  // The diamond's passes visit only its own points (two on each axis and two on each diagonal a pass), and
  // the quarter-sample cross moves less than a sample: the descent follows whatever they found, so that
  // motion both ways between those points is reached as well.
  SmallDiamond(s, w, range, best, best_cost);

  const int qp = std::clamp<int>(lcu.qp[0], 0, 51);
  AmvpVector result;
  uint32_t cost;
  if (best_cost < static_cast<uint32_t>((qp + 10) * 20)) {
    result = {4 * best.x, 4 * best.y};
    cost = st.satd(st.src, kSourceStride, s.Block(best), st.ref_stride) + s.Bits(result.x, result.y);
  } else {
    const Pel o = QuarterRefine(s, best, true, cost);
    result = {4 * best.x + o.x, 4 * best.y + o.y};
  }
  st.result = result;
  st.result_cost = cost;

  const auto p = static_cast<size_t>(pu);
  if (cost < cu.pu_cost[p]) CommitPu(cu, pu, st, 0, pic.poc, result, st.mvp, st.mvp_idx, cost);
  for (size_t l = 0; l < 2; ++l)
    if (cu.motion[p].refIdx[l] < 0) cu.motion[p].mv[l] = {};
  cu.rd_cost = cu.pu_cost[0];
  cu.costs[0] = cu.costs[1] = cu.pu_cost[0];
  CuRecord*& slot = lcu.best[cu.depth];
  if (slot == nullptr || slot->rd_cost > cu.rd_cost) slot = &cu;
}

void SearchInterPu(CuRecord& cu, int pu, PuSearchState& st) {
  const LcuAnalysis& lcu = *cu.lcu;
  const InterRefLists& refs = *lcu.ref_lists;
  int n = refs.count[0];
  if (refs.ref_limit) n = refs.gpb ? std::min(n, 3) : std::min(n, 1);
  SetPuSearchKernels(cu, pu, st);
  st.searching = 1;
  st.method = lcu.reduced_analysis ? kSearchSmallDiamond : kSearchOneDimensional;
  st.subsample = 1;

  AmvpList amvp[kMaxRefsPerList];
  int chosen[kMaxRefsPerList] = {};
  for (int r = 0; r < n; ++r) {
    BuildAmvpList(cu, pu, amvp[r], 0, r);
    chosen[r] = ChooseAmvpPredictor(cu, pu, amvp[r], 0, r);
  }
  // Further starts of the scan's refinement: the merge candidates' list-0 vectors into other pictures (not
  // block vectors) and the lookahead's vector of the block, whole samples at half resolution.
  PuMotion merge[kMaxMergeCandidates];
  int merge_count = 0;
  BuildMergeList(cu, pu, merge, merge_count);
  const PuGeometry& g = cu.pu[static_cast<size_t>(pu)];
  Pel ahead;
  const bool lookahead_found = LookaheadVector(st, g.pel_x, g.pel_y, ahead);

  uint32_t best_cost = 0xFFFFFFFFu;
  int best_ref = -1, best_k = 0;
  AmvpVector best_mv{};
  for (int r = 0; r < n; ++r) {
    if (refs.ref_index_map[static_cast<size_t>(r)] < 0) continue;
    st.start_count = 0;
    auto add_start = [&st](AmvpVector v) {
      if (st.start_count < kMaxExtraStarts) st.starts[static_cast<size_t>(st.start_count++)] = v;
    };
    add_start(amvp[r].mvp[0]);
    add_start(amvp[r].mvp[1]);
    for (int i = 0; i < merge_count; ++i) {
      const PuMotion& m = merge[i];
      if (m.refIdx[0] >= 0 && m.ref_pic[0] != CurrentPoc(lcu)) add_start({m.mv[0].x, m.mv[0].y});
    }
    if (r == 0 && lookahead_found) add_start({4 * ahead.x, 4 * ahead.y});
    MotionSearchPu(cu, pu, st, amvp[r].mvp[chosen[r]], 0, r, 16);
    const AmvpVector mv = st.result;
    uint32_t bits[2];
    for (int k = 0; k < 2; ++k) bits[k] = MvdBits(mv.x - amvp[r].mvp[k].x) + 1 + MvdBits(mv.y - amvp[r].mvp[k].y);
    const int k = bits[1] < bits[0] ? 1 : 0;
    const uint32_t ref_bits = r == n - 1 ? static_cast<uint32_t>(r) : static_cast<uint32_t>(r + 1);
    const uint32_t cost = st.result_cost + ((st.motion_lambda * (bits[k] + ref_bits + 1)) >> 16);
    if (cost < best_cost) best_cost = cost, best_ref = r, best_k = k, best_mv = mv;
  }
  st.searching = 0;
  st.start_count = 0;
  const auto p = static_cast<size_t>(pu);
  if (best_ref >= 0 && best_cost < cu.pu_cost[p])
    CommitPu(cu, pu, st, best_ref, refs.list[0][static_cast<size_t>(best_ref)].poc, best_mv, amvp[best_ref].mvp[best_k],
             best_k, best_cost);
  for (size_t l = 0; l < 2; ++l)
    if (cu.motion[p].refIdx[l] < 0) cu.motion[p].mv[l] = {};
}

}  // namespace ovx_h265e

#include "h265_encoder/analysis/inter_analysis.h"

#include <algorithm>
#include <utility>

#include "h265_encoder/analysis/inter_cu.h"
#include "h265_encoder/rate/rd_estimate.h"
#include "h265_encoder/residual/inter_residual.h"
#include "h265_encoder/search/motion_comp.h"
#include "h265_encoder/search/motion_search.h"

namespace ovx_h265e {

namespace {

bool CuInPicture(const LcuAnalysis& lcu, int depth, int z) {
  return lcu.in_picture[static_cast<size_t>(z + (kLcuUnits >> (2 * depth)) - 1)] != 0;
}

// A merge record without residual: a skip CU where the syntax allows one (2Nx2N, merged), its prediction
// its reconstruction either way.
void TurnIntoSkip(CuRecord& cu) {
  cu.cbf = {};
  cu.tu_depth = 0;
  cu.skip = cu.part_mode == PartMode::k2Nx2N && cu.merge_flag[0] != 0 ? 1 : 0;
  for (int c = 0; c < 3; ++c) {
    std::swap(cu.recon[c], cu.pred[c]);
    std::swap(cu.recon_stride[c], cu.pred_stride[c]);
  }
  if (cu.skip) cu.rd_cost = 0;
}

// Codes the residual of the depth's best inter CU (an intra one was coded when it was evaluated) and
// commits it.
void FinishReducedCu(LcuAnalysis& lcu, int d) {
  CuRecord* best = lcu.best[d];
  if (best == nullptr) return;
  if (best->pred_mode == PredMode::kInter && !best->skip) {
    PredictInterCu(*best);
    CodeInterResidualFinal(*best);
    const bool coded = std::any_of(best->cbf.begin(), best->cbf.end(),
                                   [](const std::array<uint8_t, 3>& f) { return (f[0] | f[1] | f[2]) != 0; });
    if (!coded && best->part_mode == PartMode::k2Nx2N && best->merge_flag[0] != 0) best->skip = 1, best->tu_depth = 0;
  }
  CommitBestCu(lcu, *best);
}

// Merge (or skip), the list-0 search and intra 2Nx2N of one CU of a reduced-analysis LCU; true when the CU
// ended as a skip CU (already registered).
bool ReducedCuCandidates(CodingCore& core, CoreRowState& row, int d, int z, int allow_probe16, bool intra_only) {
  LcuAnalysis& lcu = row.lcu;
  if (!intra_only && lcu.pools[d] != nullptr && lcu.taken[d] < kCuPoolSize) {
    CuRecord& cu = lcu.pools[d][lcu.taken[d]++];
    if (InitCuRecord(cu, lcu, d, z, PartMode::k2Nx2N, PredMode::kInter)) {
      if (CheckInterMergeQuality4(cu, 0, allow_probe16) == 1) {
        TurnIntoSkip(cu);
        if (cu.skip) {
          CuRecord*& best = lcu.best[d];
          if (best == nullptr || best->rd_cost != 0 || best == &cu) best = &cu;
          return true;
        }
      }
      // Entry 0 is searched only when it is a picture of its own (not the one being coded).
      const InterRefLists* refs = lcu.ref_lists;
      if (refs != nullptr && refs->count[0] > 0 && refs->ref_index_map[0] >= 0) {
        PuSearchState st;
        SetPuSearchKernels(cu, 0, st);
        st.motion_lambda = lcu.motion_lambda;
        MotionSearchRef0(cu, 0, st);
      }
    }
  }
  CheckIntraCuQuality3(core, row, d, PartMode::k2Nx2N, z, false);
  return false;
}

// The skip flag of a neighbouring unit as the reduced analysis reads it.
bool NeighbourSkip(const LcuAnalysis& lcu, int z, Neighbour k) {
  const UnitRef r = UnitNeighbour(z, k);
  switch (r.source) {
    case UnitSource::kCurrent:
      return lcu.skip[r.index] != 0;
    case UnitSource::kLeftColumn:
      return lcu.left.skip[r.index] != 0;
    case UnitSource::kAboveLine:
      return lcu.above.skip[r.index] != 0;
    case UnitSource::kNone:
      break;
  }
  return false;
}

}  // namespace

void AnalyseLcuReduced(CodingCore& core, CoreRowState& row) {
  LcuAnalysis& lcu = row.lcu;
  const CorePicture& pic = core.picture;
  const bool intra_pref = pic.reduced_intra_pref;
  for (int i = 0; i < 16; ++i) {
    const int z = 16 * i;
    lcu.taken[2] = 0;
    if (lcu.in_picture[static_cast<size_t>(z)] == 0) continue;
    if (lcu.in_picture[static_cast<size_t>(z + 15)] == 0) {
      // A block across the picture edge: its 8x8 CUs inside the picture.
      lcu.taken[3] = 0;
      for (int j = 0; j < 4; ++j) {
        const int z8 = z + 4 * j;
        if (lcu.in_picture[static_cast<size_t>(z8)] == 0) continue;
        const size_t mark = lcu.arena.Used();
        lcu.best[3] = nullptr;
        ReducedCuCandidates(core, row, 3, z8, 1, intra_pref);
        lcu.arena.Release(mark);
        FinishReducedCu(lcu, 3);
      }
      continue;
    }
    const size_t mark = lcu.arena.Used();
    lcu.best[2] = nullptr;
    // The 16x16 probe only where a neighbour was skipped (outside the picture's first row and column all
    // three count as skipped).
    const bool edge = lcu.pel_x == 0 || lcu.pel_y == 0;
    const bool any_skip = edge || NeighbourSkip(lcu, z, Neighbour::kLeft) || NeighbourSkip(lcu, z, Neighbour::kAbove) ||
                          NeighbourSkip(lcu, z, Neighbour::kAboveLeft);
    const bool intra_only = intra_pref && pic.slice_qp < 38 && !pic.content_class2_mode;
    ReducedCuCandidates(core, row, 2, z, any_skip ? 1 : 0, intra_only);
    lcu.arena.Release(mark);
    FinishReducedCu(lcu, 2);
  }
}

void AnalyseInterCuQuality4(CodingCore& core, CoreRowState& row, int d, int z, int child) {
  (void)child;
  LcuAnalysis& lcu = row.lcu;
  const size_t mark = lcu.arena.Used();
  lcu.best[d] = nullptr;
  lcu.taken[d] = 0;
  const int n = kLcuUnits >> (2 * d);
  const uint64_t lambda2 = core.picture.lambda2;
  // 64x64 and 32x32 leaves exist in inter pictures only in static LCUs.
  const bool leaf = CuInPicture(lcu, d, z) && (lcu.is_static || d >= 2);
  // The region's type: every quarter counts as natural, a 16x16 node takes its group's type, an 8x8 one
  // its block's class.
  if (d == 2) lcu.block_class[static_cast<size_t>(z)] = row.pre.type16[static_cast<size_t>(z / 16)];
  if (d == kMaxCuDepth) lcu.block_class[static_cast<size_t>(z)] = lcu.class8[static_cast<size_t>(z / 4)];
  bool try_split = d < kMaxCuDepth;
  bool ended = false;
  if (leaf) {
    if (CheckInterCuQuality4(lcu, d, z) == 1) {
      ended = true;
    } else if (d >= 1) {
      CheckIntraCuQuality4(core, row, d, PartMode::k2Nx2N, z);
      if (d == kMaxCuDepth) {
        const CuRecord* best = lcu.best[d];
        if (best == nullptr || NxNGate(lambda2, 4) <= best->rd_cost)
          CheckIntraCuQuality4(core, row, d, PartMode::kNxN, z);
      }
    }
    if (!ended) {
      const CuRecord* best = lcu.best[d];
      const bool must_split = best == nullptr || best->rd_cost > kLevel4SplitCost;
      if (d == kMaxCuDepth || (!must_split && d == 2 && best->rd_cost < DepthThreshold(d, lambda2, 4)))
        try_split = false;
    }
  }
  if (!ended && try_split && lcu.pools[d] != nullptr && lcu.taken[d] < kCuPoolSize) {
    CuRecord& split = lcu.pools[d][lcu.taken[d]++];
    ResetCuRecord(split, d + 1, z);
    split.z = static_cast<uint8_t>(z);
    for (int c = 0; c < 4; ++c) {
      const int zc = z + c * n / 4;
      if (lcu.in_picture[static_cast<size_t>(zc)] == 0) continue;
      AnalyseInterCuQuality4(core, row, d + 1, zc, c);
      if (const CuRecord* cb = lcu.best[d + 1]) split.rd_cost += cb->rd_cost;
      const CuRecord* best = lcu.best[d];
      if (c < 3 && best != nullptr && best->rd_cost <= split.rd_cost) break;
    }
    if (lcu.best[d] == nullptr || split.rd_cost < lcu.best[d]->rd_cost) lcu.best[d] = &split;
  }
  lcu.arena.Release(mark);
  CuRecord* best = lcu.best[d];
  if (best == nullptr || best->depth != d) return;
  if (best->pred_mode == PredMode::kInter && !best->skip) {
    // The searches leave other candidates' samples in the prediction buffers: predict the chosen motion
    // again, then code the residual.
    PredictInterCu(*best);
    CodeInterResidualFinal(*best);
    // A merged 2Nx2N CU whose residual quantised to nothing can only be coded as a skip CU.
    const bool coded = std::any_of(best->cbf.begin(), best->cbf.end(),
                                   [](const std::array<uint8_t, 3>& f) { return (f[0] | f[1] | f[2]) != 0; });
    if (!coded && best->part_mode == PartMode::k2Nx2N && best->merge_flag[0] != 0) best->skip = 1, best->tu_depth = 0;
  }
  FinaliseBestCu(core, row, d);
}

void AnalyseInterCuQuality3(CodingCore& core, CoreRowState& row, int d, int z, int child) {
  (void)child;
  LcuAnalysis& lcu = row.lcu;
  const size_t mark = lcu.arena.Used();
  lcu.best[d] = nullptr;
  lcu.taken[d] = 0;
  const int n = kLcuUnits >> (2 * d);
  const bool inside = CuInPicture(lcu, d, z);
  const uint64_t lambda = core.picture.rd_lambda;
  auto& slots = row.rd.slots;
  const auto sd = static_cast<size_t>(d);
  // 64x64 and 32x32 leaves exist in inter pictures only in static LCUs.
  const bool leaf = inside && (lcu.is_static || d >= 2);
  const int region = RegionClassQ3(core, lcu, d, z);
  if (d >= 1) lcu.block_class[static_cast<size_t>(z)] = static_cast<uint8_t>(region);
  bool try_split = d < kMaxCuDepth;
  bool ended = false;
  if (leaf) {
    if (CheckInterCuQuality3(lcu, row.rd, core.picture.chroma_weight, d, z) == kInterCuEndedAsSkip) {
      ended = true;
    } else {
      const CuRecord* best = lcu.best[d];
      if (best == nullptr || DepthThreshold(d, lambda, 3) <= best->rd_cost)
        CheckIntraCuQuality3(core, row, d, PartMode::k2Nx2N, z, false);
      if (lcu.best[d] != nullptr) {
        RdCabacState st = slots[sd][1];
        AddSplitFlagCost(lcu.best[d], d, st);
        slots[sd][1] = st;
      }
      best = lcu.best[d];
      if (d == kMaxCuDepth || (d == 2 && best != nullptr && best->rd_cost < DepthThreshold(d, lambda, 3)))
        try_split = false;
    }
  }
  if (!ended && try_split && lcu.pools[d] != nullptr && lcu.taken[d] < kCuPoolSize) {
    CuRecord& split = lcu.pools[d][lcu.taken[d]++];
    ResetCuRecord(split, d + 1, z);
    split.z = static_cast<uint8_t>(z);
    bool stopped = false;
    for (int c = 0; c < 4 && !stopped; ++c) {
      const int zc = z + c * n / 4;
      if (lcu.in_picture[static_cast<size_t>(zc)] == 0) continue;
      slots[sd + 1][0] = c == 0 ? slots[sd][0] : slots[sd + 1][1];
      AnalyseInterCuQuality3(core, row, d + 1, zc, c);
      if (const CuRecord* cb = lcu.best[d + 1]) {
        split.rd_cost += cb->rd_cost;
        split.distortion += cb->distortion;
        split.rate_bits += cb->rate_bits;
      }
      const CuRecord* best = lcu.best[d];
      if (best != nullptr && best->rd_cost <= split.rd_cost) stopped = true;
    }
    if (!stopped) {
      RdCabacState st = slots[sd + 1][1];
      if (inside) AddSplitFlagCost(&split, d, st);
      slots[sd][2] = st;
      if (lcu.best[d] == nullptr || split.rd_cost < lcu.best[d]->rd_cost) {
        slots[sd][1] = slots[sd][2];
        lcu.best[d] = &split;
      }
    }
  }
  lcu.arena.Release(mark);
  CuRecord* best = lcu.best[d];
  // The best leaf's buffers lie above the mark; nothing takes from the arena before the commit.
  if (best != nullptr && best->depth == d && best->rd_cost != kCostNotEvaluated) CommitBestCu(lcu, *best);
}

}  // namespace ovx_h265e

#include "h265_encoder/analysis/inter_analysis.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "h265_encoder/analysis/ibc_decisions.h"
#include "h265_encoder/analysis/inter_cu.h"
#include "h265_encoder/analysis/inter_residual.h"
#include "h265_encoder/analysis/lcu_prepare.h"
#include "h265_encoder/analysis/merge_skip.h"
#include "h265_encoder/palette/palette.h"
#include "h265_encoder/rdcost/rd_estimate.h"
#include "h265_encoder/records/lcu_class.h"
#include "h265_encoder/search/motion_comp.h"
#include "h265_encoder/search/motion_search.h"

namespace ovx_h265e {

namespace {

constexpr int kNaturalContent = 1;  // the picture's content class
constexpr int kScreenContent = 2;
// The lookahead's mark of a 16x16 block whose intra cost undercuts its inter cost by a margin.
constexpr uint8_t kLookaheadIntraClearly = 0x11;

// Codes the residual of the depth's best CU (inter, or intra priced on its prediction alone) and commits it.
void FinishReducedCu(CodingCore& core, CoreRowState& row, int d) {
  CuRecord* best = row.lcu.best[d];
  if (best == nullptr) return;
  if (best->pred_mode == PredMode::kInter && !best->skip) FinishInterCu(*best);
  FinaliseBestCu(core, row, d);
}

// Merge (or skip), the list-0 search and intra 2Nx2N of one CU of a reduced-analysis LCU; true when the CU
// ended as a skip CU (already registered). A plain block's skip is only a candidate beside the search and
// intra.
bool ReducedCuCandidates(CodingCore& core, CoreRowState& row, int d, int z, int allow_probe16, bool intra_only,
                         bool plain) {
  LcuAnalysis& lcu = row.lcu;
  if (CuRecord* taken = intra_only ? nullptr : TakeCuRecord(lcu, d)) {
    CuRecord& cu = *taken;
    if (InitCuRecord(cu, lcu, d, z, PartMode::k2Nx2N, PredMode::kInter)) {
      if (CheckInterMergeQuality4(cu, 0, allow_probe16) == 1) {
        CuRecord*& best = lcu.best[d];
        if (!plain || cu.static_skip) {
          TurnIntoSkip(cu);
          if (cu.skip) {
            if (best == nullptr || best->rd_cost != 0 || best == &cu) best = &cu;
            return true;
          }
        } else {
          AddSkipCopy(lcu, cu);
        }
      }
      // Entry 0 is searched only when it is a picture of its own (not the one being coded).
      const InterRefLists* refs = lcu.ref_lists;
      if (refs != nullptr && refs->count[0] > 0 && refs->ref_index_map[0] >= 0) {
        PuSearchState st;
        SetPuSearchKernels(cu, 0, st);
        st.motion_lambda = lcu.motion_lambda;
        const CorePicture& pic = core.picture;
        st.content_class2 = pic.bContentClass2Mode;
        st.hierarchical = pic.inter.hierarchical;
        st.temporal_layer = pic.iTemporalLayer;
        st.lookahead_mv = pic.lookahead_mv;
        st.lookahead_marker = pic.lookahead_marker;
        st.blocks_per_row = pic.lookahead_blocks_per_row;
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
  const bool intra_pref = pic.bReducedIntraPref;
  for (int i = 0; i < 16; ++i) {
    const int z = 16 * i;
    lcu.taken[2] = 0;
    if (pic.bScreenStatsDone) lcu.block_class[static_cast<size_t>(z)] = lcu.class16[static_cast<size_t>(i)];
    if (lcu.in_picture[static_cast<size_t>(z)] == 0) continue;
    if (lcu.in_picture[static_cast<size_t>(z + 15)] == 0) {
      // A block across the picture edge: its 8x8 CUs inside the picture.
      lcu.taken[3] = 0;
      for (int j = 0; j < 4; ++j) {
        const int z8 = z + 4 * j;
        if (lcu.in_picture[static_cast<size_t>(z8)] == 0) continue;
        const size_t mark = lcu.arena.Used();
        lcu.best[3] = nullptr;
        ReducedCuCandidates(core, row, 3, z8, 1, intra_pref, false);
        lcu.arena.Release(mark);
        FinishReducedCu(core, row, 3);
      }
      continue;
    }
    const size_t mark = lcu.arena.Used();
    lcu.best[2] = nullptr;
    // The 16x16 probe only where a neighbour was skipped (outside the picture's first row and column all
    // three count as skipped).
    const bool edge = lcu.pel_x == 0 || lcu.pel_y == 0;
    const int skips = edge ? 3
                           : int{NeighbourSkip(lcu, z, Neighbour::kLeft)} +
                                 int{NeighbourSkip(lcu, z, Neighbour::kAbove)} +
                                 int{NeighbourSkip(lcu, z, Neighbour::kAboveLeft)};
    // A plain block: few skipped neighbours, and the lookahead found intra clearly cheaper than inter.
    bool plain = false;
    if (skips < 2 && pic.lookahead_marker != nullptr && pic.lookahead_blocks_per_row > 0) {
      const int bx = (lcu.pel_x + ZscanToPelX[static_cast<size_t>(z)]) >> 4;
      const int by = (lcu.pel_y + ZscanToPelY[static_cast<size_t>(z)]) >> 4;
      plain = pic.lookahead_marker[by * pic.lookahead_blocks_per_row + bx] == kLookaheadIntraClearly;
    }
    const bool intra_only = intra_pref && pic.slice_qp < 38 && !pic.bContentClass2Mode;
    ReducedCuCandidates(core, row, 2, z, skips > 0 ? 1 : 0, intra_only, plain);
    lcu.arena.Release(mark);
    FinishReducedCu(core, row, 2);
  }
}

void AnalyseInterCuQuality4(CodingCore& core, CoreRowState& row, int d, int z, int child) {
  LcuAnalysis& lcu = row.lcu;
  const CorePicture& pic = core.picture;
  const LcuPrepareResult& pre = row.pre;
  const size_t mark = lcu.arena.Used();
  lcu.best[d] = nullptr;
  lcu.taken[d] = 0;
  const bool full = !lcu.is_static && !lcu.reduced_analysis;
  if (full) SavePalettePredictor(lcu, d);
  const int n = kLcuUnits >> (2 * d);
  const uint64_t lambda2 = lcu.lambda2;
  const uint32_t t_d = DepthThreshold(d, lambda2, 4);
  const int cc = pic.iContentClass;
  // 64x64 and 32x32 leaves exist in inter pictures only in static LCUs.
  const bool leaf = CuInPicture(lcu, d, z) && (lcu.is_static || d >= 2);
  // The region's type and whether its split is tried: every quarter counts as natural; a 16x16 node
  // takes its group's type and stays whole when the pre-analysis advises so (text regions aside); an 8x8
  // node takes its block's class.
  int t = kRegionNatural;
  int value8 = kRegionUnset;
  bool try_split = d < kMaxCuDepth;
  if (d == 2) {
    t = pre.type16[static_cast<size_t>(z / 16)];
    if (pre.split16[static_cast<size_t>(z / 16)] == 0) try_split = !leaf;
    if (t == kRegionText) try_split = true;
  } else if (d == kMaxCuDepth) {
    t = lcu.class8[static_cast<size_t>(z / 4)];
    value8 = pre.value8[static_cast<size_t>(z / 4)];
  }
  if (d >= 2) lcu.block_class[static_cast<size_t>(z)] = static_cast<uint8_t>(t);
  const bool intra_kind = t != kRegionText || cc == kNaturalContent;
  const bool screen = pic.bScreenStatsDone && cc == kScreenContent && full;
  const bool block_copy = screen && pic.ibc_on && pic.iContentFlagD;
  const bool palette_on = screen && PaletteAllowed(core);
  bool ended = false;
  if (leaf) {
    if (CheckInterCuQuality4(lcu, d, z) == 1) {
      ended = true;
    } else if (d == 1 || d == 2) {
      const bool screen_unit = pre.eval_map[static_cast<size_t>(z + d)] == 0;
      if (intra_kind && !screen_unit) CheckIntraCuQuality4(core, row, d, PartMode::k2Nx2N, z);
      if (palette_on && t == kRegionText && !BestBelow(lcu, d, t_d)) {
        CheckPaletteCuQuality4(lcu, d, 0, z, child);
        const CuRecord* best = lcu.best[d];
        if (best != nullptr && best->pred_mode == PredMode::kPalette) {
          const PaletteInfo info = UnpackPaletteInfo(best->palette_info);
          ended = info.measure < kPaletteMeasureLimit[d] && best->distortion < kPaletteDistortionLimit[d];
        }
      }
      if (!ended && block_copy && d == 2 && (t == kRegionText || screen_unit) && !BestBelow(lcu, d, t_d)) {
        const int r = CheckIbc2Nx2NQuality4(lcu, d, z);
        if (r == 1) ended = true;
        if (r == 2) try_split = true;
      }
    } else if (d == kMaxCuDepth) {
      const bool screen_unit = pre.eval_map[static_cast<size_t>(z + 3)] == 0;
      if (intra_kind && value8 == 0 && !screen_unit) CheckIntraCuQuality4(core, row, d, PartMode::k2Nx2N, z);
      const bool copy_unit = t == kRegionMixed || t == kRegionText || screen_unit;
      if (block_copy && copy_unit && !BestBelow(lcu, d, t_d) && CheckIbc8x8Quality4(lcu, d, z) == 1) ended = true;
      if (!ended && palette_on && t == kRegionText && !BestBelow(lcu, d, t_d))
        CheckPaletteCuQuality4(lcu, d, 0, z, child);
      const bool skip_nxn =
          ended || !intra_kind || (value8 == 0 && lcu.best[d] != nullptr) || BestBelow(lcu, d, NxNGate(lambda2, 4));
      if (!skip_nxn) CheckIntraCuQuality4(core, row, d, PartMode::kNxN, z);
      // An 8x8 node always keeps a CU: without one its parent would read the cost of nothing.
      if (lcu.best[d] == nullptr) CheckIntraCuQuality4(core, row, d, PartMode::k2Nx2N, z);
    }
    if (!ended) {
      const CuRecord* best = lcu.best[d];
      const bool must_split = best == nullptr || best->rd_cost > kLevel4SplitCost;
      if (must_split && d < kMaxCuDepth) try_split = true;
      if (d == kMaxCuDepth || (!must_split && d == 2 && best->rd_cost < t_d)) try_split = false;
    }
  }
  CuRecord* const split_record = !ended && try_split ? TakeCuRecord(lcu, d) : nullptr;
  if (split_record != nullptr) {
    CuRecord& split = *split_record;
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
  if (best->pred_mode == PredMode::kInter && !best->skip) FinishInterCu(*best);
  FinaliseBestCu(core, row, d);
}

void AnalyseInterCuQuality3(CodingCore& core, CoreRowState& row, int d, int z, int child) {
  LcuAnalysis& lcu = row.lcu;
  const CorePicture& pic = core.picture;
  const size_t mark = lcu.arena.Used();
  lcu.best[d] = nullptr;
  lcu.taken[d] = 0;
  const bool full = !lcu.is_static && !lcu.reduced_analysis;
  if (full) SavePalettePredictor(lcu, d);
  const int n = kLcuUnits >> (2 * d);
  const bool inside = CuInPicture(lcu, d, z);
  const uint64_t lambda = lcu.rd_lambda;
  const uint32_t t_d = DepthThreshold(d, lambda, 3);
  auto& slots = row.rd.slots;
  const auto sd = static_cast<size_t>(d);
  const int cc = pic.iContentClass;
  // 64x64 and 32x32 leaves exist in inter pictures only in static LCUs.
  const bool leaf = inside && (lcu.is_static || d >= 2);
  const int region = RegionClassQ3(core, lcu, d, z);
  if (d >= 1) lcu.block_class[static_cast<size_t>(z)] = static_cast<uint8_t>(region);
  const bool stats = pic.bScreenStatsDone;
  // Block copy and palette are not tried where little of a natural picture changes, nor in a picture
  // with a moving video window that has no block classes.
  const bool screen_tools = !(cc == kNaturalContent && pic.dChangedFraction < kHashChangedFraction) &&
                            !(!stats && pic.bVideoRegion && pic.dChangedFraction < 0.35);
  bool try_split = d < kMaxCuDepth;
  bool ended = false;
  if (leaf) {
    if (CheckInterCuQuality3(lcu, row.rd, pic.chroma_weight, d, z) == kInterCuEndedAsSkip) {
      ended = true;
    } else {
      if ((!stats || region != kClassText || cc == kNaturalContent) && !BestBelow(lcu, d, t_d))
        CheckIntraCuQuality3(core, row, d, PartMode::k2Nx2N, z, false);
      if (screen_tools) {
        const bool copy_region = region == kClassMixed || region == kClassText;
        uint32_t copy_cost = kCostNotEvaluated;
        if (stats && cc == kScreenContent && copy_region && pic.ibc_on && full && !BestBelow(lcu, d, t_d) &&
            CheckIbc2Nx2NQuality3(lcu, d, z, &copy_cost) == 1)
          ended = true;
        if (!ended && full && PaletteAllowed(core) && (!stats || copy_region) && !BestBelow(lcu, d, t_d)) {
          CheckPaletteCuQuality3(lcu, d, 0, z, child);
          const CuRecord* best = lcu.best[d];
          if (best != nullptr && best->pred_mode == PredMode::kPalette && best->depth == d)
            slots[sd][1] = row.palette_state;
        }
      }
      if (!ended && lcu.best[d] != nullptr) {
        RdCabacState st = slots[sd][1];
        AddSplitFlagCost(lcu.best[d], d, st);
        slots[sd][1] = st;
      }
      const CuRecord* best = lcu.best[d];
      if (d == kMaxCuDepth || (d == 2 && best != nullptr && best->rd_cost < t_d)) try_split = false;
    }
  }
  CuRecord* const split_record = !ended && try_split ? TakeCuRecord(lcu, d) : nullptr;
  if (split_record != nullptr) {
    CuRecord& split = *split_record;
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
  if (best != nullptr && best->depth == d && best->rd_cost != kCostNotEvaluated) {
    CommitBestCu(lcu, *best);
  }
}

}  // namespace ovx_h265e

#include "h265_encoder/analysis/inter_cu.h"

#include <algorithm>
#include <utility>

#include "h265_encoder/analysis/coding_core.h"
#include "h265_encoder/analysis/inter_residual.h"
#include "h265_encoder/analysis/merge_skip.h"
#include "h265_encoder/search/motion_comp.h"
#include "h265_encoder/search/motion_search.h"

namespace ovx_h265e {

namespace {

// Transform skip for luma only in screen-content blocks of at most 16x16: the block's class at 16x16
// granularity at the full level, at 8x8 at the fast one.
void SetTransformSkipPermissions(CuRecord& cu) {
  const LcuAnalysis& lcu = *cu.lcu;
  const CorePicture* pic = lcu.picture;
  if (lcu.facts == nullptr || !lcu.facts->transform_skip_enabled || pic == nullptr || pic->iContentClass != 2) return;
  if (cu.Size() > 16) return;
  const uint8_t cls = pic->eQualityLevel == 4 ? lcu.class8[cu.z / 4u] : lcu.class16[cu.z / 16u];
  if (cls != 2) return;
  cu.ts_flag = {1, 0, 0};
}

// The search state of an inter CU's PU search: the LCU's motion lambda and the lookahead's vectors.
PuSearchState InterSearchState(const LcuAnalysis& lcu) {
  PuSearchState st;
  st.motion_lambda = lcu.motion_lambda;
  if (const CorePicture* pic = lcu.picture) {
    st.lookahead_mv = pic->lookahead_mv;
    st.lookahead_marker = pic->lookahead_marker;
    st.blocks_per_row = pic->lookahead_blocks_per_row;
  }
  return st;
}

}  // namespace

void FinishInterCu(CuRecord& cu) {
  PredictInterCu(cu);
  CodeInterResidualFinal(cu);
  if (!HasCodedResidual(cu) && cu.part_mode == PartMode::k2Nx2N && cu.mergeFlag[0] != 0) cu.skip = 1, cu.tu_depth = 0;
}

int CheckInterCuQuality4(LcuAnalysis& lcu, int depth, int z) {
  CuRecord* taken = TakeCuRecord(lcu, depth);
  if (taken == nullptr || !InitCuRecord(*taken, lcu, depth, z, PartMode::k2Nx2N, PredMode::kInter)) return -1;
  CuRecord& cu = *taken;
  SetTransformSkipPermissions(cu);

  CuRecord*& best = lcu.best[depth];
  if (CheckInterMergeQuality4(cu, 0, 1) != 0) {
    TurnIntoSkip(cu);
    if (cu.skip) {
      if (best == nullptr || best->rd_cost != 0) best = &cu;
      return 1;
    }
  }

  PuSearchState st = InterSearchState(lcu);
  SearchInterPu(cu, 0, st);
  cu.rd_cost = cu.pu_cost[0];
  cu.costs[0] = cu.costs[1] = cu.pu_cost[0];
  if (cu.skip) return 1;
  if (best == nullptr || best->rd_cost > cu.rd_cost) best = &cu;
  return 0;
}

int CheckInterCuQuality3(LcuAnalysis& lcu, RdStateRecord& rd, uint32_t chroma_weight, int depth, int z) {
  CuRecord* taken = TakeCuRecord(lcu, depth);
  if (taken == nullptr || !InitCuRecord(*taken, lcu, depth, z, PartMode::k2Nx2N, PredMode::kInter)) return -1;
  CuRecord& cu = *taken;
  SetTransformSkipPermissions(cu);
  const bool static_lcu = lcu.is_static && !lcu.reduced_analysis;
  // The cheapest merge candidate coded as a skip CU, with buffers of its own.
  CuRecord skip;
  const bool with_skip = !lcu.is_static && InitCuRecord(skip, lcu, depth, z, PartMode::k2Nx2N, PredMode::kInter);
  skip.rd_cost = kCostNotEvaluated;

  cu.skip = 0;
  const int decided = CheckInterMergeQuality3(cu, 0, skip, rd, chroma_weight);
  if (static_lcu || decided == 1) return kInterCuEndedAsSkip;

  // The search only pays where merging left a cost above the depth's share of the motion lambda.
  static constexpr uint32_t kSearchGate[4] = {50, 25, 12, 15};
  const uint32_t gate = ((lcu.motion_lambda * 75u) >> 16) * kSearchGate[depth] / 10;
  if (cu.pu_cost[0] > gate) {
    PuSearchState st = InterSearchState(lcu);
    SearchInterPu(cu, 0, st);
  }
  cu.costs[0] = cu.costs[1] = cu.pu_cost[0];
  if (cu.motion[0].refIdx[0] < 0) return kInterCuCoded;  // neither merge nor search found a vector
  PredictInterCu(cu);
  InterCuRdCost(cu, rd, chroma_weight);
  if (!HasCodedResidual(cu) && cu.mergeFlag[0] != 0) {
    // A merged 2Nx2N CU without residual is a skip CU.
    cu.skip = 1;
    cu.tu_depth = 0;
  }

  if (with_skip && skip.rd_cost != kCostNotEvaluated) {
    const uint64_t penalty = (lcu.rd_lambda * static_cast<uint64_t>(4 - depth) + 0x8000) >> 16;
    if (static_cast<uint64_t>(cu.rd_cost) + penalty > skip.rd_cost) {
      if (cu.mergeFlag[0] == 0 || cu.mergeIdx[0] != skip.mergeIdx[0]) {
        PredictInterCu(skip);
        for (int c = 0; c < 3; ++c) {
          cu.recon[c] = skip.pred[c];
          cu.recon_stride[c] = skip.pred_stride[c];
        }
      } else {
        for (int c = 0; c < 3; ++c) {
          cu.recon[c] = cu.pred[c];
          cu.recon_stride[c] = cu.pred_stride[c];
        }
      }
      cu.rd_cost = skip.rd_cost;
      cu.distortion = skip.distortion;
      cu.rate_bits = skip.rate_bits;
      cu.pu_cost[0] = skip.pu_cost[0];
      cu.skip = 1;
      cu.pred_mode = skip.pred_mode;
      cu.part_mode = skip.part_mode;
      cu.mergeFlag[0] = 1;
      cu.mergeIdx[0] = skip.mergeIdx[0];
      cu.motion[0] = skip.motion[0];
      cu.mvpIdx[0] = {-1, -1};
      cu.mvd[0] = {};
      cu.cbf = {};
      cu.tu_depth = 0;
    }
  }

  CuRecord*& best = lcu.best[depth];
  if (best == nullptr || cu.rd_cost < best->rd_cost) {
    CopyRdCabacState(rd.slots[depth][1], rd.slots[depth][2]);
    best = &cu;
  }
  return cu.skip != 0 ? kInterCuEndedAsSkip : kInterCuCoded;
}

}  // namespace ovx_h265e

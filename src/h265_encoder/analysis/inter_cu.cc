#include "h265_encoder/analysis/inter_cu.h"

#include <utility>

#include "h265_encoder/analysis/merge_skip.h"
#include "h265_encoder/search/motion_search.h"

namespace ovx_h265e {

namespace {

// Transform skip for luma only in screen-content blocks of at most 16x16.
void SetTransformSkipPermissions(CuRecord& cu) {
  const LcuAnalysis& lcu = *cu.lcu;
  const InterPictureFacts* f = lcu.inter_facts;
  if (lcu.facts == nullptr || !lcu.facts->transform_skip_enabled || f == nullptr || f->content_class != 2) return;
  if (cu.Size() > 16 || lcu.block_class[cu.z] != 2) return;
  cu.ts_flag = {1, 0, 0};
}

}  // namespace

int CheckInterCuQuality4(LcuAnalysis& lcu, int depth, int z) {
  if (lcu.pools[depth] == nullptr || lcu.taken[depth] >= kCuPoolSize) return -1;
  CuRecord& cu = lcu.pools[depth][lcu.taken[depth]++];
  if (!InitCuRecord(cu, lcu, depth, z, PartMode::k2Nx2N, PredMode::kInter)) return -1;
  SetTransformSkipPermissions(cu);

  CuRecord*& best = lcu.best[depth];
  if (CheckInterMergeQuality4(cu, 0, 1) != 0) {
    cu.cbf = {};
    if (cu.part_mode == PartMode::k2Nx2N && cu.merge_flag[0] == 1) cu.skip = 1;
    for (int c = 0; c < 3; ++c) {
      std::swap(cu.recon[c], cu.pred[c]);
      std::swap(cu.recon_stride[c], cu.pred_stride[c]);
    }
    if (cu.skip) {
      cu.rd_cost = 0;
      if (best == nullptr || best->rd_cost != 0) best = &cu;
      return 1;
    }
  }

  PuSearchState st;
  st.motion_lambda = lcu.motion_lambda;
  SearchInterPu(cu, 0, st);
  cu.rd_cost = cu.pu_cost[0];
  cu.costs[0] = cu.costs[1] = cu.pu_cost[0];
  if (cu.skip) return 1;
  if (best == nullptr || best->rd_cost > cu.rd_cost) best = &cu;
  return 0;
}

}  // namespace ovx_h265e

#include "h265_encoder/analysis/inter_analysis.h"

#include <algorithm>

#include "h265_encoder/analysis/inter_cu.h"
#include "h265_encoder/rate/rd_estimate.h"
#include "h265_encoder/residual/inter_residual.h"
#include "h265_encoder/search/motion_comp.h"

namespace ovx_h265e {

namespace {

bool CuInPicture(const LcuAnalysis& lcu, int depth, int z) {
  return lcu.in_picture[static_cast<size_t>(z + (kLcuUnits >> (2 * depth)) - 1)] != 0;
}

}  // namespace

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

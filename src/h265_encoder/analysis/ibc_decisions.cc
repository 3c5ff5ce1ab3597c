/*
 * Tries block-copy candidates for one CU and registers a winner as the depth's best. Each check
 * takes a record from the LCU's pool, fills its motion by merge, vector search and sometimes hash
 * search, and uses the cheap motion cost to decide whether to go on. The quality-3 checks then
 * code the CU through the picture's hooks to get a real cost, while the quality-4 checks price the
 * prediction only and leave the residual to the caller. Winning vectors enter a two-entry history
 * on the LCU.
 */
#include "h265_encoder/analysis/ibc_decisions.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "h265_encoder/analysis/merge_skip.h"
#include "h265_encoder/analysis/transform_skip.h"
#include "h265_encoder/primitives/mode_kernels.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/search/block_hash.h"
#include "h265_encoder/search/ibc_picture.h"
#include "h265_encoder/search/ibc_search.h"
#include "h265_encoder/search/motion_comp.h"
#include "h265_encoder/search/mv_prediction.h"

namespace ovx_h265e {
namespace {

constexpr int kThresholdQpLow = 20;
constexpr int kThresholdQpHigh = 40;
// Indexed by QP - 20, so the 21 entries cover QP 20 to 40 inclusive; changing either bound means
// resizing both tables.
constexpr std::array<int32_t, 21> kThreshold16 = {1100, 1200, 1300, 1300, 1400, 1450, 1500, 1550, 1600, 1650, 1700,
                                                  1750, 1800, 1900, 2000, 2100, 2200, 2500, 2900, 3400, 4100};
constexpr std::array<int32_t, 21> kThreshold8 = {800,  800,  850,  900,  900,  1000, 1000, 1050, 1050, 1100, 1200,
                                                 1250, 1250, 1250, 1300, 1400, 1450, 1500, 1550, 1650, 1750};

enum class TsPlanes { kLuma, kAll };

const IbcPicture& Picture(const LcuAnalysis& lcu) { return *lcu.ibc_picture; }

// Returns null when the pool has no record or the CU cannot be initialised; callers must then
// leave the depth's best alone.
CuRecord* TakeCu(LcuAnalysis& lcu, int depth, int z, PartMode mode) {
  CuRecord* cu = TakeCuRecord(lcu, depth);
  if (cu == nullptr || !InitCuRecord(*cu, lcu, depth, z, mode, PredMode::kInter)) return nullptr;
  // Pool records are reused: one that was a palette candidate must not commit as one.
  cu->palette_flag = 0;
  cu->block_copy = 0;
  return cu;
}

void ApplyTransformSkipRule(CuRecord& cu, int width_limit, TsPlanes planes) {
  const IbcPicture& pic = Picture(*cu.lcu);
  if (!TransformSkipRule(pic.transform_skip_on, cu.lcu->ts_veto[cu.z], pic.content_class, cu.pu_width, width_limit))
    return;
  cu.ts_flag[0] = 1;
  if (planes == TsPlanes::kAll) cu.ts_flag[1] = cu.ts_flag[2] = 1;
}

// The comparison is strict, so on a tie the candidate registered earlier stays.
bool BetterThanBest(const LcuAnalysis& lcu, int depth, uint32_t cost) {
  const CuRecord* best = lcu.best[depth];
  return best == nullptr || cost < best->rd_cost;
}

void SetMotionCosts(CuRecord& cu, uint32_t c) { cu.costs[0] = cu.costs[1] = c; }

void CopyRdSlot(LcuAnalysis& lcu, int depth) {
  const IbcDeciderHooks& h = Picture(lcu).hooks;
  if (h.copy_rd_slot != nullptr) h.copy_rd_slot(lcu, depth, 2, 1, h.user);
}

// Predicts and codes the CU; false when the wiring cannot price it.
bool CodeCu(CuRecord& cu) {
  const IbcDeciderHooks& h = Picture(*cu.lcu).hooks;
  // Without a coding hook there is no real cost, so nothing is predicted and callers keep the
  // record from becoming best.
  if (h.code_inter_cu == nullptr) return false;
  if (h.predict_inter_cu != nullptr)
    h.predict_inter_cu(cu, h.user);
  else
    PredictInterCu(cu);
  h.code_inter_cu(cu, h.user);
  return true;
}

bool HasStaticBlock(const CuRecord& cu) {
  // Units are 4x4 and class8 has one entry per 8x8 block: a 16x16 CU has 16 units and checks 4
  // entries.
  const int first = cu.z / 4, blocks = std::max(1, cu.Units() / 4);
  for (int b = first; b < first + blocks; ++b)
    if (cu.lcu->class8[static_cast<size_t>(b)] == 3) return true;
  return false;
}

// The two-PU searches: merge, then the vector search, then the hash search of the PU shape.
void SearchHalf(CuRecord& cu, int pu) {
  const IbcPicture& pic = Picture(*cu.lcu);
  const size_t p = static_cast<size_t>(pu);
  CheckMergePu(cu, pu);
  if (cu.pu_cost[p] > cu.skip_threshold) SearchIbcPu(cu, pu);
  if (cu.pu_cost[p] > cu.skip_threshold && pic.hash_search && cu.depth == kMaxCuDepth) {
    if (cu.part_mode == PartMode::k2NxN)
      HashSearch8x4(cu, pu);
    else
      HashSearch4x8(cu, pu);
  }
}

template <bool kTwoNxN>
uint32_t CheckHalvesQuality3(LcuAnalysis& lcu, int depth, int z) {
  CuRecord* cu = TakeCu(lcu, depth, z, kTwoNxN ? PartMode::k2NxN : PartMode::kNx2N);
  if (cu == nullptr) return kCostNotEvaluated;
  cu->skip = 0;
  for (int pu = 0; pu < 2; ++pu) {
    SearchHalf(*cu, pu);
    // One PU without a vector rules out the whole CU, so the second half is not searched after a
    // failed first.
    if (cu->pu_cost[static_cast<size_t>(pu)] == kCostNotFound) return cu->rd_cost;
  }
  // Summed in 64 bits because two 32-bit costs can wrap, which would make a bad pair look cheap.
  const uint64_t sum = static_cast<uint64_t>(cu->pu_cost[0]) + cu->pu_cost[1];
  SetMotionCosts(*cu, static_cast<uint32_t>(std::min<uint64_t>(sum, 0xFFFFFFFFu)));
  if (sum < 1 || sum > 0x7FFFFFFE) return cu->rd_cost;
  ApplyTransformSkipRule(*cu, 8, TsPlanes::kLuma);
  if (!CodeCu(*cu)) return cu->rd_cost;
  if (BetterThanBest(lcu, depth, cu->rd_cost)) {
    CopyRdSlot(lcu, depth);
    lcu.best[depth] = cu;
    // Pushed in PU order, so the second PU's vector ends up newest; if both are non-zero they
    // replace the whole history.
    PushBvHistory(lcu, cu->motion[0]);
    PushBvHistory(lcu, cu->motion[1]);
  }
  return cu->rd_cost;
}

template <bool kEightByEight>
int CheckQuality4(LcuAnalysis& lcu, int depth, int z) {
  const IbcPicture& pic = Picture(lcu);
  CuRecord* found = TakeCu(lcu, depth, z, PartMode::k2Nx2N);
  if (found == nullptr) return 0;
  CuRecord& cu = *found;
  cu.block_copy = 1;
  cu.skip = 0;
  ApplyTransformSkipRule(cu, 16, TsPlanes::kAll);
  if (pic.intra_picture && CheckMergeSkipQuality4(cu, 0, 1) == 1) {
    // The probe succeeded, so the skip candidate is registered and the vector search is left out.
    AddSkipCopy(lcu, cu);
    return 1;
  }

  const int w = cu.Size();
  // The 8x8 variant searches whatever the merge cost; the general one needs a width of 8 to 16 and
  // a merge cost that has reached the threshold.
  if (kEightByEight || (w >= 8 && w <= 16 && cu.pu_cost[0] >= cu.skip_threshold)) {
    SearchIbcPu(cu, 0);
    if (!kEightByEight && pic.hash_search && w == 8 && cu.pu_cost[0] > cu.skip_threshold) {
      // Sign-extends the 32-bit activity before splitting it for the hash search: 5 gives halves 5
      // and 0, while a negative value gives a high half of -1.
      const int64_t v = static_cast<int32_t>(lcu.edge_activity[static_cast<size_t>(cu.z / 4)]);
      HashSearch8x8(cu, 0, static_cast<uint32_t>(v), static_cast<int32_t>(v >> 32));
    }
  }
  const uint32_t c = cu.pu_cost[0];
  SetMotionCosts(cu, c);
  // The CU is dropped without becoming best, yet its vector is kept in the history. At depth 2 a
  // cost of 129 gives up and 128 goes on.
  if (!kEightByEight && HasStaticBlock(cu) && c > static_cast<uint32_t>(IbcClassCostLimit(depth))) {
    PushBvHistory(lcu, cu.motion[0]);
    return 2;
  }
  // A motion cost of exactly 15000 becomes the final cost as it is, without being priced again.
  if (c == 15000) {
    cu.rd_cost = 15000;
  } else if (c != kCostNotFound) {
    // The new price replaces the search cost in every cost field, so later comparisons see one
    // value. If no vector was found, rd_cost stays as initialised.
    cu.rd_cost = IbcQuality4Cost(cu);
    cu.pu_cost[0] = cu.rd_cost;
    SetMotionCosts(cu, cu.rd_cost);
  }
  if (BetterThanBest(lcu, depth, cu.rd_cost)) {
    lcu.best[depth] = &cu;
    PushBvHistory(lcu, cu.motion[0]);
  }
  return 0;
}

}  // namespace

// QP 30 selects entry 10: 1700 at depth 2 and 1200 at depth 3. Other depths, and QPs outside 20 to
// 40, have no limit.
int32_t IbcCostThreshold(int depth, int qp) {
  qp = std::clamp(qp, 0, 51);
  if (qp < kThresholdQpLow || qp > kThresholdQpHigh) return kIbcCostUnlimited;
  if (depth == 2) return kThreshold16[static_cast<size_t>(qp - kThresholdQpLow)];
  if (depth == 3) return kThreshold8[static_cast<size_t>(qp - kThresholdQpLow)];
  return kIbcCostUnlimited;
}

int32_t IbcClassCostLimit(int depth) {
  static constexpr int32_t kLimit[4] = {2000, 1024, 128, 64};
  return kLimit[std::clamp(depth, 0, 3)];
}

// Only the list-0 vector is tested for zero. Equal vectors are not merged, so pushing one twice
// fills both entries.
void PushBvHistory(LcuAnalysis& lcu, const PuMotion& motion) {
  if (motion.mv[0] == MotionVector{}) return;
  lcu.bv_history[1] = lcu.bv_history[0];
  lcu.bv_history[0] = motion;
}

void IbcBvPredictors(CuRecord& cu, int pu) {
  const IbcPicture& pic = Picture(*cu.lcu);
  // The current picture is taken as the last entry of list 0. With an empty list no predictor list
  // is built and amvp keeps its initial values.
  const int ref = pic.list0_length - 1;
  AmvpList amvp;
  if (ref >= 0) BuildAmvpList(cu, pu, amvp, 0, ref);
  // Block vectors are whole samples; a predictor is one of them (or zero) in intra pictures.
  for (size_t i = 0; i < 2; ++i)
    cu.bv_pred[i] = {static_cast<int16_t>(amvp.mvp[i].x >> 2), static_cast<int16_t>(amvp.mvp[i].y >> 2)};
}

// Needs bv_pred, mvpIdx and the motion to be set already. SAD 100, a merged PU and lambda 0x40000
// give 140 + 8 = 148.
uint32_t IbcQuality4Cost(const CuRecord& cu) {
  const IbcPicture& pic = Picture(*cu.lcu);
  const PuGeometry& g = cu.pu[0];
  const int bx = cu.motion[0].mv[0].x >> 2, by = cu.motion[0].mv[0].y >> 2;
  const uint8_t* ref = pic.rec[0] + (g.pel_y + by) * pic.rec_stride[0] + g.pel_x + bx;
  const uint32_t sad = BlockSad(g.src[0], cu.src_stride[0], ref, pic.rec_stride[0], cu.pu_width, cu.pu_height);
  const uint64_t d = static_cast<uint64_t>(static_cast<double>(sad) * 1.4);
  uint64_t bits = 2;
  if (cu.mergeFlag[0] == 0) {
    const MotionVector& p = cu.bv_pred[static_cast<size_t>(cu.mvpIdx[0][0] == 1 ? 1 : 0)];
    bits = static_cast<uint64_t>(static_cast<double>(MvdBitsIbc(bx - p.x) + MvdBitsIbc(by - p.y)) / 1.1);
  }
  // Lambda has 16 fractional bits, hence the rounding 0x8000 and the shift. The final cap keeps a
  // large sum from wrapping when narrowed to 32 bits.
  const uint64_t lambda = cu.lcu->motion_lambda & 0xFFFFFFFFu;
  return static_cast<uint32_t>(std::min<uint64_t>(d + ((lambda * bits + 0x8000) >> 16), 0xFFFFFFFEu));
}

int CheckIbc2Nx2NQuality3(LcuAnalysis& lcu, int depth, int z, uint32_t* rd_cost) {
  const IbcPicture& pic = Picture(lcu);
  CuRecord* a = TakeCu(lcu, depth, z, PartMode::k2Nx2N);
  // Two records are needed because the merge probe works in b while the search fills a; b's cost
  // then serves as the bar for a.
  CuRecord* b = TakeCu(lcu, depth, z, PartMode::k2Nx2N);
  if (a == nullptr || b == nullptr) {
    *rd_cost = kCostNotEvaluated;
    return 0;
  }
  ApplyTransformSkipRule(*a, 16, TsPlanes::kLuma);
  ApplyTransformSkipRule(*b, 16, TsPlanes::kLuma);
  a->skip = 0;
  if (pic.intra_picture && lcu.rd_state != nullptr &&
      CheckMergeSkipQuality3(*b, 0, *lcu.rd_state, pic.chroma_weight) == 1) {
    *rd_cost = b->rd_cost;
    return 1;
  }
  const int w = a->pu_width;
  const CuRecord* best = lcu.best[depth];
  // The LCU's lambda: under rate control each LCU has its own.
  const double lambda = static_cast<double>(lcu.rd_lambda) / 65536.0;
  // Searching is pointless when the merge is already under the threshold or the best CU is very
  // cheap. With rd_lambda 65536 (1.0) the bar is 120, so a best cost of 100 stops here.
  const bool worth = (w == 8 || w == 16) && a->skip_threshold <= b->pu_cost[0] &&
                     !(best != nullptr && static_cast<double>(best->rd_cost) < std::max(120.0 * lambda, 48.0));
  if (worth) {
    // Activity is measured only at the smallest CU size, the one depth where the hash search below
    // can use it.
    const int64_t g = depth == kMaxCuDepth ? g_H265E_Primitives.GradientActivity8x8(*a) : 0;
    SearchIbcPu(*a, 0);
    if (pic.hash_search && depth == kMaxCuDepth && a->pu_cost[0] > a->skip_threshold)
      HashSearch8x8(*a, 0, static_cast<uint32_t>(g), static_cast<int32_t>(g >> 32));
    const uint32_t c = a->pu_cost[0];
    SetMotionCosts(*a, c);
    // CodeCu stands last so that the costly coding runs only after the cheap tests pass. At depth
    // 3 and QP 30 the vector cost must be below 1200.
    if (c > 0 && c < b->pu_cost[0] && c < static_cast<uint32_t>(IbcCostThreshold(depth, lcu.lcu_qp)) && CodeCu(*a)) {
      if (BetterThanBest(lcu, depth, a->rd_cost)) {
        // Marked as block copy only on winning. The RD slot is copied at the same moment, so it
        // matches the CU that becomes best.
        a->block_copy = 1;
        CopyRdSlot(lcu, depth);
        lcu.best[depth] = a;
        PushBvHistory(lcu, a->motion[0]);
      }
      *rd_cost = a->rd_cost;
      // The coded cost is reported even when the candidate did not beat the depth's best.
      return 0;
    }
  }
  *rd_cost = b->rd_cost;
  return 0;
}

// The cost is discarded here; a winner is visible only through lcu.best.
void CheckIbc2NxNQuality3(LcuAnalysis& lcu, int depth, int z) { CheckHalvesQuality3<true>(lcu, depth, z); }
void CheckIbcNx2NQuality3(LcuAnalysis& lcu, int depth, int z, uint32_t* rd_cost) {
  *rd_cost = CheckHalvesQuality3<false>(lcu, depth, z);
}
int CheckIbc2Nx2NQuality4(LcuAnalysis& lcu, int depth, int z) { return CheckQuality4<false>(lcu, depth, z); }
// This variant skips the hash search and the static-block exit, so it never returns 2.
int CheckIbc8x8Quality4(LcuAnalysis& lcu, int depth, int z) { return CheckQuality4<true>(lcu, depth, z); }

}  // namespace ovx_h265e

#pragma once
// What intra block copy reads of the picture being coded. IbcPicture is shared by every LCU-row worker
// (read-only, except the block-hash tables, each row filing into its own store); IbcRowState belongs to one worker.
#include <array>
#include <cstddef>
#include <cstdint>

#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/search/hash_table_view.h"

namespace ovx_h265e {

inline constexpr int kBvListCapacity = 64;

// Predicts the chroma of PU `pu` of the CU with `motion` into the CU's chroma prediction buffers.
using IbcChromaPredictor = void (*)(CuRecord& cu, int pu, const PuMotion& motion);

// What the block-copy deciders call of the vector predictors, inter prediction, residual coding and the RD
// coding states (the merge decisions they call directly). A null entry leaves that step out (a candidate that
// needs it is not priced), except the prediction, which then is the inter prediction itself.
struct IbcDeciderHooks {
  void* user = nullptr;
  // The two block-vector predictors of PU `pu` (whole samples) into cu.bv_pred.
  void (*bv_predictors)(CuRecord& cu, int pu, void* user) = nullptr;
  void (*predict_inter_cu)(CuRecord& cu, void* user) = nullptr;  // null: the inter prediction itself
  // Codes the CU's residual and sets its rd_cost.
  void (*code_inter_cu)(CuRecord& cu, void* user) = nullptr;
  void (*copy_rd_slot)(LcuAnalysis& lcu, int depth, int from, int to, void* user) = nullptr;
};

struct IbcPicture {
  const uint8_t* src_luma = nullptr;  // source of the current picture, at its origin
  ptrdiff_t src_stride = 0;
  const uint8_t* rec[3] = {};  // unfiltered reconstruction of the current picture, at its origin
  ptrdiff_t rec_stride[3] = {};
  int width = 0;  // coded size, multiples of 8
  int height = 0;
  int quality_level = 3;
  bool hash_search = false;
  bool intra_picture = false;  // I or IDR
  int list0_length = 0;        // the current picture is entry list0_length - 1
  const int32_t* list0_poc = nullptr;
  int32_t current_poc = 0;
  int left_reach_16 = -1;  // CTUs the window of a 16-wide PU may reach to the left; -1 unlimited
  int left_reach_8 = 1;    // the same for 8-wide PUs
  // The three block-hash tables (8x8, 8x4, 4x8); null below quality level 3. Row stores when workers > 1.
  BlockHashTable* hash = nullptr;
  int workers = 1;
  IbcChromaPredictor predict_chroma = nullptr;
  IbcDeciderHooks hooks;
  bool transform_skip_on = false;
  int content_class = 0;
  uint32_t chroma_weight = 0;  // of the full level's RD costs
};

// The picture's list of block vectors found so far, kept by each row worker.
struct IbcRowState {
  std::array<PuMotion, kBvListCapacity> bv_list{};
  int count = 0;
  int saved_count = 0;  // the count after the last 16x16 PU
  void ClearForPicture() { count = saved_count = 0; }
};

}  // namespace ovx_h265e

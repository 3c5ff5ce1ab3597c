#pragma once
// Block-vector search of one prediction unit: the current picture is its own reference. A short list of
// likely vectors is tried first (the picture's vectors so far and those of neighbouring block-copy PUs),
// then a one-dimensional vertical and horizontal scan for some shapes; the search stops as soon as a
// candidate is cheap enough.
#include <array>
#include <cstdint>

#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/search/ibc_picture.h"

namespace ovx_h265e {

inline constexpr int32_t kBestTwoEmpty = 1 << 28;
inline constexpr uint32_t kBvAcceptLimit = 65536;  // a block-vector cost at or above this is never taken

struct BvCandidate {
  int32_t cost = kBestTwoEmpty;
  PuMotion motion{{0, 0}, {0, 0}, {}};
  int32_t pred_idx = 0;
};
// Two candidates in ascending cost.
struct BestTwoList {
  std::array<BvCandidate, 2> entry{};
};

// Search window of a PU in whole samples, relative to its position (minima are negative).
struct BvWindow {
  int min_x = 0;
  int min_y = 0;
  int max_x = 0;
  int max_y = 0;
};

// Finds the block vector of PU `pu` and writes it into the CU record when it beats the PU's motion cost.
// The caller has set cu.bv_pred (the two predictors, whole samples) and cu.skip_threshold.
void SearchIbcPu(CuRecord& cu, int pu);
int EvaluateBvCandidates(CuRecord& cu, int pu, const BvWindow& window, BestTwoList& list);
int SearchIbc1D(CuRecord& cu, int pu, const BvWindow& window, BestTwoList& list);
// Block vectors of the LCU's history and of the PU's block-copy neighbours; `count` in/out, out has
// room for at least 7 records.
void CollectBvCandidates(const CuRecord& cu, int pu, PuMotion* out, int& count);
// Appends records whose L0 reference and vector are not yet among the first `count`, up to 64.
int AppendBvCandidates(PuMotion* list, int count, const PuMotion* records, int n);
// 1 when the block at (x + bx, y + by) (with the chroma interpolation margin of odd components) is
// inside the coded picture, does not overlap the PU and is already coded in the allowed area.
int IsBvValid(int x, int y, int width, int height, const CuRecord& cu, int bx, int by);
uint32_t BvCost(int px, int py, uint64_t lambda, int bx, int by);
void InsertBest5(int32_t cost, int offset, std::array<int32_t, 5>& costs, std::array<int32_t, 5>& offsets);

// Shared with the hash searches.
void InsertBestTwo(int32_t cost, const PuMotion& motion, int32_t pred_idx, BestTwoList& list);
int CheckBvChroma(CuRecord& cu, BestTwoList& list, int partition);
// Sum of absolute differences of a w x h block.
uint32_t BlockSad(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride, int w, int h);
// The cost of vector (bx, by) against the CU's predictors: SAD plus the cheaper vector cost; pred_idx out.
int32_t BvCandidateCost(const CuRecord& cu, int pu, int bx, int by, int32_t& pred_idx);
// Takes `entry` as PU `pu`'s motion when it beats the PU's cost and is below kBvAcceptLimit.
bool AcceptBvCandidate(CuRecord& cu, int pu, const BvCandidate& entry);
// The motion record of block vector (bx, by) in whole samples.
PuMotion BvMotion(const CuRecord& cu, int bx, int by);

}  // namespace ovx_h265e

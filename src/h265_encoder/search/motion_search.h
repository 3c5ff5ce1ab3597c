#pragma once
// Motion search of one prediction unit: the whole-sample searches (predictor and candidate starts, a
// neighbour step, an expanding diamond, a small-diamond descent, or a one-dimensional scan along the
// picture axes for scrolled content, whose best vector and the PU's candidate vectors are then refined
// in both directions) followed by a quarter-sample cross refinement, all costed as SAD or SATD plus the
// lambda-weighted bits of the vector difference.
#include <array>
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/search/mv_prediction.h"

namespace ovx_h265e {

inline constexpr int kSearchSmallDiamond = 7;
inline constexpr int kSearchOneDimensional = 10;
// Further starts of the two-dimensional refinement after the one-dimensional scan: both vector
// predictors (the scan may have left the one it started from), the merge candidates (at most four) and
// the lookahead's vector.
inline constexpr int kMaxExtraStarts = 8;

// The search state of the PU being searched; the caller sets the first block, the searches the rest.
struct PuSearchState {
  uint32_t motion_lambda = 0;  // 16.16 fixed point
  PixelCmpFn sad = nullptr;
  PixelCmpFn satd = nullptr;
  PixelCmpX4Fn sad_x4 = nullptr;
  const uint8_t* src = nullptr;  // the PU's source luma, stride 64
  int searching = 0;
  int method = kSearchOneDimensional;
  int subsample = 1;

  // What the first list-0 search reads of the picture: the range switch of layered screen content, and
  // the lookahead's per-16x16 list-0 vectors (half resolution) with their marker bytes, which the list-0
  // search over all references also starts from.
  bool content_class2 = false;
  bool hierarchical = false;
  int temporal_layer = 1;
  const std::array<int16_t, 2>* lookahead_mv = nullptr;
  const uint8_t* lookahead_marker = nullptr;
  int blocks_per_row = 0;

  // Quarter-sample vectors the one-dimensional scan's refinement also starts from (the caller fills them
  // for each reference it searches).
  std::array<AmvpVector, kMaxExtraStarts> starts{};
  int start_count = 0;

  AmvpVector mvp{};
  int mvp_idx = 0;
  const uint8_t* ref_origin = nullptr;  // the reference luma at the PU's top-left sample
  ptrdiff_t ref_stride = 0;
  AmvpVector result{};
  uint32_t result_cost = 0;
};

// (MvdBits(candX - mvpX) + MvdBits(candY - mvpY)) * lambda >> 16, the product wrapping at 32 bits.
uint32_t MvdCost(int32_t mvp_x, int32_t mvp_y, uint32_t lambda, int16_t cand_x, int16_t cand_y);

// Sets the SAD, SATD and four-way SAD kernels and the source of PU `pu`.
void SetPuSearchKernels(const CuRecord& cu, int pu, PuSearchState& st);

// Searches list 0 entry 0 and writes the PU's motion when it beats the PU's cost; registers the record
// as the best of its depth when it beats the one there.
void MotionSearchRef0(CuRecord& cu, int pu, PuSearchState& st);
// Searches entry `ref` of list `list` around predictor `mvp` within +-range whole samples; leaves the
// quarter-sample vector and its distortion (without the vector bits) in st.result / st.result_cost. The
// one-dimensional scan is followed by a two-dimensional refinement from its best vector and from
// st.starts, each within +-range whole samples of its start (and inside the vector limits).
void MotionSearchPu(CuRecord& cu, int pu, PuSearchState& st, AmvpVector mvp, int list, int ref, int range);

// The list-0 search over the picture's references with the predictor choice of each; writes the PU when
// its cost beats the PU's cost. Both predictors, the merge candidates and (for the first reference)
// the lookahead's vector of the block are the further starts of each search.
void SearchInterPu(CuRecord& cu, int pu, PuSearchState& st);

}  // namespace ovx_h265e

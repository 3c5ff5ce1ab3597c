#pragma once
// Merge and skip decisions of an inter CU: the merge candidates of a PU priced on their luma prediction,
// the static-block shortcut, and the fast all-zero probe that lets a small CU go as a skip CU without a
// full residual coding.
#include <array>
#include <cstdint>

#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/records/rd_cabac_state.h"

namespace ovx_h265e {

// The static blocks and temporal layers of the picture, which the merge and skip decisions read (the slice
// set-up fills them).
struct InterPictureFacts {
  const uint8_t* static_map = nullptr;    // per 16x16 block of the picture (rows of static16_stride): 1 = unchanged
  const float* static_measure = nullptr;  // per 16x16 block
  float static_threshold = 0.0f;
  bool hierarchical = false;
  int temporal_layers = 1;
  int temporal_pos = 0;
  int prev_temporal_pos = 0;
  int min_qp = 0;
};

inline constexpr int32_t kNoThreshold = 0x7FFFFFFF;
// Depth x QP thresholds; finite only for QP 20 to 40. The index is clamped into the tables.
int32_t MergeSadThreshold(int depth, int qp);
int32_t SkipProbeCostThreshold(int depth, int qp);
// The eight quantiser factors and biases of a probe QP (classes a, b, a, b, b, c, b, c), clamped to 0..51.
const std::array<uint16_t, 8>& ProbeQuantMf(int qp);
const std::array<uint16_t, 8>& ProbeQuantBias(int qp);

// Bits of merge index i in a list of `count` for the inter decisions: truncated unary.
uint32_t InterMergeIndexBits(int i, int count);

// The fast all-zero test of a 16x16 or 8x8 CU predicted from PU 0's motion at probe QP `qp` (`kept_luma`:
// the 16x16 luma prediction at stride 64); false for any other size or when the block kernels are not in the primitive
// table.
bool SkipProbe(CuRecord& cu, int qp, const uint8_t* kept_luma, uint32_t best_cost, bool allow_probe16);
// The same with the 16x16 cost limit looked up at `threshold_qp` (none below 0), and the 8x8 prediction
// taken from the kept luma plus chroma (the intra-picture form).
bool SkipProbeAt(CuRecord& cu, int qp, int threshold_qp, const uint8_t* kept_luma, uint32_t best_cost,
                 bool allow_probe16);

// The merge candidates of PU `pu` priced on SATD plus index bits; the best is stored in the PU when it
// beats the PU's cost. Returns 1 when the CU was decided as skip (static LCU or static block, or the skip
// probe passed; the merge motion is then in PU 0), else 0.
int CheckInterMergeQuality4(CuRecord& cu, int pu, int allow_probe16);

// Merge deciders of intra pictures, where merge candidates are block vectors (each tried only when it is a
// valid block vector of the PU), priced on SAD plus index bits. CheckMergePu stores the best candidate in
// the PU when its cost beats the PU's. CheckMergeSkipQuality4 stores it when its SAD is below the depth's
// merge threshold and then probes it for skip (1: the CU is a skip CU with the merge motion in PU 0).
void CheckMergePu(CuRecord& cu, int pu);
int CheckMergeSkipQuality4(CuRecord& cu, int pu, int allow_probe16);
// The full level's form: a best candidate whose SAD is below the depth's merge threshold becomes a merge CU
// of its own, coded with its residual and full cost (a skip CU of cost 0 when it predicts exactly), and the
// depth's best when it is cheaper. The PU's cost becomes the best candidate's; returns the skip flag of the
// depth's best CU (0 when there is none).
int CheckMergeSkipQuality3(CuRecord& cu, int pu, RdStateRecord& rd, uint32_t chroma_weight);

// The merge candidates of PU `pu` at the full level: each that improves the prediction cost (SATD plus index
// bits) is also priced as a skip CU with its full rate-distortion cost (from the depth's entry state, slot
// 0; the state after it goes to slot 2), and the cheapest such skip CU is written into `skip_out`. The best
// candidate is stored in the PU when it beats the PU's cost. In a static LCU, or when the CU is a static
// block, a skip CU of the candidate is registered as the depth's best and 1 is returned; else 0.
int CheckInterMergeQuality3(CuRecord& cu, int pu, CuRecord& skip_out, RdStateRecord& rd, uint32_t chroma_weight);

// A merge candidate that passed the skip probe, as a skip CU beside the other candidates of its depth: a
// copy of `probed` on reconstruction and prediction buffers of its own from the arena, its prediction as
// its reconstruction, priced at the probe's motion cost; the depth's best when it is cheaper. Nothing is
// made when the pool or the arena is full.
void AddSkipCopy(LcuAnalysis& lcu, const CuRecord& probed);

}  // namespace ovx_h265e

#pragma once
// Intra-block-copy candidates of one CU at one depth. A block-copy CU is an inter CU whose reference is
// the current picture; its PUs come from merge, the block-vector search and the hash search. Quality
// level 3 prices it with a coded residual, level 4 with the prediction error alone.
#include <cstdint>

#include "h265_encoder/records/lcu_records.h"

namespace ovx_h265e {

inline constexpr int kIbcCostUnlimited = 0x7FFFFFFF;

// The largest block-vector cost worth coding a residual for, by depth and LCU QP (any QP is clamped).
int32_t IbcCostThreshold(int depth, int qp);
// Cost above which a CU holding a static 8x8 block gives up block copy, by depth.
int32_t IbcClassCostLimit(int depth);

// Makes `motion` the newest of the LCU's two block vectors (a zero vector is not kept).
void PushBvHistory(LcuAnalysis& lcu, const PuMotion& motion);

// 1 when the merge-skip pre-check made the depth's best a skip CU, else 0; rd_cost: the cost reported.
int CheckIbc2Nx2NQuality3(LcuAnalysis& lcu, int depth, int z, uint32_t* rd_cost);
void CheckIbc2NxNQuality3(LcuAnalysis& lcu, int depth, int z);
void CheckIbcNx2NQuality3(LcuAnalysis& lcu, int depth, int z, uint32_t* rd_cost);
// 0; 1 when the merge-skip probe made a skip CU; 2 when a static block ended the decision.
int CheckIbc2Nx2NQuality4(LcuAnalysis& lcu, int depth, int z);
int CheckIbc8x8Quality4(LcuAnalysis& lcu, int depth, int z);

// The two block-vector predictors of PU `pu` (whole samples) into cu.bv_pred: the vector-predictor list
// of the current picture's entry in list 0, as a decoder builds it.
void IbcBvPredictors(CuRecord& cu, int pu);

// Level-4 cost of PU 0's block vector: SAD x 1.4 plus the vector bits / 1.1 (2 bits when merged).
uint32_t IbcQuality4Cost(const CuRecord& cu);

}  // namespace ovx_h265e

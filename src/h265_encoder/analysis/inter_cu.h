#pragma once
// Evaluation of the inter modes of one CU at one depth of the coding tree.
#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/records/rd_cabac_state.h"

namespace ovx_h265e {

// Fast level: merge (or skip) of PU 0, else the list-0 motion search, priced on prediction cost only. The
// record used is taken from the depth's pool and registered as the depth's best when it wins. Returns 1
// when the CU was decided as skip, else 0; -1 when the depth's pool is exhausted.
int CheckInterCuQuality4(LcuAnalysis& lcu, int depth, int z);

// The chosen inter or block-copy CU of a depth: the searches leave other candidates' samples in the
// prediction buffers, so its motion is predicted again before its residual is coded; a merged 2Nx2N CU
// whose residual quantised to nothing is a skip CU.
void FinishInterCu(CuRecord& cu);

inline constexpr int kInterCuEndedAsSkip = 4;
inline constexpr int kInterCuCoded = 3;
// Full level: merge of PU 0 with each improving candidate priced as a skip CU, the list-0 motion search
// when the merge cost is high for the depth, then the residual and the full rate-distortion cost; the skip
// alternative replaces the coded CU when it is cheaper by more than the bits the coded CU saves in split
// flags. The record is registered as the depth's best when it wins. Returns kInterCuEndedAsSkip when the CU
// ended as a skip CU (always in a static LCU), else kInterCuCoded; -1 when the depth's pool is exhausted.
int CheckInterCuQuality3(LcuAnalysis& lcu, RdStateRecord& rd, uint32_t chroma_weight, int depth, int z);

}  // namespace ovx_h265e

#pragma once
// Residual coding of an inter or block-copy CU: a residual tree of at most one split, reconstruction, the
// coded-block flags, and the rate-distortion cost of the whole CU.
#include <cstdint>

#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/records/rd_cabac_state.h"

namespace ovx_h265e {

// Transform, quantisation and reconstruction of the CU from its prediction. A static LCU or a static-skip
// CU takes its prediction as reconstruction without any residual.
void CodeInterResidual(CuRecord& cu);
// The same for the CU finally chosen: only the static LCU takes the shortcut.
void CodeInterResidualFinal(CuRecord& cu);
// CodeInterResidual and, outside static LCUs and static-skip CUs, the CU's cost: luma SSD plus the chroma
// SSDs weighted by `chroma_weight` (16.16), plus lambda times the bits the estimator counts from the
// depth's entry state (slot 0; the state after the CU goes to slot 2).
void InterCuRdCost(CuRecord& cu, RdStateRecord& rd, uint32_t chroma_weight);

// Whether any transform unit of the CU holds coded levels.
bool HasCodedResidual(const CuRecord& cu);
// A record without residual: its prediction becomes its reconstruction, and it is a skip CU (cost 0)
// where the syntax allows one, a merged 2Nx2N CU.
void TurnIntoSkip(CuRecord& cu);

}  // namespace ovx_h265e

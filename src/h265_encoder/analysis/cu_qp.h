#pragma once
// The QP of every CU of an analysed LCU, as a decoder will derive it: a CU that codes a QP delta (it has
// coded coefficients, or it is a palette CU with escape samples while deltas are on) keeps the QP it was
// coded at; every other CU takes the predicted QP, the mean of its left and above neighbours' QPs, where a
// neighbour outside the LCU (or the first CU of the LCU) stands in with the QP of the CU coded last.
#include <cstdint>

namespace ovx_h265e {

struct CodingCore;
struct CoreRowState;

// Walks the LCU's coding tree: the QP map gets each CU's QP, the predicted-QP map its prediction (the
// syntax writer codes the difference). The row state's previous QP carries on to the next LCU.
void DeriveLcuQp(CodingCore& core, CoreRowState& row);
void DeriveCuQpNode(CodingCore& core, CoreRowState& row, int depth, int z);
void SetCuQpCoded(CoreRowState& row, int depth, int z);
void SetCuQpPalette(CoreRowState& row, int depth, int z, bool cu_qp_delta_enabled);
void SetCuQpSkip(CoreRowState& row, int depth, int z);

}  // namespace ovx_h265e

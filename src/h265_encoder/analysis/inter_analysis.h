#pragma once
// The coding tree of an LCU of an inter picture at the fast level: inter leaves (merge, skip, motion
// search) and intra leaves priced on prediction cost, split depth-first.
#include "h265_encoder/analysis/coding_core.h"

namespace ovx_h265e {

// The tree from (depth, z); the best CU of each depth is finalised (residual coded) and committed.
void AnalyseInterCuQuality4(CodingCore& core, CoreRowState& row, int depth, int z, int child);
// The full level's tree: inter leaves coded with their residual and full rate-distortion costs, intra leaves
// where the inter cost is above the depth's threshold, split flags priced, split depth-first; the best
// CU of each depth is committed.
void AnalyseInterCuQuality3(CodingCore& core, CoreRowState& row, int depth, int z, int child);

}  // namespace ovx_h265e

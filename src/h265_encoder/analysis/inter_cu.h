#pragma once
// Evaluation of the inter modes of one CU at one depth of the coding tree.
#include "h265_encoder/analysis/lcu_records.h"

namespace ovx_h265e {

// Fast level: merge (or skip) of PU 0, else the list-0 motion search, priced on prediction cost only. The
// record used is taken from the depth's pool and registered as the depth's best when it wins. Returns 1
// when the CU was decided as skip, else 0; -1 when the depth's pool is exhausted.
int CheckInterCuQuality4(LcuAnalysis& lcu, int depth, int z);

}  // namespace ovx_h265e

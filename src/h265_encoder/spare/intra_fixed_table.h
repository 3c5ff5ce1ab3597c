#pragma once
// The fixed table of intra predictors over split references: planar 4x4 to 32x32, then angular, each the
// vector kernel of its size (simd_kernels.h). No coding step reads it; the kernel test checks it against
// the portable above/left forms.
#include "h265_encoder/primitives/primitives.h"

namespace ovx_h265e {

struct IntraPredFixedTableRecord {
  IntraPlanarAboveLeftFn planar[4];
  IntraAngularAboveLeftFn angular[4];
};
extern const IntraPredFixedTableRecord IntraPredFixedTable;

}  // namespace ovx_h265e

#pragma once
// The fixed table of intra predictors over split references: planar 4x4 to 32x32, then angular, each the
// vector kernel of its size (the installed intra source's above/left bodies, compiled here by
// simd_pred_intra_spare.cc). No coding step reads it; the kernel test checks it against the portable
// above/left forms (intra_fixed_table_c.cc).
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"

namespace ovx_h265e {

// The above/left form of the fixed table: above[-1] and left[-1] are the corner.
template <int N>
void IntraPlanarAboveLeftC(const uint8_t* above, const uint8_t* left, ptrdiff_t dst_stride, uint8_t* dst);
template <int N>
void IntraAngularAboveLeftC(int32_t edge_filter_off, int32_t mode, const uint8_t* above, const uint8_t* left,
                            ptrdiff_t dst_stride, uint8_t* dst);

struct IntraPredFixedTableRecord {
  IntraPlanarAboveLeftFn planar[4];
  IntraAngularAboveLeftFn angular[4];
};
extern const IntraPredFixedTableRecord IntraPredFixedTable;

}  // namespace ovx_h265e

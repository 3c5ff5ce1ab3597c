// Portable forms of the block kernels whose entries have no other.
#include <algorithm>

#include "h265_encoder/primitives/block_kernels.h"

namespace ovx_h265e {

uint32_t QuantAbs_C(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,
                    int32_t add, int32_t count) {
  uint32_t nonzero = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t c = coeffs[i];
    const int32_t t = (c < 0 ? -c : c) * scale[0];
    const int32_t level = (t + add) >> qbits;
    products[i] = t;
    levels[i] = static_cast<int16_t>(std::min(level, 32767));
    nonzero += level != 0;
  }
  return nonzero;
}

}  // namespace ovx_h265e

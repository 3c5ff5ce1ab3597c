#pragma once
#include <cstdint>

namespace ovx_h265 {

// H.265 Table 7-6: default values of ScalingList[1..3][matrixId][i] for i = 0..63, in up-right diagonal
// scan order. matrixId 0 to 2 (intra) use the first table, 3 to 5 (inter) the second. The 4x4 default
// (sizeId 0, Table 7-5) is flat 16.
extern const uint8_t kDefaultScalingListIntra[64];
extern const uint8_t kDefaultScalingListInter[64];

// The default list of (sizeId, matrixId) for coefficient i of its coded scan order.
inline uint8_t DefaultScalingCoefficient(int size_id, int matrix_id, int i) {
  if (size_id == 0) return 16;
  return matrix_id < 3 ? kDefaultScalingListIntra[i] : kDefaultScalingListInter[i];
}

}  // namespace ovx_h265

#pragma once
// The weight pairs of the angular intra kernels: row f (0 to 31) holds the byte pair (32 - f, f) eight
// times, the weights of the two reference samples of a line at fraction f for the unsigned-by-signed byte
// multiply-add. One table serves every kernel family; each reads it by the name it is known by. Rows
// of other element types hold the same pairs, 16 bytes a row.
#include <cstdint>

namespace ovx_h265e {

template <typename T>
struct IntraWeightRows {
  static constexpr int kLanes = 16 / sizeof(T);
  alignas(16) T row[32][kLanes];
  constexpr IntraWeightRows() : row{} {
    for (int f = 0; f < 32; ++f)
      for (int i = 0; i < kLanes; i += 2) {
        row[f][i] = static_cast<T>(32 - f);
        row[f][i + 1] = static_cast<T>(f);
      }
  }
};
using IntraWeightPairTable = IntraWeightRows<uint8_t>;

// Defined once, with the portable intra kernels.
extern const IntraWeightPairTable IntraWeightPairs128;
// The split-reference kernels' name for it.
inline constexpr const IntraWeightPairTable& IntraAngularWeightPairs = IntraWeightPairs128;
// The paired neighbour-array kernels' name for it.
inline constexpr const IntraWeightPairTable& g_IntraAngularWeights = IntraWeightPairs128;

}  // namespace ovx_h265e

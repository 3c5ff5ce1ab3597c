#pragma once
// The weight pairs of the angular intra kernels: row f (0 to 31) holds the byte pair (32 - f, f) eight
// times, the weights of the two reference samples of a line at fraction f for the unsigned-by-signed byte
// multiply-add. One table serves every kernel family; each reads it by the name it is known by.
#include <cstdint>

namespace ovx_h265e {

struct IntraWeightPairTable {
  alignas(16) uint8_t row[32][16];
  constexpr IntraWeightPairTable() : row{} {
    for (int f = 0; f < 32; ++f)
      for (int i = 0; i < 16; i += 2) {
        row[f][i] = static_cast<uint8_t>(32 - f);
        row[f][i + 1] = static_cast<uint8_t>(f);
      }
  }
};

// Defined once, with the portable intra kernels.
extern const IntraWeightPairTable IntraWeightPairs128;
// The split-reference kernels' name for it.
inline constexpr const IntraWeightPairTable& IntraAngularWeightPairs = IntraWeightPairs128;
// The paired neighbour-array kernels' name for it.
inline constexpr const IntraWeightPairTable& g_IntraAngularWeights = IntraWeightPairs128;

}  // namespace ovx_h265e

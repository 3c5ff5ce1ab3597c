#pragma once
// The SAO parameters of one LCU, as the decision chooses them, the filter applies them and the CTU syntax
// writer codes them.
#include <array>
#include <cstdint>

namespace ovx_h265e {

inline constexpr int kSaoOff = -1;
inline constexpr int kSaoBand = 4;  // edge classes are 0..3

// Field names follow the syntax writer's record.
struct SaoLcuParam {
  std::array<int32_t, 3> iTypeIdx = {kSaoOff, kSaoOff, kSaoOff};  // Y, Cb, Cr (Cb and Cr always equal)
  // Band offset: the first of the four bands with an offset; edge class of Y and Cb: the class itself.
  std::array<int32_t, 3> iBandPos = {};
  // Edge classes: categories 1..4 (the first two 0..7, the last two -7..0); band: bands iBandPos..+3.
  std::array<std::array<int32_t, 4>, 3> iOffset = {};
  std::array<std::array<int8_t, 32>, 3> cBandTable = {};
  std::array<std::array<int8_t, 5>, 3> cEdgeTable = {};
};

// The current LCU's parameters with its merge flags (at most one is 1).
struct SaoLcuDecision {
  uint8_t bMergeUp = 0;
  uint8_t bMergeLeft = 0;
  SaoLcuParam param;
};

}  // namespace ovx_h265e

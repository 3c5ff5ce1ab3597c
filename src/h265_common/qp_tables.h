#pragma once
#include <cstdint>

namespace ovx_h265 {

// H.265 Table 8-10 (ChromaArrayType 1): QpC as a function of qPi for qPi 30 to 43; below 30 QpC = qPi,
// above 43 QpC = qPi - 6.
inline constexpr uint8_t kChromaQpFrom30[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};

constexpr int ChromaQp420(int qpi) {
  if (qpi < 30) return qpi;
  if (qpi > 43) return qpi - 6;
  return kChromaQpFrom30[qpi - 30];
}

// H.265 8.6.3: levelScale[] indexed by qP % 6.
inline constexpr uint8_t kLevelScale[6] = {40, 45, 51, 57, 64, 72};

}  // namespace ovx_h265

#pragma once
#include <array>
#include <cstdint>

#include "h265_decoder/params/param_sets.h"

namespace ovx_h265d {

// ScalingFactor of H.265 7.4.5 in raster order (m[y * size + x]) for each block size and matrixId.
struct ScalingFactors {
  std::array<std::array<uint8_t, 16>, 6> asScalingFactor4x4{};
  std::array<std::array<uint8_t, 64>, 6> asScalingFactor8x8{};
  std::array<std::array<uint8_t, 256>, 6> asScalingFactor16x16{};
  std::array<std::array<uint8_t, 1024>, 6> asScalingFactor32x32{};
};

void BuildScalingFactors(const H265D_SCALING_LIST& list, ScalingFactors& factors);

}  // namespace ovx_h265d

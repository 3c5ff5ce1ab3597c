#pragma once
#include <array>
#include <cstdint>

namespace ovx_engine {

// Luma histogram and mean of a frame, sampled sparsely on large frames. A record with no pixels is invalid.
struct FrameStats {
  std::array<uint32_t, 256> hist{};
  uint32_t mean = 0;
  uint32_t sum = 0;
  uint32_t num_pixels = 0;
  uint8_t sub_sampling_width = 0;   // shift
  uint8_t sub_sampling_height = 0;  // shift
};

// 0, or -3 for a missing luma plane or a zero size (the record is then untouched).
int32_t GetFrameStats(FrameStats& stats, const uint8_t* luma, uint32_t width, uint32_t height);

}  // namespace ovx_engine

#pragma once
#include <array>
#include <cstdint>

#include "video_processing/filters/frame_stats.h"

namespace ovx_engine {

// Removes the brightness flicker that mains-powered lights (100 and 120 Hz, aliased at camera rates) put
// into captured video. It tracks the mean brightness of recent frames, estimates how often it swings across
// its average, and only when that frequency aliases onto a mains band remaps the luma so that its
// distribution follows a steadier target built from the last frames.
class VPMDeflickering {
 public:
  VPMDeflickering() { Reset(); }
  void Reset();
  // Luma plane of width x height; time stamp in 90 kHz units. 0 (unchanged or remapped) or -1. A remapped
  // frame's statistics are cleared.
  int32_t ProcessFrame(uint8_t* luma, uint32_t width, uint32_t height, uint32_t time_stamp, FrameStats* stats);

 private:
  static constexpr int kFrameHistory = 32;
  static constexpr int kQuantiles = 14;
  static constexpr int kQuantileRows = 15;

  void PreDetection(uint32_t time_stamp, const FrameStats& stats);
  int DetectFlicker() const;

  int32_t trace_id_ = 0;
  uint32_t mean_buffer_length_ = 0;
  std::array<int32_t, kFrameHistory> mean_buffer_{};
  std::array<uint32_t, kFrameHistory> time_stamps_{};
  int32_t frame_rate_ = 0;  // Q4
  std::array<std::array<uint8_t, kQuantiles>, kQuantileRows> quantiles_{};
};

}  // namespace ovx_engine

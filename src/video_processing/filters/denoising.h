#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "system_wrappers/cpu_info.h"
#include "video_processing/filters/denoise_kernels.h"

namespace ovx_engine {

// Temporal denoiser for I420 frames: each output pixel is a weighted average of the same pixel in the last
// frames, with weights that fall as they differ, so still areas are smoothed and moving ones keep the
// current picture. Works in place and keeps its own copies of the unfiltered frames. It filters only on
// processors with SSE4.1, as shipped; elsewhere frames pass unchanged.
class VPMDenoising {
 public:
  explicit VPMDenoising(const CpuInfo& cpu = DetectCpu());
  void Reset();
  bool InitializeDenoising();
  void GetDenoisingPasses(int32_t& passes, int32_t& reserved) const {
    passes = passes_;
    reserved = reserved_;
  }
  // 0, or -2 when the history cannot be had.
  int32_t ProcessFrame(uint8_t* frame, uint32_t width, uint32_t height);

 private:
  static constexpr int kHistoryFrames = denoise::kHistoryFrames;

  const bool filters_;
  const denoise::FilterFrame filter_;
  bool initialised_ = false;
  int32_t passes_ = 1;
  int32_t reserved_ = 0;
  bool first_frame_ = true;
  int write_index_ = 0;
  std::vector<uint8_t> history_;
  std::array<uint32_t, 130> reciprocals_{};
};

}  // namespace ovx_engine

#pragma once
#include <cstdint>
#include <memory>

#include "common_video/buffer/work_buffer.h"
#include "system_wrappers/video_frame.h"
#include "video_processing/preprocess/spatial_resampler.h"

namespace ovx_engine {

// Raises local contrast in the luma plane of an I420 frame. On a quarter-size copy, a local tone curve
// built from four basis functions of the luma and their 64 x 64 local means is blended in (less in strongly
// coloured and in dark areas); the result is scaled back up and the detail the quarter picture lost is added
// back with a gain. Chroma is read, never written.
class VPMContrastEnhancement {
 public:
  VPMContrastEnhancement();
  ~VPMContrastEnhancement();
  // 0, or -1 for a frame under 200 x 200 (unchanged) or a failed scale-up.
  int32_t ProcessFrame(uint8_t* frame, uint32_t width, uint32_t height);
  void MarkForReinitialisation() { initialised_ = false; }

 private:
  // Planes, frame and resampler for a frame size; false, holding none of them, without memory.
  bool Init(uint32_t width, uint32_t height);
  bool MemAllocImgData();
  int32_t ScaleUp(const WorkBuffer<uint8_t>& quarter, WorkBuffer<uint8_t>& full);

  bool initialised_ = false;
  uint32_t width_ = 0, height_ = 0, qw_ = 0, qh_ = 0;
  WorkBuffer<uint8_t> quarter_, colour_, enhanced_, coarse_, fresh_;
  WorkBuffer<int32_t> accumulator_;
  WorkBuffer<int64_t> table_;  // summed-area table of the padded basis picture
  std::unique_ptr<VPMSimpleSpatialResampler> resampler_;
  VideoFrame quarter_frame_, full_frame_;
};

}  // namespace ovx_engine

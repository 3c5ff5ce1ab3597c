#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "system_wrappers/cpu_info.h"
#include "system_wrappers/large_block.h"
#include "video_processing/beauty/brighten_kernels.h"

namespace ovx_engine {

// Brightens the luma plane of a captured frame in place: a mild Laplacian sharpening term on every inner
// pixel, changes of one level dropped, then a tone curve that lifts the mid-tones by up to five levels.
class VPMBrightening {
 public:
  explicit VPMBrightening(const CpuInfo& cpu = DetectCpu());
  void Process(uint8_t* luma, uint32_t width, uint32_t height);
  // Frees the work planes; the next frame makes them again.
  void Release();

 private:
  brighten::BrightenRun run_;
  LargeBlockVector<uint8_t> _pEighth;  // (p + 4) >> 3 of the original picture; a picture's size, so the system's
};

// The tone curve, value = i + lift(i).
extern const std::array<uint8_t, 256> kBrighteningCurve;

}  // namespace ovx_engine

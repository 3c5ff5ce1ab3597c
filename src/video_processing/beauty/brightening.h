#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace ovx_engine {

// Brightens the luma plane of a captured frame in place: a mild Laplacian sharpening term on every inner
// pixel, changes of one level dropped, then a tone curve that lifts the mid-tones by up to five levels.
class VPMBrightening {
 public:
  void Process(uint8_t* luma, uint32_t width, uint32_t height);
  // Frees the work planes; the next frame makes them again.
  void Release();

 private:
  std::vector<uint8_t> half_;    // p >> 1
  std::vector<uint8_t> eighth_;  // (p + 4) >> 3
};

// The tone curve, value = i + lift(i).
extern const std::array<uint8_t, 256> kBrighteningCurve;

}  // namespace ovx_engine

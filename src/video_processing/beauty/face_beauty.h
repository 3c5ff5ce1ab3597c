#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "system_wrappers/cpu_info.h"
#include "video_processing/beauty/beauty_kernels.h"

namespace ovx_engine {

// Smooths and lightens skin in the luma plane of an I420 frame, in place. Method 0 (machines with four or
// more physical cores and five or more logical processors) builds a skin likelihood from the chroma, smooths it over
// time and space, and lifts each luma pixel where it is darker than its blurred surroundings in proportion to it.
// Method 1, the cheaper one, is an edge-preserving local-statistics filter over 15 x 15 windows of the whole plane.
class VPMFaceBeauty {
 public:
  explicit VPMFaceBeauty(const CpuInfo& cpu = DetectCpu());
  // 1 when the processor is not set up for this size (frame untouched), else 0. A size whose set-up failed
  // keeps returning 1 until the size changes or Release runs.
  int32_t Process(uint8_t* frame, uint32_t width, uint32_t height);
  bool Init(uint32_t width, uint32_t height);
  void Release();
  int method() const { return _iMethod; }

  static constexpr int kSkinRadius = 12;
  static constexpr int kMinSide = 2 * kSkinRadius + 1;  // the skin blurs need 25 rows and columns

 private:
  // The name of the plane that could not be made, or null when all were.
  const char* AllocatePlanes(uint32_t width, uint32_t height);
  void FreePlanes();
  void SkinSmooth(uint8_t* frame);
  void DetectSkin(const uint8_t* frame);
  void LeeBoxFilter(uint8_t* frame);

  int _iMethod;
  // The instruction sets of the row kernels chosen below, for the log.
  bool _bSSE2, _bAVX2;
  beauty::SkinBlendRow blend_;
  beauty::LeeRow lee_;
  beauty::LeeColumns columns_;
  beauty::BoxColumns box_columns_;
  bool _bInited = false;
  uint32_t _iWidth = 0, _iHeight = 0;
  std::vector<uint8_t> history_, skin_, blurred_;  // method 0
  std::vector<uint8_t> padded_skin_;               // the skin plane with its borders replicated
  std::vector<uint32_t> col_sums_;                 // running column sums of the blurs
  std::vector<uint8_t> padded_;                    // method 1
  std::vector<uint32_t> col_sum_, col_sum2_;
  std::vector<uint32_t> sums_, sums2_;  // one row's window sums
};

}  // namespace ovx_engine

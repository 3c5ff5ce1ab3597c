#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "system_wrappers/cpu_info.h"
#include "video_processing/background/blur_kernels.h"
#include "video_processing/segmentation/bg_segment.h"

namespace ovx_engine {

// Blurs (mode 1) or replaces with a picture from a JPEG file (mode 2) the background of captured I420
// frames, under the person masks of the segmentation helper. The frame handed back is the oldest one whose
// mask is ready, so the helper's latency is added to the video.
class BackgroundProcess {
 public:
  enum Mode : int32_t { kOff = 0, kBlur = 1, kReplace = 2 };

  explicit BackgroundProcess(SegmentationService& service = SegmentationService::Instance(),
                             const CpuInfo& cpu = DetectCpu());
  ~BackgroundProcess();

  // 0, or the segmentation exchange's failure.
  int32_t InitFixedPara();
  // In place on an I420 frame of even size. 0; -8 while no mask is ready (the frame must not be sent);
  // -5 when the helper is dead and -10 when the picture cannot be used (the frame passes as captured);
  // -2 on memory.
  int32_t ProcessFrame(uint8_t* i420, uint32_t width, uint32_t height, int32_t mode, const std::string& picture_path);

  int scale() const { return scale_; }
  int radius() const { return radius_; }

  // 1 PNG, 2 JPEG, 3 GIF, 4 BMP, 0 other, from a file's first eight bytes.
  static int GetImageType(const uint8_t* head, size_t length);

 private:
  int32_t InitAdaptivePara(uint32_t width, uint32_t height);
  int32_t InitBlurBuffer();
  void ReleaseAdaptivePara();
  // Both tap arrays for a radius; -2 for a radius without a scale.
  int32_t InitGaussianFilter(int radius);
  // The plane blurred in place through its border-extended copy in work; -2 when the copy fails.
  int32_t SeparateGaussianFilter(uint8_t* plane, const uint8_t* kernel, int width, int height, uint8_t* work,
                                 int radius);
  void MaskBlendPlane(uint8_t* frame, const uint8_t* mask, const uint8_t* background, int stride, int left, int top,
                      int width, int height);
  // The three planes of a background picture of the frame's size, under the luma and chroma masks.
  void MaskBlendI420(uint8_t* frame, const uint8_t* background);
  int32_t BackgroundBlurProcess(uint8_t* i420);
  int32_t BackgroundReplaceProcess(uint8_t* i420, const std::string& path);
  int32_t CreateReplaceImg(const std::string& path);
  // Status values of picture problems (0 path, 1 type, 2 size), once per path change, to the receiver
  // registered with the segmentation service.
  void Report(int32_t value) { service_.Report(value); }

  SegmentationService& service_;
  const CpuInfo cpu_;
  std::unique_ptr<BGSegment> segment_;
  uint32_t width_ = 0, height_ = 0;
  int scale_ = 1, radius_ = 16;
  std::vector<uint8_t> m_finalMaskY, m_pFinalMaskUV, m_pBackImg, m_resizeFrame;
  std::vector<uint8_t> m_gaussMatrixY, m_gaussMatrixUV;  // luma taps (2r + 1), chroma taps (r + 1)
  std::string m_replaceImgPath;
  bool replace_ready_ = false;
  bool replace_loaded_path_ = false;
  std::vector<uint8_t> m_pReplaceImgW, m_pReplaceImgH;  // the picture prepared for each orientation
  blur::GaussianFilter gaussian_;
  blur::MaskBlend blend_;
};

}  // namespace ovx_engine

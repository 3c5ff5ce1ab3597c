#pragma once
// The capturer's pre-processing modules in the shipped engine: one video processing module per capturer.
#include <cstdint>
#include <memory>

#include "video_engine/capture/vie_capturer.h"

namespace ovx_engine {

class VideoProcessingModule;

// Runs the capturer's stages on a video processing module. Each parameter record switches on the module
// only the features that changed since the last one; deflickering is switched on with its first picture.
class VpmCaptureProcessor : public CaptureProcessor {
 public:
  explicit VpmCaptureProcessor(std::unique_ptr<VideoProcessingModule> module);
  ~VpmCaptureProcessor() override;

  int32_t SetProcessParams(const CaptureProcessParams& params) override;
  int32_t BackgroundProcess(VideoFrame& picture) override;
  int32_t Brighten(VideoFrame& picture) override;
  int32_t FaceBeauty(VideoFrame& picture) override;
  int32_t Denoise(VideoFrame& picture) override;
  int32_t Deflicker(VideoFrame& picture) override;
  int32_t MultiFrameDenoise(VideoFrame& picture) override;

 private:
  std::unique_ptr<VideoProcessingModule> module_;
  CaptureProcessParams applied_;
  bool deflicker_on_ = false;
};

// The factory the engine gives its capturers; none when the module cannot be made.
std::unique_ptr<CaptureProcessor> CreateVpmCaptureProcessor(int32_t trace_id);

}  // namespace ovx_engine

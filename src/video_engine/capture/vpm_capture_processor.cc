#include "video_engine/capture/vpm_capture_processor.h"

#include "video_engine/common/vie_trace.h"
#include "video_processing/video_processing_module.h"

namespace ovx_engine {

VpmCaptureProcessor::VpmCaptureProcessor(std::unique_ptr<VideoProcessingModule> module) : module_(std::move(module)) {}

VpmCaptureProcessor::~VpmCaptureProcessor() = default;

int32_t VpmCaptureProcessor::SetProcessParams(const CaptureProcessParams& params) {
  ProcessParams record;
  if (params.beauty != applied_.beauty) {
    VIE_LOG(kInfo, -1, "set face beauty param, bFaceBeauty=%d", params.beauty);
    record.mask |= ProcessParams::kFaceBeauty;
    record.face_beauty = params.beauty;
  }
  if (params.denoise != applied_.denoise) {
    VIE_LOG(kInfo, -1, "set denoising param, bDenoise=%d", params.denoise);
    record.mask |= ProcessParams::kDenoising;
    record.denoising = params.denoise;
  }
  // A replacement is applied again each time it is given: its image may have changed.
  if (params.background_mode != applied_.background_mode || params.background_mode == 2) {
    record.mask |= ProcessParams::kBackgroundMode;
    record.background_mode = params.background_mode;
    if (params.background_mode == 2) record.background_image_path = params.background_image_path;
  }
  if (params.multi_frame_denoise != applied_.multi_frame_denoise) {
    VIE_LOG(kInfo, -1, "set multi-frame denoising param, bMultFrameDenoise=%d", params.multi_frame_denoise);
    record.mask |= ProcessParams::kMultiFrameDenoising;
    record.multi_frame_denoising = params.multi_frame_denoise;
  }
  if (params.brighten != applied_.brighten) {
    VIE_LOG(kInfo, -1, "set brightening param, bBrightening=%d", params.brighten);
    record.mask |= ProcessParams::kBrightening;
    record.brightening = params.brighten;
  }
  if (params.contrast_enhancement != applied_.contrast_enhancement) {
    VIE_LOG(kInfo, -1, "set contrast enhancement param, bContrastEnhancement=%d", params.contrast_enhancement);
    record.mask |= ProcessParams::kContrastEnhancement;
    record.contrast_enhancement = params.contrast_enhancement;
  }
  applied_ = params;
  return module_->SetProcessParams(record);
}

int32_t VpmCaptureProcessor::BackgroundProcess(VideoFrame& picture) { return module_->BackgroundProcess(picture); }

int32_t VpmCaptureProcessor::Brighten(VideoFrame& picture) {
  module_->Brightening(picture);
  return 0;
}

int32_t VpmCaptureProcessor::FaceBeauty(VideoFrame& picture) { return module_->FaceBeauty(picture); }

int32_t VpmCaptureProcessor::Denoise(VideoFrame& picture) { return module_->Denoising(picture); }

int32_t VpmCaptureProcessor::Deflicker(VideoFrame& picture) {
  if (!deflicker_on_) {
    ProcessParams record;
    record.mask = ProcessParams::kDeflickering;
    record.deflickering = 1;
    if (module_->SetProcessParams(record) != 0) return -1;
    deflicker_on_ = true;
  }
  FrameStats stats;
  if (VideoProcessingModule::GetFrameStats(stats, picture) != 0) {
    VIE_LOG(kInfo, -1, "could not get frame stats for captured frame");
    return -1;
  }
  return module_->Deflickering(picture, &stats);
}

int32_t VpmCaptureProcessor::MultiFrameDenoise(VideoFrame& picture) {
  if (module_->IsFaceBeautyReady()) return 0;
  int32_t passes = 0, reserved = 0;
  module_->GetDenoisingPasses(passes, reserved);
  int32_t result = 0;
  for (int32_t pass = 0; pass < passes && result == 0; ++pass) result = module_->Denoising(picture);
  return result;
}

std::unique_ptr<CaptureProcessor> CreateVpmCaptureProcessor(int32_t trace_id) {
  std::unique_ptr<VideoProcessingModule> module = VideoProcessingModule::Create(trace_id, false);
  if (!module) return nullptr;
  return std::make_unique<VpmCaptureProcessor>(std::move(module));
}

}  // namespace ovx_engine

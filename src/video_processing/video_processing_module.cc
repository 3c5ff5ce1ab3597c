#include "video_processing/video_processing_module.h"

#include <new>

namespace ovx_engine {
namespace {

uint32_t Side(int32_t v) { return v > 0 ? static_cast<uint32_t>(v) : 0; }

}  // namespace

std::unique_ptr<VideoProcessingModule> VideoProcessingModule::Create(int32_t id, bool with_preprocessor,
                                                                     const Clock& clock, const CpuInfo& cpu) {
  return std::unique_ptr<VideoProcessingModule>(new (std::nothrow)
                                                    VideoProcessingModule(id, with_preprocessor, clock, cpu));
}

VideoProcessingModule::VideoProcessingModule(int32_t id, bool with_preprocessor, const Clock& clock, const CpuInfo& cpu)
    : id_(id), cpu_(cpu), engine_(ZUBEngineAPI::Create(static_cast<uint32_t>(id), cpu)) {
  if (with_preprocessor) preprocessor_ = std::make_unique<VPMFramePreprocessor>(id, clock);
}

VideoProcessingModule::~VideoProcessingModule() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  background_.reset();
  ZUBEngineAPI::Destroy(&engine_);
  deflickering_.reset();
  denoising_.reset();
  contrast_.reset();
  preprocessor_.reset();
}

int32_t VideoProcessingModule::GetFrameStats(FrameStats& stats, const VideoFrame& frame) {
  return ovx_engine::GetFrameStats(stats, frame.Buffer(), Side(frame.Width()), Side(frame.Height()));
}

int32_t VideoProcessingModule::ColorEnhancement(uint8_t* buffer, uint32_t width, uint32_t height) {
  return buffer != nullptr && width != 0 && height != 0 ? 0 : -1;
}

void VideoProcessingModule::Reset() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (contrast_) contrast_->MarkForReinitialisation();
  if (engine_ != nullptr) {
    engine_->ReleaseFaceBeauty();
    engine_->ReleaseBrightening();
  }
  if (deflickering_) deflickering_->Reset();
  if (denoising_) denoising_->Reset();
  if (preprocessor_) preprocessor_->Reset();
}

void VideoProcessingModule::GetDenoisingPasses(int32_t& passes, int32_t& reserved) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (denoising_) denoising_->GetDenoisingPasses(passes, reserved);
}

int32_t VideoProcessingModule::SetProcessParams(const ProcessParams& p) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  int32_t failed = 0;
  // Colour enhancement changes no picture; its switch is accepted.
  if (p.mask & ProcessParams::kContrastEnhancement) failed |= ToggleContrastEnhancement(p.contrast_enhancement != 0);
  if ((p.mask & ProcessParams::kBrightening) &&
      (engine_ == nullptr || engine_->ToggleBrighteningHandle(p.brightening) != 0)) {
    failed = 1;
  }
  if (p.mask & ProcessParams::kDeflickering) failed |= ToggleDeflickering(p.deflickering != 0);
  if (p.mask & ProcessParams::kDenoising) failed |= ToggleDenoising(p.denoising != 0);
  if ((p.mask & ProcessParams::kFaceBeauty) &&
      (engine_ == nullptr || engine_->ToggleFaceBeautyHandle(p.face_beauty) != 0)) {
    failed = 1;
  }
  if (p.mask & ProcessParams::kBackgroundMode) {
    failed |= ToggleBackgroundProcess(p.background_mode, p.background_image_path);
  }
  return failed != 0 ? -3 : 0;
}

int32_t VideoProcessingModule::ToggleDeflickering(bool enable) {
  if (!enable) {
    deflickering_.reset();
  } else if (!deflickering_) {
    deflickering_ = std::make_unique<VPMDeflickering>();
  }
  return 0;
}

int32_t VideoProcessingModule::ToggleContrastEnhancement(bool enable) {
  if (!enable) {
    contrast_.reset();
  } else if (!contrast_) {
    contrast_ = std::make_unique<VPMContrastEnhancement>();
  }
  return 0;
}

int32_t VideoProcessingModule::ToggleDenoising(bool enable) {
  if (!enable) {
    denoising_.reset();
    return 0;
  }
  if (!denoising_) denoising_ = std::make_unique<VPMDenoising>(cpu_);
  denoising_->InitializeDenoising();  // enabling again restarts it
  return 0;
}

int32_t VideoProcessingModule::ToggleBackgroundProcess(int32_t mode, const std::string& path) {
  if (mode == 0) {
    background_.reset();
  } else {
    if (!background_) {
      auto process = std::make_unique<ovx_engine::BackgroundProcess>(SegmentationService::Instance(), cpu_);
      const int32_t r = process->InitFixedPara();
      if (r != 0) return r;
      background_ = std::move(process);
    }
    if (mode == ovx_engine::BackgroundProcess::kReplace) background_path_ = path;
  }
  background_mode_ = mode;
  return 0;
}

int32_t VideoProcessingModule::ColorEnhancement(VideoFrame& frame) {
  return ColorEnhancement(frame.Buffer(), Side(frame.Width()), Side(frame.Height()));
}

int32_t VideoProcessingModule::Deflickering(VideoFrame& frame, FrameStats* stats) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!deflickering_) return -2;
  return deflickering_->ProcessFrame(frame.Buffer(), Side(frame.Width()), Side(frame.Height()), frame.TimeStamp(),
                                     stats);
}

int32_t VideoProcessingModule::Denoising(VideoFrame& frame) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!denoising_) return -2;
  if (frame.Length() < Side(frame.Width()) * Side(frame.Height()) * 3 / 2) return -1;
  return denoising_->ProcessFrame(frame.Buffer(), Side(frame.Width()), Side(frame.Height()));
}

int32_t VideoProcessingModule::ContrastEnhancement(VideoFrame& frame) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!contrast_) return -2;
  const uint32_t w = Side(frame.Width()), h = Side(frame.Height());
  if (frame.Length() < w * h * 3 / 2) return -1;
  return contrast_->ProcessFrame(frame.Buffer(), w, h);
}

void VideoProcessingModule::Brightening(VideoFrame& frame) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (engine_ != nullptr && frame.Length() >= Side(frame.Width()) * Side(frame.Height())) {
    engine_->ProcessBrightening(frame.Buffer(), Side(frame.Width()), Side(frame.Height()));
  }
}

int32_t VideoProcessingModule::FaceBeauty(VideoFrame& frame) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (engine_ == nullptr) return -2;
  const uint32_t w = Side(frame.Width()), h = Side(frame.Height());
  if (frame.Length() < w * h * 3 / 2) return 1;  // the buffer cannot hold the picture
  return engine_->ProcessFaceBeauty(frame.Buffer(), w, h);
}

bool VideoProcessingModule::IsFaceBeautyReady() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return engine_ != nullptr && engine_->IsFaceBeautyBoxFilter();
}

int32_t VideoProcessingModule::BackgroundProcess(VideoFrame& frame) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!background_) return -2;
  const uint32_t w = Side(frame.Width()), h = Side(frame.Height());
  if (frame.Length() < w * h * 3 / 2) return -1;
  return background_->ProcessFrame(frame.Buffer(), w, h, background_mode_, background_path_);
}

void VideoProcessingModule::EnableTemporalDecimation(bool enable) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (preprocessor_) preprocessor_->EnableTemporalDecimation(enable);
}

int32_t VideoProcessingModule::SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return preprocessor_ ? preprocessor_->SetTargetResolution(width, height, frame_rate) : -2;
}

void VideoProcessingModule::SetEnable16BitCrop(bool enable) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (preprocessor_) preprocessor_->SetEnable16BitCrop(enable);
}

void VideoProcessingModule::SetTargetCodecType(int32_t codec_type) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (preprocessor_) preprocessor_->SetTargetCodecType(codec_type);
}

int32_t VideoProcessingModule::SetMaxFrameRate(uint32_t max_frame_rate) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!preprocessor_) return -2;
  if (max_frame_rate == 0) return -3;
  preprocessor_->SetMaxFrameRate(static_cast<int32_t>(std::min<uint32_t>(max_frame_rate, 0x7FFFFFFF)));
  return 0;
}

uint32_t VideoProcessingModule::DecimatedFrameRate() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return preprocessor_ ? preprocessor_->DecimatedFrameRate() : 30;
}

int32_t VideoProcessingModule::GetTargetFrameRate() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return preprocessor_ ? preprocessor_->GetTargetFrameRate() : 30;
}

void VideoProcessingModule::SetResamplingMode(int32_t mode) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (preprocessor_) preprocessor_->SetResamplingMode(mode);
}

int32_t VideoProcessingModule::PreprocessFrame(const VideoFrame* frame, VideoFrame** out, int32_t scale_mode) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return preprocessor_ ? preprocessor_->PreprocessFrame(frame, out, scale_mode) : -2;
}

const std::array<int32_t, 12>* VideoProcessingModule::GetContentMetrics() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return preprocessor_ ? &preprocessor_->GetContentMetrics() : nullptr;
}

int32_t VideoProcessingModule::PreprocessTextureFrame(const TextureFrame* frame, TextureFrame* out) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return preprocessor_ ? preprocessor_->PreprocessTextureFrame(frame, out) : -2;
}

void VideoProcessingModule::SetUpResampleCallback(std::function<void()> callback) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (preprocessor_) preprocessor_->SetUpResampleCallback(std::move(callback));
}

int32_t VideoProcessingModule::RegisterControlVideoSourceCB(ControlVideoSourceCallback* callback) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return preprocessor_ ? preprocessor_->RegisterControlVideoSourceCB(callback) : -2;
}

void VideoProcessingModule::EnableMirrorLeftRight(bool enable) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (preprocessor_) preprocessor_->EnableMirrorLeftRight(enable);
}

void VideoProcessingModule::SetResampleFlag(int32_t flag) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (preprocessor_) preprocessor_->SetResampleFlag(flag);
}

}  // namespace ovx_engine

// The capture thread's turn: the newest picture through pre-processing and the capture hooks to every sink,
// with the switches and hooks that turn works with and the statistics it keeps.
#include "video_engine/capture/vie_capturer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "system_wrappers/clock.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {

constexpr auto kCaptureWait = std::chrono::milliseconds(100);
// A pull source with nothing to give is asked again after this pause.
constexpr auto kEmptyPullPause = std::chrono::milliseconds(10);
constexpr int32_t kRenderHookI420 = 0;
constexpr int32_t kRenderHookRgba = 15;
constexpr int32_t kRenderHookBgra = 19;

}  // namespace

bool ViECapturer::ViECaptureProcess() {
  if (kind_ == Kind::kPullExternal && started_.load() && !ViECaptureGetFrame()) {
    VIE_LOG(kError, TraceId(), "there is no frame from app !");
    std::this_thread::sleep_for(kEmptyPullPause);
    return true;
  }
  std::optional<CaptureTextureFrame> texture;
  bool picture = false;
  {
    std::unique_lock lock(deliver_lock_);
    const auto ready = [this] { return captured_ready_ || texture_pending_ || !alive_.load(); };
    if (!capture_event_.wait_for(lock, kCaptureWait, ready)) return true;
    if (texture_pending_) texture = texture_;
    texture_pending_ = false;
    if (captured_ready_) {
      deliver_.SwapFrame(captured_);
      captured_ready_ = false;
      picture = true;
    }
  }
  if (texture) DeliverTextureFrame(*texture);
  if (picture) DeliverI420Frame(deliver_);
  return true;
}

void ViECapturer::DeliverI420Frame(VideoFrame& picture) {
  const int64_t start = clock_.NowMs();
  if (picture.CaptureTimeMs() != 0) {
    intake_delay_ms_.store(static_cast<uint32_t>(start - static_cast<int64_t>(picture.CaptureTimeMs())));
    picture.SetCaptureTime(static_cast<uint64_t>(start));
  }
  {
    std::lock_guard lock(capture_lock_);
    if (processor_ && params_.background_mode != 0 &&
        processor_->BackgroundProcess(picture) == CaptureProcessor::kMaskNotReady) {
      // Pictures wait for the segmentation mask; the first drop of a run is logged.
      if (std::exchange(background_message_, false))
        VIE_LOG(kError, TraceId(), "background-processed mask not available, return!!!");
      return;
    }
    background_message_ = true;
    if (params_.denoise != 0) denoiser_.Process(picture, TraceId());
    if (processor_) {
      if (params_.brighten != 0) processor_->Brighten(picture);
      if (params_.beauty != 0) processor_->FaceBeauty(picture);
      if (params_.multi_frame_denoise != 0) processor_->MultiFrameDenoise(picture);
      if (deflickering_) processor_->Deflicker(picture);
      if (denoising_) processor_->Denoise(picture);
    }
    RunHooks(picture);
  }
  frames_delivered_.fetch_add(1);
  const int64_t now = clock_.NowMs();
  ++second_counter_;
  if (now - rate_window_ms_ >= 1000) {
    frame_rate_.store(static_cast<uint32_t>(second_counter_ * 1000 / (now - rate_window_ms_)));
    rate_window_ms_ = now;
    second_counter_ = 0;
  }
  const uint16_t spent = static_cast<uint16_t>(std::min<int64_t>(now - start, 0xFFFF));
  preprocess_max_ms_.store(std::max(preprocess_max_ms_.load(), spent));
  preprocess_sum_ms_ += spent;
  ++preprocess_count_;
  preprocess_avg_ms_.store(static_cast<uint16_t>(preprocess_sum_ms_ / preprocess_count_));
  last_width_.store(PictureWidth(picture));
  last_height_.store(PictureHeight(picture));
  // The first picture after a start, and every one of a new size, is announced.
  const uint64_t size = (uint64_t{PictureWidth(picture)} << 32) | PictureHeight(picture);
  if (first_frame_.IsSet() && announced_size_.exchange(size) != size) {
    VIE_LOG(kInfo, TraceId(), "NotifyCapFirFrame w x h = %u x %u", PictureWidth(picture), PictureHeight(picture));
    first_frame_.Invoke([](CapFirFrame& callback) { callback.NotifyCapFirFrame(); });
  }
  DeliverFrame(picture);
}

void ViECapturer::RunHooks(VideoFrame& picture) {
  RunPictureHook(data_hook_, picture, kHookRawI420, render_hook_buffer_);
  CaptureRenderHook(picture);
}

// The render hook gets the picture in the format it was registered with, converted into its own buffer.
void ViECapturer::CaptureRenderHook(VideoFrame& picture) {
  const int32_t format = render_hook_format_.load();
  if (format != kRenderHookI420 && !render_hook_.Empty() &&
      (PictureWidth(picture) == 0 || PictureHeight(picture) == 0)) {
    VIE_LOG(kError, TraceId(), "ConvertFromI420(%d, %d, %d, %p) failed!", format == kRenderHookRgba ? 18 : 20,
            PictureWidth(picture), PictureHeight(picture), static_cast<void*>(render_hook_buffer_.data()));
    return;
  }
  RunPictureHook(render_hook_, picture, format, render_hook_buffer_);
}

int32_t ViECapturer::RegisterCapDataRenderHook(DataHook* hook, int32_t format) {
  if (format != kRenderHookI420 && format != kRenderHookRgba && format != kRenderHookBgra) return -1;
  std::lock_guard lock(capture_lock_);
  render_hook_format_.store(format);
  render_hook_.Set(hook);
  return 0;
}

void ViECapturer::RegisterCapFirFrame(CapFirFrame* callback) {
  first_frame_.Set(callback);
  announced_size_.store(0);
}

void ViECapturer::DeregisterCapFirFrame() { first_frame_.Clear(); }

void ViECapturer::UpdateProcessorNeed() {
  const bool needed = denoising_ || deflickering_ || params_.denoise != 0 || params_.multi_frame_denoise != 0 ||
                      params_.contrast_enhancement != 0 || params_.brighten != 0 || params_.beauty != 0 ||
                      params_.background_mode != 0;
  if (needed && !processor_ && processor_factory_ != nullptr) processor_ = processor_factory_(TraceId());
  // The module is shared by every feature: it goes only when none needs it any more.
  if (!needed) processor_.reset();
}

int32_t ViECapturer::SetProcessParams(const CaptureProcessParams& params) {
  std::lock_guard lock(capture_lock_);
  params_ = params;
  UpdateProcessorNeed();
  if (!processor_) return params.background_mode != 0 || params.denoise != 0 || params.brighten != 0 ? -1 : 0;
  return processor_->SetProcessParams(params);
}

int32_t ViECapturer::EnableDenoising(bool enable) {
  std::lock_guard lock(capture_lock_);
  if (enable == denoising_) {
    VIE_LOG(kError, TraceId(), enable ? "denoising already enabled" : "denoising not enabled");
    return -1;
  }
  denoising_ = enable;
  UpdateProcessorNeed();
  if (enable && !processor_) {
    // Without a processing module nothing would denoise: the switch is refused, not reported as on.
    VIE_LOG(kError, TraceId(), "could not create video processing module");
    denoising_ = false;
    return -1;
  }
  return 0;
}

int32_t ViECapturer::EnableDeflickering(bool enable) {
  std::lock_guard lock(capture_lock_);
  if (enable == deflickering_) return 0;
  deflickering_ = enable;
  UpdateProcessorNeed();
  if (enable && !processor_) {
    VIE_LOG(kError, TraceId(), "could not create video processing module");
    deflickering_ = false;
    return -1;
  }
  return 0;
}

ChrCaptureStatistics ViECapturer::Statistics() const {
  ChrCaptureStatistics stats;
  stats.frame_rate = frame_rate_.load();
  stats.width = last_width_.load();
  stats.height = last_height_.load();
  stats.preprocess_avg_ms = preprocess_avg_ms_.load();
  stats.preprocess_max_ms = preprocess_max_ms_.load();
  stats.intake_to_delivery_ms = intake_delay_ms_.load();
  stats.frames_delivered = frames_delivered_.load();
  return stats;
}

}  // namespace ovx_engine

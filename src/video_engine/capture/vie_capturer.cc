#include "video_engine/capture/vie_capturer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "common_video/convert/i420_convert.h"
#include "common_video/video_types.h"
#include "system_wrappers/clock.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {

constexpr auto kCaptureWait = std::chrono::milliseconds(100);
// A pull source with nothing to give is asked again after this pause.
constexpr auto kEmptyPullPause = std::chrono::milliseconds(10);
constexpr int64_t kStampIntervalMs = 1000;
constexpr int32_t kRenderHookI420 = 0;
constexpr int32_t kRenderHookRgba = 15;
constexpr int32_t kRenderHookBgra = 19;
// The largest picture a pull source may hand in.
constexpr uint32_t kPullBufferBytes = 3840 * 2160 * 4;

// The conversion functions' picture type of the engine's raw type number.
VideoType PictureVideoType(int32_t raw_type) {
  return static_cast<VideoType>(RawVideoTypeToVideoType(static_cast<RawVideoType>(raw_type)));
}

}  // namespace

ViECapturer::ViECapturer(int32_t capture_id, int32_t engine_id, Kind kind, Clock& clock,
                         CaptureProcessorFactory processors, ExternalPullSource* pull_source)
    : ViEFrameProviderBase(capture_id, engine_id),
      kind_(kind),
      clock_(clock),
      processor_factory_(processors),
      pull_source_(pull_source),
      rate_window_ms_(clock.NowMs()) {
  VIE_LOG(kInfo, TraceId(), "ViECapturer::ViECapturer(captureId: %d, engineId: %d) - Constructor", capture_id,
          engine_id);
}

ViECapturer::~ViECapturer() {
  // Sinks hear that the provider goes before any of its state does: an encoder lets go of the capture
  // module it sends its target size and rate to while that module still exists.
  NotifyProviderDestroyed();
  if (mode_watch_thread_) {
    {
      std::lock_guard lock(restart_lock_);
      mode_watch_alive_ = false;
    }
    mode_watch_thread_->SetNotAlive();
    mode_event_.notify_all();
    mode_watch_thread_->Stop();
  }
  // The module hands no picture in once its source is gone.
  module_source_.reset();
  if (thread_) {
    {
      std::lock_guard lock(deliver_lock_);
      alive_.store(false);
    }
    thread_->SetNotAlive();
    capture_event_.notify_all();
    thread_->Stop();
  }
}

void ViECapturer::SetModuleSource(std::unique_ptr<CaptureModuleSource> source) { module_source_ = std::move(source); }

void ViECapturer::SetCapInputDataHook(DataHook* hook, bool external_target) {
  if (external_target) {
    input_hook_.Set(hook);
  } else if (module_source_) {
    module_source_->SetCapInputDataHook(hook);
  }
}

void ViECapturer::SetCapInputPreRecord(DataHook* record, bool external_target) {
  if (external_target) {
    input_pre_record_.Set(record);
  } else if (module_source_) {
    module_source_->SetCapInputPreRecord(record);
  }
}

int32_t ViECapturer::SetChrCapStatistics(uint32_t overtime_ms) {
  return module_source_ ? module_source_->SetChrCapStatistics(overtime_ms) : 0;
}

int32_t ViECapturer::RotateCamera(int32_t fixed_layout, int32_t rotate_preview) {
  VIE_LOG(kInfo, TraceId(), "bFixedLayout:%d bRotatePreview:%d", fixed_layout, rotate_preview);
  return module_source_ ? module_source_->RotateCamera(fixed_layout, rotate_preview) : 0;
}

int32_t ViECapturer::SetCapturePreviewDisplayMode(int32_t mode) {
  return module_source_ ? module_source_->SetCapturePreviewDisplayMode(mode) : -1;
}

CaptureModuleSource::Callbacks ViECapturer::ModuleCallbacks() {
  CaptureModuleSource::Callbacks callbacks;
  callbacks.frames = [this](VideoFrame& frame) { TakeModuleFrame(frame); };
  callbacks.textures = [this](const CaptureTextureFrame& frame) { TakeTextureFrame(frame); };
  // Coded pictures are handed on at once, on the module's thread.
  callbacks.coded = [this](const CaptureCodedFrame& frame) { DeliverCodedFrame(frame); };
  callbacks.restart = this;
  return callbacks;
}

int32_t ViECapturer::Init() {
  if (kind_ != Kind::kPushExternal && kind_ != Kind::kPullExternal && !module_source_) {
    VIE_LOG(kError, TraceId(), "_captureModule is NULL!");
    return -1;
  }
  alive_.store(true);
  thread_ = std::make_unique<ThreadWrapper>([this] { return CaptureProcess(); }, kHighPriority, "ViECaptureThread");
  if (!thread_->Start()) {
    VIE_LOG(kError, TraceId(), "capture thread start failed");
    thread_.reset();
    alive_.store(false);
    return -1;
  }
  if (module_source_ && module_source_->IsCamera()) {
    mode_watch_thread_ =
        std::make_unique<ThreadWrapper>([this] { return CameraModeWatch(); }, kLowPriority, "ViECamModeWatchThread");
    if (!mode_watch_thread_->Start()) {
      VIE_LOG(kError, TraceId(), "Could not start _vieCamModeWatchThread");
      mode_watch_thread_.reset();
      return -1;
    }
  }
  return 0;
}

int32_t ViECapturer::SetCaptureParam(const CaptureCapability& capability) {
  const uint64_t size = RequiredSourceBytes(PictureVideoType(capability.raw_type), capability.width, capability.height);
  // A screen takes its picture size from the desktop: it is asked for a frame rate only.
  if ((capability.width == 0 || capability.height == 0) && kind_ != Kind::kScreen) {
    VIE_LOG(kError, TraceId(), "size:%d <= 0", 0);
    return -1;
  }
  {
    std::lock_guard lock(param_lock_);
    requested_ = capability;
    external_buffer_size_ = size;
  }
  if (module_source_) module_source_->ApplyCapability(capability);
  // Only a module that hands out raw pictures gets a denoiser for the new size; one that codes its pictures
  // keeps the denoiser it has.
  if (module_source_ && module_source_->active_frame_type() != CaptureFrameType::kRaw) return 0;
  std::lock_guard lock(denoise_lock_);
  if (capability.width != denoise_width_ || capability.height != denoise_height_) {
    denoiser_.reset();
    denoise_width_ = denoise_height_ = 0;
    auto denoiser = std::make_unique<TemporalDenoiseContext>();
    if (denoiser->Init(static_cast<int32_t>(capability.width), static_cast<int32_t>(capability.height)) == 0) {
      denoiser_ = std::move(denoiser);
      denoise_width_ = capability.width;
      denoise_height_ = capability.height;
    }
  }
  return 0;
}

CaptureCapability ViECapturer::capture_param() const {
  std::lock_guard lock(param_lock_);
  return requested_;
}

int32_t ViECapturer::StartProc() {
  std::lock_guard lock(start_stop_lock_);
  return StartLocked();
}

int32_t ViECapturer::StopProc() {
  std::lock_guard lock(start_stop_lock_);
  return StopLocked();
}

int32_t ViECapturer::StartLocked() {
  if (started_.load()) return 0;
  // Only a module capturer has a device to start; screens and attached modules take no back-end choice.
  if (module_source_) {
    if (const int32_t result = module_source_->Start(capture_param()); result != 0) return result;
  }
  started_.store(true);
  return 0;
}

int32_t ViECapturer::StopLocked() {
  if (!started_.load()) {
    VIE_LOG(kInfo, TraceId(), "capture already stopped");
    return 0;
  }
  if (module_source_) {
    if (const int32_t result = module_source_->Stop(); result != 0) return result;
  }
  started_.store(false);
  announced_size_.store(0);
  return 0;
}

const char* ViECapturer::CurrentDeviceName() const {
  return module_source_ ? module_source_->CurrentDeviceName() : nullptr;
}

VideoCaptureModule* ViECapturer::GetCaptureModule() const {
  return module_source_ ? module_source_->active() : nullptr;
}

int32_t ViECapturer::FrameCallbackChanged() {
  if (cfg_status_.load() == 0 || !started_.load() || !module_source_) return 0;
  const CaptureCapability requested = capture_param();
  if (requested.width != 0 && requested.height != 0 && requested.max_fps != 0) return 0;
  uint32_t width = 0, height = 0, frame_rate = 0;
  GetPreferedFrameSettings(width, height, frame_rate);
  if (width == 0 || height == 0 || frame_rate == 0) return 0;
  VideoCaptureModule* module = module_source_->active();
  if (module == nullptr) return 0;
  VideoCaptureCapability current;
  module->GetCaptureSettings(current);
  if (width == current.width && height == current.height && frame_rate == current.maxFps &&
      current.codecType == kCodecTypeRaw) {
    return 0;
  }
  VIE_LOG(kInfo, TraceId(), "restart capture for the sinks' %ux%u@%u", width, height, frame_rate);
  StopProc();
  StartProc();
  return 0;
}

void ViECapturer::DeregisterCapFail() {
  if (module_source_) module_source_->ClearFailNotify();
}

int32_t ViECapturer::SetCaptureDeviceImage(const VideoFrame& image) {
  if (!module_source_) return -1;
  const uint32_t width = static_cast<uint32_t>(image.Width());
  const uint32_t height = static_cast<uint32_t>(image.Height());
  if (width % 4 == 0) return module_source_->SetDeviceImage(image, 1);
  // Modules take widths of whole 4-pixel groups: the picture is widened (and made an even height), black
  // luma and grey chroma around it, the picture at the top with the added columns split about it.
  const uint64_t luma_in = uint64_t{width} * height;
  if (image.Buffer() == nullptr || image.Length() < luma_in + uint64_t{width / 2} * height) return -1;
  const uint32_t padded_width = (width + 3) / 4 * 4;
  const uint32_t padded_height = (height + 1) / 2 * 2;
  const uint32_t luma = padded_width * padded_height;
  VideoFrame padded;
  if (padded.VerifyAndAllocate(luma * 3 / 2) != 0) {
    VIE_LOG(kError, TraceId(), "VerifyAndAllocate() failed!size=%u", luma * 3 / 2);
    return -1;
  }
  uint8_t* out = padded.Buffer();
  std::memset(out, 0, luma);
  std::memset(out + luma, 128, luma / 2);
  const uint32_t left = (padded_width - width) / 2;
  for (uint32_t row = 0; row < height; ++row) {
    std::memcpy(out + row * padded_width + left, image.Buffer() + uint64_t{row} * width, width);
  }
  // The chroma rows (U, then V) lie one after the other, each width / 2 bytes, left-aligned.
  const uint32_t chroma_in = width / 2;
  const uint32_t chroma_out = padded_width / 2;
  for (uint32_t row = 0; row < height; ++row) {
    std::memcpy(out + luma + row * chroma_out, image.Buffer() + luma_in + uint64_t{row} * chroma_in, chroma_in);
  }
  padded.SetLength(luma * 3 / 2);
  padded.SetWidth(static_cast<int32_t>(padded_width));
  padded.SetHeight(static_cast<int32_t>(padded_height));
  return module_source_->SetDeviceImage(padded, 1);
}

void ViECapturer::RestartCamera() {
  std::lock_guard lock(restart_lock_);
  restart_requested_ = true;
  mode_signalled_ = true;
  mode_event_.notify_one();
}

void ViECapturer::SwitchCameraMode() {
  std::lock_guard lock(restart_lock_);
  restart_requested_ = false;
  mode_signalled_ = true;
  mode_event_.notify_one();
}

bool ViECapturer::CameraModeWatch() {
  bool restart;
  {
    std::unique_lock lock(restart_lock_);
    if (!mode_event_.wait_for(lock, kCaptureWait, [&] { return mode_signalled_ || !mode_watch_alive_; })) return true;
    if (!mode_watch_alive_) return false;
    mode_signalled_ = false;
    restart = restart_requested_;
  }
  std::lock_guard start_stop(start_stop_lock_);
  if (!started_.load()) {
    VIE_LOG(kWarning, TraceId(), "capture is stopped");
    return true;
  }
  const std::string masked = MaskTextInBraces(module_source_->unique_id());
  if (const int32_t result = StopLocked(); result != 0) {
    VIE_LOG(kError, TraceId(), "stop capture failed, guid:%s, ret:%d", masked.c_str(), result);
    return true;
  }
  // A switch request flips the device list's choice; a restart keeps it.
  if (!restart && module_source_->HasBothBackends()) {
    module_source_->RequestSwitchCameraMode();
    VIE_LOG(kWarning, TraceId(), "request switch end");
  }
  if (const int32_t result = StartLocked(); result != 0) {
    VIE_LOG(kError, TraceId(), "start capture failed, guid:%s, ret:%d", masked.c_str(), result);
    return true;
  }
  VIE_LOG(kWarning, TraceId(), "start camera end");
  return true;
}

void ViECapturer::StampCaptureTime(VideoFrame& frame, int64_t now_ms) {
  if (last_stamp_ms_ < 0 || now_ms - last_stamp_ms_ >= kStampIntervalMs) {
    frame.SetCaptureTime(static_cast<uint64_t>(now_ms));
    last_stamp_ms_ = now_ms;
  } else {
    frame.SetCaptureTime(0);
  }
}

void ViECapturer::TakeTextureFrame(const CaptureTextureFrame& frame) {
  {
    std::lock_guard lock(deliver_lock_);
    texture_ = frame;
    texture_pending_ = true;
  }
  capture_event_.notify_one();
}

void ViECapturer::TakeModuleFrame(VideoFrame& frame) {
  if (frame.Length() == 0 || frame.Width() <= 0 || frame.Height() <= 0) return;
  {
    std::lock_guard lock(deliver_lock_);
    captured_.SwapFrame(frame);
    StampCaptureTime(captured_, clock_.NowMs());
    captured_ready_ = true;
  }
  capture_event_.notify_one();
}

int32_t ViECapturer::CurrentDeviceCfgCap(CaptureCapability& capability) const {
  if (module_source_) return module_source_->CurrentCapability(capability);
  std::lock_guard lock(param_lock_);
  capability.width = requested_.width;
  capability.height = requested_.height;
  capability.raw_type = requested_.raw_type;
  capability.codec_type = 23;
  return 0;
}

int32_t ViECapturer::ConvertIntoSlot(const uint8_t* data, uint64_t length, uint32_t width, uint32_t height,
                                     int32_t raw_type) {
  const VideoType type = PictureVideoType(raw_type);
  if (type == VideoType::kUnknown) {
    VIE_LOG(kError, TraceId(), "Failed to convert capture frame from type %d to I420", raw_type);
    return -1;
  }
  std::unique_lock lock(deliver_lock_);
  if (!ResizeI420(captured_, width, height)) {
    VIE_LOG(kError, TraceId(), "Failed to Verify And Allocate.");
    return -1;
  }
  const int32_t written = ConvertToI420(type, data, static_cast<size_t>(length), width, height, captured_.Buffer(), 0,
                                        0, captured_.Length());
  if (written <= 0) {
    VIE_LOG(kError, TraceId(), "Failed to convert capture frame from type %d to I420", raw_type);
    return -1;
  }
  const int64_t now = clock_.NowMs();
  captured_.SetRenderTime(now);
  captured_.SetTimeStamp(static_cast<uint32_t>(now * 90));  // 90 kHz
  StampCaptureTime(captured_, now);
  captured_ready_ = true;
  lock.unlock();
  capture_event_.notify_one();
  return 0;
}

int32_t ViECapturer::ViECaptureIncomingFrame(const uint8_t* data, const CaptureCapability& capability) {
  if (!started_.load()) {
    VIE_LOG(kWarning, TraceId(), "Capture has not stared !");
    return 0;
  }
  if (capability.texture_handle != 0 && capability.texture_id > 0) {
    CaptureTextureFrame texture;
    texture.words[0] = static_cast<int32_t>(capability.texture_handle);
    texture.words[1] = capability.texture_id;
    texture.words[2] = capability.raw_type == kHookRawGlesTexture ? 1 : 0;
    texture.words[3] = static_cast<int32_t>(capability.width);
    texture.words[4] = static_cast<int32_t>(capability.height);
    texture.words[5] = static_cast<int32_t>(capability.texture_param);
    texture.render_time_ms = clock_.NowMs();
    TakeTextureFrame(texture);
    return 0;
  }
  if (data == nullptr || capability.width == 0 || capability.height == 0) return -1;
  // Sizes come from the application: everything is checked in 64 bits before a byte is read.
  const uint64_t expected =
      RequiredSourceBytes(PictureVideoType(capability.raw_type), capability.width, capability.height);
  if (expected == 0 || capability.data_length < expected) {
    VIE_LOG(kError, TraceId(), "uiDataLen:%u is less than :%llu", capability.data_length,
            static_cast<unsigned long long>(expected));
    return -1;
  }
  // The input hooks see the picture as the application gave it.
  if (!input_hook_.Empty() || !input_pre_record_.Empty()) {
    DataHookFrameInfo info;
    info.raw_video_type = capability.raw_type;
    info.codec_type = kHookCodecRaw;
    info.width = capability.width;
    info.height = capability.height;
    info.data = const_cast<uint8_t*>(data);
    info.buffer_size = capability.data_length;
    info.length = capability.data_length;
    input_hook_.Run(info);
    input_pre_record_.Run(info);
  }
  if (ConvertIntoSlot(data, capability.data_length, capability.width, capability.height, capability.raw_type) != 0) {
    VIE_LOG(kError, TraceId(), "ViECaptureConvertFrame failed!");
    return -1;
  }
  return 0;
}

int32_t ViECapturer::IncomingFrame(const uint8_t* data, uint32_t length, uint16_t width, uint16_t height,
                                   int32_t raw_type, uint64_t capture_time_ms) {
  CaptureCapability capability;
  capability.width = width;
  capability.height = height;
  capability.raw_type = raw_type;
  capability.data_length = length;
  return ViECaptureIncomingFrame(data, capability);
}

bool ViECapturer::PullOne() {
  if (pull_source_ == nullptr) return false;
  thread_local std::vector<uint8_t> buffer;
  if (buffer.size() < kPullBufferBytes) buffer.resize(kPullBufferBytes);
  CaptureCapability picture;
  if (pull_source_->PullFrame(buffer.data(), kPullBufferBytes, picture) != 0) return false;
  const CaptureCapability configured = capture_param();
  if (picture.raw_type != configured.raw_type || picture.width > configured.width ||
      picture.height > configured.height || picture.data_length > kPullBufferBytes) {
    VIE_LOG(kError, TraceId(), "Config rawType(%d) != callback rawType(%d)!", configured.raw_type, picture.raw_type);
    return false;
  }
  const uint64_t expected = RequiredSourceBytes(PictureVideoType(picture.raw_type), picture.width, picture.height);
  if (expected == 0 || picture.data_length < expected) return false;
  return ConvertIntoSlot(buffer.data(), picture.data_length, picture.width, picture.height, picture.raw_type) == 0;
}

bool ViECapturer::CaptureProcess() {
  if (kind_ == Kind::kPullExternal && started_.load() && !PullOne()) {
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
    if (params_.denoise != 0) TemporalDenoise(picture);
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

void ViECapturer::TemporalDenoise(VideoFrame& picture) {
  // The copy is bounded by the largest picture the denoiser is meant for, 1920 x 1088.
  constexpr uint64_t kCopyLimit = 1920 * 1088 * 3 / 2;
  std::lock_guard lock(denoise_lock_);
  if (!denoiser_) return;
  const uint32_t w = PictureWidth(picture), h = PictureHeight(picture);
  // The denoiser reads w / 2 x h / 2 chroma planes, which only even-size pictures are sure to have.
  if (w % 2 != 0 || h % 2 != 0 || picture.Buffer() == nullptr || picture.Length() < I420Bytes(w, h)) return;
  // A picture of another size than the capture parameters' is not denoised (and not copied for it).
  if (w != denoise_width_ || h != denoise_height_) return;
  const size_t luma = size_t{w} * h, size = luma * 3 / 2;
  if (size > kCopyLimit) {
    VIE_LOG(kError, TraceId(), "failed to alloc memory for denoise buffer!");
    return;
  }
  if (denoise_copy_.size() != size) {
    try {
      denoise_copy_.assign(size, 0);
    } catch (const std::bad_alloc&) {
      denoise_copy_.clear();
      VIE_LOG(kError, TraceId(), "Fail to alloc memory(size:%d) for denoise!", static_cast<int>(size));
      return;
    }
  }
  std::memcpy(denoise_copy_.data(), picture.Buffer(), size);
  uint8_t* const copy = denoise_copy_.data();
  uint8_t* const y = picture.Buffer();
  const TemporalDenoisePicture src{copy, copy + luma, copy + luma * 5 / 4, static_cast<int32_t>(w),
                                   static_cast<int32_t>(h)};
  TemporalDenoisePicture dst{y, y + luma, y + luma * 5 / 4, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  denoiser_->Process(src, dst);
}

void ViECapturer::RunHooks(VideoFrame& picture) {
  RunPictureHook(data_hook_, picture, kHookRawI420, render_hook_buffer_);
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

int32_t ViECapturer::RegisterObserver(CaptureObserver* observer) {
  std::lock_guard lock(observer_lock_);
  if (observer_ != nullptr) return -1;
  observer_ = observer;
  if (module_source_) module_source_->SetObserver(observer);
  return 0;
}

int32_t ViECapturer::DeRegisterObserver() {
  std::lock_guard lock(observer_lock_);
  if (observer_ == nullptr) return -1;
  observer_ = nullptr;
  if (module_source_) module_source_->SetObserver(nullptr);
  return 0;
}

bool ViECapturer::HasObserver() const {
  std::lock_guard lock(observer_lock_);
  return observer_ != nullptr;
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

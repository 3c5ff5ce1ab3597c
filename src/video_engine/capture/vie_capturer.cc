#include "video_engine/capture/vie_capturer.h"

#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "common_video/convert/i420_convert.h"
#include "common_video/video_types.h"
#include "system_wrappers/clock.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {

// The camera-mode watch waits at most this long for a request before it looks again.
constexpr auto kModeWatchWait = std::chrono::milliseconds(100);
constexpr int64_t kStampIntervalMs = 1000;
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
  callbacks.coded = [this](CodedFrameHolder& frame) { TakeCodedFrame(frame); };
  callbacks.restart = this;
  return callbacks;
}

int32_t ViECapturer::Init() {
  if (kind_ != Kind::kPushExternal && kind_ != Kind::kPullExternal && !module_source_) {
    VIE_LOG(kError, TraceId(), "_captureModule is NULL!");
    return -1;
  }
  // The flag is set once the thread object exists: an allocation that fails leaves the capturer as it was.
  thread_ = std::make_unique<ThreadWrapper>([this] { return ViECaptureProcess(); }, kHighPriority, "ViECaptureThread");
  alive_.store(true);
  if (!thread_->Start()) {
    VIE_LOG(kError, TraceId(), "capture thread start failed");
    thread_.reset();
    alive_.store(false);
    return -1;
  }
  if (module_source_ && module_source_->IsCamera()) {
    mode_watch_thread_ = std::make_unique<ThreadWrapper>([this] { return ViECamModeSwitchProcess(); }, kLowPriority,
                                                         "ViECamModeWatchThread");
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
  denoiser_.SetSize(capability.width, capability.height);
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

bool ViECapturer::ViECamModeSwitchProcess() {
  bool restart;
  {
    std::unique_lock lock(restart_lock_);
    if (!mode_event_.wait_for(lock, kModeWatchWait, [&] { return mode_signalled_ || !mode_watch_alive_; })) return true;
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

void ViECapturer::TakeCodedFrame(CodedFrameHolder& frame) {
  std::lock_guard lock(coded_lock_);
  SwapCodedFrameHolder(coded_, frame);
  DeliverCodedFrame(coded_);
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
  if (module_source_) return module_source_->CurrentCaptureCapability(capability);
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
    return FitsI420(width, height) ? kNoPictureMemory : -1;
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
  // The input hooks see the picture as the application gave it, and what the input hook rewrites is what is
  // coded. The bytes are only lent to the engine, read-only: the hooks work on the capturer's own copy, made only
  // while a hook is set.
  std::unique_lock<ovx_engine::Mutex> hooked;
  if (!input_hook_.Empty() || !input_pre_record_.Empty()) {
    hooked = std::unique_lock(input_copy_lock_);
    try {
      input_copy_.assign(data, data + capability.data_length);
    } catch (const std::bad_alloc&) {
      VIE_LOG(kError, TraceId(), "ViECaptureConvertFrame failed!");
      return kNoPictureMemory;
    }
    DataHookFrameInfo info;
    info.raw_video_type = capability.raw_type;
    info.codec_type = kHookCodecRaw;
    info.width = capability.width;
    info.height = capability.height;
    info.data = input_copy_.data();
    info.buffer_size = capability.data_length;
    info.length = capability.data_length;
    input_hook_.Run(info);
    input_pre_record_.Run(info);
    data = input_copy_.data();
  }
  if (const int32_t converted =
          ConvertIntoSlot(data, capability.data_length, capability.width, capability.height, capability.raw_type);
      converted != 0) {
    VIE_LOG(kError, TraceId(), "ViECaptureConvertFrame failed!");
    return converted == kNoPictureMemory ? kNoPictureMemory : -1;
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

bool ViECapturer::ViECaptureGetFrame() {
  if (pull_source_ == nullptr) return false;
  std::vector<uint8_t>& buffer = pull_buffer_;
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

}  // namespace ovx_engine

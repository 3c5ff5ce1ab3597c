#include "video_engine/capture/capture_module_source.h"

#include "utility/process_thread.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {

VideoCaptureCapability ModuleCapability(const CaptureCapability& requested) {
  VideoCaptureCapability capability;
  capability.width = requested.width;
  capability.height = requested.height;
  capability.maxFps = requested.max_fps;
  capability.rawType = static_cast<RawVideoType>(requested.raw_type);
  capability.codecType = kCodecTypeRaw;
  return capability;
}

CaptureModuleSource::CaptureModuleSource(int32_t capture_id, std::unique_ptr<VideoCaptureModule> owned,
                                         VideoCaptureModule* attached, ProcessThread* process_thread, FrameSink sink)
    : capture_id_(capture_id),
      owned_(std::move(owned)),
      module_(owned_ ? owned_.get() : attached),
      process_thread_(process_thread),
      sink_(std::move(sink)) {}

CaptureModuleSource::~CaptureModuleSource() {
  std::lock_guard lock(lock_);
  if (module_->CaptureStarted()) module_->StopCapture();
  Deregister();
}

void CaptureModuleSource::Register() {
  if (registered_) return;
  module_->RegisterCaptureDataCallback(this);
  module_->RegisterCaptureCallback(this);
  EnableFeedback(observer_.IsSet());
  if (process_thread_ != nullptr) process_thread_->RegisterModule(module_);
  registered_ = true;
}

void CaptureModuleSource::Deregister() {
  if (!registered_) return;
  if (process_thread_ != nullptr) process_thread_->DeRegisterModule(module_);
  module_->DeRegisterCaptureCallback();
  module_->DeRegisterCaptureDataCallback();
  registered_ = false;
}

int32_t CaptureModuleSource::Start(const CaptureCapability& requested) {
  std::lock_guard lock(lock_);
  Register();
  const int32_t result = module_->StartCapture(ModuleCapability(requested));
  if (result != 0) {
    VIE_LOG(kError, ViETraceId(0, capture_id_), "StartCapture failed[0x%x]", static_cast<uint32_t>(result));
    Deregister();
  }
  return result;
}

int32_t CaptureModuleSource::Stop() {
  std::lock_guard lock(lock_);
  const int32_t result = module_->StopCapture();
  Deregister();
  return result;
}

void CaptureModuleSource::EnableFeedback(bool enable) {
  module_->EnableFrameRateCallback(enable);
  module_->EnableNoPictureAlarm(enable);
}

void CaptureModuleSource::SetObserver(CaptureObserver* observer) {
  std::lock_guard lock(lock_);
  observer_.Set(observer);
  if (registered_) EnableFeedback(observer != nullptr);
}

bool CaptureModuleSource::Started() const {
  std::lock_guard lock(lock_);
  return module_->CaptureStarted();
}

int32_t CaptureModuleSource::CurrentCapability(CaptureCapability& capability) const {
  const VideoCaptureCapability current = module_->CurrentDeviceCfgCap();
  capability.width = current.width;
  capability.height = current.height;
  capability.max_fps = current.maxFps;
  capability.raw_type = static_cast<int32_t>(current.rawType);
  capability.codec_type = current.codecType;
  return 0;
}

void CaptureModuleSource::ApplyCapability(const CaptureCapability& requested) {
  std::lock_guard lock(lock_);
  if (module_->CaptureStarted()) module_->DynamicSetCaptureParams(ModuleCapability(requested));
}

void CaptureModuleSource::OnIncomingCapturedFrame(int32_t, VideoFrame& frame, int32_t codec_type) {
  // Capture sources here hand in raw pictures only; anything else has no road to the sinks.
  if (codec_type != kCodecTypeRaw) return;
  sink_(frame);
}

void CaptureModuleSource::OnCaptureFrameRate(int32_t, uint32_t frame_rate) {
  observer_.Invoke([&](CaptureObserver& o) { o.CapturedFrameRate(capture_id_, static_cast<uint8_t>(frame_rate)); });
}

void CaptureModuleSource::OnNoPictureAlarm(int32_t, int32_t alarm) {
  observer_.Invoke([&](CaptureObserver& o) { o.NoPictureAlarm(capture_id_, alarm); });
}

}  // namespace ovx_engine

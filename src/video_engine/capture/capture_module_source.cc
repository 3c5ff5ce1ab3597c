#include "video_engine/capture/capture_module_source.h"

#include "utility/process_thread.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {

// Set-top cameras that deliver coded video name themselves by these device ids.
constexpr char kCodedAndRawCamera[] = "STB_V4L2_H264_YUV_MCU";
constexpr char kCodedOnlyCamera[] = "STB_V4L2_YUV_MCU";
// A start answer that the other back-end cannot mend: the camera is not retried there.
constexpr int32_t kStartNoRetry = static_cast<int32_t>(0x80000004u);
// The camera mode the device list answers for the Media Foundation back-end.
constexpr int32_t kCameraModeMediaFoundation = 0;
// Modules report 2 for a capture type that hands out raw and coded pictures.
constexpr int32_t kCaptureTypeRawAndCoded = 2;

CaptureFrameType FrameTypeOf(VideoCaptureModule& module, const std::string& device_id) {
  if (device_id == kCodedAndRawCamera) return CaptureFrameType::kRawAndCoded;
  if (device_id == kCodedOnlyCamera) return CaptureFrameType::kCoded;
  return module.GetCaptureType() == kCaptureTypeRawAndCoded ? CaptureFrameType::kRawAndCoded : CaptureFrameType::kRaw;
}

}  // namespace

VideoCaptureCapability ModuleCapability(const CaptureCapability& requested) {
  VideoCaptureCapability capability;
  capability.width = requested.width;
  capability.height = requested.height;
  capability.maxFps = requested.max_fps;
  capability.rawType = static_cast<RawVideoType>(requested.raw_type);
  capability.codecType = kCodecTypeRaw;
  return capability;
}

CaptureBackend CaptureBackend::Owned(std::unique_ptr<VideoCaptureModule> module, std::string device_id) {
  CaptureBackend backend;
  if (!module) return backend;
  backend.module = module.get();
  backend.frame_type = FrameTypeOf(*module, device_id);
  backend.owned = std::move(module);
  backend.device_id = std::move(device_id);
  return backend;
}

CaptureBackend CaptureBackend::Attached(VideoCaptureModule& module) {
  CaptureBackend backend;
  backend.module = &module;
  backend.frame_type = FrameTypeOf(module, {});
  return backend;
}

CaptureModuleSource::CaptureModuleSource(int32_t capture_id, CaptureBackend module, ProcessThread* process_thread,
                                         Callbacks callbacks)
    : capture_id_(capture_id),
      single_(std::move(module)),
      process_thread_(process_thread),
      callbacks_(std::move(callbacks)),
      active_(&single_) {}

CaptureModuleSource::CaptureModuleSource(int32_t capture_id, VideoCaptureModule::DeviceInfo& devices,
                                         std::string unique_id, CaptureBackend media_foundation,
                                         CaptureBackend direct_show, ProcessThread* process_thread, Callbacks callbacks)
    : capture_id_(capture_id),
      devices_(&devices),
      unique_id_(std::move(unique_id)),
      media_foundation_(std::move(media_foundation)),
      direct_show_(std::move(direct_show)),
      process_thread_(process_thread),
      callbacks_(std::move(callbacks)),
      fail_(callbacks_.fail) {
  VIE_LOG(kInfo, ViETraceId(0, capture_id_), " _ds_frame_type:%d, _mf_frame_type:%d",
          static_cast<int32_t>(direct_show_.frame_type), static_cast<int32_t>(media_foundation_.frame_type));
}

CaptureModuleSource::~CaptureModuleSource() {
  std::lock_guard lock(lock_);
  for (CaptureBackend* backend : {&single_, &media_foundation_, &direct_show_}) {
    if (*backend && backend->module->CaptureStarted()) backend->module->StopCapture();
  }
  if (registered_ != nullptr) Deregister(*registered_);
}

void CaptureModuleSource::Register(CaptureBackend& backend) {
  if (registered_ == &backend) return;
  if (registered_ != nullptr) Deregister(*registered_);
  VideoCaptureModule& module = *backend.module;
  if (backend.frame_type != CaptureFrameType::kCoded) module.RegisterCaptureDataCallback(this);
  if (backend.frame_type != CaptureFrameType::kRaw) {
    module.RegisterCaptureFrameCallback(this, static_cast<int32_t>(backend.frame_type));
  }
  if (callbacks_.restart != nullptr) module.RegisterRestartCaptureCallback(callbacks_.restart);
  if (fail_ != nullptr) module.RegisterCaptureFailCallback(fail_);
  module.RegisterCaptureCallback(this);
  EnableFeedback(module, observer_.IsSet());
  if (process_thread_ != nullptr) process_thread_->RegisterModule(&module);
  registered_ = &backend;
}

void CaptureModuleSource::Deregister(CaptureBackend& backend) {
  if (registered_ != &backend) return;
  VideoCaptureModule& module = *backend.module;
  // Off the module thread first: its periodic work calls the callbacks below.
  if (process_thread_ != nullptr) process_thread_->DeRegisterModule(&module);
  EnableFeedback(module, false);
  module.DeRegisterCaptureCallback();
  module.DeRegisterCaptureFailCallback();
  module.DeRegisterRestartCaptureCallback();
  if (backend.frame_type != CaptureFrameType::kRaw) {
    module.DeRegisterCaptureFrameCallback(static_cast<int32_t>(backend.frame_type));
  }
  module.DeRegisterCaptureDataCallback();
  registered_ = nullptr;
}

void CaptureModuleSource::EnableFeedback(VideoCaptureModule& module, bool enable) {
  module.EnableFrameRateCallback(enable);
  module.EnableNoPictureAlarm(enable);
}

int32_t CaptureModuleSource::ChooseBackend(const VideoCaptureCapability& capability) {
  // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): the analyzer takes the const member's default for its value
  const int32_t mode = devices_->GetCameraMode(capability, unique_id_.c_str());
  const std::string masked = MaskTextInBraces(unique_id_);
  if (mode == kCameraModeMediaFoundation && media_foundation_) {
    active_ = &media_foundation_;
    VIE_LOG(kInfo, ViETraceId(0, capture_id_), "start with MF Mode, guid:%s", masked.c_str());
  } else if (direct_show_) {
    active_ = &direct_show_;
    VIE_LOG(kInfo, ViETraceId(0, capture_id_), "start with DS Mode, guid:%s", masked.c_str());
  } else {
    VIE_LOG(kError, ViETraceId(0, capture_id_), "start err, guid:%s", masked.c_str());
    return -1;
  }
  return 0;
}

int32_t CaptureModuleSource::StartActive(VideoCaptureCapability capability) {
  if (active_->frame_type != CaptureFrameType::kRaw) capability.codecType = static_cast<int32_t>(active_->frame_type);
  Register(*active_);
  const int32_t result = active_->module->StartCapture(capability);
  // A module left registered after a failed start would keep the next start from working.
  if (result != 0) Deregister(*active_);
  return result;
}

int32_t CaptureModuleSource::Start(const CaptureCapability& requested) {
  std::lock_guard lock(lock_);
  const VideoCaptureCapability capability = ModuleCapability(requested);
  if (devices_ != nullptr && ChooseBackend(capability) != 0) return -1;
  const int32_t result = StartActive(capability);
  if (result == 0) return 0;
  VIE_LOG(kError, ViETraceId(0, capture_id_), "StartCapture failed[0x%x]", static_cast<uint32_t>(result));
  if (result == kStartNoRetry || !HasBothBackends()) return result;

  VIE_LOG(kWarning, ViETraceId(0, capture_id_), "capture switch mode start!");
  devices_->RequestSwitchCameraMode(unique_id_.c_str());
  if (ChooseBackend(capability) != 0) return -1;
  const int32_t second = StartActive(capability);
  if (second == 0) {
    VIE_LOG(kWarning, ViETraceId(0, capture_id_), "capture switch mode success!");
  } else {
    VIE_LOG(kWarning, ViETraceId(0, capture_id_), "capture switch mode failed[0x%x]!", static_cast<uint32_t>(second));
  }
  return second;
}

int32_t CaptureModuleSource::Stop() {
  std::lock_guard lock(lock_);
  if (active_ == nullptr) return 0;
  const int32_t result = active_->module->StopCapture();
  Deregister(*active_);
  return result;
}

bool CaptureModuleSource::Started() const {
  std::lock_guard lock(lock_);
  return active_ != nullptr && active_->module->CaptureStarted();
}

VideoCaptureModule* CaptureModuleSource::active() const {
  std::lock_guard lock(lock_);
  return active_ != nullptr ? active_->module : nullptr;
}

CaptureFrameType CaptureModuleSource::active_frame_type() const {
  std::lock_guard lock(lock_);
  return active_ != nullptr ? active_->frame_type : CaptureFrameType::kRaw;
}

void CaptureModuleSource::RequestSwitchCameraMode() {
  if (devices_ != nullptr) devices_->RequestSwitchCameraMode(unique_id_.c_str());
}

const char* CaptureModuleSource::CurrentDeviceName() const {
  std::lock_guard lock(lock_);
  if (active_ != nullptr) return active_->module->CurrentDeviceName();
  return unique_id_.c_str();
}

int32_t CaptureModuleSource::CurrentCaptureCapability(CaptureCapability& capability) const {
  std::lock_guard lock(lock_);
  if (active_ == nullptr) return -1;
  const VideoCaptureCapability current = active_->module->CurrentDeviceCfgCap();
  capability.width = current.width;
  capability.height = current.height;
  capability.max_fps = current.maxFps;
  capability.raw_type = static_cast<int32_t>(current.rawType);
  capability.codec_type = current.codecType;
  return 0;
}

void CaptureModuleSource::ApplyCapability(const CaptureCapability& requested) {
  std::lock_guard lock(lock_);
  const VideoCaptureCapability capability = ModuleCapability(requested);
  for (CaptureBackend* backend : {&single_, &media_foundation_, &direct_show_}) {
    if (*backend && backend->module->CaptureStarted()) backend->module->DynamicSetCaptureParams(capability);
  }
}

void CaptureModuleSource::SetObserver(CaptureObserver* observer) {
  std::lock_guard lock(lock_);
  observer_.Set(observer);
  if (registered_ != nullptr) EnableFeedback(*registered_->module, observer != nullptr);
}

void CaptureModuleSource::ClearFailNotify() {
  std::lock_guard lock(lock_);
  VIE_LOG(kInfo, ViETraceId(0, capture_id_), "ViECapturer::RegisterCapFail DeregisterCapFail:%p",
          static_cast<void*>(fail_));
  if (registered_ != nullptr) registered_->module->DeRegisterCaptureFailCallback();
  fail_ = nullptr;
}

int32_t CaptureModuleSource::SetDeviceImage(const VideoFrame& image, int32_t frame_rate) {
  std::lock_guard lock(lock_);
  if (active_ == nullptr) return -1;
  return active_->module->SetDeviceImage(image, frame_rate);
}

template <class Fn>
void CaptureModuleSource::ForEachModule(Fn&& fn) {
  for (CaptureBackend* backend : {&single_, &media_foundation_, &direct_show_}) {
    if (*backend) fn(*backend->module);
  }
}

int32_t CaptureModuleSource::SetChrCapStatistics(uint32_t overtime_ms) {
  std::lock_guard lock(lock_);
  // The modules read the late-frame interval from the record's first word.
  CaptureModuleStatistics record;
  record.frames_in = overtime_ms;
  int32_t ds = 0, mf = 0;
  if (single_) ds = single_.module->SetChrCapStatistics(&record);
  if (direct_show_) ds = direct_show_.module->SetChrCapStatistics(&record);
  if (media_foundation_) mf = media_foundation_.module->SetChrCapStatistics(&record);
  VIE_LOG(kInfo, ViETraceId(0, capture_id_), "dsRet:%d, mfRet:%d", ds, mf);
  return ds == 0 && mf == 0 ? 0 : 1;
}

int32_t CaptureModuleSource::RotateCamera(int32_t fixed_layout, int32_t rotate_preview) {
  std::lock_guard lock(lock_);
  return active_ != nullptr ? active_->module->RotateCamera(fixed_layout, rotate_preview) : 0;
}

int32_t CaptureModuleSource::SetCapturePreviewDisplayMode(int32_t mode) {
  std::lock_guard lock(lock_);
  return active_ != nullptr ? active_->module->SetCapturePreviewDisplayMode(mode) : -1;
}

void CaptureModuleSource::SetCapInputDataHook(DataHook* hook) {
  std::lock_guard lock(lock_);
  ForEachModule([&](VideoCaptureModule& module) { module.SetCapInputDataHook(hook); });
}

void CaptureModuleSource::SetCapInputPreRecord(DataHook* record) {
  std::lock_guard lock(lock_);
  ForEachModule([&](VideoCaptureModule& module) { module.SetCapInputPreRecord(record); });
}

void CaptureModuleSource::OnIncomingCapturedFrame(int32_t, VideoFrame& frame, int32_t codec_type) {
  // Only raw pictures have a road to the sinks; coded module pictures are dropped.
  if (codec_type != kCodecTypeRaw) return;
  callbacks_.frames(frame);
}

void CaptureModuleSource::OnIncomingCapturedTextureFrame(int32_t, const CaptureTextureFrame& frame) {
  if (callbacks_.textures) callbacks_.textures(frame);
}

void CaptureModuleSource::OnIncomingCapturedCodedFrame(int32_t, CodedFrameHolder& frame) {
  if (callbacks_.coded) callbacks_.coded(frame);
}

void CaptureModuleSource::OnCaptureFrameRate(int32_t, uint32_t frame_rate) {
  observer_.Invoke([&](CaptureObserver& o) { o.ReportFrameRate(capture_id_, static_cast<uint8_t>(frame_rate)); });
}

void CaptureModuleSource::OnNoPictureAlarm(int32_t id, int32_t alarm) {
  observer_.Invoke([&](CaptureObserver& o) { o.ReportNoPicture(id, alarm); });
}

}  // namespace ovx_engine

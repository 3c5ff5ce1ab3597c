#include "video_engine/managers/input_manager.h"

#include <cstring>
#include <string>

#include "video_engine/common/vie_trace.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

CaptureModuleFactory CaptureModuleFactory::Platform() {
  CaptureModuleFactory factory;
  factory.device_info = [](int32_t trace_id) { return VideoCaptureFactory::CreateDeviceInfo(trace_id); };
  factory.camera = [](int32_t trace_id, const char* device_id, int32_t backend) {
    return VideoCaptureFactory::Create(trace_id, device_id, backend);
  };
  factory.screen = [](int32_t trace_id) { return VideoCaptureFactory::CreateScreen(trace_id); };
  return factory;
}

ViEInputManager::ViEInputManager(int32_t engine_id, Clock& clock, CaptureProcessorFactory processors,
                                 ProcessThread* process_thread, CaptureModuleFactory modules)
    : process_thread_(process_thread),
      modules_(modules.device_info ? std::move(modules) : CaptureModuleFactory::Platform()),
      engine_id_(engine_id),
      clock_(clock),
      processors_(processors) {
  devices_ = modules_.device_info(ViETraceId(engine_id_, -1));
  if (devices_ && devices_->Init() != 0) VIE_LOG(kError, ViETraceId(engine_id_, -1), "device list init failed");
}

ViEInputManager::~ViEInputManager() {
  std::unique_lock manager(manager_lock_);
  std::map<int32_t, std::unique_ptr<ViECapturer>> capturers;
  {
    std::unique_lock lock(map_lock_);
    capturers.swap(capturers_);
  }
  capturers.clear();
}

bool ViEInputManager::GetFreeCaptureId(int32_t& capture_id) {
  for (int32_t id = kFirstCaptureId; id < kFirstCaptureId + kMaxCapturers; ++id) {
    if (capturers_.count(id) == 0) {
      capture_id = id;
      return true;
    }
  }
  return false;
}

int32_t ViEInputManager::Insert(int32_t capture_id, std::unique_ptr<ViECapturer> capturer) {
  if (capturer->Init() != 0) return kViECaptureDeviceUnknownError;
  std::unique_lock lock(map_lock_);
  // The id was chosen before the capturer was built: a creation that raced for it must not replace the
  // capturer that won.
  if (!capturers_.emplace(capture_id, std::move(capturer)).second) {
    VIE_LOG(kError, ViETraceId(engine_id_, capture_id), "capture id %d taken meanwhile", capture_id);
    return kViECaptureDeviceUnknownError;
  }
  return 0;
}

int32_t ViEInputManager::CreateExternalCaptureDevice(int32_t& capture_id, ViEExternalCapture*& external) {
  int32_t id;
  {
    std::unique_lock lock(map_lock_);
    if (!GetFreeCaptureId(id)) {
      VIE_LOG(kError, ViETraceId(engine_id_, -1), " Could not create capture module for external capture.");
      return kViECaptureDeviceUnknownError;
    }
  }
  auto capturer = std::make_unique<ViECapturer>(id, engine_id_, ViECapturer::Kind::kPushExternal, clock_, processors_);
  ViECapturer* raw = capturer.get();
  const int32_t result = Insert(id, std::move(capturer));
  if (result != 0) return result;
  capture_id = id;
  external = raw;
  return 0;
}

int32_t ViEInputManager::CreatePullCaptureDevice(int32_t& capture_id, ExternalPullSource* source) {
  int32_t id;
  {
    std::unique_lock lock(map_lock_);
    if (!GetFreeCaptureId(id)) return kViECaptureDeviceUnknownError;
  }
  auto capturer =
      std::make_unique<ViECapturer>(id, engine_id_, ViECapturer::Kind::kPullExternal, clock_, processors_, source);
  const int32_t result = Insert(id, std::move(capturer));
  if (result == 0) capture_id = id;
  return result;
}

int32_t ViEInputManager::CreateViECapture(ViECapturer::Kind kind, CaptureBackend module, int32_t& capture_id) {
  int32_t id;
  {
    std::unique_lock lock(map_lock_);
    if (!GetFreeCaptureId(id)) return kViECaptureDeviceUnknownError;
  }
  auto capturer = std::make_unique<ViECapturer>(id, engine_id_, kind, clock_, processors_);
  capturer->SetModuleSource(
      std::make_unique<CaptureModuleSource>(id, std::move(module), process_thread_, capturer->ModuleCallbacks()));
  const int32_t result = Insert(id, std::move(capturer));
  if (result == 0) capture_id = id;
  return result;
}

int32_t ViEInputManager::CreateScreenCaptureDevice(int32_t& capture_id) {
  CaptureBackend screen = CaptureBackend::Owned(modules_.screen(ViETraceId(engine_id_, -1)), "screen_capture");
  if (!screen) {
    VIE_LOG(kError, ViETraceId(engine_id_, -1), "_captureModule is NULL!");
    return kViECaptureDeviceUnknownError;
  }
  return CreateViECapture(ViECapturer::Kind::kScreen, std::move(screen), capture_id);
}

bool ViEInputManager::CameraAllocated(const std::string& unique_id) const {
  std::shared_lock lock(map_lock_);
  for (const auto& [id, capturer] : capturers_) {
    const char* name = capturer->CurrentDeviceName();
    if (name != nullptr && unique_id == name) return true;
  }
  return false;
}

int32_t ViEInputManager::CreateCaptureDevice(const char* unique_id, uint32_t id_length, int32_t& capture_id, int32_t,
                                             CaptureFailNotify* fail) {
  const int32_t trace_id = ViETraceId(engine_id_, -1);
  if (unique_id == nullptr || id_length == 0) return kViECaptureDeviceDoesNotExist;
  // The whole id must match: a shorter one is another camera, or none.
  const std::string wanted(unique_id, strnlen(unique_id, id_length));
  const std::string masked = MaskTextInBraces(wanted);
  if (CameraAllocated(wanted)) {
    VIE_LOG(kWarning, trace_id, "CaptureDevice:%s AlreadyAllocated!", masked.c_str());
    return kViECaptureDeviceAlreadyAllocated;
  }
  bool listed = false;
  for (uint32_t i = 0; devices_ && i < devices_->NumberOfDevices() && !listed; ++i) {
    char name[256] = {};
    char id[1024] = {};
    if (devices_->GetDeviceName(i, name, sizeof(name), id, sizeof(id)) == 0) listed = wanted == id;
  }
  if (!listed) {
    VIE_LOG(kWarning, trace_id, "Capture device NOT found by unique ID: %s", masked.c_str());
    return kViECaptureDeviceDoesNotExist;
  }
  VIE_LOG(kInfo, trace_id, " Capture device was found by unique ID: %s", masked.c_str());

  std::string media_foundation_id, direct_show_id;
  if (devices_->GetWinDeviceName(wanted.c_str(), media_foundation_id, direct_show_id) != 0) {
    VIE_LOG(kError, trace_id, "Capture device NOT found by unique ID: %s", masked.c_str());
    return kViECaptureDeviceUnknownError;
  }
  CaptureBackend media_foundation, direct_show;
  if (!media_foundation_id.empty()) {
    media_foundation = CaptureBackend::Owned(
        modules_.camera(trace_id, media_foundation_id.c_str(), VideoCaptureFactory::kMediaFoundation),
        media_foundation_id);
  }
  if (!direct_show_id.empty()) {
    direct_show = CaptureBackend::Owned(
        modules_.camera(trace_id, direct_show_id.c_str(), VideoCaptureFactory::kDirectShow), direct_show_id);
  }
  if (!media_foundation && !direct_show) {
    VIE_LOG(kError, trace_id, "_mfCaptureModule & _dsCaptureModule NULL!");
    VIE_LOG(kError, trace_id, " Could not create capture module for %s", masked.c_str());
    return kViECaptureDeviceUnknownError;
  }

  int32_t id;
  {
    std::unique_lock lock(map_lock_);
    if (!GetFreeCaptureId(id)) return kViECaptureDeviceUnknownError;
  }
  auto capturer = std::make_unique<ViECapturer>(id, engine_id_, ViECapturer::Kind::kCamera, clock_, processors_);
  CaptureModuleSource::Callbacks callbacks = capturer->ModuleCallbacks();
  callbacks.fail = fail;
  capturer->SetModuleSource(std::make_unique<CaptureModuleSource>(id, *devices_, wanted, std::move(media_foundation),
                                                                  std::move(direct_show), process_thread_,
                                                                  std::move(callbacks)));
  const int32_t result = Insert(id, std::move(capturer));
  if (result == 0) capture_id = id;
  return result;
}

int32_t ViEInputManager::CreateCaptureDevice(VideoCaptureModule& module, int32_t& capture_id) {
  return CreateViECapture(ViECapturer::Kind::kAttachedModule, CaptureBackend::Attached(module), capture_id);
}

int32_t ViEInputManager::DestroyCaptureDevice(int32_t capture_id) {
  std::unique_ptr<ViECapturer> capturer;
  {
    std::unique_lock manager(manager_lock_);
    std::unique_lock lock(map_lock_);
    auto it = capturers_.find(capture_id);
    if (it == capturers_.end()) return kViECaptureDeviceDoesNotExist;
    if (it->second->NumberOfSinks() != 0) {
      VIE_LOG(kWarning, ViETraceId(engine_id_, capture_id), "%zu frame callbacks still registered",
              it->second->NumberOfSinks());
    }
    capturer = std::move(it->second);
    capturers_.erase(it);
  }
  capturer.reset();
  return 0;
}

int32_t ViEInputManager::RefreshCaptureDevices() { return devices_ ? devices_->Init() : -1; }

int32_t ViEInputManager::NumberOfCaptureDevices() const {
  return devices_ ? static_cast<int32_t>(devices_->NumberOfDevices()) : 0;
}

int32_t ViEInputManager::GetCaptureDevice(uint32_t list_number, char* name, uint32_t name_length, char* unique_id,
                                          uint32_t unique_id_length) const {
  if (!devices_) return -1;
  return devices_->GetDeviceName(list_number, name, name_length, unique_id, unique_id_length);
}

int32_t ViEInputManager::NumberOfCapabilities(const char* unique_id) const {
  return devices_ ? devices_->NumberOfCapabilities(unique_id) : -1;
}

int32_t ViEInputManager::GetCaptureCapability(const char* unique_id, uint32_t index,
                                              CaptureCapability& capability) const {
  if (!devices_) return -1;
  VideoCaptureCapability found;
  const int32_t result = devices_->GetCapability(unique_id, index, found);
  if (result != 0) return result;
  capability.width = found.width;
  capability.height = found.height;
  capability.max_fps = found.maxFps;
  capability.raw_type = static_cast<int32_t>(found.rawType);
  capability.codec_type = found.codecType;
  return 0;
}

int32_t ViEInputManager::GetOrientation(const char* unique_id, int32_t& degrees) const {
  if (!devices_) return -1;
  int32_t rotation = 0;
  const int32_t result = devices_->GetOrientation(unique_id, rotation);
  // The device list's rotation codes.
  switch (rotation) {
    case 0:
      degrees = 0;
      break;
    case 5:
      degrees = 90;
      break;
    case 10:
      degrees = 180;
      break;
    case 15:
      degrees = 270;
      break;
    default:
      break;
  }
  return result;
}

int32_t ViEInputManager::QueryCameraCapability(const char* unique_id, uint32_t width, uint32_t height,
                                               uint32_t& frame_rate) const {
  frame_rate = 0;
  if (!devices_) return -1;
  VideoCaptureCapability requested;
  requested.width = width;
  requested.height = height;
  requested.maxFps = 30;
  VideoCaptureCapability resulting;
  if (devices_->GetBestMatchedCapability(unique_id, requested, resulting) < 0) return -1;
  frame_rate = resulting.maxFps;
  return 0;
}

ViECapturer* ViEInputManager::ViECapturePtr(int32_t capture_id) const {
  std::shared_lock lock(map_lock_);
  auto it = capturers_.find(capture_id);
  return it == capturers_.end() ? nullptr : it->second.get();
}

ViEFrameProviderBase* ViEInputManager::ViEFrameProvider(const ViEFrameCallback* callback) const {
  std::shared_lock lock(map_lock_);
  for (const auto& [id, capturer] : capturers_) {
    if (capturer->IsFrameCallbackRegistered(callback)) return capturer.get();
  }
  return nullptr;
}

ViEInputManagerScoped::ViEInputManagerScoped(const ViEInputManager& manager) : manager_(manager) {
  manager_.manager_lock_.lock_shared();
}

ViEInputManagerScoped::~ViEInputManagerScoped() { manager_.manager_lock_.unlock_shared(); }

}  // namespace ovx_engine

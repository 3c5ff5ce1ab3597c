#include "video_engine/managers/input_manager.h"

#include <cstring>
#include <string>

#include "video_engine/common/vie_trace.h"
#include "video_engine/interfaces/vie_capture.h"

namespace ovx_engine {

ViEInputManager::ViEInputManager(int32_t engine_id, Clock& clock, CaptureProcessorFactory processors,
                                 ProcessThread* process_thread)
    : process_thread_(process_thread), engine_id_(engine_id), clock_(clock), processors_(processors) {}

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
  capturers_[capture_id] = std::move(capturer);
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

int32_t ViEInputManager::CreateModuleCapturer(ViECapturer::Kind kind, std::unique_ptr<VideoCaptureModule> owned,
                                              VideoCaptureModule* attached, int32_t& capture_id) {
  int32_t id;
  {
    std::unique_lock lock(map_lock_);
    if (!GetFreeCaptureId(id)) return kViECaptureDeviceUnknownError;
  }
  auto capturer = std::make_unique<ViECapturer>(id, engine_id_, kind, clock_, processors_);
  capturer->SetModuleSource(std::make_unique<CaptureModuleSource>(id, std::move(owned), attached, process_thread_,
                                                                  capturer->ModuleFrameSink()));
  const int32_t result = Insert(id, std::move(capturer));
  if (result == 0) capture_id = id;
  return result;
}

int32_t ViEInputManager::CreateScreenCaptureDevice(int32_t& capture_id) {
  std::unique_ptr<VideoCaptureModule> module = VideoCaptureFactory::CreateScreen(ViETraceId(engine_id_, -1));
  if (!module) {
    VIE_LOG(kError, ViETraceId(engine_id_, -1), "_captureModule is NULL!");
    return kViECaptureDeviceUnknownError;
  }
  return CreateModuleCapturer(ViECapturer::Kind::kScreen, std::move(module), nullptr, capture_id);
}

int32_t ViEInputManager::CreateCaptureDevice(const char* unique_id, uint32_t id_length, int32_t& capture_id, int32_t) {
  if (unique_id == nullptr || id_length == 0) return kViECaptureDeviceDoesNotExist;
  // The whole id must match a listed device: a shorter one is another camera, or none.
  const std::string wanted(unique_id, strnlen(unique_id, id_length));
  std::unique_ptr<VideoCaptureModule::DeviceInfo> devices =
      VideoCaptureFactory::CreateDeviceInfo(ViETraceId(engine_id_, -1));
  bool listed = false;
  for (uint32_t i = 0; devices && i < devices->NumberOfDevices() && !listed; ++i) {
    char name[256] = {};
    char id[256] = {};
    if (devices->GetDeviceName(i, name, sizeof(name), id, sizeof(id)) == 0) listed = wanted == id;
  }
  if (!listed) {
    VIE_LOG(kError, ViETraceId(engine_id_, -1), "Capture device NOT found by unique ID");
    return kViECaptureDeviceDoesNotExist;
  }
  std::unique_ptr<VideoCaptureModule> module = VideoCaptureFactory::Create(ViETraceId(engine_id_, -1), wanted.c_str());
  if (!module) return kViECaptureDeviceUnknownError;
  return CreateModuleCapturer(ViECapturer::Kind::kCamera, std::move(module), nullptr, capture_id);
}

int32_t ViEInputManager::CreateCaptureDevice(VideoCaptureModule& module, int32_t& capture_id) {
  return CreateModuleCapturer(ViECapturer::Kind::kAttachedModule, nullptr, &module, capture_id);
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

int32_t ViEInputManager::NumberOfCaptureDevices() const { return 0; }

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

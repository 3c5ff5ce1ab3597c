#pragma once
// Owns the capturers of one engine by capture id (4097 to 4127) and finds the capturer that delivers to a
// given frame sink. Per-capture-id operations hold the manager lock shared through ViEInputManagerScoped, so
// no capturer is deleted under them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "system_wrappers/shared_mutex.h"
#include "video_engine/capture/vie_capturer.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class Clock;
class ProcessThread;
class ViECapturer;
class ViEFrameCallback;
class ViEFrameProviderBase;

constexpr int32_t kFirstCaptureId = 4097;
constexpr int32_t kMaxCapturers = 31;

// Where capturers get their capture modules and the engine its camera list; tests give their own.
struct CaptureModuleFactory {
  std::function<std::unique_ptr<VideoCaptureModule::DeviceInfo>(int32_t trace_id)> device_info;
  // `backend` is VideoCaptureFactory::kDirectShow or kMediaFoundation.
  std::function<std::unique_ptr<VideoCaptureModule>(int32_t trace_id, const char* device_id, int32_t backend)> camera;
  std::function<std::unique_ptr<VideoCaptureModule>(int32_t trace_id)> screen;
  // The platform's modules.
  static CaptureModuleFactory Platform();
};

class ViEInputManager {
 public:
  ViEInputManager(int32_t engine_id, Clock& clock, CaptureProcessorFactory processors,
                  ProcessThread* process_thread = nullptr, CaptureModuleFactory modules = {});
  ~ViEInputManager();
  ViEInputManager(const ViEInputManager&) = delete;
  ViEInputManager& operator=(const ViEInputManager&) = delete;

  // Results: 0, or the capture interface's error code.
  int32_t CreateExternalCaptureDevice(int32_t& capture_id, ViEExternalCapture*& external);
  int32_t CreatePullCaptureDevice(int32_t& capture_id, ExternalPullSource* source);
  int32_t CreateScreenCaptureDevice(int32_t& capture_id);
  // A camera by its whole unique id; `fail` (may be null) hears why the camera cannot be used.
  int32_t CreateCaptureDevice(const char* unique_id, uint32_t id_length, int32_t& capture_id, int32_t camera_mode,
                              CaptureFailNotify* fail = nullptr);
  int32_t CreateCaptureDevice(VideoCaptureModule& module, int32_t& capture_id);
  int32_t DestroyCaptureDevice(int32_t capture_id);

  // The camera list; null when the platform has none. It lives as long as the manager.
  VideoCaptureModule::DeviceInfo* devices() const { return devices_.get(); }
  int32_t RefreshCaptureDevices();
  int32_t NumberOfCaptureDevices() const;
  int32_t GetCaptureDevice(uint32_t list_number, char* name, uint32_t name_length, char* unique_id,
                           uint32_t unique_id_length) const;
  int32_t NumberOfCapabilities(const char* unique_id) const;
  int32_t GetCaptureCapability(const char* unique_id, uint32_t index, CaptureCapability& capability) const;
  // The device's rotation in degrees; an unknown rotation code leaves `degrees` as it was.
  int32_t GetOrientation(const char* unique_id, int32_t& degrees) const;
  // The best frame rate the camera offers near width x height.
  int32_t QueryCameraCapability(const char* unique_id, uint32_t width, uint32_t height, uint32_t& frame_rate) const;

  // Called with the manager lock held shared (through ViEInputManagerScoped).
  ViECapturer* ViECapturePtr(int32_t capture_id) const;
  ViEFrameProviderBase* ViEFrameProvider(const ViEFrameCallback* callback) const;

  int32_t engine_id() const { return engine_id_; }

 private:
  friend class ViEInputManagerScoped;
  bool GetFreeCaptureId(int32_t& capture_id);
  int32_t Insert(int32_t capture_id, std::unique_ptr<ViECapturer> capturer);
  // A capturer over a capture module (owned, or the application's when `attached`).
  int32_t CreateViECapture(ViECapturer::Kind kind, CaptureBackend module, int32_t& capture_id);
  // Whether a capturer already has the camera open.
  bool CameraAllocated(const std::string& unique_id) const;
  ProcessThread* const process_thread_;
  const CaptureModuleFactory modules_;
  // The camera list, made once; capturers use it to choose their back-end.
  std::unique_ptr<VideoCaptureModule::DeviceInfo> devices_;

  const int32_t engine_id_;
  Clock& clock_;
  CaptureProcessorFactory processors_;
  mutable ovx_engine::SharedMutex manager_lock_;
  mutable ovx_engine::SharedMutex map_lock_;
  std::map<int32_t, std::unique_ptr<ViECapturer>> capturers_;
};

class ViEInputManagerScoped {
 public:
  explicit ViEInputManagerScoped(const ViEInputManager& manager);
  ~ViEInputManagerScoped();
  ViEInputManagerScoped(const ViEInputManagerScoped&) = delete;
  ViEInputManagerScoped& operator=(const ViEInputManagerScoped&) = delete;

  ViECapturer* Capture(int32_t capture_id) const { return manager_.ViECapturePtr(capture_id); }
  ViEFrameProviderBase* FrameProvider(const ViEFrameCallback* callback) const {
    return manager_.ViEFrameProvider(callback);
  }

 private:
  const ViEInputManager& manager_;
};

}  // namespace ovx_engine

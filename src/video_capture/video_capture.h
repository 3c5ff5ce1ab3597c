#pragma once
// The capture module interface: one camera or screen source, driven by the engine's capturer. A back-end
// opens its device and runs its grab thread; everything between a grabbed picture and the capturer is the
// common base (video_capture_impl.h).
#include <cstdint>
#include <memory>
#include <string>

#include "utility/module.h"
#include "video_capture/video_capture_defines.h"
#include "video_processing/preprocess/frame_preprocessor.h"

namespace ovx_engine {

class VideoCaptureModule : public Module, public ControlVideoSourceCallback {
 public:
  // The devices of one kind and their capabilities.
  class DeviceInfo {
   public:
    virtual ~DeviceInfo() = default;
    virtual int32_t Init() = 0;
    virtual uint32_t NumberOfDevices() = 0;
    // Fills the device's name, unique id and product id (each zero-terminated; a pointer may be null). -1 for
    // a number beyond the list or a text that does not fit.
    virtual int32_t GetDeviceName(uint32_t device_number, char* name, uint32_t name_length, char* unique_id,
                                  uint32_t unique_id_length, char* product_id = nullptr,
                                  uint32_t product_id_length = 0) = 0;
    // The forms the device monitor polls with: a list may keep its enumeration between polls and look again
    // only when the devices changed.
    virtual uint32_t NumberOfDevicesMonitor() { return NumberOfDevices(); }
    virtual int32_t GetDeviceNameMonitor(uint32_t device_number, char* name, uint32_t name_length, char* unique_id,
                                         uint32_t unique_id_length, char* product_id = nullptr,
                                         uint32_t product_id_length = 0) {
      return GetDeviceName(device_number, name, name_length, unique_id, unique_id_length, product_id,
                           product_id_length);
    }
    // 1 when the set of USB devices changed since the last check, or when the list cannot tell.
    virtual int32_t USBDeviceChange() { return 1; }
    virtual int32_t NumberOfCapabilities(const char* device_unique_id) = 0;
    virtual int32_t GetCapability(const char* device_unique_id, uint32_t capability_number,
                                  VideoCaptureCapability& capability) = 0;
    virtual int32_t GetOrientation(const char* device_unique_id, int32_t& orientation) = 0;
    // The capability closest to the request: the first form prefers sizes with a side a multiple of 16, the
    // second (the one the back-ends and the engine use) prefers MJPEG above 1280x720 at 20 fps and more.
    // Returns its number, or -1.
    virtual int32_t GetBestMatchedCapability(const char* device_unique_id, const VideoCaptureCapability& requested,
                                             VideoCaptureCapability& resulting) = 0;
    virtual int32_t GetBestMatchedCapabilityNew(const char* device_unique_id, const VideoCaptureCapability& requested,
                                                VideoCaptureCapability& resulting) = 0;
    // The ids under which the Media Foundation and the DirectShow back-end know the camera (either may stay
    // empty); -1 for a camera not in the list.
    virtual int32_t GetWinDeviceName(const char* /*device_unique_id*/, std::string& media_foundation_id,
                                     std::string& direct_show_id) {
      media_foundation_id.clear();
      direct_show_id.clear();
      return -1;
    }
    // Which back-end opens this device: 0 Media Foundation, 1 DirectShow.
    virtual int32_t GetCameraMode(const VideoCaptureCapability& /*capability*/, const char* /*device_unique_id*/) {
      return 0;
    }
    virtual void RequestSwitchCameraMode(const char* /*device_unique_id*/) {}
    virtual int32_t ShowCaptureSettingsDialogBox(const char* device_unique_id, const char* title, void* parent_window,
                                                 uint32_t x, uint32_t y) = 0;
  };

  ~VideoCaptureModule() override = default;

  virtual int32_t RegisterCaptureDataCallback(VideoCaptureDataCallback* callback) = 0;
  virtual int32_t DeRegisterCaptureDataCallback() = 0;
  virtual int32_t RegisterCaptureFrameCallback(VideoCaptureDataCallback* callback, int32_t frame_type) = 0;
  virtual int32_t DeRegisterCaptureFrameCallback(int32_t frame_type) = 0;
  virtual int32_t RegisterCaptureCallback(VideoCaptureFeedBack* callback) = 0;
  virtual int32_t RegisterCaptureFailCallback(CaptureFailNotify* callback) = 0;
  virtual int32_t DeRegisterCaptureCallback() = 0;
  virtual int32_t DeRegisterCaptureFailCallback() = 0;
  virtual int32_t RegisterRestartCaptureCallback(RestartCaptureCallback* callback) = 0;
  virtual int32_t DeRegisterRestartCaptureCallback() = 0;

  virtual int32_t SetCaptureDSDeinterleave(int32_t /*enable*/) { return 0; }
  virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
  virtual int32_t RestartCapture() = 0;
  virtual int32_t StopCapture() = 0;
  virtual bool CaptureStarted() = 0;
  virtual int32_t GetCaptureSettings(VideoCaptureCapability& settings) = 0;
  virtual int32_t DynamicSetCaptureParams(const VideoCaptureCapability& /*capability*/) { return -1; }
  virtual int32_t SetCapturePreview(int32_t /*enable*/) { return -1; }
  // The module's own preview window: no module of this platform draws one.
  virtual int32_t SetCapturePreviewDisplayMode(int32_t /*mode*/) { return -1; }
  // Turns a camera that can turn itself; the modules of this platform have none and accept the request.
  virtual int32_t RotateCamera(int32_t /*fixed_layout*/, int32_t /*rotate_preview*/) { return 0; }
  // The hook and the dump object that see each grabbed picture as the device delivered it (null removes one,
  // waiting for a call in progress).
  virtual void SetCapInputDataHook(DataHook* hook) = 0;
  virtual void SetCapInputPreRecord(DataHook* record) = 0;
  virtual int32_t OpenFlashLight(int32_t /*on*/) { return -1; }

  // A still picture delivered at frame_rate (1 to 60) while the device delivers nothing.
  virtual int32_t SetDeviceImage(const VideoFrame& image, int32_t frame_rate) = 0;
  virtual const char* CurrentDeviceName() const = 0;
  virtual VideoCaptureCapability CurrentDeviceCfgCap() const = 0;
  virtual int32_t GetChrCapStatistics(CaptureModuleStatistics* statistics) = 0;
  virtual int32_t SetChrCapStatistics(const CaptureModuleStatistics* statistics) = 0;
  // Codes 0, 5, 10 and 15 turn the rotation off; others change nothing.
  virtual int32_t SetCaptureRotation(int32_t code) = 0;
  virtual int32_t EnableFrameRateCallback(bool enable) = 0;
  virtual int32_t EnableNoPictureAlarm(bool enable) = 0;
  // 1 camera, 2 screen.
  virtual int32_t GetCaptureType() const { return 1; }

  // The face a back-end's grab thread uses.
  virtual VideoCaptureExternal& External() = 0;
};

// What the platform offers. On systems without cameras the list is empty and creation fails.
class VideoCaptureFactory {
 public:
  // The back-ends a camera module can be made for; any other value means Media Foundation.
  static constexpr int32_t kDefault = 0;  // DirectShow
  static constexpr int32_t kDirectShow = 1;
  static constexpr int32_t kMediaFoundation = 2;
  // A camera module for the back-end's device id; null when it cannot be opened.
  static std::unique_ptr<VideoCaptureModule> Create(int32_t id, const char* device_unique_id,
                                                    int32_t backend = kDefault);
  // A desktop capture module (the "screen" device); null where there is no desktop.
  static std::unique_ptr<VideoCaptureModule> CreateScreen(int32_t id);
  static std::unique_ptr<VideoCaptureModule::DeviceInfo> CreateDeviceInfo(int32_t id);
};

}  // namespace ovx_engine

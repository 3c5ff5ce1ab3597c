#pragma once
// The common base of every capture back-end. Back-ends open their device, run their grab thread and hand
// each picture to IncomingFrame; the base converts it to I420, decimates to the highest rate a consumer asks
// for, and delivers it. Process (on the engine's module thread) reports the frame rate, raises and clears the
// no-picture alarm, writes a status line, sends the device image while the camera is silent, and asks the
// capturer to restart the camera or switch its mode when frames stop.
//
// Locks: the API lock before the frame lock. IncomingFrame and Process hold the frame lock for their whole
// work, so the data and feedback callbacks run under it and must not register or deregister callbacks of this
// module. The frame-callback lock guards the coded-frame callbacks; the rate lock the rate requests. The
// failure, restart and coded-frame callbacks sit in slots whose clearing waits for a running call.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "system_wrappers/callback_slot.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "video_capture/video_capture.h"
#include "video_processing/preprocess/video_decimator.h"

namespace ovx_engine {

class VideoCaptureImpl : public VideoCaptureModule, public VideoCaptureExternal {
 public:
  VideoCaptureImpl(int32_t id, const Clock& clock = RealClock());
  ~VideoCaptureImpl() override;
  VideoCaptureImpl(const VideoCaptureImpl&) = delete;
  VideoCaptureImpl& operator=(const VideoCaptureImpl&) = delete;

  // Module
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  // VideoCaptureModule
  int32_t RegisterCaptureDataCallback(VideoCaptureDataCallback* callback) override;
  int32_t DeRegisterCaptureDataCallback() override;
  int32_t RegisterCaptureFrameCallback(VideoCaptureDataCallback* callback, int32_t frame_type) override;
  int32_t DeRegisterCaptureFrameCallback(int32_t frame_type) override;
  int32_t RegisterCaptureCallback(VideoCaptureFeedBack* callback) override;
  int32_t RegisterCaptureFailCallback(CaptureFailNotify* callback) override;
  int32_t DeRegisterCaptureCallback() override;
  int32_t DeRegisterCaptureFailCallback() override;
  int32_t RegisterRestartCaptureCallback(RestartCaptureCallback* callback) override;
  int32_t DeRegisterRestartCaptureCallback() override;
  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t RestartCapture() override { return 0; }
  int32_t StopCapture() override { return -1; }
  bool CaptureStarted() override { return false; }
  int32_t GetCaptureSettings(VideoCaptureCapability& /*settings*/) override { return 0; }
  int32_t SetDeviceImage(const VideoFrame& image, int32_t frame_rate) override;
  const char* CurrentDeviceName() const override { return device_unique_name_.c_str(); }
  VideoCaptureCapability CurrentDeviceCfgCap() const override;
  int32_t GetChrCapStatistics(CaptureModuleStatistics* statistics) override;
  int32_t SetChrCapStatistics(const CaptureModuleStatistics* statistics) override;
  int32_t SetCaptureRotation(int32_t code) override;
  int32_t EnableFrameRateCallback(bool enable) override;
  int32_t EnableNoPictureAlarm(bool enable) override;
  void SetCapInputDataHook(DataHook* hook) override { input_hook_.Set(hook); }
  void SetCapInputPreRecord(DataHook* record) override { input_record_.Set(record); }
  VideoCaptureExternal& External() override { return *this; }

  // ControlVideoSourceCallback
  int32_t CVS_SetResolution(uint16_t /*requester_id*/, uint32_t /*width*/, uint32_t /*height*/) override { return 0; }
  int32_t CVS_SetFrameRate(uint16_t requester_id, uint32_t frame_rate) override;

  // VideoCaptureExternal
  int32_t IncomingFrame(const uint8_t* data, int32_t length, const VideoCaptureCapability& frame_info,
                        int32_t deinterleave, int64_t captureTime) override;
  int32_t IncomingFrameTexture(const int32_t (&words)[6]) override;
  int32_t IncomingFrameCoded(const uint8_t* data, int32_t length, const VideoCaptureCapability& frame_info,
                             int32_t flag) override;
  int32_t QueryConsumerMaximum(int32_t* value) override;
  int32_t CheckDropFrame() override;
  int32_t RequestCameraModeSwitch() override;

  // Called by the back-ends when the device refuses them.
  void NotifyDeviceNoPermission();
  void NotifyDeviceBusy();
  void NotifyOpenCameraFailed();

  // Arrivals in the last two seconds per second, from the arrival history; for the status line and tests.
  uint32_t ComputeArrivalRate(int64_t now_ms) const;

  // Whether the system counts as Windows 7, for the camera-mode switch; the Windows back-ends set it.
  void SetIsWindows7(bool is_windows7) { is_windows7_ = is_windows7; }

 protected:
  int32_t id() const { return id_; }
  void SetDeviceUniqueName(std::string name) { device_unique_name_ = std::move(name); }
  VideoCaptureCapability RequestedCapability() const;
  // Back-ends that choose the device's capability themselves record the request and their choice here.
  void SetCaptureCapabilities(const VideoCaptureCapability& requested, const VideoCaptureCapability& current);
  const Clock& clock() const { return clock_; }

 private:
  static constexpr int kArrivalHistory = 90;

  void NotifyFail(CaptureFailReason reason, const char* what);
  void PushArrivalTime(int64_t now_ms);
  struct Resume {
    bool restart = false;
    bool switch_mode = false;
  };
  Resume TryResumForNoFrame(uint32_t arrival_rate);
  int32_t ProcessLocked(Resume& resume);
  bool NeedCameraModeSwitch() const;
  uint32_t InputRate();
  int32_t ConvertRawFrame(const uint8_t* data, int32_t length, const VideoCaptureCapability& frame_info,
                          int32_t deinterleave);
  void LineDouble(uint32_t width, uint32_t height);

  const int32_t id_;
  const Clock& clock_;
  std::string device_unique_name_;

  ovx_engine::Mutex api_lock_;
  ovx_engine::Mutex frame_lock_;           // frame intake, Process and the data and feedback callbacks
  ovx_engine::Mutex frame_callback_lock_;  // coded-frame callbacks and the coded frame
  ovx_engine::Mutex rate_lock_;            // rate requests

  VideoCaptureCapability requested_;
  VideoCaptureCapability frame_info_;
  // Filled for each coded frame and swapped with the receiver's; it keeps the memory that comes back.
  CodedFrameHolder coded_frame_;

  VideoCaptureDataCallback* data_callback_ = nullptr;
  VideoCaptureFeedBack* feedback_callback_ = nullptr;
  CallbackSlot<CaptureFailNotify> fail_callback_;
  CallbackSlot<RestartCaptureCallback> restart_callback_;
  CallbackSlot<DataHook> input_hook_;
  CallbackSlot<DataHook> input_record_;
  std::map<int32_t, VideoCaptureDataCallback*> frame_callbacks_;

  VideoFrame capture_frame_;
  VideoFrame device_image_;
  int32_t device_image_interval_ms_ = 0;
  int64_t last_device_image_ms_ = 0;

  bool frame_rate_report_ = false;
  bool no_picture_alarm_ = false;
  int32_t alarm_state_ = 0;  // 0 raised, 1 cleared
  int64_t last_rate_report_ms_;
  int64_t last_process_ms_;
  int64_t last_status_ms_;

  std::array<int64_t, kArrivalHistory> arrivals_ms_{};  // newest first
  int64_t sampled_newest_ms_ = 0;
  int32_t rotation_ = 0;
  int64_t last_delivery_ms_;
  int64_t last_render_ms_ = -1;

  std::map<uint16_t, uint32_t> rate_requests_;
  VPMVideoDecimator decimator_;
  VPMVideoDecimator drop_query_decimator_;

  // Statistics, written by the grab thread and read by the engine.
  std::atomic<uint64_t> frames_in_{0};
  std::atomic<uint64_t> late_frames_{0};
  std::atomic<uint32_t> overtime_ms_{0};
  int64_t previous_frame_ms_ = 0;
  bool previous_frame_valid_ = false;
  uint32_t frames_this_second_ = 0;
  int64_t second_start_ms_;
  std::atomic<uint32_t> measured_rate_{0};

  int32_t restart_count_ = 0;
  int32_t mode_switch_count_ = 0;
  int32_t seconds_without_frames_ = 0;
  bool is_windows7_ = false;
};

}  // namespace ovx_engine

#pragma once
// One picture source of the engine: an external capturer fed by the application (pushed or pulled), or a
// capture module. Its "ViECaptureThread" takes the newest picture (a newer one replaces one not yet taken),
// runs the pre-processing chain and the capture hooks, and delivers it to every sink: encoders and previews.
//
// Locks: the deliver lock guards the intake slot; the capture lock the processing switches and hooks while a
// picture goes through them (the denoiser's own lock inside it); the provider lock the sinks. The coded lock
// holds a module's coded frame while it goes to the sinks, on the module's thread, before the provider lock.
//
// vie_capturer.cc holds its set-up, start and stop, the intake and the camera restarts; capture_delivery.cc the
// capture thread's turn, its switches and hooks and the statistics.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_engine/capture/capture_denoiser.h"
#include "video_engine/capture/capture_module_source.h"
#include "video_engine/capture/frame_provider.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/common/i420_frame.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class Clock;

// The pre-processing modules a capturer runs pictures through: background blur or replacement, brightening,
// beauty and denoising, deflickering. The capturer keeps one while any switch or parameter needs it.
class CaptureProcessor {
 public:
  virtual ~CaptureProcessor() = default;
  virtual int32_t SetProcessParams(const CaptureProcessParams& params) = 0;
  // 0 when the picture was processed; kMaskNotReady drops the picture.
  virtual int32_t BackgroundProcess(VideoFrame& picture) = 0;
  virtual int32_t Brighten(VideoFrame& picture) = 0;
  virtual int32_t FaceBeauty(VideoFrame& picture) = 0;
  virtual int32_t Denoise(VideoFrame& picture) = 0;
  virtual int32_t Deflicker(VideoFrame& picture) = 0;
  // The denoising filter run as many times as it asks, unless face beauty takes its place.
  virtual int32_t MultiFrameDenoise(VideoFrame& picture) { return 0; }
  static constexpr int32_t kMaskNotReady = -8;
};
using CaptureProcessorFactory = std::unique_ptr<CaptureProcessor> (*)(int32_t trace_id);

class ViECapturer : public ViEFrameProviderBase, public ViEExternalCapture, public RestartCaptureCallback {
 public:
  enum class Kind { kPushExternal, kPullExternal, kScreen, kCamera, kAttachedModule };

  ViECapturer(int32_t capture_id, int32_t engine_id, Kind kind, Clock& clock, CaptureProcessorFactory processors,
              ExternalPullSource* pull_source = nullptr);
  ~ViECapturer() override;

  // The capture module of a screen, camera or attached-module capturer; given before Init.
  void SetModuleSource(std::unique_ptr<CaptureModuleSource> source);
  // Where the module source hands raw pictures and restart requests.
  CaptureModuleSource::Callbacks ModuleCallbacks();
  int32_t Init();
  Kind kind() const { return kind_; }

  int32_t SetCaptureParam(const CaptureCapability& capability);
  CaptureCapability capture_param() const;
  // Start and stop are serialised with each other and with the camera-mode watch's restart.
  int32_t StartProc();
  int32_t StopProc();
  bool Started() const { return started_.load(); }
  int32_t CurrentDeviceCfgCap(CaptureCapability& capability) const;
  // The unique id of the camera or module device; null for an external capturer.
  const char* CurrentDeviceName() const;
  // The capture module last started; null for an external capturer.
  VideoCaptureModule* GetCaptureModule() const;
  void DeregisterCapFail();
  int32_t SetCapDevCfgStatus(int32_t status) {
    cfg_status_.store(status);
    return status;
  }
  int32_t SetCaptureDeviceImage(const VideoFrame& image);
  // The late-frame interval of the capture modules: 0 when all take it (or there are none), else 1.
  int32_t SetChrCapStatistics(uint32_t overtime_ms);
  // Forwarded to the active capture module: 0 without one.
  int32_t RotateCamera(int32_t fixed_layout, int32_t rotate_preview);
  // The active capture module's preview window; -1 without one.
  int32_t SetCapturePreviewDisplayMode(int32_t mode);

  // RestartCaptureCallback, from the capture module's threads: the watch thread restarts the camera, on the
  // back-end the device list then chooses; a switch request first flips that choice.
  void RestartCamera() override;
  void SwitchCameraMode() override;

  // Push intake of one application picture.
  // A picture the capturer found no memory for; otherwise -1 on failure.
  static constexpr int32_t kNoPictureMemory = -2;
  int32_t ViECaptureIncomingFrame(const uint8_t* data, const CaptureCapability& capability);
  // ViEExternalCapture: pictures described by their raw type.
  int32_t IncomingFrame(const uint8_t* data, uint32_t length, uint16_t width, uint16_t height, int32_t raw_type,
                        uint64_t capture_time_ms) override;

  // Pre-processing switches.
  int32_t SetProcessParams(const CaptureProcessParams& params);
  int32_t EnableDenoising(bool enable);
  int32_t EnableDeflickering(bool enable);

  // Hooks. The data hook and the output dump object share one slot.
  void RegisterCapDataHook(DataHook* hook) { data_hook_.Set(hook); }
  void DeregisterCapDataHook() { data_hook_.Clear(); }
  void SetCapOutPreRecord(DataHook* record) { data_hook_.Set(record); }
  // The render hook gets each picture in `format` (0 I420, 15 RGBA, 19 BGRA).
  int32_t RegisterCapDataRenderHook(DataHook* hook, int32_t format);
  void DeregisterCapDataRenderHook() { render_hook_.Clear(); }
  // The input hooks of pushed pictures (target 1, the external source) or those of the capture modules.
  void SetCapInputDataHook(DataHook* hook, bool external_target);
  void SetCapInputPreRecord(DataHook* record, bool external_target);
  void RegisterCapFirFrame(CapFirFrame* callback);
  void DeregisterCapFirFrame();

  int32_t RegisterObserver(CaptureObserver* observer);
  int32_t DeRegisterObserver();
  bool HasObserver() const;

  ChrCaptureStatistics Statistics() const;

 protected:
  // With the device-configuration status set, a started camera whose request leaves size or rate open is
  // restarted when its sinks come to prefer settings it does not deliver.
  int32_t FrameCallbackChanged() override;

 private:
  bool ViECaptureProcess();
  bool ViECaptureGetFrame();
  void DeliverI420Frame(VideoFrame& picture);
  void RunHooks(VideoFrame& picture);
  void CaptureRenderHook(VideoFrame& picture);
  // Converts application bytes into the intake slot, under the deliver lock.
  int32_t ConvertIntoSlot(const uint8_t* data, uint64_t length, uint32_t width, uint32_t height, int32_t raw_type);
  void UpdateProcessorNeed();
  // Module intake: the picture is swapped into the intake slot.
  void TakeModuleFrame(VideoFrame& frame);
  // A texture record waits in its own slot (the newest wins) for the capture thread.
  void TakeTextureFrame(const CaptureTextureFrame& frame);
  // Coded pictures are taken over by a swap and handed on at once, on the module's thread.
  void TakeCodedFrame(CodedFrameHolder& frame);
  // Capture time once a second, 0 otherwise; under the deliver lock.
  void StampCaptureTime(VideoFrame& frame, int64_t now_ms);
  int32_t StartLocked();
  int32_t StopLocked();
  // One turn of the camera-mode watch thread.
  bool ViECamModeSwitchProcess();

  const Kind kind_;
  Clock& clock_;
  CaptureProcessorFactory processor_factory_;
  ExternalPullSource* const pull_source_;
  // What the capture thread pulls into, made at the first pull. A member, not a thread_local: MinGW's emulated
  // thread storage is freed before a thread's destructors run, which then free it again.
  std::vector<uint8_t> pull_buffer_;

  std::atomic<bool> started_{false};
  mutable ovx_engine::Mutex param_lock_;
  CaptureCapability requested_;
  uint64_t external_buffer_size_ = 0;

  // Intake slot and its signal.
  ovx_engine::Mutex deliver_lock_;
  ovx_engine::ConditionVariable capture_event_;
  VideoFrame captured_;
  bool captured_ready_ = false;
  CaptureTextureFrame texture_;
  bool texture_pending_ = false;
  int64_t last_stamp_ms_ = -1;
  // The coded frame being handed on; its lock is held for the delivery and comes before the provider lock.
  ovx_engine::Mutex coded_lock_;
  CodedFrameHolder coded_;

  std::unique_ptr<ThreadWrapper> thread_;
  std::atomic<bool> alive_{false};
  VideoFrame deliver_;

  // Screen, camera and attached-module capturers; stopped before the capture thread.
  std::unique_ptr<CaptureModuleSource> module_source_;
  ovx_engine::Mutex start_stop_lock_;
  std::atomic<int32_t> cfg_status_{0};

  // Camera restarts: the request and its signal, and the thread that acts on them.
  ovx_engine::Mutex restart_lock_;
  ovx_engine::ConditionVariable mode_event_;
  bool mode_signalled_ = false;
  bool restart_requested_ = false;
  std::unique_ptr<ThreadWrapper> mode_watch_thread_;
  bool mode_watch_alive_ = true;

  // Processing switches, hooks and their buffers, under the capture lock.
  mutable ovx_engine::Mutex capture_lock_;
  std::unique_ptr<CaptureProcessor> processor_;
  CaptureProcessParams params_;
  bool denoising_ = false;
  bool deflickering_ = false;
  bool background_message_ = true;  // the next missing background mask is logged
  HookSlot data_hook_;
  HookSlot render_hook_;
  std::atomic<int32_t> render_hook_format_{0};
  PictureScratch render_hook_buffer_;
  HookSlot input_hook_;
  HookSlot input_pre_record_;
  // What the input hooks are shown of a pushed picture; its lock is held through the conversion and comes before
  // the deliver lock.
  ovx_engine::Mutex input_copy_lock_;
  PictureScratch input_copy_;
  CallbackSlot<CapFirFrame> first_frame_;
  // The size last announced to the first-picture callback (width in the upper half); 0 for none.
  std::atomic<uint64_t> announced_size_{0};

  CaptureDenoiser denoiser_;

  mutable ovx_engine::Mutex observer_lock_;
  CaptureObserver* observer_ = nullptr;

  // Statistics.
  std::atomic<uint32_t> frames_delivered_{0};
  uint32_t second_counter_ = 0;
  int64_t rate_window_ms_ = 0;
  std::atomic<uint32_t> frame_rate_{0};
  std::atomic<uint32_t> intake_delay_ms_{0};
  std::atomic<uint16_t> preprocess_max_ms_{0};
  uint64_t preprocess_sum_ms_ = 0;
  uint64_t preprocess_count_ = 0;
  std::atomic<uint16_t> preprocess_avg_ms_{0};
  std::atomic<uint32_t> last_width_{0};
  std::atomic<uint32_t> last_height_{0};
};

}  // namespace ovx_engine

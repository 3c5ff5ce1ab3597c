#pragma once
// The DirectShow camera back-end. Its graph holds exactly two filters, the camera's capture filter and a
// sample grabber; the camera is set to the capability that best matches the request, its capture pin is
// connected to the grabber, and the grabber's callback (grabber_cb.h) hands each sample to the capture base.
// A crossbar upstream of the camera is routed from its composite input to its video decoder.
//
// Threads: the engine's threads call the operations; the DirectShow streaming thread runs the grabber
// callback. Locks: the graph lock guards the graph and the settings pushed into each new callback; it is taken
// before the base's locks. A call from inside a frame callback waits for the graph lock a bounded time only,
// since the thread holding it may be stopping the graph and so waiting for that callback to return; it then
// fails (or, for a setter, changes nothing) with a log line. A source filter's stop waits for its streaming
// thread, so a stop asked for from a frame callback is carried out on a thread of its own while the callback
// hands on nothing more, and the graph is not rebuilt from a frame callback. The graph is stopped and the
// callback detached before a callback is replaced, so no sample reaches one that is gone.
#include <windows.h>

#include <dshow.h>
#include <qedit.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "system_wrappers/mutex.h"
#include "system_wrappers/timed_mutex.h"
#include "video_capture/video_capture_impl.h"
#include "video_capture/windows/device_info_ds.h"
#include "video_capture/windows/grabber_cb.h"

namespace ovx_engine {

// Results of Init and StartCapture, as the engine reports them.
enum class DsCaptureResult : uint32_t {
  kOk = 0,
  kBadDevice = 0x8F000001,  // id too long, or the device information is not ready
  kNoGraph = 0x8F000002,    // a graph element could not be created or added
  kNoPin = 0x8F000003,      // the camera has no capture pin, or the grabber no free input
  kNoOutput = 0x8F000004,   // the camera cannot be set to the capability
  kRebuildFailed = 0x80000003,
  kDeviceBusy = 0x80000004,
  kStartFailed = 0x80000005,
};

class VideoCaptureDS final : public VideoCaptureImpl {
 public:
  explicit VideoCaptureDS(int32_t id, const Clock& clock = RealClock());
  ~VideoCaptureDS() override;

  // Builds the graph for the camera with this unique id (its device path) and sets the default capability;
  // the graph does not run yet. 0 or a DsCaptureResult.
  int32_t Init(int32_t id, const char* device_unique_id);

  int32_t SetCaptureDSDeinterleave(int32_t enable) override;
  void SetCapInputDataHook(DataHook* hook) override;
  void SetCapInputPreRecord(DataHook* record) override;
  // Rebuilds the graph when the capability changed (or the last build failed), then runs it.
  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  // Stop, then start with the requested capability; the start's result.
  int32_t RestartCapture() override;
  // -1 when there is no graph to stop or it refuses. From a frame callback the stop is only begun.
  int32_t StopCapture() override;
  int32_t SetCapturePreview(int32_t enable) override;
  // Only the frame rate can change while running; another size changes nothing. 0, or -1 when called from
  // a frame callback while the graph is busy.
  int32_t DynamicSetCaptureParams(const VideoCaptureCapability& capability) override;
  bool CaptureStarted() override;
  int32_t GetCaptureSettings(VideoCaptureCapability& settings) override;
  int32_t OpenFlashLight(int32_t on) override;

  // Unique ids are kept in buffers of this size, with their terminating zero.
  static constexpr size_t kUniqueNameLength = 1024;

 private:
  // The graph lock; false when it was not had in time (only from inside a frame callback).
  class GraphLock {
   public:
    explicit GraphLock(VideoCaptureDS& module);
    explicit operator bool() const { return lock_.owns_lock(); }

   private:
    std::unique_lock<ovx_engine::TimedMutex> lock_;
  };

  int32_t StopFromFrameCallback();
  // Waits for a stop that a frame callback asked for; not on the streaming thread, nor under graph_lock_.
  void JoinStopper();
  bool StopPending();

  // Under graph_lock_.
  DsCaptureResult BuildGraph(bool log_all);
  void DestroyCapture();
  int32_t SetCameraOutput(const VideoCaptureCapability& requested);
  bool SetStreamFormat(const VideoCaptureCapabilityWindows& windows, VideoCaptureCapability& matched,
                       AM_MEDIA_TYPE*& chosen);
  void InstallCallback(const VideoCaptureCapability& matched, uint32_t requested_fps);
  void DropCallback();

  const int32_t module_id_;
  const Clock& clock_;
  DeviceInfoWindows _dsInfo;
  std::string unique_name_;

  ovx_engine::TimedMutex graph_lock_;
  Microsoft::WRL::ComPtr<ICaptureGraphBuilder2> capture_graph_builder_;
  Microsoft::WRL::ComPtr<IAMCrossbar> crossbar_;
  Microsoft::WRL::ComPtr<IBaseFilter> _captureFilter;
  Microsoft::WRL::ComPtr<IGraphBuilder> _graphBuilder;
  Microsoft::WRL::ComPtr<IMediaControl> media_control_;
  Microsoft::WRL::ComPtr<IPin> _inputSendPin;
  Microsoft::WRL::ComPtr<IPin> _outputCapturePin;
  Microsoft::WRL::ComPtr<ISampleGrabber> _grabber;
  Microsoft::WRL::ComPtr<IBaseFilter> grabber_filter_;
  grabberCB* grabber_callback_ = nullptr;  // one reference held
  bool connected_ = false;                 // the camera output is set and connected for requested_
  VideoCaptureCapability requested_;

  ovx_engine::Mutex stopper_lock_;
  std::thread stopper_;  // stops the graph for a frame callback; under stopper_lock_
  std::atomic<bool> stopper_done_{true};

  int32_t deinterleave_ = 0;
  DataHook* data_hook_ = nullptr;
  DataHook* dump_object_ = nullptr;
};

}  // namespace ovx_engine

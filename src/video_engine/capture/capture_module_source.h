#pragma once
// A capturer's capture modules: the screen's module or one the application attached, or a camera with a
// Media Foundation and a DirectShow module of which the device list picks one at each start. The active
// module gets the capturer's callbacks and is registered for its periodic work at each start; all of it is
// taken back at stop, and also when a start fails, so a later start begins clean. Raw pictures go to the
// capturer's intake; the frame-rate reports and the no-picture alarm go to the capturer's observer, which is
// applied again at every start and follows a switch of back-end.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "system_wrappers/callback_slot.h"
#include "system_wrappers/mutex.h"
#include "video_capture/video_capture.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class ProcessThread;

// How a module hands out its pictures.
enum class CaptureFrameType : int32_t {
  kRaw = 0,          // raw pictures through the data callback
  kRawAndCoded = 2,  // both
  kCoded = 23,       // coded pictures only, through the frame callback
};

// One capture module, owned or the application's.
struct CaptureBackend {
  std::unique_ptr<VideoCaptureModule> owned;
  VideoCaptureModule* module = nullptr;
  CaptureFrameType frame_type = CaptureFrameType::kRaw;
  std::string device_id;

  explicit operator bool() const { return module != nullptr; }
  // A module the capturer made for `device_id`; the frame type follows from the module and the id.
  static CaptureBackend Owned(std::unique_ptr<VideoCaptureModule> module, std::string device_id);
  static CaptureBackend Attached(VideoCaptureModule& module);
};

class CaptureModuleSource : public VideoCaptureDataCallback, public VideoCaptureFeedBack {
 public:
  // Takes a raw picture; it may be swapped away.
  using FrameSink = std::function<void(VideoFrame&)>;

  // Where the modules' calls go. `restart` and `fail` may be null.
  struct Callbacks {
    FrameSink frames;
    std::function<void(const CaptureTextureFrame&)> textures;
    std::function<void(CodedFrameHolder&)> coded;  // takes the frame over by a swap
    RestartCaptureCallback* restart = nullptr;
    CaptureFailNotify* fail = nullptr;
  };

  // The screen's module or an attached one: started as it is.
  CaptureModuleSource(int32_t capture_id, CaptureBackend module, ProcessThread* process_thread, Callbacks callbacks);
  // A camera: either back-end may be absent; `devices` outlives the source.
  CaptureModuleSource(int32_t capture_id, VideoCaptureModule::DeviceInfo& devices, std::string unique_id,
                      CaptureBackend media_foundation, CaptureBackend direct_show, ProcessThread* process_thread,
                      Callbacks callbacks);
  ~CaptureModuleSource() override;
  CaptureModuleSource(const CaptureModuleSource&) = delete;
  CaptureModuleSource& operator=(const CaptureModuleSource&) = delete;

  int32_t Start(const CaptureCapability& requested);
  int32_t Stop();
  bool Started() const;
  // The module last started (the only one of a screen or attached source); null before a camera's first start.
  VideoCaptureModule* active() const;
  // How the active module hands out its pictures; raw before a camera's first start.
  CaptureFrameType active_frame_type() const;
  bool IsCamera() const { return devices_ != nullptr; }
  // Both back-ends of a camera exist, so the device list can switch between them.
  bool HasBothBackends() const { return media_foundation_ && direct_show_; }
  void RequestSwitchCameraMode();
  const std::string& unique_id() const { return unique_id_; }
  const char* CurrentDeviceName() const;
  int32_t CurrentCaptureCapability(CaptureCapability& capability) const;
  // The new request reaches a started module at once; otherwise it is used by the next start.
  void ApplyCapability(const CaptureCapability& requested);
  // The frame-rate reports and the alarm are on while an observer is present.
  void SetObserver(CaptureObserver* observer);
  void ClearFailNotify();
  int32_t SetDeviceImage(const VideoFrame& image, int32_t frame_rate);
  // The late-frame interval of every module: 0 when all take it, 1 when one refuses.
  int32_t SetChrCapStatistics(uint32_t overtime_ms);
  // Asked of the active module; 0 without one.
  int32_t RotateCamera(int32_t fixed_layout, int32_t rotate_preview);
  // Asked of the active module; -1 without one.
  int32_t SetCapturePreviewDisplayMode(int32_t mode);
  // Every module gets the input hook and dump object, so a switch of back-end keeps them.
  void SetCapInputDataHook(DataHook* hook);
  void SetCapInputPreRecord(DataHook* record);

  // VideoCaptureDataCallback
  void OnIncomingCapturedFrame(int32_t id, VideoFrame& frame, int32_t codec_type) override;
  void OnIncomingCapturedTextureFrame(int32_t id, const CaptureTextureFrame& frame) override;
  void OnIncomingCapturedCodedFrame(int32_t id, CodedFrameHolder& frame) override;
  // VideoCaptureFeedBack
  void OnCaptureFrameRate(int32_t id, uint32_t frame_rate) override;
  void OnNoPictureAlarm(int32_t id, int32_t alarm) override;

 private:
  // Makes the back-end the device list asks for the active one; -1 when it names none that exists.
  int32_t ChooseBackend(const VideoCaptureCapability& capability);
  int32_t StartActive(VideoCaptureCapability capability);
  void Register(CaptureBackend& backend);
  void Deregister(CaptureBackend& backend);
  void EnableFeedback(VideoCaptureModule& module, bool enable);
  template <class Fn>
  void ForEachModule(Fn&& fn);

  const int32_t capture_id_;
  VideoCaptureModule::DeviceInfo* const devices_ = nullptr;
  const std::string unique_id_;
  CaptureBackend single_;
  CaptureBackend media_foundation_;
  CaptureBackend direct_show_;
  ProcessThread* const process_thread_;
  const Callbacks callbacks_;

  // Start, stop and the choice of back-end; the modules never call back under it.
  mutable ovx_engine::Mutex lock_;
  CaptureBackend* active_ = nullptr;
  CaptureBackend* registered_ = nullptr;
  CallbackSlot<CaptureObserver> observer_;
  CaptureFailNotify* fail_ = nullptr;
};

// The module's capability record of an engine capture request.
VideoCaptureCapability ModuleCapability(const CaptureCapability& requested);

}  // namespace ovx_engine

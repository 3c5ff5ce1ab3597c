#pragma once
// A capturer's capture module: a camera or the screen it made, or a module the application attached. It
// registers the capturer's callbacks and the module's periodic work at each start and takes all of them back
// at stop, and also when a start fails, so a later start begins clean. Raw pictures go to the capturer's
// intake; the frame-rate reports and the no-picture alarm go to the capturer's observer, which is applied
// again at every start.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "system_wrappers/callback_slot.h"
#include "video_capture/video_capture.h"
#include "video_engine/interfaces/vie_types.h"

namespace ovx_engine {

class ProcessThread;

class CaptureModuleSource : public VideoCaptureDataCallback, public VideoCaptureFeedBack {
 public:
  // Takes a raw picture; it may be swapped away.
  using FrameSink = std::function<void(VideoFrame&)>;

  // `owned` is the module the capturer made; otherwise `attached` is the application's and stays its own.
  CaptureModuleSource(int32_t capture_id, std::unique_ptr<VideoCaptureModule> owned, VideoCaptureModule* attached,
                      ProcessThread* process_thread, FrameSink sink);
  ~CaptureModuleSource() override;
  CaptureModuleSource(const CaptureModuleSource&) = delete;
  CaptureModuleSource& operator=(const CaptureModuleSource&) = delete;

  VideoCaptureModule& module() const { return *module_; }
  int32_t Start(const CaptureCapability& requested);
  int32_t Stop();
  bool Started() const;
  int32_t CurrentCapability(CaptureCapability& capability) const;
  // The new request reaches a started module at once; otherwise it is used by the next start.
  void ApplyCapability(const CaptureCapability& requested);
  // The frame-rate reports and the alarm are on while an observer is present.
  void SetObserver(CaptureObserver* observer);

  // VideoCaptureDataCallback
  void OnIncomingCapturedFrame(int32_t id, VideoFrame& frame, int32_t codec_type) override;
  // VideoCaptureFeedBack
  void OnCaptureFrameRate(int32_t id, uint32_t frame_rate) override;
  void OnNoPictureAlarm(int32_t id, int32_t alarm) override;

 private:
  void Register();
  void Deregister();
  void EnableFeedback(bool enable);

  const int32_t capture_id_;
  std::unique_ptr<VideoCaptureModule> owned_;
  VideoCaptureModule* const module_;
  ProcessThread* const process_thread_;
  const FrameSink sink_;
  mutable std::mutex lock_;
  bool registered_ = false;
  CallbackSlot<CaptureObserver> observer_;
};

// The module's capability record of an engine capture request.
VideoCaptureCapability ModuleCapability(const CaptureCapability& requested);

}  // namespace ovx_engine

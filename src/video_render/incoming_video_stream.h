#pragma once
// One stream drawn into a window: mirrors and rotates each decoded frame as configured, keeps frame-rate,
// render-time and stall statistics, tells a size listener of size changes, hands the frame on (to the
// application's callback or to the renderer's channel, never both) and keeps the newest frame for snapshots.
// While it runs and holds an image to show, its "IncomingVideoStreamThread" shows the start image until the
// first frame and the time-out image once frames stop for longer than the time-out. A stream without such an
// image runs no thread: the thread starts when one is set and ends once nothing is left for it to show.
//
// Locks: stream lock, then buffer lock (frame path); stream lock, then thread lock (start, stop); the thread
// lock alone for the images. Callbacks run with the stream lock or the thread lock held.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "system_wrappers/callback_slot.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/critical_section_wrapper.h"
#include "system_wrappers/event_wrapper.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_render/video_render_defines.h"

namespace ovx_engine {

class IncomingVideoStream : public VideoRenderCallback {
 public:
  static constexpr uint32_t kDisplayModeAuto = 4;

  IncomingVideoStream(int32_t module_id, uint32_t stream_id, const Clock& clock = RealClock());
  ~IncomingVideoStream() override;
  IncomingVideoStream(const IncomingVideoStream&) = delete;
  IncomingVideoStream& operator=(const IncomingVideoStream&) = delete;

  // VideoRenderCallback
  int32_t RenderFrame(uint32_t stream_id, VideoFrame& frame) override;
  int32_t RenderTextureFrame(uint32_t stream_id, const TextureFrame& frame) override;
  int32_t RenderRGBFrame(uint32_t, const uint8_t*, uint32_t, uint32_t) override { return 0; }
  int32_t RenderBuffer(uint32_t, const uint8_t*, uint32_t, uint32_t) override { return 0; }
  int32_t RenderStartImage(const VideoFrame&) override { return 0; }
  int32_t SetDisplayMode(uint32_t mode) override;
  int32_t GetFrame(uint32_t stream_id, int32_t wait_ms) override;
  int32_t IsRendering() override { return rendering_now_.load() ? 1 : 0; }
  void SetStopDisplay(uint32_t flag) override { stop_display_ = flag != 0; }

  int32_t GetCurFrameTS(uint32_t* time_stamp);

  int32_t SetRenderCallback(VideoRenderCallback* callback);
  int32_t SetExternalCallback(VideoRenderCallback* callback);
  int32_t RegisterRenderRdrInfo(uint32_t stream_id, RenderRdrInfoCallback* listener);
  int32_t SetStartImage(const VideoFrame& frame);
  int32_t SetTimeoutImage(const VideoFrame& frame, uint32_t timeout_ms);
  int32_t DisplayImage(const uint8_t* rgb, uint32_t width, uint32_t height);
  int32_t DisplayYuvImage(const uint8_t* i420, uint32_t width, uint32_t height);
  int32_t EnableMirroring(bool software, bool mirror_x, bool mirror_y);
  int32_t SetDevOrientation(uint32_t orientation);
  int32_t SetRotation(int32_t degrees);
  int32_t Start();
  int32_t Stop();
  bool Running() const { return running_.load(); }
  uint32_t StreamId() const { return stream_id_; }
  // The newest rendered frame, or the start image before any frame; -1 when there is neither.
  int32_t GetLastRenderedFrame(VideoFrame& frame);
  void ResetRender();

  // Statistics, each read under the stream lock.
  uint32_t RenderFrameRate();
  int64_t AverageRenderTimeUs();
  uint32_t NotifiedWidth();
  uint32_t NotifiedHeight();
  uint32_t DisplayState();
  RenderChrStatistics StallStatistics();

  // One pass of the image thread: shows the start image or the time-out image when due. Returns false once
  // the stream stops displaying or has no image left to show.
  bool ImagePass();
  // Whether the image thread is running now.
  bool ImageThreadRunning();

 private:
  int32_t MirrorFrame(VideoFrame& frame);
  int32_t RotateFrame(VideoFrame& frame, int32_t needed_rotation);
  void NotifySize(const VideoFrame& frame, int32_t frame_rotation);
  void CountStall(int64_t now_ms);
  // Under the thread lock: renders the start or time-out image when one is due; false when it could not be copied.
  bool ShowDueImage();
  // Under the thread lock: a start image before the first frame, or a time-out image.
  bool HasImageToShow();
  // Under the thread lock, while running: starts the image thread when it is not running and has an image to
  // show; false when it could not be started.
  bool WakeImageThread();

  const int32_t trace_id_;
  const uint32_t stream_id_;
  const Clock& clock_;

  CriticalSectionWrapper stream_lock_;
  CriticalSectionWrapper thread_lock_;
  ovx_engine::Mutex buffer_lock_;

  std::unique_ptr<ThreadWrapper> thread_;
  bool thread_idle_ = true;  // under the thread lock: the thread has not started or has ended its loop
  EventWrapper deliver_event_;
  std::atomic<bool> running_{false};

  VideoRenderCallback* external_callback_ = nullptr;
  VideoRenderCallback* render_callback_ = nullptr;

  uint32_t render_frame_rate_ = 0;
  int64_t last_rate_ms_ = 0;
  uint32_t rate_count_ = 0;
  int64_t average_render_us_ = 0;
  int64_t render_sum_us_ = 0;
  int64_t render_window_us_ = 0;
  int64_t render_count_ = 0;

  VideoFrame last_rendered_;
  bool rendered_any_ = false;
  VideoFrame image_frame_;
  VideoFrame start_image_;
  VideoFrame timeout_image_;
  uint32_t timeout_ms_ = 0;

  bool software_mirror_ = false;
  bool mirror_x_ = false;
  bool mirror_y_ = false;
  int32_t told_mirror_[2] = {-1, -1};

  VideoFrame work_frame_;
  uint32_t display_mode_ = 0;
  uint32_t display_state_ = kDisplayModeAuto;
  uint8_t dev_orientation_ = 0;
  int32_t rotation_ = 0;  // 0, 90, 180 or -90
  int16_t frame_rotation_ = 0;
  uint32_t newest_time_stamp_ = 0;

  std::atomic<bool> rendering_now_{false};
  std::atomic<bool> stop_display_{false};

  CallbackSlot<RenderRdrInfoCallback> size_listener_;
  std::atomic<uint32_t> listener_stream_id_{0};
  uint32_t notified_width_ = 0;
  uint32_t notified_height_ = 0;
  int64_t last_arrival_ms_ = 0;

  RenderChrStatistics stalls_;
  int64_t previous_arrival_ms_ = 0;
};

}  // namespace ovx_engine

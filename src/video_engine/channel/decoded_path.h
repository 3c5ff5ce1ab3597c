#pragma once
// What happens to a decoded picture of a channel: its size and rate are tracked, the decoded-data hooks see
// it (the application's buffer, I420, RGBA, BGRA, and the RGB and YUY2 hooks that take the picture instead of
// the renderers), and "DeliverToRender" hands the newest one to the channel's renderers. One picture waits at
// most: a newer one replaces one not yet taken. The delivery thread starts with the first picture that has a
// renderer to go to and ends when the last renderer leaves, so a decoder that nobody watches runs none.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "system_wrappers/callback_slot.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_engine/capture/frame_provider.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/common/i420_frame.h"
#include "video_engine/common/vie_types.h"
#include "video_processing/filters/sharpener.h"

namespace ovx_engine {

class Clock;

// The decoded-size event record: the stream id, then the new size.
struct DecodedSizeEvent {
  uint64_t stream_id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
constexpr int32_t kDecodedSizeChangeEvent = 400;
// The stream event carries the same record: the new stream id and the size last decoded.
constexpr int32_t kStreamChangeEvent = 412;

class DecodedPicturePath : public ViEFrameProviderBase {
 public:
  DecodedPicturePath(int32_t channel_id, int32_t engine_id, Clock& clock);
  ~DecodedPicturePath() override;

  // Allows and ends delivery to the renderers; the thread itself runs only while pictures have somewhere to go.
  void StartDelivery();
  void StopDelivery();

  // One decoded picture, on the decoding thread. The picture may be swapped away. -1 when the de-ringing
  // finds no memory: that picture then reaches no hook and no renderer.
  int32_t OnDecoded(VideoFrame& picture);

  // Sharpening of pictures of 640 x 360 or more, and de-ringing, before any hook sees them. Each runs only
  // while its switch is exactly 1; switching sharpening off keeps the sharpener for later.
  void SetEnableSharpness(int32_t enable);
  void SetEnableDering(int32_t enable);

  HookSlot decoded_hook;
  HookSlot i420_hook;
  HookSlot rgba_hook;
  HookSlot bgra_hook;
  HookSlot rgb_hook;
  HookSlot yuy2_hook;
  CallbackSlot<GetBufPtrCallback> buffer_callback;

  uint32_t decoded_frame_rate() const { return frame_rate_.load(); }
  void DecodedSize(DecodedSizeKind kind, uint32_t& width, uint32_t& height) const;
  uint64_t frames_rendered() const { return frames_rendered_.load(); }
  // Watched pictures that no delivery thread could take.
  uint64_t frames_dropped() const { return frames_dropped_.load(); }
  static constexpr int64_t kThreadRetryMs = 200;
  bool delivery_thread_running() const;

 protected:
  // The last renderer leaving ends the delivery thread.
  int32_t FrameCallbackChanged() override;

 private:
  // One pass of the delivery thread: waits for a picture and hands it on.
  bool DeliverToRenderThreadFunction();
  // On the decoding thread: whether the picture has a renderer and a running thread to go to, starting the
  // thread when delivery is allowed.
  enum class Delivery { kNoSink, kNoThread, kRunning };
  Delivery EnsureDeliveryThread();
  void StopDeliveryThread();
  void TrackSize(uint32_t width, uint32_t height);
  void Sharpen(VideoFrame& picture);
  // False when its buffers cannot be had.
  bool Dering(VideoFrame& picture);
  // Frees the hooks' pixels when the picture size changes or no hook needs them.
  void KeepPixelsFor(uint32_t width, uint32_t height);
  // Grows the hooks' pixels to `bytes`; false, with them freed, when memory is out.
  bool FitPixels(uint64_t bytes);

  const int32_t channel_id_;
  Clock& clock_;

  mutable ovx_engine::Mutex size_lock_;
  uint32_t last_width_ = 0, last_height_ = 0;
  uint32_t min_width_ = 0, min_height_ = 0, max_width_ = 0, max_height_ = 0;

  uint32_t frame_counter_ = 0;
  int64_t rate_window_ms_ = 0;
  std::atomic<uint32_t> frame_rate_{0};
  // The filters' switches are set by the application while pictures are decoded; the sharpener itself is
  // made on the first enabling and used under the filter lock.
  ovx_engine::Mutex filter_lock_;
  std::atomic<int32_t> sharpness_{0};
  std::atomic<int32_t> dering_{0};
  std::unique_ptr<VIESharpener> sharpener_;
  struct DeringRelease {
    void operator()(DeringContext* context) const;
  };
  std::unique_ptr<DeringContext, DeringRelease> dering_context_;
  std::vector<uint8_t> dering_copy_;
  std::vector<uint8_t> dering_mask_;

  // The 32-bit pixel and YUY2 hooks' pixels, on the decoding thread, for pictures of one size.
  PictureScratch pixels_;
  uint32_t pixels_width_ = 0, pixels_height_ = 0;

  ovx_engine::Mutex render_lock_;
  ovx_engine::ConditionVariable render_event_;
  VideoFrame pending_;
  bool pending_ready_ = false;
  VideoFrame delivery_;
  // Guards the thread's start and stop; taken before the render lock.
  mutable ovx_engine::Mutex thread_lock_;
  bool delivery_allowed_ = false;
  // A thread that could not be made is asked for again by the first picture after this time (a renderer
  // attached, or delivery allowed anew, asks at once), so that memory coming back brings the pictures back.
  int64_t retry_at_ms_ = 0;
  std::unique_ptr<ThreadWrapper> thread_;
  // Mirrors of the sink count and of a running thread, read by the decoding thread without a lock.
  std::atomic<size_t> sinks_{0};
  std::atomic<bool> delivering_{false};
  std::atomic<bool> alive_{false};
  std::atomic<uint64_t> frames_rendered_{0};
  std::atomic<uint64_t> frames_dropped_{0};
};

}  // namespace ovx_engine

/*
 * Hands the frames of one stream to a renderer on the thread that delivers them, after mirroring
 * and turning the pixels where needed. A second thread shows a start image until the first frame,
 * and a time-out image when frames stop; it ends when no image can come due and is started again
 * when one is set. stream_lock_ guards the frame path, thread_lock_ the images and their thread,
 * and buffer_lock_ the last rendered frame. Where locks are nested they are taken in that order,
 * and new code must keep to it.
 */
#include "video_render/incoming_video_stream.h"

#include "common_video/convert/i420_convert.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kSecondUs = 1'000'000;
// After a pause longer than this, NotifySize reports the size again even if it is the same.
constexpr int64_t kSizeRenotifyMs = 2000;
// The image thread looks for a due image about this often, so one can appear this much late.
constexpr uint32_t kImagePassMs = 200;
// Reads as -1 in int16_t, so it cannot be confused with a turn in degrees.
constexpr int16_t kNoFrameRotation = static_cast<int16_t>(0xFFFF);

// Matches a quarter turn back only when written as 270, not as the -90 that rotation_ and the
// converter use.
bool IsQuarterTurn(int32_t degrees) { return degrees == 90 || degrees == 270; }

// The rotation the converter applies for a turn in degrees: 90, 180, -90, or none.
int32_t ConverterRotation(int32_t degrees) {
  // In C++ the remainder keeps the sign, so 360 is added before the second one: -90 becomes 270
  // and yields -90, and 450 becomes 90.
  const int32_t turn = ((degrees % 360) + 360) % 360;
  switch (turn) {
    case 90:
      return 90;
    case 180:
      return 180;
    case 270:
      return -90;
    default:
      return 0;
  }
}

}  // namespace

// The rate interval starts at the current time, so the first frame does not close an interval
// reaching back to the clock's zero.
IncomingVideoStream::IncomingVideoStream(int32_t module_id, uint32_t stream_id, const Clock& clock)
    : trace_id_(module_id), stream_id_(stream_id), clock_(clock), last_rate_ms_(clock.NowMs()) {
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "%s created for stream %u", "", stream_id);
}

// Stop waits for the image thread, which uses this object, before the members are destroyed. Its
// -1 for a stream that is not running does not matter here.
IncomingVideoStream::~IncomingVideoStream() {
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "deleted for stream %u", stream_id_);
  Stop();
  size_listener_.Clear();
}

// RenderFrame reads the pointer under stream_lock_, the image functions under thread_lock_.
// Holding both means that no other thread is inside the old callback when it is replaced.
int32_t IncomingVideoStream::SetRenderCallback(VideoRenderCallback* callback) {
  CriticalSectionScoped lock(stream_lock_);
  CriticalSectionScoped images(thread_lock_);
  render_callback_ = callback;
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "(%p) for stream %u", static_cast<void*>(callback), stream_id_);
  return 0;
}

// The frame path alone uses this callback, so stream_lock_ is enough. While set, it receives the
// frames from RenderFrame in place of the render callback.
int32_t IncomingVideoStream::SetExternalCallback(VideoRenderCallback* callback) {
  CriticalSectionScoped lock(stream_lock_);
  external_callback_ = callback;
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "(%p) for stream %u", static_cast<void*>(callback), stream_id_);
  return 0;
}

int32_t IncomingVideoStream::RegisterRenderRdrInfo(uint32_t stream_id, RenderRdrInfoCallback* listener) {
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "RegisterRenderRdrInfo steamId: %u", stream_id);
  CriticalSectionScoped lock(stream_lock_);
  listener_stream_id_ = stream_id;
  size_listener_.Set(listener);
  // With the stored size forgotten, a listener set later is told the size at the next frame.
  if (listener == nullptr) notified_width_ = notified_height_ = 0;
  return 0;
}

// Mirrors the pixels through work_frame_ and swaps the result into the frame. It returns 0 without
// touching the frame when no axis is set, and -1 when the work buffer cannot be had.
int32_t IncomingVideoStream::MirrorFrame(VideoFrame& frame) {
  // Mirroring is done before turning, and a quarter turn exchanges the axes, so the two settings
  // change places to come out right on the screen.
  const bool swap = IsQuarterTurn(frame_rotation_);
  const bool mirror_x = swap ? mirror_y_ : mirror_x_;
  const bool mirror_y = swap ? mirror_x_ : mirror_y_;
  if (!mirror_x && !mirror_y) return 0;
  if (work_frame_.VerifyAndAllocate(frame.Length()) != 0) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "MirrorEnable MirrorXAxis: %d MirrorYAxis: %d VerifyAndAllocate fail",
              mirror_x, mirror_y);
    return -1;
  }
  auto mirror_into_work = [&](auto mirror) {
    mirror(frame.Buffer(), work_frame_.Buffer(), static_cast<uint32_t>(frame.Width()),
           static_cast<uint32_t>(frame.Height()));
    // The swap makes work_frame_ the caller's frame, so its length, size, times and rotation word
    // have to be filled in first. The old buffer stays behind for reuse; with both axes set, the
    // second pass writes into it.
    work_frame_.SetLength(frame.Length());
    work_frame_.SetWidth(frame.Width());
    work_frame_.SetHeight(frame.Height());
    work_frame_.SetRenderTime(frame.RenderTimeMs());
    work_frame_.SetTimeStamp(frame.TimeStamp());
    work_frame_.stage_word16 = frame.stage_word16;
    frame.SwapFrame(work_frame_);
  };
  if (mirror_x) mirror_into_work(MirrorI420UpDown);
  if (mirror_y) mirror_into_work(MirrorI420LeftRight);
  return 0;
}

// Expects the converter's form of the turn: 90, 180 or -90. The swap comes last, so on failure the
// caller's frame still holds its picture.
int32_t IncomingVideoStream::RotateFrame(VideoFrame& frame, int32_t needed_rotation) {
  if (work_frame_.VerifyAndAllocate(frame.Length()) != 0) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "needRotation :%d VerifyAndAllocate fail", needed_rotation);
    return -1;
  }
  const int32_t converted =
      ConvertToI420(VideoType::kI420, frame.Buffer(), frame.Length(), static_cast<uint32_t>(frame.Width()),
                    static_cast<uint32_t>(frame.Height()), work_frame_.Buffer(), 0, needed_rotation, 0);
  if (converted <= 0) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "Failed to rotate render frame. Width:%d, Height:%d", frame.Width(),
              frame.Height());
    return -1;
  }
  const bool quarter = needed_rotation == 90 || needed_rotation == -90;
  // A quarter turn of 640x360 gives 360x640. The number of bytes stays the same.
  work_frame_.SetWidth(quarter ? frame.Height() : frame.Width());
  work_frame_.SetHeight(quarter ? frame.Width() : frame.Height());
  work_frame_.SetLength(frame.Length());
  work_frame_.SetRenderTime(frame.RenderTimeMs());
  work_frame_.SetTimeStamp(frame.TimeStamp());
  // The turn is now in the pixels. Clearing the word keeps a receiver from applying it again.
  work_frame_.stage_word16 = 0;
  work_frame_.stage_byte = 0;
  frame.SwapFrame(work_frame_);
  return 0;
}

// Called with stream_lock_ held, and so is the listener. The frame still has its size before
// turning, so a quarter turn swaps the sides here: 640x360 with 90 is reported as 360x640.
void IncomingVideoStream::NotifySize(const VideoFrame& frame, int32_t frame_rotation) {
  if (!size_listener_.IsSet() || listener_stream_id_.load() != stream_id_) return;
  const bool swap = IsQuarterTurn(frame_rotation);
  const auto width = static_cast<uint32_t>(swap ? frame.Height() : frame.Width());
  const auto height = static_cast<uint32_t>(swap ? frame.Width() : frame.Height());
  const int64_t now_ms = clock_.NowMs();
  const int64_t since_ms = now_ms - last_arrival_ms_;
  if (width != notified_width_ || height != notified_height_ || since_ms > kSizeRenotifyMs) {
    OVX_TRACE(kModuleAll, kLevelInfo, trace_id_,
              "[RdrInfoChange]: streamId:%u now(w:%u, h:%u), old(w:%u, h:%u), time: %lld", stream_id_, width, height,
              notified_width_, notified_height_, static_cast<long long>(since_ms));
    size_listener_.Invoke([&](RenderRdrInfoCallback& listener) {
      listener.OnRenderInfo(stream_id_, static_cast<int32_t>(width), static_cast<int32_t>(height));
    });
    notified_width_ = width;
    notified_height_ = height;
  }
  // Updated only while a listener for this stream is set, so time without one counts as a pause
  // too.
  last_arrival_ms_ = now_ms;
}

// Sorts the gap since the previous frame into one class and adds its full length: 700 ms is one
// medium stall of 700 ms, and 200 ms or less is none. The first frame has no gap and only raises
// the total.
void IncomingVideoStream::CountStall(int64_t now_ms) {
  ++stalls_.total_frames;
  if (previous_arrival_ms_ != 0) {
    const int64_t gap_ms = now_ms - previous_arrival_ms_;
    if (gap_ms > 1000) {
      ++stalls_.long_stalls;
      stalls_.long_stall_ms += static_cast<uint64_t>(gap_ms);
    } else if (gap_ms > 600) {
      ++stalls_.medium_stalls;
      stalls_.medium_stall_ms += static_cast<uint64_t>(gap_ms);
    } else if (gap_ms > 200) {
      ++stalls_.short_stalls;
      stalls_.short_stall_ms += static_cast<uint64_t>(gap_ms);
    }
  }
  previous_arrival_ms_ = now_ms;
}

// Runs the whole path under stream_lock_: mirror, turn, deliver, keep, then count. A frame that
// fails on the way returns -1 before it is delivered or counted. On success the caller's frame has
// been swapped with the one kept before, so it no longer holds the picture passed in.
int32_t IncomingVideoStream::RenderFrame(uint32_t stream_id, VideoFrame& frame) {
  CriticalSectionScoped lock(stream_lock_);
  const int64_t start_us = clock_.NowUs();
  // Zero marks a closed averaging window; this frame opens the next one.
  if (render_window_us_ == 0) render_window_us_ = start_us;
  if (!running_.load()) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "Not running");
    return -1;
  }
  // The frame's own rotation travels in stage_word16.
  const auto own_rotation = static_cast<int16_t>(frame.stage_word16);
  if (software_mirror_ && MirrorFrame(frame) != 0) return -1;

  // With software mirroring the pixels are already mirrored, so the renderer is told to mirror
  // nothing; otherwise it would undo the effect. It is told only when the pair changes.
  const int32_t pair[2] = {software_mirror_ ? 0 : int32_t{mirror_x_}, software_mirror_ ? 0 : int32_t{mirror_y_}};
  if (render_callback_ != nullptr && (pair[0] != told_mirror_[0] || pair[1] != told_mirror_[1])) {
    told_mirror_[0] = pair[0];
    told_mirror_[1] = pair[1];
    render_callback_->SetMirror(pair[0] != 0, pair[1] != 0);
  }

  // The last valid rotation is carried on: after a frame with 90, frames marked as having none are
  // still turned by 90.
  if (own_rotation == 0 || own_rotation == 90 || own_rotation == 180 || own_rotation == 270) {
    frame_rotation_ = own_rotation;
  } else if (own_rotation != kNoFrameRotation) {
    // Other values keep the carried rotation as well.
  }
  // The frame's turn and the one from SetRotation are added before reducing, so 90 and -90 cancel
  // out and no conversion is done.
  const int32_t needed_rotation = ConverterRotation(frame_rotation_ + rotation_);

  // Has to come before RotateFrame, which exchanges width and height; NotifySize does that swap
  // itself.
  NotifySize(frame, own_rotation);

  if (needed_rotation == 0) {
    frame.stage_word16 = 0;
    frame.stage_byte = 0;
  } else if (RotateFrame(frame, needed_rotation) != 0) {
    return -1;
  }

  if (display_mode_ == kDisplayModeAuto && render_callback_ != nullptr) {
    // Uses the size after turning. A wide picture gives 2, a tall or square one 1, and the
    // renderer hears of it only on a change.
    const uint32_t needed_state = frame.Width() > frame.Height() ? 2 : 1;
    if (needed_state != display_state_) {
      render_callback_->SetDisplayMode(needed_state);
      display_state_ = needed_state;
    }
  }

  ++rate_count_;
  const int64_t now_ms = clock_.NowMs();
  if (now_ms - last_rate_ms_ >= kSecondMs) {
    // Divides by the real length of the interval: 30 frames in 1500 ms give 20. The test above
    // rules out a zero divisor.
    render_frame_rate_ = static_cast<uint32_t>(rate_count_ * 1000 / (now_ms - last_rate_ms_));
    OVX_TRACE(kModuleTrace, kLevelInfo, trace_id_, "[%s]id(%x) renderFPS(%u) W(%d) H(%d) displayMode(%u %u)",
              "Rdr_Status", stream_id_, render_frame_rate_, frame.Width(), frame.Height(), display_mode_,
              display_state_);
    rate_count_ = 0;
    last_rate_ms_ = now_ms;
  }
  newest_time_stamp_ = frame.TimeStamp();

  // The external callback goes first and the renderer is then skipped. With neither set, the frame
  // is still kept and counted.
  if (external_callback_ != nullptr) {
    external_callback_->RenderFrame(stream_id, frame);
  } else if (render_callback_ != nullptr) {
    render_callback_->RenderFrame(stream_id, frame);
  }
  {
    std::lock_guard buffer(buffer_lock_);
    // A swap in place of a copy, so it must follow delivery. The flag set with it under the same
    // lock tells the image thread that the start image has had its time.
    last_rendered_.SwapFrame(frame);
    rendered_any_ = true;
  }

  const int64_t end_us = clock_.NowUs();
  render_sum_us_ += end_us - start_us;
  ++render_count_;
  if (end_us - render_window_us_ >= kSecondUs && render_count_ > 0) {
    // The average covers at least a second of frames. All three values are reset together so that
    // sum and count belong to the same window.
    average_render_us_ = render_sum_us_ / render_count_;
    render_window_us_ = render_sum_us_ = render_count_ = 0;
  }
  CountStall(clock_.NowMs());
  return 0;
}

// Passes mirror and turn on as fields, with no work on pixels. Frame rate, stall counts and the
// last rendered frame are left alone; RenderFrame keeps those.
int32_t IncomingVideoStream::RenderTextureFrame(uint32_t /*stream_id*/, const TextureFrame& frame) {
  CriticalSectionScoped lock(stream_lock_);
  if (render_callback_ != nullptr) {
    TextureFrame copy = frame;
    copy.mirror_x = mirror_x_ ? 1 : 0;
    copy.mirror_y = mirror_y_ ? 1 : 0;
    // A rotation carried by the frame wins over the one from SetRotation, whose -90 is written as
    // 270 here.
    if (copy.rotation_present == 0)
      copy.rotation = rotation_ == -90 ? 270 : (rotation_ == 90 || rotation_ == 180 ? rotation_ : 0);
    render_callback_->RenderTextureFrame(stream_id_, copy);
  } else if (external_callback_ != nullptr) {
    OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "enter ExternalCallback");
  }
  // Carries just the two sides to NotifySize; it has no picture.
  VideoFrame size_only;
  size_only.SetWidth(frame.width);
  size_only.SetHeight(frame.height);
  NotifySize(size_only, static_cast<int16_t>(frame.rotation));
  return 0;
}

int32_t IncomingVideoStream::SetDisplayMode(uint32_t mode) {
  CriticalSectionScoped lock(stream_lock_);
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "displayMode:%u", mode);
  display_mode_ = mode;
  // Drops the orientation told last, so that auto mode works it out again from the next frame.
  display_state_ = kDisplayModeAuto;
  if (render_callback_ != nullptr) render_callback_->SetDisplayMode(mode);
  return 0;
}

// Nothing queues frames for pulling: every frame is handed on as it arrives.
int32_t IncomingVideoStream::GetFrame(uint32_t, int32_t) { return -1; }

// Gives the time stamp that RenderFrame stores just before delivery. A null pointer is accepted
// and nothing is written.
int32_t IncomingVideoStream::GetCurFrameTS(uint32_t* time_stamp) {
  CriticalSectionScoped lock(stream_lock_);
  if (time_stamp != nullptr) *time_stamp = newest_time_stamp_;
  return 0;
}

// Shows the image at once on the calling thread, besides waking the image thread to repeat it. A
// failure to start that thread is not reported here.
int32_t IncomingVideoStream::SetStartImage(const VideoFrame& frame) {
  CriticalSectionScoped lock(thread_lock_);
  const int32_t copied = start_image_.CopyFrame(frame);
  if (copied != 0) return copied;
  WakeImageThread();
  if (render_callback_ != nullptr && start_image_.Length() != 0) {
    // The renderer gets a second copy, so whatever it does to the frame leaves start_image_ as
    // set.
    if (image_frame_.CopyFrame(start_image_) != 0) {
      OVX_TRACE(kModuleAll, kLevelError, trace_id_, "could not copy frame _startImage to _tempFrame ");
      return -1;
    }
    render_callback_->RenderStartImage(image_frame_);
  }
  return 0;
}

// The time-out is stored even if copying the image fails. It is measured from the render time of
// the last frame.
int32_t IncomingVideoStream::SetTimeoutImage(const VideoFrame& frame, uint32_t timeout_ms) {
  CriticalSectionScoped lock(thread_lock_);
  timeout_ms_ = timeout_ms;
  const int32_t copied = timeout_image_.CopyFrame(frame);
  if (copied == 0) WakeImageThread();
  return copied;
}

// Goes straight to the renderer as stream 0. thread_lock_ keeps the callback from being replaced
// during the call, and having no renderer still counts as success.
int32_t IncomingVideoStream::DisplayImage(const uint8_t* rgb, uint32_t width, uint32_t height) {
  CriticalSectionScoped lock(thread_lock_);
  if (render_callback_ != nullptr) render_callback_->RenderRGBFrame(0, rgb, width, height);
  return 0;
}

int32_t IncomingVideoStream::DisplayYuvImage(const uint8_t* i420, uint32_t width, uint32_t height) {
  CriticalSectionScoped lock(thread_lock_);
  if (render_callback_ != nullptr) render_callback_->RenderBuffer(0, i420, width, height);
  return 0;
}

// Only stores the settings. RenderFrame acts on them at the next frame, either mirroring the
// pixels itself or telling the renderer to.
int32_t IncomingVideoStream::EnableMirroring(bool software, bool mirror_x, bool mirror_y) {
  CriticalSectionScoped lock(stream_lock_);
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "mirrorXAxis:%d, mirrorYAxis:%d", mirror_x, mirror_y);
  software_mirror_ = software;
  mirror_x_ = mirror_x;
  mirror_y_ = mirror_y;
  return 0;
}

int32_t IncomingVideoStream::SetDevOrientation(uint32_t orientation) {
  CriticalSectionScoped lock(stream_lock_);
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "devOrientation:%u", orientation);
  dev_orientation_ = static_cast<uint8_t>(orientation);
  return 0;
}

// Stores 270 as -90 but gives the renderer the value as passed. A value outside the four leaves
// the stored rotation unchanged.
int32_t IncomingVideoStream::SetRotation(int32_t degrees) {
  CriticalSectionScoped lock(stream_lock_);
  if (degrees == 0 || degrees == 90 || degrees == 180) {
    rotation_ = degrees;
  } else if (degrees == 270) {
    rotation_ = -90;
  }
  if (render_callback_ != nullptr) render_callback_->SetRenderRotation(degrees);
  return 0;
}

// Starting twice is accepted and returns 0. The thread object is made here but runs only if there
// is an image to show, so a stream without images has no running thread.
int32_t IncomingVideoStream::Start() {
  CriticalSectionScoped lock(stream_lock_);
  OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, " for stream %u", stream_id_);
  if (running_.load()) {
    OVX_TRACE(kModuleAll, kLevelWarning, trace_id_, "Already running");
    return 0;
  }
  CriticalSectionScoped images(thread_lock_);
  stop_display_ = false;
  // The thread shows the start and time-out images; frames themselves are handed on by RenderFrame.
  thread_ =
      std::make_unique<ThreadWrapper>([this] { return ImagePass(); }, kRealtimePriority, "IncomingVideoStreamThread");
  // Both flags must be set before WakeImageThread, which otherwise does nothing. A failed start
  // takes them back, so Start can be called again.
  thread_idle_ = true;
  running_ = true;
  if (!WakeImageThread()) {
    running_ = false;
    thread_.reset();
    return -1;
  }
  return 0;
}

// Needs thread_lock_, which guards the images. A time-out image keeps the thread going for as long
// as it is set, since frames may stop at any moment; a start image does so only until the first
// frame.
bool IncomingVideoStream::HasImageToShow() {
  if (timeout_image_.Length() != 0) return true;
  if (start_image_.Length() == 0) return false;
  std::lock_guard buffer(buffer_lock_);
  return !rendered_any_;
}

// Needs thread_lock_. True means that nothing failed, not that the thread runs: it is also
// returned when the stream is stopped, the thread is busy or no image is set.
bool IncomingVideoStream::WakeImageThread() {
  if (!running_.load() || thread_ == nullptr || !thread_idle_ || !HasImageToShow()) return true;
  // A thread that ended its loop takes no lock any more, so it is joined here at once.
  thread_->Stop();
  if (!thread_->Start()) {
    OVX_TRACE(kModuleAll, kLevelError, trace_id_, "%s No thread", "Dfx_1_Bs_Rnd ");
    return false;
  }
  // Cleared only after a successful start, so after a failure the next image set tries again.
  thread_idle_ = false;
  return true;
}

bool IncomingVideoStream::ImageThreadRunning() {
  CriticalSectionScoped lock(thread_lock_);
  return !thread_idle_;
}

int32_t IncomingVideoStream::Stop() {
  std::unique_ptr<ThreadWrapper> thread;
  {
    CriticalSectionScoped lock(stream_lock_);
    OVX_TRACE(kModuleAll, kLevelInfo, trace_id_, "for stream %u", stream_id_);
    if (!running_.load()) return -1;
    CriticalSectionScoped images(thread_lock_);
    // Taken out under both locks, so another Stop or Start cannot get hold of this thread while it
    // is being waited for.
    thread = std::move(thread_);
    thread_idle_ = true;
    thread->SetNotAlive();
    // Ends the wait in ImagePass early instead of letting it run its full time.
    deliver_event_.Set();
    running_ = false;
  }
  // The thread takes the thread lock: wait for it with no lock of ours held.
  thread->Stop();
  return 0;
}

// One turn of the image thread's loop; false ends the loop. A signal and a time-out are treated
// alike, and a failed wait just tries again.
bool IncomingVideoStream::ImagePass() {
  if (deliver_event_.Wait(kImagePassMs) == kEventError) return true;
  CriticalSectionScoped lock(thread_lock_);
  // Decided under the thread lock, so that an image set meanwhile finds the thread ended and starts it again.
  const bool more = !stop_display_.load() && ShowDueImage() && !stop_display_.load() && HasImageToShow();
  if (!more) thread_idle_ = true;
  return more;
}

// Returns false only when the image cannot be copied, which ends the thread. No renderer or no
// image due is an ordinary pass.
bool IncomingVideoStream::ShowDueImage() {
  if (render_callback_ == nullptr) return true;
  rendering_now_ = true;
  bool rendered_any;
  int64_t last_render_ms;
  {
    // Takes what it needs and lets the lock go before calling the renderer, so a slow renderer
    // does not hold up users of the last frame.
    std::lock_guard buffer(buffer_lock_);
    rendered_any = rendered_any_;
    last_render_ms = last_rendered_.RenderTimeMs();
  }
  const VideoFrame* image = nullptr;
  if (!rendered_any && start_image_.Length() != 0) {
    image = &start_image_;
  } else if (rendered_any && timeout_image_.Length() != 0 &&
             clock_.NowMs() > last_render_ms + static_cast<int64_t>(timeout_ms_)) {
    image = &timeout_image_;
  }
  bool keep_going = true;
  if (image != nullptr) {
    if (image_frame_.CopyFrame(*image) != 0) {
      OVX_TRACE(kModuleAll, kLevelError, trace_id_, "could not copy frame _startImage to _tempFrame ");
      keep_going = false;
    } else {
      render_callback_->RenderFrame(stream_id_, image_frame_);
    }
  }
  rendering_now_ = false;
  return keep_going;
}

// Copies the last frame, already mirrored and turned, or the start image if there is none. With
// neither it returns -1 and leaves the caller's frame alone.
int32_t IncomingVideoStream::GetLastRenderedFrame(VideoFrame& frame) {
  std::lock_guard buffer(buffer_lock_);
  if (last_rendered_.Length() == 0) {
    if (start_image_.Length() == 0) return -1;
    return frame.CopyFrame(start_image_);
  }
  return frame.CopyFrame(last_rendered_);
}

// Frames are handed on as they arrive, so no frame waits in the stream to be released.
void IncomingVideoStream::ResetRender() {
  // Taking the locks makes the caller wait until a RenderFrame in progress on another thread has
  // finished.
  CriticalSectionScoped lock(stream_lock_);
  std::lock_guard buffer(buffer_lock_);
}

// The rate of the last closed interval. Only frames update it, so it keeps its value when they
// stop.
uint32_t IncomingVideoStream::RenderFrameRate() {
  CriticalSectionScoped lock(stream_lock_);
  return render_frame_rate_;
}
int64_t IncomingVideoStream::AverageRenderTimeUs() {
  CriticalSectionScoped lock(stream_lock_);
  return average_render_us_;
}
uint32_t IncomingVideoStream::NotifiedWidth() {
  CriticalSectionScoped lock(stream_lock_);
  return notified_width_;
}
uint32_t IncomingVideoStream::NotifiedHeight() {
  CriticalSectionScoped lock(stream_lock_);
  return notified_height_;
}
uint32_t IncomingVideoStream::DisplayState() {
  CriticalSectionScoped lock(stream_lock_);
  return display_state_;
}
// Returned by value under the lock, so the counts and durations belong to the same moment.
RenderChrStatistics IncomingVideoStream::StallStatistics() {
  CriticalSectionScoped lock(stream_lock_);
  return stalls_;
}

}  // namespace ovx_engine

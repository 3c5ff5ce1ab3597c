#include "video_engine/channel/decoded_path.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "common_video/convert/i420_convert.h"
#include "system_wrappers/clock.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {
constexpr auto kRenderWait = std::chrono::milliseconds(1000);

DataHookFrameInfo Describe(int32_t raw_type, uint32_t width, uint32_t height, uint8_t* data, uint32_t size,
                           uint32_t length) {
  DataHookFrameInfo info;
  info.raw_video_type = raw_type;
  info.codec_type = kHookCodecRaw;
  info.width = static_cast<int32_t>(width);
  info.height = static_cast<int32_t>(height);
  info.data = data;
  info.buffer_size = size;
  info.length = length;
  return info;
}
}  // namespace

DecodedPicturePath::DecodedPicturePath(int32_t channel_id, int32_t engine_id, Clock& clock)
    : ViEFrameProviderBase(channel_id, engine_id),
      channel_id_(channel_id),
      clock_(clock),
      rate_window_ms_(clock.NowMs()) {}

DecodedPicturePath::~DecodedPicturePath() {
  StopDelivery();
  NotifyProviderDestroyed();
}

void DecodedPicturePath::StartDelivery() {
  std::lock_guard lock(thread_lock_);
  delivery_allowed_ = true;
  retry_at_ms_ = 0;
}

void DecodedPicturePath::StopDelivery() {
  std::lock_guard lock(thread_lock_);
  delivery_allowed_ = false;
  StopDeliveryThread();
}

bool DecodedPicturePath::delivery_thread_running() const {
  std::lock_guard lock(thread_lock_);
  return thread_ != nullptr;
}

DecodedPicturePath::Delivery DecodedPicturePath::EnsureDeliveryThread() {
  // The sink count is mirrored here, so that the decoding thread never waits for the provider's lock, which a
  // delivery holds while the renderers draw.
  if (sinks_.load() == 0) return Delivery::kNoSink;
  if (delivering_.load()) return Delivery::kRunning;
  std::lock_guard lock(thread_lock_);
  // Read again under the thread lock, so that a renderer leaving now cannot leave a thread running for nobody.
  if (sinks_.load() == 0) return Delivery::kNoSink;
  if (thread_) return Delivery::kRunning;
  if (!delivery_allowed_) return Delivery::kNoThread;
  const int64_t now_ms = clock_.NowMs();
  if (now_ms < retry_at_ms_) return Delivery::kNoThread;
  {
    // A picture left from an earlier thread is not shown to the renderers of this one.
    std::lock_guard render(render_lock_);
    pending_ready_ = false;
  }
  alive_.store(true);
  try {
    thread_ = std::make_unique<ThreadWrapper>([this] { return DeliverToRenderThreadFunction(); }, kNormalPriority,
                                              "DeliverToRender");
  } catch (const std::bad_alloc&) {
    thread_.reset();
  }
  if (!thread_ || !thread_->Start()) {
    VIE_LOG(kError, TraceId(), "could not start the render delivery thread, trying again in %d ms",
            static_cast<int32_t>(kThreadRetryMs));
    thread_.reset();
    alive_.store(false);
    retry_at_ms_ = now_ms + kThreadRetryMs;
    return Delivery::kNoThread;
  }
  delivering_.store(true);
  return Delivery::kRunning;
}

// Under the thread lock.
void DecodedPicturePath::StopDeliveryThread() {
  if (!thread_) return;
  {
    std::lock_guard lock(render_lock_);
    alive_.store(false);
    pending_ready_ = false;
  }
  delivering_.store(false);
  thread_->SetNotAlive();
  render_event_.notify_all();
  thread_->Stop();
  thread_.reset();
  // A decoder that nobody watches keeps no pictures for the renderers; the next one to come makes them again.
  std::lock_guard lock(render_lock_);
  pending_.Free();
  delivery_.Free();
}

int32_t DecodedPicturePath::FrameCallbackChanged() {
  // Sinks are never dropped from inside a delivery, so the thread is never stopped from itself here. The count
  // is read under the thread lock: of two changes at once, the later reading holds.
  std::lock_guard lock(thread_lock_);
  sinks_.store(NumberOfSinks());
  retry_at_ms_ = 0;
  if (sinks_.load() == 0) StopDeliveryThread();
  return -1;
}

void DecodedPicturePath::DecodedSize(DecodedSizeKind kind, uint32_t& width, uint32_t& height) const {
  std::lock_guard lock(size_lock_);
  switch (kind) {
    case DecodedSizeKind::kSmallest:
      width = min_width_, height = min_height_;
      break;
    case DecodedSizeKind::kLargest:
      width = max_width_, height = max_height_;
      break;
    default:
      width = last_width_, height = last_height_;
  }
}

void DecodedPicturePath::TrackSize(uint32_t width, uint32_t height) {
  std::lock_guard lock(size_lock_);
  last_width_ = width;
  last_height_ = height;
  if (min_width_ == 0 || min_height_ == 0 || max_width_ == 0 || max_height_ == 0) {
    min_width_ = max_width_ = width;
    min_height_ = max_height_ = height;
  } else {
    min_width_ = std::min(min_width_, width), max_width_ = std::max(max_width_, width);
    min_height_ = std::min(min_height_, height), max_height_ = std::max(max_height_, height);
  }
}

void DecodedPicturePath::DeringRelease::operator()(DeringContext* context) const { ovx_engine::DeringRelease(context); }

void DecodedPicturePath::SetEnableSharpness(int32_t enable) {
  VIE_LOG(kInfo, TraceId(), "SetEnableSharpness enable=%d", enable);
  std::lock_guard lock(filter_lock_);
  if (enable != 0 && !sharpener_) sharpener_ = std::make_unique<VIESharpener>();
  sharpness_.store(enable);
}

void DecodedPicturePath::SetEnableDering(int32_t enable) {
  VIE_LOG(kInfo, TraceId(), "SetEnableDering enable=%d", enable);
  dering_.store(enable);
}

void DecodedPicturePath::Sharpen(VideoFrame& picture) {
  const uint32_t w = PictureWidth(picture), h = PictureHeight(picture);
  // Only pictures of 640 x 360 or more, either way up, are worth the cost.
  if (!((w >= 640 && h >= 360) || (w >= 360 && h >= 640))) return;
  const auto start = std::chrono::steady_clock::now();
  int32_t result = -1;
  {
    std::lock_guard lock(filter_lock_);
    if (sharpener_) result = sharpener_->sharpenProcess(picture.Buffer(), picture.Length(), w, h);
  }
  const std::chrono::duration<double, std::milli> cost = std::chrono::steady_clock::now() - start;
  VIE_LOG(kInfo, -1, "channelid=%d width=%u height=%u sharpen cost time=%3.3f ret=%d", channel_id_, w, h, cost.count(),
          result);
  const uint64_t need = I420Bytes(w, h);
  if (need != picture.Length()) {
    VIE_LOG(kError, TraceId(), "sharpen err length=%u size=%u buffersize=%llu", picture.Length(), picture.Size(),
            static_cast<unsigned long long>(need));
  }
}

bool DecodedPicturePath::Dering(VideoFrame& picture) {
  const uint32_t w = PictureWidth(picture), h = PictureHeight(picture);
  const uint64_t need = I420Bytes(w, h);
  // The filter reads a whole I420 picture: one whose buffer holds less is passed on as it is.
  if (need == 0 || need > picture.Length()) return true;
  // The buffers and the context are the decoding thread's own.
  if (dering_copy_.size() < need) {
    try {
      dering_copy_.assign(need + 16, 0);
      dering_mask_.assign(need + 16, 0);
    } catch (const std::bad_alloc&) {
      dering_copy_ = {};
      dering_mask_ = {};
      VIE_LOG(kError, -1, "new failed!");
      return false;
    }
    dering_context_.reset();
  }
  if (!dering_context_) {
    DeringContext* context = nullptr;
    if (DeringCreate(&context) != 0 || context == nullptr) return false;
    dering_context_.reset(context);
  }
  std::memcpy(dering_copy_.data(), picture.Buffer(), need);
  DeringDispatch(picture.Buffer(), dering_copy_.data(), dering_mask_.data(), dering_context_.get(), w, h);
  return true;
}

void DecodedPicturePath::KeepPixelsFor(uint32_t width, uint32_t height) {
  // The pixels are made again at each new size, so that a stream that gets smaller does not keep the memory
  // of its largest picture, and are given back when no hook needs them.
  const bool needed = !rgba_hook.Empty() || !bgra_hook.Empty() || !yuy2_hook.Empty();
  if (needed && width == pixels_width_ && height == pixels_height_) return;
  PictureScratch().swap(pixels_);
  pixels_width_ = width;
  pixels_height_ = height;
}

bool DecodedPicturePath::FitPixels(uint64_t bytes) {
  if (pixels_.size() >= bytes) return true;
  try {
    pixels_.resize(bytes);
  } catch (const std::bad_alloc&) {
    PictureScratch().swap(pixels_);
    return false;
  }
  return true;
}

int32_t DecodedPicturePath::OnDecoded(VideoFrame& picture) {
  if ((picture.Length() == 0)) return -1;
  TrackSize(PictureWidth(picture), PictureHeight(picture));
  if (sharpness_.load() == 1) Sharpen(picture);
  if (dering_.load() == 1 && !Dering(picture)) return -1;
  const int64_t now = clock_.NowMs();
  ++frame_counter_;
  if (now - rate_window_ms_ >= 1000) {
    frame_rate_.store(static_cast<uint32_t>(frame_counter_ * 1000 / (now - rate_window_ms_)));
    rate_window_ms_ = now;
    frame_counter_ = 0;
  }

  if (!decoded_hook.Empty()) {
    // The application may hand its own buffer to decode into; the hook may then shrink the picture.
    uint8_t* data = picture.Buffer();
    uint32_t size = picture.Length();
    bool own_buffer = false;
    buffer_callback.Invoke([&](GetBufPtrCallback& callback) {
      own_buffer = true;
      data = callback.GetBuffer(picture.Length());
    });
    if (own_buffer) {
      if (data == nullptr) {
        VIE_LOG(kError, TraceId(), "_pDecYUVBuf is NULL");
        return 0;
      }
      std::memcpy(data, picture.Buffer(), picture.Length());
    }
    auto result = decoded_hook.Run(
        Describe(kHookRawI420, PictureWidth(picture), PictureHeight(picture), data, size, picture.Length()));
    if (result && !own_buffer && (result->width != PictureWidth(picture) || result->height != PictureHeight(picture)) &&
        I420Bytes(result->width, result->height) != 0) {
      // A new size that the hook left in the frame itself is taken on: the slot has checked that the frame
      // holds its picture, and the picture is read from the frame as the hook left it.
      picture.SetLength(static_cast<uint32_t>(I420Bytes(result->width, result->height)));
      picture.SetWidth(static_cast<int32_t>(result->width));
      picture.SetHeight(static_cast<int32_t>(result->height));
    }
  }
  RunPictureHook(i420_hook, picture, kHookRawI420, pixels_);
  const uint32_t w = PictureWidth(picture), h = PictureHeight(picture);
  KeepPixelsFor(w, h);
  // A picture without a size cannot be shown in 32-bit pixels, nor one without memory for them: it goes no
  // further, to no later hook and not to the renderers.
  const auto pixels_hook = [&](const HookSlot& hook, int32_t raw_type, int32_t format_id) {
    if (hook.Empty()) return true;
    if (w == 0 || h == 0) {
      VIE_LOG(kError, TraceId(), "ConvertFromI420(%d, %d, %d, %p) failed!", format_id, w, h,
              static_cast<void*>(pixels_.data()));
      return false;
    }
    if (!FitPixels(PictureBytes(raw_type, w, h))) {
      VIE_LOG(kError, -1, "VerifyAndAllocate fail");
      return false;
    }
    RunPictureHook(hook, picture, raw_type, pixels_);
    return true;
  };
  if (!pixels_hook(rgba_hook, kHookRawRgba, 18) || !pixels_hook(bgra_hook, kHookRawBgra, 20)) return 0;
  // The RGB and YUY2 hooks take the picture in place of the renderers. The RGB hook's pixels go straight
  // into a buffer the application lends.
  if (!rgb_hook.Empty()) {
    const uint64_t bytes = PictureBytes(kHookRawArgb, w, h);
    bool lent = false;
    uint8_t* rgb = nullptr;
    buffer_callback.Invoke([&](GetBufPtrCallback& callback) {
      lent = true;
      rgb = callback.GetBuffer(static_cast<uint32_t>(bytes));
    });
    if (!lent) {
      VIE_LOG(kError, TraceId(), "_pGetBufPtrCallBack is NULL");
    } else if (rgb == nullptr) {
      VIE_LOG(kError, TraceId(), "_pDecRGBBuf is NULL");
    } else if (std::vector<uint8_t> repack; PictureToBgra(picture, rgb, repack)) {
      rgb_hook.Run(Describe(kHookRawArgb, w, h, rgb, static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes)));
    }
    return 0;
  }
  if (!yuy2_hook.Empty()) {
    const uint64_t bytes = PictureBytes(kHookRawYuy2, w, h);
    if (!FitPixels(bytes)) {
      VIE_LOG(kError, -1, "new failed!");
      return -1;
    }
    ConvertI420ToYUY2(picture.Buffer(), pixels_.data(), w, h);
    yuy2_hook.Run(
        Describe(kHookRawYuy2, w, h, pixels_.data(), static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes)));
    return 0;
  }
  switch (EnsureDeliveryThread()) {
    case Delivery::kNoSink:
      // The picture goes nowhere: it counts as handed on at once.
      frames_rendered_.fetch_add(1);
      return 0;
    case Delivery::kNoThread:
      frames_dropped_.fetch_add(1);
      return 0;
    case Delivery::kRunning:
      break;
  }
  {
    std::lock_guard lock(render_lock_);
    pending_.SwapFrame(picture);
    pending_ready_ = true;
  }
  render_event_.notify_one();
  return 0;
}

bool DecodedPicturePath::DeliverToRenderThreadFunction() {
  {
    std::unique_lock lock(render_lock_);
    if (!render_event_.wait_for(lock, kRenderWait, [this] { return pending_ready_ || !alive_.load(); })) return true;
    if (!alive_.load()) return false;
    delivery_.SwapFrame(pending_);
    pending_ready_ = false;
  }
  frames_rendered_.fetch_add(1);
  DeliverFrame(delivery_);
  return true;
}

}  // namespace ovx_engine

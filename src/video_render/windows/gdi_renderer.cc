/*
 * Turns each delivered picture into a 32-bit bitmap and paints the newest one into the window from
 * a separate thread. Deliveries fill the bitmap under lock_, set frame_ready_ and then signal
 * update_event_; ScreenUpdateProcess waits on that event without the lock and takes it only to
 * draw. New display settings signal the same event, so the last picture is redrawn without waiting
 * for another. Nothing is painted until Init has started the thread.
 */
#include "video_render/windows/gdi_renderer.h"

#include <cstring>

#include "common_video/colour/colour_convert.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

constexpr uint32_t kUpdateWaitMs = 200;

}  // namespace

VideoRenderGdi::VideoRenderGdi(HWND window) : window_(window) {}

// The thread's function uses this object, so it is stopped before the members go. Setting the
// event ends a wait in progress, which could otherwise last up to 200 ms.
VideoRenderGdi::~VideoRenderGdi() {
  if (thread_) {
    thread_->SetNotAlive();
    update_event_.Set();
    thread_->Stop();
  }
}

int32_t VideoRenderGdi::Init() {
  if (thread_) return 0;
  if (!IsWindow(window_)) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "the render window=%p not exist!", static_cast<void*>(window_));
    return -1;
  }
  thread_ = std::make_unique<ThreadWrapper>([this] { return ScreenUpdateProcess(); }, kNormalPriority, "ScreenUpdate");
  if (!thread_->Start()) {
    // Dropping the thread object lets a later Init try again, since a non-null thread_ counts as
    // already started, and leaves the destructor nothing to stop.
    thread_.reset();
    return -1;
  }
  return 0;
}

// Each stream keeps its own channel, so a second stream never takes the first one's away.
VideoRenderCallback* VideoRenderGdi::CreateChannel(uint32_t stream_id, uint32_t, float, float, float, float) {
  std::lock_guard lock(lock_);
  auto& channel = channels_[stream_id];
  // A repeated stream id destroys the earlier channel, so the pointer handed out for it before
  // must no longer be used.
  channel = std::make_unique<RenderWinChannel>(*this);
  return channel.get();
}

int32_t VideoRenderGdi::DeleteChannel(uint32_t stream_id) {
  std::lock_guard lock(lock_);
  // Only the channel goes: the bitmap and frame_ready_ stay, so the thread keeps drawing the last
  // picture. An unknown id also returns 0.
  channels_.erase(stream_id);
  return 0;
}

int32_t VideoRenderGdi::RegisterRenderLost(RenderLost* callback) {
  std::lock_guard lock(lock_);
  render_lost_ = callback;
  return 0;
}
int32_t VideoRenderGdi::DeregisterRenderLost() { return RegisterRenderLost(nullptr); }
int32_t VideoRenderGdi::RegisterRenderFailNotify(RenderFailNotify* callback) {
  std::lock_guard lock(lock_);
  render_fail_ = callback;
  return 0;
}
int32_t VideoRenderGdi::DeRegisterRenderFailNotify() { return RegisterRenderFailNotify(nullptr); }

int32_t VideoRenderGdi::SetDisplayMode(int32_t mode) {
  {
    std::lock_guard lock(lock_);
    display_mode_ = mode;
  }
  // Signalled after the lock is released, so the woken thread does not run straight into it.
  update_event_.Set();
  return 0;
}

int32_t VideoRenderGdi::SetRegion(int32_t x, int32_t y, int32_t, int32_t) {
  {
    std::lock_guard lock(lock_);
    region_x_ = x;
    region_y_ = y;
  }
  update_event_.Set();
  return 0;
}

// Gives back what SetRegion stored, not where the picture was drawn; the third argument is left
// untouched.
int32_t VideoRenderGdi::GetRegion(int32_t* x, int32_t* y, int32_t*) {
  std::lock_guard lock(lock_);
  if (x != nullptr) *x = region_x_;
  if (y != nullptr) *y = region_y_;
  return 0;
}

int32_t VideoRenderGdi::SetRenderMode(int32_t) { return 0; }

bool VideoRenderGdi::PrepareBitmap(uint32_t width, uint32_t height, Kind kind) {
  // The limit keeps the later int casts and 32-bit products in range: 8192 x 8192 x 4 is
  // 268,435,456 bytes.
  if (width == 0 || height == 0 || width > 8192 || height > 8192) return false;
  // Keyed on size and kind together: a same-size picture of another kind gets a bitmap of its own layout.
  if (width != width_ || height != height_ || kind != kind_) {
    // Allocated aside and swapped in, so a failed allocation leaves the old picture, size and kind
    // matching each other.
    std::vector<uint8_t> bitmap;
    try {
      bitmap.resize(size_t{width} * height * 4);
    } catch (const std::bad_alloc&) {
      return false;
    }
    bitmap_.swap(bitmap);
    width_ = width;
    height_ = height;
    kind_ = kind;
  }
  return true;
}

int32_t VideoRenderGdi::DeliverFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length, uint32_t) {
  // This product can wrap for huge sizes, but PrepareBitmap refuses sides over 8192 before a byte
  // is read. At 640 x 480 the picture needs 460,800 bytes.
  if (i420 == nullptr || width < 2 || height < 2 || length < width * height * 3 / 2) return -1;
  {
    std::lock_guard lock(lock_);
    if (!PrepareBitmap(width, height, Kind::kI420)) return -1;
    // The planes lie back to back: at 640 x 480, Y starts at 0, U at 307,200 and V at 384,000,
    // with chroma rows of 320 bytes.
    const ConstI420Planes planes{i420,
                                 static_cast<int>(width),
                                 i420 + width * height,
                                 static_cast<int>(width / 2),
                                 i420 + width * height * 5 / 4,
                                 static_cast<int>(width / 2)};
    I420ToARGB(planes, bitmap_.data(), static_cast<int>(width * 4), static_cast<int>(width), static_cast<int>(height));
    frame_ready_ = true;
  }
  update_event_.Set();
  return 0;
}

int32_t VideoRenderGdi::DeliverRGBFrame(const uint8_t* bgra, uint32_t width, uint32_t height) {
  if (bgra == nullptr) return -1;
  {
    std::lock_guard lock(lock_);
    if (!PrepareBitmap(width, height, Kind::kBgra)) return -1;
    // The size comes from the bitmap, width * height * 4, so the caller must supply that many
    // bytes with no padding between rows.
    std::memcpy(bitmap_.data(), bgra, bitmap_.size());
    frame_ready_ = true;
  }
  update_event_.Set();
  return 0;
}

// A start image is drawn as any other frame; GDI needs no device for it.
int32_t VideoRenderGdi::DeliverStartImageFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                                               uint32_t time_stamp) {
  return DeliverFrame(i420, width, height, length, time_stamp);
}

// Call with lock_ held and a picture in the bitmap. When PlanBlit finds nothing to draw, the
// window is left as it is.
void VideoRenderGdi::Draw(HDC dc, int32_t window_width, int32_t window_height) {
  BlitPlan plan;
  const auto w = static_cast<int32_t>(width_), h = static_cast<int32_t>(height_);
  if (!PlanBlit(display_mode_, window_width, window_height, w, h, region_x_, region_y_, plan)) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;  // bottom-up: the source rows below are mirrored into it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetStretchBltMode(dc, HALFTONE);
  // Windows asks for the brush origin to be set after choosing HALFTONE, or brushes may be
  // misaligned.
  SetBrushOrgEx(dc, 0, 0, nullptr);
  for (int i = 0; i < plan.bar_count; ++i) {
    const PixelRect& bar = plan.bars[i];
    if (bar.width > 0 && bar.height > 0) PatBlt(dc, bar.x, bar.y, bar.width, bar.height, BLACKNESS);
  }
  // The bitmap is kept top row first; a negative destination height turns it the right way up, and the
  // source rows then count from the picture's bottom.
  const PixelRect& s = plan.source;
  // A destination at y 60 with height 360 is passed as y 419 and height -360, filling rows 419 up
  // to 60.
  const PixelRect& d = plan.destination;
  StretchDIBits(dc, d.x, d.y + d.height - 1, d.width, -d.height, s.x, s.y, s.width, s.height, bitmap_.data(), &info,
                DIB_RGB_COLORS, SRCCOPY);
}

bool VideoRenderGdi::ScreenUpdateProcess() {
  // A signal and a timeout are treated alike: either way the window is checked and redrawn.
  update_event_.Wait(kUpdateWaitMs);
  if (!IsWindow(window_)) {
    OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "Invaild hWnd 0x%p", static_cast<void*>(window_));
    return false;
  }
  RECT client{};
  GetClientRect(window_, &client);
  const int32_t window_width = client.right - client.left, window_height = client.bottom - client.top;
  // A minimised window has an empty client area; the round is skipped but the thread goes on.
  if (window_width <= 0 || window_height <= 0) return true;
  std::lock_guard lock(lock_);
  if (!frame_ready_) return true;
  if (HDC dc = GetDC(window_)) {
    Draw(dc, window_width, window_height);
    ReleaseDC(window_, dc);
  }
  return true;
}

}  // namespace ovx_engine

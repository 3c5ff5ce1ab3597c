// The Direct3D 9 renderer's life: construction, start of the drawing thread, channels, registrations and
// display settings.
#include "video_render/windows/d3d9_renderer.h"

#include <bit>

#include "video_render/windows/d3d9_internal.h"

namespace ovx_engine {

using namespace d3d9;

VideoRenderDirect3D9::VideoRenderDirect3D9(HWND window, int32_t render_mode)
    : window_(window), render_mode_(render_mode), gdi_render_(render_mode == kRenderModeGdi) {
  D9_TRACE(kLevelWarning | kKeyLog,
           gdi_render_ ? "Current VideoRenderMode is GDI,renderID %p" : "Current VideoRenderMode is D3D,renderID %p",
           static_cast<void*>(this));
  if (render_mode_ == kRenderModeD3D9Eager) {
    // The 32-bit path draws at once with this device; it is kept until the first window size is recorded.
    d3d_ = SharedDirect3D9();
    if (d3d_) MakeSurfacePathDevice(d3d_.get(), window_, true, device_);
    render_mode_ = kRenderModeD3D9;
  }
}

VideoRenderDirect3D9::~VideoRenderDirect3D9() {
  if (update_thread_) {
    update_thread_->SetNotAlive();
    update_event_.Set();
    update_thread_->Stop();
  }
  Lock lock(lock_);
  ReleaseSurfaces();
  texture_.Reset();
  CloseDevice();
  hook_surface_.Reset();
  direct_draw_.Reset();
}

int32_t VideoRenderDirect3D9::Init() {
  Lock lock(lock_);
  D9_TRACE(kLevelInfo | kKeyLog, "VideoRenderDirect3D9::Init");
  if (window_ == nullptr || !IsWindow(window_)) {
    D9_TRACE(kLevelError | kKeyLog, "Invalid window handle!");
    return -1;
  }
  if (update_thread_) return 0;
  gdi_info_ = {};
  gdi_info_.header.biSize = sizeof(BITMAPINFOHEADER);
  gdi_info_.header.biPlanes = 1;
  gdi_info_.header.biCompression = BI_RGB;
  for (int i = 0; i < 256; ++i) {
    const auto grey = static_cast<BYTE>(i);
    gdi_info_.palette[i] = {grey, grey, grey, 0};
  }
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (GetVersionExW(&version)) {
#pragma GCC diagnostic pop
    os_major_version_ = version.dwMajorVersion;
    D9_TRACE(kLevelInfo | kKeyLog, "GetVersionEx dwMajorVersion %lu", version.dwMajorVersion);
  } else {
    D9_TRACE(kLevelError | kKeyLog, "GetVersionEx dwMajorVersion failed");
  }
  // The drawing thread starts with the first stream: a window without one has nothing to draw.
  update_thread_ =
      std::make_unique<ThreadWrapper>([this] { return ScreenUpdateProcess(); }, kNormalPriority, "ScreenUpdate");
  return 0;
}

// Each stream keeps its own channel, so a second stream never takes the first one's away. The channel is in
// place before the drawing thread starts, and a failure (also out of memory) takes back what this call
// added: a window is never left with a thread and no stream.
VideoRenderCallback* VideoRenderDirect3D9::CreateChannel(uint32_t stream_id, uint32_t, float, float, float, float) {
  std::lock_guard control(update_control_);
  Lock lock(lock_);
  if (!update_thread_) return nullptr;
  auto channel = std::make_unique<RenderWinChannel>(*this);
  const auto [slot, added] = channels_.try_emplace(stream_id);
  auto undo = [&, slot = slot, added = added] {
    if (added) channels_.erase(slot);
  };
  if (!update_started_) {
    bool started = false;
    try {
      started = update_thread_->Start(update_thread_id_);
    } catch (...) {
      undo();
      throw;
    }
    if (!started) {
      D9_TRACE(kLevelError | kKeyLog, "_screenUpdateThread->Start failed!");
      undo();
      return nullptr;
    }
    update_started_ = true;
  }
  slot->second = std::move(channel);
  stream_id_ = stream_id;
  return slot->second.get();
}

int32_t VideoRenderDirect3D9::DeleteChannel(uint32_t stream_id) {
  std::lock_guard control(update_control_);
  bool last = false;
  {
    Lock lock(lock_);
    channels_.erase(stream_id);
    last = channels_.empty();
    if (last) ReleasePictureBuffers();
  }
  // The thread takes lock_ in its rounds: it is stopped with only the control lock held. A removal made
  // from the thread itself (a callback of its) leaves it to the next stream or the renderer's end.
  if (last && update_started_ && update_thread_ &&
      update_thread_id_ != static_cast<uint32_t>(platform::CurrentThreadId())) {
    update_thread_->SetNotAlive();
    update_event_.Set();
    update_thread_->Stop();
    update_started_ = false;
  }
  return 0;
}

// The device stays, and with it the window's drawing mode; the picture size stays too, so the next picture
// of any size finds no bitmap that fits and makes bitmap and texture again, as at the first picture.
void VideoRenderDirect3D9::ReleasePictureBuffers() {
  bitmap_.Release();
  gdi_frame_ready_ = false;
  // The device holds the texture it last drew with; unbound, the texture goes with our reference.
  if (device_) device_->SetTexture(0, nullptr);
  texture_.Reset();
  texture_width_ = texture_height_ = 0;
  std::vector<uint8_t>().swap(texture_save_);
  texture_save_pitch_ = 0;
  std::vector<uint8_t>().swap(hook_buffer_);
  hook_surface_.Reset();
  rgb_surface_.Reset();
  back_buffer_.Reset();
  surface_width_ = surface_height_ = 0;
}

int32_t VideoRenderDirect3D9::RegisterRenderLost(RenderLost* callback) {
  Lock lock(lock_);
  render_lost_ = callback;
  return 0;
}
int32_t VideoRenderDirect3D9::DeregisterRenderLost() { return RegisterRenderLost(nullptr); }
// The hooks are called under the lock, so after these return no call into the old hook is running.
int32_t VideoRenderDirect3D9::RegisterRenderHook(DataHook* hook) {
  Lock lock(lock_);
  render_hook_ = hook;
  return 0;
}
int32_t VideoRenderDirect3D9::DeregisterRenderHook() { return RegisterRenderHook(nullptr); }
int32_t VideoRenderDirect3D9::SetRenderOutPreRecord(DataHook* record) {
  Lock lock(lock_);
  render_out_pre_record_ = record;
  return 0;
}
int32_t VideoRenderDirect3D9::RegisterRenderFailNotify(RenderFailNotify* callback) {
  Lock lock(lock_);
  render_fail_ = callback;
  return 0;
}
int32_t VideoRenderDirect3D9::DeRegisterRenderFailNotify() { return RegisterRenderFailNotify(nullptr); }

int32_t VideoRenderDirect3D9::SetDisplayMode(int32_t mode) {
  display_mode_ = mode;
  D9_TRACE(kLevelInfo, "Current VideoDisplayMode is %d,renderID:%p", mode, static_cast<void*>(this));
  update_event_.Set();
  return 0;
}

int32_t VideoRenderDirect3D9::SetRegion(int32_t x, int32_t y, int32_t, int32_t) {
  region_x_ = x;
  region_y_ = y;
  return 0;
}

int32_t VideoRenderDirect3D9::GetRegion(int32_t* x, int32_t* y, int32_t* scale_bits) {
  if (x != nullptr) *x = draw_x_;
  if (y != nullptr) *y = draw_y_;
  if (scale_bits != nullptr) *scale_bits = std::bit_cast<int32_t>(draw_scale_.load());
  return 0;
}

int32_t VideoRenderDirect3D9::SetRenderMode(int32_t mode) {
  Lock lock(lock_);
  render_mode_ = mode == kRenderModeD3D9Eager || mode == kRenderModeD3D11 ? kRenderModeD3D9 : mode;
  if (mode == kRenderModeGdi) gdi_render_ = true;
  update_event_.Set();
  return 0;
}

bool VideoRenderDirect3D9::DrawsWithGdi() const {
  Lock lock(lock_);
  return gdi_render_;
}

bool VideoRenderDirect3D9::HasDevice() const {
  Lock lock(lock_);
  return static_cast<bool>(device_);
}

void VideoRenderDirect3D9::LoseDevice() {
  Lock lock(lock_);
  need_reinit_ = true;
  update_event_.Set();
}

}  // namespace ovx_engine

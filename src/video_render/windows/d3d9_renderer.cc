// The Direct3D 9 renderer's life: construction, start of the drawing thread, channels, registrations and
// display settings.
#include "video_render/windows/d3d9_renderer.h"

#include <bit>

#include "video_render/windows/d3d9_internal.h"

namespace ovx_engine {

using namespace d3d9;

VideoRenderDirect3D9::VideoRenderDirect3D9(HWND window, int32_t render_mode)
    : _hTargetWnd(window), _renderMode(render_mode), _bGdiRender(render_mode == kRenderModeGdi) {
  D9_TRACE(kLevelWarning | kKeyLog,
           _bGdiRender ? "Current VideoRenderMode is GDI,renderID %p" : "Current VideoRenderMode is D3D,renderID %p",
           static_cast<void*>(this));
  if (_renderMode == kRenderModeD3D9Eager) {
    // The 32-bit path draws at once with this device; it is kept until the first window size is recorded.
    d3d_ = SharedDirect3D9();
    if (d3d_) MakeSurfacePathDevice(d3d_.get(), _hTargetWnd, true, _pd3dDevice);
    _renderMode = kRenderModeD3D9;
  }
}

VideoRenderDirect3D9::~VideoRenderDirect3D9() {
  if (_screenUpdateThread) {
    _screenUpdateThread->SetNotAlive();
    _screenUpdateEvent.Set();
    _screenUpdateThread->Stop();
  }
  Lock lock(_critSect);
  ReleaseSurfaces();
  _pTexture.Reset();
  CloseDevice();
  _pHookSurface.Reset();
  _directDraw.Reset();
}

int32_t VideoRenderDirect3D9::Init() {
  Lock lock(_critSect);
  D9_TRACE(kLevelInfo | kKeyLog, "VideoRenderDirect3D9::Init");
  if (_hTargetWnd == nullptr || !IsWindow(_hTargetWnd)) {
    D9_TRACE(kLevelError | kKeyLog, "Invalid window handle!");
    return -1;
  }
  if (_screenUpdateThread) return 0;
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
  _screenUpdateThread =
      std::make_unique<ThreadWrapper>([this] { return ScreenUpdateProcess(); }, kNormalPriority, "ScreenUpdate");
  return 0;
}

// Each stream keeps its own channel, so a second stream never takes the first one's away. The channel is in
// place before the drawing thread starts, and a failure (also out of memory) takes back what this call
// added: a window is never left with a thread and no stream.
VideoRenderCallback* VideoRenderDirect3D9::CreateChannel(uint32_t stream_id, uint32_t, float, float, float, float) {
  std::lock_guard control(update_control_);
  Lock lock(_critSect);
  if (!_screenUpdateThread) return nullptr;
  auto channel = std::make_unique<RenderWinChannel>(*this);
  const auto [slot, added] = channels_.try_emplace(stream_id);
  auto undo = [&, slot = slot, added = added] {
    if (added) channels_.erase(slot);
  };
  if (!update_started_) {
    bool started = false;
    try {
      started = _screenUpdateThread->Start(update_thread_id_);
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
  _streamId = stream_id;
  return slot->second.get();
}

int32_t VideoRenderDirect3D9::DeleteChannel(uint32_t stream_id) {
  std::lock_guard control(update_control_);
  bool last = false;
  {
    Lock lock(_critSect);
    channels_.erase(stream_id);
    last = channels_.empty();
    if (last) ReleasePictureBuffers();
  }
  // The thread takes _critSect in its rounds: it is stopped with only the control lock held. A removal made
  // from the thread itself (a callback of its) leaves it to the next stream or the renderer's end.
  if (last && update_started_ && _screenUpdateThread &&
      update_thread_id_ != static_cast<uint32_t>(platform::CurrentThreadId())) {
    _screenUpdateThread->SetNotAlive();
    _screenUpdateEvent.Set();
    _screenUpdateThread->Stop();
    update_started_ = false;
  }
  return 0;
}

// The device stays, and with it the window's drawing mode; the picture size stays too, so the next picture
// of any size finds no bitmap that fits and makes bitmap and texture again, as at the first picture.
void VideoRenderDirect3D9::ReleasePictureBuffers() {
  _pDstRgbImg.Release();
  _bGdiFrameReady = false;
  // The device holds the texture it last drew with; unbound, the texture goes with our reference.
  if (_pd3dDevice) _pd3dDevice->SetTexture(0, nullptr);
  _pTexture.Reset();
  texture_width_ = texture_height_ = 0;
  std::vector<uint8_t>().swap(_pTexSaveBuf);
  texture_save_pitch_ = 0;
  std::vector<uint8_t>().swap(_pHookBuf);
  _pHookSurface.Reset();
  _pRgbSurface.Reset();
  _pBackBuffer.Reset();
  surface_width_ = surface_height_ = 0;
}

int32_t VideoRenderDirect3D9::RegisterRenderLost(RenderLost* callback) {
  Lock lock(_critSect);
  _renderLost = callback;
  return 0;
}
int32_t VideoRenderDirect3D9::DeregisterRenderLost() { return RegisterRenderLost(nullptr); }
// The hooks are called under the lock, so after these return no call into the old hook is running.
int32_t VideoRenderDirect3D9::RegisterRenderHook(DataHook* hook) {
  Lock lock(_critSect);
  _renderHook = hook;
  return 0;
}
int32_t VideoRenderDirect3D9::DeregisterRenderHook() { return RegisterRenderHook(nullptr); }
int32_t VideoRenderDirect3D9::SetRenderOutPreRecord(DataHook* record) {
  Lock lock(_critSect);
  _renderOutPreRecord = record;
  return 0;
}
int32_t VideoRenderDirect3D9::RegisterRenderFailNotify(RenderFailNotify* callback) {
  Lock lock(_critSect);
  _renderFailNotify = callback;
  return 0;
}
int32_t VideoRenderDirect3D9::DeRegisterRenderFailNotify() { return RegisterRenderFailNotify(nullptr); }

int32_t VideoRenderDirect3D9::SetDisplayMode(int32_t mode) {
  _displayMode = mode;
  D9_TRACE(kLevelInfo, "Current VideoDisplayMode is %d,renderID:%p", mode, static_cast<void*>(this));
  _screenUpdateEvent.Set();
  return 0;
}

int32_t VideoRenderDirect3D9::SetRegion(int32_t x, int32_t y, int32_t, int32_t) {
  _regionX = x;
  _regionY = y;
  return 0;
}

int32_t VideoRenderDirect3D9::GetRegion(int32_t* x, int32_t* y, int32_t* scale_bits) {
  if (x != nullptr) *x = _drawX;
  if (y != nullptr) *y = _drawY;
  if (scale_bits != nullptr) *scale_bits = std::bit_cast<int32_t>(_drawScale.load());
  return 0;
}

int32_t VideoRenderDirect3D9::SetRenderMode(int32_t mode) {
  Lock lock(_critSect);
  _renderMode = mode == kRenderModeD3D9Eager || mode == kRenderModeD3D11 ? kRenderModeD3D9 : mode;
  if (mode == kRenderModeGdi) _bGdiRender = true;
  _screenUpdateEvent.Set();
  return 0;
}

bool VideoRenderDirect3D9::DrawsWithGdi() const {
  Lock lock(_critSect);
  return _bGdiRender;
}

bool VideoRenderDirect3D9::HasDevice() const {
  Lock lock(_critSect);
  return static_cast<bool>(_pd3dDevice);
}

void VideoRenderDirect3D9::LoseDevice() {
  Lock lock(_critSect);
  _bNeedReinit = true;
  _screenUpdateEvent.Set();
}

}  // namespace ovx_engine

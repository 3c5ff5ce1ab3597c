// The drawing round of the Direct3D 9 renderer's "ScreenUpdate" thread: measuring the window, repairing and
// resetting the device, drawing the scene and handing the drawn picture to the render hooks.
#include "video_render/windows/d3d9_renderer.h"

#include <cstring>
#include <new>

#include "system_wrappers/tick_time.h"
#include "video_render/windows/d3d9_internal.h"

namespace ovx_engine {

using namespace d3d9;

namespace {

constexpr uint32_t kUpdateWaitMs = 200;

}  // namespace

// Measuring, drawing and each device step hold the lock only for themselves, so deliveries go on between
// the steps of a repair instead of waiting behind all of its jobs; they find no device or no texture then,
// and say so.
bool VideoRenderDirect3D9::ScreenUpdateProcess() {
  if (_screenUpdateEvent.Wait(kUpdateWaitMs) == kEventError) {
    D9_TRACE(kLevelWarning, "_screenUpdateEvent->Wait(200) failed!");
  }
  if (!IsWindow(_hTargetWnd)) {
    D9_TRACE(kLevelWarning, "Invaild hWnd 0x%p", static_cast<void*>(_hTargetWnd));
    return false;
  }
  RECT client{};
  GetClientRect(_hTargetWnd, &client);
  const int32_t W = client.right - client.left, H = client.bottom - client.top;
  DisplayRect rect;
  {
    Lock lock(_critSect);
    if (channels_.empty() || _pDstRgbImg.empty() || _bRgbSurfaceMode) return true;
    _wndWidth = W;
    _wndHeight = H;
    D9_TRACE(kLevelDebug, "ClientWidth:%d,ClientHeight:%d, _imgWidth %u ,_imgHeight %u", W, H, _imgWidth, _imgHeight);
    if (W <= 0 || H <= 0) {
      D9_TRACE(kLevelError, "_wndWidth == 0 || _wndHeight == 0");
      return true;
    }
    int32_t seen_x = _regionX, seen_y = _regionY;
    int32_t region_x = seen_x, region_y = seen_y;
    rect = ComputeDisplayRect(_displayMode, W, H, static_cast<int32_t>(_imgWidth), static_cast<int32_t>(_imgHeight),
                              region_x, region_y);
    if (_displayMode == static_cast<int32_t>(DisplayMode::kRegion)) {
      // The offsets are kept as absolute values, unless SetRegion has given new ones meanwhile.
      _regionX.compare_exchange_strong(seen_x, region_x);
      _regionY.compare_exchange_strong(seen_y, region_y);
    }
    const bool d3d = _renderMode != kRenderModeGdi && _bD3DRender;
    D9_TRACE(kLevelInfo, "renderMode:%d,displayMode %d streamId:%u, width %u ,height %u,frame_ts %u ,hw %d",
             _renderMode, _displayMode.load(), _streamId, _imgWidth, _imgHeight, _frameTimeStamp, d3d ? 1 : 0);
    if (!d3d && _bGdiFrameReady) {
      DrawGdi(W, H);
      if (_renderMode == kRenderModeGdi || (os_major_version_ != 6 && !IsDirectDrawEnabled())) return true;
    }
    // A window drawn with GDI only makes no device.
    if (_renderMode == kRenderModeGdi) return true;
  }
  // A device without a vertex buffer (made at construction for 32-bit pictures, or left by a reset that did
  // not finish in time) cannot draw the texture: it is made again.
  bool repair = false;
  {
    Lock lock(_critSect);
    repair = _bNeedReinit || !_pd3dDevice || !_pVB;
  }
  if (repair && !RepairDevice()) return true;
  bool reset = false;
  {
    Lock lock(_critSect);
    _bNeedReinit = false;
    reset = _bNeedReset;
    _bNeedReset = false;
  }
  if (reset && ResetD3D() != 0) {
    Lock lock(_critSect);
    _bNeedReinit = true;
    return true;
  }
  Lock lock(_critSect);
  if (resize_watch_.Check(TickTime::MillisecondTimestamp(), W, H)) _bNeedReset = true;
  // A delivery may have turned the window to 32-bit pictures or taken the buffers meanwhile.
  if (!_pd3dDevice || !_pVB || _bRgbSurfaceMode) return true;
  const HRESULT level = _pd3dDevice->TestCooperativeLevel();
  if (SUCCEEDED(level)) {
    DrawScene(rect);
    return true;
  }
  if (level == D3DERR_DEVICELOST) {
    if (os_major_version_ == 6) return true;
    D9_TRACE(kLevelError, "TestCooperativeLevel failed, D3DERR_DEVICELOST %ld!:%lx", level, level);
    _bNeedReinit = true;
  } else if (level == D3DERR_DEVICENOTRESET) {
    D9_TRACE(kLevelError, "TestCooperativeLevel failed, D3DERR_DEVICENOTRESET %ld!:%lx", level, level);
    _bNeedReinit = true;
  } else if (level == D3DERR_INVALIDCALL) {
    D9_TRACE(kLevelError, "TestCooperativeLevel failed, D3DERR_INVALIDCALL %ld!:%lx", level, level);
  } else {
    _bNeedReinit = true;
  }
  return true;
}

bool VideoRenderDirect3D9::RepairDevice() {
  {
    Lock lock(_critSect);
    if (_bRgbSurfaceMode) return false;
    if (ReleaseTexture() != 0) {
      _bNeedReinit = true;
      return false;
    }
    CloseDevice();
    repairing_ = true;
  }
  bool made = false;
  {
    // Checked and made in one hold of the lock, so a delivery never makes a second device beside this one.
    Lock lock(_critSect);
    repairing_ = false;
    // A delivery of a new size has made the device, and the texture with it.
    if (_pd3dDevice && _pVB) return true;
    made = InitDevice() == 0;
    if (!made) _bNeedReinit = true;
  }
  if (!made) return false;
  if (RecreateTexture() != 0) {
    Lock lock(_critSect);
    _bNeedReinit = true;
    return false;
  }
  return true;
}

void VideoRenderDirect3D9::CallHooks(DataHookFrameInfo& info) {
  if (_renderHook != nullptr) {
    DataHookFrameInfo copy = info;
    _renderHook->OnHookData(&copy);
  }
  if (_renderOutPreRecord != nullptr) {
    DataHookFrameInfo copy = info;
    _renderOutPreRecord->OnHookData(&copy);
  }
}

void VideoRenderDirect3D9::DrawScene(const DisplayRect& rect) {
  if (_bGdiRender) {
    D9_TRACE(kLevelWarning, "Current VideoRenderMode is GDI,streamID %u", _streamId);
    return;
  }
  _pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0xFF, 0, 0, 0), 1.0f, 0);
  if (SUCCEEDED(_pd3dDevice->BeginScene())) {
    _pd3dDevice->SetStreamSource(0, _pVB.get(), 0, sizeof(QuadVertex));
    _pd3dDevice->SetFVF(kQuadFvf);
    UpdateVerticeBuffer(_pVB.get(), rect);
    _pd3dDevice->SetTexture(0, _pTexture.get());
    _pd3dDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    if (_renderHook != nullptr || _renderOutPreRecord != nullptr) HookData();
    _pd3dDevice->EndScene();
  }
  D3D9Present();
}

void VideoRenderDirect3D9::HookData() {
  ComPtr<IDirect3DSurface9> back_buffer;
  if (FAILED(_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back_buffer.Put())) || !back_buffer) {
    D9_TRACE(kLevelError | kKeyLog, "_pd3dDevice->GetBackBuffer failed!");
    return;
  }
  D3DSURFACE_DESC desc{};
  back_buffer->GetDesc(&desc);
  if (desc.Format != D3DFMT_X8R8G8B8 && desc.Format != D3DFMT_R5G6B5) return;
  // The copy follows the back buffer through resets to other sizes.
  if (!_pHookSurface || hook_surface_desc_.Width != desc.Width || hook_surface_desc_.Height != desc.Height ||
      hook_surface_desc_.Format != desc.Format) {
    _pHookSurface.Reset();
    if (FAILED(_pd3dDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                        _pHookSurface.Put(), nullptr))) {
      D9_TRACE(kLevelError | kKeyLog, "_pd3dDevice->CreateOffscreenPlainSurface failed!");
      _pHookSurface.Reset();
      return;
    }
    hook_surface_desc_ = desc;
  }
  if (FAILED(_pd3dDevice->GetRenderTargetData(back_buffer.get(), _pHookSurface.get()))) {
    D9_TRACE(kLevelError | kKeyLog, "_pd3dDevice->GetRenderTargetData failed!");
    return;
  }
  D3DLOCKED_RECT locked{};
  if (FAILED(_pHookSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    D9_TRACE(kLevelError | kKeyLog, "pOffScreenSurface->LockRect failed!");
    return;
  }
  const bool x8r8g8b8 = desc.Format == D3DFMT_X8R8G8B8;
  const uint32_t bytes_per_pixel = x8r8g8b8 ? 3 : 2;
  const size_t size = size_t{bytes_per_pixel} * desc.Width * desc.Height;
  if (size == 0) {
    _pHookSurface->UnlockRect();
    return;
  }
  if (_pHookBuf.size() < size) {
    try {
      _pHookBuf.resize(size);
    } catch (const std::bad_alloc&) {
      _pHookSurface->UnlockRect();
      D9_TRACE(kLevelError | kKeyLog, "Malloc memory for hook buf failed failed!");
      return;
    }
  }
  const auto* source = static_cast<const uint8_t*>(locked.pBits);
  uint8_t* out = _pHookBuf.data();
  for (UINT row = 0; row < desc.Height; ++row) {
    const uint8_t* in = source + size_t{row} * static_cast<uint32_t>(locked.Pitch);
    if (x8r8g8b8) {
      for (UINT x = 0; x < desc.Width; ++x, out += 3) std::memcpy(out, in + size_t{x} * 4, 3);
    } else {
      std::memcpy(out, in, size_t{desc.Width} * 2);
      out += size_t{desc.Width} * 2;
    }
  }
  _pHookSurface->UnlockRect();
  DataHookFrameInfo info;
  info.raw_video_type = x8r8g8b8 ? kRawVideoTypeRgb24 : kRawVideoTypeRgb565;
  info.codec_type = kCodecTypeUnknown;
  info.width = static_cast<int32_t>(desc.Width);
  info.height = static_cast<int32_t>(desc.Height);
  info.data = _pHookBuf.data();
  info.buffer_size = info.length = static_cast<uint32_t>(size);
  CallHooks(info);
}

}  // namespace ovx_engine

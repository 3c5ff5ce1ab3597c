// Frame delivery into the Direct3D 9 renderer: I420 pictures into the texture or the bitmap, 32-bit pictures
// onto the surface path, and the size changes they bring.
#include "video_render/windows/d3d9_renderer.h"

#include <cstring>

#include "common_video/colour/colour_convert.h"
#include "video_render/windows/d3d9_internal.h"

namespace ovx_engine {

using namespace d3d9;

bool VideoRenderDirect3D9::RemakeTexture(uint32_t width, uint32_t height) {
  _pTexture.Reset();
  texture_width_ = texture_height_ = 0;
  if (!_pd3dDevice) return true;
  if (FAILED(_pd3dDevice->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, _pTexture.Put(),
                                        nullptr))) {
    _pTexture.Reset();
    return false;
  }
  texture_width_ = width;
  texture_height_ = height;
  return true;
}

int32_t VideoRenderDirect3D9::FrameSizeChange(uint32_t width, uint32_t height) {
  Lock lock(_critSect);
  D9_TRACE(kLevelInfo, "FrameSizeChange, width: %u, height: %u, streams: %zu", width, height, channels_.size());
  if (!RemakeTexture(width, height)) {
    D9_TRACE(kLevelWarning | kKeyLog, "FrameSizeChange, CreateTexture failed");
    return -1;
  }
  if (!_pDstRgbImg.Prepare(width, height, BitmapKind::kBgr24BottomUp)) return -1;
  _bGdiFrameReady = false;
  _imgWidth = width;
  _imgHeight = height;
  return 0;
}

int32_t VideoRenderDirect3D9::FrameSizeChangeForMeeting(uint32_t width, uint32_t height) {
  Lock lock(_critSect);
  D9_TRACE(kLevelInfo, "FrameSizeChange, width: %u, height: %u, streams: %zu", width, height, channels_.size());
  if (!_bGdiRender && _bRgbSurfaceMode) {
    // The surface of the 32-bit path has the picture's size already.
    D9_TRACE(kLevelInfo, "FrameSizeChange D3D surface");
    _imgWidth = width;
    _imgHeight = height;
    return 0;
  }
  if (!RemakeTexture(width, height)) return -1;
  if (!_pDstRgbImg.Prepare(width, height, BitmapKind::kBgra32BottomUp)) return -1;
  _bGdiFrameReady = false;
  _imgWidth = width;
  _imgHeight = height;
  return 0;
}

bool VideoRenderDirect3D9::BitmapFits(uint32_t width, uint32_t height, BitmapKind kind) const {
  return _pDstRgbImg.kind() == kind && _pDstRgbImg.width() == width && _pDstRgbImg.height() == height;
}

int32_t VideoRenderDirect3D9::ConvertIntoTexture(const uint8_t* i420) {
  D3DLOCKED_RECT locked{};
  if (FAILED(_pTexture->LockRect(0, &locked, nullptr, 0))) {
    D9_TRACE(kLevelError | kKeyLog, "Failed to lock a texture in D3D9 Channel.");
    return -1;
  }
  // The converter writes packed rows, which are spread to the texture's pitch in place: nothing between the
  // lock and the unlock allocates, so the texture is never left locked.
  const uint32_t row_bytes = _imgWidth * 4;
  const auto pitch = static_cast<uint32_t>(locked.Pitch);
  auto* bits = static_cast<uint8_t*>(locked.pBits);
  const bool fits = pitch >= row_bytes;
  if (fits) {
    ColorConvertFromI420(kColourBgra32Packed, i420, bits, _imgWidth, _imgHeight, _imgWidth, _imgWidth);
    SpreadRows(bits, row_bytes, _imgHeight, pitch);
  }
  if (FAILED(_pTexture->UnlockRect(0))) {
    D9_TRACE(kLevelError | kKeyLog, "Failed to unlock a texture in D3D9 Channel.");
    return -1;
  }
  return fits ? 0 : -1;
}

int32_t VideoRenderDirect3D9::DeliverFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                                           uint32_t time_stamp) {
  if (i420 == nullptr || width < 2 || height < 2 || width > RenderBitmap::kMaxSide || height > RenderBitmap::kMaxSide ||
      (length != 0 && length < width * height * 3 / 2)) {
    return -1;
  }
  Lock lock(_critSect);
  _frameTimeStamp = time_stamp;
  if (_bRgbSurfaceMode) {
    // Back from 32-bit pictures: the drawing thread draws again, on a device of the texture path, and the
    // 32-bit path makes its surfaces anew on whatever device it then finds.
    _bRgbSurfaceMode = false;
    _bNeedReinit = true;
    _pRgbSurface.Reset();
    _pBackBuffer.Reset();
    surface_width_ = surface_height_ = 0;
  }
  // The picture size may have been set by 32-bit pictures on a surface, which leave the bitmap alone, so the
  // bitmap is checked on its own size too.
  if (width != _imgWidth || height != _imgHeight || !BitmapFits(width, height, BitmapKind::kBgr24BottomUp)) {
    if (!_pd3dDevice && _renderMode == kRenderModeD3D9) {
      CloseDevice();
      InitDevice();
    }
    if (_renderMode == kRenderModeGdi) _bGdiRender = true;
    if (FrameSizeChange(width, height) != 0) return -1;
  }
  if (_bGdiRender) {
    _pDstRgbImg.ConvertI420(i420);
    _bGdiFrameReady = true;
    _screenUpdateEvent.Set();
    D9_TRACE(kLevelInfo, "renderID GDI:%p,width %u ,height %u, ts %u", static_cast<void*>(this), width, height,
             time_stamp);
    return 0;
  }
  if (!_pd3dDevice) {
    OVX_TRACE(kModuleError, kLevelError | kKeyLog, kNoTraceId, "D3D for rendering not initialized.");
    return -1;
  }
  if (!_pTexture || texture_width_ != width || texture_height_ != height) {
    D9_TRACE(kLevelError | kKeyLog, "Texture for rendering not initialized.");
    return -1;
  }
  if (ConvertIntoTexture(i420) != 0) return -1;
  _bGdiFrameReady = false;
  OVX_TRACE(kModuleTrace, kLevelDebug, kNoTraceId,
            "renderID D3D:%p, from streamId:%u, width %u ,height %u,ts %u,eDisplayMode %d", static_cast<void*>(this),
            _streamId, _imgWidth, _imgHeight, time_stamp, _displayMode.load());
  _screenUpdateEvent.Set();
  return 0;
}

// A start image is shown as any frame is, with or without a device.
int32_t VideoRenderDirect3D9::DeliverStartImageFrame(const uint8_t* i420, uint32_t width, uint32_t height,
                                                     uint32_t length, uint32_t time_stamp) {
  D9_TRACE(kLevelInfo, "DeliverFrame to D3D9Channel");
  return DeliverFrame(i420, width, height, length, time_stamp);
}

int32_t VideoRenderDirect3D9::DeliverRGBFrame(const uint8_t* bgra, uint32_t width, uint32_t height) {
  if (bgra == nullptr) {
    D9_TRACE(kLevelError, "buffer == NULL");
    return 0;
  }
  if (height == 0) {
    D9_TRACE(kLevelError, "height is 0");
    return -1;
  }
  if (width == 0 || width > RenderBitmap::kMaxSide || height > RenderBitmap::kMaxSide) return -1;
  Lock lock(_critSect);
  _frameTimeStamp = 0;
  RECT client{};
  GetClientRect(_hTargetWnd, &client);
  const int32_t W = client.right - client.left, H = client.bottom - client.top;
  if (W == 0 || H == 0) {
    D9_TRACE(kLevelError, "wndWidth == 0 || wndHeight == 0");
    return -1;
  }
  if (repairing_) {
    // The drawing thread has let go of the device and is about to make it again: this picture is not drawn,
    // and the window does not turn to GDI for it.
    D9_TRACE(kLevelError | kKeyLog, "D3D for rendering not initialized.");
    return -1;
  }
  if (_renderMode == kRenderModeD3D9 && _pd3dDevice && _pd3dDevice->TestCooperativeLevel() == D3DERR_DEVICELOST) {
    D9_TRACE(kLevelError | kKeyLog, "D3DERR_DEVICELOST == hr");
    _devLost = true;
    return 0;
  }
  if (_devLost) {
    D9_TRACE(kLevelError | kKeyLog, "_devLost == TRUE");
    _bNeedReset = true;
    _devLost = false;
  }
  if (_renderMode == kRenderModeD3D9) {
    if (W != _d3dWndWidth || H != _d3dWndHeight) _bNeedReset = true;
    _bRgbSurfaceMode = true;
  }
  // The surface follows the picture's size; a failed rebuild is tried again with the next picture.
  if (_renderMode == kRenderModeD3D9 && (width != surface_width_ || height != surface_height_ || _bNeedReset)) {
    InitD3D(width, height);
    _d3dWndWidth = W;
    _d3dWndHeight = H;
    _bNeedReset = false;
  }
  if (_renderMode == kRenderModeGdi) _bGdiRender = true;
  if (_renderMode == kRenderModeD3D9 && !_pd3dDevice) {
    D9_TRACE(kLevelInfo | kKeyLog, "D3D for rendering not initialized,change to GDI");
    _bGdiRender = true;
    _renderMode = kRenderModeGdi;
    _bRgbSurfaceMode = false;
  }
  if (width != _imgWidth || height != _imgHeight ||
      (_bGdiRender && !BitmapFits(width, height, BitmapKind::kBgra32BottomUp))) {
    if (FrameSizeChangeForMeeting(width, height) != 0) {
      D9_TRACE(kLevelError | kKeyLog, "FrameSizeChange failed");
      return -1;
    }
  }
  // Worked out on both paths, so GetRegion answers for GDI as well; GDI draws by its own plan.
  const SurfaceStretch plan = PlanSurfaceStretch(_displayMode, W, H, static_cast<int32_t>(width),
                                                 static_cast<int32_t>(height), _regionX, _regionY);
  if (plan.fitted) {
    _drawX = plan.draw_x;
    _drawY = plan.draw_y;
    _drawScale = plan.draw_scale;
  }
  if (_bGdiRender) {
    _pDstRgbImg.CopyBgra(bgra);
    _bGdiFrameReady = true;
    _screenUpdateEvent.Set();
    D9_TRACE(kLevelInfo, "renderID GDI:%p,width %u ,height %u, ts %u", static_cast<void*>(this), width, height, 0u);
    return 0;
  }
  if (!_pd3dDevice) {
    OVX_TRACE(kModuleError, kLevelError | kKeyLog, kNoTraceId, "D3D for rendering not initialized.");
    return -1;
  }
  _bGdiFrameReady = false;
  OVX_TRACE(kModuleTrace, kLevelDebug, kNoTraceId,
            "renderID D3D:%p, from streamId:%u, width %u ,height %u,ts %u,eDisplayMode %d", static_cast<void*>(this),
            _streamId, width, height, 0u, _displayMode.load());
  // The failures below say nothing more than that they happened, as they always have.
  if (!_pRgbSurface || surface_width_ != width || surface_height_ != height) {
    D9_TRACE(kLevelError | kKeyLog, "%s", "");
    return -1;
  }
  D3DLOCKED_RECT locked{};
  if (FAILED(_pRgbSurface->LockRect(&locked, nullptr, D3DLOCK_DONOTWAIT))) {
    D9_TRACE(kLevelError | kKeyLog, "%s", "");
    return -1;
  }
  if (static_cast<uint32_t>(locked.Pitch) == width * 4) {
    D9_TRACE(kLevelInfo, "VideoRenderDirect3D9::DeliverFrame. dstStride == srcStride");
  }
  CopyRows(bgra, width * 4, height, static_cast<uint8_t*>(locked.pBits), static_cast<uint32_t>(locked.Pitch));
  if (FAILED(_pRgbSurface->UnlockRect())) {
    D9_TRACE(kLevelError | kKeyLog, "%s", "");
    return -1;
  }
  _pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0xFF, 0, 0, 0), 1.0f, 0);
  _pd3dDevice->BeginScene();
  const RECT source{plan.source.left, plan.source.top, plan.source.right, plan.source.bottom};
  const RECT destination{plan.destination.left, plan.destination.top, plan.destination.right, plan.destination.bottom};
  const HRESULT stretched =
      _pd3dDevice->StretchRect(_pRgbSurface.get(), &source, _pBackBuffer.get(), &destination, D3DTEXF_LINEAR);
  if (FAILED(stretched)) D9_TRACE(kLevelError | kKeyLog, "lRet:%lx", stretched);
  _pd3dDevice->EndScene();
  if (_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST) {
    D9_TRACE(kLevelError | kKeyLog, "D3DERR_DEVICELOST == lRet");
    _devLost = true;
  }
  return 0;
}

}  // namespace ovx_engine

// GDI drawing of the Direct3D 9 renderer: the bitmap fitted into the window, and the bitmap as the render hooks
// see it.
#include "video_render/windows/d3d9_renderer.h"

#include <cstring>
#include <new>

#include "video_render/windows/d3d9_internal.h"

namespace ovx_engine {

using namespace d3d9;

void VideoRenderDirect3D9::DrawGdi(int32_t W, int32_t H) {
  const auto w = static_cast<int32_t>(_pDstRgbImg.width()), h = static_cast<int32_t>(_pDstRgbImg.height());
  BlitPlan plan;
  int32_t region_x = _regionX, region_y = _regionY;
  if (HDC dc = GetDC(_hTargetWnd)) {
    if (PlanBlit(_displayMode, W, H, w, h, region_x, region_y, plan)) {
      const int32_t mode = _displayMode;
      if (mode == static_cast<int32_t>(DisplayMode::kFit)) {
        D9_TRACE(kLevelInfo, "renderMode:%d,displayMode %d streamId:%u, width %u ,height %u,frame_ts %u ", _renderMode,
                 mode, _streamId, _imgWidth, _imgHeight, _frameTimeStamp);
      }
      // Size and depth come from the bitmap itself, so its rows and the header always agree.
      gdi_info_.header.biWidth = w;
      gdi_info_.header.biHeight = h;
      gdi_info_.header.biBitCount = static_cast<WORD>(_pDstRgbImg.bit_count());
      SetStretchBltMode(dc, HALFTONE);
      SetBrushOrgEx(dc, 0, 0, nullptr);
      for (int i = 0; i < plan.bar_count; ++i) {
        const PixelRect& bar = plan.bars[i];
        if (bar.width > 0 && bar.height > 0) PatBlt(dc, bar.x, bar.y, bar.width, bar.height, BLACKNESS);
      }
      // The plan counts source rows from the picture's top; the bitmap's rows count from its bottom.
      const PixelRect& s = plan.source;
      const PixelRect& d = plan.destination;
      StretchDIBits(dc, d.x, d.y, d.width, d.height, s.x, h - s.y - s.height, s.width, s.height,
                    _pDstRgbImg.bytes().data(), reinterpret_cast<const BITMAPINFO*>(&gdi_info_), DIB_RGB_COLORS,
                    SRCCOPY);
      if (mode == static_cast<int32_t>(DisplayMode::kFill)) {
        OVX_TRACE(kModuleError, kLevelError, kNoTraceId,
                  "dstTopLeftX:%d,dstTopLeftY:%d, _wndWidth %d ,_wndHeight %d,srcTopLeftX %d srcTopLeftY %d", d.x, d.y,
                  W, H, s.x, s.y);
      }
    }
    ReleaseDC(_hTargetWnd, dc);
  }
  if (!_bGdiRender) D9_TRACE(kLevelWarning, "Current VideoRenderMode is GDI,streamID %u", _streamId);
  HookGdiPicture();
}

// The hooks see the bitmap as it was drawn, rows packed, while the lock keeps it from changing.
void VideoRenderDirect3D9::HookGdiPicture() {
  if (_renderHook == nullptr && _renderOutPreRecord == nullptr) return;
  const uint32_t bytes_per_pixel = static_cast<uint32_t>(_pDstRgbImg.bit_count()) / 8;
  const uint32_t row_bytes = _pDstRgbImg.width() * bytes_per_pixel;
  const size_t size = size_t{row_bytes} * _pDstRgbImg.height();
  uint8_t* data = _pDstRgbImg.bytes().data();
  if (row_bytes != _pDstRgbImg.stride()) {
    if (_pHookBuf.size() < size) {
      try {
        _pHookBuf.resize(size);
      } catch (const std::bad_alloc&) {
        D9_TRACE(kLevelError | kKeyLog, "Malloc memory for hook buf failed failed!");
        return;
      }
    }
    for (uint32_t row = 0; row < _pDstRgbImg.height(); ++row) {
      std::memcpy(_pHookBuf.data() + size_t{row} * row_bytes, data + size_t{row} * _pDstRgbImg.stride(), row_bytes);
    }
    data = _pHookBuf.data();
  }
  DataHookFrameInfo info;
  info.raw_video_type = bytes_per_pixel == 4 ? kRawVideoTypeArgb : kRawVideoTypeRgb24;
  info.codec_type = kCodecTypeUnknown;
  info.width = static_cast<int32_t>(_pDstRgbImg.width());
  info.height = static_cast<int32_t>(_pDstRgbImg.height());
  info.data = data;
  info.buffer_size = info.length = static_cast<uint32_t>(size);
  CallHooks(info);
}

}  // namespace ovx_engine

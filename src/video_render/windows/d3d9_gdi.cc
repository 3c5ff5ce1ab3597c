// GDI drawing of the Direct3D 9 renderer: the bitmap fitted into the window, and the bitmap as the render hooks
// see it.
#include "video_render/windows/d3d9_renderer.h"

#include <cstring>
#include <new>

#include "video_render/windows/d3d9_internal.h"

namespace ovx_engine {

using namespace d3d9;

void VideoRenderDirect3D9::DrawGdi(int32_t W, int32_t H) {
  const auto w = static_cast<int32_t>(bitmap_.width()), h = static_cast<int32_t>(bitmap_.height());
  BlitPlan plan;
  int32_t region_x = region_x_, region_y = region_y_;
  if (HDC dc = GetDC(window_)) {
    if (PlanBlit(display_mode_, W, H, w, h, region_x, region_y, plan)) {
      const int32_t mode = display_mode_;
      if (mode == static_cast<int32_t>(DisplayMode::kFit)) {
        D9_TRACE(kLevelInfo, "renderMode:%d,displayMode %d streamId:%u, width %u ,height %u,frame_ts %u ", render_mode_,
                 mode, stream_id_, image_width_, image_height_, frame_time_stamp_);
      }
      // Size and depth come from the bitmap itself, so its rows and the header always agree.
      gdi_info_.header.biWidth = w;
      gdi_info_.header.biHeight = h;
      gdi_info_.header.biBitCount = static_cast<WORD>(bitmap_.bit_count());
      SetStretchBltMode(dc, HALFTONE);
      SetBrushOrgEx(dc, 0, 0, nullptr);
      for (int i = 0; i < plan.bar_count; ++i) {
        const PixelRect& bar = plan.bars[i];
        if (bar.width > 0 && bar.height > 0) PatBlt(dc, bar.x, bar.y, bar.width, bar.height, BLACKNESS);
      }
      // The plan counts source rows from the picture's top; the bitmap's rows count from its bottom.
      const PixelRect& s = plan.source;
      const PixelRect& d = plan.destination;
      StretchDIBits(dc, d.x, d.y, d.width, d.height, s.x, h - s.y - s.height, s.width, s.height, bitmap_.bytes().data(),
                    reinterpret_cast<const BITMAPINFO*>(&gdi_info_), DIB_RGB_COLORS, SRCCOPY);
      if (mode == static_cast<int32_t>(DisplayMode::kFill)) {
        OVX_TRACE(kModuleError, kLevelError, kNoTraceId,
                  "dstTopLeftX:%d,dstTopLeftY:%d, _wndWidth %d ,_wndHeight %d,srcTopLeftX %d srcTopLeftY %d", d.x, d.y,
                  W, H, s.x, s.y);
      }
    }
    ReleaseDC(window_, dc);
  }
  if (!gdi_render_) D9_TRACE(kLevelWarning, "Current VideoRenderMode is GDI,streamID %u", stream_id_);
  HookGdiPicture();
}

// The hooks see the bitmap as it was drawn, rows packed, while the lock keeps it from changing.
void VideoRenderDirect3D9::HookGdiPicture() {
  if (render_hook_ == nullptr && render_out_pre_record_ == nullptr) return;
  const uint32_t bytes_per_pixel = static_cast<uint32_t>(bitmap_.bit_count()) / 8;
  const uint32_t row_bytes = bitmap_.width() * bytes_per_pixel;
  const size_t size = size_t{row_bytes} * bitmap_.height();
  uint8_t* data = bitmap_.bytes().data();
  if (row_bytes != bitmap_.stride()) {
    if (hook_buffer_.size() < size) {
      try {
        hook_buffer_.resize(size);
      } catch (const std::bad_alloc&) {
        D9_TRACE(kLevelError | kKeyLog, "Malloc memory for hook buf failed failed!");
        return;
      }
    }
    for (uint32_t row = 0; row < bitmap_.height(); ++row) {
      std::memcpy(hook_buffer_.data() + size_t{row} * row_bytes, data + size_t{row} * bitmap_.stride(), row_bytes);
    }
    data = hook_buffer_.data();
  }
  DataHookFrameInfo info;
  info.raw_video_type = bytes_per_pixel == 4 ? kRawVideoTypeArgb : kRawVideoTypeRgb24;
  info.codec_type = kCodecTypeUnknown;
  info.width = static_cast<int32_t>(bitmap_.width());
  info.height = static_cast<int32_t>(bitmap_.height());
  info.data = data;
  info.buffer_size = info.length = static_cast<uint32_t>(size);
  CallHooks(info);
}

}  // namespace ovx_engine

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
  if (update_event_.Wait(kUpdateWaitMs) == kEventError) {
    D9_TRACE(kLevelWarning, "_screenUpdateEvent->Wait(200) failed!");
  }
  if (!IsWindow(window_)) {
    D9_TRACE(kLevelWarning, "Invaild hWnd 0x%p", static_cast<void*>(window_));
    return false;
  }
  RECT client{};
  GetClientRect(window_, &client);
  const int32_t W = client.right - client.left, H = client.bottom - client.top;
  DisplayRect rect;
  {
    Lock lock(lock_);
    if (channels_.empty() || bitmap_.empty() || rgb_surface_mode_) return true;
    window_width_ = W;
    window_height_ = H;
    D9_TRACE(kLevelDebug, "ClientWidth:%d,ClientHeight:%d, _imgWidth %u ,_imgHeight %u", W, H, image_width_,
             image_height_);
    if (W <= 0 || H <= 0) {
      D9_TRACE(kLevelError, "_wndWidth == 0 || _wndHeight == 0");
      return true;
    }
    int32_t seen_x = region_x_, seen_y = region_y_;
    int32_t region_x = seen_x, region_y = seen_y;
    rect = ComputeDisplayRect(display_mode_, W, H, static_cast<int32_t>(image_width_),
                              static_cast<int32_t>(image_height_), region_x, region_y);
    if (display_mode_ == static_cast<int32_t>(DisplayMode::kRegion)) {
      // The offsets are kept as absolute values, unless SetRegion has given new ones meanwhile.
      region_x_.compare_exchange_strong(seen_x, region_x);
      region_y_.compare_exchange_strong(seen_y, region_y);
    }
    const bool d3d = render_mode_ != kRenderModeGdi && d3d_render_;
    D9_TRACE(kLevelInfo, "renderMode:%d,displayMode %d streamId:%u, width %u ,height %u,frame_ts %u ,hw %d",
             render_mode_, display_mode_.load(), stream_id_, image_width_, image_height_, frame_time_stamp_,
             d3d ? 1 : 0);
    if (!d3d && gdi_frame_ready_) {
      DrawGdi(W, H);
      if (render_mode_ == kRenderModeGdi || (os_major_version_ != 6 && !IsDirectDrawEnabled())) return true;
    }
    // A window drawn with GDI only makes no device.
    if (render_mode_ == kRenderModeGdi) return true;
  }
  // A device without a vertex buffer (made at construction for 32-bit pictures, or left by a reset that did
  // not finish in time) cannot draw the texture: it is made again.
  bool repair = false;
  {
    Lock lock(lock_);
    repair = need_reinit_ || !device_ || !vertices_;
  }
  if (repair && !RepairDevice()) return true;
  bool reset = false;
  {
    Lock lock(lock_);
    need_reinit_ = false;
    reset = need_reset_;
    need_reset_ = false;
  }
  if (reset && ResetD3D() != 0) {
    Lock lock(lock_);
    need_reinit_ = true;
    return true;
  }
  Lock lock(lock_);
  if (resize_watch_.Check(TickTime::MillisecondTimestamp(), W, H)) need_reset_ = true;
  // A delivery may have turned the window to 32-bit pictures or taken the buffers meanwhile.
  if (!device_ || !vertices_ || rgb_surface_mode_) return true;
  const HRESULT level = device_->TestCooperativeLevel();
  if (SUCCEEDED(level)) {
    DrawScene(rect);
    return true;
  }
  if (level == D3DERR_DEVICELOST) {
    if (os_major_version_ == 6) return true;
    D9_TRACE(kLevelError, "TestCooperativeLevel failed, D3DERR_DEVICELOST %ld!:%lx", level, level);
    need_reinit_ = true;
  } else if (level == D3DERR_DEVICENOTRESET) {
    D9_TRACE(kLevelError, "TestCooperativeLevel failed, D3DERR_DEVICENOTRESET %ld!:%lx", level, level);
    need_reinit_ = true;
  } else if (level == D3DERR_INVALIDCALL) {
    D9_TRACE(kLevelError, "TestCooperativeLevel failed, D3DERR_INVALIDCALL %ld!:%lx", level, level);
  } else {
    need_reinit_ = true;
  }
  return true;
}

bool VideoRenderDirect3D9::RepairDevice() {
  {
    Lock lock(lock_);
    if (rgb_surface_mode_) return false;
    if (ReleaseTexture() != 0) {
      need_reinit_ = true;
      return false;
    }
    CloseDevice();
    repairing_ = true;
  }
  bool made = false;
  {
    // Checked and made in one hold of the lock, so a delivery never makes a second device beside this one.
    Lock lock(lock_);
    repairing_ = false;
    // A delivery of a new size has made the device, and the texture with it.
    if (device_ && vertices_) return true;
    made = InitDevice() == 0;
    if (!made) need_reinit_ = true;
  }
  if (!made) return false;
  if (RecreateTexture() != 0) {
    Lock lock(lock_);
    need_reinit_ = true;
    return false;
  }
  return true;
}

void VideoRenderDirect3D9::CallHooks(DataHookFrameInfo& info) {
  if (render_hook_ != nullptr) {
    DataHookFrameInfo copy = info;
    render_hook_->OnHookData(&copy);
  }
  if (render_out_pre_record_ != nullptr) {
    DataHookFrameInfo copy = info;
    render_out_pre_record_->OnHookData(&copy);
  }
}

void VideoRenderDirect3D9::DrawScene(const DisplayRect& rect) {
  if (gdi_render_) {
    D9_TRACE(kLevelWarning, "Current VideoRenderMode is GDI,streamID %u", stream_id_);
    return;
  }
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0xFF, 0, 0, 0), 1.0f, 0);
  if (SUCCEEDED(device_->BeginScene())) {
    device_->SetStreamSource(0, vertices_.get(), 0, sizeof(QuadVertex));
    device_->SetFVF(kQuadFvf);
    WriteQuad(vertices_.get(), rect);
    device_->SetTexture(0, texture_.get());
    device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    if (render_hook_ != nullptr || render_out_pre_record_ != nullptr) HookData();
    device_->EndScene();
  }
  D3D9Present();
}

void VideoRenderDirect3D9::HookData() {
  ComPtr<IDirect3DSurface9> back_buffer;
  if (FAILED(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back_buffer.Put())) || !back_buffer) {
    D9_TRACE(kLevelError | kKeyLog, "_pd3dDevice->GetBackBuffer failed!");
    return;
  }
  D3DSURFACE_DESC desc{};
  back_buffer->GetDesc(&desc);
  if (desc.Format != D3DFMT_X8R8G8B8 && desc.Format != D3DFMT_R5G6B5) return;
  // The copy follows the back buffer through resets to other sizes.
  if (!hook_surface_ || hook_surface_desc_.Width != desc.Width || hook_surface_desc_.Height != desc.Height ||
      hook_surface_desc_.Format != desc.Format) {
    hook_surface_.Reset();
    if (FAILED(device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                    hook_surface_.Put(), nullptr))) {
      D9_TRACE(kLevelError | kKeyLog, "_pd3dDevice->CreateOffscreenPlainSurface failed!");
      hook_surface_.Reset();
      return;
    }
    hook_surface_desc_ = desc;
  }
  if (FAILED(device_->GetRenderTargetData(back_buffer.get(), hook_surface_.get()))) {
    D9_TRACE(kLevelError | kKeyLog, "_pd3dDevice->GetRenderTargetData failed!");
    return;
  }
  D3DLOCKED_RECT locked{};
  if (FAILED(hook_surface_->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    D9_TRACE(kLevelError | kKeyLog, "pOffScreenSurface->LockRect failed!");
    return;
  }
  const bool x8r8g8b8 = desc.Format == D3DFMT_X8R8G8B8;
  const uint32_t bytes_per_pixel = x8r8g8b8 ? 3 : 2;
  const size_t size = size_t{bytes_per_pixel} * desc.Width * desc.Height;
  if (size == 0) {
    hook_surface_->UnlockRect();
    return;
  }
  if (hook_buffer_.size() < size) {
    try {
      hook_buffer_.resize(size);
    } catch (const std::bad_alloc&) {
      hook_surface_->UnlockRect();
      D9_TRACE(kLevelError | kKeyLog, "Malloc memory for hook buf failed failed!");
      return;
    }
  }
  const auto* source = static_cast<const uint8_t*>(locked.pBits);
  uint8_t* out = hook_buffer_.data();
  for (UINT row = 0; row < desc.Height; ++row) {
    const uint8_t* in = source + size_t{row} * static_cast<uint32_t>(locked.Pitch);
    if (x8r8g8b8) {
      for (UINT x = 0; x < desc.Width; ++x, out += 3) std::memcpy(out, in + size_t{x} * 4, 3);
    } else {
      std::memcpy(out, in, size_t{desc.Width} * 2);
      out += size_t{desc.Width} * 2;
    }
  }
  hook_surface_->UnlockRect();
  DataHookFrameInfo info;
  info.raw_video_type = x8r8g8b8 ? kRawVideoTypeRgb24 : kRawVideoTypeRgb565;
  info.codec_type = kCodecTypeUnknown;
  info.width = static_cast<int32_t>(desc.Width);
  info.height = static_cast<int32_t>(desc.Height);
  info.data = hook_buffer_.data();
  info.buffer_size = info.length = static_cast<uint32_t>(size);
  CallHooks(info);
}

}  // namespace ovx_engine

#pragma once
// Draws a window with Direct3D 9, or with GDI where no device can be made. I420 pictures are converted into
// a texture (or into a 24-bit bitmap for GDI) on the delivering thread, and the "ScreenUpdate" thread, started
// with the first stream, draws the newest one, woken by each picture or every 200 ms; it also repairs a lost device,
// resets it after a resize and hands each drawn picture to the render hooks. 32-bit pictures with a device are
// stretched from an offscreen surface and presented on the delivering thread itself.
//
// Making the device, re-making the texture and resetting the device run as jobs on threads of their own
// ("ScreenInitDev", "ScreenCreateTex", "ScreenResetD3D"), waited for at most 3 s: a driver that hangs costs
// one wait, and a device that cannot be made in time turns the window to GDI.
//
// Locks: the renderer lock (re-entrant) guards every field but the display settings, which are atomics;
// deliveries, the device operations, the registrations and each step of a drawing round (measuring, GDI drawing,
// each device operation, the scene) hold it, the round never all of it. Jobs take no lock: they work only on what
// they are given. The process-wide Direct3D 9 object has a lock of its own, taken inside the renderer
// lock.
#include <windows.h>

#include <d3d9.h>
#include <ddraw.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "system_wrappers/event_wrapper.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/platform.h"
#include "system_wrappers/recursive_mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_render/display_geometry.h"
#include "video_render/render_bitmap.h"
#include "video_render/windows/com_ptr.h"
#include "video_render/windows/video_render_win.h"

namespace ovx_engine {

class VideoRenderDirect3D9 final : public IVideoRenderWin {
 public:
  static constexpr std::chrono::milliseconds kJobLimit{3000};

  VideoRenderDirect3D9(HWND window, int32_t render_mode);
  ~VideoRenderDirect3D9() override;

  // The process-wide Direct3D 9 object: made on first need, released by DeleteD3D9Device when the render
  // interface goes. Renderers and jobs hold references of their own, so a release never pulls it away from
  // under a device.
  static int32_t CreateD3D9Device();
  static int32_t DeleteD3D9Device();

  int32_t Init() override;
  VideoRenderCallback* CreateChannel(uint32_t stream_id, uint32_t z_order, float left, float top, float right,
                                     float bottom) override;
  int32_t DeleteChannel(uint32_t stream_id) override;
  int32_t RegisterRenderLost(RenderLost* callback) override;
  int32_t DeregisterRenderLost() override;
  int32_t RegisterRenderHook(DataHook* hook) override;
  int32_t DeregisterRenderHook() override;
  int32_t SetRenderOutPreRecord(DataHook* record) override;
  int32_t RegisterRenderFailNotify(RenderFailNotify* callback) override;
  int32_t DeRegisterRenderFailNotify() override;
  int32_t SetDisplayMode(int32_t mode) override;
  int32_t SetRegion(int32_t x, int32_t y, int32_t reserved1, int32_t reserved2) override;
  // Where and at which scale the last 32-bit picture was fitted (display mode 1).
  int32_t GetRegion(int32_t* x, int32_t* y, int32_t* scale_bits) override;
  int32_t SetRenderMode(int32_t render_type) override;
  int32_t DeliverFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                       uint32_t time_stamp) override;
  int32_t DeliverRGBFrame(const uint8_t* bgra, uint32_t width, uint32_t height) override;
  int32_t DeliverStartImageFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                                 uint32_t time_stamp) override;

  // Texture and bitmap for a new I420 size, and bitmap for a new 32-bit size; -1 leaves the old ones.
  int32_t FrameSizeChange(uint32_t width, uint32_t height);
  int32_t FrameSizeChangeForMeeting(uint32_t width, uint32_t height);

  // One round of the drawing thread; false once the window is gone.
  bool ScreenUpdateProcess();

  // What the window is drawn with now.
  bool DrawsWithGdi() const;
  bool HasDevice() const;
  // Lets go of the device as a lost one would be; the drawing thread makes it again.
  void LoseDevice();

 private:
  int32_t InitDevice();
  int32_t ReleaseTexture();
  int32_t RecreateTexture();
  int32_t ResetD3D();
  void CloseDevice();
  int32_t InitD3D(uint32_t width, uint32_t height);
  void ReleaseSurfaces();
  void D3D9Present();
  bool IsDirectDrawEnabled();
  // Makes the device and the texture again; false ends the drawing round.
  bool RepairDevice();
  void TurnToGdi();
  // Releases the texture and, with a device, makes one of this size; false when that fails.
  bool RemakeTexture(uint32_t width, uint32_t height);
  // Whether the bitmap holds pictures of this size and kind.
  bool BitmapFits(uint32_t width, uint32_t height, BitmapKind kind) const;
  // Fills the texture from an I420 picture of its size, honouring the lock's pitch.
  int32_t ConvertIntoTexture(const uint8_t* i420);
  // What holds pictures (bitmap, texture, surfaces, copies for the hooks and across a rebuild) goes with the
  // window's last stream and is made again with the next stream's first picture.
  void ReleasePictureBuffers();
  // Plans from the bitmap's own size, so its rows and the plan always agree.
  void DrawGdi(int32_t window_width, int32_t window_height);
  void DrawScene(const DisplayRect& rect);
  void HookData();
  void HookGdiPicture();
  void CallHooks(DataHookFrameInfo& info);

  using Lock = std::lock_guard<RecursiveMutex>;
  mutable RecursiveMutex _critSect;
  const HWND _hTargetWnd;
  std::map<uint32_t, std::unique_ptr<RenderWinChannel>> channels_;
  uint32_t _streamId = 0;

  ComPtr<IDirect3D9> d3d_;
  ComPtr<IDirect3DDevice9> _pd3dDevice;
  ComPtr<IDirect3DVertexBuffer9> _pVB;
  ComPtr<IDirect3DTexture9> _pTexture;
  uint32_t texture_width_ = 0, texture_height_ = 0;
  std::vector<uint8_t> _pTexSaveBuf;  // the texture's bytes across a device rebuild, until it is used
  uint32_t texture_save_pitch_ = 0;
  D3DPRESENT_PARAMETERS _d3dpp{};
  ComPtr<IDirectDraw7> _directDraw;  // made by the first IsDirectDrawEnabled
  bool direct_draw_probed_ = false;
  DWORD os_major_version_ = 0;

  // The 32-bit path: the picture on an offscreen surface, stretched onto the back buffer.
  ComPtr<IDirect3DSurface9> _pRgbSurface;
  ComPtr<IDirect3DSurface9> _pBackBuffer;
  uint32_t surface_width_ = 0, surface_height_ = 0;
  int32_t _d3dWndWidth = 0, _d3dWndHeight = 0;
  bool _bRgbSurfaceMode = false;

  RenderBitmap _pDstRgbImg;
  // The header of every GDI draw, with its grey-ramp palette, made at Init.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD palette[256];
  } gdi_info_{};
  bool _bGdiFrameReady = false;

  uint32_t _imgWidth = 1, _imgHeight = 1;
  uint32_t _frameTimeStamp = 0;
  int32_t _wndWidth = 1, _wndHeight = 1;
  // Set and read by the application's threads without the lock, so a setter never waits for a device job.
  std::atomic<int32_t> _regionX{0}, _regionY{0};
  std::atomic<int32_t> _drawX{0}, _drawY{0};
  std::atomic<float> _drawScale{1.0f};
  std::atomic<int32_t> _displayMode{static_cast<int32_t>(DisplayMode::kFit)};
  int32_t _renderMode;
  bool _bGdiRender;
  bool _bD3DRender = true;
  bool _bNeedReinit = false;
  bool _bNeedReset = false;
  // Between closing the old device and making the new one in a drawing round.
  bool repairing_ = false;
  bool _devLost = false;
  ResizeWatch resize_watch_;

  RenderLost* _renderLost = nullptr;
  DataHook* _renderHook = nullptr;
  DataHook* _renderOutPreRecord = nullptr;
  RenderFailNotify* _renderFailNotify = nullptr;
  ComPtr<IDirect3DSurface9> _pHookSurface;
  D3DSURFACE_DESC hook_surface_desc_{};
  std::vector<uint8_t> _pHookBuf;

  EventWrapper _screenUpdateEvent;
  // Starting and stopping the drawing thread, taken before _critSect and never by the thread: a window's first
  // stream starts it and its last stream's removal stops it, so that a window with nothing to draw has no
  // thread waking for it.
  Mutex update_control_;
  std::unique_ptr<ThreadWrapper> _screenUpdateThread;  // made by Init, started by the first CreateChannel
  bool update_started_ = false;
  uint32_t update_thread_id_ = 0;
};

}  // namespace ovx_engine

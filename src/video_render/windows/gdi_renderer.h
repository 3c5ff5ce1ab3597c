#pragma once
// Draws a window with GDI: each delivered picture becomes a 32-bit device-independent bitmap, and the
// "ScreenUpdate" thread stretches it into the window by the display mode, woken by each picture or every
// 200 ms (so a resized window is redrawn).
//
// Locks: the renderer lock guards the bitmap, its size and kind, the display settings and the callbacks; the
// drawing thread holds it while it draws.
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "system_wrappers/event_wrapper.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_render/display_geometry.h"
#include "video_render/windows/video_render_win.h"

namespace ovx_engine {

class VideoRenderGdi final : public IVideoRenderWin {
 public:
  explicit VideoRenderGdi(HWND window);
  ~VideoRenderGdi() override;

  int32_t Init() override;
  VideoRenderCallback* CreateChannel(uint32_t stream_id, uint32_t z_order, float left, float top, float right,
                                     float bottom) override;
  int32_t DeleteChannel(uint32_t stream_id) override;
  int32_t RegisterRenderLost(RenderLost* callback) override;
  int32_t DeregisterRenderLost() override;
  int32_t RegisterRenderFailNotify(RenderFailNotify* callback) override;
  int32_t DeRegisterRenderFailNotify() override;
  int32_t SetDisplayMode(int32_t mode) override;
  int32_t SetRegion(int32_t x, int32_t y, int32_t reserved1, int32_t reserved2) override;
  int32_t GetRegion(int32_t* x, int32_t* y, int32_t* reserved) override;
  int32_t SetRenderMode(int32_t render_type) override;
  int32_t DeliverFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                       uint32_t time_stamp) override;
  int32_t DeliverRGBFrame(const uint8_t* bgra, uint32_t width, uint32_t height) override;
  int32_t DeliverStartImageFrame(const uint8_t* i420, uint32_t width, uint32_t height, uint32_t length,
                                 uint32_t time_stamp) override;

  // One round of the drawing thread; false once the window is gone.
  bool ScreenUpdateProcess();

 private:
  enum class Kind { kNone, kI420, kBgra };
  // Makes the bitmap fit the picture; a failure leaves the old bitmap and its size as they were.
  bool PrepareBitmap(uint32_t width, uint32_t height, Kind kind);
  void Draw(HDC dc, int32_t window_width, int32_t window_height);

  const HWND window_;
  std::mutex lock_;
  std::map<uint32_t, std::unique_ptr<RenderWinChannel>> channels_;
  std::vector<uint8_t> bitmap_;  // B, G, R, A, top row first
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  Kind kind_ = Kind::kNone;
  bool frame_ready_ = false;
  int32_t display_mode_ = static_cast<int32_t>(DisplayMode::kFit);
  int32_t region_x_ = 0;
  int32_t region_y_ = 0;
  RenderLost* render_lost_ = nullptr;
  RenderFailNotify* render_fail_ = nullptr;

  EventWrapper update_event_;
  std::unique_ptr<ThreadWrapper> thread_;
};

}  // namespace ovx_engine

// Captures a desktop covered by a painted window and checks the pictures that leave the capture module.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "video_capture/video_capture.h"
#include "video_capture/windows/video_capture_screen.h"

namespace ovx_engine {
namespace {

constexpr COLORREF kBars[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};

// A window over the whole screen: four vertical bars, a black band over the bottom quarter.
LRESULT CALLBACK PaintBars(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message != WM_PAINT) return DefWindowProcA(hwnd, message, w, l);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd, &paint);
  RECT client;
  GetClientRect(hwnd, &client);
  for (int bar = 0; bar < 4; ++bar) {
    RECT r{client.right * bar / 4, 0, client.right * (bar + 1) / 4, client.bottom * 3 / 4};
    HBRUSH brush = CreateSolidBrush(kBars[bar]);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }
  RECT band{0, client.bottom * 3 / 4, client.right, client.bottom};
  FillRect(dc, &band, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EndPaint(hwnd, &paint);
  return 0;
}

class Frames final : public VideoCaptureDataCallback {
 public:
  void OnIncomingCapturedFrame(int32_t, VideoFrame& frame, int32_t) override {
    std::lock_guard lock(mutex);
    width = frame.Width();
    height = frame.Height();
    picture.assign(frame.Buffer(), frame.Buffer() + frame.Length());
    ++count;
    arrived.notify_all();
  }
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> picture;
};

struct Yuv {
  int y, u, v;
};

TEST(ScreenCaptureTest, APaintedDesktopComesOutUprightAlignedAndInItsColours) {
  EXPECT_EQ(VideoCaptureScreen::AlignedWidth(1366), 1360);
  EXPECT_EQ(VideoCaptureScreen::AlignedWidth(1356), 1360);
  EXPECT_EQ(VideoCaptureScreen::AlignedWidth(1368), 1360);  // a tie goes down
  EXPECT_EQ(VideoCaptureScreen::AlignedWidth(1920), 1920);

  WNDCLASSA wc{};
  wc.lpfnWndProc = PaintBars;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "OvxDesktopBars";
  RegisterClassA(&wc);
  const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  HWND cover = CreateWindowExA(WS_EX_TOPMOST, "OvxDesktopBars", "", WS_POPUP | WS_VISIBLE, 0, 0, screen_w, screen_h,
                               nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(cover, nullptr);
  SetCursorPos(screen_w - 1, 0);  // the cursor is drawn into the picture: keep it out of the way
  UpdateWindow(cover);

  auto module = VideoCaptureFactory::Create(3, "screen_capture");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetCaptureType(), 2);
  Frames frames;
  module->RegisterCaptureDataCallback(&frames);
  VideoCaptureCapability request;
  request.width = 1366;
  request.height = 768;
  request.maxFps = 30;
  ASSERT_EQ(module->StartCapture(request), 0);
  EXPECT_TRUE(module->CaptureStarted());
  {
    std::unique_lock lock(frames.mutex);
    for (int i = 0; i < 300 && frames.count < 5; ++i) {
      lock.unlock();
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      lock.lock();
      frames.arrived.wait_for(lock, std::chrono::milliseconds(50));
    }
  }
  module->StopCapture();
  module->DeRegisterCaptureDataCallback();
  DestroyWindow(cover);

  std::lock_guard lock(frames.mutex);
  ASSERT_GE(frames.count, 5);
  const int w = frames.width, h = frames.height;
  EXPECT_EQ(w, VideoCaptureScreen::AlignedWidth(screen_w));
  EXPECT_EQ(h, screen_h & ~1);
  auto at = [&](int x, int y) {
    const uint8_t* p = frames.picture.data();
    return Yuv{p[y * w + x], p[w * h + (y / 2) * (w / 2) + x / 2], p[w * h * 5 / 4 + (y / 2) * (w / 2) + x / 2]};
  };
  // Red, green, blue and white by their BT.601 signs, and the black band at the bottom.
  const int row = h / 3;
  const Yuv red = at(w / 8, row), green = at(3 * w / 8, row), blue = at(5 * w / 8, row), white = at(7 * w / 8, row);
  EXPECT_GT(red.v, 200);
  EXPECT_LT(red.u, 110);
  EXPECT_LT(green.u, 80);
  EXPECT_LT(green.v, 80);
  EXPECT_GT(blue.u, 200);
  EXPECT_GT(white.y, 220);
  EXPECT_NEAR(white.u, 128, 4);
  EXPECT_LT(at(w / 2, h - 8).y, 24);
  EXPECT_GT(at(w / 2, 8).y, 40);
}

}  // namespace
}  // namespace ovx_engine

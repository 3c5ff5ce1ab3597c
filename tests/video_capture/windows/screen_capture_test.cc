// Captures a desktop covered by a painted window and checks the pictures that leave the capture module.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "support/windows/desktop_cover.h"
#include "video_capture/video_capture.h"
#include "video_capture/windows/video_capture_screen.h"

namespace ovx_engine {
namespace {

LRESULT CALLBACK PaintBars(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message != WM_PAINT) return DefWindowProcA(hwnd, message, w, l);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd, &paint);
  RECT client;
  GetClientRect(hwnd, &client);
  ovx_test::PaintBarsAndBand(dc, client);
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

// Every pixel of the DIB names its column and row, so each picture pixel shows where it came from.
TEST(ScreenCaptureTest, RowsAreCutOrPaddedAboutTheMiddle) {
  struct Case {
    int32_t width, aligned, shift;  // picture column c shows DIB column c + shift
  } cases[] = {{1366, 1360, 3}, {1356, 1360, -2}, {1368, 1360, 4}, {1353, 1360, -3}, {1360, 1360, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ASSERT_EQ(VideoCaptureScreen::AlignedWidth(c.width), c.aligned);
    constexpr int32_t kLines = 3;
    const size_t dib_row = (size_t(c.width) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> dib(dib_row * kLines, 0xEE);
    for (int32_t y = 0; y < kLines; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        uint8_t* p = &dib[y * dib_row + x * 3];
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(x >> 8) | 0x80;
        p[2] = static_cast<uint8_t>(y + 1);
      }
    }
    std::vector<uint8_t> picture(size_t(c.aligned) * 3 * kLines, 0x55);
    VideoCaptureScreen::GetAlignData(picture.data(), dib.data(), c.width, c.aligned, kLines);
    int wrong = 0;
    for (int32_t y = 0; y < kLines; ++y) {
      for (int32_t x = 0; x < c.aligned; ++x) {
        const uint8_t* p = &picture[(size_t(y) * c.aligned + x) * 3];
        const int32_t from = x + c.shift;
        const bool inside = from >= 0 && from < c.width;
        const uint8_t want[3] = {static_cast<uint8_t>(inside ? from : 0),
                                 static_cast<uint8_t>(inside ? (from >> 8) | 0x80 : 0),
                                 static_cast<uint8_t>(inside ? y + 1 : 0)};
        wrong += std::memcmp(p, want, 3) != 0;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ScreenCaptureTest, APaintedDesktopComesOutUprightAlignedAndInItsColours) {
  EXPECT_EQ(VideoCaptureScreen::AlignedWidth(1366), 1360);
  EXPECT_EQ(VideoCaptureScreen::AlignedWidth(1356), 1360);
  EXPECT_EQ(VideoCaptureScreen::AlignedWidth(1368), 1360);  // a tie goes down
  EXPECT_EQ(VideoCaptureScreen::AlignedWidth(1920), 1920);

  const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  HWND cover = ovx_test::CoverScreen(PaintBars, "OvxDesktopBars");
  ASSERT_NE(cover, nullptr);
  SetCursorPos(screen_w - 1, 0);  // the cursor is drawn into the picture: keep it out of the way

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
    const auto give_up = std::chrono::steady_clock::now() + ovx_test::kHangGuard;
    while (frames.count < 5 && std::chrono::steady_clock::now() < give_up) {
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
  EXPECT_GT(at(w / 8, 8).y, 60);  // red at the top: the picture is upright
}

}  // namespace
}  // namespace ovx_engine

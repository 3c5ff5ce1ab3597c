// A desktop capture through the public header alone: a painted desktop comes out of the shipped library as
// upright pictures of the aligned width, in the colours it was painted with.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ovx/video_engine.h"
#include "support/windows/desktop_cover.h"

namespace {

// Nearest multiple of 16, a tie going down: how the desktop's width becomes the pictures' width.
int AlignedWidth(int width) {
  const int down = width % 16;
  return down > 8 ? width + 16 - down : width - down;
}

// Pixels a centred crop (or pad) moves the desktop's columns by in the picture.
int CropOffset(int width) { return (width - AlignedWidth(width)) / 2; }

// Four vertical bars over the top three quarters; below them a black band that holds a one-pixel white line
// on the first and on the last desktop column that survive the centred crop.
LRESULT CALLBACK PaintDesktop(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message != WM_PAINT) return DefWindowProcA(hwnd, message, w, l);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd, &paint);
  RECT client;
  GetClientRect(hwnd, &client);
  ovx_test::PaintBarsAndBand(dc, client);
  const RECT band{0, client.bottom * 3 / 4, client.right, client.bottom};
  const int first = CropOffset(client.right), last = first + AlignedWidth(client.right) - 1;
  for (int x : {first, last}) {
    RECT line{x, band.top, x + 1, band.bottom};
    FillRect(dc, &line, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  EndPaint(hwnd, &paint);
  return 0;
}

// The last picture of each hook point; the hooks run on the engine's delivery thread and only copy.
struct Seen {
  std::mutex lock;
  std::condition_variable arrived;
  int count = 0;
  int32_t format = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
};
Seen i420_seen, rgba_seen;

void Record(Seen& seen, const OVX_V_HOOK_DATA_MCU* data) {
  std::lock_guard<std::mutex> guard(seen.lock);
  seen.format = data->eFormat;
  seen.width = data->uiWidth;
  seen.height = data->uiHeight;
  seen.bytes.assign(data->pcData, data->pcData + data->uiDataLen);
  ++seen.count;
  seen.arrived.notify_all();
}
int32_t OVX_V_CALL OnI420(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  Record(i420_seen, data);
  return 0;
}
int32_t OVX_V_CALL OnRgba(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  Record(rgba_seen, data);
  return 0;
}

TEST(DesktopCaptureTest, APaintedDesktopComesOutUprightAlignedAndInItsColours) {
  const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  if (screen_w % 16 == 0) GTEST_SKIP() << "a desktop " << screen_w << " wide needs no alignment";

  HWND cover = ovx_test::CoverScreen(PaintDesktop, "OvxPaintedDesktop");
  ASSERT_NE(cover, nullptr);
  SetCursorPos(screen_w / 2, 0);  // the cursor is drawn into the picture: keep it away from what is read

  const std::string logs = (std::filesystem::temp_directory_path() / "ovx_desktop_capture_test").string();
  std::filesystem::create_directories(logs);
  OVX_V_INIT_PARAMS_MCU init{};
  init.eLogLevel = 1;
  init.uiLogSize = 8 * 1024 * 1024;
  std::strncpy(init.szLogDirectory, logs.c_str(), sizeof(init.szLogDirectory) - 1);
  ASSERT_EQ(OVX_V_Engine_Init_MCU(&init), 0);

  OVX_V_HANDLE capture = nullptr;
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&capture, nullptr, 0), 0);
  EXPECT_EQ(OVX_V_Capture_SetWindowsDesktopGdi_MCU(capture, 31), static_cast<int32_t>(OVX_V_ERR_PARAM_MCU));
  ASSERT_EQ(OVX_V_Capture_SetWindowsDesktopGdi_MCU(capture, 15), 0);
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture, 1, OVX_V_HOOK_CAPTURE_OUTPUT_MCU, OnI420), 0);
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture, 2, OVX_V_HOOK_CAPTURE_RENDER_RGBA_MCU, OnRgba), 0);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(capture), 0);
  // The window is painted on this thread: its messages go on while the pictures come.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    std::unique_lock<std::mutex> guard(rgba_seen.lock);
    if (rgba_seen.count >= 5 || std::chrono::steady_clock::now() > end) break;
    rgba_seen.arrived.wait_for(guard, std::chrono::milliseconds(50));
  }
  EXPECT_EQ(OVX_V_Capture_Stop_MCU(capture), 0);
  EXPECT_EQ(OVX_V_Capture_Delete_MCU(capture), 0);
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  DestroyWindow(cover);

  const uint32_t w = static_cast<uint32_t>(AlignedWidth(screen_w)), h = static_cast<uint32_t>(screen_h & ~1);
  if (screen_w == 1366) {
    EXPECT_EQ(w, 1360u);
  }
  const uint32_t band = h * 7 / 8;  // a row of the black band, desktop rows and picture rows alike
  {
    std::lock_guard<std::mutex> guard(i420_seen.lock);
    ASSERT_GE(i420_seen.count, 5);
    EXPECT_EQ(i420_seen.format, static_cast<int32_t>(OVX_V_IMAGE_I420_MCU));
    ASSERT_EQ(i420_seen.width, w);
    ASSERT_EQ(i420_seen.height, h);
    ASSERT_GE(i420_seen.bytes.size(), size_t{w} * h * 3 / 2);
    const uint8_t* y = i420_seen.bytes.data();
    auto luma = [&](uint32_t col, uint32_t row) { return y[size_t{row} * w + col]; };
    // The crop is centred to the pixel: the white lines sit on the picture's first and last columns.
    EXPECT_GT(luma(0, band), 200);
    EXPECT_LT(luma(1, band), 40);
    EXPECT_LT(luma(w - 2, band), 40);
    EXPECT_GT(luma(w - 1, band), 200);
    // Upright: the bars above, the black band below.
    EXPECT_GT(luma(w * 7 / 8, h / 8), 200);
    EXPECT_LT(luma(w / 2, band), 40);
  }
  std::lock_guard<std::mutex> guard(rgba_seen.lock);
  ASSERT_GE(rgba_seen.count, 5);
  ASSERT_EQ(rgba_seen.width, w);
  ASSERT_EQ(rgba_seen.height, h);
  ASSERT_GE(rgba_seen.bytes.size(), size_t{w} * h * 4);
  struct Rgb {
    int r, g, b;
  };
  auto at = [&](uint32_t col, uint32_t row) {
    const uint8_t* p = &rgba_seen.bytes[(size_t{row} * w + col) * 4];
    return Rgb{p[0], p[1], p[2]};
  };
  const Rgb expected[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int bar = 0; bar < 4; ++bar) {
    const Rgb got = at(w * (2 * bar + 1) / 8, h / 3);
    SCOPED_TRACE("bar " + std::to_string(bar));
    EXPECT_NEAR(got.r, expected[bar].r, 24);
    EXPECT_NEAR(got.g, expected[bar].g, 24);
    EXPECT_NEAR(got.b, expected[bar].b, 24);
  }
  const Rgb black = at(w / 2, band);
  EXPECT_LT(black.r + black.g + black.b, 60);
}

}  // namespace

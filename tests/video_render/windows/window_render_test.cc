// Draws into a real window and reads the pixels back from the screen.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "system_wrappers/tick_time.h"
#include "video_render/counted_new.h"
#include "video_render/video_render.h"
#include "video_render/windows/d3d11_renderer.h"
#include "video_render/windows/d3d9_internal.h"
#include "video_render/windows/d3d9_renderer.h"

namespace ovx_engine {
namespace {

struct Rgb {
  int r, g, b;
};
// White, yellow, cyan, green, magenta, red, blue, black.
constexpr Rgb kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                          {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};

// Colour bars over the top three quarters and a white band at the bottom, so upside down shows.
void ColourBars(VideoFrame& frame, int w, int h) {
  frame.VerifyAndAllocate(static_cast<uint32_t>(w * h * 3 / 2));
  uint8_t* y = frame.Buffer();
  uint8_t* u = y + w * h;
  uint8_t* v = u + w * h / 4;
  auto yuv = [](Rgb c, int& Y, int& U, int& V) {
    // BT.601 studio range from studio-range RGB.
    const double r = (c.r - 16) / 219.0, g = (c.g - 16) / 219.0, b = (c.b - 16) / 219.0;
    Y = static_cast<int>(std::lround(16 + 65.481 * r + 128.553 * g + 24.966 * b));
    U = static_cast<int>(std::lround(128 - 37.797 * r - 74.203 * g + 112.0 * b));
    V = static_cast<int>(std::lround(128 + 112.0 * r - 93.786 * g - 18.214 * b));
  };
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      const Rgb c = row >= h * 3 / 4 ? kBars[0] : kBars[col * 8 / w];
      int Y, U, V;
      yuv(c, Y, U, V);
      y[row * w + col] = static_cast<uint8_t>(Y);
      if (row % 2 == 0 && col % 2 == 0) {
        u[(row / 2) * (w / 2) + col / 2] = static_cast<uint8_t>(U);
        v[(row / 2) * (w / 2) + col / 2] = static_cast<uint8_t>(V);
      }
    }
  }
  frame.SetLength(static_cast<uint32_t>(w * h * 3 / 2));
  frame.SetWidth(w);
  frame.SetHeight(h);
}

class TestWindow {
 public:
  TestWindow(int client_width, int client_height) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OvxRenderTest";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    RegisterClassA(&wc);
    RECT r{0, 0, client_width, client_height};
    AdjustWindowRect(&r, WS_POPUP, FALSE);
    hwnd = CreateWindowA("OvxRenderTest", "render", WS_POPUP | WS_VISIBLE, 0, 0, r.right - r.left, r.bottom - r.top,
                         nullptr, nullptr, wc.hInstance, nullptr);
    Pump();
  }
  ~TestWindow() { DestroyWindow(hwnd); }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  void Resize(int w, int h) {
    SetWindowPos(hwnd, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
  }
  // The client area, B, G, R, X rows from the top: from the window's own device context, or from the screen,
  // where what a swap chain presents ends up (the window's context does not see it).
  std::vector<uint32_t> Capture(int& width, int& height, bool from_screen = false) {
    RECT client;
    GetClientRect(hwnd, &client);
    width = client.right;
    height = client.bottom;
    POINT origin{0, 0};
    if (from_screen) ClientToScreen(hwnd, &origin);
    HWND source = from_screen ? GetDesktopWindow() : hwnd;
    HDC window_dc = GetDC(source);
    HDC memory = CreateCompatibleDC(window_dc);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, window_dc, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    std::vector<uint32_t> pixels(static_cast<const uint32_t*>(bits),
                                 static_cast<const uint32_t*>(bits) + size_t(width) * size_t(height));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(source, window_dc);
    return pixels;
  }
  HWND hwnd = nullptr;
};

Rgb At(const std::vector<uint32_t>& pixels, int width, int x, int y) {
  const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
  return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
}
bool Near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 24 && std::abs(a.g - b.g) <= 24 && std::abs(a.b - b.b) <= 24; }
bool IsBlack(Rgb a) { return a.r < 8 && a.g < 8 && a.b < 8; }
// Studio-range bar colours come out in full range.
Rgb Full(Rgb c) { return {(c.r - 16) * 255 / 219, (c.g - 16) * 255 / 219, (c.b - 16) * 255 / 219}; }

// Waits, pumping messages, until the picture has reached the screen.
template <typename Ready>
bool WaitFor(TestWindow& window, Ready ready) {
  return ovx_test::WaitUntil([&] {
    window.Pump();
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
  });
}

// A module drawing with the given render type; GDI (10) is reached through SetRenderMode, as the engine does.
std::unique_ptr<VideoRender> MakeModule(HWND window, int32_t render_type) {
  auto module = VideoRender::CreateVideoRender(1, window, render_type == 10 ? 11 : render_type);
  if (module && render_type == 10 && module->SetRenderMode(10) != 0) return nullptr;
  return module;
}

struct Window {
  int w, h;
  int black_rows, picture_rows;
};

struct RenderCase {
  int32_t render_type;
  bool from_screen;
  std::vector<Window> windows;
};
class ColourBarsTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(ColourBarsTest, ArriveUprightAndFittedWithBlackBars) {
  const int screen_h = GetSystemMetrics(SM_CYSCREEN);
  for (const Window& c : GetParam().windows) {
    if (GetParam().from_screen && c.h > screen_h) {
      GTEST_SKIP() << "a window " << c.h << " rows high is read back from a screen of " << screen_h << " rows";
    }
  }
  TestWindow window(640, 480);
  ASSERT_NE(window.hwnd, nullptr);
  auto module = MakeModule(window.hwnd, GetParam().render_type);
  ASSERT_NE(module, nullptr);
  VideoRenderCallback* stream = module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(module->StartRender(1), 0);
  ASSERT_EQ(module->SetDisplayMode(1, 1), 0);

  for (const Window& c : GetParam().windows) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    window.Resize(c.w, c.h);
    VideoFrame frame;
    ColourBars(frame, 1280, 720);
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Everything that must hold of the window once this size has been drawn; after a resize the old
    // picture may still be on the screen for a while.
    auto fitted = [&](bool report) {
      bool ok = width == c.w && height == c.h;
      auto expect = [&](bool condition, const char* what) {
        if (!condition && report) ADD_FAILURE() << what;
        ok = ok && condition;
      };
      if (!ok) return false;
      const int x_mid = width / 2;
      expect(IsBlack(At(pixels, width, x_mid, c.black_rows - 1)), "black above");
      expect(!IsBlack(At(pixels, width, width / 16, c.black_rows + 1)), "picture from its first row");
      expect(!IsBlack(At(pixels, width, width / 16, c.black_rows + c.picture_rows - 2)), "picture to its last row");
      expect(IsBlack(At(pixels, width, x_mid, c.black_rows + c.picture_rows)), "black below");
      expect(IsBlack(At(pixels, width, x_mid, height - 1)), "black at the bottom");
      const int bar_row = c.black_rows + c.picture_rows / 3;
      for (int bar = 0; bar < 8; ++bar) {
        const Rgb got = At(pixels, width, (2 * bar + 1) * width / 16, bar_row);
        if (!Near(got, Full(kBars[bar])) && report) {
          ADD_FAILURE() << "bar " << bar << ": " << got.r << "," << got.g << "," << got.b;
        }
        ok = ok && Near(got, Full(kBars[bar]));
      }
      // The white band lies at the bottom of the picture: upright.
      expect(Near(At(pixels, width, 7 * width / 16, c.black_rows + c.picture_rows - 4), Full(kBars[0])), "upright");
      return ok;
    };
    const bool drawn = WaitFor(window, [&] {
      VideoFrame copy;
      copy.CopyFrame(frame);
      stream->RenderFrame(1, copy);
      pixels = window.Capture(width, height, GetParam().from_screen);
      return fitted(false);
    });
    if (!drawn) fitted(true);
    EXPECT_TRUE(drawn);
  }
  module->StopRender(1);
}

// GDI drawing is read back from the window's own device context, what Direct3D presents from the screen, so
// those windows must fit on it (the virtual screen is 900 rows high).
INSTANTIATE_TEST_SUITE_P(
    RenderTypes, ColourBarsTest,
    ::testing::Values(RenderCase{10, false, {{800, 800, 175, 450}, {640, 480, 60, 360}}},
                      RenderCase{11, true, {{800, 800, 175, 450}, {640, 480, 60, 360}, {700, 700, 153, 394}}},
                      // 700 rows: the picture covers 153.125 to 546.875, so row 546 is still picture.
                      RenderCase{13, true, {{800, 800, 175, 450}, {640, 480, 60, 360}, {700, 700, 153, 394}}}));

// GDI drawing shows in the window's own device context; what Direct3D presents only on the screen.
bool FromScreen(int32_t render_type) { return render_type != 10; }

class WindowRenderTypeTest : public ::testing::TestWithParam<int32_t> {};
INSTANTIATE_TEST_SUITE_P(RenderTypes, WindowRenderTypeTest, ::testing::Values(10, 11, 13));

TEST_P(WindowRenderTypeTest, OtherDisplayModesAndAPictureSizeChange) {
  TestWindow window(640, 480);
  auto module = MakeModule(window.hwnd, GetParam());
  ASSERT_NE(module, nullptr);
  VideoRenderCallback* stream = module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(module->StartRender(1), 0);
  struct Case {
    uint32_t mode;
    int picture_w, picture_h;
    int probe_x, probe_y;  // a pixel that shows the mode
    bool black;
  } const cases[] = {
      {0, 1280, 720, 320, 2, false},                                // stretched over everything
      {2, 1280, 720, 320, 2, false},                                // filled, the sides cut off
      {2, 1280, 720, 4, 240, false},  {3, 320, 240, 4, 240, true},  // at its own size, centred
      {3, 320, 240, 320, 240, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.picture_w << "x" << c.picture_h);
    ASSERT_EQ(module->SetDisplayMode(1, c.mode), 0);
    VideoFrame frame;
    ColourBars(frame, c.picture_w, c.picture_h);
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(WaitFor(window, [&] {
      VideoFrame copy;
      copy.CopyFrame(frame);
      stream->RenderFrame(1, copy);
      pixels = window.Capture(width, height, FromScreen(GetParam()));
      return IsBlack(At(pixels, width, c.probe_x, c.probe_y)) == c.black;
    }));
  }
  // Fill mode keeps the centre: the leftmost column shows the second bar of eight, not the first.
  ASSERT_EQ(module->SetDisplayMode(1, 2), 0);
  VideoFrame frame;
  ColourBars(frame, 1280, 720);
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  EXPECT_TRUE(WaitFor(window, [&] {
    VideoFrame copy;
    copy.CopyFrame(frame);
    stream->RenderFrame(1, copy);
    pixels = window.Capture(width, height, FromScreen(GetParam()));
    return Near(At(pixels, width, 2, 100), Full(kBars[1]));
  }));
  module->StopRender(1);
}

TEST_P(WindowRenderTypeTest, AStartImageAppearsBeforeAnyFrame) {
  TestWindow window(320, 240);
  auto module = MakeModule(window.hwnd, GetParam());
  ASSERT_NE(module, nullptr);
  ASSERT_NE(module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1), nullptr);
  VideoFrame start;
  ColourBars(start, 320, 240);
  ASSERT_EQ(module->SetStartImage(1, start), 0);
  ASSERT_EQ(module->StartRender(1), 0);
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  EXPECT_TRUE(WaitFor(window, [&] {
    pixels = window.Capture(width, height, FromScreen(GetParam()));
    return Near(At(pixels, width, 3 * width / 16, height / 3), Full(kBars[1]));
  }));
  module->StopRender(1);
}

TEST_P(WindowRenderTypeTest, TheTimeoutImageReplacesAStoppedStream) {
  TestWindow window(320, 240);
  auto module = MakeModule(window.hwnd, GetParam());
  ASSERT_NE(module, nullptr);
  VideoRenderCallback* stream = module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(module->SetDisplayMode(1, 0), 0);
  // The time-out image: all blue.
  VideoFrame timeout;
  timeout.VerifyAndAllocate(160 * 120 * 3 / 2);
  std::memset(timeout.Buffer(), 41, 160 * 120);
  std::memset(timeout.Buffer() + 160 * 120, 240, 80 * 60);
  std::memset(timeout.Buffer() + 160 * 120 * 5 / 4, 110, 80 * 60);
  timeout.SetLength(160 * 120 * 3 / 2);
  timeout.SetWidth(160);
  timeout.SetHeight(120);
  ASSERT_EQ(module->SetTimeoutImage(1, timeout, 300), 0);
  ASSERT_EQ(module->StartRender(1), 0);
  VideoFrame frame;
  ColourBars(frame, 320, 240);
  frame.SetRenderTime(TickTime::MillisecondTimestamp());
  ASSERT_EQ(stream->RenderFrame(1, frame), 0);
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  EXPECT_TRUE(WaitFor(window, [&] {
    pixels = window.Capture(width, height, FromScreen(GetParam()));
    const Rgb p = At(pixels, width, 3 * width / 16, height / 3);
    return p.b > 200 && p.r < 60 && p.g < 60;  // the yellow bar has become blue
  }));
  module->StopRender(1);
}

std::vector<uint8_t> BgraBars(int w, int h);

TEST(WindowRenderTest, Direct3D11ComesBackAfterALostDeviceAndFollowsAPictureSizeChange) {
  TestWindow window(640, 480);
  VideoRenderDirect3D11 renderer(window.hwnd);
  ASSERT_TRUE(renderer.HasDevice());
  ASSERT_EQ(renderer.Init(), 0);
  renderer.SetDisplayMode(0);
  auto shows_yellow_second_bar = [&](int picture_w, int picture_h) {
    VideoFrame frame;
    ColourBars(frame, picture_w, picture_h);
    return WaitFor(window, [&] {
      renderer.DeliverFrame(frame.Buffer(), uint32_t(picture_w), uint32_t(picture_h), frame.Length(), 0);
      int width = 0, height = 0;
      const auto pixels = window.Capture(width, height, true);
      return Near(At(pixels, width, 3 * width / 16, height / 3), Full(kBars[1]));
    });
  };
  EXPECT_TRUE(shows_yellow_second_bar(1280, 720));
  renderer.LoseDevice();
  EXPECT_TRUE(shows_yellow_second_bar(1280, 720));
  EXPECT_TRUE(shows_yellow_second_bar(322, 240));  // another size, a width not a multiple of 4

  // Fit mode reports where the picture starts and its scale: 1280 x 720 in 640 x 480 from row 60, halved.
  renderer.SetDisplayMode(1);
  VideoFrame frame;
  ColourBars(frame, 1280, 720);
  renderer.DeliverFrame(frame.Buffer(), 1280, 720, frame.Length(), 0);
  int32_t x = -1, y = -1, scale_bits = 0;
  renderer.GetRegion(&x, &y, &scale_bits);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 60);
  EXPECT_FLOAT_EQ(std::bit_cast<float>(scale_bits), 0.5f);
  // A 32-bit picture after I420 ones: the textures follow the kind.
  const auto bars = BgraBars(640, 480);
  renderer.SetDisplayMode(0);
  EXPECT_TRUE(WaitFor(window, [&] {
    renderer.DeliverRGBFrame(bars.data(), 640, 480);
    int width = 0, height = 0;
    const auto pixels = window.Capture(width, height, true);
    return Near(At(pixels, width, 3 * width / 16, height / 3), Full(kBars[1])) &&
           Near(At(pixels, width, 7 * width / 16, height - 4), Full(kBars[0]));
  }));
  // Nothing to draw: 1 without effect.
  EXPECT_EQ(renderer.DeliverFrame(nullptr, 640, 480, 0, 0), 1);
  EXPECT_EQ(renderer.DeliverFrame(frame.Buffer(), 0, 480, 0, 0), 1);
}

// Colour bars as 32-bit B, G, R, X rows, top row first, with the white band at the bottom.
std::vector<uint8_t> BgraBars(int w, int h) {
  std::vector<uint8_t> bgra(size_t(w) * size_t(h) * 4);
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      const Rgb c = Full(row >= h * 3 / 4 ? kBars[0] : kBars[col * 8 / w]);
      uint8_t* p = &bgra[(size_t(row) * size_t(w) + size_t(col)) * 4];
      p[0] = uint8_t(c.b);
      p[1] = uint8_t(c.g);
      p[2] = uint8_t(c.r);
      p[3] = 255;
    }
  }
  return bgra;
}

// Records what the render hook is handed.
class RecordingHook final : public DataHook {
 public:
  int32_t OnHookData(DataHookFrameInfo* info) override {
    std::lock_guard lock(mutex);
    ++calls;
    last = *info;
    return 0;
  }
  std::mutex mutex;
  int calls = 0;
  DataHookFrameInfo last;
};

// A Direct3D 9 renderer with a device, or a skip where this machine cannot make one.
#define REQUIRE_D3D9_DEVICE(renderer)                                                         \
  if ((renderer).DrawsWithGdi() || !(renderer).HasDevice()) {                                 \
    GTEST_SKIP() << "no Direct3D 9 device can be made here; the GDI cases cover the drawing"; \
  }

TEST(WindowRenderTest, Direct3D9ComesBackAfterALostDeviceAndFollowsAPictureSizeChange) {
  TestWindow window(640, 480);
  VideoRenderDirect3D9 renderer(window.hwnd, 11);
  ASSERT_EQ(renderer.Init(), 0);
  ASSERT_NE(renderer.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
  RecordingHook hook;
  renderer.RegisterRenderHook(&hook);
  renderer.SetDisplayMode(0);
  // The screen keeps the last picture while the drawing thread makes the device again, so the bars alone do not
  // show that it is back: they must be there together with a device.
  auto shows_yellow_second_bar = [&](int picture_w, int picture_h) {
    VideoFrame frame;
    ColourBars(frame, picture_w, picture_h);
    return WaitFor(window, [&] {
      renderer.DeliverFrame(frame.Buffer(), uint32_t(picture_w), uint32_t(picture_h), frame.Length(), 0);
      int width = 0, height = 0;
      const auto pixels = window.Capture(width, height, true);
      return renderer.HasDevice() && Near(At(pixels, width, 3 * width / 16, height / 3), Full(kBars[1]));
    });
  };
  VideoFrame first;
  ColourBars(first, 1280, 720);
  renderer.DeliverFrame(first.Buffer(), 1280, 720, first.Length(), 0);
  REQUIRE_D3D9_DEVICE(renderer);
  EXPECT_TRUE(shows_yellow_second_bar(1280, 720));
  renderer.LoseDevice();
  EXPECT_TRUE(shows_yellow_second_bar(1280, 720));
  EXPECT_TRUE(shows_yellow_second_bar(322, 240));  // another size, a width not a multiple of 4
  {
    std::lock_guard lock(hook.mutex);
    EXPECT_GT(hook.calls, 0);
    // The hook sees the back buffer: the window's size, three bytes a pixel.
    EXPECT_EQ(hook.last.width, 640);
    EXPECT_EQ(hook.last.height, 480);
    EXPECT_EQ(hook.last.length, 640u * 480 * 3);
  }
  // A larger window resets the device to a larger back buffer, which the hook's first copy cannot hold.
  window.Resize(800, 600);
  VideoFrame frame;
  ColourBars(frame, 322, 240);
  EXPECT_TRUE(WaitFor(window, [&] {
    renderer.DeliverFrame(frame.Buffer(), 322, 240, frame.Length(), 0);
    std::lock_guard lock(hook.mutex);
    return hook.last.width == 800 && hook.last.height == 600 && hook.last.length == 800u * 600 * 3;
  }));
  EXPECT_TRUE(shows_yellow_second_bar(322, 240));
  renderer.DeregisterRenderHook();
}

// Back from GDI, the first device is made with no saved texture to fill: that rebuild fails and the next round
// makes it again, after which Direct3D draws the pictures (the hook sees the window-sized back buffer, not the
// picture-sized bitmap).
TEST(WindowRenderTest, Direct3D9DrawsAgainAfterGdiWithoutASavedTexture) {
  TestWindow window(640, 480);
  VideoRenderDirect3D9 renderer(window.hwnd, 11);
  ASSERT_EQ(renderer.Init(), 0);
  ASSERT_NE(renderer.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
  renderer.SetDisplayMode(0);
  ASSERT_EQ(renderer.SetRenderMode(10), 0);
  VideoFrame frame;
  ColourBars(frame, 320, 240);
  auto shows_yellow_second_bar = [&] {
    renderer.DeliverFrame(frame.Buffer(), 320, 240, frame.Length(), 0);
    int width = 0, height = 0;
    const auto pixels = window.Capture(width, height, true);
    return Near(At(pixels, width, 3 * width / 16, height / 3), Full(kBars[1]));
  };
  EXPECT_TRUE(WaitFor(window, shows_yellow_second_bar));
  ASSERT_TRUE(renderer.DrawsWithGdi());
  ASSERT_FALSE(renderer.HasDevice());
  RecordingHook hook;
  renderer.RegisterRenderHook(&hook);
  ASSERT_EQ(renderer.SetRenderMode(11), 0);
  const bool drawn_with_device = WaitFor(window, [&] {
    if (!shows_yellow_second_bar()) return false;
    std::lock_guard lock(hook.mutex);
    return hook.calls > 0 && hook.last.width == 640;
  });
  renderer.DeregisterRenderHook();
  REQUIRE_D3D9_DEVICE(renderer);
  EXPECT_TRUE(drawn_with_device);
  std::lock_guard lock(hook.mutex);
  EXPECT_EQ(hook.last.height, 480);
}

// Threads of this process that carry the given name; -1 where the system keeps no thread names.
int ThreadsNamed(const wchar_t* name) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get_description = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get_description) return -1;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    PWSTR description = nullptr;
    if (SUCCEEDED(get_description(thread, &description)) && description != nullptr) {
      if (std::wcscmp(description, name) == 0) ++count;
      LocalFree(description);
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return count;
}

// A window without a stream has nothing to draw: its drawing thread starts with the first stream, once,
// ends with the removal of the last one and starts again with the next.
TEST(WindowRenderTest, TheDrawingThreadRunsWhileTheWindowHasStreams) {
  TestWindow window(320, 240);
  const int before = ThreadsNamed(L"ScreenUpdate");
  if (before < 0) GTEST_SKIP() << "the system keeps no thread names";
  {
    VideoRenderDirect3D9 renderer(window.hwnd, 10);
    ASSERT_EQ(renderer.Init(), 0);
    EXPECT_EQ(ThreadsNamed(L"ScreenUpdate"), before);
    ASSERT_NE(renderer.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
    ASSERT_NE(renderer.CreateChannel(2, 0, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(ThreadsNamed(L"ScreenUpdate"), before + 1);
    EXPECT_EQ(renderer.DeleteChannel(1), 0);
    EXPECT_EQ(ThreadsNamed(L"ScreenUpdate"), before + 1);
    EXPECT_EQ(renderer.DeleteChannel(2), 0);
    EXPECT_EQ(ThreadsNamed(L"ScreenUpdate"), before);
    ASSERT_NE(renderer.CreateChannel(3, 0, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(ThreadsNamed(L"ScreenUpdate"), before + 1);
  }
  EXPECT_EQ(ThreadsNamed(L"ScreenUpdate"), before);
}

// Running out of memory at any allocation of a new stream's channel leaves the window as it was: no drawing
// thread for a window without a stream, and no entry that outlives the last real stream and keeps the thread
// waking for nothing.
TEST(WindowRenderTest, AChannelThatRunsOutOfMemoryLeavesTheWindowAsItWas) {
  TestWindow window(320, 240);
  const int before = ThreadsNamed(L"ScreenUpdate");
  if (before < 0) GTEST_SKIP() << "the system keeps no thread names";
  VideoRenderDirect3D9 renderer(window.hwnd, 10);
  ASSERT_EQ(renderer.Init(), 0);
  for (const bool beside_a_stream : {false, true}) {
    SCOPED_TRACE(beside_a_stream ? "beside a stream" : "alone");
    int failures = 0;
    for (int n = 0;; ++n) {
      SCOPED_TRACE(n);
      if (beside_a_stream) {
        ASSERT_NE(renderer.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
      }
      VideoRenderCallback* channel = nullptr;
      ovx_test::FailAllocationOfThisThread(n);
      try {
        channel = renderer.CreateChannel(2, 0, 0, 0, 1, 1);
      } catch (const std::bad_alloc&) {
        ++failures;
      }
      const bool all_tried = ovx_test::AllocationFailurePending();
      ovx_test::FailAllocationOfThisThread(-1);
      if (beside_a_stream) {
        EXPECT_EQ(renderer.DeleteChannel(1), 0);
      }
      if (channel != nullptr) {
        EXPECT_EQ(ThreadsNamed(L"ScreenUpdate"), before + 1);
        EXPECT_EQ(renderer.DeleteChannel(2), 0);
      }
      EXPECT_EQ(ThreadsNamed(L"ScreenUpdate"), before);
      if (all_tried) {
        EXPECT_NE(channel, nullptr);
        break;
      }
    }
    EXPECT_GE(failures, 2);
  }
}

// What a window holds for its pictures (the bitmap, the hooks' copy, the texture's bytes saved across a device
// rebuild) goes with its last stream, and the next stream draws again.
TEST(WindowRenderTest, PictureBuffersGoWithTheLastStream) {
  for (const int32_t mode : {10, 11}) {
    SCOPED_TRACE(mode);
    TestWindow window(640, 480);
    VideoRenderDirect3D9 renderer(window.hwnd, mode);
    ASSERT_EQ(renderer.Init(), 0);
    renderer.SetDisplayMode(0);
    // 1918 pixels: 5754-byte rows, padded in the bitmap, so GDI's hooks get a packed copy.
    VideoFrame frame;
    ColourBars(frame, 1918, 1080);
    RecordingHook hook;
    auto drawn = [&] {
      int calls = 0;
      {
        std::lock_guard lock(hook.mutex);
        calls = hook.calls;
      }
      return WaitFor(window, [&] {
        renderer.DeliverFrame(frame.Buffer(), 1918, 1080, frame.Length(), 0);
        const bool device_or_gdi = mode == 10 || renderer.HasDevice() || renderer.DrawsWithGdi();
        std::lock_guard lock(hook.mutex);
        return device_or_gdi && hook.calls > calls;
      });
    };
    const int64_t before = ovx_test::HeldBytes();
    ASSERT_NE(renderer.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
    renderer.RegisterRenderHook(&hook);
    EXPECT_TRUE(drawn());
    if (mode == 11) {
      renderer.LoseDevice();  // the rebuild saves the texture's bytes
      EXPECT_TRUE(drawn());
      EXPECT_TRUE(drawn());  // a round under way when the device went may have drawn once more
    }
    renderer.DeregisterRenderHook();
    const int64_t drawing = ovx_test::HeldBytes() - before;
    EXPECT_GT(drawing, 1918 * 1080 * 3);
    EXPECT_EQ(renderer.DeleteChannel(1), 0);
    const int64_t left = ovx_test::HeldBytes() - before;
    EXPECT_LT(left, 256 * 1024) << "of " << drawing << " bytes while drawing";

    ASSERT_NE(renderer.CreateChannel(2, 0, 0, 0, 1, 1), nullptr);
    renderer.RegisterRenderHook(&hook);
    EXPECT_TRUE(drawn());
    renderer.DeregisterRenderHook();
    EXPECT_EQ(renderer.DeleteChannel(2), 0);
  }
}

// With GDI the hooks get the bitmap that was drawn, rows packed although the bitmap pads them: for a width
// of 322, 966 bytes a row and not 968, the bottom row (the white band) first.
TEST(WindowRenderTest, GdiHooksGetThePictureAsDrawn) {
  TestWindow window(640, 480);
  VideoRenderDirect3D9 renderer(window.hwnd, 10);
  ASSERT_EQ(renderer.Init(), 0);
  ASSERT_NE(renderer.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
  RecordingHook hook;
  renderer.RegisterRenderHook(&hook);
  VideoFrame frame;
  ColourBars(frame, 322, 240);
  std::vector<uint8_t> first_rows;
  EXPECT_TRUE(WaitFor(window, [&] {
    renderer.DeliverFrame(frame.Buffer(), 322, 240, frame.Length(), 0);
    std::lock_guard lock(hook.mutex);
    if (hook.calls == 0) return false;
    first_rows.assign(hook.last.data, hook.last.data + 966 * 2);
    return true;
  }));
  renderer.DeregisterRenderHook();
  std::lock_guard lock(hook.mutex);
  EXPECT_EQ(hook.last.raw_video_type, 6);
  EXPECT_EQ(hook.last.width, 322);
  EXPECT_EQ(hook.last.height, 240);
  EXPECT_EQ(hook.last.length, 322u * 240 * 3);
  ASSERT_EQ(first_rows.size(), 966u * 2);
  // The last pixel of the first row and the first of the second: white, with no padding between them.
  for (size_t i : {size_t{963}, size_t{966}}) {
    const Rgb p{first_rows[i + 2], first_rows[i + 1], first_rows[i]};
    EXPECT_TRUE(Near(p, Full(kBars[0]))) << i << ": " << p.r << "," << p.g << "," << p.b;
  }
}

// 32-bit pictures: with a device stretched from a surface and presented at once, with GDI from a 32-bit
// bitmap. Both fit 1280 x 720 into 640 x 480 at rows 60 to 420.
TEST(WindowRenderTest, ThirtyTwoBitPicturesAreFittedUpright) {
  for (const int32_t mode : {11, 12, 10}) {
    SCOPED_TRACE(mode);
    TestWindow window(640, 480);
    VideoRenderDirect3D9 renderer(window.hwnd, mode);
    ASSERT_EQ(renderer.Init(), 0);
    ASSERT_NE(renderer.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
    const auto bars = BgraBars(1280, 720);
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    const bool drawn = WaitFor(window, [&] {
      renderer.DeliverRGBFrame(bars.data(), 1280, 720);
      pixels = window.Capture(width, height, mode != 10);
      return IsBlack(At(pixels, width, 320, 58)) && Near(At(pixels, width, 3 * width / 16, 62), Full(kBars[1])) &&
             Near(At(pixels, width, 7 * width / 16, 416), Full(kBars[0])) && IsBlack(At(pixels, width, 320, 422));
    });
    EXPECT_TRUE(drawn);
    // Where and at which scale the picture was fitted, whichever path drew it.
    int32_t x = -1, y = -1, scale_bits = 0;
    renderer.GetRegion(&x, &y, &scale_bits);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 60);
    EXPECT_FLOAT_EQ(std::bit_cast<float>(scale_bits), 0.5f);
    // Mode 11 without a device made for it turns to GDI with its first 32-bit picture; 12 has one already.
    if (mode == 11) {
      EXPECT_TRUE(renderer.DrawsWithGdi());
    }
  }
}

// A stream that turns from 32-bit pictures to I420 and back is drawn each time, by whichever path fits.
TEST(WindowRenderTest, Direct3D9FollowsAStreamBetweenPictureKinds) {
  TestWindow window(640, 480);
  VideoRenderDirect3D9 renderer(window.hwnd, 12);
  ASSERT_EQ(renderer.Init(), 0);
  ASSERT_NE(renderer.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
  REQUIRE_D3D9_DEVICE(renderer);
  renderer.SetDisplayMode(0);
  const auto bgra = BgraBars(320, 240);
  VideoFrame i420;
  ColourBars(i420, 320, 240);
  auto shows = [&](bool thirty_two_bit) {
    return WaitFor(window, [&] {
      if (thirty_two_bit) {
        renderer.DeliverRGBFrame(bgra.data(), 320, 240);
      } else {
        renderer.DeliverFrame(i420.Buffer(), 320, 240, i420.Length(), 0);
      }
      int width = 0, height = 0;
      const auto pixels = window.Capture(width, height, true);
      return Near(At(pixels, width, 3 * width / 16, height / 3), Full(kBars[1])) &&
             Near(At(pixels, width, 13 * width / 16, height / 3), Full(kBars[6])) &&
             Near(At(pixels, width, 13 * width / 16, height - 8), Full(kBars[0]));
    });
  };
  for (const bool thirty_two_bit : {true, false, true, false}) {
    SCOPED_TRACE(thirty_two_bit ? "32-bit" : "I420");
    EXPECT_TRUE(shows(thirty_two_bit));
  }
}

// A renderer whose device was made at construction for 32-bit pictures draws I420 pictures as well: the
// drawing thread completes that device with what the texture path needs.
TEST(WindowRenderTest, AnEagerDirect3D9DeviceDrawsI420Pictures) {
  TestWindow window(320, 240);
  VideoRenderDirect3D9 renderer(window.hwnd, 12);
  ASSERT_EQ(renderer.Init(), 0);
  ASSERT_NE(renderer.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
  REQUIRE_D3D9_DEVICE(renderer);
  renderer.SetDisplayMode(0);
  VideoFrame frame;
  ColourBars(frame, 320, 240);
  EXPECT_TRUE(WaitFor(window, [&] {
    renderer.DeliverFrame(frame.Buffer(), 320, 240, frame.Length(), 0);
    int width = 0, height = 0;
    const auto pixels = window.Capture(width, height, true);
    return Near(At(pixels, width, 3 * width / 16, height / 3), Full(kBars[1]));
  }));
}

// The GDI bitmap is keyed on its own size: after 32-bit pictures on a surface set the picture size, an I420
// picture of that size drawn with GDI gets a bitmap of its size, not the one an earlier, larger picture left.
TEST(WindowRenderTest, TheGdiBitmapFollowsThePictureAfterSurfacePictures) {
  TestWindow window(640, 480);
  VideoRenderDirect3D9 renderer(window.hwnd, 12);
  ASSERT_EQ(renderer.Init(), 0);
  ASSERT_NE(renderer.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
  REQUIRE_D3D9_DEVICE(renderer);
  VideoFrame large;
  ColourBars(large, 1280, 720);
  EXPECT_EQ(renderer.DeliverFrame(large.Buffer(), 1280, 720, large.Length(), 0), 0);
  const auto bgra = BgraBars(640, 480);
  // A picture that comes while the drawing thread re-makes the device is refused; the next one is drawn.
  EXPECT_TRUE(WaitFor(window, [&] { return renderer.DeliverRGBFrame(bgra.data(), 640, 480) == 0; }));
  ASSERT_FALSE(renderer.DrawsWithGdi());
  RecordingHook hook;
  renderer.RegisterRenderHook(&hook);
  renderer.SetRenderMode(10);
  VideoFrame small;
  ColourBars(small, 640, 480);
  // Room for the larger picture, so that a bitmap of the old size reads nothing beyond the buffer.
  std::vector<uint8_t> buffer(1280 * 720 * 3 / 2);
  std::memcpy(buffer.data(), small.Buffer(), small.Length());
  EXPECT_TRUE(WaitFor(window, [&] {
    renderer.DeliverFrame(buffer.data(), 640, 480, small.Length(), 0);
    std::lock_guard lock(hook.mutex);
    return hook.calls > 0;
  }));
  renderer.DeregisterRenderHook();
  std::lock_guard lock(hook.mutex);
  EXPECT_EQ(hook.last.width, 640);
  EXPECT_EQ(hook.last.height, 480);
}

// Releasing the shared Direct3D 9 object twice is harmless, a renderer that holds it keeps drawing, and the
// next renderer makes it again.
TEST(WindowRenderTest, TheSharedDirect3D9ObjectGoesOnlyWhenNoRendererNeedsIt) {
  TestWindow window(320, 240);
  // The window shows the bars of the renderer before until a device draws them again, so a device must be there
  // together with the bars (except in the first round, which finds out whether this machine makes one).
  auto draws_second_bar = [&](VideoRenderDirect3D9& renderer, bool with_device = true) {
    VideoFrame frame;
    ColourBars(frame, 320, 240);
    return WaitFor(window, [&] {
      renderer.DeliverFrame(frame.Buffer(), 320, 240, frame.Length(), 0);
      int width = 0, height = 0;
      const auto pixels = window.Capture(width, height, true);
      return (!with_device || renderer.HasDevice()) &&
             Near(At(pixels, width, 3 * width / 16, height / 3), Full(kBars[1]));
    });
  };
  {
    VideoRenderDirect3D9 renderer(window.hwnd, 11);
    ASSERT_EQ(renderer.Init(), 0);
    ASSERT_NE(renderer.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
    renderer.SetDisplayMode(0);
    EXPECT_TRUE(draws_second_bar(renderer, false));
    REQUIRE_D3D9_DEVICE(renderer);
    EXPECT_EQ(DeleteD3D9Device(), 0);
    EXPECT_EQ(DeleteD3D9Device(), 0);
    renderer.LoseDevice();  // its rebuild uses the object it holds
    EXPECT_TRUE(draws_second_bar(renderer));
  }
  VideoRenderDirect3D9 next(window.hwnd, 11);
  ASSERT_EQ(next.Init(), 0);
  ASSERT_NE(next.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
  next.SetDisplayMode(0);
  EXPECT_TRUE(draws_second_bar(next));
}

// What others hold of a COM object once the caller's own reference `p` goes.
template <typename T>
ULONG OthersHold(ComPtr<T>& p) {
  T* object = p.get();
  object->AddRef();
  p.Reset();
  return object->Release();
}

// Every object made on a Direct3D 11 device holds the device, so a device that goes to no references has
// nothing left on it: the one a lost device leaves behind as soon as it is replaced, the last with the renderer.
TEST(WindowRenderTest, Direct3D11DevicesKeepNoReferenceOnceReplacedOrDeleted) {
  TestWindow window(640, 480);
  auto renderer = std::make_unique<VideoRenderDirect3D11>(window.hwnd);
  ASSERT_TRUE(renderer->HasDevice());
  ASSERT_EQ(renderer->Init(), 0);
  ASSERT_NE(renderer->CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
  VideoFrame large, small;
  ColourBars(large, 1280, 720);
  ColourBars(small, 322, 240);
  const auto bars = BgraBars(640, 480);
  // Everything the renderer makes: both picture kinds, two sizes, every display mode, a window resize.
  auto draw_everything = [&] {
    for (uint32_t mode = 0; mode < 4; ++mode) {
      renderer->SetDisplayMode(static_cast<int32_t>(mode));
      EXPECT_EQ(renderer->DeliverFrame(large.Buffer(), 1280, 720, large.Length(), 0), 0);
      EXPECT_EQ(renderer->DeliverRGBFrame(bars.data(), 640, 480), 0);
      EXPECT_EQ(renderer->DeliverFrame(small.Buffer(), 322, 240, small.Length(), 0), 0);
    }
    window.Resize(800, 600);
    EXPECT_EQ(renderer->DeliverFrame(small.Buffer(), 322, 240, small.Length(), 0), 0);
    window.Resize(640, 480);
    EXPECT_EQ(renderer->DeliverFrame(large.Buffer(), 1280, 720, large.Length(), 0), 0);
  };
  draw_everything();
  ComPtr<ID3D11Device> first = renderer->ShareDevice();
  ASSERT_TRUE(first);
  renderer->LoseDevice();
  EXPECT_EQ(renderer->DeliverFrame(large.Buffer(), 1280, 720, large.Length(), 0), 0);
  ComPtr<ID3D11Device> second = renderer->ShareDevice();
  ASSERT_TRUE(second);
  ASSERT_NE(second.get(), first.get());
  EXPECT_EQ(OthersHold(first), 0u);
  draw_everything();
  renderer->DeleteChannel(1);
  renderer.reset();
  EXPECT_EQ(OthersHold(second), 0u);
}

// Every Direct3D 9 device holds the process-wide Direct3D 9 object, and every texture, buffer and surface its
// device: once the renderer and the engine's own reference are gone, only the test's is left.
TEST(WindowRenderTest, Direct3D9LeavesNoReferenceToTheDirect3DObject) {
  TestWindow window(640, 480);
  ComPtr<IDirect3D9> d3d = d3d9::SharedDirect3D9();
  ASSERT_TRUE(d3d);
  auto references = [&] {
    d3d->AddRef();
    return d3d->Release();
  };
  {
    VideoRenderDirect3D9 renderer(window.hwnd, 11);
    ASSERT_EQ(renderer.Init(), 0);
    ASSERT_NE(renderer.CreateChannel(1, 0, 0, 0, 1, 1), nullptr);
    RecordingHook hook;
    renderer.RegisterRenderHook(&hook);  // the hook's copy of the back buffer is a surface of the device
    renderer.SetDisplayMode(0);
    VideoFrame large, small;
    ColourBars(large, 1280, 720);
    ColourBars(small, 322, 240);
    // Drawn anew by the drawing thread onto a back buffer of the window's width. The device is asked for
    // outside the hook's lock: the drawing thread calls the hook under the renderer's lock.
    auto drawn = [&](VideoFrame& frame, int32_t window_width) {
      int before = 0;
      {
        std::lock_guard lock(hook.mutex);
        before = hook.calls;
      }
      return WaitFor(window, [&] {
        renderer.DeliverFrame(frame.Buffer(), uint32_t(frame.Width()), uint32_t(frame.Height()), frame.Length(), 0);
        if (!renderer.HasDevice()) return false;
        std::lock_guard lock(hook.mutex);
        return hook.calls > before && hook.last.width == window_width;
      });
    };
    renderer.DeliverFrame(large.Buffer(), 1280, 720, large.Length(), 0);
    REQUIRE_D3D9_DEVICE(renderer);
    EXPECT_TRUE(drawn(large, 640));
    EXPECT_GT(references(), 1u);  // the device holds the object
    // A rebuilt device, a texture of another size, a reset for a larger window, and the 32-bit path's device
    // and surfaces, then the texture path's device again.
    renderer.LoseDevice();
    EXPECT_TRUE(drawn(large, 640));
    EXPECT_TRUE(drawn(small, 640));
    window.Resize(800, 600);
    EXPECT_TRUE(drawn(small, 800));
    const auto bars = BgraBars(640, 480);
    EXPECT_EQ(renderer.DeliverRGBFrame(bars.data(), 640, 480), 0);
    EXPECT_EQ(renderer.DeliverRGBFrame(bars.data(), 320, 240), 0);
    EXPECT_TRUE(drawn(large, 800));
    renderer.DeregisterRenderHook();
    renderer.DeleteChannel(1);
  }
  EXPECT_EQ(DeleteD3D9Device(), 0);
  // A job that ran out of time lets go of its references when it ends.
  EXPECT_TRUE(ovx_test::WaitUntil([&] { return references() == 1; })) << references() << " references";
}

TEST(WindowRenderTest, AWindowThatIsNotThereIsRefused) {
  EXPECT_EQ(VideoRender::CreateVideoRender(1, reinterpret_cast<void*>(0x1234), 11), nullptr);
}

}  // namespace
}  // namespace ovx_engine

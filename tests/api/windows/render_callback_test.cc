// Calls from a render handle's input hook, which runs inside the renderer's delivery of the stream it shows
// (here an external capture), and from the input hook of an encoder that the same capture feeds, which runs
// inside the capture's delivery: what would wait for that delivery is refused with OVX_V_ERR_NOT_SUPPORTED_MCU,
// and the render goes on. A watchdog ends the process should a call hang.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/call_relay.h"
#include "api/watchdog.h"
#include "ovx/video_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
constexpr uint32_t kFps = 15;

class TestWindow {
 public:
  TestWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OvxRenderCallbackTest";
    RegisterClassA(&wc);
    hwnd = CreateWindowA(wc.lpszClassName, "render", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                         wc.hInstance, nullptr);
    Pump();
  }
  ~TestWindow() { DestroyWindow(hwnd); }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  HWND hwnd = nullptr;
};

struct Handles {
  OVX_V_HANDLE capture = nullptr;
  OVX_V_HANDLE render = nullptr;
  OVX_V_HANDLE encoder = nullptr;       // fed by the capture beside the render
  OVX_V_HANDLE spare_render = nullptr;  // shows nothing
};
Handles g;

struct Case {
  const char* name;
  int32_t from;  // the hook point the call is made from
  std::function<int32_t()> call;
  int32_t expected = OVX_V_ERR_NOT_SUPPORTED_MCU;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::atomic<const Case*> g_case{nullptr};
std::atomic<int> g_calls{0};
std::atomic<int> g_rendered{0};
std::atomic<bool> g_done{false};
std::atomic<int32_t> g_result{0};

int32_t OVX_V_CALL OnHook(uint64_t, int32_t point, OVX_V_HOOK_DATA_MCU*) {
  if (point == OVX_V_HOOK_RENDER_INPUT_MCU) ++g_rendered;
  const Case* c = g_case.load();
  if (c == nullptr || c->from != point || g_calls++ != 3) return 0;
  g_result = c->call();
  g_done = true;
  return 0;
}

int32_t OVX_V_CALL DropPacket(uint64_t, int32_t, const uint8_t*, uint32_t, uint32_t) { return 0; }

void AddEncoder() {
  ASSERT_EQ(OVX_V_Encoder_Create_MCU(&g.encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  OVX_V_ENC_PARAMS_MCU enc{};
  enc.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  enc.uiPayloadType = 96;
  enc.uiKeyInterval = 2;
  enc.uiWidth = kWidth;
  enc.uiHeight = kHeight;
  enc.fFrameRate = static_cast<float>(kFps);
  enc.eRCType = OVX_V_RC_VBR_MCU;
  enc.uiBitRate = enc.uiMaxBitRate = enc.uiSendBitRate = 300;
  enc.uiMaxPktLen = 1400;
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(g.encoder, &enc), 0);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(g.encoder, &rtcp), 0);
  ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(g.encoder, 0, DropPacket), 0);
  ASSERT_EQ(OVX_V_Capture_Connect_MCU(g.capture, g.encoder), 0);
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(g.encoder, 0, OVX_V_HOOK_ENCODER_INPUT_MCU, OnHook), 0);
}

void FeedPicture(uint32_t number) {
  static std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
  std::memset(picture.data(), 128, picture.size());
  for (uint32_t y = 0; y < kHeight; ++y) std::memset(&picture[y * kWidth + (number * 8) % (kWidth - 32)], 235, 32);
  OVX_V_IMAGE_FRAME_MCU frame{};
  frame.eFormat = OVX_V_IMAGE_I420_MCU;
  frame.uiWidth = kWidth;
  frame.uiHeight = kHeight;
  frame.pcData = picture.data();
  frame.uiDataLen = static_cast<uint32_t>(picture.size());
  OVX_V_Capture_InputData_MCU(g.capture, &frame);
}

template <typename Until>
bool FeedUntil(TestWindow& window, Until until) {
  const Clock::time_point give_up = Clock::now() + ovx_test::Watchdog::kLimit;
  for (uint32_t number = 0; !until() && Clock::now() < give_up; ++number) {
    FeedPicture(number);
    window.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
  }
  return until();
}

constexpr int32_t kRenderInput = OVX_V_HOOK_RENDER_INPUT_MCU;
constexpr int32_t kEncoderInput = OVX_V_HOOK_ENCODER_INPUT_MCU;

const Case kCases[] = {
    // Removing the stream waits for the renderer's delivery; so does deleting the stream, which detaches it.
    {"RenderRemoveStream", kRenderInput, [] { return OVX_V_Render_RemoveStream_MCU(g.render); }},
    {"CaptureDelete", kRenderInput, [] { return OVX_V_Capture_Delete_MCU(g.capture); }},
    // Inside the capture's delivery, a render that shows it can neither let go of it nor go, and none can join
    // it: each changes the list of receivers that the delivery holds.
    {"RenderRemoveStreamFromEncoderInput", kEncoderInput, [] { return OVX_V_Render_RemoveStream_MCU(g.render); }},
    {"RenderDeleteFromEncoderInput", kEncoderInput, [] { return OVX_V_Render_Delete_MCU(g.render); }},
    {"RenderAddStreamFromEncoderInput", kEncoderInput,
     [] { return OVX_V_Render_AddStream_MCU(g.spare_render, g.capture); }},
    // Stopping the render waits for nothing of the delivery.
    {"RenderStopFromEncoderInput", kEncoderInput, [] { return OVX_V_Render_Stop_MCU(g.render); }, 0},
};

class RenderCallbackTest : public testing::TestWithParam<Case> {};

TEST_P(RenderCallbackTest, IsRefusedAndTheRenderGoesOn) {
  const Case& c = GetParam();
  ovx_test::Watchdog watchdog(c.name);
  const std::string logs = ovx_test::CallLogFolder("ovx_api_render_callback_test");
  ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs));
  TestWindow window;
  TestWindow spare_window;
  g = Handles{};
  g_calls = 0;
  g_rendered = 0;
  g_done = false;
  g_result = 0;
  g_case = &c;
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&g.capture, nullptr, 0), 0);
  ASSERT_EQ(OVX_V_Render_Create_MCU(&g.render, window.hwnd, OVX_V_RENDER_MODE_10_MCU), 0);
  ASSERT_EQ(OVX_V_Render_Create_MCU(&g.spare_render, spare_window.hwnd, OVX_V_RENDER_MODE_10_MCU), 0);
  ASSERT_EQ(OVX_V_Render_AddStream_MCU(g.render, g.capture), 0);
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(g.render, 0, OVX_V_HOOK_RENDER_INPUT_MCU, OnHook), 0);
  if (c.from == kEncoderInput) {
    ASSERT_NO_FATAL_FAILURE(AddEncoder());
  }
  ASSERT_EQ(OVX_V_Capture_Start_MCU(g.capture), 0);
  ASSERT_EQ(OVX_V_Render_Start_MCU(g.render), 0);
  if (g.encoder != nullptr) {
    ASSERT_EQ(OVX_V_Encoder_Start_MCU(g.encoder), 0);
  }

  ASSERT_TRUE(FeedUntil(window, [] { return g_done.load(); })) << "the hook was not called";
  EXPECT_EQ(g_result.load(), c.expected);
  // The hook and the render's delivery go on.
  const int seen = g_calls.load();
  const int rendered = g_rendered.load();
  EXPECT_TRUE(FeedUntil(window, [&] { return g_calls.load() >= seen + 3; })) << "the hook is not called any more";
  EXPECT_TRUE(FeedUntil(window, [&] { return g_rendered.load() >= rendered + 3; })) << "the render stopped";

  g_case = nullptr;
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  std::error_code ignored;
  if (!testing::Test::HasFailure()) std::filesystem::remove_all(logs, ignored);
}

INSTANTIATE_TEST_SUITE_P(Calls, RenderCallbackTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

// Calls from callbacks that the decoded-picture test does not cover: an encoder's packet callback, which runs
// on its sending thread, stopping that encoder; and an encoder-input hook, which runs on the capture's thread,
// stopping and deleting that capture. Each would wait for the thread it is called from: refused, nothing hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/call_relay.h"
#include "ovx/video_engine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Feeds moving synthetic pictures through a capture into an H.264 encoder and, from two of the
// engine's callbacks, makes calls that must come back refused. The test thread publishes the two
// handles, registers the callbacks and starts the capture and then the encoder; from there it only
// feeds pictures and polls atomics. Each callback makes its calls in a single turn, stores the
// results and raises a done flag last, which lets the test thread read them. The test then checks
// that packets still flow and tears everything down from its own thread.
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
constexpr uint32_t kFps = 15;

// Plain, not atomic: both are filled in before the callbacks that read them are registered.
OVX_V_HANDLE g_encoder = nullptr;
OVX_V_HANDLE g_capture = nullptr;
std::atomic<int> packets{0};
std::atomic<bool> packet_done{false};
// Results start at 0, the value the test takes for success, so a call that was never made cannot
// pass for a refusal.
std::atomic<int32_t> stop_from_packet{0};
std::atomic<int32_t> delete_from_packet{0};
std::atomic<int32_t> exit_from_packet{0};
std::atomic<int32_t> unsent_from_packet{0};

int32_t OVX_V_CALL OnPacket(uint64_t, int32_t, const uint8_t*, uint32_t, uint32_t) {
  // The old value is compared, so the sixth packet alone gets past this line: five go by first,
  // and later ones are only counted.
  if (packets++ != 5) return 0;
  stop_from_packet = OVX_V_Encoder_Stop_MCU(g_encoder);
  delete_from_packet = OVX_V_Encoder_Delete_MCU(g_encoder);
  exit_from_packet = OVX_V_Engine_Exit_MCU();
  // The transport holds the running call: its functions are not replaced from inside it.
  unsent_from_packet = OVX_V_Encoder_SetUnsentPktCallBack_MCU(g_encoder, 0, nullptr);
  // Set after the last result is stored: a test thread that sees true also sees all four results.
  packet_done = true;
  return 0;
}

std::atomic<int> inputs{0};
std::atomic<bool> input_done{false};
std::atomic<int32_t> capture_stop_from_input{0};
std::atomic<int32_t> capture_delete_from_input{0};

int32_t OVX_V_CALL OnEncoderInput(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU*) {
  // The fourth input makes the calls; the count has a single match, so they are not repeated.
  if (inputs++ != 3) return 0;
  capture_stop_from_input = OVX_V_Capture_Stop_MCU(g_capture);
  capture_delete_from_input = OVX_V_Capture_Delete_MCU(g_capture);
  input_done = true;
  return 0;
}

void FeedPicture(OVX_V_HANDLE capture, uint32_t number) {
  // I420 takes 3/2 bytes a pixel: 57600 of luma and 28800 of chroma, 86400 in all. The buffer is
  // shared by all calls, so only one thread may feed.
  static std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
  std::memset(picture.data(), 128, picture.size());
  // A bright bar 32 pixels wide moves 8 pixels a picture. Its offset wraps at 288, so picture 35
  // starts it at 280, picture 36 at 0, and it never runs past its row.
  for (uint32_t y = 0; y < kHeight; ++y) std::memset(&picture[y * kWidth + (number * 8) % (kWidth - 32)], 235, 32);
  OVX_V_IMAGE_FRAME_MCU frame{};
  frame.eFormat = OVX_V_IMAGE_I420_MCU;
  frame.uiWidth = kWidth;
  frame.uiHeight = kHeight;
  frame.pcData = picture.data();
  frame.uiDataLen = static_cast<uint32_t>(picture.size());
  OVX_V_Capture_InputData_MCU(capture, &frame);
}

TEST(CallbackOtherThreadTest, PacketCallbackAndEncoderInputHookCannotStopWhatRunsThem) {
  const std::string logs = ovx_test::CallLogFolder("ovx_api_other_thread_test");
  ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs));
  ASSERT_EQ(OVX_V_Encoder_Create_MCU(&g_encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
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
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(g_encoder, &enc), 0);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(g_encoder, &rtcp), 0);
  ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(g_encoder, 0, OnPacket), 0);
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&g_capture, nullptr, 0), 0);
  ASSERT_EQ(OVX_V_Capture_Connect_MCU(g_capture, g_encoder), 0);
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(g_encoder, 0, OVX_V_HOOK_ENCODER_INPUT_MCU, OnEncoderInput), 0);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(g_capture), 0);
  ASSERT_EQ(OVX_V_Encoder_Start_MCU(g_encoder), 0);

  // A hang shows as a limit passed; the limit is generous for a loaded machine.
  const Clock::time_point give_up = Clock::now() + 120s;
  // Both flags are needed, since the two callbacks reach their turns independently. Integer
  // division makes the pause 66 ms, close to 15 pictures a second.
  for (uint32_t number = 0; !(packet_done && input_done) && Clock::now() < give_up; ++number) {
    FeedPicture(g_capture, number);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
  }
  ASSERT_TRUE(packet_done) << "the packet callback never came back from its calls";
  ASSERT_TRUE(input_done) << "the encoder-input hook never came back from its calls";
  for (int32_t result : {stop_from_packet.load(), delete_from_packet.load(), exit_from_packet.load(),
                         unsent_from_packet.load(), capture_stop_from_input.load(), capture_delete_from_input.load()}) {
    EXPECT_EQ(result, OVX_V_ERR_NOT_SUPPORTED_MCU);
  }

  // Both go on, and the same operations from the application's thread work.
  const int seen = packets.load();
  // Three packets beyond the count just read prove that sending continues. The wait shares the
  // first loop's deadline and gets only what is left of the 120 seconds.
  for (uint32_t number = 0; packets.load() < seen + 3 && Clock::now() < give_up; ++number) {
    FeedPicture(g_capture, number);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
  }
  EXPECT_GE(packets.load(), seen + 3) << "the encoder stopped sending after the refusals";
  EXPECT_EQ(OVX_V_Capture_Stop_MCU(g_capture), 0);
  EXPECT_EQ(OVX_V_Capture_Delete_MCU(g_capture), 0);
  EXPECT_EQ(OVX_V_Encoder_Stop_MCU(g_encoder), 0);
  EXPECT_EQ(OVX_V_Encoder_Delete_MCU(g_encoder), 0);
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  std::error_code ignored;
  // The logs stay on disk after a failure; the error code keeps a failed removal from throwing.
  if (!testing::Test::HasFailure()) std::filesystem::remove_all(logs, ignored);
}

}  // namespace

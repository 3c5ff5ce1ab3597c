// Calls from callbacks that would wait for the callback they are made from, beyond a stop or delete of the
// callback's own handle: a disconnection or deletion that waits for the thread through the handle it is
// connected or paired to, a change that stops and starts the handle again, and any call from a callback that
// runs inside another call of its thread (the log's callbacks, a report raised by its own registration). Each is
// refused with OVX_V_ERR_NOT_SUPPORTED_MCU, and what runs the callback goes on.
//
// A hang would leave threads that can never be joined: a watchdog names the case and ends the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/call_relay.h"
#include "api/watchdog.h"
#include "ovx/video_engine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
constexpr uint32_t kFps = 15;
constexpr auto kLimit = ovx_test::Watchdog::kLimit;

ovx_test::CallRelay relay;

// The handles of one case: an external capture feeding an encoder whose packets reach a decoder, and a second
// capture that feeds nothing.
struct Handles {
  OVX_V_HANDLE capture = nullptr;
  OVX_V_HANDLE idle_capture = nullptr;
  OVX_V_HANDLE encoder = nullptr;
  OVX_V_HANDLE decoder = nullptr;
  OVX_V_HANDLE sibling = nullptr;  // a second encoder of the first capture, when the case has one
};
Handles g;

// Where a case makes its call from: a hook point, or the encoder's packet function.
constexpr int32_t kFromPacket = -1;

struct Case {
  const char* name;
  int32_t from;
  OVX_V_HANDLE Handles::*hooked;  // the handle of the hook point
  bool paired;                    // the encoder and decoder are connected
  std::function<int32_t()> call;
  int32_t expected = OVX_V_ERR_NOT_SUPPORTED_MCU;
  enum class Sibling { kNone, kConnected, kAlone } sibling = Sibling::kNone;  // a second encoder, fed or not
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::atomic<const Case*> g_case{nullptr};
std::atomic<int> g_calls{0};
std::atomic<bool> g_done{false};
std::atomic<int32_t> g_result{0};

void RunCaseCall(int32_t from) {
  const Case* c = g_case.load();
  if (c == nullptr || c->from != from) return;
  if (g_calls++ != 3) return;  // a few turns first, so that everything is well under way
  g_result = c->call();
  g_done = true;
}

int32_t OVX_V_CALL OnPacket(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  relay.Push(ovx_test::CallRelay::To::kReceiver, type, data, length);
  RunCaseCall(kFromPacket);
  return 0;
}

int32_t OVX_V_CALL OnHook(uint64_t, int32_t point, OVX_V_HOOK_DATA_MCU*) {
  RunCaseCall(point);
  return 0;
}

void FeedPicture(OVX_V_HANDLE capture, uint32_t number) {
  static std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
  std::memset(picture.data(), 128, picture.size());
  for (uint32_t y = 0; y < kHeight; ++y) std::memset(&picture[y * kWidth + (number * 8) % (kWidth - 32)], 235, 32);
  OVX_V_IMAGE_FRAME_MCU frame{};
  frame.eFormat = OVX_V_IMAGE_I420_MCU;
  frame.uiWidth = kWidth;
  frame.uiHeight = kHeight;
  frame.pcData = picture.data();
  frame.uiDataLen = static_cast<uint32_t>(picture.size());
  OVX_V_Capture_InputData_MCU(capture, &frame);
}

// Feeds both captures until `until` holds or the limit passes.
template <typename Until>
bool FeedUntil(Until until) {
  const Clock::time_point give_up = Clock::now() + kLimit;
  for (uint32_t number = 0; !until() && Clock::now() < give_up; ++number) {
    FeedPicture(g.capture, number);
    FeedPicture(g.idle_capture, number);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
  }
  return until();
}

int32_t OVX_V_CALL DropPacket(uint64_t, int32_t, const uint8_t*, uint32_t, uint32_t) { return 0; }

void BuildCall(const Case& c) {
  ASSERT_EQ(OVX_V_Decoder_Create_MCU(&g.decoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  ASSERT_EQ(OVX_V_Encoder_Create_MCU(&g.encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1088;
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(g.decoder, &dec), 0);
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
  ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(g.encoder, 0, OnPacket), 0);
  if (c.paired) {
    ASSERT_EQ(OVX_V_Encoder_Connect_MCU(g.encoder, g.decoder), 0);
  }
  relay.Connect(g.decoder, nullptr);
  relay.Start();
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&g.capture, nullptr, 0), 0);
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&g.idle_capture, nullptr, 0), 0);
  ASSERT_EQ(OVX_V_Capture_Connect_MCU(g.capture, g.encoder), 0);
  if (c.sibling != Case::Sibling::kNone) {
    ASSERT_EQ(OVX_V_Encoder_Create_MCU(&g.sibling, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
    ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(g.sibling, &enc), 0);
    ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(g.sibling, &rtcp), 0);
    ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(g.sibling, 0, DropPacket), 0);
  }
  if (c.sibling == Case::Sibling::kConnected) {
    ASSERT_EQ(OVX_V_Capture_Connect_MCU(g.capture, g.sibling), 0);
  }
}

void StartCall() {
  ASSERT_EQ(OVX_V_Capture_Start_MCU(g.capture), 0);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(g.idle_capture), 0);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(g.decoder), 0);
  ASSERT_EQ(OVX_V_Encoder_Start_MCU(g.encoder), 0);
  if (g.sibling != nullptr) {
    ASSERT_EQ(OVX_V_Encoder_Start_MCU(g.sibling), 0);
  }
}

OVX_V_SRTP_PARAMS_MCU no_srtp{};

const Case kCases[] = {
    // The encoder's input runs inside its capture's delivery, which the disconnection waits out.
    {"CaptureDisconnectFromEncoderInput", OVX_V_HOOK_ENCODER_INPUT_MCU, &Handles::encoder, false,
     [] { return OVX_V_Capture_Disconnect_MCU(g.capture, g.encoder); }},
    // So does the deletion of another encoder of the same capture, which leaves the capture first.
    {"SiblingEncoderDeleteFromEncoderInput", OVX_V_HOOK_ENCODER_INPUT_MCU, &Handles::encoder, false,
     [] { return OVX_V_Encoder_Delete_MCU(g.sibling); }, OVX_V_ERR_NOT_SUPPORTED_MCU, Case::Sibling::kConnected},
    // Connecting one to the capture changes the list of receivers that the delivery holds.
    {"CaptureConnectFromEncoderInput", OVX_V_HOOK_ENCODER_INPUT_MCU, &Handles::encoder, false,
     [] { return OVX_V_Capture_Connect_MCU(g.capture, g.sibling); }, OVX_V_ERR_NOT_SUPPORTED_MCU,
     Case::Sibling::kAlone},
    // Releasing a capture's source ends the thread that runs its hooks.
    {"DesktopCaptureFromCaptureOutput", OVX_V_HOOK_CAPTURE_OUTPUT_MCU, &Handles::idle_capture, false,
     [] { return OVX_V_Capture_SetWindowsDesktopGdi_MCU(g.idle_capture, 5); }},
    // The capture's own output runs before its delivery: the encoder it feeds can go.
    {"EncoderDeleteFromCaptureOutput", OVX_V_HOOK_CAPTURE_OUTPUT_MCU, &Handles::capture, false,
     [] { return OVX_V_Encoder_Delete_MCU(g.encoder); }, 0},
    // Pairing and unpairing stop the decoder; so does the deletion of its paired encoder.
    {"EncoderConnectFromDecoderOutput", OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, &Handles::decoder, false,
     [] { return OVX_V_Encoder_Connect_MCU(g.encoder, g.decoder); }},
    {"EncoderDisconnectFromPairedDecoderOutput", OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, &Handles::decoder, true,
     [] { return OVX_V_Encoder_Disconnect_MCU(g.encoder); }},
    {"EncoderDeleteFromPairedDecoderOutput", OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, &Handles::decoder, true,
     [] { return OVX_V_Encoder_Delete_MCU(g.encoder); }},
    // The decoder's deletion unpairs, which stops the encoder whose sending thread runs the packet function.
    {"DecoderDeleteFromPairedEncoderPacket", kFromPacket, nullptr, true,
     [] { return OVX_V_Decoder_Delete_MCU(g.decoder); }},
    // A change that stops and starts the decoder, and one that stops and starts the encoder, in its exported form
    // for callers that hold the handle.
    {"DecoderRestartFromDecoderOutput", OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, &Handles::decoder, false,
     [] { return OVX_V_Decoder_SetSrtpParams_MCU(g.decoder, 0, &no_srtp); }},
    {"EncoderRtcpChangeFromEncoderPacket", kFromPacket, nullptr, false,
     [] {
       OVX_V_RTCP_PARAMS_MCU rtcp{};
       return Encoder_SetRtcpParams_Internal(g.encoder, &rtcp);
     }},
};

class CallbackWaitTest : public testing::TestWithParam<Case> {};

TEST_P(CallbackWaitTest, IsRefusedAndTheCallbackGoesOn) {
  const Case& c = GetParam();
  ovx_test::Watchdog watchdog(c.name);
  const std::string logs = ovx_test::CallLogFolder("ovx_api_callback_wait_test");
  ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs));
  g = Handles{};
  g_calls = 0;
  g_done = false;
  g_result = 0;
  g_case = &c;
  ASSERT_NO_FATAL_FAILURE(BuildCall(c));
  if (c.from != kFromPacket) {
    ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(g.*c.hooked, 0, c.from, OnHook), 0);
  }
  ASSERT_NO_FATAL_FAILURE(StartCall());

  ASSERT_TRUE(FeedUntil([] { return g_done.load(); })) << "the callback was not called";
  EXPECT_EQ(g_result.load(), c.expected);
  // What runs the callback goes on.
  const int seen = g_calls.load();
  EXPECT_TRUE(FeedUntil([&] { return g_calls.load() >= seen + 3; })) << "the callback is not called any more";

  g_case = nullptr;
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  relay.Stop();
  std::error_code ignored;
  if (!testing::Test::HasFailure()) std::filesystem::remove_all(logs, ignored);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallbackWaitTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The log's callbacks: each runs inside the call whose line it is given, which holds the API lock, and every
// operation writes lines that reach it again.
std::atomic<int> log_calls{0};
std::atomic<int32_t> log_result{0};

int32_t MakeOneCall() {
  if (log_calls++ == 0) log_result = OVX_V_Encoder_ForceKeyFrame_MCU(nullptr);
  return 0;
}

int32_t OVX_V_CALL OnReport(uint64_t, int32_t, void*) { return MakeOneCall(); }

int32_t OVX_V_CALL Encrypt(void*, void*, const char* text, uint32_t length, char* out, uint32_t* out_length) {
  MakeOneCall();
  std::memcpy(out, text, length);
  *out_length = length;
  return 0;
}

class LogCallbackTest : public testing::TestWithParam<int32_t> {};

TEST_P(LogCallbackTest, AnOperationFromItIsRefused) {
  const int32_t kind = GetParam();
  ovx_test::Watchdog watchdog("log callback " + std::to_string(kind));
  const std::string logs = ovx_test::CallLogFolder("ovx_api_log_callback_test");
  ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs));
  log_calls = 0;
  log_result = 0;
  // A report is raised by its own registration; the key log and the encryption see the next error line, which
  // a call on a null handle writes while it holds the API lock.
  if (kind == 0) {
    ASSERT_EQ(OVX_V_Engine_SetLogEncryptCallback_MCU(nullptr, nullptr, Encrypt), 0);
  } else {
    ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(0, kind, nullptr, OnReport), 0);
  }
  EXPECT_EQ(OVX_V_Encoder_ForceKeyFrame_MCU(nullptr), OVX_V_ERR_HANDLE_MCU);
  EXPECT_GE(log_calls.load(), 1);
  EXPECT_EQ(log_result.load(), OVX_V_ERR_NOT_SUPPORTED_MCU);
  if (kind == 0) {
    ASSERT_EQ(OVX_V_Engine_SetLogEncryptCallback_MCU(nullptr, nullptr, nullptr), 0);
  } else {
    ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(0, kind, nullptr, nullptr), 0);
  }
  // Outside the callbacks the same call runs as ever.
  EXPECT_EQ(OVX_V_Encoder_ForceKeyFrame_MCU(nullptr), OVX_V_ERR_HANDLE_MCU);
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  std::error_code ignored;
  if (!testing::Test::HasFailure()) std::filesystem::remove_all(logs, ignored);
}

// 0 is the log-encryption function.
INSTANTIATE_TEST_SUITE_P(Callbacks, LogCallbackTest,
                         testing::Values(0, OVX_V_MSG_TRACE_REPORT_MCU, OVX_V_MSG_KEY_LOG_MCU),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return info.param == 0 ? std::string("Encryption") : "Event" + std::to_string(info.param);
                         });

}  // namespace

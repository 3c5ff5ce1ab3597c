// Calls into the interface from the engine's own callbacks: an operation that would wait for the callback it
// is called from is refused at once, and the handle goes on. (The hook makes no call that takes the API lock:
// its thread holds the decoder's locks, which a call holding the API lock, such as a start, may wait for.)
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

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
constexpr uint32_t kFps = 15;

ovx_test::CallRelay relay;

int32_t OVX_V_CALL ToDecoder(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  relay.Push(ovx_test::CallRelay::To::kReceiver, type, data, length);
  return 0;
}

// What the decoded-picture hook did with its own decoder, from the decoder's own thread.
struct HookResults {
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  std::atomic<int32_t> stop{0};
  std::atomic<int32_t> pause{0};
  std::atomic<int32_t> delete_decoder{0};
  std::atomic<int32_t> remove_hook{0};
  std::atomic<int32_t> replace_hook{0};
  std::atomic<int32_t> exit{0};
};
HookResults results;
OVX_V_HANDLE hook_decoder = nullptr;

int32_t OVX_V_CALL OnDecoded(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU*) {
  if (results.calls++ != 3) return 0;  // a few pictures first, so that the decoder is well under way
  results.stop = OVX_V_Decoder_Stop_MCU(hook_decoder);
  results.pause = OVX_V_Decoder_Pause_MCU(hook_decoder);
  results.delete_decoder = OVX_V_Decoder_Delete_MCU(hook_decoder);
  // Its own hook point can be neither removed nor replaced: the running call holds it.
  results.remove_hook = OVX_V_DFX_SetHookCallback_MCU(hook_decoder, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, nullptr);
  results.replace_hook = OVX_V_DFX_SetHookCallback_MCU(hook_decoder, 1, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded);
  // The exit stops every handle, this one too.
  results.exit = OVX_V_Engine_Exit_MCU();
  results.done = true;
  return 0;
}

// The engine's own event of a decoded-format change, raised on the decoding thread.
std::atomic<int> format_events{0};
std::atomic<int32_t> stop_from_event{0};
std::atomic<int32_t> replace_from_event{0};
int32_t OVX_V_CALL OnFormatChange(uint64_t, int32_t type, void*) {
  if (format_events++ != 0) return 0;
  stop_from_event = OVX_V_Decoder_Stop_MCU(hook_decoder);
  replace_from_event = OVX_V_Engine_SetMsgCallback_MCU(1, type, hook_decoder, OnFormatChange);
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

TEST(CallbackReentryTest, ADecodedPictureHookCannotStopOrDeleteItsOwnDecoder) {
  const std::string logs = ovx_test::CallLogFolder("ovx_api_reentry_test");
  ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs));
  OVX_V_HANDLE decoder = nullptr, encoder = nullptr, capture = nullptr;
  ASSERT_EQ(OVX_V_Decoder_Create_MCU(&decoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  ASSERT_EQ(OVX_V_Encoder_Create_MCU(&encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1088;
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(decoder, &dec), 0);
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
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &enc), 0);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), 0);
  ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(encoder, 0, ToDecoder), 0);
  relay.Connect(decoder, nullptr);
  relay.Start();
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&capture, nullptr, 0), 0);
  ASSERT_EQ(OVX_V_Capture_Connect_MCU(capture, encoder), 0);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(capture), 0);
  hook_decoder = decoder;
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(decoder, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded), 0);
  ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(0, OVX_V_MSG_DECODED_FORMAT_CHANGE_MCU, decoder, OnFormatChange), 0);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(decoder), 0);
  ASSERT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);

  // A hang of the hook shows as a limit passed; the limit is generous for a loaded machine.
  const Clock::time_point give_up = Clock::now() + 120s;
  for (uint32_t number = 0; !results.done && Clock::now() < give_up; ++number) {
    FeedPicture(capture, number);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
  }
  ASSERT_TRUE(results.done) << "the hook never came back from its calls";
  for (int32_t result : {results.stop.load(), results.pause.load(), results.delete_decoder.load(),
                         results.remove_hook.load(), results.replace_hook.load(), results.exit.load()}) {
    EXPECT_EQ(result, OVX_V_ERR_NOT_SUPPORTED_MCU);
  }
  EXPECT_GE(format_events.load(), 1);
  EXPECT_EQ(stop_from_event.load(), OVX_V_ERR_NOT_SUPPORTED_MCU);
  EXPECT_EQ(replace_from_event.load(), OVX_V_ERR_NOT_SUPPORTED_MCU);

  // The refused decoder still runs, and the same operations from the application's thread work.
  const int seen = results.calls.load();
  for (uint32_t number = 0; results.calls.load() < seen + 3 && Clock::now() < give_up; ++number) {
    FeedPicture(capture, number);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
  }
  EXPECT_GE(results.calls.load(), seen + 3) << "the decoder stopped decoding after the refusals";
  EXPECT_EQ(OVX_V_DFX_SetHookCallback_MCU(decoder, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, nullptr), 0);
  EXPECT_EQ(OVX_V_Decoder_Stop_MCU(decoder), 0);
  EXPECT_EQ(OVX_V_Decoder_Delete_MCU(decoder), 0);
  // The refused exit did not count: this one ends the engine.
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  EXPECT_EQ(OVX_V_Decoder_Stop_MCU(decoder), OVX_V_ERR_NOT_INITED_MCU);
  relay.Stop();
  std::error_code ignored;
  if (!testing::Test::HasFailure()) std::filesystem::remove_all(logs, ignored);
}

}  // namespace

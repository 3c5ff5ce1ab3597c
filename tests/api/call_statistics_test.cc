// Two calls in one process, through the public header: each encoder's and decoder's statistics count its own
// pictures, as its hooks see them, not those of every encoder or decoder of the process.
#include <gtest/gtest.h>

#include <array>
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

// Call 0 runs from encoder 0 to decoder 0, call 1 from encoder 1 to decoder 1; the user id names the call.
std::array<ovx_test::CallRelay, 2> relays;
std::array<std::atomic<int>, 2> encoded{};
std::array<std::atomic<int>, 2> decoded{};

// The sequence number of each call's first RTP packet, as its decoder gets it (-1 before).
std::array<std::atomic<int32_t>, 2> first_sequence{-1, -1};

int32_t OVX_V_CALL ToDecoder(uint64_t call, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  if (type == 0 && length >= 12) {
    int32_t none = -1;
    first_sequence[call].compare_exchange_strong(none, (data[2] << 8) | data[3]);
  }
  relays[call].Push(ovx_test::CallRelay::To::kReceiver, type, data, length);
  return 0;
}
int32_t OVX_V_CALL OnEncoded(uint64_t call, int32_t, OVX_V_HOOK_DATA_MCU*) {
  ++encoded[call];
  return 0;
}
int32_t OVX_V_CALL OnDecoded(uint64_t call, int32_t, OVX_V_HOOK_DATA_MCU*) {
  ++decoded[call];
  return 0;
}

struct Call {
  OVX_V_HANDLE capture = nullptr;
  OVX_V_HANDLE encoder = nullptr;
  OVX_V_HANDLE decoder = nullptr;
};

void SetUpCall(uint64_t number, Call& call) {
  ASSERT_EQ(OVX_V_Decoder_Create_MCU(&call.decoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  ASSERT_EQ(OVX_V_Encoder_Create_MCU(&call.encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1088;
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(call.decoder, &dec), 0);
  OVX_V_ENC_PARAMS_MCU enc{};
  enc.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  enc.uiPayloadType = 96;
  enc.uiKeyInterval = 600;
  enc.uiWidth = kWidth;
  enc.uiHeight = kHeight;
  enc.fFrameRate = static_cast<float>(kFps);
  enc.eRCType = OVX_V_RC_VBR_MCU;
  enc.uiBitRate = enc.uiMaxBitRate = enc.uiSendBitRate = 2000;  // ample: the encoder drops no picture
  enc.uiMaxPktLen = 1400;
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(call.encoder, &enc), 0);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(call.encoder, &rtcp), 0);
  ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(call.encoder, number, ToDecoder), 0);
  relays[number].Connect(call.decoder, nullptr);
  relays[number].Start();
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&call.capture, nullptr, 0), 0);
  ASSERT_EQ(OVX_V_Capture_Connect_MCU(call.capture, call.encoder), 0);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(call.capture), 0);
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(call.encoder, number, OVX_V_HOOK_ENCODER_OUTPUT_MCU, OnEncoded), 0);
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(call.decoder, number, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded), 0);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(call.decoder), 0);
  ASSERT_EQ(OVX_V_Encoder_Start_MCU(call.encoder), 0);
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
  EXPECT_EQ(OVX_V_Capture_InputData_MCU(capture, &frame), 0);
}

TEST(CallStatisticsTest, EachEncoderAndDecoderCountsItsOwnPictures) {
  const std::string logs = ovx_test::CallLogFolder("ovx_api_call_statistics_test");
  ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs));
  std::array<Call, 2> calls;
  for (uint64_t number = 0; number < calls.size(); ++number) {
    encoded[number] = decoded[number] = 0;
    ASSERT_NO_FATAL_FAILURE(SetUpCall(number, calls[number]));
  }
  // Unequal numbers of pictures, so that a count shared by the two calls cannot match either.
  constexpr std::array<uint32_t, 2> kPictures = {20, 36};
  for (uint32_t picture = 0; picture < kPictures[1]; ++picture) {
    for (size_t number = 0; number < calls.size(); ++number) {
      if (picture < kPictures[number]) FeedPicture(calls[number].capture, picture);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
  }
  // The last pictures are still on their way; the limit only ends a wait for ones that never come.
  const Clock::time_point give_up = Clock::now() + 30s;
  const auto settled = [&] {
    for (size_t number = 0; number < calls.size(); ++number) {
      if (decoded[number].load() < encoded[number].load() || encoded[number].load() < 2) return false;
    }
    return true;
  };
  while (!settled() && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);  // nothing more comes: every picture fed has been coded and decoded

  for (size_t number = 0; number < calls.size(); ++number) {
    SCOPED_TRACE("call " + std::to_string(number));
    EXPECT_LE(encoded[number].load(), static_cast<int>(kPictures[number]));
    OVX_V_ENC_CHR_STATISTICS_MCU sent{};
    ASSERT_EQ(OVX_V_Encoder_GetChrStatistics_MCU(calls[number].encoder, &sent), 0);
    EXPECT_EQ(sent.uiEncFrameCounts, static_cast<uint64_t>(encoded[number].load()));
    EXPECT_GE(sent.uiSndFirFrameCount, 1u);
    EXPECT_LT(sent.uiSndFirFrameCount, sent.uiEncFrameCounts);
    OVX_V_DEC_CHR_STATISTICS_MCU received{};
    ASSERT_EQ(OVX_V_Decoder_GetChrStatistics_MCU(calls[number].decoder, &received), 0);
    EXPECT_EQ(received.uiDecFrameCounts, static_cast<uint64_t>(decoded[number].load()));
    // A clean link: every frame received decodes, and the first is a key frame.
    EXPECT_EQ(received.uiRcvFrameCounts, received.uiDecFrameCounts);
    EXPECT_EQ(received.uiRcvFirFrameCount, received.uiDecKeyFrameCnt);
    EXPECT_GE(received.uiRcvFirFrameCount, 1u);
    // The NetATE receive object's figures reach the record too.
    EXPECT_EQ(received.uiFirstRcvSeq, static_cast<uint32_t>(first_sequence[number].load()));
  }
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  for (auto& relay : relays) relay.Stop();
  std::error_code ignored;
  if (!testing::Test::HasFailure()) std::filesystem::remove_all(logs, ignored);
}

}  // namespace

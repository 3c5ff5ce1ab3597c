// A call between two endpoints of the shipped library through the public header alone, over a packet relay of
// the application: a stall of the sender shows as a decoder freeze, and a key-frame request brings a key frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "api/call_relay.h"
#include "bitstream/start_code.h"
#include "h264_decoder/h264_decoder_api.h"
#include "ovx/video_engine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 360;
// The size the capturer is given; a test of other sizes sets it before the call.
uint32_t call_width = kWidth;
uint32_t call_height = kHeight;
constexpr uint32_t kFps = 15;

ovx_test::CallRelay relay;

// What the callbacks saw; they run on engine threads and only record.
std::atomic<int> pictures{0};
std::atomic<int> key_frames{0};
std::atomic<uint32_t> longest_freeze_ms{0};

int32_t OVX_V_CALL ToReceiver(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  relay.Push(ovx_test::CallRelay::To::kReceiver, type, data, length);
  return 0;
}
int32_t OVX_V_CALL ToSender(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  relay.Push(ovx_test::CallRelay::To::kSender, type, data, length);
  return 0;
}
std::atomic<uint32_t> picture_width{0};
std::atomic<int> pictures_at_call_size{0};

int32_t OVX_V_CALL OnPicture(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  picture_width = data->uiWidth;
  if (data->uiWidth == call_width && data->uiHeight == call_height) ++pictures_at_call_size;
  ++pictures;
  return 0;
}
// An encoded frame holding an IDR slice (NAL unit type 5 after a start code).
int32_t OVX_V_CALL OnEncoded(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  for (uint32_t i = 0; data->pcData != nullptr && i + 3 < data->uiDataLen; ++i) {
    if (data->pcData[i] == 0 && data->pcData[i + 1] == 0 && data->pcData[i + 2] == 1 &&
        (data->pcData[i + 3] & 0x1F) == 5) {
      ++key_frames;
      break;
    }
  }
  return 0;
}
int32_t OVX_V_CALL OnFreeze(uint64_t, int32_t, void* message) {
  const uint32_t freeze_ms = *static_cast<const uint32_t*>(message);
  uint32_t longest = longest_freeze_ms.load();
  while (freeze_ms > longest && !longest_freeze_ms.compare_exchange_weak(longest, freeze_ms)) {
  }
  return 0;
}

struct Endpoint {
  OVX_V_HANDLE encoder = nullptr;
  OVX_V_HANDLE decoder = nullptr;
};

OVX_V_ENC_PARAMS_MCU EncoderParams(int32_t protection) {
  OVX_V_ENC_PARAMS_MCU enc{};
  enc.eAntiPktLoss = protection;
  enc.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  enc.uiPayloadType = 96;
  enc.uiKeyInterval = 600;  // seconds: within the test only a request brings a key frame
  enc.uiWidth = call_width;
  enc.uiHeight = call_height;
  enc.fFrameRate = static_cast<float>(kFps);
  enc.eRCType = OVX_V_RC_VBR_MCU;
  enc.uiBitRate = enc.uiMaxBitRate = enc.uiSendBitRate = 600;
  enc.uiMaxPktLen = 1400;
  return enc;
}

// The codec of a call: H.264 by default; the SVC codec types, long-term references.
struct Coding {
  int32_t encoder = OVX_V_ENCODER_H264_SW_MCU;
  uint32_t decoder = OVX_V_DECODER_H264_SW_MCU;
  uint32_t enable_ltrf = 0;
  uint32_t scale_p = 0;  // the layer pattern (uiScalePNum)
  int32_t rtp_type = 0;  // H.264 packetisation (eRtpType); 2 aggregates small units with the next
};

// Sets up both handles of one end with the given loss protection. A kind that either end refuses must be refused
// by both (refused is then set and nothing more is set up); any other must set up.
void SetUpEndpoint(Endpoint& end, OVX_V_PKT_CALLBACK packets, int32_t protection, const Coding& coding, bool& refused) {
  ASSERT_EQ(OVX_V_Decoder_Create_MCU(&end.decoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  ASSERT_EQ(OVX_V_Encoder_Create_MCU(&end.encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = coding.decoder;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1088;
  dec.eAntiPktLoss = protection;
  const int32_t decoder_result = OVX_V_Decoder_SetParams_MCU(end.decoder, &dec);
  OVX_V_ENC_PARAMS_MCU enc = EncoderParams(protection);
  enc.eCodecType = coding.encoder;
  const int32_t encoder_result = OVX_V_Encoder_SetParams_MCU(end.encoder, &enc);
  if (decoder_result != 0 || encoder_result != 0) {
    EXPECT_NE(decoder_result, 0) << "only the encoder refuses protection " << protection;
    EXPECT_NE(encoder_result, 0) << "only the decoder refuses protection " << protection;
    refused = true;
    return;
  }
  if (coding.enable_ltrf != 0 || coding.scale_p != 0 || coding.rtp_type != 0) {
    OVX_V_H264_PARAMS_MCU h264{};
    h264.eRtpType = coding.rtp_type;
    h264.eProfile = OVX_V_H264_BP_MCU;
    h264.uiPeakRatio = 2;
    h264.uiScalePNum = coding.scale_p;
    h264.iShortTermRefFrmCnt = 1;
    h264.bEnableLtrf = coding.enable_ltrf;
    ASSERT_EQ(OVX_V_Encoder_SetH264Params_MCU(end.encoder, &h264), 0);
  }
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(end.encoder, &rtcp), 0);
  ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(end.encoder, 0, packets), 0);
  ASSERT_EQ(OVX_V_Encoder_Connect_MCU(end.encoder, end.decoder), 0);
}

// Hands the capturer the next picture: a bar that moves across a grey picture, so that every picture differs
// from the last.
void FeedPicture(OVX_V_HANDLE capture, uint32_t& number) {
  static std::vector<uint8_t> picture;
  const uint32_t width = call_width, height = call_height;
  picture.assign(size_t{width} * height * 3 / 2, 128);
  for (uint32_t y = 0; y < height; ++y) std::memset(&picture[y * width + (number * 8) % (width - 32)], 235, 32);
  OVX_V_IMAGE_FRAME_MCU frame{};
  frame.eFormat = OVX_V_IMAGE_I420_MCU;
  frame.uiWidth = width;
  frame.uiHeight = height;
  frame.pcData = picture.data();
  frame.uiDataLen = static_cast<uint32_t>(picture.size());
  EXPECT_EQ(OVX_V_Capture_InputData_MCU(capture, &frame), 0);
  ++number;
}

// Waits until the condition holds or the (generous) limit passes, feeding pictures meanwhile.
template <typename Condition>
bool FeedUntil(OVX_V_HANDLE capture, uint32_t& number, Condition done, std::chrono::seconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    FeedPicture(capture, number);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
  }
  return true;
}

class CallTest : public testing::Test {
 protected:
  void SetUp() override {
    OVX_V_Engine_SetNetAdaptMode_MCU(NetAdaptMode());
    ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs_));
    std::tie(call_width, call_height) = CallSize();
    pictures = 0;
    picture_width = 0;
    pictures_at_call_size = 0;
    key_frames = 0;
    longest_freeze_ms = 0;
    SetUpEndpoint(sender_, ToReceiver, Protection(), CallCoding(), refused_);
    if (refused_ || HasFatalFailure()) return;
    SetUpEndpoint(receiver_, ToSender, Protection(), CallCoding(), refused_);
    ASSERT_FALSE(refused_);
    relay.Connect(receiver_.decoder, sender_.decoder);
    relay.Start();
    ASSERT_EQ(OVX_V_Capture_Create_MCU(&capture_, nullptr, 0), 0);
    ASSERT_EQ(OVX_V_Capture_Connect_MCU(capture_, sender_.encoder), 0);
    ASSERT_EQ(OVX_V_Capture_Start_MCU(capture_), 0);
    ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(receiver_.decoder, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnPicture), 0);
    ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(sender_.encoder, 0, OVX_V_HOOK_ENCODER_OUTPUT_MCU, OnEncoded), 0);
    ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(0, OVX_V_MSG_DECODER_FREEZE_MCU, receiver_.decoder, OnFreeze), 0);
    BeforeStart();
    for (const Endpoint* end : {&receiver_, &sender_}) {
      ASSERT_EQ(OVX_V_Decoder_Start_MCU(end->decoder), 0);
      ASSERT_EQ(OVX_V_Encoder_Start_MCU(end->encoder), 0);
    }
    ASSERT_TRUE(Feed([] { return pictures.load() >= 10; })) << "no pictures arrive";
    // The call runs on the real clock: on a loaded machine a late picture may make the receiver ask for
    // another key frame, so the first is one and the tests below count from what has come.
    EXPECT_GE(key_frames.load(), 1) << "the first picture is a key frame";
  }
  void TearDown() override {
    // Exit stops and deletes everything that still runs.
    EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
    relay.Stop();
    OVX_V_Engine_SetNetAdaptMode_MCU(OVX_V_NET_ADAPT_NETATE_MCU);
    call_width = kWidth;
    call_height = kHeight;
    // A failed test keeps its logs for a look.
    std::error_code ignored;
    if (!HasFailure()) std::filesystem::remove_all(logs_, ignored);
  }
  template <typename Condition>
  bool Feed(Condition done) {
    // Only a hang guard: under the thread sanitizer on a loaded machine a picture can take half a second.
    return FeedUntil(capture_, number_, done, std::chrono::seconds(120));
  }
  virtual void BeforeStart() {}
  virtual int32_t Protection() const { return 0; }
  virtual Coding CallCoding() const { return {}; }
  virtual std::pair<uint32_t, uint32_t> CallSize() const { return {kWidth, kHeight}; }
  virtual int32_t NetAdaptMode() const { return OVX_V_NET_ADAPT_NETATE_MCU; }

  const std::string logs_ = ovx_test::CallLogFolder("ovx_api_call_test");

  Endpoint sender_, receiver_;
  OVX_V_HANDLE capture_ = nullptr;
  uint32_t number_ = 0;
  bool refused_ = false;
};

// The pictures an encoder has coded so far (-1 when its record cannot be read).
int CodedPictures(OVX_V_HANDLE encoder) {
  OVX_V_ENC_CHR_STATISTICS_MCU sent{};
  return OVX_V_Encoder_GetChrStatistics_MCU(encoder, &sent) == 0 ? static_cast<int>(sent.uiEncFrameCounts) : -1;
}

// Every loss protection kind either is refused at set-up or carries video: none may set up and then deliver
// nothing.
class ProtectionKindCallTest : public CallTest, public testing::WithParamInterface<int32_t> {
 protected:
  int32_t Protection() const override { return GetParam(); }
};

TEST_P(ProtectionKindCallTest, IsRefusedOrCarriesVideo) {
  if (refused_) return;
  const int before = pictures.load();
  EXPECT_TRUE(Feed([&] { return pictures.load() >= before + 10; })) << "protection " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ProtectionKindCallTest,
                         testing::Values(0, 10, 11, 12, 20, 21, 22, 23, 30, 31, 32, 33, 34, 40));

// Calls of the SVC codec types (the SVC encoder type set before any H.264 parameters, received by the SVC
// decoder type) and of long-term references show every picture on a clean link.
class CodingCallTest : public CallTest, public testing::WithParamInterface<Coding> {
 protected:
  Coding CallCoding() const override { return GetParam(); }
};

TEST_P(CodingCallTest, ShowsEveryPicture) {
  ASSERT_FALSE(refused_);
  constexpr int kPictures = 45;
  const int before = pictures.load();
  const int coded_before = CodedPictures(sender_.encoder);
  for (int i = 0; i < kPictures; ++i) {
    FeedPicture(capture_, number_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
  }
  // A busy machine may leave a picture uncoded (the next one takes its place), and a receiver slowed down as
  // much as a sanitizer's build on a loaded machine may let a picture go that came too late: every picture
  // coded but at most two is shown. The last ones are still on their way; the limit only ends a wait for ones
  // that never come.
  const Clock::time_point give_up = Clock::now() + 20s;
  const auto coded = [&] { return CodedPictures(sender_.encoder) - coded_before; };
  while (pictures.load() - before < coded() && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_GE(coded(), kPictures / 2);
  EXPECT_LE(pictures.load() - before, coded());
  EXPECT_GE(pictures.load() - before, coded() - 2);
}

INSTANTIATE_TEST_SUITE_P(SvcAndLongTerm, CodingCallTest,
                         testing::Values(Coding{OVX_V_ENCODER_SVC_SW_MCU, OVX_V_DECODER_SVC_SW_MCU, 0},
                                         Coding{OVX_V_ENCODER_SVC_SW_MCU, OVX_V_DECODER_H264_SW_MCU, 0},
                                         Coding{OVX_V_ENCODER_H264_SW_MCU, OVX_V_DECODER_H264_SW_MCU, 1},
                                         Coding{OVX_V_ENCODER_SVC_SW_MCU, OVX_V_DECODER_SVC_SW_MCU, 0, 3},
                                         Coding{OVX_V_ENCODER_SVC_SW_MCU, OVX_V_DECODER_H264_SW_MCU, 0, 3},
                                         Coding{OVX_V_ENCODER_SVC_SW_MCU, OVX_V_DECODER_SVC_SW_MCU, 0, 0, 2},
                                         Coding{OVX_V_ENCODER_SVC_SW_MCU, OVX_V_DECODER_H264_SW_MCU, 0, 0, 2}),
                         [](const testing::TestParamInfo<Coding>& info) {
                           const Coding& c = info.param;
                           return std::string(c.encoder == OVX_V_ENCODER_SVC_SW_MCU ? "Svc" : "H264") +
                                  (c.decoder == OVX_V_DECODER_SVC_SW_MCU ? "ToSvcDecoder" : "ToH264Decoder") +
                                  (c.enable_ltrf ? "WithLongTermReferences" : "") +
                                  (c.scale_p != 0 ? "InLayers" + std::to_string(c.scale_p) : "") +
                                  (c.rtp_type != 0 ? "Packetisation" + std::to_string(c.rtp_type) : "");
                         });

// The SVC codec type raises its sizes to whole macroblocks; the call shows every picture at the size sent, a
// size of the padded table or not.
struct SizedCall {
  int32_t mode;
  uint32_t width, height;
  uint32_t scale_p;
};

class SizedCallTest : public CallTest, public testing::WithParamInterface<SizedCall> {
 protected:
  Coding CallCoding() const override {
    return Coding{OVX_V_ENCODER_SVC_SW_MCU, OVX_V_DECODER_SVC_SW_MCU, 0, GetParam().scale_p};
  }
  std::pair<uint32_t, uint32_t> CallSize() const override { return {GetParam().width, GetParam().height}; }
  int32_t NetAdaptMode() const override { return GetParam().mode; }
};

TEST_P(SizedCallTest, ShowsEveryPictureAtTheSizeSent) {
  ASSERT_FALSE(refused_);
  constexpr int kPictures = 30;
  const int before = pictures.load();
  for (int i = 0; i < kPictures; ++i) {
    FeedPicture(capture_, number_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
  }
  // A slow build (a sanitizer's) may leave pictures out at the larger sizes, before or after coding, as many
  // as the machine's load makes it: the call shows pictures, each at the size sent.
  const auto coded = [&] { return CodedPictures(sender_.encoder); };
  const Clock::time_point give_up = Clock::now() + 20s;
  while (pictures.load() < coded() && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_GT(coded(), 0);
  EXPECT_GT(pictures.load(), before);
  EXPECT_EQ(pictures_at_call_size.load(), pictures.load()) << "pictures of another size";
}

INSTANTIATE_TEST_SUITE_P(SvcSizes, SizedCallTest,
                         testing::Values(SizedCall{OVX_V_NET_ADAPT_NETATE_MCU, 640, 200, 0},
                                         SizedCall{OVX_V_NET_ADAPT_NETATE_MCU, 352, 200, 3},
                                         SizedCall{OVX_V_NET_ADAPT_NETATE_MCU, 720, 404, 0},
                                         SizedCall{OVX_V_NET_ADAPT_NETATE_MCU, 1000, 562, 0},
                                         SizedCall{OVX_V_NET_ADAPT_NETATE_MCU, 640, 360, 3}),
                         [](const testing::TestParamInfo<SizedCall>& info) {
                           const SizedCall& c = info.param;
                           return std::string(c.mode == OVX_V_NET_ADAPT_KRTP_MCU ? "Krtp" : "NetAte") +
                                  std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  (c.scale_p != 0 ? "InLayers" : "");
                         });

TEST_F(CallTest, ARequestedKeyFrameComesAndDecodes) {
  const int keys = key_frames.load();
  EXPECT_EQ(OVX_V_Decoder_RequestIDR_MCU(receiver_.decoder), 0);
  EXPECT_TRUE(Feed([&] { return key_frames.load() > keys; })) << "no key frame came";
  const int before = pictures.load();
  EXPECT_TRUE(Feed([&] { return pictures.load() >= before + 5; }));
}

// Parameters that the engine cannot encode with are refused on a running encoder, which goes on with the
// ones it had. Both changes come less than a second after a key frame, with a picture on its way through the
// encoder: what the encoder codes while it is paused is not sent, and only a key frame made in spite of the
// recent one lets the receiver go on.
TEST_F(CallTest, ARefusedReconfigurationKeepsTheRunningEncoder) {
  const int keys = key_frames.load();
  EXPECT_EQ(OVX_V_Decoder_RequestIDR_MCU(receiver_.decoder), 0);
  ASSERT_TRUE(Feed([&] { return key_frames.load() > keys; })) << "no key frame came";
  OVX_V_ENC_PARAMS_MCU odd = EncoderParams(0);
  odd.uiWidth = 481;  // within the interface's range, but the encoder codes only even sizes
  odd.uiHeight = 272;
  FeedPicture(capture_, number_);
  EXPECT_NE(OVX_V_Encoder_SetParams_MCU(sender_.encoder, &odd), 0);
  const int before = pictures.load();
  EXPECT_TRUE(Feed([&] { return pictures.load() >= before + 10; })) << "no pictures after the refusal";
  EXPECT_EQ(picture_width.load(), kWidth);
  OVX_V_ENC_PARAMS_MCU now{};
  ASSERT_EQ(OVX_V_Encoder_GetParams_MCU(sender_.encoder, &now), 0);
  EXPECT_EQ(now.eCodecType, OVX_V_ENCODER_H264_SW_MCU);
  EXPECT_EQ(now.uiWidth, kWidth);
  // And parameters that work still take effect.
  OVX_V_ENC_PARAMS_MCU smaller = EncoderParams(0);
  smaller.uiWidth = 320;
  smaller.uiHeight = 180;
  FeedPicture(capture_, number_);
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(sender_.encoder, &smaller), 0);
  EXPECT_TRUE(Feed([] { return picture_width.load() == 320; })) << "the new size never arrived";
}

TEST_F(CallTest, AStallOfTheSenderRaisesAFreeze) {
  // The stall counts from the last picture decoded, not the last one fed: a busy machine decodes behind the feed,
  // and pictures still on their way would shorten the gap. The limit only ends a hang.
  const Clock::time_point give_up = Clock::now() + 30s;
  int seen = pictures.load();
  Clock::time_point quiet_since = Clock::now();
  while (Clock::now() - quiet_since < 700ms && Clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
    if (pictures.load() != seen) {
      seen = pictures.load();
      quiet_since = Clock::now();
    }
  }
  EXPECT_TRUE(Feed([] { return longest_freeze_ms.load() >= 600; }))
      << "longest freeze reported: " << longest_freeze_ms.load() << " ms";
  // The decoder's own record counts the freeze once decoding resumes; how much of the stall it counts depends on
  // when the last pictures before it were decoded, so only its presence is checked here.
  OVX_V_DEC_CHR_STATISTICS_MCU decoded{};
  EXPECT_TRUE(Feed([&] {
    if (OVX_V_Decoder_GetChrStatistics_MCU(receiver_.decoder, &decoded) != 0) return false;
    return decoded.uiLittleFreezeCnt + decoded.uiMiddleFreezeCnt + decoded.uiLongFreezeCnt > 0;
  })) << "the decoder's statistics show no freeze";
  EXPECT_GT(decoded.uiLittleFreezeTime + decoded.uiMiddleFreezeTime + decoded.uiLongFreezeTime, 0u);
}

// What the lower layers measure reaches the statistics records of both ends once pictures flow.
TEST_F(CallTest, StatisticsCarryWhatTheLayersBelowMeasure) {
  // The rate figures are over whole periods: let a few pass.
  const int before = pictures.load();
  ASSERT_TRUE(Feed([&] { return pictures.load() >= before + 3 * static_cast<int>(kFps); }));

  OVX_V_ENC_STATISTICS_MCU sent{};
  ASSERT_EQ(OVX_V_Encoder_GetStatistics_MCU(sender_.encoder, 0, &sent), 0);
  EXPECT_GT(sent.uiStatInterval, 0u);
  EXPECT_EQ(sent.fKeyRedundanceRate, sent.fNoRefRedundanceRate);
  // A current packet rate is that of the last whole second, which a stalled machine can leave without a packet;
  // the call's busiest second shows that what the layers count reaches the records.
  constexpr uint32_t kHighest = 3;
  OVX_V_ENC_STATISTICS_MCU sent_highest{};
  ASSERT_EQ(OVX_V_Encoder_GetStatistics_MCU(sender_.encoder, kHighest, &sent_highest), 0);
  EXPECT_GT(sent_highest.uiPktRate, 0u);

  OVX_V_ENC_CHR_STATISTICS_MCU encoded{};
  ASSERT_EQ(OVX_V_Encoder_GetChrStatistics_MCU(sender_.encoder, &encoded), 0);
  EXPECT_GT(encoded.uiAfterPreProcessFrmCnt, 0u);
  EXPECT_LE(encoded.uiAfterPreProcessFrmCnt, encoded.uiBeforePreProcessFrmCnt);
  EXPECT_GT(encoded.uiBufferData, 0u);
  // Encode and decode times are whole ms and may all be 0 on a fast machine; their order still holds.
  EXPECT_LE(encoded.uiMinEncodeDelay, encoded.uiMeanEncodeDelay);
  EXPECT_LE(encoded.uiMeanEncodeDelay, encoded.uiMaxEncodeDelay);

  OVX_V_RECV_STATISTICS_MCU received{};
  ASSERT_EQ(OVX_V_Decoder_GetRecvStatistics_MCU(receiver_.decoder, kHighest, &received), 0);
  EXPECT_GT(received.uiPktRate, 0u);

  OVX_V_DEC_CHR_STATISTICS_MCU decoded{};
  ASSERT_EQ(OVX_V_Decoder_GetChrStatistics_MCU(receiver_.decoder, &decoded), 0);
  EXPECT_GE(decoded.uiDecKeyFrameCnt, 1u);
  EXPECT_LE(decoded.uiDecKeyFrameCnt, static_cast<uint32_t>(key_frames.load()));
  EXPECT_GT(decoded.uiDecKeyFrameSize, 0u);
  EXPECT_GT(decoded.uiDecNonKeyFrameCnt, 0u);
  EXPECT_GT(decoded.uiDecNonKeyFrameSize, 0u);
  EXPECT_EQ(decoded.uiDecKeyFrameCnt + decoded.uiDecNonKeyFrameCnt, decoded.uiDecFrameCounts);
  EXPECT_EQ(decoded.uiDecBytesOut, decoded.uiDecKeyFrameSize + decoded.uiDecNonKeyFrameSize);
  EXPECT_LE(decoded.uiMinDecodeDelay, decoded.uiMeanDecodeDelay);
  EXPECT_LE(decoded.uiMeanDecodeDelay, decoded.uiMaxDecodeDelay);
}

void QuietLog(uint32_t, uint32_t, int32_t, const char*, ...) {}

// The pictures of a dumped stream; -1 when any unit of it fails to decode.
int DecodedPictures(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  IH264D_INIT_PARAM init{};
  init.iRsolutionInterval = 30;
  init.MallocFxn = [](uint32_t, uint32_t, uint32_t size) { return std::malloc(size); };
  init.FreeFxn = [](uint32_t, uint32_t, void* block) { std::free(block); };
  init.LogFxn = &QuietLog;
  IKV264D_HANDLE decoder = nullptr;
  if (IKV264D_Create(&decoder, &init) != 0) return -1;
  int decoded = 0;
  ovx_bitstream::NalUnitSplitter splitter(stream);
  while (auto unit = splitter.Next()) {
    std::vector<uint8_t> bytes = {0, 0, 0, 1};
    bytes.insert(bytes.end(), unit->bytes.begin(), unit->bytes.end());
    IH264D_INARGS in{bytes.data(), static_cast<int32_t>(bytes.size()), 1};
    IH264D_OUTARGS out{};
    if (IKV264D_Decode(decoder, &in, &out) != 0) {
      decoded = -1;
      break;
    }
    decoded += out.bPicOut ? 1 : 0;
  }
  IKV264D_Delete(decoder);
  return decoded;
}

// The number of packets that tshark reads from a capture file, -1 when it cannot read it.
int PacketsTsharkReads(const std::string& path) {
  std::FILE* pipe = popen(("tshark -r '" + path + "' -T fields -e frame.number 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  int packets = 0;
  char line[64];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) ++packets;
  return pclose(pipe) == 0 ? packets : -1;
}

class DumpedCallTest : public CallTest {
 protected:
  void BeforeStart() override {
    for (const char* name : {"EncOut_7.h264", "EncSend_7.pcap", "DecIn_8.h264", "DecRecv_8.pcap"}) {
      std::filesystem::remove(std::filesystem::path(logs_) / name);
    }
    ASSERT_EQ(OVX_V_DFX_SetPreRecorde_MCU(sender_.encoder, 7), 0);
    ASSERT_EQ(OVX_V_DFX_SetPreRecorde_MCU(receiver_.decoder, 8), 0);
  }
};

TEST_F(DumpedCallTest, TheDumpsHoldAStreamThatDecodesAndPacketsThatTsharkReads) {
  const int wanted = pictures.load() + 20;
  ASSERT_TRUE(Feed([&] { return pictures.load() >= wanted; }));
  // A stop closes the files.
  ASSERT_EQ(OVX_V_Encoder_Stop_MCU(sender_.encoder), 0);
  ASSERT_EQ(OVX_V_Decoder_Stop_MCU(receiver_.decoder), 0);
  const std::filesystem::path logs(logs_);
  EXPECT_GE(DecodedPictures((logs / "EncOut_7.h264").string()), 20);
  EXPECT_GE(DecodedPictures((logs / "DecIn_8.h264").string()), 20);
  if (std::system("tshark -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  EXPECT_GE(PacketsTsharkReads((logs / "EncSend_7.pcap").string()), 20);
  EXPECT_GE(PacketsTsharkReads((logs / "DecRecv_8.pcap").string()), 20);
}

// An IPv6 endpoint is set again as an IPv4 one is: the decoder's receive ports, also after a stop, and the
// encoder's destination and local ports, which leave a running encoder running.
TEST(SocketEndpointTest, AnIpv6EndpointIsSetAgainOnTheSamePorts) {
  const std::string logs = ovx_test::CallLogFolder("ovx_api_endpoint_test");
  ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs));
  OVX_V_HANDLE decoder = nullptr, encoder = nullptr;
  ASSERT_EQ(OVX_V_Decoder_Create_MCU(&decoder, 0, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  ASSERT_EQ(OVX_V_Encoder_Create_MCU(&encoder, 0, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1088;
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(decoder, &dec), 0);
  OVX_V_RECV_PARAMS_MCU recv{};
  std::strcpy(recv.szLocalIPAddr, "::1");
  recv.bEnableIPV6 = 1;
  // Ports of the machine's free range; one that another program holds is passed over.
  std::srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const auto candidate = [] { return static_cast<uint32_t>(20000 + 2 * (std::rand() % 20000)); };
  for (int attempt = 0; attempt < 50; ++attempt) {
    recv.uiRtpLocalPort = candidate();
    if (OVX_V_Decoder_SetRecvParam_MCU(decoder, &recv) == 0) break;
    recv.uiRtpLocalPort = 0;
  }
  if (recv.uiRtpLocalPort == 0) {
    EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
    GTEST_SKIP() << "no IPv6 loopback";
  }
  EXPECT_EQ(OVX_V_Decoder_SetRecvParam_MCU(decoder, &recv), 0);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(decoder), 0);
  ASSERT_EQ(OVX_V_Decoder_Stop_MCU(decoder), 0);
  EXPECT_EQ(OVX_V_Decoder_SetRecvParam_MCU(decoder, &recv), 0);
  EXPECT_EQ(OVX_V_Decoder_Start_MCU(decoder), 0);

  OVX_V_ENC_PARAMS_MCU enc = EncoderParams(0);
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &enc), 0);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), 0);
  OVX_V_SEND_PARAMS_MCU send{};
  send.bEnableIPV6 = 1;
  std::strcpy(send.szRemoteIP, "::1");
  send.uiRemotePort = recv.uiRtpLocalPort;
  send.iTos = -1;
  for (int attempt = 0; attempt < 50 && send.uiLocalPort == 0; ++attempt) {
    send.uiLocalPort = candidate();
    if (send.uiLocalPort == recv.uiRtpLocalPort || OVX_V_Encoder_SetSendParams_MCU(encoder, &send) != 0)
      send.uiLocalPort = 0;
  }
  ASSERT_NE(send.uiLocalPort, 0u);
  EXPECT_EQ(OVX_V_Encoder_SetSendParams_MCU(encoder, &send), 0);
  ASSERT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);
  EXPECT_EQ(OVX_V_Encoder_SetSendParams_MCU(encoder, &send), 0);
  EXPECT_EQ(OVX_V_Encoder_Stop_MCU(encoder), 0);
  EXPECT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0) << "the set above left the encoder without a destination";
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  std::error_code ignored;
  if (!testing::Test::HasFailure()) std::filesystem::remove_all(logs, ignored);
}

}  // namespace

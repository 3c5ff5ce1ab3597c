// A screen-sharing call with the H.265 encoder through the public header, in both transport modes, over a lossless
// relay of the application: every picture the receiving end decodes must equal, sample for sample, what a decoder makes
// of the encoder's own output, so that nothing on the road between them (packetising, reassembly, the receiver's frame
// buffer and its decoder set-up) alters a picture. The encoder's own tests hold that decoding its output gives
// its reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "api/call_relay.h"
#include "ovx/h265_decoder.h"
#include "ovx/video_engine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The smallest height the screen-content encoder takes.
constexpr uint32_t kWidth = 416;
constexpr uint32_t kHeight = 240;
constexpr uint32_t kFps = 15;
constexpr uint32_t kPictures = 45;

// What both ends saw; the hooks run on engine threads.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::vector<uint8_t>> encoded;  // access units, in coding order
  std::vector<std::vector<uint8_t>> decoded;  // I420 pictures of the receiver, packed
  std::vector<uint32_t> decoded_widths;
};
Seen seen;
ovx_test::CallRelay relay;

int32_t OVX_V_CALL ToReceiver(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  relay.Push(ovx_test::CallRelay::To::kReceiver, type, data, length);
  return 0;
}
int32_t OVX_V_CALL ToSender(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  relay.Push(ovx_test::CallRelay::To::kSender, type, data, length);
  return 0;
}
int32_t OVX_V_CALL OnEncoded(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  if (data->pcData == nullptr || data->uiDataLen == 0) return 0;
  std::lock_guard<std::mutex> guard(seen.lock);
  seen.encoded.emplace_back(data->pcData, data->pcData + data->uiDataLen);
  seen.changed.notify_all();
  return 0;
}
int32_t OVX_V_CALL OnDecoded(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU* data) {
  if (data->pcData == nullptr) return 0;
  const size_t bytes = size_t{data->uiWidth} * data->uiHeight * 3 / 2;
  if (data->uiDataLen < bytes) return 0;
  std::lock_guard<std::mutex> guard(seen.lock);
  seen.decoded.emplace_back(data->pcData, data->pcData + bytes);
  seen.decoded_widths.push_back(data->uiWidth);
  seen.changed.notify_all();
  return 0;
}

// A page of text-like rows scrolled up two lines a picture under a moving pointer: what a shared screen shows,
// with enough change that most pictures are coded from the one before.
std::vector<uint8_t> ScreenPicture(uint32_t number, uint32_t kWidth = ::kWidth, uint32_t kHeight = ::kHeight) {
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 128);
  for (uint32_t y = 0; y < kHeight; ++y) {
    const uint32_t row = y + number * 2;
    for (uint32_t x = 0; x < kWidth; ++x) {
      const bool ink = (row % 12) < 7 && ((x * 7 + (row / 12) * 13) % 23) < 9 && x > 16 && x < kWidth - 16;
      picture[y * kWidth + x] = ink ? 30 : 235;
    }
  }
  const uint32_t px = (number * 9) % (kWidth - 12);
  const uint32_t py = (number * 5) % (kHeight - 16);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x <= y && x < 12; ++x) picture[(py + y) * kWidth + px + x] = 0;
  return picture;
}

void IH265D_CALL QuietLog(void*, int32_t, const char*, ...) {}

// Every access unit decoded on its own by one decoder, in coding order; also counts the predicted pictures.
std::vector<std::vector<uint8_t>> DecodeAll(const std::vector<std::vector<uint8_t>>& units, int& predicted) {
  std::vector<std::vector<uint8_t>> pictures;
  IH265D_INIT_PARAM init{};
  init.iMaxWidth = 1920;
  init.iMaxHeight = 1088;
  init.iMaxRefNum = 4;
  init.iMaxVPSNum = 1;
  init.iMaxSPSNum = 1;
  init.iMaxPPSNum = 1;
  init.iBitDepth = 8;
  init.eThreadType = IH265D_SINGLE_THREAD;
  init.eOutputOrder = IH265D_DECODE_ORDER;
  init.MallocFxn = [](void*, uint32_t size) -> void* { return std::malloc(size); };
  init.FreeFxn = [](void*, void* block) { std::free(block); };
  init.LogFxn = QuietLog;
  IH265DEC_HANDLE decoder = nullptr;
  EXPECT_EQ(IKV265D_Create(&decoder, &init), IH265D_OK);
  if (decoder == nullptr) return pictures;
  uint64_t stamp = 0;
  for (const std::vector<uint8_t>& unit : units) {
    IH265D_INARGS in{};
    in.pStream = const_cast<uint8_t*>(unit.data());
    in.uiStreamLen = static_cast<uint32_t>(unit.size());
    in.ulTimeStamp = stamp++;
    IH265D_OUTARGS out{};
    const int32_t result = IKV265D_DecodeAU(decoder, &in, &out);
    EXPECT_EQ(result, IH265D_OK) << "access unit " << pictures.size();
    if (out.eDecodeStatus != IH265D_PIC_OUTPUT) continue;
    if (out.eFrameType == IH265D_FRAME_P) ++predicted;
    std::vector<uint8_t> picture;
    picture.reserve(out.uiDecWidth * out.uiDecHeight * 3 / 2);
    for (uint32_t y = 0; y < out.uiDecHeight; ++y)
      picture.insert(picture.end(), out.pucOutY + y * out.uiYStride, out.pucOutY + y * out.uiYStride + out.uiDecWidth);
    for (const uint8_t* plane : {out.pucOutU, out.pucOutV})
      for (uint32_t y = 0; y < out.uiDecHeight / 2; ++y)
        picture.insert(picture.end(), plane + y * out.uiUVStride, plane + y * out.uiUVStride + out.uiDecWidth / 2);
    pictures.push_back(std::move(picture));
  }
  EXPECT_EQ(IKV265D_Delete(decoder), IH265D_OK);
  return pictures;
}

double PsnrY(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * kWidth * kHeight / sum);
}

// (KRTP, temporal layers)
class H265CallTest : public testing::TestWithParam<std::tuple<bool, int32_t>> {
 protected:
  void SetUp() override {
    OVX_V_Engine_SetNetAdaptMode_MCU(std::get<0>(GetParam()) ? OVX_V_NET_ADAPT_KRTP_MCU : OVX_V_NET_ADAPT_NETATE_MCU);
    ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs_));
    {
      std::lock_guard<std::mutex> guard(seen.lock);
      seen.encoded.clear();
      seen.decoded.clear();
      seen.decoded_widths.clear();
    }
  }
  void TearDown() override {
    EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
    relay.Stop();
    std::error_code ignored;
    if (!HasFailure()) std::filesystem::remove_all(logs_, ignored);
  }

  static void SetDecoder(OVX_V_HANDLE decoder) {
    OVX_V_DEC_PARAMS_MCU dec{};
    dec.eCodecType = OVX_V_DECODER_H265_SW_MCU;
    dec.uiPayloadType = 96;
    dec.uiMaxWidth = 1920;
    dec.uiMaxHeight = 1088;
    ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(decoder, &dec), 0);
  }
  static OVX_V_ENC_PARAMS_MCU EncoderParams(uint32_t max_packet) {
    OVX_V_ENC_PARAMS_MCU enc{};
    enc.eCodecType = OVX_V_ENCODER_H265_SCC_SW_MCU;
    enc.uiPayloadType = 96;
    enc.uiKeyInterval = 600;
    enc.uiWidth = kWidth;
    enc.uiHeight = kHeight;
    enc.fFrameRate = static_cast<float>(kFps);
    enc.eRCType = OVX_V_RC_VBR_MCU;
    enc.uiBitRate = enc.uiMaxBitRate = enc.uiSendBitRate = 600;
    enc.uiMaxPktLen = max_packet;
    return enc;
  }
  static void SetEncoder(OVX_V_HANDLE encoder, int32_t layers, uint32_t max_packet) {
    OVX_V_ENC_PARAMS_MCU enc = EncoderParams(max_packet);
    ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &enc), 0);
    if (layers != 1) {
      // The engine's screen-sharing settings with the asked temporal layers.
      OVX_V_H265_PARAMS_MCU h265{};
      h265.eRtpType = 1;
      h265.uiPeakRatio = 5;
      h265.uiWppThreadNum = 1;
      h265.eQualityLevel = 4;
      h265.iHierarchical = 1;
      h265.bTransformSkipOn = 1;
      h265.bSkipStaticFrameOn = 1;
      h265.iTemporallayerNum = layers;
      ASSERT_EQ(OVX_V_Encoder_SetH265Params_MCU(encoder, &h265), 0);
    }
    OVX_V_RTCP_PARAMS_MCU rtcp{};
    ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), 0);
  }

  // NetATE: each end has an encoder and a decoder; the receiving end's encoder carries only its reports.
  void SetUpNetate(int32_t layers) {
    ASSERT_EQ(OVX_V_Encoder_Create_MCU(&sender_, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
    ASSERT_EQ(OVX_V_Decoder_Create_MCU(&sender_reports_, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
    ASSERT_EQ(OVX_V_Decoder_Create_MCU(&receiver_, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
    ASSERT_EQ(OVX_V_Encoder_Create_MCU(&receiver_reports_, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
    ASSERT_NO_FATAL_FAILURE(SetDecoder(sender_reports_));
    ASSERT_NO_FATAL_FAILURE(SetDecoder(receiver_));
    ASSERT_NO_FATAL_FAILURE(SetEncoder(sender_, layers, 1400));
    ASSERT_NO_FATAL_FAILURE(SetEncoder(receiver_reports_, 1, 1400));
    ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(sender_, 0, ToReceiver), 0);
    ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(receiver_reports_, 0, ToSender), 0);
    ASSERT_EQ(OVX_V_Encoder_Connect_MCU(sender_, sender_reports_), 0);
    ASSERT_EQ(OVX_V_Encoder_Connect_MCU(receiver_reports_, receiver_), 0);
  }
  // KRTP: a connection for each direction, the reports on RTCP-only handles.
  void SetUpKrtp(int32_t layers) {
    ASSERT_EQ(OVX_V_Encoder_Create_MCU(&sender_, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
    ASSERT_EQ(OVX_V_Decoder_Create_MCU(&sender_reports_, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU), 0);
    ASSERT_EQ(OVX_V_Decoder_Create_MCU(&receiver_, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
    ASSERT_EQ(OVX_V_Encoder_Create_MCU(&receiver_reports_, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU), 0);
    ASSERT_NO_FATAL_FAILURE(SetDecoder(receiver_));
    ASSERT_NO_FATAL_FAILURE(SetEncoder(sender_, layers, 1200));
    OVX_V_RTCP_PARAMS_MCU rtcp{};
    ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(receiver_reports_, &rtcp), 0);
    ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(sender_, 0, ToReceiver), 0);
    ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(receiver_reports_, 0, ToSender), 0);
    ASSERT_EQ(OVX_V_Encoder_Connect_MCU(sender_, sender_reports_), 0);
    ASSERT_EQ(OVX_V_Encoder_Connect_MCU(receiver_reports_, receiver_), 0);
    uint32_t send_connection = 0, receive_connection = 0;
    ASSERT_EQ(OVX_V_Connection_Create_MCU(&send_connection, 0), 0);
    ASSERT_EQ(OVX_V_Connection_Create_MCU(&receive_connection, 1), 0);
    ASSERT_EQ(OVX_V_Connection_AddStream_MCU(send_connection, 0, sender_, sender_reports_), 0);
    ASSERT_EQ(OVX_V_Connection_AddStream_MCU(receive_connection, 1, receiver_reports_, receiver_), 0);
  }

  const std::string logs_ = ovx_test::CallLogFolder("ovx_h265_call_test");
  OVX_V_HANDLE sender_ = nullptr, sender_reports_ = nullptr, receiver_ = nullptr, receiver_reports_ = nullptr;
  void StartCall() {
    const auto [krtp, layers] = GetParam();
    if (krtp) {
      ASSERT_NO_FATAL_FAILURE(SetUpKrtp(layers));
    } else {
      ASSERT_NO_FATAL_FAILURE(SetUpNetate(layers));
    }
    relay.Connect(receiver_, sender_reports_);
    relay.Start();
    ASSERT_EQ(OVX_V_Capture_Create_MCU(&capture_, nullptr, 0), 0);
    ASSERT_EQ(OVX_V_Capture_Connect_MCU(capture_, sender_), 0);
    ASSERT_EQ(OVX_V_Capture_Start_MCU(capture_), 0);
    ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(sender_, 0, OVX_V_HOOK_ENCODER_OUTPUT_MCU, OnEncoded), 0);
    ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(receiver_, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnDecoded), 0);
    ASSERT_EQ(OVX_V_Decoder_Start_MCU(receiver_), 0);
    ASSERT_EQ(OVX_V_Decoder_Start_MCU(sender_reports_), 0);
    ASSERT_EQ(OVX_V_Encoder_Start_MCU(receiver_reports_), 0);
    ASSERT_EQ(OVX_V_Encoder_Start_MCU(sender_), 0);
  }

  // Each picture waits for one more coded picture, so that the encoder, which keeps only the newest waiting
  // picture, codes them all whatever the machine's speed; the limits only end a hang. A KRTP sender sheds the
  // picture after one that overfills its pacer (an H.264 key frame at this rate does): a picture that stays
  // uncoded is offered again.
  void FeedPictures(uint32_t count, uint32_t width, uint32_t height) {
    for (uint32_t i = 0; i < count; ++i) {
      sources_.push_back(ScreenPicture(number_++, width, height));
      OVX_V_IMAGE_FRAME_MCU frame{};
      frame.eFormat = OVX_V_IMAGE_I420_MCU;
      frame.uiWidth = width;
      frame.uiHeight = height;
      frame.pcData = sources_.back().data();
      frame.uiDataLen = static_cast<uint32_t>(sources_.back().size());
      std::unique_lock<std::mutex> guard(seen.lock);
      const size_t before = seen.encoded.size();
      for (int offer = 0; offer < kOffers && seen.encoded.size() == before; ++offer) {
        guard.unlock();
        ASSERT_EQ(OVX_V_Capture_InputData_MCU(capture_, &frame), 0);
        guard.lock();
        seen.changed.wait_for(guard, kOfferWait, [&] { return seen.encoded.size() > before; });
      }
      ASSERT_GT(seen.encoded.size(), before) << "picture " << number_ - 1 << " was never coded";
      guard.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
    }
  }
  static constexpr int kOffers = 12;
  static constexpr int kMorePictures = 12;
  static constexpr auto kOfferWait = 5s;

  // Waits for the receiver to catch up, then holds its pictures against the encoder's own stream decoded.
  std::vector<std::vector<uint8_t>> CheckDecodedAgainstTheStream() {
    std::unique_lock<std::mutex> guard(seen.lock);
    seen.changed.wait_for(guard, 60s, [&] { return seen.decoded.size() >= seen.encoded.size(); });
    int predicted = 0;
    std::vector<std::vector<uint8_t>> expected = DecodeAll(seen.encoded, predicted);
    EXPECT_EQ(expected.size(), seen.encoded.size());
    EXPECT_GE(predicted, static_cast<int>(expected.size()) / 2) << "most pictures are coded from earlier ones";
    // The call runs on the real clock: on a loaded machine (or under a sanitizer) the receiver gives up on
    // pictures that come too late, as a call should, so how many arrive depends on the machine's speed. Most
    // must arrive, and each one that does must be the stream's next picture exactly.
    EXPECT_LE(seen.decoded.size(), expected.size());
    EXPECT_GE(seen.decoded.size() * 2, expected.size()) << "most pictures arrive on a lossless link";
    size_t next = 0;
    for (size_t i = 0; i < seen.decoded.size(); ++i) {
      while (next < expected.size() && seen.decoded[i] != expected[next]) ++next;
      EXPECT_LT(next, expected.size()) << "decoded picture " << i << " is none of the stream's pictures in order";
      if (next == expected.size()) break;
      ++next;
    }
    return expected;
  }

  // The settings of either end for one codec of the switch, each codec on a payload type of its own.
  OVX_V_ENC_PARAMS_MCU& SwitchEncoder(bool h264) {
    switch_enc_ = EncoderParams(std::get<0>(GetParam()) ? 1200 : 1400);
    switch_enc_.eCodecType = h264 ? OVX_V_ENCODER_H264_SW_MCU : OVX_V_ENCODER_H265_SCC_SW_MCU;
    switch_enc_.uiPayloadType = h264 ? 97 : 96;
    return switch_enc_;
  }
  OVX_V_DEC_PARAMS_MCU& SwitchDecoder(bool h264) {
    switch_dec_ = OVX_V_DEC_PARAMS_MCU{};
    switch_dec_.eCodecType = h264 ? OVX_V_DECODER_H264_SW_MCU : OVX_V_DECODER_H265_SW_MCU;
    switch_dec_.uiPayloadType = h264 ? 97 : 96;
    switch_dec_.uiMaxWidth = 1920;
    switch_dec_.uiMaxHeight = 1088;
    return switch_dec_;
  }

  // Ten more pictures, then the receiver must show the last one sent. It may be a few pictures behind: wait for
  // the last one. On the real clock a loaded receiver may give up on a late picture and wait for a key frame,
  // which its request draws with the next picture.
  void ExpectDelivering(const char* when) {
    size_t before = 0;
    {
      std::lock_guard<std::mutex> guard(seen.lock);
      before = seen.decoded.size();
    }
    ASSERT_NO_FATAL_FAILURE(FeedPictures(10, kWidth, kHeight));
    std::unique_lock<std::mutex> guard(seen.lock);
    const auto caught_up = [&] {
      return seen.decoded.size() >= before + 5 && seen.decoded.back().size() == sources_.back().size() &&
             PsnrY(seen.decoded.back(), sources_.back()) > 30.0;
    };
    for (int more = 0; more < kMorePictures && !seen.changed.wait_for(guard, kOfferWait, caught_up); ++more) {
      guard.unlock();
      ASSERT_NO_FATAL_FAILURE(FeedPictures(1, kWidth, kHeight));
      guard.lock();
    }
    EXPECT_TRUE(caught_up()) << when << ": " << seen.decoded.size() - before << " pictures";
  }

  OVX_V_HANDLE capture_ = nullptr;
  OVX_V_ENC_PARAMS_MCU switch_enc_{};
  OVX_V_DEC_PARAMS_MCU switch_dec_{};
  uint32_t number_ = 0;
  std::vector<std::vector<uint8_t>> sources_;
};

TEST_P(H265CallTest, DecodedPicturesEqualTheEncodersOwnStream) {
  ASSERT_NO_FATAL_FAILURE(StartCall());
  ASSERT_NO_FATAL_FAILURE(FeedPictures(kPictures, kWidth, kHeight));
  const std::vector<std::vector<uint8_t>> expected = CheckDecodedAgainstTheStream();
  ASSERT_EQ(expected.size(), sources_.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_GT(PsnrY(expected[i], sources_[i]), 30.0) << "picture " << i << " looks unlike its source";
}

// The sender's size changes in mid-call, to a larger one and back: the receiver follows without a gap and every
// picture still equals the stream's own.
TEST_P(H265CallTest, ASizeChangeInMidCallKeepsEveryPictureExact) {
  ASSERT_NO_FATAL_FAILURE(StartCall());
  ASSERT_NO_FATAL_FAILURE(FeedPictures(10, kWidth, kHeight));
  for (const auto& [width, height] : {std::pair<uint32_t, uint32_t>{640, 360}, {kWidth, kHeight}}) {
    OVX_V_ENC_PARAMS_MCU resized = EncoderParams(std::get<0>(GetParam()) ? 1200 : 1400);
    resized.uiWidth = width;
    resized.uiHeight = height;
    ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(sender_, &resized), 0);
    ASSERT_NO_FATAL_FAILURE(FeedPictures(10, width, height));
  }
  CheckDecodedAgainstTheStream();
  std::lock_guard<std::mutex> guard(seen.lock);
  ASSERT_FALSE(seen.decoded_widths.empty());
  EXPECT_EQ(seen.decoded_widths.front(), kWidth);
  EXPECT_NE(std::find(seen.decoded_widths.begin(), seen.decoded_widths.end(), 640u), seen.decoded_widths.end());
  EXPECT_EQ(seen.decoded_widths.back(), kWidth);
}

// The sender switches from H.265 to H.264 and back in mid-call, each codec on a payload type of its own that the
// receiver's decoder learns first: pictures go on arriving after each switch and show what was sent.
TEST_P(H265CallTest, ASwitchBetweenH265AndH264InMidCallGoesOnDelivering) {
  ASSERT_NO_FATAL_FAILURE(StartCall());
  ASSERT_NO_FATAL_FAILURE(FeedPictures(10, kWidth, kHeight));
  for (const bool h264 : {true, false}) {
    ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(receiver_, &SwitchDecoder(h264)), 0);
    ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(sender_, &SwitchEncoder(h264)), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectDelivering(h264 ? "after the switch to H.264" : "after the switch back to H.265"));
  }
}

// The receiver learns the next codec well before the sender switches to it: the pictures of the codec still sent
// go on arriving, and those of the next one once the sender switches.
TEST_P(H265CallTest, AReceiverToldOfTheNextCodecEarlyGoesOnDelivering) {
  ASSERT_NO_FATAL_FAILURE(StartCall());
  ASSERT_NO_FATAL_FAILURE(FeedPictures(10, kWidth, kHeight));
  for (const bool h264 : {true, false}) {
    ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(receiver_, &SwitchDecoder(h264)), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectDelivering(h264 ? "H.265 still sent, H.264 told" : "H.264 still sent, H.265 told"));
    ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(sender_, &SwitchEncoder(h264)), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectDelivering(h264 ? "after the switch to H.264" : "after the switch back to H.265"));
  }
}

INSTANTIATE_TEST_SUITE_P(BothModesOneAndThreeTemporalLayers, H265CallTest,
                         testing::Combine(testing::Bool(), testing::Values(1, 3)));

}  // namespace

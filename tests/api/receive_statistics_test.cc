// The detailed receive counters of a decoder, through the public header, in both transport modes: a call
// between two endpoints of one process over a relay that loses media packets. What the transport knows about a
// decoder's stream (its jitter buffer, the repair it asked for, the key frames asked of it) reaches that
// decoder's record and no other's; the sending encoder's record counts the repair it sent, and each count
// of the same thing agrees with the other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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
// After the first packets (the first key frame whole), one media packet in kLossEvery is lost on its way to
// the receiving end, resent ones alike, and a burst of kBurst every kBurstEvery, more than a frame's FEC
// repairs, so that resending is asked for whatever way the packets fall into FEC groups; reports and requests
// always arrive.
constexpr int kLossFrom = 40;
constexpr int kLossEvery = 9;
constexpr int kBurstEvery = 97;
constexpr int kBurst = 4;

ovx_test::CallRelay relay;
std::atomic<int> media_packets{0};
std::atomic<int> pictures{0};

int32_t OVX_V_CALL ToReceiver(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  if (type == 0) {
    const int number = media_packets++;
    if (number >= kLossFrom && (number % kLossEvery == 0 || number % kBurstEvery < kBurst)) return 0;
  }
  relay.Push(ovx_test::CallRelay::To::kReceiver, type, data, length);
  return 0;
}
int32_t OVX_V_CALL ToSender(uint64_t, int32_t type, const uint8_t* data, uint32_t length, uint32_t) {
  relay.Push(ovx_test::CallRelay::To::kSender, type, data, length);
  return 0;
}
int32_t OVX_V_CALL OnPicture(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU*) {
  ++pictures;
  return 0;
}

struct Endpoint {
  OVX_V_HANDLE encoder = nullptr;
  OVX_V_HANDLE decoder = nullptr;
};

// The calls: NetATE with SEC3 FEC and resending under its rate control, NetATE with SEC5 FEC and resending,
// KRTP with its FEC and resending, and KRTP with resending alone (where some pictures cannot be built in time).
enum Call : unsigned { kNetAteSec3Nack = 1, kKrtpRers = 2, kKrtpNack = 4, kNetAteSec5Nack = 8 };
struct Mode {
  int32_t transport;
  int32_t protection;
  Call call;
};

// Both handles of one end. The NetATE mode pairs a media encoder and decoder at each end; a KRTP connection
// pairs the sender's media encoder with the decoder of the receiver's reports, and the receiver's media decoder
// with the encoder that sends them.
void SetUpEndpoint(Endpoint& end, OVX_V_PKT_CALLBACK packets, const Mode& mode, bool sends) {
  const bool krtp = mode.transport == OVX_V_NET_ADAPT_KRTP_MCU;
  const bool media_decoder = !krtp || !sends;
  const bool media_encoder = !krtp || sends;
  ASSERT_EQ(OVX_V_Decoder_Create_MCU(&end.decoder, 1,
                                     media_decoder ? OVX_V_DATATYPE_RTP_RTCP_MCU : OVX_V_DATATYPE_ONLY_RTCP_MCU),
            0);
  ASSERT_EQ(OVX_V_Encoder_Create_MCU(&end.encoder, 1,
                                     media_encoder ? OVX_V_DATATYPE_RTP_RTCP_MCU : OVX_V_DATATYPE_ONLY_RTCP_MCU),
            0);
  if (media_decoder) {
    OVX_V_DEC_PARAMS_MCU dec{};
    dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
    dec.uiPayloadType = 96;
    dec.uiMaxWidth = 1920;
    dec.uiMaxHeight = 1088;
    dec.eAntiPktLoss = mode.protection;
    ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(end.decoder, &dec), 0);
  }
  if (media_encoder) {
    OVX_V_ENC_PARAMS_MCU enc{};
    enc.eAntiPktLoss = mode.protection;
    enc.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
    enc.uiPayloadType = 96;
    enc.uiKeyInterval = 600;  // seconds: within the test only a request brings a key frame
    enc.uiWidth = kWidth;
    enc.uiHeight = kHeight;
    enc.fFrameRate = static_cast<float>(kFps);
    enc.eRCType = OVX_V_RC_VBR_MCU;
    enc.uiBitRate = enc.uiMaxBitRate = enc.uiSendBitRate = 800;
    enc.uiMaxPktLen = 600;  // several packets a picture, so that a loss takes part of one
    ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(end.encoder, &enc), 0);
    if (!krtp) {
      // NetATE's FEC protects against the loss the application expects: the relay's.
      OVX_V_FEC_PARAMS_MCU fec{};
      fec.fLossRate = 100.0f / kLossEvery;
      ASSERT_EQ(OVX_V_Encoder_SetFecParams_MCU(end.encoder, &fec), 0);
    }
    if (mode.call == kNetAteSec3Nack) {
      // The transport's rate control chooses the picture size the encoder is given.
      OVX_V_ARS_PARAMS_MCU ars{};
      ars.uiMaxBitRate = 800;
      ars.uiMinBitRate = 160;
      ars.uiMaxFrameRate = ars.uiMinFrameRate = kFps;
      ars.bCtrlFec = 1;
      ASSERT_EQ(OVX_V_Encoder_SetArsParams_MCU(end.encoder, 1, &ars), 0);
    }
  }
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(end.encoder, &rtcp), 0);
  if (krtp) {
    // A KRTP stream reports only under an SSRC of its own.
    OVX_V_SSRC_PARAMS_MCU own{};
    own.uiRtpLocalSSRC = own.uiRtcpLocalSSRC = sends ? 0x1111 : 0x2222;
    ASSERT_EQ(OVX_V_Encoder_SetLocalSSRC_MCU(end.encoder, &own), 0);
  }
  ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(end.encoder, 0, packets), 0);
  ASSERT_EQ(OVX_V_Encoder_Connect_MCU(end.encoder, end.decoder), 0);
  if (krtp) {
    const uint32_t type = sends ? 0 : 1;
    uint32_t connection = 0;
    ASSERT_EQ(OVX_V_Connection_Create_MCU(&connection, type), 0);
    ASSERT_EQ(OVX_V_Connection_AddStream_MCU(connection, type, end.encoder, end.decoder), 0);
  }
}

void FeedPicture(OVX_V_HANDLE capture, uint32_t number) {
  static std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
  std::memset(picture.data(), 128, picture.size());
  // Noise in a moving bar: every picture costs several packets.
  uint32_t noise = number * 2654435761u;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      noise = noise * 1103515245u + 12345u;
      picture[y * kWidth + (number * 8 + x) % kWidth] = static_cast<uint8_t>(noise >> 24);
    }
  }
  OVX_V_IMAGE_FRAME_MCU frame{};
  frame.eFormat = OVX_V_IMAGE_I420_MCU;
  frame.uiWidth = kWidth;
  frame.uiHeight = kHeight;
  frame.pcData = picture.data();
  frame.uiDataLen = static_cast<uint32_t>(picture.size());
  EXPECT_EQ(OVX_V_Capture_InputData_MCU(capture, &frame), 0);
}

// One field of the detailed record, the decoder it counts on, the receiving end's (media with losses) or the
// sending end's (reports and key-frame requests only), and the calls in which it must count.
enum class Who { kReceiving, kSending };
struct Field {
  const char* name;
  uint64_t (*read)(const OVX_V_DEC_CHR_STATISTICS_MCU&);
  Who counts_on;
  unsigned calls;
};

#define OVX_FIELD(field, who, calls) \
  Field(                             \
      #field, [](const OVX_V_DEC_CHR_STATISTICS_MCU& s) { return uint64_t{s.field}; }, who, calls)

constexpr unsigned kNetAte = kNetAteSec3Nack | kNetAteSec5Nack;
constexpr unsigned kKrtp = kKrtpRers | kKrtpNack;
constexpr unsigned kAll = kNetAte | kKrtp;

const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      // The peer's key-frame requests, taken by the decoder that receives its reports.
      OVX_FIELD(uiRcvFirRequestCount, Who::kSending, kAll),
      // What the receiving end asked of the sender for its lost packets and pictures.
      OVX_FIELD(nackRequestCnt, Who::kReceiving, kAll),
      OVX_FIELD(sendKeyRequestCnt, Who::kReceiving, kNetAte),
      // The frames and packets the jitter buffer holds: the KRTP one keeps some back for its pacing, NetATE's
      // hands a frame out as soon as it is whole, so that only a reading at the right moment sees one there.
      OVX_FIELD(uiJBCurrentDepth, Who::kReceiving, kKrtp),
      OVX_FIELD(JbListframeNum, Who::kReceiving, kKrtp),
      OVX_FIELD(JBListpacketNum, Who::kReceiving, kKrtp),
      // The repair packets that came: NetATE counts their bytes, the KRTP jitter buffer their share.
      OVX_FIELD(uiRcvRedBytes, Who::kReceiving, kNetAte),
      // Losses: as the channel's receiver counts them in either mode (all, and those that never came later),
      // and as the network analysis of the KRTP stream does.
      OVX_FIELD(uiNetLostPktCounts, Who::kReceiving, kAll),
      OVX_FIELD(uiRealLostPktCounts, Who::kReceiving, kAll),
      OVX_FIELD(lostPktCnt, Who::kReceiving, kKrtp),
      OVX_FIELD(uiMaxContinuousLostPktCount, Who::kReceiving, kKrtp),
      // The rest of the KRTP jitter buffer's view: repair, delay variation, frames.
      OVX_FIELD(redRate, Who::kReceiving, kKrtpRers),
      OVX_FIELD(recoverRate, Who::kReceiving, kKrtpRers),
      OVX_FIELD(JbJitter, Who::kReceiving, kKrtp),
      OVX_FIELD(JbTotalFrameCnt, Who::kReceiving, kKrtp),
      OVX_FIELD(recvFrameRate, Who::kReceiving, kKrtp),
      OVX_FIELD(uiFrameFailCnt, Who::kReceiving, kKrtpNack),
      OVX_FIELD(forceOut4KeyCnt, Who::kReceiving, kKrtpNack),
      OVX_FIELD(outputFreezeCnt, Who::kReceiving, kKrtpNack),
      OVX_FIELD(outputTotalFreezetime, Who::kReceiving, kKrtpNack),
      OVX_FIELD(currentOutputDiftime, Who::kReceiving, kKrtp),
      OVX_FIELD(currentCompleteType, Who::kReceiving, kKrtp),
  };
  return fields;
}

class ReceiveStatisticsTest : public testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    OVX_V_Engine_SetNetAdaptMode_MCU(GetParam().transport);
    ASSERT_NO_FATAL_FAILURE(ovx_test::StartEngine(logs_));
    media_packets = 0;
    pictures = 0;
    ASSERT_NO_FATAL_FAILURE(SetUpEndpoint(sending_, ToReceiver, GetParam(), true));
    ASSERT_NO_FATAL_FAILURE(SetUpEndpoint(receiving_, ToSender, GetParam(), false));
    relay.Connect(receiving_.decoder, sending_.decoder);
    relay.Start();
    ASSERT_EQ(OVX_V_Capture_Create_MCU(&capture_, nullptr, 0), 0);
    ASSERT_EQ(OVX_V_Capture_Connect_MCU(capture_, sending_.encoder), 0);
    ASSERT_EQ(OVX_V_Capture_Start_MCU(capture_), 0);
    ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(receiving_.decoder, 0, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, OnPicture), 0);
    for (const Endpoint* end : {&receiving_, &sending_}) {
      ASSERT_EQ(OVX_V_Decoder_Start_MCU(end->decoder), 0);
      ASSERT_EQ(OVX_V_Encoder_Start_MCU(end->encoder), 0);
    }
  }
  void TearDown() override {
    EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
    relay.Stop();
    OVX_V_Engine_SetNetAdaptMode_MCU(OVX_V_NET_ADAPT_NETATE_MCU);
    std::error_code ignored;
    if (!HasFailure()) std::filesystem::remove_all(logs_, ignored);
  }
  OVX_V_DEC_CHR_STATISTICS_MCU Read(const Endpoint& end) {
    OVX_V_DEC_CHR_STATISTICS_MCU record{};
    EXPECT_EQ(OVX_V_Decoder_GetChrStatistics_MCU(end.decoder, &record), 0);
    return record;
  }
  static OVX_V_ENC_CHR_STATISTICS_MCU ReadEncoder(OVX_V_HANDLE encoder) {
    OVX_V_ENC_CHR_STATISTICS_MCU record{};
    EXPECT_EQ(OVX_V_Encoder_GetChrStatistics_MCU(encoder, &record), 0);
    return record;
  }
  // What the encoders' records show (their counters only grow): the sending one the repair it sent (NetATE
  // counts the bytes of its FEC and resent packets and the FEC share, KRTP gives the share of its FEC alone)
  // and the key frame that answered the request; in the NetATE mode the receiving one the request it sent,
  // and the sending one the frames it packetised, its rate control's estimate and, where it chooses one, the
  // picture size it asks for.
  bool EncodersCounted() {
    const OVX_V_ENC_CHR_STATISTICS_MCU sent = ReadEncoder(sending_.encoder);
    if (sent.uiSndFirFrameCount < 2) return false;  // the first key frame began the call
    const auto netate_counted = [&] {
      return sent.uiRedBytesOut > 0 && sent.uiNackBytesOut > 0 && sent.fKeyRedundanceRate > 0 &&
             ReadEncoder(receiving_.encoder).uiSendFirRequestCount > 0 && sent.uiBaseFrameCnt > 0 &&
             sent.uiEstimateBitrate > 0;
    };
    switch (GetParam().call) {
      case kNetAteSec3Nack:
        return netate_counted() && sent.uiActualImageWidth == kWidth && sent.uiActualImageHeight == kHeight;
      case kNetAteSec5Nack:
        return netate_counted();
      case kKrtpRers:
        return sent.fKeyRedundanceRate > 0;
      case kKrtpNack:
        return true;
    }
    return false;
  }

  const std::string logs_ = ovx_test::CallLogFolder("ovx_api_receive_statistics_test");
  Endpoint sending_, receiving_;
  OVX_V_HANDLE capture_ = nullptr;
};

TEST_P(ReceiveStatisticsTest, EachDecoderCountsWhatItsTransportKnows) {
  const unsigned call = GetParam().call;
  // Some fields are of the moment (what the jitter buffer holds) and some readings clear what they read:
  // each field is summed over the readings.
  std::vector<uint64_t> sums[2];
  for (auto& sum : sums) sum.assign(Fields().size(), 0);
  const auto read_both = [&] {
    const OVX_V_DEC_CHR_STATISTICS_MCU records[2] = {Read(receiving_), Read(sending_)};
    for (int who = 0; who < 2; ++who) {
      for (size_t i = 0; i < Fields().size(); ++i) sums[who][i] += Fields()[i].read(records[who]);
    }
    for (const auto& record : records) {
      // The lowest repair time is never above the highest, not even before the first repair.
      EXPECT_LE(record.uiMinChannelDecodeDelay, record.uiMaxChannelDecodeDelay);
      // Of the packets lost, some may come later (resent).
      EXPECT_LE(record.uiRealLostPktCounts, record.uiNetLostPktCounts);
    }
  };
  const auto all_counted = [&] {
    for (size_t i = 0; i < Fields().size(); ++i) {
      const Field& f = Fields()[i];
      if ((f.calls & call) != 0 && sums[f.counts_on == Who::kReceiving ? 0 : 1][i] == 0) return false;
    }
    return true;
  };
  // The call runs on the real clock; the limit only ends a wait for counts that never come.
  const Clock::time_point give_up = Clock::now() + 60s;
  uint32_t number = 0;
  bool requested = false;
  while (Clock::now() < give_up) {
    FeedPicture(capture_, number++);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
    if (!requested && pictures.load() >= 5) {
      // A key frame asked for by the application goes out as a request of the receiving end.
      EXPECT_EQ(OVX_V_Decoder_RequestIDR_MCU(receiving_.decoder), 0);
      requested = true;
    }
    if (number % 15 == 0) read_both();
    if (requested && all_counted() && number >= 60 && EncodersCounted()) break;
  }
  read_both();
  {
    // The repair that went out, in the sending encoder's record.
    const OVX_V_ENC_CHR_STATISTICS_MCU sent = ReadEncoder(sending_.encoder);
    EXPECT_TRUE(EncodersCounted());
    EXPECT_EQ(sent.fKeyRedundanceRate, sent.fRefRedundanceRate);
    EXPECT_EQ(sent.fKeyRedundanceRate, sent.fNoRefRedundanceRate);
    if ((call & kNetAte) != 0) {
      // Every FEC packet sent counts: the relay only drops, so the receiver cannot count more than went out.
      EXPECT_GE(sent.uiRedBytesOut, Read(receiving_).uiRcvRedBytes);
      // Each frame packetised is of the base layer (NRI 2 or 3: the encoder codes one temporal layer), and
      // none is packetised that was not coded.
      EXPECT_EQ(sent.uiAdvancedFrameCnt, 0u);
      EXPECT_LE(sent.uiBaseFrameCnt, sent.uiEncFrameCounts);
      // Resends of earlier frames go out between newer ones: they are not frames sent again.
      EXPECT_LE(sent.uiSendFrameCounts, sent.uiEncFrameCounts);
      // The key-frame requests the receiving end's decoder counts are those its paired encoder's reports
      // carried: FIRs, which that encoder counts, and PLIs.
      const OVX_V_DEC_CHR_STATISTICS_MCU asked = Read(receiving_);
      const OVX_V_ENC_CHR_STATISTICS_MCU asking = ReadEncoder(receiving_.encoder);
      EXPECT_GE(asked.sendKeyRequestCnt, asking.uiSendFirRequestCount);
      // The sending end's decoder took no more FIRs than were sent.
      EXPECT_LE(Read(sending_).uiRcvFirRequestCount, asking.uiSendFirRequestCount);
    } else {
      EXPECT_EQ(sent.uiRedBytesOut, 0u);
      EXPECT_EQ(sent.uiNackBytesOut, 0u);
    }
    if (call == kKrtpNack) {
      EXPECT_EQ(sent.fKeyRedundanceRate, 0.0f);
    }
    if ((call & kKrtp) != 0) {
      // Resending brought back some of what the network lost: fewer packets stayed lost than the stream's
      // network analysis found missing.
      const OVX_V_DEC_CHR_STATISTICS_MCU received = Read(receiving_);
      EXPECT_LT(received.uiRealLostPktCounts, uint64_t{received.lostPktCnt});
    }
    // The application's request went out from the receiving end (EncodersCounted), not from the sender.
    EXPECT_EQ(sent.uiSendFirRequestCount, 0u);
  }
  EXPECT_GT(pictures.load(), 0);
  for (size_t i = 0; i < Fields().size(); ++i) {
    const Field& f = Fields()[i];
    SCOPED_TRACE(f.name);
    const uint64_t counting = sums[f.counts_on == Who::kReceiving ? 0 : 1][i];
    const uint64_t other = sums[f.counts_on == Who::kReceiving ? 1 : 0][i];
    if ((f.calls & call) != 0) {
      EXPECT_GT(counting, 0u);
    }
    // The other decoder's stream had none of it.
    EXPECT_EQ(other, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transports, ReceiveStatisticsTest,
    testing::Values(Mode{OVX_V_NET_ADAPT_NETATE_MCU, OVX_V_ANTI_PACKET_LOSS_RS_MCU, kNetAteSec3Nack},
                    Mode{OVX_V_NET_ADAPT_NETATE_MCU, OVX_V_ANTI_PACKET_LOSS_RS2_MCU, kNetAteSec5Nack},
                    Mode{OVX_V_NET_ADAPT_KRTP_MCU, OVX_V_ANTI_PACKET_LOSS_RERS_MCU, kKrtpRers},
                    Mode{OVX_V_NET_ADAPT_KRTP_MCU, OVX_V_ANTI_PACKET_LOSS_ARQ_MCU, kKrtpNack}),
    [](const testing::TestParamInfo<Mode>& info) {
      return std::string(info.param.transport == OVX_V_NET_ADAPT_KRTP_MCU ? "Krtp" : "NetAte") + "Protection" +
             std::to_string(info.param.protection);
    });

}  // namespace

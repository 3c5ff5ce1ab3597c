// KRTP calls between channels over two connections on a simulated clock: set-up of streams, the frame road
// in both directions with and without encryption, and the life cycle of streams, channels and connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "h264_common/sequence_parameter_set.h"
#include "krtp/pacing/pacing_sender.h"
#include "support/simulated_clock.h"
#include "support/wait.h"
#include "video_coding/codec_binding.h"
#include "video_coding/video_coding.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/i420_frame.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/krtp/krtp_transport_factory.h"
#include "video_engine/krtp_frames.h"
#include "video_engine/managers/vcm_coding.h"

namespace ovx_engine {
namespace {

// Packets a channel's sender writes, relayed by the test.
struct Capture : PacketTransport {
  int32_t SendRtp(int32_t, const uint8_t* packet, uint32_t length) override {
    std::lock_guard lock(mutex);
    rtp.emplace_back(packet, packet + length);
    return static_cast<int32_t>(length);
  }
  int32_t SendRtcp(int32_t, const uint8_t* packet, uint32_t length) override {
    std::lock_guard lock(mutex);
    rtcp.emplace_back(packet, packet + length);
    return static_cast<int32_t>(length);
  }
  std::mutex mutex;
  std::deque<std::vector<uint8_t>> rtp, rtcp;
};

// Encrypts by XOR with a running key, and adds a 4-byte tag the decryption checks and removes.
struct XorHook : DataHook {
  explicit XorHook(bool encrypt) : encrypt(encrypt) {}
  int32_t OnHookData(DataHookFrameInfo* info) override {
    if (encrypt) {
      if (info->length + 4 > info->buffer_size) return -1;
      for (uint32_t i = 0; i < info->length; ++i) info->data[i] ^= static_cast<uint8_t>(0x5A + i);
      std::fill(info->data + info->length, info->data + info->length + 4, 0xEE);
      info->length += 4;
    } else {
      if (info->length < 4) return -1;
      info->length -= 4;
      for (uint32_t i = 0; i < info->length; ++i) info->data[i] ^= static_cast<uint8_t>(0x5A + i);
    }
    return 0;
  }
  const bool encrypt;
};

class KrtpRoadTest : public ::testing::Test {
 protected:
  struct Side {
    std::unique_ptr<ViEChannel> encoder, decoder;
    Capture encoder_wire;
    uint32_t connection = 0;
  };

  KrtpRoadTest() : factory_(clock_, nullptr, Options()) {}
  static KrtpModeOptions Options() {
    KrtpModeOptions options;
    options.run_threads = false;
    options.with_coding = false;
    return options;
  }

  std::unique_ptr<ViEChannel> NewChannel(int32_t id, bool decoder, ChannelDataType type) {
    ChannelConfig config;
    config.channel_id = id;
    config.decoder = decoder;
    config.data_type = type;
    auto channel = std::make_unique<ViEChannel>(config, clock_, nullptr);
    channel->SetTransport(decoder ? factory_.CreateReceive(*channel, type) : factory_.CreateSend(*channel, type));
    channel->Init();
    return channel;
  }
  static ViEKrtpChannel& T(ViEChannel& channel) { return static_cast<ViEKrtpChannel&>(*channel.transport()); }

  // Alice sends media on a send connection (E of type 0 with Dr of type 2); Bob receives it on a receive
  // connection (Er of type 2 with D of type 0).
  void SetUpCall(uint32_t protect_type = 20, DataHook* encrypt = nullptr, DataHook* decrypt = nullptr) {
    alice_.encoder = NewChannel(0, false, ChannelDataType::kRtpAndRtcp);
    alice_.decoder = NewChannel(1, true, ChannelDataType::kRtcpOnly);
    bob_.encoder = NewChannel(2, false, ChannelDataType::kRtcpOnly);
    bob_.decoder = NewChannel(3, true, ChannelDataType::kRtpAndRtcp);
    alice_.encoder->sender().RegisterSendTransport(&alice_.encoder_wire);
    bob_.encoder->sender().RegisterSendTransport(&bob_.encoder_wire);

    OVX_V_NetATE_SEND_PARAMS_STRU send{};
    send.ucPayloadType = 96;
    send.uiMaxPktLen = 1200;
    send.eProtectType = protect_type;
    send.eCodecType = codec_;
    send.uiLocalRtpSSRC = 0x1111;
    send.uiLocalRtcpSSRC = 0x2222;
    send.bEnableLtrf = 1;
    T(*alice_.encoder).SetSendParams(send);
    OVX_V_NetATE_RECV_PARAMS_STRU recv{};
    recv.uiPayloadType = 96;
    recv.eCodecType = codec_;
    recv.eProtectType = protect_type;
    T(*bob_.decoder).SetRecvParams(recv);

    // The hooks decide the streams' end-to-end encryption when the streams are made.
    if (encrypt != nullptr) T(*alice_.encoder).SetEncryptHook(encrypt);
    if (decrypt != nullptr) T(*bob_.decoder).SetDecryptHook(decrypt);
    if (before_streams_) before_streams_();
    ASSERT_EQ(factory_.CreateConnection(0, alice_.connection), 0);
    ASSERT_EQ(factory_.CreateConnection(1, bob_.connection), 0);
    ASSERT_EQ(factory_.AddConnectionStream(0, 1, 0, alice_.connection), 0);
    ASSERT_EQ(factory_.AddConnectionStream(2, 3, 1, bob_.connection), 0);
    T(*alice_.encoder).SetSending(true);
  }

  // Carries every packet written so far to the other side, then runs both connections for `ms`. Media
  // packets are lost at random at `loss`, and every `drop_every_`th of them when that is set.
  void Run(int64_t ms, double loss = 0) {
    for (int64_t t = 0; t < ms; ++t) {
      Relay(alice_.encoder_wire, bob_.decoder.get(), loss);
      Relay(bob_.encoder_wire, alice_.decoder.get(), 0);
      for (const auto& [side, type] : {std::pair{&alice_, ConnectionType::kSend}, {&bob_, ConnectionType::kReceive}}) {
        if (auto connection = factory_.connections().GetConnection(type, side->connection)) connection->KrtpProcess();
      }
      clock_.AdvanceMs(1);
      Drain();
    }
  }
  // Packets for a channel that is gone are dropped.
  void Relay(Capture& wire, ViEChannel* to, double loss) {
    std::deque<std::vector<uint8_t>> rtp, rtcp;
    {
      std::lock_guard lock(wire.mutex);
      rtp.swap(wire.rtp);
      rtcp.swap(wire.rtcp);
    }
    for (auto& packet : rtp) {
      wire_bytes_.insert(wire_bytes_.end(), packet.begin(), packet.end());
      const bool dropped = drop_every_ != 0 && &wire == &alice_.encoder_wire && ++media_packets_ % drop_every_ == 0;
      if (std::uniform_real_distribution<double>(0, 1)(random_) < loss || dropped || to == nullptr) continue;
      if (&wire == &alice_.encoder_wire && packet.size() >= 4)
        last_media_seq_ = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
      to->receiver().InsertRTPPacket(packet.data(), static_cast<uint32_t>(packet.size()));
    }
    if (to == nullptr) return;
    // Bob's reports reach Alice `report_delay_ms_` late, which is the round trip she measures.
    const bool delayed = &wire == &bob_.encoder_wire && report_delay_ms_ > 0;
    for (auto& packet : rtcp) {
      if (delayed) {
        late_reports_.emplace_back(clock_.NowMs() + report_delay_ms_, std::move(packet));
      } else {
        to->receiver().InsertRTCPPacket(packet.data(), static_cast<uint32_t>(packet.size()));
      }
    }
    while (delayed && !late_reports_.empty() && late_reports_.front().first <= clock_.NowMs()) {
      const std::vector<uint8_t>& packet = late_reports_.front().second;
      to->receiver().InsertRTCPPacket(packet.data(), static_cast<uint32_t>(packet.size()));
      late_reports_.pop_front();
    }
  }
  void Drain() {
    std::vector<uint8_t>& buffer = frame_buffer_;
    KrtpFrameInfo frame;
    while (T(*bob_.decoder).GetFrame(buffer.data(), static_cast<uint32_t>(buffer.size()), frame) == 1) {
      const uint32_t length =
          T(*bob_.decoder).DecryptFrame(buffer.data(), static_cast<uint32_t>(buffer.size()), frame.length);
      received_.emplace_back(buffer.begin(), buffer.begin() + length);
      if (frame.frameType == kKrtpFrameKey) last_key_ts_ = frame.timestamp;
    }
  }
  int32_t Send(uint32_t number, uint32_t bytes, bool key) {
    frame_num_ = key ? 0 : frame_num_ + 1;
    const std::vector<uint8_t> frame =
        codec_ == 2 ? H265Frame(number, bytes, key, frame_num_) : Frame(number, bytes, key, frame_num_);
    EncodedFrameInfo info;
    info.frame_type = key ? kEncodedKeyFrame : kEncodedDeltaFrame;
    info.time_stamp = 3000 * number;
    info.width = 320;
    info.height = 240;
    bool drop = false;
    sent_.push_back(frame);
    return T(*alice_.encoder).PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), info, drop);
  }
  // Sends a delta frame and returns a copy of its first packet, which the pacer lets out within a few
  // milliseconds; the copy is a resend to hand the receiver later. Empty when none came.
  std::vector<uint8_t> SendAndCopyFirstPacket(uint32_t number) {
    std::vector<uint8_t> copy;
    if (Send(number, 2500, false) != 0) return copy;
    for (int ms = 0; ms < 50 && copy.empty(); ++ms) {
      factory_.connections().GetConnection(ConnectionType::kSend, alice_.connection)->KrtpProcess();
      clock_.AdvanceMs(1);
      std::lock_guard lock(alice_.encoder_wire.mutex);
      if (!alice_.encoder_wire.rtp.empty()) copy = alice_.encoder_wire.rtp.front();
    }
    return copy;
  }

  // Sends a key frame whose SPS codes 640x368: the padded size of 640x360, or a picture of 640x368.
  void SendPaddedKeyFrame(uint32_t number) {
    std::vector<uint8_t> frame;
    Bits sps;
    sps.U(66, 8).U(0xC0, 8).U(30, 8).Ue(0).Ue(0).Ue(2).Ue(1).U(0, 1).Ue(39).Ue(22).U(1, 1).U(1, 1).U(0, 1).U(0, 1);
    AppendUnit(frame, {0x67}, sps.Close());
    // The rest of a key frame behind its own SPS.
    const std::vector<uint8_t> key = Frame(number, 3000, true);
    const uint8_t start[4] = {0, 0, 0, 1};
    frame.insert(frame.end(), std::search(key.begin() + 4, key.end(), start, start + 4), key.end());
    frame_num_ = 0;
    EncodedFrameInfo info;
    info.frame_type = kEncodedKeyFrame;
    info.time_stamp = 3000 * number;
    info.width = 640;
    info.height = 368;
    bool drop = false;
    sent_.push_back(frame);
    ASSERT_EQ(T(*alice_.encoder).PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), info, drop), 0);
  }
  // The rows a decoder shows of the SPS that opens a received frame, and whether it arrived as it was sent.
  struct ShownSps {
    uint32_t height = 0;
    bool as_sent = false;
  };
  ShownSps ReceivedSps(size_t i) const {
    const auto got = NalUnits(received_.at(i)), sent = NalUnits(sent_.at(i));
    std::vector<uint8_t> rbsp;
    ovx_bitstream::RemoveEmulationPrevention(std::span<const uint8_t>(got.at(0)).subspan(1), rbsp);
    const auto parsed = ovx_h264::ParseH264Sps(rbsp);
    if (!parsed) return {};
    return {parsed->height_mbs * 16 - 2 * (parsed->crop_top + parsed->crop_bottom), got.at(0) == sent.at(0)};
  }

  ovx_test::SimulatedClock clock_;
  VieKrtpChannelManager factory_;
  std::function<void()> before_streams_;  // run by SetUpCall before the streams are made
  Side alice_, bob_;
  std::vector<std::vector<uint8_t>> sent_, received_;
  std::vector<uint8_t> wire_bytes_;
  std::mt19937 random_{7};
  uint32_t frame_num_ = 0;
  uint32_t codec_ = 1;  // of the network-adaptation records: 1 H.264, 2 H.265
  uint32_t drop_every_ = 0;
  uint64_t media_packets_ = 0;
  uint16_t last_media_seq_ = 0;  // of the newest media packet Bob was given
  int64_t report_delay_ms_ = 0;
  std::optional<uint32_t> last_key_ts_;  // of the newest key frame Bob got
  std::deque<std::pair<int64_t, std::vector<uint8_t>>> late_reports_;
  std::vector<uint8_t> frame_buffer_ = std::vector<uint8_t>(KrtpFrameDecoder::kFrameBufferBytes);
};

TEST_F(KrtpRoadTest, StreamsNeedTheirRolesAndDecoderTakesTheEncodersSsrcs) {
  alice_.encoder = NewChannel(0, false, ChannelDataType::kRtpAndRtcp);
  alice_.decoder = NewChannel(1, true, ChannelDataType::kRtcpOnly);
  OVX_V_NetATE_SEND_PARAMS_STRU send{};
  send.uiLocalRtpSSRC = 77;
  send.uiLocalRtcpSSRC = 78;
  T(*alice_.encoder).SetSendParams(send);
  uint32_t send_id = 0, receive_id = 0;
  ASSERT_EQ(factory_.CreateConnection(0, send_id), 0);
  ASSERT_EQ(factory_.CreateConnection(1, receive_id), 0);
  // Both types share one sequence of ids.
  EXPECT_EQ(send_id, 1u);
  EXPECT_EQ(receive_id, 2u);
  EXPECT_EQ(factory_.CreateConnection(3, send_id), -1);

  // An upstream pair on a receive connection is refused, but the decoder has taken the SSRCs.
  EXPECT_EQ(factory_.AddConnectionStream(0, 1, 1, receive_id), -1);
  EXPECT_EQ(T(*alice_.decoder).GetLocalSSRC().rtpSsrc, 77u);
  EXPECT_EQ(factory_.AddConnectionStream(0, 1, 0, 99), -1);
  EXPECT_EQ(factory_.AddConnectionStream(1, 0, 0, send_id), -1);
  ASSERT_EQ(factory_.AddConnectionStream(0, 1, 0, send_id), 0);
  EXPECT_NE(T(*alice_.encoder).GetKrtpStream(), nullptr);
  EXPECT_EQ(T(*alice_.encoder).GetKrtpStream(), T(*alice_.decoder).GetKrtpStream());
  // A pair already streaming is not connected twice.
  EXPECT_EQ(factory_.AddConnectionStream(0, 1, 0, send_id), -1);
  EXPECT_EQ(factory_.connections().GetConnection(ConnectionType::kSend, send_id)->stream_count(), 1u);

  EXPECT_EQ(factory_.RemoveConnectionStream(0, 1, 0, send_id), 0);
  EXPECT_EQ(T(*alice_.encoder).GetKrtpStream(), nullptr);
  EXPECT_EQ(T(*alice_.decoder).GetKrtpStream(), nullptr);
  EXPECT_EQ(factory_.RemoveConnectionStream(0, 1, 0, send_id), -1);
  EXPECT_EQ(factory_.DeleteConnection(0, send_id), 0);
  EXPECT_EQ(factory_.DeleteConnection(0, send_id), -1);
  EXPECT_EQ(factory_.DeleteConnection(0, receive_id), -1);
}

TEST_F(KrtpRoadTest, FramesArriveWholeAcrossTheCall) {
  SetUpCall();
  // Key frames of every size class, deltas between, small ones that make single packets.
  const uint32_t sizes[] = {10, 300, 1199, 1201, 5000, 40000, 200000, 17};
  uint32_t number = 0;
  for (uint32_t bytes : sizes) {
    ASSERT_EQ(Send(number++, bytes, true), 0) << bytes;
    Run(34);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Send(number++, 800 + 37 * i, false), 0);
      Run(33);
    }
  }
  Run(2000);
  ASSERT_EQ(received_.size(), sent_.size());
  for (size_t i = 0; i < sent_.size(); ++i) EXPECT_EQ(received_[i], sent_[i]) << "frame " << i;
}

// The encoder pads 640x360 to 640x368 while its 16-row padding is on, as it is unless switched off: the stream
// then sends the SPS cropped back to 360 rows. With the padding off a 640x368 picture is all picture and its SPS
// goes out as it is. The switch reaches a stream made after it, one that is already sending, and the packetiser
// a codec change makes.
TEST_F(KrtpRoadTest, APaddedH264SizeIsCroppedByDefault) {
  SetUpCall();
  SendPaddedKeyFrame(0);
  Run(500);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(ReceivedSps(0).height, 360u);
  EXPECT_FALSE(ReceivedSps(0).as_sent);
}

TEST_F(KrtpRoadTest, WithoutPaddingA640x368PictureKeepsAllItsRows) {
  before_streams_ = [&] { ASSERT_EQ(T(*alice_.encoder).Set16BitCrop(false), 0); };
  SetUpCall();
  const struct {
    std::optional<bool> crop;  // the switch set before the frame, if at all
    bool new_packetiser;       // the send codec goes to H.265 and back: the stream makes its packetiser anew
    uint32_t height;
  } steps[] = {{std::nullopt, false, 368}, {true, false, 360}, {false, false, 368}, {std::nullopt, true, 368}};
  uint32_t number = 0;
  for (const auto& step : steps) {
    if (step.crop) {
      ASSERT_EQ(T(*alice_.encoder).Set16BitCrop(*step.crop), 0);
    }
    if (step.new_packetiser) {
      OVX_V_NetATE_SEND_PARAMS_STRU send{};
      T(*alice_.encoder).GetSendParams(send);
      for (const uint32_t codec : {2u, 1u}) {
        send.eCodecType = codec;
        T(*alice_.encoder).SetSendParams(send);
        EXPECT_EQ(T(*alice_.encoder).GetCodecParams().codecType, static_cast<int32_t>(codec));
      }
    }
    SendPaddedKeyFrame(number);
    number += 10;
    Run(500);
    ASSERT_EQ(received_.size(), sent_.size());
    EXPECT_EQ(ReceivedSps(received_.size() - 1).height, step.height) << "frame " << received_.size() - 1;
    EXPECT_EQ(ReceivedSps(received_.size() - 1).as_sent, step.height == 368) << "frame " << received_.size() - 1;
  }
}

TEST_F(KrtpRoadTest, ResendsRepairLossOnTheWay) {
  SetUpCall(20);
  uint32_t number = 0;
  for (int second = 0; second < 6; ++second) {
    for (int f = 0; f < 30; ++f) {
      const bool key = number == 0;
      ASSERT_EQ(Send(number, key ? 12000 : 2500, key), 0);
      ++number;
      // The call starts clean: what is lost before the first packet arrives cannot be asked for.
      Run(33, number > 3 ? 0.1 : 0);
    }
  }
  Run(3000);
  ASSERT_EQ(received_.size(), sent_.size());
  for (size_t i = 0; i < sent_.size(); ++i) EXPECT_EQ(received_[i], sent_[i]) << "frame " << i;
}

// The receiver rebuilds a frame with start codes of its own: what must arrive are the NAL units.
TEST_F(KrtpRoadTest, H265FramesArriveWholeAndLossIsRepaired) {
  codec_ = 2;
  SetUpCall(20);
  uint32_t number = 0;
  for (uint32_t bytes : {100u, 1201u, 40000u, 200000u}) {
    ASSERT_EQ(Send(number++, bytes, true), 0) << bytes;
    Run(34);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Send(number++, 10 + 450 * i, false), 0);
      Run(33);
    }
  }
  for (int f = 0; f < 90; ++f) {
    ASSERT_EQ(Send(number++, 2500, false), 0);
    Run(33, 0.1);
  }
  Run(3000);
  EXPECT_EQ(T(*bob_.decoder).GetCodecParams().codecType, kKrtpCodecH265);
  ASSERT_EQ(received_.size(), sent_.size());
  for (size_t i = 0; i < sent_.size(); ++i) EXPECT_EQ(NalUnits(received_[i]), NalUnits(sent_[i])) << "frame " << i;
}

// A codec switch under loss: a resend of an H.264 packet that the receiver gets after the first H.265 packets
// leaves the stream on H.265, so every H.265 frame behind it still arrives; also when the application, told of
// H.265 ahead, then set the running codec's parameters again, so that H.264 is the codec it named last.
class KrtpLateResendTest : public KrtpRoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KrtpLateResendTest, ALateResendOfTheOldCodecLeavesTheStreamOnTheNewOne) {
  SetUpCall(20);
  OVX_V_NetATE_RECV_PARAMS_STRU running{};
  T(*bob_.decoder).GetRecvParams(running);
  OVX_V_NetATE_RECV_PARAMS_STRU next{};
  next.uiPayloadType = 97;
  next.eCodecType = 2;
  next.eProtectType = 20;
  T(*bob_.decoder).SetRecvParams(next);
  if (GetParam()) T(*bob_.decoder).SetRecvParams(running);
  uint32_t number = 0;
  for (int f = 0; f < 4; ++f) {
    ASSERT_EQ(Send(number++, f == 0 ? 12000 : 2500, f == 0), 0);
    Run(33);
  }
  const std::vector<uint8_t> late = SendAndCopyFirstPacket(number++);
  ASSERT_FALSE(late.empty());
  Run(300);

  OVX_V_NetATE_SEND_PARAMS_STRU send{};
  T(*alice_.encoder).GetSendParams(send);
  send.ucPayloadType = 97;
  send.eCodecType = 2;
  T(*alice_.encoder).SetSendParams(send);
  codec_ = 2;
  const size_t h264_frames = sent_.size();
  for (int f = 0; f < 30; ++f) {
    ASSERT_EQ(Send(number++, f == 0 ? 12000 : 2500, f == 0), 0);
    Run(33);
    // The resend comes in twice among the first H.265 frames.
    if (f == 1 || f == 3) bob_.decoder->receiver().InsertRTPPacket(late.data(), static_cast<uint32_t>(late.size()));
  }
  Run(2000);
  EXPECT_EQ(T(*bob_.decoder).GetCodecParams().codecType, kKrtpCodecH265);
  ASSERT_EQ(received_.size(), sent_.size());
  for (size_t i = h264_frames; i < sent_.size(); ++i) {
    EXPECT_EQ(NalUnits(received_[i]), NalUnits(sent_[i])) << "frame " << i;
  }
}
INSTANTIATE_TEST_SUITE_P(Named, KrtpLateResendTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TheOldCodecLast" : "TheNewCodecLast"; });

// The sender stops, takes H.265 and starts again: its numbering starts again at 0, far behind the newest
// H.264 packet. The receiver takes the new packets as the new codec's, not as late resends of the old one,
// whether the application tells it of the new codec at the switch or had told it before the call; and a
// resend of the old codec, now numbered ahead of the new packets, leaves it on the new codec. Every frame of
// the new codec arrives.
class KrtpRestartTest : public KrtpRoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KrtpRestartTest, ACodecChangeWithTheNumberingStartedAgainReachesTheNewCodec) {
  const bool told_at_switch = GetParam();
  SetUpCall(20);
  OVX_V_NetATE_RECV_PARAMS_STRU next{};
  next.uiPayloadType = 97;
  next.eCodecType = 2;
  next.eProtectType = 20;
  if (!told_at_switch) T(*bob_.decoder).SetRecvParams(next);
  uint32_t number = 0;
  for (int f = 0; f < 60; ++f) {
    ASSERT_EQ(Send(number++, f == 0 ? 12000 : 2500, f == 0), 0);
    Run(33);
  }
  Run(500);
  ASSERT_GT(last_media_seq_, 100);
  ASSERT_EQ(received_.size(), sent_.size());
  {
    std::lock_guard lock(alice_.encoder_wire.mutex);
    ASSERT_EQ(alice_.encoder_wire.rtp.size(), 0u);
  }
  // A copy of the old codec's newest packet is the resend that comes after the switch.
  const std::vector<uint8_t> late = SendAndCopyFirstPacket(number++);
  ASSERT_FALSE(late.empty());
  Run(300);

  T(*alice_.encoder).SetSending(false);
  OVX_V_NetATE_SEND_PARAMS_STRU send{};
  T(*alice_.encoder).GetSendParams(send);
  send.ucPayloadType = 97;
  send.eCodecType = 2;
  T(*alice_.encoder).SetSendParams(send);
  if (told_at_switch) T(*bob_.decoder).SetRecvParams(next);
  T(*alice_.encoder).SetSending(true);
  codec_ = 2;
  ASSERT_EQ(received_.size(), sent_.size());
  const size_t h264_frames = sent_.size();
  for (int f = 0; f < 90; ++f) {
    ASSERT_EQ(Send(number++, f == 0 ? 12000 : 2500, f == 0), 0);
    // The new numbering's losses are asked for and resent under its own numbers.
    Run(33, f > 3 ? 0.1 : 0);
    if (f == 0) {
      ASSERT_LT(last_media_seq_, 20) << "the numbering did not start again";
      EXPECT_EQ(T(*bob_.decoder).GetCodecParams().codecType, kKrtpCodecH265);
    }
    if (f == 2 || f == 5) {
      bob_.decoder->receiver().InsertRTPPacket(late.data(), static_cast<uint32_t>(late.size()));
      EXPECT_EQ(T(*bob_.decoder).GetCodecParams().codecType, kKrtpCodecH265) << "frame " << f;
    }
  }
  Run(2000);
  // Every frame of the new codec arrives whole, the first ones too, though numbered behind the old newest.
  ASSERT_EQ(received_.size(), sent_.size());
  for (size_t i = h264_frames; i < sent_.size(); ++i) {
    EXPECT_EQ(NalUnits(received_[i]), NalUnits(sent_[i])) << "frame " << i;
  }
}
INSTANTIATE_TEST_SUITE_P(Told, KrtpRestartTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AtTheSwitch" : "BeforeTheCall"; });

// The encoder is given H.265 on payload type 97 while it sends: its next frames are cut and labelled as H.265
// at once, before the application hands the network parameters again, and arrive whole.
TEST_F(KrtpRoadTest, ASendCodecChangeTakesTheStreamToTheNewCodecAtOnce) {
  SetUpCall(20);
  OVX_V_NetATE_RECV_PARAMS_STRU next{};
  next.uiPayloadType = 97;
  next.eCodecType = 2;
  next.eProtectType = 20;
  T(*bob_.decoder).SetRecvParams(next);
  uint32_t number = 0;
  for (int f = 0; f < 10; ++f) {
    ASSERT_EQ(Send(number++, f == 0 ? 12000 : 2500, f == 0), 0);
    Run(33);
  }
  Run(500);
  ASSERT_EQ(received_.size(), sent_.size());

  VideoCodec codec;
  codec.codecType = kVideoCodecH265Soft;
  codec.plType = 97;
  codec.width = 320;
  codec.height = 240;
  codec.maxFramerate = 30;
  codec.startBitrate = codec.maxBitrate = 1500;
  ASSERT_EQ(alice_.encoder->SetSendCodec(codec, false), 0);
  EXPECT_EQ(T(*alice_.encoder).GetCodecParams().bitRate, 1500u);
  codec_ = 2;
  const size_t h264_frames = sent_.size();
  for (int f = 0; f < 20; ++f) {
    ASSERT_EQ(Send(number++, f == 0 ? 12000 : 2500, f == 0), 0);
    Run(33);
  }
  Run(2000);
  EXPECT_EQ(T(*bob_.decoder).GetCodecParams().codecType, kKrtpCodecH265);
  ASSERT_EQ(received_.size(), sent_.size());
  for (size_t i = h264_frames; i < sent_.size(); ++i) {
    EXPECT_EQ(NalUnits(received_[i]), NalUnits(sent_[i])) << "frame " << i;
  }
  // The receive status names the codec that arrives.
  NetStatus status;
  ASSERT_EQ(T(*bob_.decoder).GetRecvNetStatus(0, status), 0);
  EXPECT_EQ(status.codec_type, static_cast<uint32_t>(kKrtpCodecH265));
  // The network parameters that follow name the same codec: nothing changes.
  OVX_V_NetATE_SEND_PARAMS_STRU send{};
  T(*alice_.encoder).GetSendParams(send);
  send.ucPayloadType = 97;
  send.eCodecType = 2;
  T(*alice_.encoder).SetSendParams(send);
  for (int f = 0; f < 5; ++f) {
    ASSERT_EQ(Send(number++, 2500, false), 0);
    Run(33);
  }
  Run(500);
  ASSERT_EQ(received_.size(), sent_.size());
}

// A bandwidth probe sends the key frame that starts it again and again, each time 70000 ticks later, far ahead
// of the encoder's clock. The receiver has put out the probe's frames: the encoder's frames after the probe
// still reach it, their time stamps going on after the probe's.
TEST_F(KrtpRoadTest, FramesAfterABandwidthProbeAreOutputBehindTheProbesFrames) {
  SetUpCall(20);
  uint32_t number = 0;
  for (int f = 0; f < 10; ++f) {
    ASSERT_EQ(Send(number++, f == 0 ? 12000 : 2500, f == 0), 0);
    Run(33);
  }
  Run(500);
  ASSERT_EQ(received_.size(), sent_.size());

  T(*alice_.encoder).SetFlowCtrlBitrate(3000);
  ASSERT_EQ(Send(number++, 3000, true), -2);
  sent_.pop_back();
  // The probe steps in real time on its own thread; its frames arrive whole.
  const size_t before_probe = received_.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received_.size() < before_probe + 3 && std::chrono::steady_clock::now() < deadline) Run(10);
  ASSERT_GE(received_.size(), before_probe + 3);
  T(*alice_.encoder).SetSending(false);
  ASSERT_FALSE(T(*alice_.encoder).bandwidth_probe_running());
  T(*alice_.encoder).SetSending(true);
  // What came of the probe is not the encoder's.
  Run(500);
  received_.resize(before_probe);

  const size_t after_probe = sent_.size();
  for (int f = 0; f < 30; ++f) {
    ASSERT_EQ(Send(number++, f == 0 ? 12000 : 2500, f == 0), 0);
    Run(33);
  }
  // The probe's time stamps, 70000 ticks in 70 ms, have raised the receiver's jitter estimate: the frames come
  // out late at first, and all of them.
  Run(8000);
  ASSERT_EQ(received_.size(), sent_.size());
  for (size_t i = after_probe; i < sent_.size(); ++i) EXPECT_EQ(received_[i], sent_[i]) << "frame " << i;
}

// Every ninth media packet is lost once the call runs: forward error correction alone repairs it, without a
// resend, and the send status shows the packet rate and the redundancy the correction adds.
struct ProtectionCase {
  const char* name;
  uint32_t protect_type;
  bool all_arrive;
  bool fec;
  bool resends;
};
void PrintTo(const ProtectionCase& c, std::ostream* out) { *out << c.name; }
class KrtpProtectionTest : public KrtpRoadTest, public ::testing::WithParamInterface<ProtectionCase> {};

TEST_P(KrtpProtectionTest, LossIsRepairedByTheChosenProtection) {
  const ProtectionCase c = GetParam();
  SetUpCall(c.protect_type);
  for (uint32_t number = 0; number < 180; ++number) {
    ASSERT_EQ(Send(number, number == 0 ? 12000 : 3000, number == 0), 0);
    if (number == 60) drop_every_ = 9;
    Run(33);
  }
  Run(3000);
  EXPECT_EQ(received_.size() == sent_.size(), c.all_arrive) << received_.size();
  for (size_t i = 0; i < std::min(sent_.size(), received_.size()); ++i) {
    EXPECT_EQ(received_[i], sent_[i]) << "frame " << i;
  }
  KrtpSendStatistics stack;
  ASSERT_EQ(T(*alice_.encoder).GetKrtpStream()->GetSendStatistics(stack), 0);
  EXPECT_EQ(stack.resendCount > 0, c.resends);
  EXPECT_EQ(stack.pacedOutFec > 0, c.fec);
  NetStatus status;
  ASSERT_EQ(T(*alice_.encoder).GetSendStatus(0, status), 0);
  // Three media packets a frame at 30 frames a second, and the correction's own.
  EXPECT_GE(status.packet_rate, 90u);
  EXPECT_EQ(status.redundancy_pct > 0, c.fec);
  EXPECT_EQ(status.redundancy_pct, stack.fecRate);
  if (c.fec) {
    EXPECT_GE(status.packet_rate, 110u);
  }
}

INSTANTIATE_TEST_SUITE_P(Protections, KrtpProtectionTest,
                         ::testing::Values(ProtectionCase{"none", 0, false, false, false},
                                           ProtectionCase{"sec3", 10, true, true, false},
                                           ProtectionCase{"resends", 20, true, false, true},
                                           ProtectionCase{"rers_with_resends", 40, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KrtpRoadTest, EncryptedFramesNeverShowTheirBytesOnTheWire) {
  XorHook encrypt(true), decrypt(false);
  SetUpCall(20, &encrypt, &decrypt);
  for (uint32_t n = 0; n < 20; ++n) {
    ASSERT_EQ(Send(n, n % 10 == 0 ? 9000 : 1500, n % 10 == 0), 0);
    Run(33);
  }
  Run(1000);
  ASSERT_EQ(received_.size(), sent_.size());
  for (size_t i = 0; i < sent_.size(); ++i) EXPECT_EQ(received_[i], sent_[i]) << "frame " << i;
  // No 16 bytes of any frame's body travel in clear.
  for (const auto& frame : sent_) {
    auto found = std::search(wire_bytes_.begin(), wire_bytes_.end(), frame.begin() + 6, frame.begin() + 22);
    EXPECT_EQ(found, wire_bytes_.end());
  }
}

TEST_F(KrtpRoadTest, KeyFramePacketsCarryTheServiceStreamIdAndPadding) {
  SetUpCall();
  T(*alice_.encoder).SetRTPExtHeadStreamID(0, 6, 0xA1B2C3D4E5F60718ull);
  T(*alice_.encoder).SetPaddingSwitch(true);
  ASSERT_EQ(factory_.UpdateRtpStreamTypePadding(0, 1), 0);
  EXPECT_EQ(factory_.UpdateRtpStreamTypePadding(40, 1), -1);
  ASSERT_EQ(Send(0, 3000, true), 0);
  ASSERT_EQ(Send(1, 700, false), 0);
  std::vector<std::vector<uint8_t>> wire;
  for (int t = 0; t < 200; ++t) {
    {
      std::lock_guard lock(alice_.encoder_wire.mutex);
      for (auto& p : alice_.encoder_wire.rtp) wire.push_back(p);
    }
    Run(1);
  }
  Run(500);
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0], sent_[0]);
  EXPECT_EQ(received_[1], sent_[1]);
  // The receiving channel learned the stream type from the trailer.
  EXPECT_EQ(T(*bob_.decoder).stream_type(), 1u);
  int key_packets = 0, delta_packets = 0;
  const uint8_t element[9] = {0x6A, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
  for (const auto& p : wire) {
    const bool has_element = std::search(p.begin(), p.end(), element, element + 9) != p.end();
    ASSERT_TRUE(p[0] & 0x20);
    const uint8_t count = p.back();
    const bool has_id1 = count == 14;
    if (RtpTimestamp(p.data()) == 0) {
      ++key_packets;
      EXPECT_TRUE(has_element);
      EXPECT_TRUE(has_id1);
    } else {
      ++delta_packets;
      EXPECT_FALSE(has_element);
      EXPECT_EQ(count, 5);
    }
  }
  EXPECT_GE(key_packets, 3);
  EXPECT_EQ(delta_packets, 1);

  // A malformed trailer from the network changes no slot: a count below the smallest trailer, one past the
  // payload, a missing marker.
  for (int fault = 0; fault < 3; ++fault) {
    std::vector<uint8_t> bad = wire.back();
    if (fault == 0) bad.back() = 2;
    if (fault == 1) bad.back() = 250;
    if (fault == 2) bad[bad.size() - 5] = 0;
    bob_.decoder->receiver().InsertRTPPacket(bad.data(), static_cast<uint32_t>(bad.size()));
    EXPECT_EQ(T(*bob_.decoder).stream_type(), 1u) << fault;
  }

  // The decoder measures freezes only of a main stream (type 0) whose sender says it sends.
  EXPECT_FALSE(T(*bob_.decoder).freeze_calc());
  ASSERT_EQ(factory_.UpdateRemoteStreamStatus(3, 0), 0);
  EXPECT_FALSE(T(*bob_.decoder).freeze_calc());
  ASSERT_EQ(factory_.UpdateRtpStreamTypePadding(0, 0), 0);
  ASSERT_EQ(Send(2, 700, false), 0);
  Run(200);
  EXPECT_EQ(T(*bob_.decoder).stream_type(), 0u);
  EXPECT_TRUE(T(*bob_.decoder).freeze_calc());
}

struct PaddingCount : PaddingDataChangeNotifyCallback {
  void PaddingDataChangeNotify(int32_t, const uint8_t*, uint32_t) override { ++calls; }
  int calls = 0;
};

// Only a decoder channel hears the peer's padding data; its own callback takes the stream type, 0 to 2.
TEST_F(KrtpRoadTest, DecoderChannelsKeepPaddingCallbacksForIdsOneToFifteen) {
  SetUpCall();
  PaddingCount count;
  const uint8_t value = 1;
  EXPECT_EQ(T(*alice_.encoder).RegisterPaddingDataChangeNotifyCallback(3, &count), 0);
  T(*alice_.encoder).padding().SetPaddingData(3, &value, 1);
  EXPECT_EQ(count.calls, 0);
  EXPECT_EQ(T(*alice_.encoder).DeRegisterPaddingDataChangeNotifyCallback(3), 0);

  ViEKrtpChannel& bob = T(*bob_.decoder);
  for (int32_t id : {0, 16, -1}) {
    EXPECT_EQ(bob.RegisterPaddingDataChangeNotifyCallback(id, &count), -1) << id;
    EXPECT_EQ(bob.DeRegisterPaddingDataChangeNotifyCallback(id), -1) << id;
  }
  ASSERT_EQ(bob.RegisterPaddingDataChangeNotifyCallback(3, &count), 0);
  bob.padding().SetPaddingData(3, &value, 1);
  bob.padding().SetPaddingData(3, &value, 1);
  EXPECT_EQ(count.calls, 1);
  ASSERT_EQ(bob.DeRegisterPaddingDataChangeNotifyCallback(3), 0);
  bob.padding().SetPaddingData(3, nullptr, 0);
  EXPECT_EQ(count.calls, 1);

  const uint8_t types[] = {2, 3, 0};
  const uint32_t expected[] = {2, 2, 0};
  for (size_t i = 0; i < 3; ++i) {
    bob.padding().SetPaddingData(2, &types[i], 1);
    EXPECT_EQ(bob.stream_type(), expected[i]) << int{types[i]};
  }
  bob.padding().SetPaddingData(2, &types[0], 1);
  bob.padding().SetPaddingData(2, nullptr, 0);
  EXPECT_EQ(bob.stream_type(), 0u);
}

TEST_F(KrtpRoadTest, BweParamsGoToTheNamedConnectionWithTheCurrentBandwidth) {
  uint32_t send_id = 0, receive_id = 0;
  ASSERT_EQ(factory_.CreateConnection(0, send_id), 0);
  ASSERT_EQ(factory_.CreateConnection(1, receive_id), 0);
  BweParams params;
  params.start_kbps = 800;
  params.min_kbps = 100;
  params.max_kbps = 3000;
  params.connection_id = receive_id;
  params.connection_type = 1;
  ASSERT_EQ(factory_.SetBweParams(params), 0);
  NetInfoStatistics stats;
  factory_.GetRecvNetInfoStatistics(receive_id, stats);
  EXPECT_EQ(stats.bandwidth_kbps, 800u);
  // The receive connection's id with the send type names no connection.
  params.connection_type = 0;
  EXPECT_EQ(factory_.SetBweParams(params), -1);
  params.connection_id = 99;
  EXPECT_EQ(factory_.SetBweParams(params), -1);
}

TEST_F(KrtpRoadTest, SsrcsSetOnAStreamingChannelReachTheWire) {
  SetUpCall();
  ChannelTransport& transport = *alice_.encoder->transport();
  ASSERT_EQ(transport.SetLocalSSRC(0xABCD0001u, 0xABCD0002u), 0);
  ASSERT_EQ(transport.SetRemoteSSRC(0xABCD0001u, 0xABCD0002u), 0);
  ASSERT_EQ(Send(0, 2500, true), 0);
  std::vector<uint32_t> ssrcs;
  for (int t = 0; t < 300; ++t) {
    {
      std::lock_guard lock(alice_.encoder_wire.mutex);
      for (auto& p : alice_.encoder_wire.rtp) ssrcs.push_back(p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11]);
    }
    Run(1);
  }
  ASSERT_FALSE(ssrcs.empty());
  for (uint32_t ssrc : ssrcs) EXPECT_EQ(ssrc, 0xABCD0001u);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], sent_[0]);
}

TEST_F(KrtpRoadTest, ChrStatisticsCarryTheStreamsFigures) {
  SetUpCall();
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(Send(i, 900, i == 0), 0);
  Run(500);
  ASSERT_EQ(received_.size(), 5u);
  // A packet of a payload type with no codec is refused before the stream.
  std::vector<uint8_t> stray(40, 0);
  stray[0] = 0x80;
  stray[1] = 100;
  bob_.decoder->receiver().InsertRTPPacket(stray.data(), static_cast<uint32_t>(stray.size()));

  ChrSendStatistics sent = alice_.encoder->sender().Statistics();
  T(*alice_.encoder).AddChrSendStatistics(sent, nullptr);
  EXPECT_EQ(sent.frames_sent, 5u);
  // What went into the stream, and the stack's own figures of it.
  uint64_t bytes = 0;
  for (const auto& frame : sent_) bytes += frame.size();
  EXPECT_EQ(sent.input_bytes, bytes);
  EXPECT_EQ(sent.frames_input, 5u);
  EXPECT_GE(sent.paced_in_media, 5u);
  EXPECT_EQ(sent.paced_in_resent, 0u);
  EXPECT_EQ(sent.estimate_kbps, 2000u);
  EXPECT_GT(sent.stream_kbps, 0u);
  EXPECT_LE(sent.stream_kbps, 2000u);
  // The hand-overs took no time on the test's clock.
  EXPECT_EQ(sent.input_max_ms, 0u);
  EXPECT_EQ(sent.slow_inputs, 0u);
  ChrReceiveStatistics got;
  T(*bob_.decoder).AddChrReceiveStatistics(got);
  EXPECT_EQ(got.packets_refused, 1u);
  KrtpReceiveStatistics stack;
  ASSERT_EQ(T(*bob_.decoder).GetKrtpStream()->GetReceiveStatistics(stack), 0);
  EXPECT_GE(got.packets_received, 5u);
  EXPECT_EQ(got.packets_received, stack.totalPacketNum);
  EXPECT_EQ(got.lost_packets, 0u);

  // Each connection's own figures.
  NetInfoStatistics send, receive;
  factory_.GetSendNetInfoStatistics(alice_.connection, send);
  factory_.GetRecvNetInfoStatistics(bob_.connection, receive);
  EXPECT_EQ(send.connection_packets, alice_.encoder->sender().Statistics().packets_sent);
  EXPECT_GE(send.connection_bytes, 5u * 900);
  EXPECT_EQ(send.bandwidth_kbps, 2000u);
  EXPECT_EQ(send.stream_count, 1u);
  EXPECT_GT(send.buffer_capacity, 0u);
  EXPECT_EQ(receive.connection_packets, stack.totalPacketNum);
  EXPECT_GE(receive.connection_bytes, 5u * 900);
  EXPECT_EQ(receive.stream_count, 1u);
}

// The sender reads the peer's last report: the loss it saw and how far the media sequence had come.
TEST_F(KrtpRoadTest, SentReportCarriesThePeersLossAndHighestSequence) {
  SetUpCall(0);
  drop_every_ = 10;
  for (uint32_t number = 0; number < 90; ++number) {
    ASSERT_EQ(Send(number, number == 0 ? 12000 : 3000, number == 0), 0);
    Run(33);
  }
  RtcpStatistics stats;
  ASSERT_EQ(T(*alice_.encoder).GetSentRTCPStatistics(stats), 0);
  EXPECT_GT(stats.fraction_lost, 0u);
  EXPECT_GT(stats.cumulative_lost, 0u);
  EXPECT_LT(stats.cumulative_lost, media_packets_ / 10 + 1);
  // Reports come once a second, so the highest sequence in the last one is at most a second's packets old.
  EXPECT_NE(stats.extended_max_sequence, 0u);
  EXPECT_LT(static_cast<uint16_t>(last_media_seq_ - stats.extended_max_sequence), 200u)
      << last_media_seq_ << " " << stats.extended_max_sequence;
}

// The id the application sets is what the receive side expects next: a peer's id that differs from it is
// reported again, also when the application set that id once before the peer changed it.
TEST_F(KrtpRoadTest, ServiceStreamIdChangesAreReportedAgainstTheIdLastSet) {
  SetUpCall();
  T(*bob_.decoder).SetRecvRTPExtHeadStreamID(0, 6);
  struct Heard {
    std::vector<uint64_t> ids;
    std::vector<uint64_t> users;
    std::vector<uint64_t> changes;  // the stream changes reported with a decoded picture
  } heard;
  auto record = [](void* handle, uint64_t user_id, int32_t message, void* data) {
    auto& h = *static_cast<Heard*>(handle);
    if (message == 411) {
      h.ids.push_back(*static_cast<uint64_t*>(data));
      h.users.push_back(user_id);
    }
    if (message == 412) h.changes.push_back(static_cast<DecodedSizeEvent*>(data)->stream_id);
    return 0;
  };
  EngineNotify notify{record, &heard, 55};
  // The channel keeps the application's callback itself; the stream change comes through the channel's events.
  ASSERT_TRUE(T(*bob_.decoder).RecvStreamIdChangeCallback(notify));
  bob_.decoder->SetStreamChangeNotify(notify);
  bob_.decoder->SetStreamIDLastest(7);
  T(*alice_.encoder).SetRTPExtHeadStreamID(0, 6, 9);
  ASSERT_EQ(Send(0, 1500, true), 0);
  Run(300);
  ASSERT_EQ(heard.ids, std::vector<uint64_t>{9});
  EXPECT_EQ(heard.users, std::vector<uint64_t>{55});
  EXPECT_TRUE(heard.changes.empty());
  bob_.decoder->DecoderFrameChange(320, 240);
  EXPECT_EQ(heard.changes, std::vector<uint64_t>{9});
  std::vector<uint64_t>& reported = heard.ids;
  // Back to the old id: the peer's 9 is news again.
  bob_.decoder->SetStreamIDLastest(7);
  ASSERT_EQ(Send(1, 1500, true), 0);
  Run(300);
  EXPECT_EQ(reported, (std::vector<uint64_t>{9, 9}));
}

struct IdrCount : ViEIDRRequestReceive {
  int32_t OnIdrRequestReceived() override { return ++count; }
  int count = 0;
};

// The peer's key-frame requests reach the encoder at most once in twice the round trip, and in no less than
// 200 ms, unless the application set an interval.
struct KeyFrameAnswerCase {
  int64_t round_trip_ms;
  int32_t set_interval_ms;      // -1: none set
  int64_t second_ms, third_ms;  // when the next requests leave, after the one before
};
class KrtpKeyFrameAnswerTest : public KrtpRoadTest, public testing::WithParamInterface<KeyFrameAnswerCase> {};

TEST_P(KrtpKeyFrameAnswerTest, PeerRequestsReachTheEncoderOncePerRoundTrip) {
  const KeyFrameAnswerCase& k = GetParam();
  SetUpCall();
  report_delay_ms_ = k.round_trip_ms;
  ViEEncoder encoder(0, 0, 1, clock_, alice_.encoder.get());
  IdrCount answered;
  T(*alice_.decoder).RegisterIDRRequestRec(&answered);
  if (k.set_interval_ms >= 0) T(*alice_.decoder).SetFirRespondInterval(k.set_interval_ms);
  // Without an encoder a request changes nothing, not even the timing.
  ASSERT_EQ(T(*bob_.decoder).RequestKeyFrameFromPeer(std::nullopt), 0);
  Run(k.round_trip_ms + 60);
  EXPECT_EQ(answered.count, 0);
  alice_.decoder->RegisterSendEncoder(&encoder);
  // Media and reports for a few seconds: Alice knows the round trip.
  for (uint32_t number = 0; number < 90; ++number) {
    ASSERT_EQ(Send(number, 1500, number == 0), 0);
    Run(33);
  }
  // Each request arrives a round trip's delay after it leaves, so they arrive as far apart as they leave.
  auto request = [&](int64_t after_ms) {
    Run(after_ms - k.round_trip_ms - 60);
    EXPECT_EQ(T(*bob_.decoder).RequestKeyFrameFromPeer(std::nullopt), 0);
    Run(k.round_trip_ms + 60);
    return answered.count;
  };
  EXPECT_EQ(request(k.round_trip_ms + 60), 1);
  EXPECT_EQ(request(k.second_ms), 1);  // inside the interval
  EXPECT_EQ(request(k.third_ms), 2);   // past it
  alice_.decoder->RegisterSendEncoder(nullptr);
  T(*alice_.decoder).RegisterIDRRequestRec(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Intervals, KrtpKeyFrameAnswerTest,
                         testing::Values(KeyFrameAnswerCase{0, -1, 120, 130},     // 200 ms at least
                                         KeyFrameAnswerCase{250, -1, 400, 200},   // 500 ms
                                         KeyFrameAnswerCase{0, 1000, 600, 500}),  // the application's
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// A key frame that came whole answers the decoder's requests for the pictures before it; a request for a
// later picture, one without a picture, or one for a picture far older (of the peer's earlier stream) goes out.
TEST_F(KrtpRoadTest, AWholeKeyFrameAnswersRequestsForPicturesBeforeIt) {
  SetUpCall();
  ViEEncoder encoder(0, 0, 1, clock_, alice_.encoder.get());
  IdrCount answered;
  T(*alice_.decoder).RegisterIDRRequestRec(&answered);
  alice_.decoder->RegisterSendEncoder(&encoder);
  for (uint32_t number = 0; number < 10; ++number) {
    ASSERT_EQ(Send(number, 1500, number == 0 || number == 5), 0);
    Run(33);
  }
  Run(300);
  ASSERT_TRUE(last_key_ts_.has_value());
  const uint32_t key = *last_key_ts_;
  const struct {
    std::optional<uint32_t> picture_ts;
    bool asked;
  } cases[] = {{key - 3000, false}, {key, true}, {key + 3000, true}, {std::nullopt, true}, {key - 20 * 90000, true}};
  for (const auto& c : cases) {
    const int before = answered.count;
    ASSERT_EQ(T(*bob_.decoder).RequestKeyFrameFromPeer(c.picture_ts), 0);
    Run(300);
    EXPECT_EQ(answered.count - before, c.asked ? 1 : 0) << (c.picture_ts ? static_cast<int64_t>(*c.picture_ts) : -1);
  }
  alice_.decoder->RegisterSendEncoder(nullptr);
  T(*alice_.decoder).RegisterIDRRequestRec(nullptr);
}

// The stream's share of the bandwidth, less the packet headers, becomes the running encoder's bit rate.
TEST_F(KrtpRoadTest, TheStreamsBitrateReachesTheRunningEncoder) {
  ovx_test::BindH264Encoder();
  SetUpCall(20);
  ViEEncoder encoder(0, 0, 1, clock_, alice_.encoder.get());
  encoder.SetCodingModule(
      std::make_unique<VcmEncoderCoding>(encoder, VideoCodingModule::Create(0, kVcmSendChannel, clock_), 1, nullptr));
  encoder.AttachChannel(alice_.encoder.get(), alice_.encoder->transport());
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  std::strcpy(codec.plName, "H264");
  codec.plType = 96;
  codec.width = 320;
  codec.height = 240;
  codec.startBitrate = 300;
  codec.maxBitrate = 3000;
  codec.minBitrate = 50;
  codec.maxFramerate = 30;
  codec.codecSpecific.H264.profile = 66;
  codec.codecSpecific.H264.keyInterval = kNoPeriodicKeyFrames;
  codec.codecSpecific.H264.refNum = 1;
  codec.codecSpecific.H264.peakRatio = 2.0f;
  codec.codecSpecific.H264.shortTermRefFrmCnt = 1;
  ASSERT_EQ(encoder.SetEncoder(codec), 0);
  ASSERT_EQ(encoder.WithModule([](VideoCodingModule& module) { return module.SetSessionStarting(1); }, -1), 0);
  alice_.decoder->RegisterSendEncoder(&encoder);
  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 320, 240));
  auto encode = [&](int frames, int64_t interval_ms = 33) {
    for (int f = 0; f < frames; ++f) {
      std::memset(picture.Buffer(), 128, 320 * 240 * 3 / 2);
      std::memset(picture.Buffer() + (f % 24) * 320 * 10, 20, 320 * 10);
      picture.SetRenderTime(clock_.NowMs());
      int32_t motion = -1;
      const uint64_t before = encoder.frames_sent();
      encoder.DeliverFrame(0, picture, &motion);
      // The coding module encodes on a thread of its own: the simulated clock moves on only once the picture
      // has gone out, however long that takes.
      ASSERT_TRUE(ovx_test::WaitUntil([&] { return encoder.frames_sent() > before; })) << "picture " << f;
      Run(interval_ms);
    }
  };
  // The stream's media share, which the encoder has taken with its next picture.
  auto stream_rate = [&] {
    KrtpSendStatistics stack;
    EXPECT_EQ(T(*alice_.encoder).GetKrtpStream()->GetSendStatistics(stack), 0);
    VideoCodec running;
    EXPECT_TRUE(encoder.CachedCodec(running));
    // Less the headers of the packets sent a second, which are at most a fifth of it.
    EXPECT_LE(running.startBitrate, stack.streamBitrate);
    EXPECT_GE(running.startBitrate, stack.streamBitrate * 4 / 5);
    return stack.streamBitrate;
  };
  encode(60);
  EXPECT_EQ(stream_rate(), 2000u);
  // The peer asks for less.
  T(*alice_.encoder).SetRecvTMMBR(0, 700);
  encode(60);
  EXPECT_LE(stream_rate(), 700u);
  // With a ladder from the send parameters its entry's highest rate caps the encoder's, and its size and
  // frame rate are the encoder's.
  OVX_V_NetATE_SEND_PARAMS_STRU scope{};
  scope.uiWidth = 320;
  scope.uiHeight = 240;
  scope.uiResolutionLevel = 1;
  scope.stResolutionArch[0] = {320, 240, 10, 15, 100, 400};
  encoder.SetScope(scope);
  // At the entry's frame rate, so that no picture is decimated.
  encode(30, 67);
  VideoCodec capped;
  ASSERT_TRUE(encoder.CachedCodec(capped));
  EXPECT_LE(capped.startBitrate, 400u);
  EXPECT_EQ(capped.maxFramerate, 15);
  EXPECT_EQ(encoder.selected_frame_rate(), 15u);
  EXPECT_EQ(capped.width, 320);
  // The statistics carry the encoder's own rates beside the stream's.
  ChrSendStatistics chr = alice_.encoder->sender().Statistics();
  T(*alice_.encoder).AddChrSendStatistics(chr, &encoder);
  EXPECT_GT(chr.encoder_frame_rate, 0u);
  EXPECT_LE(chr.encoder_frame_rate, 30u);
  EXPECT_GT(chr.encoder_kbps, 0u);
  EXPECT_EQ(chr.frames_sent, encoder.frames_sent());
  Run(500);
  EXPECT_EQ(received_.size(), encoder.frames_sent());
  alice_.decoder->RegisterSendEncoder(nullptr);
  encoder.StopEncoding();
  encoder.DetachChannel(alice_.encoder.get());
}

// Pictures coded while the sender sends nothing never reach the receiver, which then cannot go on from the
// pictures that follow: its decoder asks its stream for a key frame, the request reaches the sender's encoder
// over the call, and the pictures decode again (the encoder sends no key frame on its own).
uint32_t KeyFramesCoded(ViEEncoder& encoder) {
  ChrEncoderStatistics stats;
  encoder.GetChrEncoderStatistics(stats);
  return stats.key_frames;
}

TEST_F(KrtpRoadTest, AReceiverThatLostItsReferenceGetsAKeyFrame) {
  ovx_test::BindH264Encoder();
  ovx_test::BindH264Decoder();
  SetUpCall(20);
  ViEEncoder encoder(0, 0, 1, clock_, alice_.encoder.get());
  encoder.SetCodingModule(
      std::make_unique<VcmEncoderCoding>(encoder, VideoCodingModule::Create(0, kVcmSendChannel, clock_), 1, nullptr));
  encoder.AttachChannel(alice_.encoder.get(), alice_.encoder->transport());
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  std::strcpy(codec.plName, "H264");
  codec.plType = 96;
  codec.width = 320;
  codec.height = 240;
  codec.startBitrate = 300;
  codec.maxBitrate = 1000;
  codec.minBitrate = 50;
  codec.maxFramerate = 30;
  codec.keyFrameInterval = 100;  // seconds: no key frame of its own in this call
  codec.codecSpecific.H264.profile = 66;
  codec.codecSpecific.H264.keyInterval = kNoPeriodicKeyFrames;
  codec.codecSpecific.H264.refNum = 1;
  codec.codecSpecific.H264.peakRatio = 2.0f;
  codec.codecSpecific.H264.shortTermRefFrmCnt = 1;
  ASSERT_EQ(encoder.SetEncoder(codec), 0);
  ASSERT_EQ(encoder.WithModule([](VideoCodingModule& module) { return module.SetSessionStarting(1); }, -1), 0);
  alice_.decoder->RegisterSendEncoder(&encoder);

  KrtpFrameDecoder decoder(*bob_.decoder, T(*bob_.decoder), VideoCodingModule::Create(3, kVcmReceiveChannel, clock_), 1,
                           nullptr);
  VideoCodec receive;
  receive.codecType = kVideoCodecH264Dec;
  std::strcpy(receive.plName, "H264");
  receive.plType = 96;
  receive.width = 320;
  receive.height = 240;
  ASSERT_EQ(decoder.RegisterReceiveCodec(receive), 0);

  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 320, 240));
  int frame = 0;
  auto encode = [&](int frames) {
    for (int f = 0; f < frames; ++f, ++frame) {
      std::memset(picture.Buffer(), 128, 320 * 240 * 3 / 2);
      std::memset(picture.Buffer() + (frame % 24) * 320 * 10, 20, 320 * 10);
      picture.SetRenderTime(clock_.NowMs());
      int32_t motion = -1;
      const uint64_t before = encoder.frames_sent();
      encoder.DeliverFrame(0, picture, &motion);
      // The coding module encodes on a thread of its own; a frame that is not sent counts as sent too.
      for (int wait = 0; wait < 10000 && encoder.frames_sent() == before; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      for (int ms = 0; ms < 33; ++ms) {
        Relay(alice_.encoder_wire, bob_.decoder.get(), 0);
        Relay(bob_.encoder_wire, alice_.decoder.get(), 0);
        for (const auto& [side, type] :
             {std::pair{&alice_, ConnectionType::kSend}, {&bob_, ConnectionType::kReceive}}) {
          if (auto connection = factory_.connections().GetConnection(type, side->connection)) connection->KrtpProcess();
        }
        clock_.AdvanceMs(1);
        decoder.Decode(0);
      }
    }
  };
  // Past the second within which a requested key frame is served by the first one.
  encode(40);
  const uint64_t decoded = bob_.decoder->decoded().frames_rendered();
  EXPECT_GE(decoded, 30u);
  const uint32_t keys = KeyFramesCoded(encoder);
  T(*alice_.encoder).SetSending(false);
  encode(4);
  T(*alice_.encoder).SetSending(true);
  const uint64_t during = bob_.decoder->decoded().frames_rendered();
  encode(60);
  EXPECT_GT(KeyFramesCoded(encoder), keys);
  EXPECT_GE(bob_.decoder->decoded().frames_rendered(), during + 50);  // decoding resumed at once
  alice_.decoder->RegisterSendEncoder(nullptr);
  encoder.StopEncoding();
  encoder.DetachChannel(alice_.encoder.get());
}

// The stack's connection with its notification interface in the test's hand.
class TappedConnection : public KrtpConnection {
 public:
  static ConnectionNotifyCallback*& tapped() {
    static ConnectionNotifyCallback* notify = nullptr;
    return notify;
  }
  static std::unique_ptr<KrtpConnection> Make(uint32_t id, int32_t direction, const Clock& clock) {
    return std::make_unique<TappedConnection>(MakeKrtpConnection(id, direction, clock));
  }
  explicit TappedConnection(std::unique_ptr<KrtpConnection> real) : real_(std::move(real)) {}
  int32_t SetBweParams(const KrtpBweParams& p) override { return real_->SetBweParams(p); }
  int32_t InputBweRlData(const uint8_t* d, uint32_t n) override { return real_->InputBweRlData(d, n); }
  int32_t SetRlModel(const uint8_t* d, uint32_t n) override { return real_->SetRlModel(d, n); }
  int32_t SetPacingParams(const KrtpPacingParams& p) override { return real_->SetPacingParams(p); }
  int32_t SetPacingPriorityParams(uint32_t priority, const KrtpPacingPriorityParams& p) override {
    return real_->SetPacingPriorityParams(priority, p);
  }
  KrtpStream* CreateStream(uint32_t id, const KrtpStreamConfig& c) override { return real_->CreateStream(id, c); }
  KrtpStream* CreateDefaultStream(uint32_t id) override { return real_->CreateDefaultStream(id); }
  int32_t DeleteStream(KrtpStream* stream) override { return real_->DeleteStream(stream); }
  int32_t InputRtpPacket(KrtpStream* s, const KrtpInputPacket& p) override { return real_->InputRtpPacket(s, p); }
  int32_t RegisterOutputCallback(ConnectionOutputCallback* c) override { return real_->RegisterOutputCallback(c); }
  void RegisterEventCallback(const KrtpEventMask& mask, ConnectionNotifyCallback* callback) override {
    tapped() = callback;
    real_->RegisterEventCallback(mask, callback);
  }
  void ProcessInternalEvent(KrtpStream* s, uint32_t mask) override { real_->ProcessInternalEvent(s, mask); }
  int32_t GetSendNetInfoStatistics(KrtpSendNetInfo& i) override { return real_->GetSendNetInfoStatistics(i); }
  int32_t GetRecvNetInfoStatistics(KrtpRecvNetInfo& i) override { return real_->GetRecvNetInfoStatistics(i); }

 private:
  std::unique_ptr<KrtpConnection> real_;
};

// A sending channel of a connection whose pacer reports the test makes itself, with an encoder of 15 pictures a
// second on a stream of 800 kbit/s: 100,000 bytes a second, a share of 6,666 bytes a frame, three of which the
// pacer may always hold.
class KrtpPacingDrops : public ::testing::Test {
 protected:
  static KrtpModeOptions Options() {
    KrtpModeOptions options;
    options.run_threads = false;
    options.with_coding = false;
    options.maker = &TappedConnection::Make;
    return options;
  }
  KrtpPacingDrops() : factory_(clock_, nullptr, Options()) {}

  std::unique_ptr<ViEChannel> MakeChannel(int32_t id, bool decoder, ChannelDataType type) {
    ChannelConfig config;
    config.channel_id = id;
    config.decoder = decoder;
    config.data_type = type;
    auto c = std::make_unique<ViEChannel>(config, clock_, nullptr);
    c->SetTransport(decoder ? factory_.CreateReceive(*c, type) : factory_.CreateSend(*c, type));
    c->Init();
    return c;
  }

  void SetUp() override {
    ovx_test::BindH264Encoder();
    sender_ = MakeChannel(0, false, ChannelDataType::kRtpAndRtcp);
    reports_ = MakeChannel(1, true, ChannelDataType::kRtcpOnly);
    ASSERT_EQ(factory_.CreateConnection(0, id_), 0);
    notify_ = TappedConnection::tapped();
    ASSERT_NE(notify_, nullptr);
    ASSERT_EQ(factory_.AddConnectionStream(0, 1, 0, id_), 0);
    encoder_ = std::make_unique<ViEEncoder>(0, 0, 1, clock_, sender_.get());
    encoder_->SetCodingModule(std::make_unique<VcmEncoderCoding>(
        *encoder_, VideoCodingModule::Create(0, kVcmSendChannel, clock_), 1, nullptr));
    encoder_->AttachChannel(sender_.get(), sender_->transport());
    VideoCodec codec;
    codec.codecType = kVideoCodecH264;
    std::strcpy(codec.plName, "H264");
    codec.plType = 96;
    codec.width = 320;
    codec.height = 240;
    codec.startBitrate = 800;
    codec.maxBitrate = 1000;
    codec.minBitrate = 50;
    codec.maxFramerate = 15;
    codec.keyFrameInterval = 100;
    codec.codecSpecific.H264.profile = 66;
    codec.codecSpecific.H264.keyInterval = kNoPeriodicKeyFrames;
    codec.codecSpecific.H264.refNum = 1;
    codec.codecSpecific.H264.peakRatio = 2.0f;
    codec.codecSpecific.H264.shortTermRefFrmCnt = 1;
    ASSERT_EQ(encoder_->SetEncoder(codec), 0);
    reports_->RegisterSendEncoder(encoder_.get());
    transport_ = static_cast<ViEKrtpChannel*>(sender_->transport());
    ASSERT_EQ(static_cast<ViEKrtpChannel*>(reports_->transport())->GetEncoderRate(), 15u);
    status_.count = 1;
    status_.entries[0].streamId = transport_->GetStreamId();
    status_.entries[0].bandwidth = 800;
    OVX_V_NetATE_SEND_PARAMS_STRU send{};
    send.ucPayloadType = 96;
    send.uiMaxPktLen = 1200;
    send.eCodecType = 1;
    transport_->SetSendParams(send);
    ASSERT_EQ(transport_->SetSendBandwidth(800), 0);
    transport_->SetSending(true);
  }
  void TearDown() override {
    if (transport_ != nullptr) transport_->SetSending(false);
    if (reports_ != nullptr) reports_->RegisterSendEncoder(nullptr);
    if (encoder_ != nullptr) {
      encoder_->StopEncoding();
      encoder_->DetachChannel(sender_.get());
    }
  }

  // One pacer report holding `cached` bytes of the stream; true when the encoder is asked to drop its next frame.
  bool Report(uint32_t cached) {
    status_.cachedDataBytes = cached;
    status_.entries[0].cachedBytes = cached;
    notify_->NotifyPacingStatus(id_, &status_);
    return transport_->DropNextFrame();
  }
  void Put(uint32_t number, uint32_t bytes, bool key) {
    EncodedFrameInfo info;
    info.width = 320;
    info.height = 240;
    info.frame_type = key ? kEncodedKeyFrame : kEncodedDeltaFrame;
    const std::vector<uint8_t> frame = Frame(number, bytes, key, 0);
    bool dropped = false;
    ASSERT_EQ(transport_->PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), info, dropped), 0);
  }

  ovx_test::SimulatedClock clock_;
  VieKrtpChannelManager factory_;
  std::unique_ptr<ViEChannel> sender_, reports_;
  std::unique_ptr<ViEEncoder> encoder_;
  ViEKrtpChannel* transport_ = nullptr;
  ConnectionNotifyCallback* notify_ = nullptr;
  uint32_t id_ = 0;
  KrtpPacingStatus status_;
};

TEST_F(KrtpPacingDrops, AStreamOverItsShareLosesAFrameInEverySecondReportBeyondWhatItsBurstsStillHold) {
  constexpr uint32_t kShare = 3 * (100000 / 15);
  EXPECT_FALSE(Report(kShare));
  EXPECT_FALSE(Report(kShare + 1));
  EXPECT_TRUE(Report(kShare + 1));
  EXPECT_FALSE(Report(kShare + 1));
  EXPECT_TRUE(Report(kShare + 100000));
  // A new slide: a key frame and three delta frames of 200,000 and 150,000 bytes in 200 ms, each over twice its
  // share. The link carries 100 bytes a millisecond: what it still holds of them (with their headers) may wait
  // beyond the share, the delta frames no less than the key frame, for as long as the link needs for them.
  Put(1, 200000, true);
  for (uint32_t i = 0; i < 3; ++i) {
    clock_.AdvanceMs(66);
    Put(2 + i, 150000, false);
  }
  clock_.AdvanceMs(800);  // 1,000 ms after the key frame: some 550,000 bytes left
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Report(kShare + 500000)) << i;
  EXPECT_FALSE(Report(kShare + 600000));  // beyond what the link would still hold: the first of two
  EXPECT_TRUE(Report(kShare + 600000));
  clock_.AdvanceMs(3000);  // 4,000 ms after the key frame: older than the horizon
  EXPECT_FALSE(Report(kShare + 1));
  EXPECT_TRUE(Report(kShare + 1));
  // Frames of the share of a link that has since slowed to a fifth, a little over that share, earn only the
  // last one's share: the link carried them as they came, and what it holds now is a backlog.
  clock_.AdvanceMs(5000);
  transport_->SetSending(false);
  ASSERT_EQ(transport_->SetSendBandwidth(4000), 0);
  transport_->SetSending(true);
  for (uint32_t i = 0; i < 20; ++i) {
    clock_.AdvanceMs(66);
    Put(30 + i, 45000, false);  // 33,333 bytes a frame at 4,000 kbit/s
  }
  EXPECT_FALSE(Report(kShare + 30000));  // within the last frame's share of 33,333 bytes
  EXPECT_FALSE(Report(kShare + 60000));  // the first of two
  EXPECT_TRUE(Report(kShare + 60000));
  // A report naming a stream the connection does not have drops nothing.
  status_.entries[0].streamId = 99;
  EXPECT_FALSE(Report(900000));
  EXPECT_FALSE(Report(900000));
}

// An encoder 20% over its share in every frame: the pacer, draining 100 bytes a millisecond and reporting every
// 20 ms, holds more with each frame. No burst explains that backlog: the rule thins the frames within about a
// second, one at a time, and the pacer's delay stays near its three frames' share.
TEST_F(KrtpPacingDrops, AStreamSteadilyOverItsShareIsThinnedWithinASecond) {
  constexpr uint32_t kFrameBytes = 8000;
  constexpr int64_t kCallMs = 20000;
  double cached = 0;
  int64_t first_drop_ms = -1, next_frame_ms = 0;
  int frames = 0, dropped = 0, run = 0, longest_run = 0;
  double longest_delay_ms = 0;
  for (int64_t ms = 0; ms < kCallMs; ++ms) {
    if (ms >= next_frame_ms) {
      next_frame_ms = (++frames) * 1000 / 15;
      // The encoder asks before each picture.
      if (transport_->DropNextFrame()) {
        if (first_drop_ms < 0) first_drop_ms = ms;
        ++dropped;
        longest_run = std::max(longest_run, ++run);
      } else {
        run = 0;
        Put(static_cast<uint32_t>(frames), kFrameBytes, frames == 1);
        cached += kFrameBytes;
      }
    }
    if (ms % 20 == 0) {
      status_.cachedDataBytes = status_.entries[0].cachedBytes = static_cast<uint32_t>(cached);
      notify_->NotifyPacingStatus(id_, &status_);
    }
    if (ms >= 3000) longest_delay_ms = std::max(longest_delay_ms, cached / 100);
    cached = std::max(0.0, cached - 100);
    clock_.AdvanceMs(1);
  }
  // Some 20% over: about one picture in six must go for the link to keep up.
  EXPECT_GE(first_drop_ms, 0);
  EXPECT_LE(first_drop_ms, 1300);
  EXPECT_GE(dropped, frames / 7);
  EXPECT_LE(dropped, frames / 4);
  EXPECT_LE(longest_run, 2);
  EXPECT_LE(longest_delay_ms, 300);
}

TEST_F(KrtpRoadTest, StreamsChannelsAndConnectionsGoCleanly) {
  SetUpCall();
  ASSERT_EQ(Send(0, 4000, true), 0);
  Run(100);
  // A deleted connection lets go of both its channels first.
  ASSERT_EQ(factory_.DeleteConnection(1, bob_.connection), 0);
  EXPECT_EQ(T(*bob_.decoder).GetKrtpStream(), nullptr);
  EXPECT_EQ(T(*bob_.encoder).GetKrtpStream(), nullptr);
  EXPECT_EQ(T(*bob_.decoder).PutRtp(sent_[0].data(), 12, 0), -1);
  // A deleted channel takes its stream with it; packets of the stream find nothing.
  auto send = factory_.connections().GetConnection(ConnectionType::kSend, alice_.connection);
  ASSERT_EQ(send->stream_count(), 1u);
  alice_.decoder.reset();
  EXPECT_EQ(send->stream_count(), 0u);
  EXPECT_EQ(T(*alice_.encoder).GetKrtpStream(), nullptr);
  EXPECT_EQ(Send(1, 500, false), -1);
  Run(100);
}

}  // namespace
}  // namespace ovx_engine

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "krtp/fec/fec_base.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/rtp_receiver.h"
#include "krtp/rtp/rtp_sender.h"
#include "support/simulated_clock.h"

namespace krtp {
namespace {

using Wire = std::vector<uint8_t>;

// A sending stream in miniature: media packets are written by the RTP sender and shown to the FEC encoder;
// FEC packets come back, get their header, and join the wire in order.
class SendSide : public PacketDeliverCallback {
 public:
  SendSide(int32_t fecType, int32_t codecType, uint32_t redRate, uint32_t enableMulti = 0)
      : codec_(codecType), sender_(LogContext{}) {
    KrtpRtpParams params;
    params.payloadType = 96;
    params.enableBweExt = 1;
    params.bweExtId = 1;
    params.enableReferenceExt = 1;  // every frame names the one before it
    params.referenceExtId = 4;
    params.rtpInitSeq = 65530;  // the groups cross the wrap
    sender_.SetRtpParams(params);
    sender_.SetCodecType(codecType);
    sender_.SetLocalSsrc(0x1234);
    encoder_ = FecEncBase::Create(fecType, 0, LogContext{}, clock_);
    encoder_->SetPacketDeliverCallback(this);
    encoder_->SetBufferPool(&pool_);
    encoder_->SetCodecType(codecType);
    encoder_->SetPacketSource(0);
    encoder_->SetFecType(fecType, 1);
    encoder_->SetFecInfo(redRate, true, enableMulti, 0);
  }

  // Sends one frame of `packets` media packets of random payload.
  void SendFrame(std::mt19937& rng, uint32_t packets, uint32_t timestamp, bool key) {
    KrtpFrameInfo frame;
    frame.length = packets * 1300;
    frame.height = 360;
    frame.frameType = key ? kKrtpFrameKey : kKrtpFrameRef;
    std::vector<NalInfo> nals{NalInfo{nullptr, packets * 1300, key ? 5u : 1u, key ? kNalIdr : kNalSlice}};
    FecInfo plan;
    ASSERT_EQ(encoder_->CalcFecInfo(frame, nals, plan, false), 0);
    for (uint32_t i = 0; i < packets; ++i) {
      std::vector<uint8_t> payload(1 + rng() % 1300);
      for (auto& b : payload) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());  // zeros exercise escaping
      // A slice header first, as every media payload has.
      payload[0] = codec_ == kKrtpCodecH265 ? 0x02 : 0x41;
      if (payload.size() > 1 && codec_ == kKrtpCodecH265) payload[1] = 0x01;
      RawPacket raw;
      raw.pieces.push_back(PayloadPiece{payload.data(), static_cast<uint32_t>(payload.size())});
      raw.timestamp = timestamp;
      raw.refTimestamp = key ? timestamp : timestamp - 3000;
      raw.marker = i + 1 == packets;
      raw.firstPacket = i == 0;
      raw.isKey = key;
      raw.nalType = key ? kNalIdr : kNalSlice;
      PacketRef packet = pool_.Acquire(0);
      ASSERT_EQ(sender_.BuildMediaPacket(raw, *packet), 0);
      wire_.emplace_back(packet->data, packet->data + packet->length);
      encoder_->InputPacket(packet.get());
    }
  }

  // A codec switch as the stream makes it: the codec first, the new payload type with the next frame.
  void SwitchCodec(int32_t codecType, uint8_t payloadType) {
    codec_ = codecType;
    sender_.SetCodecType(codecType);
    encoder_->SetCodecType(codecType);
    sender_.SetPayloadType(payloadType);
  }

  int32_t DeliverRawPacket(const RawPacket&) override { return 0; }
  int32_t DeliverMediaPacket(BufferWrapper* packet) override {
    EXPECT_EQ(sender_.BuildFecPacketHeader(*packet->m_buffer), 0);
    wire_.emplace_back(packet->m_buffer->data, packet->m_buffer->data + packet->m_buffer->length);
    ++fecPackets_;
    return 0;
  }
  int32_t DeliverArqPacket(BufferWrapper*) override { return 0; }

  std::vector<Wire>& wire() { return wire_; }
  int fecPackets() const { return fecPackets_; }
  FecEncBase& encoder() { return *encoder_; }

 private:
  int32_t codec_;
  ovx_test::SimulatedClock clock_;
  BufferPool pool_;
  RtpSender sender_;
  std::unique_ptr<FecEncBase> encoder_;
  std::vector<Wire> wire_;
  int fecPackets_ = 0;
};

// The receiving end: parses datagrams, classifies them, and asks the decoder for each group once its packets
// are in.
class ReceiveSide {
 public:
  ReceiveSide(int32_t fecType, int32_t codecType) : receiver_(LogContext{}) {
    KrtpRtpParams params;
    params.enableBweExt = 1;
    params.bweExtId = 1;
    params.enableReferenceExt = 1;
    params.referenceExtId = 4;
    receiver_.SetRtpParams(params);
    decoder_ = FecDecBase::Create(fecType, 0);
    decoder_->SetBufferPool(&pool_);
    decoder_->SetCodecType(codecType);
  }

  // Returns the packet, or an empty ref for an FEC packet, filling `info` from it.
  PacketRef Receive(const Wire& datagram, FecGroupInfo* info) {
    Wire copy = datagram;
    PacketRef packet = pool_.Acquire(0);
    EXPECT_EQ(receiver_.InputPacket(copy.data(), static_cast<uint32_t>(copy.size()), *packet), 0);
    FecGroupInfo fec;
    uint32_t length = packet->length;
    EXPECT_EQ(decoder_->UpdateFecInfo(packet->data, &length, *packet, fec), 0);
    if (fec.isFec) *info = fec;
    return packet;
  }

  int32_t Process(PacketList& received, PacketList& recovered, FecGroupInfo& info) {
    return decoder_->Process(received, recovered, info);
  }
  FecDecBase& decoder() { return *decoder_; }

 private:
  BufferPool pool_;
  RtpReceiver receiver_;
  std::unique_ptr<FecDecBase> decoder_;
};

Wire Bytes(const RtpPacket& p) { return Wire(p.data, p.data + p.length); }

TEST(Sec3Test, AnyFourOfSixteenLostAtRateThirtyComeBackExactly) {
  for (int32_t codec : {kKrtpCodecH264, kKrtpCodecH265}) {
    std::mt19937 rng(codec);
    SendSide send(kKrtpFecSec3, codec, 30);
    send.SendFrame(rng, 12, 3000, false);
    ASSERT_EQ(send.fecPackets(), 4);  // 12 media at 30 percent
    const std::vector<Wire>& wire = send.wire();
    ASSERT_EQ(wire.size(), 16u);
    // Every way of losing four of the sixteen.
    int patterns = 0;
    for (uint32_t mask = 0; mask < (1u << 16); ++mask) {
      if (__builtin_popcount(mask) != 4) continue;
      ++patterns;
      ReceiveSide receive(kKrtpFecSec3, codec);
      PacketList received;
      FecGroupInfo info;
      for (int i = 0; i < 16; ++i) {
        if (!(mask & (1u << i))) received.push_back(receive.Receive(wire[i], &info));
      }
      if (!info.isFec) {
        ASSERT_EQ(mask, 0xF000u);  // only the FEC packets were lost: nothing to rebuild, nothing to tell
        continue;
      }
      PacketList recovered;
      ASSERT_EQ(receive.Process(received, recovered, info), 0);
      ASSERT_EQ(recovered.size(), 4u) << mask;
      for (PacketRef& p : recovered) {
        const int index = SeqDiff16(p->sequenceNumber, info.firstSn);
        ASSERT_TRUE(index >= 0 && index < 16);
        if (index < 12) {
          ASSERT_EQ(Bytes(*p), wire[index]) << "mask " << mask << " packet " << index;
          EXPECT_EQ(p->marker, index == 11 ? 1u : 0u);
        } else {
          EXPECT_EQ(p->isFec, 0u);  // a stub SEI, not an FEC unit
          EXPECT_EQ(p->payload[0], codec == kKrtpCodecH265 ? 0x4E : 0x06);
        }
      }
    }
    EXPECT_EQ(patterns, 1820);
  }
}

TEST(Sec3Test, TwoFramesInOneGroupKeepTheirOwnTimeStamps) {
  std::mt19937 rng(8);
  SendSide send(kKrtpFecSec3, kKrtpCodecH264, 30, 1);
  send.SendFrame(rng, 8, 3000, false);
  EXPECT_EQ(send.fecPackets(), 0);  // the first small frame waits for the second
  send.SendFrame(rng, 8, 6000, false);
  ASSERT_EQ(send.fecPackets(), 6);  // sixteen media at 30 percent, rounded up to even
  const std::vector<Wire>& wire = send.wire();
  ReceiveSide receive(kKrtpFecSec3, kKrtpCodecH264);
  PacketList received, recovered;
  FecGroupInfo info;
  const std::vector<int> lost{2, 7, 9, 15, 18};  // both frames' last packets among them
  for (int i = 0; i < 22; ++i) {
    if (std::find(lost.begin(), lost.end(), i) == lost.end()) received.push_back(receive.Receive(wire[i], &info));
  }
  ASSERT_EQ(info.mediaCount, 16u);
  ASSERT_EQ(receive.Process(received, recovered, info), 0);
  ASSERT_EQ(recovered.size(), lost.size());
  for (PacketRef& p : recovered) {
    const int index = SeqDiff16(p->sequenceNumber, info.firstSn);
    if (index >= 16) continue;  // the FEC stub
    EXPECT_EQ(Bytes(*p), wire[index]) << index;
    EXPECT_EQ(p->timestamp, index < 8 ? 3000u : 6000u) << index;
    EXPECT_EQ(p->marker, index == 7 || index == 15 ? 1u : 0u) << index;
  }
}

TEST(Sec3Test, FiveLostIsTooManyAndLostFecAloneGivesStubs) {
  std::mt19937 rng(7);
  SendSide send(kKrtpFecSec3, kKrtpCodecH264, 30);
  send.SendFrame(rng, 12, 3000, false);
  const std::vector<Wire>& wire = send.wire();
  {
    ReceiveSide receive(kKrtpFecSec3, kKrtpCodecH264);
    PacketList received, recovered;
    FecGroupInfo info;
    for (int i = 5; i < 16; ++i) received.push_back(receive.Receive(wire[i], &info));
    EXPECT_EQ(receive.Process(received, recovered, info), -1);
    EXPECT_TRUE(recovered.empty());
  }
  {
    // Every media packet arrived but one FEC packet did not: the group's sequence numbers are still filled.
    ReceiveSide receive(kKrtpFecSec3, kKrtpCodecH264);
    PacketList received, recovered;
    FecGroupInfo info;
    for (int i = 0; i < 16; ++i) {
      if (i != 13) received.push_back(receive.Receive(wire[i], &info));
    }
    EXPECT_EQ(receive.Process(received, recovered, info), 0);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0]->sequenceNumber, static_cast<uint16_t>(info.firstSn + 13));
  }
}

TEST(Sec3Test, MalformedTrailersAreDropped) {
  std::mt19937 rng(9);
  SendSide send(kKrtpFecSec3, kKrtpCodecH264, 30);
  send.SendFrame(rng, 8, 3000, false);
  ASSERT_GT(send.fecPackets(), 0);
  const Wire fec = send.wire().back();
  struct Case {
    const char* what;
    int offsetFromEnd;  // trailer bytes counted from the end
    uint8_t value;
  } cases[] = {
      {"index not below the count", 6, 0x09},  // j = 9
      {"no media", 2, 0},                      // n = 0
      {"too many media", 2, 41},               // n = 41
      {"parity count not the code's", 7, 0x32},
  };
  for (const Case& c : cases) {
    Wire bad = fec;
    bad[bad.size() - c.offsetFromEnd] = c.value;
    ReceiveSide receive(kKrtpFecSec3, kKrtpCodecH264);
    BufferPool pool;
    PacketRef packet = pool.Acquire(0);
    RtpReceiver receiver{LogContext{}};
    ASSERT_EQ(receiver.InputPacket(bad.data(), static_cast<uint32_t>(bad.size()), *packet), 0);
    FecGroupInfo info;
    uint32_t length = packet->length;
    EXPECT_EQ(receive.decoder().UpdateFecInfo(packet->data, &length, *packet, info), -1) << c.what;
  }
  // A unit cut short no longer agrees with its coded size.
  Wire cut(fec.begin(), fec.end() - 3);
  BufferPool pool;
  PacketRef packet = pool.Acquire(0);
  RtpReceiver receiver{LogContext{}};
  ASSERT_EQ(receiver.InputPacket(cut.data(), static_cast<uint32_t>(cut.size()), *packet), 0);
  ReceiveSide receive(kKrtpFecSec3, kKrtpCodecH264);
  FecGroupInfo info;
  uint32_t length = packet->length;
  EXPECT_EQ(receive.decoder().UpdateFecInfo(packet->data, &length, *packet, info), -1);
}

// Sends `frames` frames of `k` packets with RERS, loses packets by `lost`, and returns the media packets the
// receiver holds in the end (received or rebuilt), each checked against what was sent, headers included.
// The decoder sees what a jitter buffer would hold: the packets of the last frames.
struct RersRun {
  std::map<uint16_t, Wire> sent;
  std::map<uint16_t, Wire> held;
  int rebuilt = 0;
};

RersRun RunRers(int32_t codec, int frames, uint32_t k, uint32_t redRate, const std::function<bool(int, int)>& lost) {
  std::mt19937 rng(11);
  SendSide send(kKrtpFecRers, codec, redRate);
  ReceiveSide receive(kKrtpFecRers, codec);
  RersRun run;
  size_t next = 0;
  PacketList received;
  for (int f = 0; f < frames; ++f) {
    send.SendFrame(rng, k, 9000 + 3000 * f, f == 0);
    while (received.size() > 10 * k) received.erase(received.begin());
    PacketList recovered;
    FecGroupInfo info;
    for (size_t i = next; i < send.wire().size(); ++i) {
      const Wire& w = send.wire()[i];
      const uint16_t seq = GetU16(w.data() + 2);
      FecGroupInfo fec;
      PacketRef p = receive.Receive(w, &fec);
      if (!fec.isFec) run.sent[seq] = w;
      if (lost(f, static_cast<int>(i - next))) continue;
      if (fec.isFec) info = fec;
      if (!fec.isFec) run.held[seq] = w;
      received.push_back(std::move(p));
    }
    next = send.wire().size();
    if (!info.isFec) continue;
    receive.Process(received, recovered, info);
    for (PacketRef& p : recovered) {
      if (p->nalType == kNalSei) continue;
      // A packet that arrived while its group's FEC did not may come back again; the copy must agree.
      auto held = run.held.find(p->sequenceNumber);
      if (held != run.held.end()) {
        EXPECT_EQ(held->second, Bytes(*p));
        continue;
      }
      run.held[p->sequenceNumber] = Bytes(*p);
      ++run.rebuilt;
    }
  }
  for (const auto& [seq, bytes] : run.held) EXPECT_EQ(bytes, run.sent[seq]) << seq;
  return run;
}

TEST(RersTest, LossWithinAGroupIsRebuiltAtOnce) {
  for (int32_t codec : {kKrtpCodecH264, kKrtpCodecH265}) {
    // Eight media and four FEC packets a group; lose four packets of each group, in different places.
    RersRun run = RunRers(codec, 12, 8, 50, [](int f, int i) { return (i + f) % 3 == 0; });
    EXPECT_GT(run.rebuilt, 12);
    EXPECT_EQ(run.held.size(), run.sent.size());
  }
}

TEST(RersTest, ABurstBeyondOneGroupIsRebuiltFromLaterGroups) {
  // Six of the third group's eight media packets and its FEC go; the next groups' parity reaches back to it.
  RersRun run = RunRers(kKrtpCodecH264, 8, 8, 50, [](int f, int i) { return f == 2 && (i < 6 || i >= 8); });
  EXPECT_EQ(run.rebuilt, 6);
  EXPECT_EQ(run.held.size(), run.sent.size());
}

TEST(RersTest, RandomLossNeverGivesAWrongPacket) {
  // Twenty percent loss over two hundred groups, whole groups lost now and then: every packet handed out
  // must be the one that was sent, and most losses come back.
  std::mt19937 loss(21);
  RersRun run = RunRers(kKrtpCodecH265, 200, 8, 50, [&](int f, int) { return f % 37 == 5 || loss() % 5 == 0; });
  EXPECT_GT(run.rebuilt, 150);
  EXPECT_GT(run.held.size(), run.sent.size() * 95 / 100);
}

// After a switch of codec and payload type (whose first frame is a key frame), no FEC packet protects a packet
// of the old codec: a receiver could otherwise rebuild one under the new payload type, into the new decoder.
TEST(FecSwitchTest, NoGroupSpansACodecSwitch) {
  for (const int32_t fecType : {kKrtpFecSec3, kKrtpFecRers}) {
    for (const uint32_t multi : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "fec type " << fecType << ", multi-frame " << multi);
      std::mt19937 rng(fecType * 2 + multi);
      SendSide send(fecType, kKrtpCodecH265, 30, multi);
      uint32_t timestamp = 3000;
      send.SendFrame(rng, 8, timestamp, true);
      for (int f = 0; f < 3; ++f) send.SendFrame(rng, 3, timestamp += 3000, false);
      send.SwitchCodec(kKrtpCodecH264, 97);
      send.SendFrame(rng, 8, timestamp += 3000, true);
      for (int f = 0; f < 4; ++f) send.SendFrame(rng, 3, timestamp += 3000, false);

      ReceiveSide h265(fecType, kKrtpCodecH265);
      ReceiveSide h264(fecType, kKrtpCodecH264);
      std::map<uint16_t, uint8_t> mediaType;  // sequence number -> payload type
      std::vector<std::pair<uint8_t, FecGroupInfo>> groups;
      for (const Wire& w : send.wire()) {
        const uint8_t type = w[1] & 0x7F;
        FecGroupInfo info;
        (type == 97 ? h264 : h265).Receive(w, &info);
        if (info.isFec) {
          groups.emplace_back(type, info);
        } else {
          mediaType[GetU16(w.data() + 2)] = type;
        }
      }
      bool firstAfterSwitch = true;
      int newGroups = 0;
      for (const auto& [type, info] : groups) {
        for (uint16_t sn = info.firstSn; SeqDiff16(sn, info.lastSn) <= 0; ++sn) {
          const auto media = mediaType.find(sn);  // the range may hold the group's own FEC packets too
          if (media != mediaType.end()) {
            EXPECT_EQ(media->second, type) << "packet " << sn << " is protected on another payload type";
          }
        }
        if (type != 97) continue;
        ++newGroups;
        // The sliding window's parity covers earlier groups too: it must start afresh with the new codec.
        if (fecType == kKrtpFecRers && firstAfterSwitch) {
          EXPECT_NE(info.reinitWindow, 0u);
        }
        firstAfterSwitch = false;
      }
      EXPECT_GT(newGroups, 0);
    }
  }
}

TEST(RersTest, RecoverabilityQueryCountsTheWindow) {
  std::mt19937 rng(3);
  SendSide send(kKrtpFecRers, kKrtpCodecH264, 50);
  ReceiveSide receive(kKrtpFecRers, kKrtpCodecH264);
  send.SendFrame(rng, 8, 9000, true);
  PacketList received, recovered;
  FecGroupInfo info;
  for (const Wire& w : send.wire()) received.push_back(receive.Receive(w, &info));
  receive.Process(received, recovered, info);
  // The query is about the next group, counted against 24 rows: four parity rows cover four missing media,
  // not five, and a group with nothing missing needs none.
  EXPECT_EQ(receive.decoder().CanRecover(24 - 4, 4), 1);
  EXPECT_EQ(receive.decoder().CanRecover(24 - 5, 4), 0);
  EXPECT_EQ(receive.decoder().CanRecover(24, 0), 1);
}

TEST(FecRateTest, RateFollowsLossAndFallsSlowly) {
  ovx_test::SimulatedClock clock;
  auto encoder = FecEncBase::Create(kKrtpFecSec3, 0, LogContext{}, clock);
  encoder->SetFecType(kKrtpFecSec3, 1);
  encoder->SetFecInfo(0, true, 0, 0);
  uint32_t rate = 0;
  for (int i = 0; i < 10; ++i) encoder->UpdateNetworkStatus({1500, 20, 100, NowMs(clock)}, &rate);
  EXPECT_GT(rate, 0u);
  const uint32_t high = rate;
  // A clean link: the rate is held for six seconds, then taken.
  for (int i = 0; i < 10; ++i) encoder->UpdateNetworkStatus({1500, 0, 100, NowMs(clock)}, &rate);
  EXPECT_EQ(rate, high);
  clock.AdvanceMs(12'500);
  encoder->UpdateNetworkStatus({1500, 0, 100, NowMs(clock)}, &rate);
  EXPECT_EQ(rate, 0u);

  auto rers = FecEncBase::Create(kKrtpFecRers, 0, LogContext{}, clock);
  rers->SetFecType(kKrtpFecRers, 1);
  rers->SetFecInfo(40, true, 0, 0);
  rers->UpdateNetworkStatus({1500, 0, 100, NowMs(clock)}, &rate);
  EXPECT_EQ(rate, 40u);  // a zero estimate is taken only once the hold has run out
  clock.AdvanceMs(12'500);
  rers->UpdateNetworkStatus({1500, 0, 100, NowMs(clock)}, &rate);
  EXPECT_EQ(rate, 0u);
}

TEST(FecPlanTest, Sec3GroupsOfThirtyAndThirtySixPackets) {
  ovx_test::SimulatedClock clock;
  struct Case {
    uint32_t units;
    uint16_t pktNum;
    uint32_t groups;
  } cases[] = {{30, 18, 2}, {36, 24, 2}, {12, 12, 1}};
  for (const Case& c : cases) {
    auto encoder = FecEncBase::Create(kKrtpFecSec3, 0, LogContext{}, clock);
    encoder->SetFecType(kKrtpFecSec3, 1);
    encoder->SetFecInfo(30, true, 0, 0);
    encoder->SetMaxDivideLength(1000);
    KrtpFrameInfo frame;
    frame.length = c.units * 1000;
    frame.height = 360;
    std::vector<NalInfo> nals{NalInfo{nullptr, c.units * 1000, 1, kNalSlice}};
    FecInfo plan;
    ASSERT_EQ(encoder->CalcFecInfo(frame, nals, plan, false), 0);
    EXPECT_EQ(plan.pktNum, c.pktNum) << c.units;
    EXPECT_EQ(encoder->groupCount(), c.groups) << c.units;
  }
  auto encoder = FecEncBase::Create(kKrtpFecSec3, 0, LogContext{}, clock);
  KrtpFrameInfo frame;
  FecInfo plan;
  EXPECT_EQ(encoder->CalcFecInfo(frame, {}, plan, false), -1);
  // A frame of more units than a picture's slices and parameter sets can make is refused.
  EXPECT_EQ(encoder->CalcFecInfo(frame, std::vector<NalInfo>(kMaxFrameNals + 1, NalInfo{nullptr, 10, 1, kNalSlice}),
                                 plan, false),
            -1);
}

}  // namespace
}  // namespace krtp

// The sender and receiver of a channel over a loopback pair: SRTP with MKI, hooks, the length checks and the
// loss statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/simulated_clock.h"
#include "video_engine/network/srtp_session.h"
#include "video_engine/network/vie_receiver.h"
#include "video_engine/network/vie_sender.h"

// Makes the calling thread's allocations through operator new fail while set, or after `allowed` more
// (refused_new.cc).
void RefuseThreadNews(bool refuse);
void RefuseThreadNewsAfter(long allowed);

namespace ovx_engine {
namespace {

using Packet = std::vector<uint8_t>;

Packet MakeRtp(uint16_t sequence, uint32_t time_stamp, size_t length, uint8_t fill = 0x5A) {
  Packet p(std::max<size_t>(length, 12), fill);  // the header is written whole, then cut to length
  p[0] = 0x80;
  p[1] = 96;
  p[2] = static_cast<uint8_t>(sequence >> 8);
  p[3] = static_cast<uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(time_stamp >> (24 - 8 * i));
  p[8] = 0x11, p[9] = 0x22, p[10] = 0x33, p[11] = 0x44;
  p.resize(length);
  return p;
}

struct Wire : PacketTransport {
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
  std::vector<Packet> rtp, rtcp;
};

struct Sink : ReceivePacketSink {
  bool Enabled() override { return true; }
  void PayloadTypeChanged(uint8_t payload_type) override { payload_types.push_back(payload_type); }
  int32_t PutRtp(const uint8_t* packet, uint32_t length, uint32_t) override {
    rtp.emplace_back(packet, packet + length);
    return 0;
  }
  int32_t PutRtcp(const uint8_t* packet, uint32_t length) override {
    rtcp.emplace_back(packet, packet + length);
    return 0;
  }
  std::optional<LocalSsrcs> AnsweringStream() override { return answering; }
  std::vector<uint8_t> payload_types;
  std::vector<Packet> rtp, rtcp;
  std::optional<LocalSsrcs> answering;
};

// A send object as far as the sender asks it under SRTCP: the SSRC its reports carry.
struct ReportSsrc : SendPacketSource {
  explicit ReportSsrc(uint32_t value) : ssrc(value) {}
  bool Enabled() override { return false; }
  ChannelDataType data_type() override { return ChannelDataType::kRtpAndRtcp; }
  uint32_t NextRtcp(uint8_t*, uint32_t) override { return 0; }
  uint32_t NextRtp(uint8_t*, uint32_t) override { return 0; }
  uint32_t BuildFir(uint8_t*, uint32_t) override { return 0; }
  uint32_t RtcpSsrc() override { return ssrc; }
  void SetUnsentPacketCount(int32_t) override {}
  void SelectDivisibleValue(std::span<const int16_t>, uint32_t) override {}
  uint32_t ssrc;
};

// An empty receiver report of `ssrc`.
Packet EmptyReport(uint32_t ssrc) {
  return {0x80,
          201,
          0,
          1,
          static_cast<uint8_t>(ssrc >> 24),
          static_cast<uint8_t>(ssrc >> 16),
          static_cast<uint8_t>(ssrc >> 8),
          static_cast<uint8_t>(ssrc)};
}

// The engine's own NACK: "\x01ARQ", its length, the first missing number, the mask of those after it and
// the stream it asks for.
Packet ArqPacket(uint32_t first, uint32_t mask, uint32_t stream = 0) {
  Packet p(84, 0);
  p[0] = 0x01, p[1] = 'A', p[2] = 'R', p[3] = 'Q', p[5] = 84;
  for (int i = 0; i < 4; ++i) {
    p[32 + i] = static_cast<uint8_t>(first >> (24 - 8 * i));
    p[36 + i] = static_cast<uint8_t>(mask >> (24 - 8 * i));
    p[40 + i] = static_cast<uint8_t>(stream >> (24 - 8 * i));
  }
  return p;
}

std::vector<uint8_t> TestKey(uint8_t seed) {
  std::vector<uint8_t> key(30);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + i * 7);
  return key;
}

SrtpParams Params(const std::vector<uint8_t>& key, bool rtp, bool sender) {
  SrtpParams p;
  p.cipher_type = 1;
  p.cipher_key_len = 30;
  p.auth_type = 3;
  p.auth_key_len = 20;
  p.auth_tag_len = 10;
  p.key = key.data();
  p.rtp = rtp;
  p.sender = sender;
  p.replay_window = 128;
  return p;
}

class PacketRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SrtpLibraryInit(), 0);
    sender_.RegisterSendTransport(&wire_);
    receiver_.SetRecvNetATE(&sink_);
  }
  void EnableSrtp(const std::vector<uint8_t>& send_key, const std::vector<uint8_t>& receive_key,
                  std::span<const uint8_t> mki) {
    int32_t error = 0;
    for (bool rtp : {true, false}) {
      auto out = SrtpSession::Create(Params(send_key, rtp, true), error);
      auto in = SrtpSession::Create(Params(receive_key, rtp, false), error);
      ASSERT_TRUE(out && in) << error;
      sender_.SetSrtpSession(rtp, std::move(out));
      if (rtp) {
        receiver_.SetSrtpSession(std::move(in));
      } else {
        receiver_.RegisterSrtcpSession(std::move(in));
      }
      ASSERT_TRUE(rtp ? sender_.SetSRTPMKI(mki) : sender_.SetSRTCPMKI(mki));
      ASSERT_TRUE(rtp ? receiver_.SetSRTPMKI(mki) : receiver_.SetSRTCPMKI(mki));
    }
  }
  ovx_test::SimulatedClock clock_;
  Wire wire_;
  Sink sink_;
  ViESender sender_{0, 3, clock_};
  ViEReceiver receiver_{0, 4, clock_};
};

TEST_F(PacketRoadTest, SrtpWithMkiGrowsPacketsByTagAndMkiAndHidesThePayload) {
  const std::vector<uint8_t> key = TestKey(1);
  const uint8_t mki[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  EnableSrtp(key, key, mki);
  const Packet plain = MakeRtp(100, 9000, 200);
  ASSERT_GT(sender_.SendPacket(plain.data(), static_cast<uint32_t>(plain.size())), 0);
  ASSERT_EQ(wire_.rtp.size(), 1u);
  const Packet& wire = wire_.rtp[0];
  EXPECT_EQ(wire.size(), plain.size() + 14);
  // The header stays readable; the payload does not.
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 12, wire.begin()));
  const Packet payload(plain.begin() + 12, plain.end());
  EXPECT_EQ(std::search(wire.begin(), wire.end(), payload.begin(), payload.begin() + 16), wire.end());
  // The MKI stands between the encrypted payload and the 10-byte tag.
  EXPECT_TRUE(std::equal(mki, mki + 4, wire.end() - 14));

  ASSERT_EQ(receiver_.InsertRTPPacket(wire.data(), static_cast<uint32_t>(wire.size())), 0);
  ASSERT_EQ(sink_.rtp.size(), 1u);
  EXPECT_EQ(sink_.rtp[0], plain);

  // RTCP is protected the same way, the engine's own NACK packet too: it goes after a report naming the
  // send object's SSRC, and its numbers are hidden.
  ReportSsrc source(0x0A0B0C0D);
  sender_.SetSendNetATE(&source);
  Packet rtcp = {0x80, 201, 0, 1, 1, 2, 3, 4};
  const Packet arq = ArqPacket(1000, 0x7);
  ASSERT_GT(sender_.SendRtcpPacket(rtcp.data(), 8), 0);
  ASSERT_GT(sender_.SendRtcpPacket(arq.data(), static_cast<uint32_t>(arq.size())), 0);
  EXPECT_EQ(wire_.rtcp[0].size(), 8u + 4 + 10 + 4);  // SRTCP index, tag, MKI
  ASSERT_EQ(wire_.rtcp[1].size(), 8u + 84 + 4 + 10 + 4);
  Packet framed = EmptyReport(0x0A0B0C0D);
  framed.insert(framed.end(), arq.begin(), arq.end());
  EXPECT_TRUE(std::equal(framed.begin(), framed.begin() + 8, wire_.rtcp[1].begin()));
  EXPECT_FALSE(std::equal(arq.begin() + 32, arq.begin() + 40, wire_.rtcp[1].begin() + 8 + 32));
  for (const Packet& p : wire_.rtcp)
    EXPECT_EQ(receiver_.InsertRTCPPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
  ASSERT_EQ(sink_.rtcp.size(), 2u);
  EXPECT_EQ(sink_.rtcp[0], rtcp);
  EXPECT_EQ(sink_.rtcp[1], framed);
  sender_.SetSendNetATE(nullptr);
}

// Under SRTCP the engine's NACK is checked like every RTCP packet: a clear one (anyone who reaches the port
// could send it and steer resends) is refused and counted, as is one protected with another key. Without
// SRTCP it passes in the clear both ways, as before.
TEST_F(PacketRoadTest, UnderSrtcpAClearArqIsRefusedAndCounted) {
  const uint8_t mki[4] = {1, 2, 3, 4};
  EnableSrtp(TestKey(1), TestKey(1), mki);
  const Packet arq = ArqPacket(500, 0xFFF);
  EXPECT_EQ(receiver_.InsertRTCPPacket(arq.data(), static_cast<uint32_t>(arq.size())), -1);
  Packet longer = arq;  // room for an index, a tag and an MKI, but none of them real
  longer.resize(84 + 18, 0);
  EXPECT_EQ(receiver_.InsertRTCPPacket(longer.data(), static_cast<uint32_t>(longer.size())), -1);
  EXPECT_TRUE(sink_.rtcp.empty());
  EXPECT_EQ(receiver_.GetRecvStatistics().srtp_failures, 2u);

  ViESender other{0, 5, clock_};
  Wire other_wire;
  ReportSsrc other_source(0x51);
  other.RegisterSendTransport(&other_wire);
  other.SetSendNetATE(&other_source);
  int32_t error = 0;
  other.SetSrtpSession(false, SrtpSession::Create(Params(TestKey(9), false, true), error));
  other.SetSRTCPMKI(mki);
  ASSERT_GT(other.SendRtcpPacket(arq.data(), static_cast<uint32_t>(arq.size())), 0);
  const Packet& forged = other_wire.rtcp.at(0);
  EXPECT_EQ(receiver_.InsertRTCPPacket(forged.data(), static_cast<uint32_t>(forged.size())), -1);
  EXPECT_TRUE(sink_.rtcp.empty());
  EXPECT_EQ(receiver_.GetRecvStatistics().srtp_failures, 3u);

  // SRTP on RTP alone leaves RTCP, and the NACK with it, in the clear.
  sender_.SetSrtpSession(false, nullptr);
  receiver_.DeregisterSrtcpSession();
  ASSERT_GT(sender_.SendRtcpPacket(arq.data(), static_cast<uint32_t>(arq.size())), 0);
  EXPECT_EQ(wire_.rtcp.back(), arq);
  EXPECT_EQ(receiver_.InsertRTCPPacket(arq.data(), static_cast<uint32_t>(arq.size())), 0);
  ASSERT_EQ(sink_.rtcp.size(), 1u);
  EXPECT_EQ(sink_.rtcp[0], arq);
}

// Two channels sending the engine's NACK under one SRTCP key: each NACK names its own channel's RTCP SSRC, so
// the two travel as two streams, each with its own index and keystream. Without a send object to name there
// is no SSRC to use, and the NACK is not sent.
TEST_F(PacketRoadTest, UnderOneSrtcpKeyTheNacksOfTwoChannelsShareNoKeystream) {
  const std::vector<uint8_t> key = TestKey(3);
  struct Channel {
    Channel(Clock& clock, int32_t id, uint32_t ssrc) : sender(0, id, clock), source(ssrc) {
      sender.RegisterSendTransport(&wire);
      sender.SetSendNetATE(&source);
    }
    ViESender sender;
    Wire wire;
    ReportSsrc source;
  };
  Channel a(clock_, 7, 0x1111AAAA), b(clock_, 9, 0x2222BBBB);
  int32_t error = 0;
  for (Channel* c : {&a, &b}) c->sender.SetSrtpSession(false, SrtpSession::Create(Params(key, false, true), error));
  const Packet arq_a = ArqPacket(1000, 0x7, 0x33), arq_b = ArqPacket(2000, 0x19, 0x44);
  ASSERT_GT(a.sender.SendRtcpPacket(arq_a.data(), 84), 0);
  ASSERT_GT(b.sender.SendRtcpPacket(arq_b.data(), 84), 0);
  const Packet &wire_a = a.wire.rtcp.at(0), &wire_b = b.wire.rtcp.at(0);
  ASSERT_EQ(wire_a.size(), 8u + 84 + 4 + 10);
  ASSERT_EQ(wire_b.size(), wire_a.size());
  EXPECT_TRUE(std::equal(wire_a.begin(), wire_a.begin() + 8, EmptyReport(0x1111AAAA).begin()));
  EXPECT_TRUE(std::equal(wire_b.begin(), wire_b.begin() + 8, EmptyReport(0x2222BBBB).begin()));
  // Under one keystream the sum of the ciphertexts would be the sum of the clear NACKs.
  size_t same = 0;
  for (size_t i = 8; i < 8 + 84; ++i) same += (wire_a[i] ^ wire_b[i]) == (arq_a[i - 8] ^ arq_b[i - 8]);
  EXPECT_LT(same, 10u);

  ViESender alone{0, 11, clock_};
  Wire alone_wire;
  alone.RegisterSendTransport(&alone_wire);
  alone.SetSrtpSession(false, SrtpSession::Create(Params(key, false, true), error));
  EXPECT_EQ(alone.SendRtcpPacket(arq_a.data(), 84), -1);
  EXPECT_TRUE(alone_wire.rtcp.empty());
  EXPECT_EQ(alone.Statistics().protect_failures, 1u);
}

// Under SRTCP an authenticated NACK for the MCU is taken only in the form senders give it there (after a
// report naming the sender) and only when it asks for the stream our paired sender sends, from another
// sender: one of ours sent back, or one meant for another channel or direction under the same key, is refused
// and counted like a replay. A sink that cannot tell its stream judges the form alone.
TEST_F(PacketRoadTest, UnderSrtcpAnArqIsTakenOnlyFromAPeerForOurStream) {
  constexpr uint32_t kOurRtp = 0x0C0C0001, kOurRtcp = 0x0C0C0002, kPeer = 0x0E0E0001, kOther = 0x0D0D0001;
  const std::vector<uint8_t> key = TestKey(4);
  const uint8_t mki[4] = {1, 2, 3, 4};
  EnableSrtp(key, key, mki);
  sink_.answering = LocalSsrcs{kOurRtp, kOurRtcp};
  int32_t error = 0;
  const auto out = SrtpSession::Create(Params(key, false, true), error);
  ASSERT_TRUE(out);
  Mki out_mki;
  out_mki.Set(mki);
  const auto protect = [&](Packet clear) {
    uint32_t n = static_cast<uint32_t>(clear.size());
    clear.resize(kSrtpWorkBytes);
    EXPECT_EQ(out->ProtectRtcp(clear.data(), n, kSrtpWorkBytes - kMaxMkiBytes), 0);
    EXPECT_TRUE(out_mki.Insert(clear.data(), n, kSrtpWorkBytes, 3, 10));
    clear.resize(n);
    return clear;
  };
  const auto framed = [](uint32_t sender, const Packet& arq) {
    Packet p = EmptyReport(sender);
    p.insert(p.end(), arq.begin(), arq.end());
    return p;
  };
  const Packet ours = ArqPacket(100, 0x3, kOurRtp);
  const Packet from_peer = protect(framed(kPeer, ours));
  Packet short_arq = ours;
  short_arq.resize(40);
  struct Case {
    const char* what;
    Packet wire;
    bool taken;
  };
  const Case cases[] = {
      {"a peer's NACK for our stream", from_peer, true},
      {"the same again", from_peer, false},
      {"ours sent back", protect(framed(kOurRtcp, ArqPacket(100, 0x3, kOther))), false},
      {"ours naming our own stream", protect(framed(kOurRtp, ours)), false},
      {"a peer's NACK for another stream", protect(framed(kPeer + 1, ArqPacket(100, 0x3, kOther))), false},
      {"alone, as older builds protected it", protect(ours), false},
      {"after a BYE", protect([&] {
         Packet p = {0x81, 203, 0, 1, 0x0E, 0x0E, 0, 9};
         p.insert(p.end(), ours.begin(), ours.end());
         return p;
       }()),
       false},
      {"cut short", protect(framed(kPeer + 2, short_arq)), false},
      {"in the clear", framed(kPeer + 3, ours), false},
  };
  uint32_t refused = 0;
  for (const Case& k : cases) {
    const size_t before = sink_.rtcp.size();
    EXPECT_EQ(receiver_.InsertRTCPPacket(k.wire.data(), static_cast<uint32_t>(k.wire.size())), k.taken ? 0 : -1)
        << k.what;
    EXPECT_EQ(sink_.rtcp.size(), before + (k.taken ? 1 : 0)) << k.what;
    refused += k.taken ? 0 : 1;
    EXPECT_EQ(receiver_.GetRecvStatistics().srtp_failures, refused) << k.what;
  }
  EXPECT_EQ(sink_.rtcp.at(0), framed(kPeer, ours));

  sink_.answering.reset();
  const Packet unknown_stream = protect(framed(kPeer + 4, ArqPacket(100, 0x3, kOther)));
  EXPECT_EQ(receiver_.InsertRTCPPacket(unknown_stream.data(), static_cast<uint32_t>(unknown_stream.size())), 0);
  const Packet alone = protect(ours);
  EXPECT_EQ(receiver_.InsertRTCPPacket(alone.data(), static_cast<uint32_t>(alone.size())), -1);
}

// With SRTP the statistics count what authenticated: a forged packet far ahead shows no gap and counts no
// loss, bytes or packet; it is counted apart, as refused. Without SRTP every packet counts as it arrives.
TEST_F(PacketRoadTest, WithSrtpOnlyAuthenticatedPacketsEnterTheStatistics) {
  const uint8_t mki[4] = {1, 2, 3, 4};
  EnableSrtp(TestKey(1), TestKey(1), mki);
  for (uint16_t seq = 1; seq <= 5; ++seq) {
    const Packet plain = MakeRtp(seq, seq * 3000, 100);
    ASSERT_GT(sender_.SendPacket(plain.data(), static_cast<uint32_t>(plain.size())), 0);
  }
  for (const Packet& p : wire_.rtp) ASSERT_EQ(receiver_.InsertRTPPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
  Packet forged = wire_.rtp.back();
  forged[2] = 0x01, forged[3] = 0x00;  // sequence 256
  forged[20] ^= 1;
  EXPECT_EQ(receiver_.InsertRTPPacket(forged.data(), static_cast<uint32_t>(forged.size())), -1);
  const Packet replayed = wire_.rtp[2];
  EXPECT_EQ(receiver_.InsertRTPPacket(replayed.data(), static_cast<uint32_t>(replayed.size())), -1);
  clock_.AdvanceMs(3000);  // long enough for any gap to be counted as loss
  const Packet next = MakeRtp(6, 18000, 100);
  ASSERT_GT(sender_.SendPacket(next.data(), static_cast<uint32_t>(next.size())), 0);
  ASSERT_EQ(receiver_.InsertRTPPacket(wire_.rtp.back().data(), static_cast<uint32_t>(wire_.rtp.back().size())), 0);
  clock_.AdvanceMs(300);
  const Packet last = MakeRtp(7, 21000, 100);
  ASSERT_GT(sender_.SendPacket(last.data(), static_cast<uint32_t>(last.size())), 0);
  ASSERT_EQ(receiver_.InsertRTPPacket(wire_.rtp.back().data(), static_cast<uint32_t>(wire_.rtp.back().size())), 0);
  const ReceiveLossStatistics s = receiver_.GetRecvStatistics();
  EXPECT_EQ(s.packets, 7u);
  EXPECT_EQ(s.bytes, 7u * (100 + 14));  // as they arrived, tag and MKI included
  EXPECT_EQ(s.lost, 0u);
  EXPECT_EQ(s.srtp_failures, 2u);
  EXPECT_EQ(s.gaps, "5(15000)-6(18000):3000;6(18000)-7(21000):300;");

  receiver_.SetSrtpSession(nullptr);
  receiver_.SetSRTPMKI({});
  const Packet clear = MakeRtp(300, 1, 100);
  EXPECT_EQ(receiver_.InsertRTPPacket(clear.data(), static_cast<uint32_t>(clear.size())), 0);
  EXPECT_EQ(receiver_.GetRecvStatistics().packets, 8u);
}

TEST_F(PacketRoadTest, WrongKeyDeliversNothingAndCountsFailures) {
  const uint8_t mki[4] = {1, 2, 3, 4};
  EnableSrtp(TestKey(1), TestKey(2), mki);
  for (uint16_t seq = 1; seq <= 5; ++seq) {
    const Packet plain = MakeRtp(seq, seq * 3000, 300);
    sender_.SendPacket(plain.data(), static_cast<uint32_t>(plain.size()));
  }
  for (const Packet& p : wire_.rtp) EXPECT_EQ(receiver_.InsertRTPPacket(p.data(), static_cast<uint32_t>(p.size())), -1);
  EXPECT_TRUE(sink_.rtp.empty());
  EXPECT_EQ(receiver_.GetRecvStatistics().srtp_failures, 5u);
}

// A packet sent again leaves protected under its first index, however far back it lies; one the library
// refuses (a header extension that runs past the packet) neither leaves nor counts as sent.
TEST_F(PacketRoadTest, ResendsLeaveProtectedAndARefusedPacketIsNotCounted) {
  const uint8_t mki[4] = {1, 2, 3, 4};
  EnableSrtp(TestKey(1), TestKey(1), mki);
  const Packet first = MakeRtp(10, 3000, 300);
  ASSERT_GT(sender_.SendPacket(first.data(), static_cast<uint32_t>(first.size())), 0);
  for (uint16_t seq = 11; seq < 11 + 3000; ++seq) {
    const Packet p = MakeRtp(seq, 6000, 100);
    ASSERT_GT(sender_.SendPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
  }
  ASSERT_GT(sender_.SendPacket(first.data(), static_cast<uint32_t>(first.size())), 0);
  EXPECT_EQ(wire_.rtp.back(), wire_.rtp.front());  // the same bytes: nothing new is shown
  // The receiver takes it when the first copy was lost, 3000 packets later, and only once.
  for (size_t i = 1; i < wire_.rtp.size(); ++i)
    EXPECT_EQ(receiver_.InsertRTPPacket(wire_.rtp[i].data(), static_cast<uint32_t>(wire_.rtp[i].size())), 0) << i;
  EXPECT_EQ(receiver_.InsertRTPPacket(wire_.rtp[0].data(), static_cast<uint32_t>(wire_.rtp[0].size())), -1);
  EXPECT_EQ(sink_.rtp.back(), first);

  const ChrSendStatistics before = sender_.Statistics();
  Packet bad = MakeRtp(5000, 9000, 40);
  bad[0] |= 0x10;  // an extension of 0xFFFF words
  bad[12] = 0xBE, bad[13] = 0xDE, bad[14] = 0xFF, bad[15] = 0xFF;
  EXPECT_EQ(sender_.SendPacket(bad.data(), static_cast<uint32_t>(bad.size())), -1);
  const ChrSendStatistics after = sender_.Statistics();
  EXPECT_EQ(wire_.rtp.size(), 3002u);
  EXPECT_EQ(after.protect_failures, before.protect_failures + 1);
  EXPECT_EQ(after.packets_sent, before.packets_sent);
  EXPECT_EQ(after.bytes_sent, before.bytes_sent);
  EXPECT_EQ(after.frames_sent, before.frames_sent);
}

TEST(MkiTest, RemovalChecksRoomAndMovesTheTagDown) {
  Mki mki;
  const uint8_t bytes[4] = {7, 7, 7, 7};
  ASSERT_TRUE(mki.Set(bytes));
  uint8_t packet[100];
  for (int i = 0; i < 100; ++i) packet[i] = static_cast<uint8_t>(i);
  uint32_t length = 14;
  EXPECT_FALSE(mki.Remove(packet, length, 3, 10));
  length = 100;
  ASSERT_TRUE(mki.Remove(packet, length, 3, 10));
  EXPECT_EQ(length, 96u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(packet[86 + i], 90 + i);  // the tag
  uint8_t seventeen[17] = {};
  EXPECT_FALSE(mki.Set(seventeen));
  EXPECT_EQ(mki.length(), 0u);
  uint8_t sixteen[16] = {};
  EXPECT_TRUE(mki.Set(sixteen));
}

TEST_F(PacketRoadTest, LengthAndVersionChecksComeFirst) {
  struct Case {
    size_t length;
    uint8_t first_byte;
    int32_t result;
  };
  const Case cases[] = {{11, 0x80, -1}, {12, 0x80, 0}, {1500, 0x80, 0}, {1501, 0x80, -1}, {100, 0x40, -1}};
  for (const Case& c : cases) {
    Packet p = MakeRtp(7, 1, c.length);
    p[0] = c.first_byte;
    EXPECT_EQ(receiver_.InsertRTPPacket(p.data(), static_cast<uint32_t>(p.size())), c.result) << c.length;
  }
  EXPECT_EQ(receiver_.GetRecvStatistics().abnormal_packets, 3u);
  Packet rtcp(7, 0x80);
  EXPECT_EQ(receiver_.InsertRTCPPacket(rtcp.data(), 7), -1);
  rtcp.resize(2041, 0x80);
  EXPECT_EQ(receiver_.InsertRTCPPacket(rtcp.data(), 2041), -1);
  // The longest packet taken arrives whole, and nothing beside the working buffer is written.
  rtcp.resize(2040);
  EXPECT_EQ(receiver_.InsertRTCPPacket(rtcp.data(), 2040), 0);
  ASSERT_EQ(sink_.rtcp.size(), 1u);
  EXPECT_EQ(sink_.rtcp[0], rtcp);
}

// The application's decryption: inverts every payload byte, and reports the length it is told to.
struct InvertingDecryption : PacketDecryption {
  void DecryptRtp(int32_t, const uint8_t* packet, uint8_t* out, uint32_t length, uint32_t capacity,
                  uint32_t& out_length) override {
    Decrypt(packet, out, length, capacity, out_length);
  }
  void DecryptRtcp(int32_t, const uint8_t* packet, uint8_t* out, uint32_t length, uint32_t capacity,
                   uint32_t& out_length) override {
    Decrypt(packet, out, length, capacity, out_length);
  }
  void Decrypt(const uint8_t* packet, uint8_t* out, uint32_t length, uint32_t capacity, uint32_t& out_length) {
    const uint32_t n = std::min(length, capacity);
    std::memcpy(out, packet, n);
    for (uint32_t i = 12; i < n; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    out_length = reported < 0 ? n : static_cast<uint32_t>(reported);
  }
  int64_t reported = -1;  // -1: the real length
};

TEST_F(PacketRoadTest, DecryptionReplacesThePacketAndItsOutputLengthIsChecked) {
  InvertingDecryption decryption;
  receiver_.SetDecryption(&decryption);
  struct Case {
    int64_t reported;
    int32_t result;
  };
  const Case cases[] = {{-1, 0}, {0, -1}, {1500, 0}, {1501, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    decryption.reported = c.reported;
    sink_.rtp.clear();
    sink_.rtcp.clear();
    const Packet p = MakeRtp(9, 3, 200, 0x0F);
    EXPECT_EQ(receiver_.InsertRTPPacket(p.data(), static_cast<uint32_t>(p.size())), c.result);
    Packet rtcp = MakeRtp(0, 0, 40, 0x0F);
    rtcp[1] = 200;
    EXPECT_EQ(receiver_.InsertRTCPPacket(rtcp.data(), static_cast<uint32_t>(rtcp.size())), c.result);
    ASSERT_EQ(sink_.rtp.size(), c.result == 0 ? 1u : 0u);
    ASSERT_EQ(sink_.rtcp.size(), c.result == 0 ? 1u : 0u);
    if (c.result == 0) {
      EXPECT_EQ(sink_.rtp[0].size(), c.reported < 0 ? 200u : static_cast<size_t>(c.reported));
      EXPECT_EQ(sink_.rtp[0][20], 0xF0);
      EXPECT_EQ(sink_.rtcp[0][20], 0xF0);
    }
  }
  receiver_.SetDecryption(nullptr);
  const Packet p = MakeRtp(10, 4, 200, 0x0F);
  ASSERT_EQ(receiver_.InsertRTPPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
  EXPECT_EQ(sink_.rtp.back()[20], 0x0F);
}

TEST_F(PacketRoadTest, LossMapCountsGapsBoundsJumpsAndForgivesReordering) {
  auto feed = [&](uint16_t seq) {
    const Packet p = MakeRtp(seq, seq, 100);
    receiver_.InsertRTPPacket(p.data(), static_cast<uint32_t>(p.size()));
  };
  feed(65534);
  feed(65535);
  feed(0);  // in order across the wrap
  feed(3);  // 1 and 2 missing
  clock_.AdvanceMs(10);
  feed(1);  // reordered within 80 ms: not lost
  clock_.AdvanceMs(300);
  feed(4);
  ReceiveLossStatistics stats = receiver_.GetRecvStatistics();
  EXPECT_EQ(stats.lost, 1u);  // only 2
  EXPECT_EQ(stats.first_sequence, 65534u);

  // A forged jump enters a bounded number of entries.
  feed(30000);
  EXPECT_LE(receiver_.GetRecvStatistics().loss_map_size, kMaxLossJump + 1);
  // Everything older than two seconds is forgotten.
  clock_.AdvanceMs(2500);
  feed(30001);
  clock_.AdvanceMs(150);
  feed(30002);
  EXPECT_EQ(receiver_.GetRecvStatistics().loss_map_size, 0u);
}

TEST_F(PacketRoadTest, LossMapHandlesABigJumpAndGapsAcrossTheWrap) {
  auto feed = [&](uint16_t seq) {
    const Packet p = MakeRtp(seq, seq, 100);
    receiver_.InsertRTPPacket(p.data(), static_cast<uint32_t>(p.size()));
  };
  // A gap across the wrap: 65531 to 2 are missing.
  feed(65530);
  feed(3);
  EXPECT_EQ(receiver_.GetRecvStatistics().loss_map_size, 8u);
  clock_.AdvanceMs(10);
  feed(65535);  // reordered, on both sides of the wrap
  feed(1);
  clock_.AdvanceMs(100);
  feed(0);  // late: still lost, but it arrived
  EXPECT_EQ(receiver_.GetRecvStatistics().loss_map_size, 6u);
  clock_.AdvanceMs(300);
  feed(4);
  ReceiveLossStatistics stats = receiver_.GetRecvStatistics();
  EXPECT_EQ(stats.lost, 6u);
  EXPECT_EQ(stats.lost_not_recovered, 5u);

  // A jump of 30000 enters only the last kMaxLossJump numbers before it, once (the six counted ones stay
  // until they are forgotten).
  feed(30004);
  EXPECT_EQ(receiver_.GetRecvStatistics().loss_map_size, 6u + kMaxLossJump);
  clock_.AdvanceMs(10);
  feed(29500);  // inside the entered numbers: reordered
  feed(20000);  // skipped but not entered: nothing
  feed(65533);  // already counted at the wrap, arriving very late: nothing changes
  clock_.AdvanceMs(300);
  feed(30005);
  stats = receiver_.GetRecvStatistics();
  EXPECT_EQ(stats.loss_map_size, 6u + kMaxLossJump - 1);
  EXPECT_EQ(stats.lost, 6u + kMaxLossJump - 1);
  EXPECT_EQ(stats.lost_not_recovered, 5u + kMaxLossJump - 1);

  // Three more jumps carry the sequence a whole turn further while the big gap is still kept: the last one
  // enters the same 16-bit numbers again. Forgetting the old gap leaves the new entries alone.
  clock_.AdvanceMs(1600);
  feed(60005);
  feed(24469);
  feed(30005);  // 95541 unwrapped: enters 94541 to 95540, that is 29005 to 30004
  clock_.AdvanceMs(200);
  feed(30006);  // the big gap is two seconds old now
  EXPECT_EQ(receiver_.GetRecvStatistics().loss_map_size, 3 * kMaxLossJump);
  feed(29500);  // late, for the newest gap
  clock_.AdvanceMs(300);
  feed(30007);
  stats = receiver_.GetRecvStatistics();
  EXPECT_EQ(stats.lost, 6u + 4 * kMaxLossJump - 1);
  EXPECT_EQ(stats.lost_not_recovered, 5u + 4 * kMaxLossJump - 2);
}

// The old map of one entry per missing number, as a model: the fixed-room structure must give the same
// counts for any run of arrivals, including jumps that carry the sequence around its 16 bits several times
// while older gaps are still kept.
TEST_F(PacketRoadTest, LossMapMatchesAMapOfEveryMissingNumber) {
  struct Entry {
    int64_t time;
    bool counted;
    bool late;
  };
  std::map<int64_t, Entry> model;
  uint64_t lost = 0, not_recovered = 0;
  int64_t expected = 0, last_scan = 0;
  bool started = false;
  auto model_feed = [&](uint16_t seq, int64_t now) {
    if (!started) {
      started = true;
      expected = seq;
      last_scan = now;
      return;
    }
    int32_t d = static_cast<uint16_t>(seq - static_cast<uint16_t>(expected));
    if (d >= 0x7FFF) d -= 65536;
    const int64_t key = expected + d;
    if (d < 0) {
      auto it = model.find(key);
      if (it != model.end()) {
        if (now - it->second.time >= 80) {
          it->second.late = true;
        } else {
          model.erase(it);
        }
      }
    } else if (d > 0) {
      for (int64_t n = key - std::min<int64_t>(d - 1, kMaxLossJump); n < key; ++n) model[n] = Entry{now, false, false};
      expected = key;
    }
    if (now - last_scan < 100) return;
    last_scan = now;
    for (auto it = model.rbegin(); it != model.rend(); ++it) {
      if (it->second.time < now - 2000) {
        model.erase(model.begin(), it.base());
        break;
      }
      if (!it->second.counted && it->second.time < now - 200) {
        it->second.counted = true;
        lost += 1;
        if (!it->second.late) not_recovered += 1;
      }
    }
  };

  std::mt19937 random(12);
  uint16_t top = 1000;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t pick = random() % 100;
    uint16_t seq = top;
    if (pick < 60) {
      seq = ++top;
    } else if (pick < 75) {
      top = static_cast<uint16_t>(top + 2 + random() % 6);
      seq = top;
    } else if (pick < 90) {
      seq = static_cast<uint16_t>(top - 1 - random() % 40);
    } else if (pick < 93) {
      top = static_cast<uint16_t>(top + 1000 + random() % 31000);
      seq = top;
    } else if (pick < 96) {
      seq = static_cast<uint16_t>(top - 1 - random() % 32768);
    } else {
      clock_.AdvanceMs(random() % 100 < 5 ? 2500 : 150);
    }
    clock_.AdvanceMs(random() % 12);
    const Packet p = MakeRtp(seq, seq, 100);
    receiver_.InsertRTPPacket(p.data(), static_cast<uint32_t>(p.size()));
    model_feed(seq, clock_.NowMs());
    const ReceiveLossStatistics stats = receiver_.GetRecvStatistics();
    ASSERT_EQ(stats.loss_map_size, model.size()) << i;
    ASSERT_EQ(stats.lost, lost) << i;
    ASSERT_EQ(stats.lost_not_recovered, not_recovered) << i;
  }
}

struct ShrinkingHook : DataHook {
  int32_t OnHookData(DataHookFrameInfo* info) override {
    seen_capacity = info->buffer_size;
    info->length = new_length;
    return 0;
  }
  uint32_t new_length = 0;
  uint32_t seen_capacity = 0;
};

TEST_F(PacketRoadTest, PacketHooksGetTheRealCapacityAndCannotOverrun) {
  ShrinkingHook hook;
  sender_.send_hook().Set(&hook);
  const Packet p = MakeRtp(1, 1, 200);
  hook.new_length = 150;
  sender_.SendPacket(p.data(), 200);
  hook.new_length = kPacketHookCapacity + 1;
  sender_.SendPacket(p.data(), 200);
  ASSERT_EQ(wire_.rtp.size(), 2u);
  EXPECT_EQ(wire_.rtp[0].size(), 150u);
  EXPECT_EQ(wire_.rtp[1].size(), 200u);  // refused: the packet went as it was
  EXPECT_EQ(hook.seen_capacity, kPacketHookCapacity);
  sender_.send_hook().Clear();
}

// A clear packet may fill the 2000-byte working buffer on every road; the room for the trailer and the MKI is
// taken only from one that is protected, and one that would not fit is refused, never sent in the clear.
TEST_F(PacketRoadTest, ClearPacketsUpToTheBufferAreSentAndProtectedOnesMustLeaveRoom) {
  const Packet full = MakeRtp(1, 1, kSrtpWorkBytes + 1);
  EXPECT_EQ(sender_.SendPacket(full.data(), kSrtpWorkBytes), static_cast<int32_t>(kSrtpWorkBytes));
  EXPECT_EQ(sender_.SendPacket(full.data(), kSrtpWorkBytes + 1), -1);
  EXPECT_EQ(sender_.SendRtcpPacket(full.data(), kSrtpWorkBytes), static_cast<int32_t>(kSrtpWorkBytes));
  EXPECT_EQ(sender_.SendRtcpPacket(full.data(), kSrtpWorkBytes + 1), -1);
  EXPECT_EQ(sender_.SendPackets(full.data(), kSrtpWorkBytes, false), static_cast<int32_t>(kSrtpWorkBytes));
  EXPECT_EQ(sender_.SendPackets(full.data(), kSrtpWorkBytes + 1, false), -1);
  ASSERT_EQ(wire_.rtp.size(), 2u);
  ASSERT_EQ(wire_.rtcp.size(), 1u);

  const uint8_t mki[4] = {1, 2, 3, 4};
  EnableSrtp(TestKey(1), TestKey(1), mki);
  const Packet limit = MakeRtp(2, 2, kPacketHookCapacity);
  EXPECT_GT(sender_.SendPacket(limit.data(), kPacketHookCapacity), 0);
  ASSERT_EQ(wire_.rtp.size(), 3u);
  EXPECT_EQ(wire_.rtp.back().size(), kPacketHookCapacity + 10 + 4);
  const Packet over = MakeRtp(3, 3, kSrtpWorkBytes);
  EXPECT_EQ(sender_.SendPacket(over.data(), kSrtpWorkBytes), -1);
  EXPECT_EQ(wire_.rtp.size(), 3u);
  EXPECT_EQ(sender_.Statistics().protect_failures, 1u);
}

// The send statistics count each key-frame request asked for, and each RTP packet that left more than 100 ms
// after the one before; RTCP leaves no gap.
TEST_F(PacketRoadTest, SendStatisticsCountFirsAndSendGaps) {
  EXPECT_EQ(sender_.SendFir(), -1) << "no send object";
  EXPECT_EQ(sender_.SendFir(), -1);
  const Packet p = MakeRtp(1, 1, 100);
  const struct {
    int64_t after_ms;
    bool rtcp;
  } sends[] = {{0, false}, {50, false}, {100, false}, {101, false}, {149, true}, {51, false}, {30, false}};
  for (const auto& send : sends) {
    clock_.AdvanceMs(send.after_ms);
    ASSERT_EQ(sender_.SendPackets(p.data(), 100, send.rtcp), 100);
  }
  const ChrSendStatistics stats = sender_.Statistics();
  EXPECT_EQ(stats.fir_count, 2u);
  EXPECT_EQ(stats.send_gaps, 2u);
}

// The receive hook and the receive dump see RTP and RTCP as they arrive, after SRTP and SRTCP; what the hook
// leaves goes on.
struct RecordingHook : DataHook {
  int32_t OnHookData(DataHookFrameInfo* info) override {
    seen.emplace_back(info->data, info->data + info->length);
    if (rewrite && info->length > 20) info->data[20] = 0xAB;
    return 0;
  }
  bool rewrite = false;
  std::vector<Packet> seen;
};

TEST_F(PacketRoadTest, TheReceiveHooksSeeRtpAndRtcpInTheClear) {
  const uint8_t mki[4] = {1, 2, 3, 4};
  EnableSrtp(TestKey(1), TestKey(1), mki);
  RecordingHook hook, dump;
  hook.rewrite = true;
  receiver_.recv_hook().Set(&hook);
  receiver_.recv_pre_record().Set(&dump);
  const Packet rtp = MakeRtp(3, 300, 100);
  Packet rtcp = MakeRtp(0, 0, 40, 0x0F);
  rtcp[0] = 0x80, rtcp[1] = 200, rtcp[2] = 0, rtcp[3] = 9;  // a 40-byte sender report
  ASSERT_GT(sender_.SendPacket(rtp.data(), static_cast<uint32_t>(rtp.size())), 0);
  ASSERT_GT(sender_.SendRtcpPacket(rtcp.data(), static_cast<uint32_t>(rtcp.size())), 0);
  ASSERT_EQ(receiver_.InsertRTPPacket(wire_.rtp[0].data(), static_cast<uint32_t>(wire_.rtp[0].size())), 0);
  ASSERT_EQ(receiver_.InsertRTCPPacket(wire_.rtcp[0].data(), static_cast<uint32_t>(wire_.rtcp[0].size())), 0);
  ASSERT_EQ(hook.seen.size(), 2u);
  EXPECT_EQ(hook.seen[0], rtp);
  EXPECT_EQ(hook.seen[1], rtcp);
  ASSERT_EQ(dump.seen.size(), 2u);
  EXPECT_EQ(dump.seen[1][20], 0xAB);
  ASSERT_EQ(sink_.rtcp.size(), 1u);
  EXPECT_EQ(sink_.rtcp[0][20], 0xAB);
  // A packet SRTCP refuses reaches neither.
  EXPECT_EQ(receiver_.InsertRTCPPacket(rtcp.data(), static_cast<uint32_t>(rtcp.size())), -1);
  EXPECT_EQ(hook.seen.size(), 2u);
  receiver_.recv_hook().Clear();
  receiver_.recv_pre_record().Clear();
}

// A send object that hands out one RTP packet.
struct OnePacketSource : SendPacketSource {
  bool Enabled() override { return true; }
  ChannelDataType data_type() override { return ChannelDataType::kRtpOnly; }
  uint32_t NextRtcp(uint8_t*, uint32_t) override { return 0; }
  uint32_t NextRtp(uint8_t* buffer, uint32_t capacity) override {
    if (taken.exchange(true)) return 0;
    const Packet p = MakeRtp(7, 3000, 100);
    if (capacity < p.size()) return 0;
    std::memcpy(buffer, p.data(), p.size());
    return static_cast<uint32_t>(p.size());
  }
  uint32_t BuildFir(uint8_t*, uint32_t) override { return 0; }
  uint32_t RtcpSsrc() override { return 0x0A0B0C0D; }
  void SetUnsentPacketCount(int32_t) override {}
  void SelectDivisibleValue(std::span<const int16_t>, uint32_t) override {}
  std::atomic<bool> taken{false};
};

// The stream-tag values reach only a send object that is enabled, and only with a list.
TEST_F(PacketRoadTest, DivisibleValuesReachAnEnabledSendObject) {
  struct TagSource : OnePacketSource {
    bool Enabled() override { return enabled; }
    void SelectDivisibleValue(std::span<const int16_t> values, uint32_t divisor) override {
      seen.assign(values.begin(), values.end());
      seen_divisor = divisor;
      ++calls;
    }
    bool enabled = false;
    std::vector<int16_t> seen;
    uint32_t seen_divisor = 0;
    int calls = 0;
  };
  const int16_t values[] = {6, 9, 12};
  EXPECT_EQ(sender_.SelectDivisibleValue(values, 3), 0) << "no send object";
  TagSource source;
  sender_.SetSendNetATE(&source);
  EXPECT_EQ(sender_.SelectDivisibleValue(values, 3), 0);
  EXPECT_EQ(source.calls, 0) << "disabled";
  source.enabled = true;
  EXPECT_EQ(sender_.SelectDivisibleValue({}, 3), 0);
  EXPECT_EQ(source.calls, 0) << "no list";
  EXPECT_EQ(sender_.SelectDivisibleValue(values, 3), 0);
  ASSERT_EQ(source.calls, 1);
  EXPECT_EQ(source.seen, std::vector<int16_t>(std::begin(values), std::end(values)));
  EXPECT_EQ(source.seen_divisor, 3u);
  sender_.SetSendNetATE(nullptr);
}

// The threads of this process with the given name, where the system lists them; -1 where it does not.
long ThreadsNamed(const std::string& name) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/self/task", error);
  if (error) return -1;
  long count = 0;
  for (const auto& task : tasks) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// Without a send object (the KRTP mode) sending runs no thread, which would have nothing to pull; one given
// later starts it, and its packets go out.
TEST_F(PacketRoadTest, SendingRunsAThreadOnlyWithASendObject) {
  ASSERT_EQ(sender_.StartSendThread(), 0);
  EXPECT_TRUE(sender_.SendThreadRunning());
  const long without_source = ThreadsNamed("SendingThread");
  ASSERT_EQ(sender_.StopSendThread(), 0);
  EXPECT_FALSE(sender_.SendThreadRunning());
  EXPECT_EQ(sender_.StopSendThread(), -1) << "not sending";

  OnePacketSource source;
  ASSERT_EQ(sender_.StartSendThread(), 0);
  sender_.SetSendNetATE(&source);
  for (int i = 0; i < 10000 && !source.taken.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Named by the thread itself before its first pass; where the system shows no names the count is 0 or -1.
  const long with_source = ThreadsNamed("SendingThread");
  ASSERT_EQ(sender_.StopSendThread(), 0);
  sender_.SetSendNetATE(nullptr);
  {
    std::lock_guard lock(wire_.mutex);
    ASSERT_EQ(wire_.rtp.size(), 1u);
    EXPECT_EQ(wire_.rtp[0], MakeRtp(7, 3000, 100));
  }
  if (with_source <= 0) GTEST_SKIP() << "thread names are not listed here";
  EXPECT_EQ(with_source, 1);
  EXPECT_EQ(without_source, 0) << "a sending thread with nothing to send";
}

// A sending thread that could not be made for want of memory leaves the sender not sending, so that the next
// start makes it and the packets go out.
TEST_F(PacketRoadTest, ASendingThreadThatFoundNoMemoryCanBeStartedAgain) {
  for (long allowed = 0; allowed < 8; ++allowed) {
    SCOPED_TRACE(allowed);
    OnePacketSource source;
    sender_.SetSendNetATE(&source);
    int32_t result = 0;
    bool threw = false;
    RefuseThreadNewsAfter(allowed);
    try {
      result = sender_.StartSendThread();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    RefuseThreadNews(false);
    EXPECT_FALSE(threw);
    if (result != 0) {
      EXPECT_FALSE(sender_.SendThreadRunning());
      ASSERT_EQ(sender_.StartSendThread(), 0);
    }
    for (int i = 0; i < 5000 && !source.taken.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(source.taken.load());
    ASSERT_EQ(sender_.StopSendThread(), 0);
    sender_.SetSendNetATE(nullptr);
  }
}

}  // namespace
}  // namespace ovx_engine

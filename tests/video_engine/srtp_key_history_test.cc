// The SRTP contexts a channel's sender and receiver keep by master key: whatever order of keys and settings is
// set, no index goes out twice under one key over other bytes, no SRTCP index is used twice, and no packet is
// taken twice; a key that cannot go on with its own context is refused and changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/simulated_clock.h"
#include "video_engine/network/srtp_session.h"
#include "video_engine/network/vie_receiver.h"
#include "video_engine/network/vie_sender.h"

namespace ovx_engine {
namespace {

using Packet = std::vector<uint8_t>;
using Outcome = SrtpKeyHistory::Outcome;

constexpr uint32_t kSsrc = 0x11223344;

struct Wire : PacketTransport {
  int32_t SendRtp(int32_t, const uint8_t* packet, uint32_t length) override { return Keep(packet, length); }
  int32_t SendRtcp(int32_t, const uint8_t* packet, uint32_t length) override { return Keep(packet, length); }
  int32_t Keep(const uint8_t* packet, uint32_t length) {
    sent.emplace_back(packet, packet + length);
    return static_cast<int32_t>(length);
  }
  std::vector<Packet> sent;
};

struct Sink : ReceivePacketSink {
  bool Enabled() override { return true; }
  void PayloadTypeChanged(uint8_t) override {}
  int32_t PutRtp(const uint8_t*, uint32_t, uint32_t) override { return 0; }
  int32_t PutRtcp(const uint8_t*, uint32_t) override { return 0; }
};

std::vector<uint8_t> Key(uint8_t seed) {
  std::vector<uint8_t> key(30);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed * 37 + i * 11 + 1);
  return key;
}

std::unique_ptr<SrtpSession> Context(const std::vector<uint8_t>& key, bool rtp, bool sender, int32_t tag = 10,
                                     int32_t window = 128) {
  SrtpParams p;
  p.cipher_type = 1;
  p.cipher_key_len = 30;
  p.auth_type = 3;
  p.auth_key_len = 20;
  p.auth_tag_len = tag;
  p.key = key.data();
  p.rtp = rtp;
  p.sender = sender;
  p.replay_window = window;
  int32_t error = 0;
  std::unique_ptr<SrtpSession> session = SrtpSession::Create(p, error);
  EXPECT_TRUE(session) << error;
  return session;
}

Packet Rtp(uint16_t sequence, uint8_t fill) {
  Packet p(60, fill);
  p[0] = 0x80, p[1] = 96, p[2] = static_cast<uint8_t>(sequence >> 8), p[3] = static_cast<uint8_t>(sequence);
  std::memset(&p[4], 0, 4);
  p[8] = kSsrc >> 24, p[9] = (kSsrc >> 16) & 0xFF, p[10] = (kSsrc >> 8) & 0xFF, p[11] = kSsrc & 0xFF;
  return p;
}

Packet ReceiverReport() {
  Packet p(8, 0);
  p[0] = 0x80, p[1] = 201, p[3] = 1;
  p[4] = kSsrc >> 24, p[5] = (kSsrc >> 16) & 0xFF, p[6] = (kSsrc >> 8) & 0xFF, p[7] = kSsrc & 0xFF;
  return p;
}

// The SRTCP index of a protected report with a 10-byte tag and no MKI (RFC 3711 3.4).
uint32_t SrtcpIndex(const Packet& p) {
  const size_t at = p.size() - 10 - 4;
  return (uint32_t{p[at]} << 24 | uint32_t{p[at + 1]} << 16 | uint32_t{p[at + 2]} << 8 | p[at + 3]) & 0x7FFFFFFF;
}

class SrtpKeyHistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SrtpLibraryInit(), 0);
    sender_.RegisterSendTransport(&wire_);
    receiver_.SetRecvNetATE(&sink_);
  }
  // Sends RTP with sequence numbers [first, first + count) and the given fill; the packets that went out.
  size_t Send(uint16_t first, int count, uint8_t fill) {
    const size_t before = wire_.sent.size();
    for (int i = 0; i < count; ++i) {
      const Packet p = Rtp(static_cast<uint16_t>(first + i), fill);
      sender_.SendPacket(p.data(), static_cast<uint32_t>(p.size()));
    }
    return wire_.sent.size() - before;
  }
  uint32_t SendReport() {
    const Packet p = ReceiverReport();
    EXPECT_GT(sender_.SendRtcpPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
    return SrtcpIndex(wire_.sent.back());
  }
  Outcome SetSending(const std::vector<uint8_t>& key, int32_t tag = 10, int32_t window = 128) {
    const Outcome rtp = sender_.SetSrtpSession(true, Context(key, true, true, tag, window));
    EXPECT_EQ(sender_.SetSrtpSession(false, Context(key, false, true, tag, window)), rtp);
    return rtp;
  }
  // How many of `packets` the receiver takes.
  int Receive(const std::vector<Packet>& packets) {
    int taken = 0;
    for (Packet p : packets) taken += receiver_.InsertRTPPacket(p.data(), static_cast<uint32_t>(p.size())) == 0;
    return taken;
  }

  ovx_test::SimulatedClock clock_;
  ViESender sender_{0, 1, clock_};
  ViEReceiver receiver_{0, 2, clock_};
  Wire wire_;
  Sink sink_;
};

// Keys are told apart by the master key and salt the library reads: 30 bytes for the null cipher, whatever key
// length it is given, and the checked key length for AES.
TEST(SrtpKeyDigestTest, CoversExactlyTheMasterKeyAndSaltTheLibraryReads) {
  ASSERT_EQ(SrtpLibraryInit(), 0);
  struct Case {
    int32_t cipher_type, cipher_key_len;
    size_t changed_byte;
    bool same;
  };
  const Case cases[] = {
      {1, 30, 29, false}, {1, 30, 30, true}, {0, 30, 29, false},
      {0, 64, 29, false}, {0, 64, 30, true}, {0, 64, 40, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> a(64), b;
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 13 + 5);
    b = a;
    b[c.changed_byte] ^= 0xFF;
    SrtpParams p;
    p.cipher_type = c.cipher_type;
    p.cipher_key_len = c.cipher_key_len;
    p.auth_type = 3;
    p.auth_key_len = 20;
    p.auth_tag_len = 10;
    int32_t error = 0;
    p.key = a.data();
    const std::unique_ptr<SrtpSession> first = SrtpSession::Create(p, error);
    p.key = b.data();
    const std::unique_ptr<SrtpSession> second = SrtpSession::Create(p, error);
    ASSERT_TRUE(first && second) << c.cipher_type << " " << c.cipher_key_len << " " << error;
    EXPECT_EQ(first->SameMasterKey(*second), c.same)
        << c.cipher_type << " " << c.cipher_key_len << " byte " << c.changed_byte;
  }
}

TEST_F(SrtpKeyHistoryTest, AKeySetAgainGoesOnWithItsOwnSendingContextWhateverCameBetween) {
  const std::vector<uint8_t> a = Key(1), b = Key(2);
  EXPECT_EQ(SetSending(a), Outcome::kFresh);
  ASSERT_EQ(Send(1000, 10, 0xA1), 10u);
  EXPECT_EQ(SendReport(), 1u);
  EXPECT_EQ(SendReport(), 2u);
  EXPECT_EQ(SetSending(b), Outcome::kFresh);
  ASSERT_EQ(Send(1010, 5, 0xB1), 5u);
  EXPECT_EQ(SendReport(), 1u);
  // A again, once with another replay window, once off and on: its indices and its SRTCP index go on.
  for (const int32_t window : {2048, 128}) {
    EXPECT_EQ(SetSending(a, 10, window), Outcome::kResumed);
    EXPECT_FALSE(sender_.SrtpTakesNextSequence(1000));
    EXPECT_EQ(Send(1000, 10, 0xA2), 0u) << "new payloads under indices A used";
    sender_.SetSrtpSession(true, nullptr);
    sender_.SetSrtpSession(false, nullptr);
  }
  EXPECT_EQ(SetSending(a), Outcome::kResumed);
  EXPECT_EQ(SendReport(), 3u);
  EXPECT_EQ(Send(1015, 3, 0xA3), 3u);
  // The same key with another tag would cover other packets with the same keystream: refused, A stays on.
  EXPECT_EQ(SetSending(a, 4), Outcome::kRefused);
  ASSERT_EQ(Send(1018, 1, 0xA4), 1u);
  EXPECT_EQ(wire_.sent.back().size(), 60u + 10u);
  EXPECT_EQ(SendReport(), 4u);
}

TEST_F(SrtpKeyHistoryTest, AKeyWhoseContextIsNoLongerKeptIsRefused) {
  uint16_t sequence = 1;
  for (uint8_t k = 0; k < SrtpKeyHistory::kKeptKeys + 1; ++k) {
    EXPECT_EQ(SetSending(Key(k)), Outcome::kFresh);
    ASSERT_EQ(Send(sequence++, 1, k), 1u);
  }
  EXPECT_EQ(SetSending(Key(0)), Outcome::kRefused);  // six keys on: the first one's context is gone
  EXPECT_EQ(Send(sequence, 1, 0x55), 1u);            // the last key still protects
  EXPECT_EQ(SetSending(Key(1)), Outcome::kResumed);
  EXPECT_FALSE(sender_.SrtpTakesNextSequence(2));
}

// Switching off keeps the active context with the others: the last five keys stay resumable on either side.
TEST_F(SrtpKeyHistoryTest, TheLastFiveKeysGoOnAfterSrtpIsSwitchedOff) {
  for (const bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "sender" : "receiver");
    const auto set = [&](uint8_t k) {
      return sending ? SetSending(Key(k)) : receiver_.SetSrtpSession(Context(Key(k), true, false));
    };
    const auto off = [&] {
      if (!sending) return static_cast<void>(receiver_.SetSrtpSession(nullptr));
      sender_.SetSrtpSession(true, nullptr);
      sender_.SetSrtpSession(false, nullptr);
    };
    for (uint8_t k = 20; k < 25; ++k) EXPECT_EQ(set(k), Outcome::kFresh);
    off();
    EXPECT_EQ(set(20), Outcome::kResumed);  // five keys used, the oldest of them
    off();
    EXPECT_EQ(set(25), Outcome::kFresh);  // a sixth: the least recently used (21) goes
    EXPECT_EQ(set(21), Outcome::kRefused);
    for (const uint8_t k : {20, 22, 23, 24}) EXPECT_EQ(set(k), Outcome::kResumed) << int{k};
  }
}

TEST_F(SrtpKeyHistoryTest, AReceiverSetAgainWithAKeyTakesNoPacketTwice) {
  const std::vector<uint8_t> a = Key(7), b = Key(8);
  sender_.SetSrtpSession(true, Context(a, true, true));
  ASSERT_EQ(Send(500, 12, 0x3C), 12u);
  const std::vector<Packet> packets = wire_.sent;
  EXPECT_EQ(receiver_.SetSrtpSession(Context(a, true, false)), Outcome::kFresh);
  EXPECT_EQ(Receive(packets), 12);
  EXPECT_EQ(Receive(packets), 0);  // replays
  EXPECT_EQ(receiver_.SetSrtpSession(Context(a, true, false, 10, 4096)), Outcome::kResumed);
  EXPECT_EQ(Receive(packets), 0);
  receiver_.SetSrtpSession(nullptr);
  EXPECT_EQ(receiver_.SetSrtpSession(Context(a, true, false)), Outcome::kResumed);
  EXPECT_EQ(Receive(packets), 0);
  EXPECT_EQ(receiver_.SetSrtpSession(Context(b, true, false)), Outcome::kFresh);
  EXPECT_EQ(receiver_.SetSrtpSession(Context(a, true, false)), Outcome::kResumed);
  EXPECT_EQ(Receive(packets), 0);
  EXPECT_EQ(receiver_.GetRecvStatistics().srtp_failures, 12u * 4);
  // Packets A never sent are still taken.
  ASSERT_EQ(Send(512, 3, 0x3D), 3u);
  EXPECT_EQ(Receive({wire_.sent.end() - 3, wire_.sent.end()}), 3);
}

}  // namespace
}  // namespace ovx_engine

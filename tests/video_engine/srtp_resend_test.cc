// Calls of two NetATE endpoints whose every packet passes a channel's sender and receiver with SRTP, over
// lossy simulated links: what the transport resends must leave protected and repair the picture as it does
// in the clear, at the cost of the clear call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../netate/call_harness.h"
#include "netate/rtcp/rtcp_parser.h"
#include "rtp_common/byte_order.h"
#include "support/simulated_clock.h"
#include "system_wrappers/trace.h"
#include "video_engine/network/carried_rtp.h"
#include "video_engine/network/srtp_session.h"
#include "video_engine/network/vie_receiver.h"
#include "video_engine/network/vie_sender.h"

namespace ovx_engine {
namespace {

using Packet = std::vector<uint8_t>;

struct LastSent : PacketTransport {
  int32_t SendRtp(int32_t, const uint8_t* packet, uint32_t length) override { return Keep(packet, length); }
  int32_t SendRtcp(int32_t, const uint8_t* packet, uint32_t length) override { return Keep(packet, length); }
  int32_t Keep(const uint8_t* packet, uint32_t length) {
    sent.assign(packet, packet + length);
    ++count;
    return static_cast<int32_t>(length);
  }
  Packet sent;
  uint64_t count = 0;
};

// The receive side of an end: it answers repair requests from the stream of `answering`, when set.
struct LastReceived : ReceivePacketSink {
  bool Enabled() override { return true; }
  void PayloadTypeChanged(uint8_t) override {}
  int32_t PutRtp(const uint8_t* packet, uint32_t length, uint32_t) override { return Keep(packet, length); }
  int32_t PutRtcp(const uint8_t* packet, uint32_t length) override { return Keep(packet, length); }
  std::optional<LocalSsrcs> AnsweringStream() override { return answering ? answering() : std::nullopt; }
  int32_t Keep(const uint8_t* packet, uint32_t length) {
    received.assign(packet, packet + length);
    ++count;
    return 0;
  }
  Packet received;
  uint64_t count = 0;
  std::function<std::optional<LocalSsrcs>()> answering;
};

// The send side of an end as far as the sender asks it: the SSRC its reports carry. It is never pulled from.
struct NamedSender : SendPacketSource {
  bool Enabled() override { return false; }
  ChannelDataType data_type() override { return ChannelDataType::kRtpAndRtcp; }
  uint32_t NextRtcp(uint8_t*, uint32_t) override { return 0; }
  uint32_t NextRtp(uint8_t*, uint32_t) override { return 0; }
  uint32_t BuildFir(uint8_t*, uint32_t) override { return 0; }
  uint32_t RtcpSsrc() override { return ssrc ? ssrc() : 0; }
  void SetUnsentPacketCount(int32_t) override {}
  void SelectDivisibleValue(std::span<const int16_t>, uint32_t) override {}
  std::function<uint32_t()> ssrc;
};

std::vector<uint8_t> Key(uint8_t seed) {
  std::vector<uint8_t> key(30);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return key;
}

// As an application sets it up: AES-128 with a 10-byte HMAC-SHA1 tag, no repeated sending asked for, a
// replay window of 128.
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
  p.allow_repeat = false;
  p.replay_window = 128;
  return p;
}

// One end of the call: its sender and receiver, SRTP on RTP (and SRTCP when asked) and a 4-byte MKI. The
// sender names the SSRC of the endpoint's send object in its reports, and the receiver's repairs come from
// that send object's stream.
struct End {
  End(Clock& clock, int32_t channel, ovx_test::Endpoint* endpoint = nullptr)
      : sender(0, channel, clock), receiver(0, channel + 1, clock) {
    sender.RegisterSendTransport(&wire);
    receiver.SetRecvNetATE(&sink);
    if (endpoint == nullptr) return;
    source.ssrc = [endpoint] { return endpoint->s().GetLocalSSRC().rtcp; };
    sink.answering = [endpoint]() -> std::optional<LocalSsrcs> {
      ovx_v_netate::NetATELocalSSRC ssrc;
      if (!endpoint->r().GetPairedLocalSSRC(&ssrc)) return std::nullopt;
      return LocalSsrcs{ssrc.rtp, ssrc.rtcp};
    };
    sender.SetSendNetATE(&source);
  }
  NamedSender source;
  LastReceived sink;
  ViESender sender;
  ViEReceiver receiver;
  LastSent wire;
};

class SrtpRoad : public ovx_test::PacketRoad {
 public:
  // `one_key`: both directions under one key, as an application may set a call up.
  SrtpRoad(ovx_test::Call& call, bool srtcp, bool one_key = false)
      : a_(call.clock(), 1, &call.a()), b_(call.clock(), 3, &call.b()), srtcp_(srtcp) {
    EXPECT_EQ(SrtpLibraryInit(), 0);
    Protect(a_, b_, Key(1), srtcp);
    Protect(b_, a_, Key(one_key ? 1 : 2), srtcp);
  }
  bool Out(bool from_a, bool rtcp, Packet& packet) override {
    End& end = from_a ? a_ : b_;
    const uint64_t before = end.wire.count;
    const auto n = static_cast<uint32_t>(packet.size());
    const int32_t sent = rtcp ? end.sender.SendRtcpPacket(packet.data(), n) : end.sender.SendPacket(packet.data(), n);
    if (end.wire.count == before) {
      EXPECT_LT(sent, 0);
      return false;
    }
    // No payload crosses the link in the clear: neither an RTP packet's nor that of a resend inside RTCP.
    const auto hidden = [&](Packet::const_iterator payload_end) {
      return std::search(end.wire.sent.begin(), end.wire.sent.end(), payload_end - 16, payload_end) ==
             end.wire.sent.end();
    };
    if (!rtcp) {
      EXPECT_TRUE(packet.size() <= 40 || hidden(packet.end()));
      SameIndexSamePayload(from_a, packet.begin(), packet.end());
    } else if (packet.size() >= 40 && std::memcmp(packet.data(),
                                                  "\x01"
                                                  "ARQ",
                                                  4) == 0) {
      ++arq_;  // the engine's own NACK: alone in the clear, after a report naming its sender under SRTCP
      if (!srtcp_) {
        EXPECT_EQ(end.wire.sent, packet);
      } else if (end.wire.sent.size() < 8 + 84) {
        ADD_FAILURE() << "an MCU NACK of " << end.wire.sent.size() << " bytes under SRTCP";
      } else {
        EXPECT_EQ(ovx_rtp::GetU32(end.wire.sent.data() + 4), end.source.RtcpSsrc());
        EXPECT_FALSE(std::equal(packet.begin() + 32, packet.begin() + 40, end.wire.sent.begin() + 8 + 32));
      }
    } else if (const auto app = CarriedEnd(packet)) {
      ++carried_;
      EXPECT_TRUE(hidden(packet.begin() + static_cast<std::ptrdiff_t>(*app)));
      SameIndexSamePayload(from_a, packet.begin() + static_cast<std::ptrdiff_t>(*app - CarriedBytes(packet, *app)),
                           packet.begin() + static_cast<std::ptrdiff_t>(*app));
    }
    // Under SRTCP each packet's stream (the SSRC of its first header) and index (before the MKI and tag)
    // are its keystream's: no two packets of either direction may share both.
    if (rtcp && srtcp_ && end.wire.sent.size() >= 8 + kSrtcpTrailerBytes) {
      const Packet& sent = end.wire.sent;
      const uint64_t stream_index = uint64_t{ovx_rtp::GetU32(sent.data() + 4)} << 32 |
                                    (ovx_rtp::GetU32(sent.data() + sent.size() - kSrtcpTrailerBytes) & 0x7FFFFFFF);
      EXPECT_TRUE(srtcp_indices_.insert(stream_index).second)
          << "SSRC " << std::hex << (stream_index >> 32) << " index " << (stream_index & 0xFFFFFFFF) << " twice";
    }
    packet = end.wire.sent;
    return true;
  }
  bool In(bool to_a, bool rtcp, Packet& packet) override {
    End& end = to_a ? a_ : b_;
    const uint64_t before = end.sink.count;
    const auto n = static_cast<uint32_t>(packet.size());
    rtcp ? end.receiver.InsertRTCPPacket(packet.data(), n) : end.receiver.InsertRTPPacket(packet.data(), n);
    if (end.sink.count == before) return false;
    packet = end.sink.received;
    return true;
  }
  End& a() { return a_; }
  End& b() { return b_; }
  uint64_t carried() const { return carried_; }
  uint64_t arq() const { return arq_; }

 private:
  // Where the RTP packet that an application block "KVGG" of subtype 23 carries ends in the compound, for a
  // carried packet of more than 40 bytes.
  static std::optional<size_t> CarriedEnd(const Packet& compound) {
    for (size_t at = 0; at + 12 <= compound.size();) {
      const size_t block = (size_t{compound[at + 2]} << 8 | compound[at + 3]) * 4 + 4;
      if (at + block > compound.size()) break;
      if (compound[at + 1] == 204 && (compound[at] & 0x1F) == 23 && std::memcmp(&compound[at + 8], "KVGG", 4) == 0) {
        const size_t padding = (compound[at] & 0x20) ? compound[at + block - 1] : 0;
        if (block >= 12 + 40 + padding) return at + block - padding;
      }
      at += block;
    }
    return std::nullopt;
  }

  // The carried packet ends at `end` and starts right after its block's 12-byte head.
  static size_t CarriedBytes(const Packet& compound, size_t end) {
    for (size_t at = 0; at + 12 <= compound.size();) {
      const size_t block = (size_t{compound[at + 2]} << 8 | compound[at + 3]) * 4 + 4;
      if (end > at && end <= at + block) return end - at - 12;
      at += block;
    }
    return 0;
  }

  // The sending context protects a repeated index again: that is only sound when the bytes it encrypts are
  // those it encrypted the first time, so every packet sent again under its index carries the same payload.
  void SameIndexSamePayload(bool from_a, Packet::const_iterator begin, Packet::const_iterator end) {
    if (end - begin < 12) return;
    const uint8_t* p = &*begin;
    size_t header = 12 + 4 * size_t{static_cast<uint8_t>(p[0] & 0x0F)};
    if ((p[0] & 0x10) != 0 && static_cast<size_t>(end - begin) >= header + 4)
      header += 4 + 4 * (size_t{p[header + 2]} << 8 | p[header + 3]);
    if (header > static_cast<size_t>(end - begin)) return;
    const uint64_t index = uint64_t{from_a} << 48 | uint64_t{p[8]} << 40 | uint64_t{p[9]} << 32 |
                           uint64_t{p[10]} << 24 | uint64_t{p[11]} << 16 | uint64_t{p[2]} << 8 | p[3];
    const Packet payload(begin + static_cast<std::ptrdiff_t>(header), end);
    const auto [it, first] = payloads_.try_emplace(index, payload);
    EXPECT_TRUE(first || it->second == payload) << "sequence " << (p[2] << 8 | p[3]) << " sent again with new bytes";
  }

  static void Protect(End& from, End& to, const std::vector<uint8_t>& key, bool srtcp) {
    const uint8_t mki[4] = {9, 8, 7, 6};
    for (const bool rtp : {true, false}) {
      if (!rtp && !srtcp) continue;
      int32_t error = 0;
      auto out = SrtpSession::Create(Params(key, rtp, true), error);
      auto in = SrtpSession::Create(Params(key, rtp, false), error);
      ASSERT_TRUE(out && in) << error;
      from.sender.SetSrtpSession(rtp, std::move(out));
      if (rtp) {
        to.receiver.SetSrtpSession(std::move(in));
      } else {
        to.receiver.RegisterSrtcpSession(std::move(in));
      }
      if (rtp) {
        from.sender.SetSRTPMKI(mki);
        to.receiver.SetSRTPMKI(mki);
      } else {
        from.sender.SetSRTCPMKI(mki);
        to.receiver.SetSRTCPMKI(mki);
      }
    }
  }
  End a_, b_;
  bool srtcp_;
  uint64_t carried_ = 0;
  uint64_t arq_ = 0;
  std::map<uint64_t, Packet> payloads_;  // by direction, SSRC and sequence number
  std::set<uint64_t> srtcp_indices_;     // SSRC << 32 | SRTCP index of every protected RTCP packet
  // The E flag and index, the 4-byte MKI and the 10-byte tag.
  static constexpr size_t kSrtcpTrailerBytes = 4 + 4 + 10;
};

struct CallCase {
  uint32_t protect;
  bool srtcp = false;
  uint32_t frame_bytes = 4000;
  bool both_ways = false;  // B sends video to A as well
  bool one_key = false;    // both directions under one key
};

struct Outcome {
  uint64_t got = 0, sent = 0, wrong = 0, bytes = 0;
  uint64_t back_got = 0, back_sent = 0;  // B's video at A
  int64_t longest_gap_ms = 0;
  uint32_t protect_failures = 0;
  uint64_t carried = 0;  // resends inside RTCP
  uint64_t arq = 0;      // the engine's own NACKs
};

Outcome RunCall(const CallCase& k, uint32_t seed, bool srtp, int64_t ms) {
  ovx_test::CallConfig c;
  c.protect = k.protect;
  c.auto_fec = 1;
  c.fixed_frame_bytes = true;
  c.frame_bytes = k.frame_bytes;
  c.both_ways = k.both_ways;
  ovx_test::LinkConfig link;
  link.loss = 0.10;
  link.delay_ms = 25;
  ovx_test::Call call(c, seed, link, link);
  SrtpRoad road(call, k.srtcp, k.one_key);
  if (srtp) call.SetRoad(&road);
  call.Run(ms);
  Outcome o;
  std::tie(o.got, o.sent) = call.DeliveredSince(90000);  // the first frame on
  std::tie(o.back_got, o.back_sent) = call.DeliveredSince(90000, true);
  o.wrong = call.wrong_frames();
  o.bytes = call.bytes_sent_a();
  o.longest_gap_ms = call.LongestGapMsAfter(1000);
  o.protect_failures = road.a().sender.Statistics().protect_failures + road.b().sender.Statistics().protect_failures;
  o.carried = road.carried();
  o.arq = road.arq();
  return o;
}

// The kinds that resend: as RTP (20), inside RTCP (23), beside SEC3 FEC (30, 31 inside RTCP), SEC5 (32) and SEC3
// asked for by the engine's own NACK, which SRTCP protects like every RTCP packet (33). Under SRTP
// alone, as an application usually sets it, and with SRTCP too, so that the repair requests are protected as well. At
// 1200 packets a second a resend arrives more than the application's 128-packet replay window behind the
// newest packet. In a call with video both ways each end's RTCP carries its requests beside its own resends;
// with one key for both directions no two RTCP packets of the call share an SRTCP stream and index, the
// engine's NACKs of both ends included.
TEST(SrtpResend, LostPacketsAreResentProtectedAndRepairThePicture) {
  const CallCase cases[] = {{20},
                            {20, true},
                            {23},
                            {23, true},
                            {30},
                            {31},
                            {32},
                            {33, true},
                            {20, false, 40000},
                            {20, true, 4000, true},
                            {23, false, 4000, true},
                            {33, true, 4000, true, true}};
  for (const CallCase& k : cases) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      const Outcome o = RunCall(k, seed, true, 12000);
      const auto where = ::testing::Message()
                         << "kind " << k.protect << (k.srtcp ? " with SRTCP" : "")
                         << (k.one_key ? " under one key" : "") << ", " << k.frame_bytes << "-byte frames"
                         << (k.both_ways ? ", both ways" : "") << ", seed " << seed << ": " << o.got << " of " << o.sent
                         << ", back " << o.back_got << " of " << o.back_sent;
      EXPECT_EQ(o.protect_failures, 0u) << where;
      EXPECT_EQ(o.wrong, 0u) << where;
      EXPECT_GE(static_cast<double>(o.got), 0.97 * static_cast<double>(o.sent)) << where;
      EXPECT_LE(o.longest_gap_ms, 500) << where;
      if (k.both_ways) {
        EXPECT_GE(static_cast<double>(o.back_got), 0.97 * static_cast<double>(o.back_sent)) << where;
        EXPECT_GT(o.back_sent, 300u) << where;
      }
      if (k.protect == 23 || k.protect == 31) {
        EXPECT_GT(o.carried, 10u) << where;  // the road inside RTCP was taken
      }
      if (k.protect == 33) {
        EXPECT_GT(o.arq, 10u) << where;
      }
    }
  }
}

// Protection adds its tag and MKI to each packet and nothing else: the resends are the clear call's.
TEST(SrtpResend, AProtectedCallSendsWhatTheClearCallSends) {
  for (uint32_t seed : {4u, 5u}) {
    const Outcome clear = RunCall({20}, seed, false, 10000);
    const Outcome protected_call = RunCall({20}, seed, true, 10000);
    EXPECT_LE(static_cast<double>(protected_call.bytes), 1.1 * static_cast<double>(clear.bytes))
        << "seed " << seed << ": " << protected_call.bytes << " against " << clear.bytes;
    EXPECT_GE(static_cast<double>(protected_call.got), 0.97 * static_cast<double>(clear.got)) << "seed " << seed;
  }
}

// A compound of a receiver report, a block carrying an RTP packet of `carried` bytes (padded when needed) and
// a BYE after it.
Packet Compound(uint32_t carried) {
  const uint32_t pad = (4 - carried % 4) % 4;
  Packet c = {0x80, 201, 0, 1, 1, 2, 3, 4};
  const uint32_t words = (12 + carried + pad) / 4 - 1;
  const Packet app = {static_cast<uint8_t>(0x80 | (pad ? 0x20 : 0) | 23),
                      204,
                      0,
                      static_cast<uint8_t>(words),
                      1,
                      2,
                      3,
                      4,
                      'K',
                      'V',
                      'G',
                      'G'};
  c.insert(c.end(), app.begin(), app.end());
  for (uint32_t i = 0; i < carried; ++i) c.push_back(static_cast<uint8_t>(i + 1));
  for (uint32_t i = 1; i < pad; ++i) c.push_back(0);
  if (pad) c.push_back(static_cast<uint8_t>(pad));
  const Packet bye = {0x81, 203, 0, 1, 1, 2, 3, 4};
  c.insert(c.end(), bye.begin(), bye.end());
  return c;
}

// The block around a carried packet follows what the change makes of it, padding included; a block whose
// change fails or that would outgrow the buffer leaves the compound, the rest stays. A block whose padding is
// false leaves the compound unread.
TEST(CarriedRtp, BlocksFollowTheirPacketOrLeave) {
  struct Case {
    uint32_t carried;
    int32_t grow;  // bytes the change adds; below -1000 it fails
    uint32_t capacity;
    bool false_padding;
    bool kept;
  };
  const Case cases[] = {
      {101, 14, 2000, false, true},  {100, 14, 2000, false, true},     {101, -14, 2000, false, true},
      {100, 0, 2000, false, true},   {100, -2000, 2000, false, false}, {101, 0, 2000, true, false},
      {100, 200, 250, false, false},
  };
  for (const Case& k : cases) {
    Packet compound = Compound(k.carried);
    if (k.false_padding) compound[compound.size() - 9] = 200;
    compound.resize(k.capacity);
    uint32_t length = static_cast<uint32_t>(Compound(k.carried).size());
    Packet seen;
    const Packet before(compound.begin(), compound.begin() + length);
    const CarriedChange change =
        ChangeCarriedRtp(compound.data(), length, k.capacity, [&](uint8_t* p, uint32_t& n, uint32_t) {
          seen.assign(p, p + n);
          if (k.grow < -1000) return false;
          n = static_cast<uint32_t>(static_cast<int32_t>(n) + k.grow);
          for (uint32_t i = 0; i < n; ++i) p[i] = 0xEE;
          return true;
        });
    compound.resize(length);
    const auto where = ::testing::Message() << k.carried << " bytes, " << k.grow << " more";
    if (k.false_padding) {
      // Padding longer than its block leaves the compound unreadable as a whole: the parser would not read it
      // either, and it is dropped, not walked past.
      EXPECT_FALSE(change.well_formed) << where;
      EXPECT_TRUE(seen.empty()) << where;
      EXPECT_EQ(compound, before) << where;
      continue;
    }
    EXPECT_TRUE(change.well_formed) << where;
    Packet expected_seen;
    for (uint32_t i = 0; i < k.carried; ++i) expected_seen.push_back(static_cast<uint8_t>(i + 1));
    EXPECT_EQ(seen, expected_seen) << where;
    Packet expected = {0x80, 201, 0, 1, 1, 2, 3, 4};
    if (k.kept) {
      const uint32_t n = static_cast<uint32_t>(static_cast<int32_t>(k.carried) + k.grow), pad = (4 - n % 4) % 4;
      const Packet app = {static_cast<uint8_t>(0x80 | (pad ? 0x20 : 0) | 23),
                          204,
                          0,
                          static_cast<uint8_t>((12 + n + pad) / 4 - 1),
                          1,
                          2,
                          3,
                          4,
                          'K',
                          'V',
                          'G',
                          'G'};
      expected.insert(expected.end(), app.begin(), app.end());
      expected.insert(expected.end(), n, 0xEE);
      for (uint32_t i = 1; i < pad; ++i) expected.push_back(0);
      if (pad) expected.push_back(static_cast<uint8_t>(pad));
    }
    expected.insert(expected.end(), {0x81, 203, 0, 1, 1, 2, 3, 4});
    EXPECT_EQ(change.removed, k.kept ? 0u : 1u) << where;
    EXPECT_EQ(compound, expected) << where;
  }
}

// An RTP packet of `payload` bytes.
Packet Rtp(uint16_t sequence, uint32_t payload, uint8_t fill) {
  Packet p = {0x80, 96,  static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0, 0, 1, 0, 0x12, 0x34,
              0x56, 0x78};
  for (uint32_t i = 0; i < payload; ++i) p.push_back(static_cast<uint8_t>(fill + i));
  return p;
}

// An RTP packet inside a compound, as someone on the path builds it: a receiver report whose length field is
// `first_words` (its real size 8 bytes for a field of 1, else 4), then the block "KVGG" of subtype 23.
Packet Wrapped(const Packet& rtp, uint16_t first_words) {
  Packet c = {0x80, 201, static_cast<uint8_t>(first_words >> 8), static_cast<uint8_t>(first_words)};
  if (first_words == 1) c.insert(c.end(), {1, 2, 3, 4});
  const size_t pad = (4 - rtp.size() % 4) % 4;
  const size_t words = (12 + rtp.size() + pad) / 4 - 1;
  c.insert(c.end(), {static_cast<uint8_t>(0x80 | (pad ? 0x20 : 0) | 23), 204, static_cast<uint8_t>(words >> 8),
                     static_cast<uint8_t>(words), 1, 2, 3, 4, 'K', 'V', 'G', 'G'});
  c.insert(c.end(), rtp.begin(), rtp.end());
  for (size_t i = 1; i < pad; ++i) c.push_back(0);
  if (pad) c.push_back(static_cast<uint8_t>(pad));
  return c;
}

struct SrtpEnd : End {
  explicit SrtpEnd(Clock& clock) : End(clock, 1) {
    EXPECT_EQ(SrtpLibraryInit(), 0);
    const std::vector<uint8_t> key = Key(7);
    int32_t error = 0;
    sender.SetSrtpSession(true, SrtpSession::Create(Params(key, true, true), error));
    receiver.SetSrtpSession(SrtpSession::Create(Params(key, true, false), error));
  }
  // What the parser behind the receive road finds carried in the compound handed on.
  std::optional<Packet> CarriedHandedOn() {
    ovx_v_netate::RTCPPacketInformation info;
    if (!ovx_v_netate::ParseRtcpCompound(sink.received, true, 0, &info) || !(info.flags & ovx_v_netate::kRtcpApp) ||
        info.app_subtype != 23)
      return std::nullopt;
    return Packet(info.app_data, info.app_data + info.app_length);
  }
};

// With SRTP on and SRTCP off, a compound is read once: a first packet whose length field a 16-bit byte count
// would wrap (0x4000 words and up) or that runs past the compound drops the compound whole, and counts it, so
// the resend behind it never reaches the parser unchecked. Resends protected with the RTP key still pass, and
// plain ones in a well-formed compound are taken out.
TEST(CarriedRtp, ACompoundIsReadOnceAndOneThatDoesNotAddUpIsDropped) {
  ovx_test::SimulatedClock clock;
  SrtpEnd end(clock);
  const Packet plain = Rtp(7, 101, 3);
  Packet protected_rtp = plain;
  ASSERT_GT(end.sender.SendPacket(protected_rtp.data(), static_cast<uint32_t>(protected_rtp.size())), 0);
  protected_rtp = end.wire.sent;

  for (const uint16_t words : {0x4000, 0x4001, 0x8000, 0xC000, 0x3FFF, 0xFFFE}) {
    const Packet crafted = Wrapped(plain, words);
    const uint64_t handed = end.sink.count;
    const uint32_t abnormal = end.receiver.GetRecvStatistics().abnormal_packets;
    EXPECT_EQ(end.receiver.InsertRTCPPacket(crafted.data(), static_cast<uint32_t>(crafted.size())), -1) << words;
    EXPECT_EQ(end.sink.count, handed) << words;
    EXPECT_EQ(end.receiver.GetRecvStatistics().abnormal_packets, abnormal + 1) << words;
  }

  Packet good = Wrapped(protected_rtp, 1);
  ASSERT_EQ(end.receiver.InsertRTCPPacket(good.data(), static_cast<uint32_t>(good.size())), 0);
  EXPECT_EQ(end.CarriedHandedOn(), plain);

  const uint32_t failures = end.receiver.GetRecvStatistics().srtp_failures;
  const Packet forged = Wrapped(Rtp(8, 101, 5), 1);
  ASSERT_EQ(end.receiver.InsertRTCPPacket(forged.data(), static_cast<uint32_t>(forged.size())), 0);
  EXPECT_EQ(end.sink.received, Packet(forged.begin(), forged.begin() + 8));  // the report alone
  EXPECT_EQ(end.CarriedHandedOn(), std::nullopt);
  EXPECT_EQ(end.receiver.GetRecvStatistics().srtp_failures, failures + 1);
}

// An SRTP index goes out again only over the bytes it carried the first time: a resend leaves as it left
// before, anything else under a used index is refused and counted, directly and inside RTCP, and a sequence
// number is fresh only ahead of the last one sent.
TEST(SrtpSend, AnIndexGoesOutAgainOnlyOverWhatItCarried) {
  ovx_test::SimulatedClock clock;
  SrtpEnd end(clock);
  std::map<uint16_t, Packet> wire;
  for (uint16_t seq = 100; seq < 140; ++seq) {
    Packet p = Rtp(seq, 200, static_cast<uint8_t>(seq));
    ASSERT_GT(end.sender.SendPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
    wire[seq] = end.wire.sent;
  }
  EXPECT_FALSE(end.sender.SrtpTakesNextSequence(120));
  EXPECT_FALSE(end.sender.SrtpTakesNextSequence(139));
  EXPECT_TRUE(end.sender.SrtpTakesNextSequence(140));

  // A resend, with its header changed as the transport may (the payload is what the keystream covers).
  Packet again = Rtp(120, 200, 120);
  again[6] = 9;
  const uint64_t count = end.wire.count;
  ASSERT_GT(end.sender.SendPacket(again.data(), static_cast<uint32_t>(again.size())), 0);
  EXPECT_EQ(end.wire.count, count + 1);
  EXPECT_TRUE(std::equal(wire[120].begin() + 12, wire[120].end() - 10, end.wire.sent.begin() + 12));

  Packet other = Rtp(120, 200, 77);
  EXPECT_EQ(end.sender.SendPacket(other.data(), static_cast<uint32_t>(other.size())), -1);
  Packet shorter = Rtp(121, 150, 121);
  EXPECT_EQ(end.sender.SendPacket(shorter.data(), static_cast<uint32_t>(shorter.size())), -1);
  EXPECT_EQ(end.wire.count, count + 1);

  // Inside RTCP the refused resend leaves the compound; the report around it still goes.
  const Packet compound = Wrapped(Rtp(130, 200, 1), 1);
  ASSERT_GT(end.sender.SendRtcpPacket(compound.data(), static_cast<uint32_t>(compound.size())), 0);
  EXPECT_EQ(end.wire.sent, Packet(compound.begin(), compound.begin() + 8));
  const ChrSendStatistics stats = end.sender.Statistics();
  EXPECT_EQ(stats.srtp_index_refusals, 3u);
  EXPECT_EQ(stats.protect_failures, 3u);
}

// The ledger keeps the digests of a few streams only, but never forgets how far a stream went: an SSRC the
// application leaves for many others and comes back to still refuses every index it already used.
TEST(SrtpSend, AStreamComingBackAfterManyOthersStillRefusesItsUsedIndices) {
  ovx_test::SimulatedClock clock;
  SrtpEnd end(clock);
  const auto with_ssrc = [](Packet p, uint32_t ssrc) {
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    return p;
  };
  for (uint16_t seq = 100; seq < 140; ++seq) {
    Packet p = Rtp(seq, 200, static_cast<uint8_t>(seq));
    ASSERT_GT(end.sender.SendPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
  }
  for (uint32_t other = 1; other <= 12; ++other) {
    Packet p = with_ssrc(Rtp(500, 200, 1), 0xA0000000u + other);
    ASSERT_GT(end.sender.SendPacket(p.data(), static_cast<uint32_t>(p.size())), 0) << other;
  }
  const uint64_t count = end.wire.count;
  for (const uint16_t seq : {120, 139, 60}) {
    Packet other = Rtp(seq, 200, 77);
    EXPECT_EQ(end.sender.SendPacket(other.data(), static_cast<uint32_t>(other.size())), -1) << seq;
  }
  EXPECT_EQ(end.wire.count, count);
  Packet ahead = Rtp(140, 200, 77);
  EXPECT_GT(end.sender.SendPacket(ahead.data(), static_cast<uint32_t>(ahead.size())), 0);
  EXPECT_EQ(end.sender.Statistics().srtp_index_refusals, 3u);
}

}  // namespace
}  // namespace ovx_engine

namespace ovx_engine {
namespace {

// Collects the trace's lines while it lives.
class TraceLines : public TraceCallback {
 public:
  TraceLines() {
    Trace::CreateTrace();
    Trace::SetLevel(4);
    Trace::SetTraceCallback(this);
  }
  ~TraceLines() override { Stop(); }
  void Print(int module, int, char* text, int length, int) override {
    if (module == kModuleError) return;  // the copy of an error line on the error channel
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text, static_cast<size_t>(length));
  }
  // Ends the trace and answers how many of its lines hold `text`.
  size_t Stop(const char* text = "") {
    if (live_) {
      Trace::ReturnTrace();
      Trace::SetTraceCallback(nullptr);
      live_ = false;
    }
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
  }

 private:
  bool live_ = true;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

Packet Rtp(uint16_t sequence) {
  Packet p(120, 0x5A);
  p[0] = 0x80, p[1] = 96, p[2] = static_cast<uint8_t>(sequence >> 8), p[3] = static_cast<uint8_t>(sequence);
  p[8] = 0x11, p[9] = 0x22, p[10] = 0x33, p[11] = 0x44;
  return p;
}

// A resend of a packet already taken (its first sending arrived after all, or an earlier resend did) is a
// repeat: refused and counted, without an error line, inside RTCP and on the RTP road alike. A carried packet
// that fails its check for another reason keeps its line.
TEST(SrtpResend, ARepeatIsRefusedAndCountedWithoutAnErrorLine) {
  ASSERT_EQ(SrtpLibraryInit(), 0);
  ovx_test::SimulatedClock clock;
  End a(clock, 1), b(clock, 3);
  int32_t error = 0;
  a.sender.SetSrtpSession(true, SrtpSession::Create(Params(Key(1), true, true), error));
  b.receiver.SetSrtpSession(SrtpSession::Create(Params(Key(1), true, false), error));
  const auto carrying = [](const Packet& rtp) {
    Packet c = Compound(static_cast<uint32_t>(rtp.size()));
    std::copy(rtp.begin(), rtp.end(), c.begin() + 20);
    return c;
  };
  const auto send = [&](const Packet& p, bool rtcp) {
    const auto n = static_cast<uint32_t>(p.size());
    EXPECT_GT(rtcp ? a.sender.SendRtcpPacket(p.data(), n) : a.sender.SendPacket(p.data(), n), 0);
    return a.wire.sent;
  };
  const Packet first = send(Rtp(7), false);
  const Packet resend = send(carrying(Rtp(7)), true);
  Packet forged = send(carrying(Rtp(8)), true);
  forged[60] ^= 0x40;  // inside the carried packet's payload
  const Packet rr_bye = {0x80, 201, 0, 1, 1, 2, 3, 4, 0x81, 203, 0, 1, 1, 2, 3, 4};

  TraceLines trace;
  ASSERT_EQ(b.receiver.InsertRTPPacket(first.data(), static_cast<uint32_t>(first.size())), 0);
  ASSERT_EQ(b.receiver.InsertRTCPPacket(resend.data(), static_cast<uint32_t>(resend.size())), 0);
  EXPECT_EQ(b.sink.received, rr_bye);  // the resend left, the rest went on
  EXPECT_EQ(b.receiver.InsertRTPPacket(first.data(), static_cast<uint32_t>(first.size())), -1);
  EXPECT_EQ(b.receiver.GetRecvStatistics().srtp_failures, 2u);
  EXPECT_EQ(trace.Stop("srtp_unprotect failed"), 0u);

  TraceLines forged_trace;
  ASSERT_EQ(b.receiver.InsertRTCPPacket(forged.data(), static_cast<uint32_t>(forged.size())), 0);
  EXPECT_EQ(b.sink.received, rr_bye);
  EXPECT_EQ(b.receiver.GetRecvStatistics().srtp_failures, 3u);
  EXPECT_EQ(forged_trace.Stop("srtp_unprotect failed with error code:7, carried in RTCP"), 1u);
}

}  // namespace
}  // namespace ovx_engine

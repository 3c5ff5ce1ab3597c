#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "netate/netate.h"
#include "netate/objects.h"
#include "netate/rtcp/rtcp_parser.h"
#include "netate/rtcp/rtcp_sender.h"
#include "rtp_common/byte_reader.h"
#include "support/simulated_clock.h"

namespace ovx_v_netate {
namespace {

class Rtcp : public ::testing::Test {
 protected:
  Rtcp() {
    env_.clock = &clock_;
    sender_.Init(&env_, 0x11111111);
    sender_.SetRemoteSSRC(0x22222222);
  }
  std::vector<uint8_t> Build(uint32_t flags, std::vector<uint16_t> nack = {}, const ReportBlock* block = nullptr) {
    std::vector<uint8_t> out(1500);
    uint32_t n = 0;
    const int32_t result = sender_.SendRTCP(out.data(), 1500, &n, flags, nack, 35, block);
    EXPECT_EQ(result, n ? 0 : 4);
    out.resize(n);
    return out;
  }
  ovx_test::SimulatedClock clock_;
  NetATEEnv env_;
  OVXVNetATERTCPSender sender_;
};

TEST_F(Rtcp, BuildersWriteTheWireFormat) {
  // RR without block, then SDES with CNAME "ovx" and PRIV "RTT" 35: 8 + 24 bytes.
  auto rr = Build(kRtcpRr);
  ASSERT_EQ(rr.size(), 32u);
  EXPECT_EQ(rr[1], 201);
  EXPECT_EQ(rr[9], 202);
  EXPECT_EQ(ovx_rtp::GetU16(rr.data() + 10), 5);

  uint8_t mx[4];
  EncodeMxTbr(500, 0, mx);
  EXPECT_EQ(mx[0] >> 2, 2);  // 500 kbit/s: exponent 2, mantissa 125000
  EXPECT_EQ((uint32_t{mx[0] & 3u} << 15 | uint32_t{mx[1]} << 7 | mx[2] >> 1), 125000u);
  EXPECT_EQ(DecodeMxTbrKbps(mx), 500u);
  const uint8_t huge[4] = {0xFF, 0xFF, 0xFE, 0};  // exponent 63 saturates instead of shifting past 64 bits
  EXPECT_EQ(DecodeMxTbrKbps(huge), UINT32_MAX);

  // Generic NACK: 100, 101, 116, 117 give (100, 0x0001) and (116, 0x0001).
  auto nack = Build(kRtcpNack, {100, 101, 116, 117});
  const uint8_t* fb = nack.data() + 32;
  EXPECT_EQ(fb[1], 205);
  EXPECT_EQ(ovx_rtp::GetU16(fb + 2), 4);
  EXPECT_EQ(ovx_rtp::GetU16(fb + 12), 100);
  EXPECT_EQ(ovx_rtp::GetU16(fb + 14), 1);
  EXPECT_EQ(ovx_rtp::GetU16(fb + 16), 116);
  EXPECT_EQ(ovx_rtp::GetU16(fb + 18), 1);

  // FIR: 150 ms later the same sequence number, 250 ms later the next.
  auto fir1 = Build(kRtcpFir);
  clock_.AdvanceMs(150);
  auto fir2 = Build(kRtcpFir);
  clock_.AdvanceMs(100);
  auto fir3 = Build(kRtcpFir);
  EXPECT_EQ(fir1[32 + 16], fir2[32 + 16]);
  EXPECT_EQ(fir3[32 + 16], static_cast<uint8_t>(fir1[32 + 16] + 1));
}

// The send parameters' CNAME fills all 255 characters the SDES item has room for, an unterminated one is cut
// there, and an empty one keeps the name; SetCNAME refuses 255.
TEST_F(Rtcp, CnameOfTheSendParametersFillsTheItem) {
  auto cname_of = [&] {
    RTCPPacketInformation info;
    EXPECT_TRUE(ParseRtcpCompound(Build(kRtcpRr), false, 0, &info));
    return std::string(info.cname, info.cname_length);
  };
  char name[kCNameBytes];
  std::memset(name, 'a', sizeof name);  // no terminator
  sender_.SetRtcpCName(name);
  EXPECT_EQ(cname_of(), std::string(255, 'a'));
  sender_.SetRtcpCName("");
  sender_.SetRtcpCName(nullptr);
  EXPECT_EQ(cname_of(), std::string(255, 'a'));
  name[255] = '\0';
  EXPECT_EQ(sender_.SetCNAME(name), -1);
  name[254] = '\0';
  EXPECT_EQ(sender_.SetCNAME(name), 0);
  EXPECT_EQ(cname_of(), std::string(254, 'a'));
}

// A packet that finds no room ends the compound: what was built before it still goes out.
TEST_F(Rtcp, ACompoundOutOfRoomGoesOutAsBuilt) {
  std::vector<uint8_t> carried(1460, 0x5A);
  sender_.PutNackdata(carried.data(), static_cast<uint32_t>(carried.size()));
  std::vector<uint8_t> out(1500);
  uint32_t n = 0;
  // RR (8) + SDES (24) + PLI (12) leave 1456 bytes, short of the 1472 the application packet needs.
  EXPECT_EQ(sender_.SendRTCP(out.data(), 1500, &n, kRtcpRr | kRtcpPli | kRtcpApp | kRtcpNack,
                             std::vector<uint16_t>{5, 6}, 35, nullptr),
            0);
  ASSERT_EQ(n, 44u);
  RTCPPacketInformation info;
  ASSERT_TRUE(ParseRtcpCompound(std::span<const uint8_t>(out.data(), n), false, 0, &info));
  EXPECT_EQ(info.flags, kRtcpRr | kRtcpPli);
}

// The older FIR and the video FIR share one pace: a video FIR 50 ms after the older one is not built.
TEST_F(Rtcp, TheOlderFirPacesTheVideoFir) {
  auto older = Build(kRtcpRr | kRtcpFirH261);
  ASSERT_EQ(older.size(), 40u);
  EXPECT_EQ(older[33], 192);
  clock_.AdvanceMs(50);
  EXPECT_EQ(Build(kRtcpRr | kRtcpFir).size(), 32u) << "a FIR within 103 ms of the last";
  clock_.AdvanceMs(60);
  EXPECT_EQ(Build(kRtcpRr | kRtcpFir).size(), 52u);
}

// A FIR is one request for as long as it carries the same sequence number, and a new number within 17 ms
// of the last request is the same request sent twice. The engine's initial sequence number lets the
// peer's first request through, whatever number it carries.
TEST(FirAcceptance, RepeatsAndQuickDuplicatesAreOneRequest) {
  struct Fir {
    uint32_t at_ms;
    int seq;  // -1: the older request without a number
    bool accepted;
  };
  struct Case {
    const char* name;
    int initial_seq;  // -1: none given
    std::vector<Fir> firs;
  } cases[] = {
      {"same number", -1, {{1000, 1, true}, {1200, 1, false}, {1500, 2, true}}},
      {"new number too soon", -1, {{1000, 1, true}, {1010, 2, false}, {1017, 3, false}, {1018, 4, true}}},
      {"initial number", 7, {{1000, 7, true}, {1005, 7, false}, {1400, 7, false}, {1500, 8, true}}},
      {"initial number, then soon", 7, {{1000, 9, true}, {1010, 10, false}}},
      {"without number", -1, {{1000, -1, true}, {1010, -1, false}, {1030, -1, true}}},
  };
  for (const Case& c : cases) {
    FirAcceptance acceptance;
    if (c.initial_seq >= 0) acceptance.SetInitialSeq(static_cast<uint8_t>(c.initial_seq));
    for (const Fir& f : c.firs) {
      RTCPPacketInformation info;
      info.fir_count = 0;
      if (f.seq < 0) {
        info.flags = kRtcpFirH261;
      } else {
        info.flags = kRtcpFir;
        info.fir[info.fir_count++] = FirItem{0x1234, static_cast<uint8_t>(f.seq)};
      }
      uint32_t ssrc = 0;
      EXPECT_EQ(acceptance.Accept(info, f.at_ms, &ssrc), f.accepted) << c.name << " at " << f.at_ms;
      if (f.accepted && f.seq >= 0) {
        EXPECT_EQ(ssrc, 0x1234u);
      }
    }
  }
}

TEST_F(Rtcp, ParserReadsWhatTheBuilderWrites) {
  ReportBlock block{0x22222222, 64, 1000, 70000, 30, 0x12345678, 0x10000};
  sender_.tmmbr_kbps_ = 800;
  sender_.tmmbr_pending_ = true;
  const uint8_t resent[] = {0x80, 96, 0, 7, 0, 0, 0, 1, 0, 0, 0, 2, 0x41, 0x9A, 0x33};  // 15 bytes
  sender_.PutNackdata(resent, sizeof(resent));
  auto c = Build(kRtcpSr | kRtcpTmmbr | kRtcpNack | kRtcpPli | kRtcpApp, {5, 6, 40}, &block);
  RTCPPacketInformation info;
  ASSERT_TRUE(ParseRtcpCompound(c, false, 0x22222222, &info));
  EXPECT_TRUE(info.flags & kRtcpSr);
  ASSERT_TRUE(info.has_block);
  EXPECT_EQ(info.block.fraction_lost, 64);
  EXPECT_EQ(info.block.cumulative_lost, 1000u);
  EXPECT_EQ(info.block.jitter_ms, 30u);
  EXPECT_EQ(info.peer_rtt_ms, 35u);
  EXPECT_EQ(info.tmmbr_kbps, 800u);
  EXPECT_TRUE(info.flags & kRtcpPli);
  ASSERT_EQ(info.nack_count, 3);
  EXPECT_EQ(info.nack[2], 40);
  // The carried packet comes back whole: its padding is not part of the data.
  EXPECT_EQ(info.app_subtype, 23);
  ASSERT_EQ(info.app_length, sizeof(resent));
  EXPECT_EQ(0, std::memcmp(info.app_data, resent, sizeof(resent)));

  // A TMMBR for another SSRC is not ours.
  ASSERT_TRUE(ParseRtcpCompound(c, false, 0x33333333, &info));
  EXPECT_FALSE(info.flags & kRtcpTmmbr);
  EXPECT_TRUE(info.flags & kRtcpPli);

  // Three announced: two blocks and an extension item. Only the block about our stream is read.
  std::vector<uint8_t> rr = {0x83, 201, 0, 15, 1, 2, 3, 4};
  for (uint32_t source : {0x44444444u, 0x33333333u}) {
    const uint8_t b[24] = {static_cast<uint8_t>(source >> 24), static_cast<uint8_t>(source >> 16),
                           static_cast<uint8_t>(source >> 8), static_cast<uint8_t>(source),
                           static_cast<uint8_t>(source & 1 ? 10 : 20)};
    rr.insert(rr.end(), b, b + 24);
  }
  rr.resize(rr.size() + 8);
  ASSERT_TRUE(ParseRtcpCompound(rr, false, 0x33333333, &info));
  ASSERT_TRUE(info.has_block);
  EXPECT_EQ(info.block.source_ssrc, 0x33333333u);
  EXPECT_EQ(info.block.fraction_lost, 10);
  ASSERT_TRUE(ParseRtcpCompound(rr, false, 0x55555555, &info));
  EXPECT_FALSE(info.has_block);
}

// RR (no blocks), then `middle`, then an APP packet with 4 bytes of data.
std::vector<uint8_t> AroundApp(const std::vector<uint8_t>& middle) {
  static const uint8_t rr[] = {0x80, 201, 0, 1, 1, 2, 3, 4};
  static const uint8_t app[] = {0x8F, 204, 0, 3, 1, 2, 3, 4, 'K', 'V', 'G', 'G', 9, 9, 9, 9};
  std::vector<uint8_t> c(sizeof(rr) + middle.size() + sizeof(app));
  std::copy(rr, rr + sizeof(rr), c.begin());
  std::copy(middle.begin(), middle.end(), c.begin() + sizeof(rr));
  std::copy(app, app + sizeof(app), c.end() - sizeof(app));
  return c;
}

TEST(RtcpCompound, FeedbackWeDoNotActOnEndsTheCompound) {
  std::vector<uint8_t> xr_voip = {0x80, 207, 0, 10, 1, 2, 3, 4, 7, 0, 0, 8};
  xr_voip.resize(44, 0);
  std::vector<uint8_t> xr_other = xr_voip;
  xr_other[8] = 4;  // a receiver reference time block
  struct Case {
    const char* what;
    std::vector<uint8_t> middle;
    bool app_read;
  } cases[] = {
      {"SLI", {0x82, 206, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 0, 7, 0xFF, 0xC1}, false},
      {"RPSI", {0x83, 206, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 0, 96, 1, 2}, false},
      {"SR request", {0x85, 205, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8}, false},
      {"XR voice metrics", xr_voip, false},
      {"XR of another kind", xr_other, true},
      {"PLI", {0x81, 206, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8}, true},
  };
  for (const Case& c : cases) {
    RTCPPacketInformation info;
    ASSERT_TRUE(ParseRtcpCompound(AroundApp(c.middle), false, 0, &info)) << c.what;
    EXPECT_EQ((info.flags & kRtcpApp) != 0, c.app_read) << c.what;
  }
}

TEST(RtcpCompound, RateItemsAreReadOnlyFromACompoundOfOrdinarySize) {
  // TMMBR or TMMBN with two items, then a passed-over report of `filler` bytes, then the APP: the
  // bytes from the first item to the end are 16 + filler + 16.
  struct Case {
    int fmt;
    size_t filler;
    bool read;
  } cases[] = {{4, 1572, true}, {4, 1576, false}, {3, 1572, true}, {3, 1576, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> middle = {0x80, 205, 0, 6, 1, 2, 3, 4, 5, 6, 7, 8};
    middle[0] = static_cast<uint8_t>(0x80 | c.fmt);
    uint8_t mx[4];
    EncodeMxTbr(300, 0, mx);
    for (int item = 0; item < 2; ++item) {
      middle.insert(middle.end(), {0, 0, 0, 0});
      middle.insert(middle.end(), mx, mx + 4);
    }
    std::vector<uint8_t> xr(c.filler, 0);
    xr[0] = 0x80;
    xr[1] = 207;
    xr[2] = static_cast<uint8_t>((c.filler / 4 - 1) >> 8);
    xr[3] = static_cast<uint8_t>(c.filler / 4 - 1);
    xr[8] = 4;
    middle.insert(middle.end(), xr.begin(), xr.end());
    RTCPPacketInformation info;
    ASSERT_TRUE(ParseRtcpCompound(AroundApp(middle), false, 0, &info));
    const uint32_t flag = c.fmt == 4 ? kRtcpTmmbn : kRtcpTmmbr;
    EXPECT_EQ((info.flags & flag) != 0, c.read) << c.fmt << " " << c.filler;
    EXPECT_EQ((info.flags & kRtcpApp) != 0, c.read) << c.fmt << " " << c.filler;
    if (c.read) {
      EXPECT_EQ(c.fmt == 4 ? info.tmmbn_kbps : info.tmmbr_kbps, 300u);
    }
  }
}

TEST_F(Rtcp, MalformedCompoundsEndWithoutReadingPastThem) {
  auto good = Build(kRtcpRr | kRtcpPli);
  RTCPPacketInformation info;
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    bool valid;
  } cases[] = {
      {"version 1", 0, 0x41, false},
      {"length past the data", 3, 0x40, false},
      {"type out of range", 1, 100, false},
      {"padding larger than the packet", 0, 0xA0, false},
  };
  for (const auto& c : cases) {
    auto bad = good;
    bad[c.at] = c.value;
    if (c.at == 0 && c.value == 0xA0) bad[7] = 0xFF;  // the padding count
    EXPECT_EQ(ParseRtcpCompound(bad, false, 0, &info), c.valid) << c.what;
  }
  // A compound led by PLI is refused unless any first packet is accepted.
  std::vector<uint8_t> pli(good.begin() + 32, good.end());
  EXPECT_FALSE(ParseRtcpCompound(pli, false, 0, &info));
  EXPECT_TRUE(ParseRtcpCompound(pli, true, 0, &info));
  // Packets that do not add up to the compound's length drop it whole: a cut last packet, bytes after the
  // last one, and a first packet whose length field counts 65536 bytes or more (0x4000 words and up, read as
  // 4 bytes or so where the byte count is taken to 16 bits), however well formed what follows it is.
  auto cut = good;
  cut.resize(cut.size() - 2);
  EXPECT_FALSE(ParseRtcpCompound(cut, false, 0, &info));
  auto longer = good;
  longer.insert(longer.end(), {0, 0, 0, 0});
  EXPECT_FALSE(ParseRtcpCompound(longer, false, 0, &info));
  for (const uint16_t words : {0x3FFF, 0x4000, 0x4001, 0x8000, 0xC000, 0xFFFE}) {
    std::vector<uint8_t> crafted = {0x80, 201, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)};
    crafted.insert(crafted.end(), good.begin(), good.end());
    EXPECT_FALSE(ParseRtcpCompound(crafted, true, 0, &info)) << words;
  }
  EXPECT_TRUE(ParseRtcpCompound(good, false, 0, &info));
  EXPECT_TRUE(info.flags & kRtcpPli);
}

int32_t NoSettings(void*, NetATEEncoderSettings*) { return 0; }
int32_t SetNoSettings(void*, NetATEEncoderSettings, uint32_t) { return 0; }
int32_t NoKeyFrame(void*) { return 0; }
int32_t NoReserved() { return -1; }

struct Objects {
  explicit Objects(ovx_test::SimulatedClock* clock)
      : cb{NoSettings, SetNoSettings, NoKeyFrame, clock, nullptr, NoReserved} {
    EXPECT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &send_object, &send_lock, 0, &cb, 0), 0);
    EXPECT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &recv_object, &recv_lock, 1, &cb, 0), 0);
  }
  ~Objects() {
    OVX_V_NetATE_Adapt_Delete(send_object, send_lock, 0);
    OVX_V_NetATE_Adapt_Delete(recv_object, recv_lock, 1);
  }
  OVXVideoSendNetATE& send() { return *static_cast<OVXVideoSendNetATE*>(send_object); }
  OVXVideoRecvNetATE& recv() { return *static_cast<OVXVideoRecvNetATE*>(recv_object); }
  // The compounds the sender builds in `ms`, asked for every 10 ms.
  std::vector<RTCPPacketInformation> Pull(ovx_test::SimulatedClock& clock, int ms) {
    std::vector<RTCPPacketInformation> got;
    for (int t = 0; t < ms; t += 10) {
      clock.AdvanceMs(10);
      uint8_t buffer[1500];
      uint32_t n = 0;
      send().Send_GetRTCP(buffer, &n, sizeof(buffer));
      if (n == 0) continue;
      got.emplace_back();
      EXPECT_TRUE(ParseRtcpCompound(std::span<const uint8_t>(buffer, n), true, 0, &got.back()));
    }
    return got;
  }
  _OVX_V_NetATE_RECV_CALLBACK_STRU cb;
  void *send_object = nullptr, *recv_object = nullptr;
  NetATELock *send_lock = nullptr, *recv_lock = nullptr;
};

// A sender with no receive side paired has no one to read the answers: it sends no RTCP at all, not even
// its reports or a BYE.
TEST_F(Rtcp, AnUnpairedSenderSendsNoRtcp) {
  Objects o(&clock_);
  o.send().SetSending(1);
  o.send().SetSending(0);  // a BYE would be due
  EXPECT_TRUE(o.Pull(clock_, 2500).empty());
  o.send().ConnectRecvNetATE(&o.recv());
  EXPECT_FALSE(o.Pull(clock_, 1100).empty());
}

// A PLI the receive side keeps pending is repeated, more than 200 ms apart, until the receive side clears it.
TEST_F(Rtcp, APendingPliIsRepeatedUntilTheReceiveSideClearsIt) {
  Objects o(&clock_);
  o.send().ConnectRecvNetATE(&o.recv());
  o.send().impl().pli_needed = 1;
  auto count = [](const std::vector<RTCPPacketInformation>& got) {
    return std::count_if(got.begin(), got.end(), [](const auto& i) { return (i.flags & kRtcpPli) != 0; });
  };
  EXPECT_EQ(count(o.Pull(clock_, 1000)), 5);  // at 10, 220, 430, 640 and 850 ms
  o.send().impl().pli_needed = 0;
  EXPECT_EQ(count(o.Pull(clock_, 1000)), 0);
}

// The receive object refuses such a compound whole, as not RTCP, and counts it.
TEST_F(Rtcp, TheReceiveObjectCountsTheCompoundsItRefuses) {
  _OVX_V_NetATE_RECV_CALLBACK_STRU cb{NoSettings, SetNoSettings, NoKeyFrame, &clock_, nullptr, NoReserved};
  void *send_object = nullptr, *recv_object = nullptr;
  NetATELock *send_lock = nullptr, *recv_lock = nullptr;
  ASSERT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &send_object, &send_lock, 0, &cb, 0), 0);
  ASSERT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &recv_object, &recv_lock, 1, &cb, 0), 0);
  auto* recv = static_cast<OVXVideoRecvNetATE*>(recv_object);
  static_cast<OVXVideoSendNetATE*>(send_object)->ConnectRecvNetATE(recv);
  auto good = Build(kRtcpRr | kRtcpPli);
  std::vector<uint8_t> crafted = {0x80, 201, 0x40, 0x00};
  crafted.insert(crafted.end(), good.begin(), good.end());
  uint32_t n = static_cast<uint32_t>(crafted.size());
  EXPECT_EQ(recv->Recv_PutRTCP(crafted.data(), &n), 2);
  EXPECT_EQ(recv->RefusedRtcpCount(), 1u);
  n = static_cast<uint32_t>(good.size());
  EXPECT_EQ(recv->Recv_PutRTCP(good.data(), &n), 0);
  EXPECT_EQ(recv->RefusedRtcpCount(), 1u);
  OVX_V_NetATE_Adapt_Delete(send_object, send_lock, 0);
  OVX_V_NetATE_Adapt_Delete(recv_object, recv_lock, 1);
}

}  // namespace
}  // namespace ovx_v_netate

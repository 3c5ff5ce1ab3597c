// What the two ends of a call make of each other's RTCP: which reports count as the peer's, the round trip
// the peer tells, the extension items of its reports, and how a resend carried in RTCP travels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "call_harness.h"
#include "netate/nack_schedule.h"
#include "netate/objects.h"
#include "netate/rtcp/rtcp_parser.h"
#include "rtp_common/byte_reader.h"
#include "rtp_common/resend_budget.h"

namespace ovx_test {
namespace {

// A sender report (with SDES) of `ssrc` at the call's time, its SDES giving `rtt_ms`; no report block.
std::vector<uint8_t> SenderReport(SimulatedClock& clock, uint32_t ssrc, uint32_t rtt_ms) {
  NetATEEnv env;
  env.clock = &clock;
  OVXVNetATERTCPSender sender;
  sender.Init(&env, ssrc);
  std::vector<uint8_t> out(1500);
  uint32_t n = 0;
  sender.SendRTCP(out.data(), 1500, &n, kRtcpSr, {}, rtt_ms, nullptr);
  out.resize(n);
  return out;
}

void Put(OVXVideoRecvNetATE& r, std::vector<uint8_t> packet) {
  uint32_t n = static_cast<uint32_t>(packet.size());
  ASSERT_EQ(r.Recv_PutRTCP(packet.data(), &n), 0);
}

// A receiver report of `sender` with a generic NACK about `media`: `items` runs of 17 numbers ending at `last`.
std::vector<uint8_t> NackOfTheLast(uint32_t sender, uint32_t media, uint16_t last, int items) {
  std::vector<uint8_t> p;
  const auto u16 = [&](uint32_t v) { p.insert(p.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); };
  const auto u32 = [&](uint32_t v) {
    u16(v >> 16);
    u16(v);
  };
  p.insert(p.end(), {0x80, 201});
  u16(1);
  u32(sender);
  p.insert(p.end(), {0x81, 205});
  u16(static_cast<uint32_t>(2 + items));
  u32(sender);
  u32(media);
  for (int i = 0; i < items; ++i) {
    u16(static_cast<uint16_t>(last - 17 * (items - i) + 1));
    u16(0xFFFF);
  }
  return p;
}

uint32_t LastSr(Endpoint& e) {
  uint32_t lsr = 0, arrival = 0;
  EXPECT_TRUE(e.r().impl().rtcp_receiver.LastReceivedSR(&lsr, &arrival));
  return lsr;
}

// Our reports answer the peer's last SR; an SR of some other source is read as a receiver report and leaves
// that alone. The round trip the peer gives in the SDES of each of its SRs is taken, as often as it changes.
TEST(RtcpCall, OnlyThePeersSenderReportsCount) {
  CallConfig c;
  c.protect = 20;
  Call call(c, 3);
  call.Run(2000);
  const uint32_t peer_ssrc = call.a().s().impl().rtcp.ssrc();
  const uint32_t before = LastSr(call.b());
  call.clock().AdvanceMs(500);
  Put(call.b().r(), SenderReport(call.clock(), 0x9999, 0));
  EXPECT_EQ(LastSr(call.b()), before) << "a stranger's SR";
  for (uint32_t rtt : {100u, 300u, 500u}) {
    call.clock().AdvanceMs(100);
    Put(call.b().r(), SenderReport(call.clock(), peer_ssrc, rtt));
    EXPECT_NE(LastSr(call.b()), before);
    EXPECT_EQ(call.b().r().impl().rtt_ms.load(), rtt);
    EXPECT_EQ(call.b().s().impl().rtt_ms.load(), rtt);
  }
}

// Paired only after the peer's media began to arrive, the sender still names that stream in its NACKs for the
// MCU.
TEST(RtcpCall, ANackForTheMcuNamesTheStreamAlsoWhenPairedLate) {
  CallConfig c;
  c.protect = 20;
  Call call(c, 3);
  call.b().s().DisconnectRecvNetATE();
  call.Run(500);
  const uint32_t peer_ssrc = call.b().r().impl().last_ssrc;
  ASSERT_TRUE(call.b().r().impl().have_ssrc);
  ASSERT_NE(peer_ssrc, 0u);
  call.b().s().ConnectRecvNetATE(&call.b().r());
  std::vector<uint8_t> out(1500);
  uint32_t n = 0;
  const uint16_t missing[] = {7, 9};
  {
    auto& s = call.b().s().impl();
    std::lock_guard lock(s.rtcp_lock);
    ASSERT_EQ(s.rtcp.SendRTCP(out.data(), 1500, &n, kRtcpMcuNack, missing, 0, nullptr), 0);
  }
  ASSERT_EQ(n, 84u);
  ovx_rtp::ByteReader reader(std::span<const uint8_t>(out.data(), n));
  reader.Skip(40);
  EXPECT_EQ(reader.U32(), peer_ssrc);
}

// A report announcing two blocks carries one report block and one extension item; the item about our stream
// fills the short-block part of the received report record.
TEST(RtcpCall, TheExtensionItemOfAReportIsKept) {
  CallConfig c;
  Call call(c, 5);
  call.Run(500);
  const uint32_t ours = call.a().s().impl().rtcp.ssrc();
  std::vector<uint8_t> rr(40, 0);
  rr[0] = 0x82;  // two announced: one block, one extension item
  rr[1] = 201;
  ovx_rtp::PutU16(&rr[2], 40 / 4 - 1);
  ovx_rtp::PutU32(&rr[4], 0x5555);
  ovx_rtp::PutU32(&rr[8], ours);
  ovx_rtp::PutU32(&rr[12], 0x20000007);  // fraction lost 32, 7 lost
  ovx_rtp::PutU32(&rr[16], 100000);      // extended highest sequence number
  ovx_rtp::PutU32(&rr[32], ours);
  ovx_rtp::PutU32(&rr[36], 0x12345678);
  Put(call.a().r(), rr);
  NetATESentRtcpStatistics st{};
  call.a().r().GetSentRTCPStatistics(&st);
  EXPECT_EQ(st.uiWords[0], 32u);
  EXPECT_EQ(st.uiWords[1], 7u);
  EXPECT_EQ(st.uiWords[2], 100000u);
  EXPECT_EQ(st.usHalfWords[0], 0x3u);
  EXPECT_EQ(st.usHalfWords[1], 32u);
  EXPECT_EQ(st.ucBytes[0], 0x12u);
  EXPECT_EQ(st.ucBytes[1], 0x78u);
}

// The peer's NACKs and report blocks name the SSRC of our RTP packets: when our reports carry another one,
// they are still ours, lost packets are resent, and the reports keep the resend budget open past the start of
// the stream.
TEST(RtcpCall, NacksNameTheRtpStreamWhenTheReportsCarryAnotherSsrc) {
  CallConfig c;
  c.protect = 20;
  c.own_rtcp_ssrc = true;
  LinkConfig lossy;
  lossy.loss = 0.1;
  lossy.delay_ms = 25;
  Call call(c, 4, lossy, LinkConfig{});
  call.Run(12000);
  const auto& s = call.a().s().impl();
  ASSERT_NE(s.rtcp.ssrc(), s.divide.ssrc());
  EXPECT_GT(s.resent_bytes, 0u);
  EXPECT_LE(uint64_t{s.resend_budget.refused()} * 100 * 1200, s.resent_bytes)
      << s.resend_budget.refused() << " passed over, " << s.resent_bytes << " bytes resent";
}

// Notes what A's RTCP carries.
struct RtcpWatch : PacketRoad {
  bool Out(bool from_a, bool rtcp, std::vector<uint8_t>& packet) override {
    if (!from_a || !rtcp) return true;
    RTCPPacketInformation info;
    EXPECT_TRUE(ParseRtcpCompound(packet, true, 0, &info));
    if (info.flags & kRtcpSr) ++reports;
    if ((info.flags & kRtcpApp) && info.app_subtype == 23) {
      ++carried;
      // Beside the resend only the RR and SDES that make it a compound.
      if ((info.flags & ~(kRtcpApp | kRtcpRr | kRtcpBye)) != 0 || info.has_block) ++carried_with_more;
    }
    return true;
  }
  bool In(bool, bool, std::vector<uint8_t>&) override { return true; }
  int reports = 0, carried = 0, carried_with_more = 0;
};

// A resend carried in RTCP travels in a compound of its own, so a long packet always finds room, and the
// reports that fall due meanwhile go out in the compounds after it.
TEST(RtcpCall, AResendCarriedInRtcpTravelsAlone) {
  CallConfig c;
  c.protect = 23;
  c.both_ways = true;  // A's reports then carry a block about B's stream
  LinkConfig lossy;
  lossy.loss = 0.1;
  lossy.delay_ms = 25;
  Call call(c, 7, lossy, LinkConfig{});
  RtcpWatch watch;
  call.SetRoad(&watch);
  call.Run(10000);
  EXPECT_GT(watch.carried, 20);
  EXPECT_EQ(watch.carried_with_more, 0);
  EXPECT_GE(watch.reports, 9);
  const auto [got, sent] = call.DeliveredSince(0);
  EXPECT_GE(got * 100, sent * 98);
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

// NACKs that name everything just sent, fifty a second: one naming another stream than ours resends nothing;
// ours resend no more than what goes out for the first time.
TEST(RtcpCall, ForgedNacksResendOnlyOurStreamAndWithinTheBudget) {
  for (const bool ours : {false, true}) {
    CallConfig c;
    c.protect = 20;
    Call call(c, 3);
    call.Run(2000);
    auto& s = call.a().s().impl();
    const uint32_t ssrc = s.rtcp.ssrc();
    const uint64_t sent_before = call.bytes_sent_a(), resent_before = s.resent_bytes;
    for (int i = 0; i < 150; ++i) {
      Put(call.a().r(), NackOfTheLast(0x0BADC0DE, ours ? ssrc : ssrc ^ 1, s.last_sent_seq, 8));
      call.Run(20);
    }
    const uint64_t resent = s.resent_bytes - resent_before;
    const uint64_t first = call.bytes_sent_a() - sent_before - resent;
    if (!ours) {
      EXPECT_EQ(resent, 0u) << "a NACK about another stream";
      continue;
    }
    EXPECT_GT(resent, 0u);
    // Each second's resends stay within what first left in it and the second before it (or the floor).
    EXPECT_LE(resent, first * 4 / 3 + 3 * ovx_rtp::ResendBudget::kFloorBytes) << "of " << first << " first sent";
  }
}

// Keeps B's RTCP from A: A then hears no genuine report about its stream.
struct NoReportsFromB : PacketRoad {
  bool Out(bool from_a, bool rtcp, std::vector<uint8_t>&) override { return from_a || !rtcp; }
  bool In(bool, bool, std::vector<uint8_t>&) override { return true; }
};

// Once the start of the call is over, NACKs from someone who sends no report about our stream buy nothing:
// no resend, and no key frame for the packets they name that are too old to resend. Reports that name our
// stream again open the budget again.
TEST(RtcpCall, NacksWithoutReportsAboutOurStreamBuyNothing) {
  CallConfig c;
  c.protect = 20;
  Call call(c, 3);
  NoReportsFromB road;
  call.SetRoad(&road);
  call.Run(ovx_rtp::ResendBudget::kStartMs + 1000);
  auto& s = call.a().s().impl();
  const uint32_t ssrc = s.rtcp.ssrc();
  const uint64_t resent_before = s.resent_bytes;
  const int keys_before = call.a().encoder.key_requests;
  for (int i = 0; i < 100; ++i) {
    // 26 runs of 17 numbers: the oldest were sent well over a second ago.
    Put(call.a().r(), NackOfTheLast(0x0BADC0DE, ssrc, s.last_sent_seq, 26));
    call.Run(20);
  }
  EXPECT_EQ(s.resent_bytes, resent_before);
  EXPECT_EQ(call.a().encoder.key_requests, keys_before);

  // A report about our stream (a tenth lost) opens it: the numbers still held are resent.
  std::vector<uint8_t> rr(32, 0);
  rr[0] = 0x81, rr[1] = 201, ovx_rtp::PutU16(&rr[2], 7);
  ovx_rtp::PutU32(&rr[4], 0x0BADC0DE);
  ovx_rtp::PutU32(&rr[8], ssrc);
  ovx_rtp::PutU32(&rr[12], 0x1A000000);
  ovx_rtp::PutU32(&rr[16], s.last_sent_seq);
  Put(call.a().r(), rr);
  Put(call.a().r(), NackOfTheLast(0x0BADC0DE, ssrc, s.last_sent_seq, 1));
  call.Run(20);
  EXPECT_GT(s.resent_bytes, resent_before);
}

// A peer that loses a fifth of the packets, and of the resends, hardly meets the budget: at most a request
// in a hundred is passed over (counted as a resend of a full packet).
TEST(RtcpCall, AFifthLostNeverMeetsTheResendBudget) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    CallConfig c;
    c.protect = 20;
    LinkConfig lossy;
    lossy.loss = 0.2;
    lossy.delay_ms = 40;
    Call call(c, seed, lossy, lossy);
    call.Run(10000);
    const auto& s = call.a().s().impl();
    EXPECT_GT(s.resent_bytes, 0u);
    EXPECT_LE(uint64_t{s.resend_budget.refused()} * 100 * 1200, s.resent_bytes)
        << "seed " << seed << ": " << s.resend_budget.refused() << " passed over, " << s.resent_bytes
        << " bytes resent";
  }
}

// Counts B's compounds that carry a report block (about A's stream).
struct ReportsFromB : PacketRoad {
  int reports = 0;
  bool Out(bool from_a, bool rtcp, std::vector<uint8_t>& p) override {
    if (!from_a && rtcp && p.size() >= 4 && (p[1] == 200 || p[1] == 201) && (p[0] & 0x1f) != 0) ++reports;
    return true;
  }
  bool In(bool, bool, std::vector<uint8_t>&) override { return true; }
};

// An MCU NACK leaves alone, so the report that was due when one went out must wait for the next compound:
// A's resend budget lives on B's reports about its stream, and on a lossy link B has a NACK to send at most
// steps. A report is held back once at most: B still reports every second, and A keeps resending.
TEST(RtcpCall, McuNacksLeaveTheReportsAboutTheStreamTheirTurn) {
  for (double loss : {0.2, 0.3}) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "loss " << loss << ", seed " << seed);
      CallConfig c;
      c.protect = 33;
      LinkConfig lossy;
      lossy.loss = loss;
      lossy.delay_ms = 40;
      Call call(c, seed, lossy, lossy);
      ReportsFromB road;
      call.SetRoad(&road);
      call.Run(30000);
      EXPECT_GE(road.reports, 28);
      EXPECT_LT(call.a().s().impl().resend_budget.refused(), 1000u);
    }
  }
}

// When B first asks for each lost packet of A's stream, against the arrival of the first packet behind it:
// the loss shows only then.
struct FirstNacks : PacketRoad {
  explicit FirstNacks(SimulatedClock& clock) : clock(clock) {}
  bool Out(bool from_a, bool rtcp, std::vector<uint8_t>& p) override {
    if (from_a || !rtcp) return true;
    for (size_t at = 0; at + 4 <= p.size();) {
      const size_t length = (size_t{p[at + 2]} << 8 | p[at + 3]) * 4 + 4;
      if (at + length > p.size()) break;
      if (p[at + 1] == 205 && (p[at] & 0x1F) == 1) {
        for (size_t f = at + 12; f + 4 <= at + length; f += 4) {
          const auto pid = static_cast<uint16_t>(p[f] << 8 | p[f + 1]);
          const auto blp = static_cast<uint16_t>(p[f + 2] << 8 | p[f + 3]);
          nacked.emplace(pid, clock.NowMs());
          for (int b = 0; b < 16; ++b)
            if (blp >> b & 1) nacked.emplace(static_cast<uint16_t>(pid + b + 1), clock.NowMs());
        }
      }
      at += length;
    }
    return true;
  }
  bool In(bool to_a, bool rtcp, std::vector<uint8_t>& p) override {
    if (!to_a && !rtcp && p.size() >= 12) arrived.emplace(static_cast<uint16_t>(p[2] << 8 | p[3]), clock.NowMs());
    return true;
  }
  // For each packet asked for before it arrived: how long after the loss showed.
  std::vector<int64_t> Waits() const {
    std::vector<int64_t> waits;
    for (const auto& [seq, asked] : nacked) {
      const auto own = arrived.find(seq);
      if (own != arrived.end() && own->second <= asked) continue;  // only the end mark of a list
      int64_t shown = INT64_MAX;
      for (uint16_t d = 1; d <= 64; ++d)
        if (auto later = arrived.find(static_cast<uint16_t>(seq + d)); later != arrived.end())
          shown = std::min(shown, later->second);
      if (shown != INT64_MAX) waits.push_back(asked - shown);
    }
    return waits;
  }
  SimulatedClock& clock;
  std::map<uint16_t, int64_t> nacked;   // first NACK naming each number
  std::map<uint16_t, int64_t> arrived;  // first arrival
};

// A receive-only end's sending thread sleeps while it has nothing to send and wakes for packets that arrive.
// A loss is worth asking for only once it is older than the network's jitter, a moment after the packet that
// shows it: the thread must wake for that moment too, or the NACK waits for the next packet or the end of the
// quiet wait, after the repair window of the jitter buffer. Nothing due, it looks in no more often than before.
TEST(RtcpCall, ASleepingReceiveOnlyEndAsksForALossAsSoonAsItIsDue) {
  const auto waits = [](bool when_due) {
    CallConfig c;
    c.protect = 20;
    c.b_rtcp_quiet_ms = 100;
    c.b_rtcp_when_due = when_due;
    LinkConfig forward;
    forward.loss = 0.1;
    Call call(c, 5, forward);
    FirstNacks nacks(call.clock());
    call.SetRoad(&nacks);
    call.Run(8000);
    return nacks.Waits();
  };
  const std::vector<int64_t> thread_as_was = waits(false);
  const std::vector<int64_t> with_due = waits(true);
  ASSERT_GT(with_due.size(), 20u);
  // The fixture shows the fault: some NACKs waited for the next frame (a frame is 33 ms).
  EXPECT_GE(*std::max_element(thread_as_was.begin(), thread_as_was.end()), 33);
  // Due a millisecond after it showed, a loss waits at most for the sender's next look at the NACK list (or
  // the end of the least interval between two compounds, as long).
  EXPECT_LE(*std::max_element(with_due.begin(), with_due.end()), int64_t{2 * kNackFetchStepMs});

  const auto idle_looks = [](bool when_due) {
    CallConfig c;
    c.protect = 20;
    c.b_rtcp_quiet_ms = 100;
    c.b_rtcp_when_due = when_due;
    LinkConfig forward;
    forward.down = true;
    Call call(c, 5, forward);
    call.Run(10000);
    return call.b_rtcp_looks();
  };
  // Without losses only the reports (one a second) fall due by themselves.
  const uint64_t before = idle_looks(false);
  EXPECT_LE(idle_looks(true), before + 11);
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

// The key-frame requests in B's compounds, as the wire shows them: FIRs of either kind, and PLIs.
struct KeyRequestWatch : PacketRoad {
  bool Out(bool from_a, bool rtcp, std::vector<uint8_t>& packet) override {
    if (from_a || !rtcp) return true;
    RTCPPacketInformation info;
    if (!ParseRtcpCompound(packet, true, 0, &info)) return true;
    if (info.flags & (kRtcpFir | kRtcpFirH261)) ++firs;
    if (info.flags & kRtcpPli) ++plis;
    return true;
  }
  bool In(bool, bool, std::vector<uint8_t>&) override { return true; }
  uint32_t firs = 0, plis = 0;
};

// The receive side counts the key-frame requests its paired sender's compounds carried for its stream, and
// the sender the FIRs among them: both count what went out, not what was asked for.
void ExpectKeyRequestsCountedAsSent(Call& call, const KeyRequestWatch& watch) {
  NetATERecvChrStatistics received{};
  call.b().r().GetChrRcvRtpRtcpStatistics(&received);
  NetATESendChrStatistics sent{};
  call.b().s().GetChrSndRTPRTCPStatistics(&sent);
  EXPECT_GT(watch.firs + watch.plis, 0u);
  EXPECT_EQ(received.uiKeyRequestsSent, watch.firs + watch.plis);
  EXPECT_EQ(sent.uiFirSent, watch.firs);
}

LinkConfig Lossy() {
  LinkConfig lossy;
  lossy.loss = 0.1;
  lossy.burst_enter = 0.02;
  lossy.burst_stay = 0.9;
  lossy.delay_ms = 30;
  return lossy;
}

TEST(RtcpCall, KeyFrameRequestsCountAsTheyGoOut) {
  for (const uint32_t protect : {0u, 12u, 20u, 30u, 32u, 33u}) {
    SCOPED_TRACE(protect);
    CallConfig c;
    c.protect = protect;
    Call call(c, 7, Lossy(), LinkConfig{});
    KeyRequestWatch watch;
    call.SetRoad(&watch);
    // Now and then the link goes down for longer than repair can bridge.
    LinkConfig down = Lossy();
    down.down = true;
    for (int i = 0; i < 5; ++i) {
      call.Run(3000);
      call.forward().SetConfig(down);
      call.Run(1500);
      call.forward().SetConfig(Lossy());
    }
    call.Run(3000);
    ExpectKeyRequestsCountedAsSent(call, watch);
  }
}

// An MCU NACK goes out alone: a PLI asked for in the same compound does not go, and is not counted.
TEST(RtcpCall, APliHeldBackByAnMcuNackIsNotCounted) {
  CallConfig c;
  c.protect = 33;
  Call call(c, 7, Lossy(), LinkConfig{});
  KeyRequestWatch watch;
  call.SetRoad(&watch);
  for (int ms = 0; ms < 10000; ++ms) {
    call.b().s().impl().pli_needed = 1;  // as a jitter buffer that keeps waiting on a picture asks
    call.Run(1);
  }
  ExpectKeyRequestsCountedAsSent(call, watch);
}

}  // namespace
}  // namespace ovx_test

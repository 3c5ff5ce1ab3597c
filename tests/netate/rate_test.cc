#include <gtest/gtest.h>

#include <vector>

#include "call_harness.h"
#include "netate/estimate/net_analyze.h"
#include "netate/estimate/receiver_bitrate_estimator.h"
#include "netate/estimate/sender_bitrate_estimator.h"
#include "netate/estimate/slope.h"
#include "netate/objects.h"
#include "netate/rate/bandwidth_management.h"
#include "netate/rate/resolution_ladder.h"
#include "netate/rate/sec5_plan.h"
#include "netate/rate/sent_log.h"
#include "rtp_common/byte_reader.h"
#include "support/simulated_clock.h"

// Allocations of the calling thread through the global operator new (global_new_count.cc).
long ThreadNewCount();
std::size_t ThreadLargestNew();
void ResetThreadLargestNew();

namespace ovx_v_netate {
namespace {

TEST(Sec5Plan, CodeLengthFollowsTheLossTheResendsLeave) {
  struct Case {
    const char* name;
    uint32_t bytes;
    double loss;
    uint32_t rtt_ms;
    bool multi_frame;
    uint32_t media, repair;
    bool two_frames;
  } cases[] = {
      // Lengths 8 and 16 hold too few media packets; 40 is the most efficient of the rest.
      {"13200 bytes at 12%", 13200, 0.12, 500, true, 27, 13, false},
      {"too little loss", 13200, 0.005, 500, true, 11, 0, false},
      // A round trip of 100 ms leaves time for one resend: 12% becomes 1.44%.
      {"resends repair most", 13200, 0.12, 100, true, 14, 2, false},
      // One packet at 30% wastes most of any code: two frames share a group of 80.
      {"small frame, heavy loss", 1200, 0.3, 500, true, 20, 40, true},
      {"small frame, one frame per group", 1200, 0.3, 500, false, 40, 40, false},
  };
  for (const Case& c : cases) {
    const Sec5FramePlan plan = CalcCodelength(c.bytes, 1200, c.loss, 32, c.rtt_ms, c.multi_frame);
    EXPECT_EQ(plan.media, c.media) << c.name;
    EXPECT_EQ(plan.repair, c.repair) << c.name;
    EXPECT_EQ(plan.two_frames, c.two_frames) << c.name;
  }
}

TEST(Sec5Plan, PayloadRateLeavesWhatTheChosenCodeDoesNotSpend) {
  // Frames of rate x 125 / 10 bytes: 10 frames a second.
  auto frame_bytes = [](uint32_t kbps) { return kbps * 125 / 10; };
  int32_t redundancy = -7;
  EXPECT_EQ(CalcPayloadRate(1000, 0.005, 0.005, 32, 500, 1200, frame_bytes, &redundancy), 994u);
  EXPECT_EQ(redundancy, -7);  // no FEC at that loss: left as it was
  // 12%, no time for resends: the code of 16 (10 + 6) leaves the largest share of its 7812-byte frames.
  const uint32_t media = CalcPayloadRate(1000, 0.12, 0.12, 32, 500, 1200, frame_bytes, &redundancy);
  EXPECT_EQ(redundancy, 60);
  EXPECT_EQ(media, 950u * 10 / 16);
}

// The send-rate log keeps its order and byte sum across wrap-around and growth, and once it has held the
// longest run a call leaves in it, pushing and popping reuse its slots.
TEST(SentLog, KeepsOrderAcrossWrapAndGrowthThenReusesItsSlots) {
  SentLog log;
  uint32_t next = 0;    // time of the next entry pushed
  uint32_t oldest = 0;  // time of the entry at the front
  uint64_t bytes = 0;
  auto push = [&] {
    log.Push(next, next % 1400 + 1);
    bytes += next % 1400 + 1;
    ++next;
  };
  auto pop = [&] {
    ASSERT_EQ(log.front().time_ms, oldest);
    bytes -= log.front().bytes;
    log.PopFront();
    ++oldest;
  };
  auto check = [&] {
    ASSERT_EQ(log.size(), next - oldest);
    ASSERT_EQ(log.bytes(), bytes);
    for (size_t i = 0; i < log.size(); ++i) ASSERT_EQ(log[i].time_ms, oldest + i) << i;
  };
  // Runs of 100, 300 and 1000 entries, each grown while the front sits in the middle of the ring.
  for (uint32_t run : {100u, 300u, 1000u}) {
    while (log.size() < run) {
      push();
      push();
      pop();
    }
    check();
    while (log.size() > 50) pop();
    check();
  }
  const size_t slots = log.capacity();
  for (int i = 0; i < 100000; ++i) {
    push();
    if (log.size() > 900) pop();
  }
  check();
  EXPECT_EQ(log.capacity(), slots);
  while (!log.empty()) pop();
  EXPECT_EQ(log.bytes(), 0u);
}

TEST(Slope, FitsNewestFirstAndRefusesFlatInput) {
  const double rising[3] = {1, 2, 3};  // x runs 24, 23, 22
  float slope = 99;
  EXPECT_EQ(CalcSlope(rising, 3, false, &slope), 0);
  EXPECT_FLOAT_EQ(slope, -1.0f);
  const double flat[24] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  slope = 7;
  EXPECT_EQ(CalcSlope(flat, 24, true, &slope), -1);
  EXPECT_EQ(slope, 7);
  EXPECT_EQ(CalcSlope(rising, 25, false, &slope), -1);
  EXPECT_EQ(CalcSlope(rising, 0, false, &slope), -1);
}

// Feeds a receiver estimator packets of a steady stream and runs its feedback rounds.
class ReceiverFeed {
 public:
  ReceiverFeed() {
    env_.clock = &clock_;
    est_.init(&env_);
  }
  // One packet every 10 ms (about 1 Mbit/s); `extra_delay` is added to its transit.
  void Packet(uint16_t seq, uint32_t send_ms, int32_t extra_delay, bool harq = false, uint32_t bytes = 1250) {
    RecvPacketInfo info;
    info.usSeqNum = seq;
    info.uiSeqNum = seq;
    info.uiSendTime = send_ms - extra_delay;  // a longer transit, seen from the arrival
    info.uiByteTotal = total_ += bytes;
    est_.incomingPacket(static_cast<uint32_t>(clock_.NowMs()), bytes, info, false, harq);
  }
  // Runs `ms` of a stream whose one-way delay is `delay(t)`; returns the net states of the rounds.
  template <class Delay>
  std::vector<NetStateInfo> Run(int ms, Delay delay) {
    std::vector<NetStateInfo> states;
    for (int t = 0; t < ms; t += 10) {
      clock_.AdvanceMs(10);
      send_ms_ += 10;
      Packet(seq_++, send_ms_, delay(send_ms_));
      if (est_.hasNewState(static_cast<uint32_t>(clock_.NowMs()))) {
        NetStateInfo st;
        est_.getCurrentNetState(&st);
        states.push_back(st);
      }
    }
    return states;
  }
  ovx_test::SimulatedClock clock_;
  NetATEEnv env_;
  ReceiverBitrateEstimator est_;
  uint16_t seq_ = 100;
  uint32_t send_ms_ = 5000;
  uint32_t total_ = 0;
};

TEST(ReceiverEstimator, CountsGapsAndMatchesLateAndResentPackets) {
  ReceiverFeed f;
  f.Packet(10, 1000, 0, true);
  f.Packet(11, 1010, 0, true);
  f.Packet(15, 1050, 0, true);  // 12, 13, 14 missing
  EXPECT_EQ(f.est_.window_lost_count(), 3u);
  EXPECT_EQ(f.est_.lost_records(), 3u);
  f.Packet(12, 1020, 0, true);  // late but not resent: no longer lost
  EXPECT_EQ(f.est_.window_lost_count(), 2u);
  EXPECT_EQ(f.est_.lost_records(), 2u);
  f.Packet(13, 1200, 0, true);  // resent (sent after the gap showed): still counts as lost
  EXPECT_EQ(f.est_.window_lost_count(), 2u);
  EXPECT_EQ(f.est_.lost_records(), 2u);

  // A gap across the wrap is recorded like any other.
  ReceiverFeed w;
  w.Packet(65533, 1000, 0);
  w.Packet(65534, 1010, 0);
  w.Packet(2, 1050, 0);  // 65535, 0 and 1 missing
  EXPECT_EQ(w.est_.window_lost_count(), 3u);
  EXPECT_EQ(w.est_.lost_records(), 3u);

  // After a silent window resets the estimator, new gaps are numbered on from the records it kept.
  ReceiverFeed r;
  for (uint16_t seq : {65534, 65535, 0, 1, 7}) r.Packet(seq, 1000 + static_cast<uint16_t>(seq + 2) * 10, 0);
  ASSERT_EQ(r.est_.lost_records(), 5u);
  NetStateInfo silent;
  for (int round = 0; round < 2; ++round) {  // the first round still holds the packets above
    r.clock_.AdvanceMs(1100);
    ASSERT_TRUE(r.est_.hasNewState(static_cast<uint32_t>(r.clock_.NowMs())));
    r.est_.getCurrentNetState(&silent);
  }
  ASSERT_EQ(silent.stateType, 4);
  for (uint16_t seq : {20, 21, 25}) r.Packet(seq, 2300 + seq * 10, 0);
  EXPECT_EQ(r.est_.lost_records(), 8u);
  r.clock_.AdvanceMs(100);
  const uint32_t now = static_cast<uint32_t>(r.clock_.NowMs());
  EXPECT_EQ(r.est_.NackLookup(23, now, 0), 1) << "a gap after the reset";
  EXPECT_EQ(r.est_.NackLookup(4, now, 0), 1) << "a gap before it";

  // A huge jump cannot grow the map without bound.
  ReceiverFeed j;
  j.Packet(0, 1000, 0);
  j.Packet(30000, 1010, 0);
  EXPECT_LE(j.est_.lost_records(), 8192u);
}

// The stream's first packets, asked for in front of the first one that came, arrive a round trip late: as
// resends they stay out of the jitter that holds back every NACK list, while a late copy of a packet of the
// stream still counts.
TEST(ReceiverEstimator, ResendsInFrontOfTheFirstPacketAreNoJitter) {
  ReceiverFeed f;
  uint16_t seq = 10;
  uint32_t send = 5000;
  const auto next = [&] {
    f.clock_.AdvanceMs(10);
    f.Packet(seq++, send += 10, 0);
  };
  for (int i = 0; i < 30; ++i) next();
  ASSERT_LE(f.est_.jitter_estimate(), 2u);
  // Between the stream's packets come 2 to 9, sent before 10, a few hundred ms ago.
  for (uint16_t early = 2; early < 10; ++early) {
    f.Packet(early, 4900 + early * 10, 0);
    next();
  }
  EXPECT_LE(f.est_.jitter_estimate(), 2u);
  // Late copies of packets of the stream, held back by the network.
  for (uint16_t copy = 20; copy < 28; ++copy) {
    f.Packet(copy, 5000 + (copy - 10) * 10, 0);
    next();
  }
  EXPECT_GE(f.est_.jitter_estimate(), 100u);
}

// A lossy stream whose loss records come and go: once their pool has grown to the stream's needs, packets
// and feedback rounds take no memory (the records are erased on another thread than the one that makes them).
TEST(ReceiverEstimator, SteadyLossTakesNoAllocationsOncePooled) {
  ReceiverFeed f;
  auto run = [&f](int ms) {
    for (int t = 0; t < ms; t += 10) {
      f.clock_.AdvanceMs(10);
      f.send_ms_ += 10;
      if (f.seq_ % 10 == 0) ++f.seq_;  // one packet in ten lost
      f.Packet(f.seq_++, f.send_ms_, 20);
      if (f.est_.hasNewState(static_cast<uint32_t>(f.clock_.NowMs()))) {
        NetStateInfo state;
        f.est_.getCurrentNetState(&state);
      }
    }
  };
  run(40000);  // longer than a record lives
  ASSERT_GT(f.est_.lost_records(), 0u);
  const long before = ThreadNewCount();
  run(40000);
  EXPECT_EQ(ThreadNewCount() - before, 0) << "allocations over 4000 packets";
}

// A burst of loss fills the record map: its nodes come in chunks that the C library carves from its arenas, as
// a chunk above its mapping threshold would, once freed, raise that threshold for the whole process.
TEST(ReceiverEstimator, LossRecordsComeInSmallChunks) {
  ReceiverFeed f;
  ResetThreadLargestNew();
  for (int i = 0; i < 12000; ++i) {
    f.clock_.AdvanceMs(1);
    f.send_ms_ += 1;
    ++f.seq_;  // one packet in two lost
    f.Packet(f.seq_++, f.send_ms_, 20);
  }
  ASSERT_GE(f.est_.lost_records(), 4096u);  // half the bound of the map
  EXPECT_LT(ThreadLargestNew(), 128u * 1024);
}

TEST(ReceiverEstimator, QuietWindowsAllowRisingAndAGrowingQueueReduces) {
  ReceiverFeed f;
  auto quiet = f.Run(16000, [](uint32_t) { return 20; });
  ASSERT_GE(quiet.size(), 14u);
  // A steady stream never reduces; its first window stands for the whole history, so it may rise.
  for (size_t i = 0; i < quiet.size(); ++i) EXPECT_EQ(quiet[i].netState, 1) << i;
  EXPECT_GT(quiet.back().curRecvBR, 900);
  EXPECT_LT(quiet.back().curRecvBR, 1100);

  // The queue grows by 200 ms a second: a delay reduction follows, then the rate is held.
  const uint32_t start = f.send_ms_;
  auto growing = f.Run(8000, [&](uint32_t s) { return 20 + static_cast<int32_t>((s - start) / 5); });
  size_t reduced = growing.size();
  for (size_t i = 0; i < growing.size(); ++i) {
    if (growing[i].netState >= 10) {
      reduced = i;
      break;
    }
  }
  ASSERT_LT(reduced, growing.size());
  EXPECT_EQ(growing[reduced].stateType, 2);
  EXPECT_EQ(growing[reduced].netState, 15);  // more than 512 kbit/s arrive
  EXPECT_TRUE(f.est_.reduction_cached());
  ASSERT_LT(reduced + 1, growing.size());
  EXPECT_EQ(growing[reduced + 1].netState, 2);
}

TEST(ReceiverEstimator, AbnormalPacketsForceAReductionAndAReset) {
  ReceiverFeed f;
  f.Run(3000, [](uint32_t) { return 20; });
  uint16_t seq = f.seq_;
  for (int i = 0; i < 6; ++i) {
    f.clock_.AdvanceMs(10);
    seq = static_cast<uint16_t>(seq + 100);  // jumps of more than 64
    f.Packet(seq, f.send_ms_ += 10, 20);
  }
  ASSERT_TRUE(f.est_.hasNewState(static_cast<uint32_t>(f.clock_.NowMs())));
  NetStateInfo st;
  f.est_.getCurrentNetState(&st);
  EXPECT_EQ(st.stateType, 3);
  EXPECT_EQ(st.netState, 10);
  EXPECT_EQ(st.curRecvBR, 0);
  f.est_.connect_mode_ = 1;  // the same in connect mode 1 keeps the rate
  for (int i = 0; i < 7; ++i) f.Packet(static_cast<uint16_t>(seq += 100), f.send_ms_ += 10, 20);
  ASSERT_TRUE(f.est_.hasNewState(static_cast<uint32_t>(f.clock_.NowMs())));
  f.est_.getCurrentNetState(&st);
  EXPECT_EQ(st.stateType, 3);
  EXPECT_EQ(st.netState, 0);
}

TEST(SenderEstimator, ReducesAtOnceHoldsAndRisesBelowTheCeiling) {
  SenderBitrateEstimator e;
  e.bEnableTmmbr = 1;
  e.SetSendBitrate(200, 50, 2000);
  // A reduction goes to 90 % of what arrived (200 kbit/s).
  e.ReceiveNetState(10, 1, 20, 10, 100, 200, 200, 400, 200, false);
  EXPECT_EQ(e.curBitrate(), 180);
  EXPECT_EQ(e.rise_count(), 10);
  // A hold changes nothing but the count.
  e.ReceiveNetState(2, 0, 0, 0, 100, 180, 180, 400, 180, false);
  EXPECT_EQ(e.curBitrate(), 180);
  EXPECT_EQ(e.rise_count(), 4);
  // Never below half the previous target nor the minimum.
  SenderBitrateEstimator f;
  f.bEnableTmmbr = 1;
  f.SetSendBitrate(1000, 100, 2000);
  f.ReceiveNetState(20, 2, 0, 0, 900, 100, 100, 2000, 1000, false);
  EXPECT_EQ(f.curBitrate(), 500);
  // A reduction on a starved stream (no packets) is ignored.
  SenderBitrateEstimator g;
  g.bEnableTmmbr = 1;
  g.SetSendBitrate(1000, 100, 2000);
  g.ReceiveNetState(10, 4, 0, 0, 0, 0, 0, 2000, 0, false);
  EXPECT_EQ(g.curBitrate(), 1000);
  g.ReceiveNetState(10, 10, 0, 0, 0, 900, 900, 2000, 900, false);
  EXPECT_EQ(g.curBitrate(), 1000) << "state type 10 keeps the rate";

  // Quiet states rise in steps, never above the ceiling the reduction left.
  for (int i = 0; i < 60; ++i) e.ReceiveNetState(1, 0, 0, 0, 100, 190, 190, 400, 190, false);
  EXPECT_GT(e.curBitrate(), 180);
  EXPECT_LE(e.curBitrate(), e.ceiling());
  EXPECT_LE(e.curBitrate(), 400 * 13 / 10 + 100);
}

TEST(Ladder, BuiltInFrameRateModelAndLevelChanges) {
  OVXVCMQmResolutionNew q;
  EXPECT_EQ(OVXVCMQmResolutionNew::GetSizeClass(1280, 720), 6);
  EXPECT_EQ(OVXVCMQmResolutionNew::GetSizeClass(1920, 1080), 8);
  EXPECT_EQ(q.GetBaseBitrate(1280, 720), 2400u);
  EXPECT_EQ(q.GetBaseBitrate(2560, 1440), 6450u);  // factor capped at 1.5
  EXPECT_EQ(q.CalSuitableFrameRate(640, 360, 400), 14);
  q.Start(2, 0, 0);
  EXPECT_EQ(q.GetBaseBitrate(1280, 720), 1440u);

  QmScope scope;
  scope.listSize = 3;
  const uint16_t w[3] = {320, 640, 1280}, h[3] = {180, 360, 720};
  for (int i = 0; i < 3; ++i) {
    scope.widthList[i] = w[i];
    scope.heigthList[i] = h[i];
    scope.minFrameRate[i] = 10;
    scope.maxFrameRate[i] = 30;
  }
  OVXVCMQmResolutionNew l;
  l.SetScope(scope, 0);
  l.Start(1, 0, 0);
  uint32_t width = 0, height = 0;
  uint8_t fr = 0;
  l.SelectResolution(3000, &width, &height, &fr, false);
  EXPECT_EQ(width, 1280u);
  EXPECT_EQ(fr, 30);
  // A low rate must persist for seven selections before the level drops.
  for (int i = 0; i < 6; ++i) {
    l.SelectResolution(500, &width, &height, &fr, false);
    EXPECT_EQ(width, 1280u) << i;
    EXPECT_EQ(fr, 10);
  }
  l.SelectResolution(500, &width, &height, &fr, false);
  EXPECT_LT(width, 1280u);
  EXPECT_GT(l.GetFrameSizeByBitrate(500), 0u);

  QmScope one;
  one.listSize = 1;
  one.widthList[0] = 640;
  one.heigthList[0] = 360;
  one.maxFrameRate[0] = 30;
  OVXVCMQmResolutionNew single;
  single.SetScope(one, 0);
  single.Start(1, 0, 0);
  for (uint16_t rate : {50, 5000}) {
    single.SelectResolution(rate, &width, &height, &fr, true);
    EXPECT_EQ(width, 640u);
  }
}

}  // namespace
}  // namespace ovx_v_netate

namespace ovx_test {
namespace {

// An RR with a TMMBR asking for `kbps`.
std::vector<uint8_t> TmmbrPacket(uint64_t kbps) {
  std::vector<uint8_t> p(28, 0);
  p[0] = 0x80;
  p[1] = 201;
  ovx_rtp::PutU16(p.data() + 2, 1);
  ovx_rtp::PutU32(p.data() + 4, 0x01020304);
  p[8] = 0x83;
  p[9] = 205;
  ovx_rtp::PutU16(p.data() + 10, 4);
  ovx_rtp::PutU32(p.data() + 12, 0x01020304);
  uint64_t bps = uint64_t{kbps} * 1000;
  uint32_t exp = 0;
  while (bps > 0x1FFFF) {
    bps >>= 1;
    ++exp;
  }
  ovx_rtp::PutU32(p.data() + 24, exp << 26 | static_cast<uint32_t>(bps) << 9 | 40);
  return p;
}

uint64_t Granted(Call& call) {
  NetATESendChrStatistics st{};
  call.a().s().GetChrSndRTPRTCPStatistics(&st);
  return st.ullCurBitrate;
}

TEST(RateControl, ReceivedTmmbrIsCappedAndLosesTheRedundancy) {
  CallConfig c;
  c.protect = 12;
  c.max_kbps = 1000;
  c.key_fec_rate = c.fec_rate = 20;
  Call call(c);
  auto p = TmmbrPacket(1500);
  uint32_t n = static_cast<uint32_t>(p.size());
  ASSERT_EQ(call.a().r().Recv_PutRTCP(p.data(), &n), 0);
  EXPECT_EQ(Granted(call), 1000u);
  EXPECT_EQ(call.a().encoder.bitrate_kbps, 1000u * 100 / 120);
}

TEST(RateControl, AssignedTmmbr) {
  CallConfig c;
  c.protect = 20;
  c.max_kbps = 800;
  Call call(c);
  auto& r = call.a().r();
  r.SetRecvTMMBR(102, 2500);  // neither QRL mode nor stream mode 2: ignored
  EXPECT_EQ(Granted(call), 1500u);
  r.SetQRLParam(500);
  r.SetRecvTMMBR(101, 2500);
  EXPECT_EQ(Granted(call), 1500u);
  r.SetRecvTMMBR(102, 2500);
  EXPECT_EQ(Granted(call), 2400u) << "three times the maximum at most";
  EXPECT_EQ(call.a().encoder.bitrate_kbps, 800u);
  const int requests = call.a().encoder.key_requests;
  call.Run(2500);
  NetATESendNetStatus sending{};
  call.a().s().GetSendNetStatus(0, &sending);
  ASSERT_GT(sending.uiBitRate, 0u);
  r.SetRecvTMMBR(102, 0);
  sending = NetATESendNetStatus{};
  call.a().s().GetSendNetStatus(0, &sending);
  EXPECT_EQ(sending.uiBitRate, 0u) << "a rate of 0 starts the send statistics again";
  r.SetRecvTMMBR(102, 600);
  EXPECT_EQ(call.a().encoder.key_requests, requests + 1) << "a rate after 0 asks for a key frame";
  EXPECT_EQ(Granted(call), 600u);
}

// Without TMMBR a jitter block may lower the rate between two reports. The next report, less than half a
// second after that change, is answered with the lowered rate instead of a decision; the sender takes it.
TEST(RateControl, AReportTooSoonAfterAJitterChangeTakesTheCurrentRate) {
  CallConfig c;
  c.protect = 12;
  c.tmmbr = 0;
  Call call(c);
  ovx_v_netate::NetATEEnv env;
  env.clock = &call.clock();
  ovx_v_netate::OVXVNetATERTCPSender peer;
  peer.Init(&env, 0x1234);
  auto put = [&](uint32_t flags, const ovx_v_netate::ReportBlock* block) {
    std::vector<uint8_t> packet(1500);
    uint32_t n = 0;
    ASSERT_EQ(peer.SendRTCP(packet.data(), 1500, &n, flags, {}, 0, block), 0);
    ASSERT_EQ(call.a().r().Recv_PutRTCP(packet.data(), &n), 0);
  };
  ovx_v_netate::ReportBlock block;
  block.extended_highest_seq = 200;
  call.clock().AdvanceMs(2000);
  put(ovx_v_netate::kRtcpRr, &block);
  const uint64_t decided = Granted(call);
  ASSERT_NE(decided, 0u);
  call.clock().AdvanceMs(600);
  peer.PutJitterAppBlock(20);  // a low jitter: the rule takes a fifth off
  put(ovx_v_netate::kRtcpRr | ovx_v_netate::kRtcpApp, nullptr);
  ASSERT_EQ(Granted(call), decided) << "the jitter block alone sets no rate";
  call.clock().AdvanceMs(450);
  block.extended_highest_seq = 400;
  put(ovx_v_netate::kRtcpRr, &block);
  EXPECT_EQ(Granted(call), decided * 8 / 10);
}

// An H.265 data channel with rise control holds the encoder at the lower of two successive requests and
// covers the jump to the higher one with redundancy. The peer chooses both, up to 2^32 - 1 kbit/s (a
// larger request reads as that).
TEST(RateControl, RiseControlOnHugeRequests) {
  struct Case {
    const char* name;
    uint64_t first, second;  // exact in the request's mantissa and exponent
    uint32_t encoder;        // kbit/s the encoder is given after the second request
    int64_t redundancy;      // percent, derived from the jump
  };
  const Case cases[] = {
      // 100 times the jump is just above 2^32: a 32-bit product would leave 28 %.
      {"jump", 32768, 656 << 16, 32768, int64_t{(656 << 16) - 32768} * 100 / 32768},
      {"jump beyond the signed range", 125, uint64_t{1} << 33, 125, INT32_MAX},
      {"first request of 2^30", 1 << 30, 1 << 30, 50000, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CallConfig c;
    c.codec = 2;
    c.protect = 12;
    c.fec_rate = c.key_fec_rate = 0;
    c.max_kbps = 50000;
    Call call(c);
    OVX_V_NetATE_SEND_PARAMS_STRU p{};
    call.a().s().GetSendParams(&p);
    p.bDataChannel = 1;
    p.bBandWidthRiseCtrl = 1;
    ASSERT_EQ(call.a().s().SetSendParams(&p), 0);
    auto& s = call.a().s().impl();
    for (uint64_t kbps : {k.first, k.second}) {
      call.clock().AdvanceMs(1000);
      auto packet = TmmbrPacket(kbps);
      uint32_t n = static_cast<uint32_t>(packet.size());
      ASSERT_EQ(call.a().r().Recv_PutRTCP(packet.data(), &n), 0);
    }
    ASSERT_EQ(s.fec.red_rate_, 0);
    EXPECT_EQ(call.a().encoder.bitrate_kbps, k.encoder);
    EXPECT_EQ(s.fec.tmmbr_red_rate_, k.redundancy);
  }
}

}  // namespace
}  // namespace ovx_test

namespace ovx_v_netate {
namespace {

TEST(BandwidthManagement, RangeAccumulationAndTheLossRule) {
  ovx_test::SimulatedClock clock;
  NetATEEnv env;
  env.clock = &clock;
  BandwidthManagement m;
  m.SetEnv(&env);
  m.SetBitrateRange(1000, 10, 0);
  EXPECT_EQ(m.minimum(), 32000u);
  EXPECT_EQ(m.maximum(), 1000000000u);

  // Small reports are gathered: 5 + 5 packets within 300 ms, then a third report records their mean loss.
  EXPECT_EQ(m.OnReceiverReport(5, 0, 10, 0, true, 1000000), -2);
  clock.AdvanceMs(200);
  EXPECT_EQ(m.OnReceiverReport(10, 0, 20, 0, false, 1000000), -2);
  clock.AdvanceMs(350);
  EXPECT_EQ(m.OnReceiverReport(15, 0, 60, 0, false, 1000000), 0);
  EXPECT_EQ(m.OnReceiverReport(14, 0, 0, 0, false, 1000000), -1) << "backwards";
  uint32_t b = 0;
  uint8_t loss = 0;
  uint16_t delay = 0;
  ExtendedReportSummary ext;
  bool decided = false;
  ASSERT_EQ(m.UpdateBitrate(&b, &loss, &delay, &ext, &decided), 0);
  EXPECT_FALSE(decided) << "15 packets: the first decision waits for more";
  ASSERT_EQ(m.UpdateBitrate(&b, &loss, &delay, &ext, &decided), 0);
  ASSERT_TRUE(decided);
  EXPECT_EQ(loss, 30) << "packet-weighted mean of 10, 20 and 60";
  clock.AdvanceMs(400);
  EXPECT_EQ(m.UpdateBitrate(&b, &loss, &delay, &ext, &decided), -2);
  EXPECT_EQ(b, m.current_bitrate());

  // At 1 Mbit/s a clean report first rises by 30 kbit/s; a burst of loss then holds once before it
  // decreases by at most 50 kbit/s.
  BandwidthManagement n;
  n.SetEnv(&env);
  n.SetBitrateRange(1000, 100, 2000);
  uint16_t seq = 100;
  uint32_t lost = 0;
  auto decide = [&](uint32_t lost_now) {
    clock.AdvanceMs(600);
    lost += lost_now;
    EXPECT_EQ(n.OnReceiverReport(seq, lost, 0, 0, seq == 100, 1000000), 0);
    seq = static_cast<uint16_t>(seq + 100);
    EXPECT_EQ(n.UpdateBitrate(&b, &loss, &delay, &ext, &decided), 0);
    EXPECT_TRUE(decided);
    return b;
  };
  EXPECT_EQ(decide(0), 1030000u);
  EXPECT_EQ(decide(100), 1030000u);
  EXPECT_EQ(decide(100), 980000u);
}

// A peer that reports more often than every 300 ms keeps its reports gathering, across many sequence
// cycles: the packet-weighted loss must come out right however long it gathered.
TEST(BandwidthManagement, LongGatheredReportsKeepTheirMeanLoss) {
  ovx_test::SimulatedClock clock;
  NetATEEnv env;
  env.clock = &clock;
  BandwidthManagement m;
  m.SetEnv(&env);
  m.SetBitrateRange(1000, 100, 2000);
  ASSERT_EQ(m.OnReceiverReport(1, 0, 100, 0, true, 1000000), -2);
  for (int cycle = 0; cycle < 400; ++cycle) {  // 400 x 65534 packets at fraction 100: beyond 2^31
    ASSERT_EQ(m.OnReceiverReport(32768, 0, 100, 0, false, 1000000), -2);
    ASSERT_EQ(m.OnReceiverReport(65535, 0, 100, 0, false, 1000000), -2);
    ASSERT_EQ(m.OnReceiverReport(1, 0, 100, 0, false, 1000000), -1) << "the cycle wraps";
  }
  clock.AdvanceMs(400);
  ASSERT_EQ(m.OnReceiverReport(32768, 0, 100, 0, false, 1000000), 0);
  uint32_t b = 0;
  uint8_t loss = 0;
  uint16_t delay = 0;
  ExtendedReportSummary ext;
  bool decided = false;
  ASSERT_EQ(m.UpdateBitrate(&b, &loss, &delay, &ext, &decided), 0);
  ASSERT_TRUE(decided);
  EXPECT_EQ(loss, 100);
}

TEST(BandwidthManagement, DecisionReturnsTheExtendedBlocksSinceTheLastOne) {
  ovx_test::SimulatedClock clock;
  NetATEEnv env;
  env.clock = &clock;
  BandwidthManagement m;
  m.SetEnv(&env);
  m.SetBitrateRange(1000, 100, 2000);
  uint32_t b = 0;
  uint8_t loss = 0;
  uint16_t delay = 0;
  bool decided = false;
  ExtendedReportSummary ext;
  m.InputExtendReport(4, 9, 1, 7, 10, 900000);
  m.InputExtendReport(1, 3, 6, 2, 31, 900000);
  clock.AdvanceMs(600);
  ASSERT_EQ(m.OnReceiverReport(100, 0, 0, 0, true, 1000000), 0);
  ASSERT_EQ(m.UpdateBitrate(&b, &loss, &delay, &ext, &decided), 0);
  ASSERT_TRUE(decided);
  EXPECT_EQ(ext.mean_a, 2);
  EXPECT_EQ(ext.mean_e, 20);
  EXPECT_EQ(ext.max_b, 9);
  EXPECT_EQ(ext.max_c, 6);
  EXPECT_EQ(ext.max_d, 7);
  // The next decision sees only what came after this one.
  m.InputExtendReport(8, 1, 1, 1, 2, 900000);
  clock.AdvanceMs(600);
  ASSERT_EQ(m.OnReceiverReport(200, 0, 0, 0, false, 1000000), 0);
  ASSERT_EQ(m.UpdateBitrate(&b, &loss, &delay, &ext, &decided), 0);
  EXPECT_EQ(ext.mean_a, 8);
  EXPECT_EQ(ext.mean_e, 2);
  EXPECT_EQ(ext.max_b, 1);
  clock.AdvanceMs(600);
  ASSERT_EQ(m.OnReceiverReport(300, 0, 0, 0, false, 1000000), 0);
  ASSERT_EQ(m.UpdateBitrate(&b, &loss, &delay, &ext, &decided), 0);
  EXPECT_EQ(ext.mean_a, 0) << "no block since the last decision";
  EXPECT_EQ(ext.max_d, 0);
}

TEST(BandwidthManagement, RiseAndFallPatterns) {
  // Newest first: the fall ends where the rise begins, so the rise is read from the fall's end.
  int32_t states[BandwidthManagement::kHistory] = {3, 3, 1, 1, 1};
  int end = -1;
  EXPECT_TRUE(BandwidthManagement::RapidDecrease(states, &end));
  EXPECT_EQ(end, 2);
  int rise_end = -1;
  EXPECT_TRUE(BandwidthManagement::RapidIncrease(states, end, &rise_end));
  EXPECT_EQ(rise_end, 4);

  // Unchanged entries neither count nor stop a run; the other direction ends it.
  int32_t slow[BandwidthManagement::kHistory] = {3, 2, 3, 1, 3, 3};
  EXPECT_FALSE(BandwidthManagement::RapidDecrease(slow, &end));
  EXPECT_EQ(end, 3);
  int32_t mixed[BandwidthManagement::kHistory] = {1, 2, 1, 2, 1, 3};
  EXPECT_TRUE(BandwidthManagement::RapidIncrease(mixed, 0, &end));
  EXPECT_EQ(end, 5);
  EXPECT_FALSE(BandwidthManagement::RapidIncrease(mixed, 46, &end)) << "15 entries from 46 run past the history";
  EXPECT_EQ(end, 46);
}

}  // namespace
}  // namespace ovx_v_netate

namespace ovx_test {
namespace {

TEST(RateControl, SocketBacklogAndWeakWifiCutTheRate) {
  CallConfig c;
  c.protect = 12;
  c.max_kbps = 2000;
  Call call(c);
  auto tmmbr = TmmbrPacket(900);
  uint32_t n = static_cast<uint32_t>(tmmbr.size());
  ASSERT_EQ(call.a().r().Recv_PutRTCP(tmmbr.data(), &n), 0);
  ASSERT_EQ(Granted(call), 900u);
  auto& s = call.a().s();
  uint8_t packet[1500];
  uint32_t length = 0;
  // 45 packets waiting in the socket: a third off, once per half second.
  s.SetQRLConnectModeParam(1, 0);
  s.SetUnsentPktCount(45);
  call.Run(50);
  s.Send_GetRTP(packet, &length);
  EXPECT_EQ(Granted(call), 600u);
  EXPECT_EQ(call.a().encoder.bitrate_kbps, 600u * 100 / 130) << "less the FEC redundancy";
  // Within half a second of that cut the backlog cuts no more, but the rate stays within the peer's grant.
  s.SetCurBitrate(1200);
  s.SetUnsentPktCount(45);
  call.clock().AdvanceMs(100);
  s.Send_GetRTP(packet, &length);
  EXPECT_EQ(Granted(call), 900u);
  s.SetQRLConnectModeParam(0, 0);

  // A weak signal caps the rate at 1 Mbit/s and keeps at least 30 % FEC.
  CallConfig w = c;
  w.key_fec_rate = w.fec_rate = 10;
  Call weak(w);
  tmmbr = TmmbrPacket(1500);
  n = static_cast<uint32_t>(tmmbr.size());
  ASSERT_EQ(weak.a().r().Recv_PutRTCP(tmmbr.data(), &n), 0);
  weak.a().s().SetWIFIInfo(-80, 54, 2412, "ap");
  weak.Run(50);
  weak.a().s().Send_GetRTP(packet, &length);
  EXPECT_EQ(Granted(weak), 1000u);
  EXPECT_GE(weak.a().s().GetRedRate(), 30);
}

}  // namespace
}  // namespace ovx_test

namespace ovx_v_netate {
namespace {

TEST(NetAnalyze, ReportBlockCountsReorderedAsLostAndReportsEmptyIntervals) {
  ovx_test::SimulatedClock clock;
  NetATEEnv env;
  env.clock = &clock;
  OVXVideoNATENetAnalyze a;
  a.Init(&env);
  // 101 numbers from 65500 across the wrap: 10 missing, one arriving late (still a loss), one duplicate.
  uint16_t seq = 65500;
  for (int i = 0; i <= 100; ++i, ++seq) {
    if (i % 10 == 5) continue;
    a.UpdateRecvStatistics(seq, 3000u * static_cast<uint32_t>(i), static_cast<uint32_t>(clock.NowMs()));
    clock.AdvanceMs(33);
  }
  a.UpdateRecvStatistics(65505, 15000, static_cast<uint32_t>(clock.NowMs()));  // late
  a.UpdateRecvStatistics(static_cast<uint16_t>(seq - 1), 300000, static_cast<uint32_t>(clock.NowMs()));
  NetReport r;
  ASSERT_EQ(a.GetRtcpStatistics(&r, 20), 0);
  EXPECT_EQ(r.fraction_a, 10 * 255 / 100);
  EXPECT_EQ(r.fraction_b, r.fraction_a);
  EXPECT_EQ(r.cumulative_lost, 10u);
  EXPECT_EQ(r.extended_highest, 65536u + static_cast<uint16_t>(seq - 1));
  // Nothing new: 0 once, then the loss of everything.
  for (uint8_t expected : {0, 255, 255}) {
    ASSERT_EQ(a.GetRtcpStatistics(&r, 20), 0);
    EXPECT_EQ(r.fraction_a, expected);
  }
}

TEST(NetAnalyze, GrowingDelayRaisesTheCongestionFlag) {
  ovx_test::SimulatedClock clock;
  NetATEEnv env;
  env.clock = &clock;
  OVXVideoNATENetAnalyze a;
  a.Init(&env);
  uint32_t ts = 0;
  uint16_t seq = 1;
  for (int i = 0; i < 60; ++i) {  // steady: 33 ms apart, delay constant
    a.UpdateRecvStatistics(seq++, ts += 3000, static_cast<uint32_t>(clock.NowMs()));
    clock.AdvanceMs(33);
  }
  EXPECT_EQ(a.congestion_index, 30);
  EXPECT_FALSE(a.congestion_flag);
  for (int i = 0; i < 100 && !a.congestion_flag; ++i) {  // 20 ms more delay per frame
    a.UpdateRecvStatistics(seq++, ts += 3000, static_cast<uint32_t>(clock.NowMs()));
    clock.AdvanceMs(53);
  }
  EXPECT_TRUE(a.congestion_flag);
  EXPECT_LT(a.congestion_index, 0);
}

TEST(NetAnalyze, HarqStreamsCountLossFromTheMap) {
  ovx_test::SimulatedClock clock;
  NetATEEnv env;
  env.clock = &clock;
  OVXVideoNATENetAnalyze a;
  a.Init(&env);
  auto packet = [&](uint16_t seq, uint32_t send) {
    RecvPacketInfo info;
    info.usSeqNum = seq;
    info.uiSendTime = send;
    a.UpdateRecvStatistics(seq, send * 90, static_cast<uint32_t>(clock.NowMs()));
    a.UpdateHarqStatistics(static_cast<uint32_t>(clock.NowMs()), info);
  };
  uint16_t seq = 65000;
  uint32_t send = 1000;
  for (int i = 0; i < 400; ++i) {
    clock.AdvanceMs(10);
    send += 10;
    if (i % 20 == 7 || i % 20 == 8) continue;  // runs of two lost
    packet(seq + i, send);
  }
  EXPECT_TRUE(a.harq_mode());
  EXPECT_EQ(a.TakeMaxLostRun(), 2u);
  EXPECT_EQ(a.TakeMaxLostRun(), 0u) << "reading clears it";
  NetReport r;
  ASSERT_EQ(a.GetRtcpStatistics(&r, 20), 0);
  EXPECT_NEAR(r.fraction_a, 255 / 10.0, 4);  // a tenth lost
  EXPECT_GT(r.cumulative_lost, 0u);
}

}  // namespace
}  // namespace ovx_v_netate

namespace ovx_test {
namespace {

TEST(Receive, NackTextWritesRuns) {
  Call call(CallConfig{});
  auto& r = call.a().r().impl();
  const uint16_t first[] = {5, 6, 7, 9, 12, 13};
  r.RecordNackText(first, 6);
  EXPECT_STREQ(r.nack_text, "5-7;9;12-13");
  const uint16_t second[] = {14, 20};
  r.RecordNackText(second, 2);
  EXPECT_STREQ(r.nack_text, "5-7;9;12-14;20");
  const uint16_t lone[] = {30};
  r.RecordNackText(lone, 1);  // a lone end mark names nothing
  EXPECT_STREQ(r.nack_text, "5-7;9;12-14;20");
}

}  // namespace
}  // namespace ovx_test

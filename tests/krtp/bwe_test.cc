#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "krtp/bwe/bandwidth_estimator.h"
#include "krtp/bwe/net_statistics.h"
#include "krtp/bwe/receiver_estimator.h"
#include "krtp/bwe/sender_estimator.h"
#include "support/simulated_clock.h"

// Allocations of the calling thread through the global operator new (global_new_count.cc).
long ThreadNewCount();
std::size_t ThreadLargestNew();
void ResetThreadLargestNew();

namespace krtp {
namespace {

RtpHeader Header(uint16_t sequence, uint32_t sendTime, bool bwe, uint32_t bytes = 1000) {
  RtpHeader h;
  h.length = bytes;
  h.sequenceNumber = sequence;
  h.netSequence = sequence;
  h.timestamp = sendTime * 90;
  h.sendTime = sendTime;
  h.hasBwe = bwe ? 1 : 0;
  h.sentBytes = sequence * bytes;
  h.ssrc = 0x55;
  return h;
}

class NetAnalysisTest : public ::testing::Test {
 protected:
  NetAnalysisTest() : analysis(clock, LogContext{}) {}
  // A packet sent now, arriving `extraDelay` ms after its send time.
  void Packet(uint16_t sequence, int64_t sendTime, int64_t extraDelay = 0, bool bwe = true) {
    analysis.IncomingPacket(static_cast<uint64_t>(sendTime + extraDelay),
                            Header(sequence, static_cast<uint32_t>(sendTime), bwe));
  }
  ovx_test::SimulatedClock clock;
  NetAnalysis analysis;
};

// Missing packets get one entry each; a late original (sent before the packet that revealed the gap) was
// only reordered and takes its entry back; a resend (sent later) keeps the loss.
TEST_F(NetAnalysisTest, LossEntriesFollowGapsReorderingAndResends) {
  int64_t t = clock.NowMs();
  for (uint16_t s = 100; s <= 104; ++s) Packet(s, t += 10);
  Packet(110, t += 10);
  EXPECT_EQ(analysis.lossEntryCount(), 5u);
  Packet(107, t - 30, 31);  // sent before 110: reordered
  EXPECT_EQ(analysis.lossEntryCount(), 4u);
  Packet(106, t += 10);  // sent after 110: a resend
  EXPECT_EQ(analysis.lossEntryCount(), 4u);
  Packet(200, t += 10);
  EXPECT_EQ(analysis.lossEntryCount(), 4u + 89u);
  Packet(103, t - 100, 100);  // a duplicate of a packet that was never missing changes nothing
  EXPECT_EQ(analysis.lossEntryCount(), 4u + 89u);
  NetStatisticsRecord record;
  analysis.GetNetStatistics(record);
  EXPECT_EQ(record.totalLost, 5u + 89u);
  EXPECT_EQ(record.totalPackets, 10u);
}

// A lossy stream whose loss entries come and go with the statistics rounds: once their pool has grown to the
// stream's needs, packets and rounds take no memory.
TEST_F(NetAnalysisTest, SteadyLossTakesNoAllocationsOncePooled) {
  int64_t t = clock.NowMs();
  uint16_t s = 0;
  auto run = [&](int ms) {
    for (int elapsed = 0; elapsed < ms; elapsed += 10) {
      if (s % 10 == 0) ++s;  // one packet in ten lost
      Packet(s++, t += 10);
      clock.AdvanceMs(10);
      analysis.Process();
    }
  };
  run(40000);  // longer than an entry lives
  ASSERT_GT(analysis.lossEntryCount(), 0u);
  const long before = ThreadNewCount();
  run(40000);
  EXPECT_EQ(ThreadNewCount() - before, 0) << "allocations over 4000 packets";
}

// A map full of loss entries takes its nodes in chunks that the C library carves from its arenas: a chunk above
// its mapping threshold would, once freed, raise that threshold for the whole process.
TEST_F(NetAnalysisTest, LossEntriesComeInSmallChunks) {
  int64_t t = clock.NowMs();
  uint16_t s = 0;
  ResetThreadLargestNew();
  for (int i = 0; i < 8000; ++i) {
    Packet(s, t += 1);
    s += 2;  // one packet in two lost
  }
  ASSERT_GE(analysis.lossEntryCount(), NetStatistics::kMaxLossEntries / 2);
  EXPECT_LT(ThreadLargestNew(), 128u * 1024);
}

// Sequence jumps from a peer list only the newest missing packets and never grow the map without bound.
TEST_F(NetAnalysisTest, SequenceJumpsStayBounded) {
  int64_t t = clock.NowMs();
  uint16_t s = 0;
  Packet(s, t);
  Packet(s += 30000, t += 10);
  EXPECT_EQ(analysis.lossEntryCount(), NetStatistics::kMaxGapEntries);
  for (int i = 0; i < 20; ++i) Packet(s += 20000, t += 10);
  EXPECT_LE(analysis.lossEntryCount(), NetStatistics::kMaxLossEntries);
  EXPECT_TRUE(analysis.abnormal());
  clock.AdvanceMs(t - clock.NowMs() + 1);
  analysis.Process();  // an abnormal period starts the statistics afresh
  EXPECT_FALSE(analysis.abnormal());
  Packet(7, t += 10);
  Packet(8, t + 10);
  EXPECT_EQ(analysis.lossEntryCount(), 0u);
}

// A NACK for a fresh loss waits until the loss is older than the net jitter (capped at 300 ms), then
// passes every time; sequences the analysis does not know pass at once.
TEST_F(NetAnalysisTest, FilterHoldsFreshLossesBackForTheNetJitter) {
  int64_t t = clock.NowMs();
  uint16_t s = 0;
  int64_t lastArrival = 0;
  for (int i = 0; i < 200; ++i) {  // every other packet 40 ms late, none overtaken
    t += 50;
    const int64_t delay = i % 2 == 0 ? 0 : 40;
    Packet(s++, t, delay);
    lastArrival = t + delay;
  }
  const uint32_t jitter = analysis.GetJitter();
  EXPECT_GE(jitter, 30u);
  EXPECT_LE(jitter, 40u);
  Packet(static_cast<uint16_t>(s + 1), t + 100);  // s is lost; detected by the packet before the gap
  const uint16_t candidates[] = {s, 9999};
  std::vector<uint16_t> out;
  clock.AdvanceMs(lastArrival + 10 - clock.NowMs());
  analysis.FilterNackList(candidates, out);
  EXPECT_EQ(out, (std::vector<uint16_t>{9999}));
  clock.AdvanceMs(jitter);
  out.clear();
  analysis.FilterNackList(candidates, out);
  EXPECT_EQ(out, (std::vector<uint16_t>{s, 9999}));
  out.clear();
  analysis.FilterNackList(candidates, out);
  EXPECT_EQ(out, (std::vector<uint16_t>{s, 9999}));
}

TEST_F(NetAnalysisTest, NetJitterIsBoundedAtFiveSeconds) {
  int64_t t = clock.NowMs();
  for (uint16_t s = 0; s < 60; ++s) Packet(s, t += 20, s % 2 == 0 ? 0 : 6000);
  EXPECT_EQ(analysis.GetJitter(), NetStatistics::kMaxNetJitterMs);
}

// A damaged or stale header puts the clocks of two packets nearly 2^31 ms apart: the delay sums wrap as the
// 32-bit clocks do instead of overflowing.
TEST_F(NetAnalysisTest, TimeJumpsOfNearly2To31Wrap) {
  int64_t t = 1000;
  for (uint16_t s = 0; s < 10; ++s) Packet(s, t += 20, s * 10);  // a growing delay
  const int64_t arrival = t + 90 + 0x7FFFFFF0;
  analysis.IncomingPacket(static_cast<uint64_t>(arrival), Header(10, static_cast<uint32_t>(t + 1), true));
  analysis.IncomingPacket(static_cast<uint64_t>(arrival + 20),
                          Header(11, static_cast<uint32_t>(t + 0x80000001u), true));
  NetStatisticsRecord record;
  analysis.GetNetStatistics(record);
  EXPECT_EQ(record.totalPackets, 12u);
}

// Without the bandwidth element the report counts from the first packet received, across the wrap.
TEST_F(NetAnalysisTest, ReceiverReportCountsFromTheFirstPacketAcrossTheWrap) {
  uint16_t s = 65300;
  for (int i = 0; i < 500; ++i, ++s) {
    clock.AdvanceMs(5);
    if (i % 10 != 5) Packet(s, clock.NowMs(), 0, false);
    analysis.Process();
  }
  ASSERT_TRUE(analysis.statisticsValid());
  uint8_t fraction = 0;
  uint32_t cumulative = 0;
  uint32_t highest = 0;
  uint32_t jitter = 0;
  analysis.GetRtcpStatistics(&fraction, &cumulative, &highest, &jitter);
  EXPECT_NEAR(analysis.lossPercent(), 10, 1);
  EXPECT_NEAR(fraction, 25, 3);
  EXPECT_LE(cumulative, 50u);
  EXPECT_GE(cumulative, 15u);
  EXPECT_EQ(highest >> 16, 1u);  // one cycle
  EXPECT_EQ(jitter, 0u);
}

TEST(BaseEstimatorTest, LinearRegressionSlope) {
  const int32_t rising[] = {3, 2, 1};  // newest first
  float slope = -7.0f;
  EXPECT_EQ(BaseEstimator::LinearRegressionSlope(rising, 24, 3, false, &slope), 0);
  EXPECT_FLOAT_EQ(slope, 1.0f);
  EXPECT_EQ(BaseEstimator::LinearRegressionSlope(rising, 24, 3, true, &slope), 0);
  EXPECT_FLOAT_EQ(slope, 500.0f);  // per mille of the mean 2
  const uint32_t big[] = {3000, 2000, 1000};
  EXPECT_EQ(BaseEstimator::LinearRegressionSlope(big, 24, 3, true, &slope), 0);
  EXPECT_FLOAT_EQ(slope, 1000.0f);  // means of 1200 and more stay raw
  const uint32_t zeros[] = {0, 0, 0};
  EXPECT_EQ(BaseEstimator::LinearRegressionSlope(zeros, 24, 3, true, &slope), 0);
  EXPECT_FLOAT_EQ(slope, 0.0f);
  slope = 5.0f;
  EXPECT_EQ(BaseEstimator::LinearRegressionSlope(rising, 2, 3, false, &slope), -1);
  EXPECT_EQ(BaseEstimator::LinearRegressionSlope(rising, 24, 1, false, &slope), -1);
  EXPECT_FLOAT_EQ(slope, 5.0f);
}

KrtpNetState State(uint32_t netState, uint32_t stateType, uint16_t recvBR, uint16_t lostRate = 0,
                   uint16_t maxRecvData = 50000) {
  KrtpNetState s;
  s.netState = netState;
  s.stateType = stateType;
  s.recvBR = recvBR;
  s.sendBR = recvBR;
  s.lostRate = lostRate;
  s.maxRecvData = maxRecvData;
  s.recvBR500ms = recvBR;
  return s;
}

TEST(SenderEstimatorTest, HoldKeepsTheRate) {
  SenderEstimator e(1);
  e.SetSendBitrate(1000, 64, 5000);
  e.EstimateBandWidth(State(2, 0, 400));
  EXPECT_EQ(e.GetCurBitrate(), 1000u);
  EXPECT_EQ(e.riseCount(), 4);
}

TEST(SenderEstimatorTest, CutsToAShareOfWhatArrived) {
  struct Case {
    uint32_t start, minimum;
    uint32_t stateType;
    uint16_t recvBR;
    uint32_t expected;
  } cases[] = {
      {1200, 64, 1, 1000, 920},   // 92 percent of the reference
      {2000, 64, 1, 500, 1000},   // never below half the last rate...
      {2000, 64, 2, 500, 460},    // ...except after a delay cut
      {300, 200, 2, 100, 200},    // never below the minimum
      {5000, 64, 1, 4000, 3800},  // 95 percent above 1000
  };
  for (const Case& c : cases) {
    SenderEstimator e(1);
    e.SetSendBitrate(c.start, c.minimum, 50000);
    e.EstimateBandWidth(State(10, c.stateType, c.recvBR));
    EXPECT_EQ(e.GetCurBitrate(), c.expected) << c.start << " " << c.recvBR;
    EXPECT_EQ(e.riseCount(), 10);
  }
}

// After a loss cut the rate climbs in steps of at most 125 kbit/s to the ceiling the cut left, waits
// there its count of steps and then goes on.
TEST(SenderEstimatorTest, RisesInBoundedStepsUnderTheCeilingUntilItOpens) {
  SenderEstimator e(1);
  e.SetSendBitrate(1200, 64, 3000);
  e.EstimateBandWidth(State(10, 1, 1000));
  ASSERT_EQ(e.GetCurBitrate(), 920u);
  EXPECT_EQ(e.ceilingMaxBitrate(), 1000u);
  uint32_t last = e.GetCurBitrate();
  int atCeiling = 0;
  bool opened = false;
  for (int step = 0; step < 400 && e.GetCurBitrate() < 2000; ++step) {
    e.EstimateBandWidth(State(1, 0, static_cast<uint16_t>(e.GetCurBitrate())));
    const uint32_t now = e.GetCurBitrate();
    ASSERT_LE(now, last + 125);
    ASSERT_GE(now, last);
    opened = opened || e.ceilingMaxBitrate() == 3000u;
    if (!opened) {
      ASSERT_LE(now, 1000u);
      if (now == 1000u) ++atCeiling;
    }
    last = now;
  }
  EXPECT_TRUE(opened);
  EXPECT_GE(atCeiling, 20);  // a single unstable loss ceiling holds for 20 steps
  EXPECT_GE(e.GetCurBitrate(), 2000u);
}

// With the worse half of the loss history at 30 percent, a rise beyond 1.3 x maxRecvData by more than
// 100 kbit/s is capped at maxRecvData x 100 / 70 + maxRecvData x 40 / 100; without persistent loss at
// 1.3 x maxRecvData, which here keeps the last rate.
TEST(SenderEstimatorTest, PersistentLossWidensTheReceiveCap) {
  for (const uint16_t loss : {uint16_t{30}, uint16_t{0}}) {
    SenderEstimator e(1);
    e.SetSendBitrate(1750, 64, 50000);
    for (int i = 0; i < 23; ++i) e.EstimateBandWidth(State(2, 0, 1750, loss, 1000));
    for (int i = 0; i < 4; ++i) e.EstimateBandWidth(State(0, 0, 1750, loss, 1000));
    EXPECT_EQ(e.GetCurBitrate(), loss == 30 ? 1000u * 100 / 70 + 400 : 1750u) << loss;
  }
}

// A queue building up on the path (each packet 1 ms later than the one before) is a delay cut of 15 percent
// at 800 kbit/s; the state then holds until the delay is back at its reference.
TEST(ReceiverEstimatorTest, GrowingDelayCutsAndThenHolds) {
  ovx_test::SimulatedClock clock;
  ReceiverEstimator estimator(1, clock);
  std::vector<KrtpNetState> states;
  const auto run = [&](int packets, int delayStep, int64_t* delay, uint16_t* sequence) {
    for (int i = 0; i < packets; ++i) {
      for (int ms = 0; ms < 10; ++ms) {
        clock.AdvanceMs(1);
        if (estimator.Process()) {
          states.emplace_back();
          estimator.GetCurrentNetState(states.back());
        }
      }
      *delay = std::max<int64_t>(20, *delay + delayStep);
      RtpHeader h = Header(*sequence, static_cast<uint32_t>(clock.NowMs() - *delay), true);
      h.sentBytes = (*sequence + 1u) * 1000;
      ++*sequence;
      estimator.IncomingPacket(NowMs(clock), h);
    }
  };
  int64_t delay = 20;
  uint16_t sequence = 0;
  run(1500, 0, &delay, &sequence);
  const size_t calm = states.size();
  ASSERT_GT(calm, 10u);
  for (const KrtpNetState& s : states) EXPECT_LT(s.netState, 5u);
  run(500, 1, &delay, &sequence);
  size_t cut = states.size();
  for (size_t i = calm; i < states.size(); ++i) {
    if (states[i].netState >= 5) {
      cut = i;
      break;
    }
  }
  ASSERT_LT(cut, states.size());
  EXPECT_EQ(states[cut].netState, 15u);
  EXPECT_EQ(states[cut].stateType, 2u);
  EXPECT_NEAR(states[cut].recvBR, 800, 60);
  // Right after the cut the estimator holds while the queue is still there.
  ASSERT_LT(cut + 1, states.size());
  EXPECT_EQ(states[cut + 1].netState, 2u);
  const size_t drained = states.size();
  run(1500, -5, &delay, &sequence);
  EXPECT_LT(states.back().netState, 2u);  // the queue has drained: keep or rise
  EXPECT_GT(states.size(), drained);
}

// A damaged send time moves the delay by nearly 2^31 ms once and it stays there: the thresholds built from
// the delay history (sums of delays and jitter) must not overflow, and once the history has taken the jump
// in the estimator settles without cutting.
TEST(ReceiverEstimatorTest, ADelayNear2To31SettlesWithoutCuts) {
  ovx_test::SimulatedClock clock;
  ReceiverEstimator estimator(1, clock);
  std::vector<KrtpNetState> states;
  uint16_t sequence = 0;
  const auto run = [&](int packets, int64_t delay) {
    for (int i = 0; i < packets; ++i) {
      for (int ms = 0; ms < 10; ++ms) {
        clock.AdvanceMs(1);
        if (estimator.Process()) {
          states.emplace_back();
          estimator.GetCurrentNetState(states.back());
        }
      }
      RtpHeader h = Header(sequence, static_cast<uint32_t>(clock.NowMs() - delay), true);
      h.sentBytes = (sequence + 1u) * 1000;
      ++sequence;
      estimator.IncomingPacket(NowMs(clock), h);
    }
  };
  run(1500, 20);
  run(6000, 20 + 0x7FFFFFC0);
  ASSERT_GT(states.size(), 60u);
  for (size_t i = states.size() - states.size() / 4; i < states.size(); ++i) EXPECT_LT(states[i].netState, 5u) << i;
}

// The delays are relative to the first packet's, so they are negative when that one came late. A queue
// that starts to build after the bandwidth was raised twice moves the mean delay since the last raise from
// below zero to above it: that is growth, and the estimator cuts while the delay still rises, before
// it reaches the levels that cut on their own.
TEST(ReceiverEstimatorTest, DelayGrowthThroughZeroAfterRaisesCuts) {
  ovx_test::SimulatedClock clock;
  ReceiverEstimator estimator(1, clock);
  std::vector<KrtpNetState> states;
  uint16_t sequence = 0;
  double delay = 40;
  int64_t sent = clock.NowMs();
  // Packets leave every 10 ms; each arrives `delay` ms later, and the delay then moves by `step` up to `until`.
  const auto run = [&](int packets, double step, double until) {
    for (int i = 0; i < packets; ++i) {
      sent += 10;
      while (clock.NowMs() < sent + static_cast<int64_t>(delay)) {
        clock.AdvanceMs(1);
        if (estimator.Process()) {
          states.emplace_back();
          estimator.GetCurrentNetState(states.back());
        }
      }
      estimator.IncomingPacket(NowMs(clock), Header(sequence++, static_cast<uint32_t>(sent), true));
      delay = std::min(delay + step, until);
    }
  };
  run(4000, 0, 20);  // the first packet 20 ms later than the rest
  estimator.SetEstimateRate(500);
  run(300, 0, 20);
  estimator.SetEstimateRate(600);
  const size_t raised = states.size();
  run(25, 0, 20);
  run(1000, 0.6, 155);  // 30 ms more each half second, to 115 ms above the first packet's delay
  auto cut = std::find_if(states.begin() + static_cast<std::ptrdiff_t>(raised), states.end(),
                          [](const KrtpNetState& s) { return s.netState >= 5; });
  ASSERT_TRUE(cut != states.end()) << "no cut";
  EXPECT_EQ(cut->netState, 15u);
  EXPECT_EQ(cut->stateType, 2u);
  EXPECT_LT(cut->aveDelay, 110);
}

class RecordingBwe : public BweChangedCallback {
 public:
  void OnBweChanged(uint32_t bandwidth) override { changes.push_back(bandwidth); }
  void OnRlBweParamPrepared(const uint8_t* block) override { features.push_back(UnpackRlFeature(block)); }
  std::vector<uint32_t> changes;
  std::vector<RlFeature> features;
};

// An RTP datagram with the 12-byte bandwidth element as the pacer stamps it.
std::vector<uint8_t> Datagram(uint16_t sequence, uint32_t sendTime, uint32_t sentBytes, uint32_t size) {
  std::vector<uint8_t> d(size, 0);
  d[0] = 0x90;
  d[1] = 96;
  PutU16(&d[2], sequence);
  PutU32(&d[4], sendTime * 90);
  PutU32(&d[8], 0x1234);
  PutU16(&d[12], kOneByteProfile);
  PutU16(&d[14], 3);
  d[16] = 1 << 4 | 10;
  d[17] = 0x03;
  PutU16(&d[18], sequence);
  PutU32(&d[20], sendTime);
  PutU32(&d[24], sentBytes);
  return d;
}

// Feeds a clean 800 kbit/s stream for `seconds`.
void Feed(BandwidthEstimator& bwe, ovx_test::SimulatedClock& clock, int seconds, uint16_t* sequence) {
  for (int ms = 0; ms < seconds * 1000; ++ms) {
    clock.AdvanceMs(1);
    if (ms % 10 == 0) {
      const uint32_t sent = (*sequence + 1u) * 1000;
      const std::vector<uint8_t> d = Datagram((*sequence)++, static_cast<uint32_t>(clock.NowMs()), sent, 1000);
      ASSERT_EQ(bwe.IncomingPacket(d.data(), static_cast<uint32_t>(d.size()), 0, NowMs(clock), false), 0);
    }
    bwe.Process(NowMs(clock));
  }
}

TEST(BandwidthEstimatorTest, ReportsTheFirstEstimateAfterEachSetParams) {
  ovx_test::SimulatedClock clock;
  BandwidthEstimator bwe(1, clock);
  RecordingBwe out;
  bwe.RegisterCallback(&out);
  bwe.SetParams(KrtpBweParams{500, 100, 500, 0, 1});
  uint16_t sequence = 0;
  Feed(bwe, clock, 5, &sequence);
  EXPECT_EQ(out.changes, (std::vector<uint32_t>{500}));  // equal to curBw, and still reported once
  bwe.SetParams(KrtpBweParams{500, 100, 500, 0, 1});
  Feed(bwe, clock, 3, &sequence);
  EXPECT_EQ(out.changes, (std::vector<uint32_t>{500, 500}));
  KrtpRecvNetInfo info;
  bwe.GetStatistics(info);
  EXPECT_EQ(info.currentBandwidth, 500u);
  EXPECT_NEAR(info.recvBR, 800, 40);
  EXPECT_EQ(info.lostRate, 0u);

  const uint8_t tooShort[12] = {0x80};
  EXPECT_EQ(bwe.IncomingPacket(tooShort, sizeof(tooShort), 0, NowMs(clock), false), -1);
}

// A period without packets holds the rate, and the next packet starts the statistics afresh.
TEST(BandwidthEstimatorTest, APeriodWithoutPacketsHolds) {
  ovx_test::SimulatedClock clock;
  BandwidthEstimator bwe(1, clock);
  bwe.SetParams(KrtpBweParams{600, 100, 5000, 0, 1});
  uint16_t sequence = 0;
  Feed(bwe, clock, 6, &sequence);
  BweStatistics statistics;
  bool held = false;
  for (int ms = 0; ms < 1500; ++ms) {
    clock.AdvanceMs(1);
    const uint32_t before = bwe.currentBandwidth();
    bwe.Process(NowMs(clock));
    bwe.GetStatistics(statistics);
    if (statistics.netState == 2 && !held) {
      held = true;
      EXPECT_EQ(bwe.currentBandwidth(), before);
    }
  }
  EXPECT_TRUE(held);
  Feed(bwe, clock, 3, &sequence);
  bwe.GetStatistics(statistics);
  EXPECT_NE(statistics.netState, 2u);
  EXPECT_NEAR(statistics.recvBR, 800, 40);
}

TEST(BandwidthEstimatorTest, LearnedModesYieldOneFeatureRecordPerPeriodAndNoBandwidth) {
  ovx_test::SimulatedClock clock;
  BandwidthEstimator bwe(1, clock);
  RecordingBwe out;
  bwe.RegisterCallback(&out);
  bwe.SetParams(KrtpBweParams{500, 100, 2000, 2, 1});
  uint16_t sequence = 0;
  Feed(bwe, clock, 10, &sequence);
  EXPECT_TRUE(out.changes.empty());
  EXPECT_GE(out.features.size(), 9u);  // periods of a little over 500 ms to 1 s
  EXPECT_LE(out.features.size(), 20u);
  EXPECT_NEAR(out.features.back().recvBR, 800, 40);
  EXPECT_EQ(out.features.back().lostRate, 0u);
}

TEST(RlInferBandWidthTest, KeepsTheBandwidthWithinItsLimits) {
  struct Case {
    uint32_t current, expected;
  } cases[] = {{800, 600}, {100, 200}, {400, 400}};
  for (const Case& c : cases) {
    RlInferBandWidth rl;
    rl.SetParams(KrtpBweParams{c.current, 200, 600, 2, 1});
    const uint8_t model[] = {0x42, 1, 2, 3};
    ASSERT_EQ(rl.SetModel(model, sizeof(model)), 0);
    uint32_t bandwidth = 0;
    EXPECT_EQ(rl.InferBandWidth(RlFeature{800, 700, 3, 10, 50}, &bandwidth), 0);
    EXPECT_EQ(bandwidth, c.expected);
  }
}

TEST(RlInferBandWidthTest, NeedsAModelAndUnscramblesIt) {
  RlInferBandWidth rl;
  uint32_t bandwidth = 12345;
  EXPECT_EQ(rl.InferBandWidth(RlFeature{}, &bandwidth), -1);
  EXPECT_EQ(bandwidth, 12345u);
  EXPECT_EQ(rl.SetModel(nullptr, 0), -1);
  const std::vector<uint8_t> plain = {10, 20, 30, 40, 50};
  std::vector<uint8_t> wire = plain;
  RlInferBandWidth::Scramble(0x9C, wire);
  EXPECT_NE(wire, plain);
  wire.insert(wire.begin(), 0x9C);
  ASSERT_EQ(rl.SetModel(wire.data(), static_cast<uint32_t>(wire.size())), 0);
  EXPECT_EQ(rl.modelForTest(), plain);
  // The sequences hold the newest record last and the earlier ones before it.
  rl.InferBandWidth(RlFeature{8000, 4000, 50, 100, 0}, &bandwidth);
  rl.InferBandWidth(RlFeature{16000, 8000, 10, -500, 0}, &bandwidth);
  const auto& f = rl.featuresForTest();
  EXPECT_FLOAT_EQ(f[0][7], 2.0f);
  EXPECT_FLOAT_EQ(f[0][6], 1.0f);
  EXPECT_FLOAT_EQ(f[1][6], 0.5f);
  EXPECT_FLOAT_EQ(f[2][6], 0.5f);
  EXPECT_FLOAT_EQ(f[3][7], -0.5f);
  EXPECT_FLOAT_EQ(f[0][5], 0.0f);
}

TEST(RlFeatureTest, PacksAsTenLittleEndianBytes) {
  uint8_t bytes[kRlFeatureBytes];
  PackRlFeature(RlFeature{0x0102, 0x0304, 7, -2, 300}, bytes);
  EXPECT_EQ(bytes[0], 0x02);
  EXPECT_EQ(bytes[1], 0x01);
  EXPECT_EQ(bytes[6], 0xFE);
  EXPECT_EQ(bytes[7], 0xFF);
  const RlFeature back = UnpackRlFeature(bytes);
  EXPECT_EQ(back.recvBR, 0x0304);
  EXPECT_EQ(back.jitter4RL, -2);
  EXPECT_EQ(back.rtt4RL, 300);
}

}  // namespace
}  // namespace krtp

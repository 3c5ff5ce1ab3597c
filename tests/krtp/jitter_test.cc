#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "krtp/jitter/jitter_estimate.h"
#include "support/simulated_clock.h"

namespace krtp {
namespace {

TEST(JitterEstimateTest, PercentileOfTheHistogram) {
  ovx_test::SimulatedClock clock;
  JitterEstimate estimate(clock);
  estimate.Update(25);
  EXPECT_EQ(estimate.HistogramAt(2), 1u << 30);  // the first value takes all the mass
  EXPECT_EQ(estimate.target(), 20);
  estimate.Reset();
  estimate.Update(-35);
  EXPECT_EQ(estimate.HistogramAt(3), 1u << 30);
  estimate.Reset();
  estimate.Update(1000);
  EXPECT_EQ(estimate.HistogramAt(64), 1u << 30);
  EXPECT_EQ(estimate.target(), 640);
  // The mass stays 2^30 while it is forgotten and moved, and the answer follows the input down slowly.
  estimate.Reset();
  for (int i = 0; i < 200; ++i) estimate.Update(i % 2 ? 45 : 5);
  uint64_t mass = 0;
  for (uint32_t b = 0; b < JitterEstimate::kBuckets; ++b) mass += estimate.HistogramAt(b);
  EXPECT_EQ(mass, uint64_t{1} << 30);
  EXPECT_EQ(estimate.target(), 40);
  for (int i = 0; i < 10000; ++i) estimate.Update(5);
  EXPECT_EQ(estimate.target(), 10);  // never less than one bucket
}

TEST(JitterEstimateTest, PeaksAreRunsOfRise) {
  ovx_test::SimulatedClock clock;
  JitterEstimate estimate(clock);
  estimate.Update(500);  // target 500: a peak must reach 578
  const int32_t target = estimate.target();
  EXPECT_TRUE(estimate.IsPeak(target + 78));
  EXPECT_FALSE(estimate.IsPeak(target + 77));
  // Rises of 600 and then 700, a second apart: both are peaks, and the second peak sets the target.
  for (int32_t v : {0, 100, 300, 600}) estimate.PeakUpdate(v, false);
  EXPECT_EQ(estimate.PeakTarget(), target);  // no peak judged until the run ends
  estimate.PeakUpdate(0, false);
  clock.AdvanceMs(1000);
  for (int32_t v : {200, 700}) estimate.PeakUpdate(v, false);
  estimate.PeakUpdate(100, false);
  EXPECT_EQ(estimate.PeakTarget(), 700);
  // Without further peaks for twice the longest gap, the percentile answers again.
  clock.AdvanceMs(2100);
  estimate.PeakUpdate(50, false);
  EXPECT_EQ(estimate.PeakTarget(), target);
}

TEST(JitterEstimateTest, AnOutlyingPeakIsPassedOver) {
  struct Case {
    int32_t first, second, answer;
  } cases[] = {{200, 50, 200}, {50, 200, 50}, {0x50000000, 0x60000000, 0x60000000}};  // twice 0x50000000 > 2^31
  for (const Case& c : cases) {
    ovx_test::SimulatedClock clock;
    JitterEstimate estimate(clock);  // target 0: every run is a peak
    for (int32_t v : {0, c.first, 0, c.second, 0}) estimate.PeakUpdate(v, false);
    EXPECT_EQ(estimate.PeakTarget(), c.answer) << c.first << " then " << c.second;
  }
}

// Runs whose ends lie far apart (the values follow the peer's time stamps) give a rise that does not fit in
// 32 bits: it counts as the highest possible peak instead of wrapping to a negative one.
TEST(JitterEstimateTest, ARiseBeyond32BitsSaturates) {
  constexpr int32_t kMax = INT32_MAX;
  struct Case {
    std::vector<int32_t> values;
    int32_t answer;
  } cases[] = {
      {{-0x70000000, 0x70000000, 0}, kMax},        // one step of 0xE0000000
      {{-0x70000000, 0, 0x70000000, 0}, kMax},     // two steps that each fit, their sum does not
      {{-0x3FFFFFFF, 0x3FFFFFFF, 0}, 0x7FFFFFFE},  // fits
  };
  for (const Case& c : cases) {
    ovx_test::SimulatedClock clock;
    JitterEstimate estimate(clock);  // target 0: every run is a peak; two of them answer
    for (int run = 0; run < 2; ++run) {
      for (int32_t v : c.values) estimate.PeakUpdate(v, false);
    }
    EXPECT_EQ(estimate.PeakTarget(), c.answer) << c.values[1];
  }
}

TEST(BuildIntervalEstimateTest, FirstPeakUpdateAfterResetIsSkippedAndLatePeaksCount) {
  ovx_test::SimulatedClock clock;
  BuildIntervalEstimate estimate(clock);
  estimate.Reset();
  EXPECT_TRUE(estimate.IsPeak(151));  // always, whatever the target
  estimate.PeakUpdate(400, false);    // skipped: fresh
  estimate.Update(20);
  EXPECT_EQ(estimate.target(), 20);
  // A late frame, then the ones right behind it: those are not counted for 100 ms.
  estimate.PeakUpdate(0, false);
  estimate.PeakUpdate(300, false);
  estimate.Update(300);
  const int32_t afterPeak = estimate.target();
  estimate.Update(250);
  EXPECT_EQ(estimate.target(), afterPeak);
  clock.AdvanceMs(150);
  estimate.Update(250);
  EXPECT_EQ(estimate.target(), 250);
}

}  // namespace
}  // namespace krtp

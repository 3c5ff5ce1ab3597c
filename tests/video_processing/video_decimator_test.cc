#include "video_processing/preprocess/video_decimator.h"

#include <gtest/gtest.h>

#include "support/simulated_clock.h"

namespace ovx_engine {
namespace {

// Feeds frames every `interval_us` and counts how many of `frames` each rule keeps.
int Kept(VPMVideoDecimator& decimator, ovx_test::SimulatedClock& clock, int frames, int64_t interval_us,
         bool new_rule) {
  int kept = 0;
  for (int i = 0; i < frames; ++i) {
    clock.AdvanceUs(interval_us);
    decimator.UpdateIncomingFrameRate();
    if (!(new_rule ? decimator.DropFrameNew() : decimator.DropFrame())) ++kept;
  }
  return kept;
}

TEST(VPMVideoDecimator, EvenSpreadingMeetsTheTarget) {
  struct Case {
    int64_t interval_us;
    int32_t target;
    int frames, min_kept, max_kept;
  } cases[] = {
      {16667, 30, 600, 295, 305},  // 60 in, 30 out: every second frame
      {33333, 20, 300, 198, 202},  // 30 in, 20 out: one in three goes
      {33333, 30, 300, 300, 300},  // nothing to drop
  };
  for (const auto& c : cases) {
    ovx_test::SimulatedClock clock;
    VPMVideoDecimator decimator(4, clock);
    ASSERT_EQ(decimator.SetTargetFrameRate(c.target), 0);
    Kept(decimator, clock, 90, c.interval_us, false);  // let the rate settle
    const int kept = Kept(decimator, clock, c.frames, c.interval_us, false);
    EXPECT_GE(kept, c.min_kept) << c.target;
    EXPECT_LE(kept, c.max_kept) << c.target;
  }
}

TEST(VPMVideoDecimator, TimeSlotsKeepHalfOfThirtyForFifteen) {
  ovx_test::SimulatedClock clock;
  VPMVideoDecimator decimator(4, clock);
  decimator.SetTargetFrameRate(15);
  // Whole-millisecond slots of 66 ms: ten seconds hold 151 of them.
  EXPECT_NEAR(Kept(decimator, clock, 300, 33333, true), 150, 3);
  decimator.SetTargetFrameRate(30);
  EXPECT_EQ(Kept(decimator, clock, 300, 33333, true), 300);
}

TEST(VPMVideoDecimator, WarmUpDropsTheSecondAndThirdFrame) {
  ovx_test::SimulatedClock clock;
  VPMVideoDecimator decimator(0, clock);
  bool dropped[5];
  for (bool& d : dropped) {
    clock.AdvanceMs(33);
    decimator.UpdateIncomingFrameRate();
    d = decimator.DropFrame();
  }
  EXPECT_FALSE(dropped[0]);  // no rate measured yet
  EXPECT_TRUE(dropped[1]);
  EXPECT_TRUE(dropped[2]);
  EXPECT_FALSE(dropped[3]);
  // A reset does not warm up again.
  decimator.Reset();
  clock.AdvanceMs(33);
  decimator.UpdateIncomingFrameRate();
  EXPECT_FALSE(decimator.DropFrame());
}

TEST(VPMVideoDecimator, TargetLimitsAndRates) {
  ovx_test::SimulatedClock clock;
  VPMVideoDecimator decimator(4, clock);
  EXPECT_EQ(decimator.SetTargetFrameRate(0), -3);
  EXPECT_EQ(decimator.SetTargetFrameRate(45), 0);
  EXPECT_EQ(decimator.GetTargetFrameRate(), 30);
  decimator.SetTargetFrameRate(-1);
  clock.AdvanceMs(10);
  decimator.UpdateIncomingFrameRate();
  EXPECT_TRUE(decimator.DropFrameNew());  // a negative target drops everything
  decimator.SetTargetFrameRate(10);
  Kept(decimator, clock, 60, 20000, false);
  EXPECT_EQ(decimator.DecimatedFrameRate(), 10u);
  // After a gap beyond the two-second window the rate starts again from nothing.
  clock.AdvanceMs(3000);
  decimator.UpdateIncomingFrameRate();
  EXPECT_EQ(decimator.incoming_frame_rate(), 0.0f);
  EXPECT_FALSE(decimator.DropFrame());
}

}  // namespace
}  // namespace ovx_engine

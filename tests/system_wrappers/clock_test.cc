#include "system_wrappers/clock.h"

#include <gtest/gtest.h>

#include "support/simulated_clock.h"

namespace {

TEST(Clock, RealClockIsMonotonic) {
  auto& clock = ovx_engine::RealClock();
  int64_t last = clock.NowUs();
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = clock.NowUs();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(Clock, SimulatedClockMovesOnlyWhenTold) {
  ovx_test::SimulatedClock clock(5000);
  EXPECT_EQ(clock.NowMs(), 5000);
  clock.AdvanceMs(250);
  clock.AdvanceUs(1500);
  EXPECT_EQ(clock.NowMs(), 5251);
  EXPECT_EQ(clock.NowUs(), 5'251'500);
}

}  // namespace

#include "system_wrappers/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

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

// An application may call exit() while engine threads run: they go on reading the real clock while the
// process's statics are destroyed, so the clock must not be one of them (the sanitizers' check of the object's
// type fails the child otherwise).
TEST(Clock, RealClockOutlivesThreadsAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> started{false};
        for (int i = 0; i < 2; ++i) {
          std::thread([] {
            for (;;) {
              if (ovx_engine::RealClock().NowUs() >= 0) started = true;
            }
          }).detach();
        }
        while (!started) std::this_thread::yield();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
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

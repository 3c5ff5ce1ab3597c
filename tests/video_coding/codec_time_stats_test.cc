// The codec time figures are added on the codec's thread and read by the statistics getters on others.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "video_coding/codecs/codec_time_stats.h"

namespace ovx_engine {
namespace {

TEST(CodecTimeStatisticsTest, FiguresReadWhileAddingAreThoseAdded) {
  CodecTimeStatistics times;
  std::atomic<bool> done{false};
  std::thread codec([&] {
    // Every call takes 7 ms; windows close every second of the simulated clock.
    for (int64_t now = 0; now < 200000; now += 10) times.Add(now, now + 7, 5);
    done.store(true);
  });
  uint32_t reads = 0;
  while (!done.load() || reads == 0) {
    for (uint32_t figure : {times.max_avg(), times.min_avg(), times.overall_avg(), times.current_avg()}) {
      ASSERT_TRUE(figure == 0 || figure == 7) << figure;
    }
    ++reads;
  }
  codec.join();
  EXPECT_EQ(times.max_avg(), 7u);
  EXPECT_EQ(times.min_avg(), 7u);
  EXPECT_EQ(times.overall_avg(), 7u);
  EXPECT_EQ(times.slow_count(), 20000u);
}

}  // namespace
}  // namespace ovx_engine

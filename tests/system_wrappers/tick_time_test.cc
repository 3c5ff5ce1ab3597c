/*
 * Checks the small helpers under the engine: extending a 32-bit tick to 64 bits, the clock and
 * sleep, limiting of oversleep reports, aligned allocation and UTF-8/UTF-16 conversion. The tests
 * are independent and share no state. The extender and the reporter carry state from call to call,
 * so within a test the order of calls decides the expected values.
 */
#include "system_wrappers/tick_time.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "system_wrappers/aligned_malloc.h"
#include "system_wrappers/large_block.h"
#include "system_wrappers/text_conversion.h"

namespace {

using namespace ovx_engine;

TEST(WrapExtender, CountsOnlyRealWraps) {
  WrapExtender clock;
  const int64_t before = clock.Extend(0xFFFFFFF0u);
  // 16 ticks lead up to 2^32 and 16 more follow it, so the difference is 32.
  EXPECT_EQ(clock.Extend(0x10) - before, 32);  // across 2^32
  WrapExtender mid;
  const int64_t a = mid.Extend(0x80000000u);
  EXPECT_EQ(mid.Extend(0x7FFFFFFFu) - a, -1);  // a backwards step is not a wrap
}

TEST(WrapExtender, RacingReadersCountTheWrapOnce) {
  WrapExtender clock;
  // Sets the starting point just below the wrap before any reader runs, so that the readers share
  // one crossing.
  clock.Extend(0xFFFFFFF0u);
  std::vector<std::thread> readers;
  readers.reserve(8);
  std::vector<int64_t> seen(8);
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&, i] {
      int64_t last = 0;
      // The counter itself overflows from 0xFFFFFFFF to 0, so the loop must test with != (a <
      // would end it at once); the last value passed is 0xFF.
      for (uint32_t t = 0xFFFFFFF0u + i; t != 0x100; ++t) last = clock.Extend(t);
      seen[i] = last;
    });
  }
  for (auto& t : readers) t.join();
  // Every reader ends on 0xFF, past the wrap, whichever order the threads ran in.
  for (const int64_t last : seen) EXPECT_EQ(last, (int64_t{1} << 32) + 0xFF);
  EXPECT_EQ(clock.Extend(0x100), (int64_t{1} << 32) + 0x100);
}

TEST(TickTime, IsTheRealClock) {
  const TickTime t0 = TickTime::Now();
  TickTime::SleepMS(5);
  const int64_t elapsed = TickTime::Now() - t0;
  // One less than the 5 slept, which leaves room for rounding in the two readings.
  EXPECT_GE(elapsed, 4);
  EXPECT_LE(RealClock().NowMs() - TickTime::MillisecondTimestamp(), 1000);
  EXPECT_GE(RealClock().NowUs() / 1000, TickTime::MillisecondTimestamp() - 1000);
}

TEST(OversleepReporter, ReportsTheFirstAndEvery200th) {
  OversleepReporter reporter;
  EXPECT_FALSE(reporter.Overslept(5, 15));  // exactly 10 ms over is not an overshoot
  std::vector<int> reported;
  for (int i = 1; i <= 401; ++i) {
    if (reporter.Overslept(5, 16)) reported.push_back(i);
  }
  EXPECT_EQ(reported, (std::vector<int>{1, 201, 401}));
  // The count takes in the unreported overshoots too, but not the 10 ms call above.
  EXPECT_EQ(reporter.count(), 401u);
}

TEST(AlignedMalloc, AlignmentOffsetsAndLimits) {
  for (size_t size : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1000}, ovx_engine::kAligned16PageBytes - 1,
                      ovx_engine::kAligned16PageBytes, ovx_engine::kLargeBlockBytes, size_t{1} << 20}) {
    auto* p16 = static_cast<unsigned char*>(AlignedMalloc16(size));
    ASSERT_NE(p16, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p16) % 16, 0u);
    if (size < ovx_engine::kAligned16PageBytes) {
      // For a small block the byte before the pointer holds a value from 1 to 16; 0 there marks a
      // large one.
      EXPECT_GE(p16[-1], 1);
      EXPECT_LE(p16[-1], 16);
    } else {
      EXPECT_EQ(p16[-1], 0) << "a large block says so";
    }
    p16[0] = 1;
    p16[size - 1] = 1;
    AlignedFree16(p16);
    auto* p8 = static_cast<unsigned char*>(AlignedMalloc8(size));
    ASSERT_NE(p8, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p8) % 8, 0u);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(p8[i], 0);
    AlignedFree8(p8);
  }
  EXPECT_EQ(AlignedMalloc16(0x7FFFFFF0u), nullptr);
  // So close to SIZE_MAX, adding room for alignment could wrap to a tiny size, so the request has
  // to fail.
  EXPECT_EQ(AlignedMalloc8(SIZE_MAX - 3), nullptr);
  EXPECT_EQ(AlignedMalloc16(SIZE_MAX - 8), nullptr);
  AlignedFree16(nullptr);
  AlignedFree8(nullptr);
}

TEST(TextConversion, Utf8AndUtf16RoundTrip) {
  EXPECT_EQ(Utf8ToWide(""), u"");
  EXPECT_EQ(Utf8ToWide("C:\\Kamera \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5"), u"C:\\Kamera \u00E9\u20AC\U0001F3A5");
  EXPECT_EQ(WideToUtf8(u"\u00E9\u20AC\U0001F3A5"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5");
  // A malformed sequence gives a single U+FFFD, not one for each of its bytes.
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), u"\uFFFD");      // overlong
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), u"\uFFFD");  // surrogate
  EXPECT_EQ(Utf8ToWide("a\xE2\x82"), u"a\uFFFD");    // cut short
}

}  // namespace

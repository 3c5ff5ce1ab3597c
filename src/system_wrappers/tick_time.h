#pragma once
#include <atomic>
#include <cstdint>

#include "system_wrappers/clock.h"

namespace ovx_engine {

// Extends a 32-bit millisecond counter that wraps every 49.7 days to 64 bits. The newest extended reading is
// one atomic word, so a reader racing the wrap can neither miss nor double-count it, and a reading taken a
// little earlier on another thread is placed before the newest one instead of being taken for a wrap.
class WrapExtender {
 public:
  int64_t Extend(uint32_t raw);

 private:
  static constexpr int64_t kNone = -1;
  std::atomic<int64_t> last_{kNone};
};

// The engine's millisecond clock: a signed 64-bit count that never wraps.
class TickTime {
 public:
  constexpr TickTime() = default;
  constexpr explicit TickTime(int64_t ms) : ms_(ms) {}

  static TickTime Now() { return TickTime(MillisecondTimestamp()); }
  static int64_t MillisecondTimestamp();
  // Sleeps ms milliseconds. An overshoot of more than 10 ms is logged and reported, the first time and then
  // every 200th time in the process.
  static void SleepMS(int32_t ms);

  int64_t Milliseconds() const { return ms_; }
  friend int64_t operator-(TickTime a, TickTime b) { return a.ms_ - b.ms_; }

  // The real clock, as the Clock that every timer of the engine takes.
  static Clock& AsClock();

 private:
  int64_t ms_ = 0;
};

// Counts how many sleeps overshot; a helper of SleepMS, visible for tests.
class OversleepReporter {
 public:
  // Reports when this is the 1st, 201st, 401st ... overshoot; returns whether it reported.
  bool Overslept(int32_t ms, int64_t elapsed_ms);
  uint64_t count() const { return count_; }

 private:
  std::atomic<uint64_t> count_{0};
};

}  // namespace ovx_engine

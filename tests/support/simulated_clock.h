#pragma once
#include <atomic>
#include <cstdint>

#include "system_wrappers/clock.h"

namespace ovx_test {

// Time that moves only when the test says so.
class SimulatedClock final : public ovx_engine::Clock {
 public:
  explicit SimulatedClock(int64_t start_ms = 1'000'000) : now_us_(start_ms * 1000) {}
  int64_t NowMs() const override { return now_us_.load() / 1000; }
  int64_t NowUs() const override { return now_us_.load(); }
  void AdvanceMs(int64_t ms) { now_us_ += ms * 1000; }
  void AdvanceUs(int64_t us) { now_us_ += us; }

 private:
  std::atomic<int64_t> now_us_;
};

}  // namespace ovx_test

#pragma once
#include <cstdint>

namespace ovx_engine {

// A source of time. Everything that keeps a timer takes one of these, so that a minute of a bad network can
// be replayed in milliseconds of simulated time with the same result every run.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds since an arbitrary origin; never wraps.
  virtual int64_t NowMs() const = 0;
  // Monotonic microseconds on the same origin.
  virtual int64_t NowUs() const = 0;
};

// The process's real monotonic clock.
Clock& RealClock();

}  // namespace ovx_engine

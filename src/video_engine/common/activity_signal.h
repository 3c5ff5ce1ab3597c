#pragma once
// Lets a thread that would otherwise look for work every few milliseconds sleep while nothing happens: the
// producers count each piece of work and wake the thread, and the thread keeps looking often only while work
// came in recently.
#include <atomic>
#include <cstdint>

#include "system_wrappers/event_wrapper.h"

namespace ovx_engine {

class ActivitySignal {
 public:
  // One piece of work arrived: a waiting thread wakes at once.
  void Notify() {
    count_.fetch_add(1, std::memory_order_relaxed);
    event_.Set();
  }
  // Wakes a waiting thread without announcing work (to stop it).
  void Wake() { event_.Set(); }
  uint64_t count() const { return count_.load(std::memory_order_relaxed); }
  // Waits for the next Notify, at most max_ms.
  void Wait(uint32_t max_ms) { event_.Wait(max_ms); }

 private:
  std::atomic<uint64_t> count_{0};
  EventWrapper event_;
};

// How long a looking thread waits: `busy_ms` while work came within the last `busy_passes` passes, then
// `quiet_ms`, until the next piece of work.
class IdleBackoff {
 public:
  IdleBackoff(uint32_t busy_ms, uint32_t quiet_ms, uint32_t busy_passes)
      : busy_ms_(busy_ms), quiet_ms_(quiet_ms), busy_passes_(busy_passes) {}

  // One pass that found work (true) or none; returns the wait before the next pass (0: none).
  uint32_t Pass(bool found_work) {
    if (found_work) {
      quiet_passes_ = 0;
      return 0;
    }
    if (quiet_passes_ < busy_passes_) {
      ++quiet_passes_;
      return busy_ms_;
    }
    return quiet_ms_;
  }
  // Work arrived from outside: look often again.
  void Reset() { quiet_passes_ = 0; }

 private:
  const uint32_t busy_ms_;
  const uint32_t quiet_ms_;
  const uint32_t busy_passes_;
  uint32_t quiet_passes_ = 0;
};

}  // namespace ovx_engine

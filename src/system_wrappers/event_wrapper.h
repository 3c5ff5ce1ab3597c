#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "system_wrappers/mutex.h"

namespace ovx_engine {

enum EventTypeWrapper : int { kEventSignaled = 1, kEventError = 2, kEventTimeout = 3 };

inline constexpr uint32_t kEventInfinite = 0xFFFFFFFF;

// An auto-reset event: Set wakes one waiter, or the next one to come. A one-shot timer can set it later.
class EventWrapper {
 public:
  static std::unique_ptr<EventWrapper> Create() { return std::make_unique<EventWrapper>(); }

  void Set();
  void Reset();
  // kEventSignaled when the event was set (and is now clear again), kEventTimeout after max_ms.
  EventTypeWrapper Wait(uint32_t max_ms);

  // Sets the event once, time_ms from now. A second call replaces the first timer. Timers are always one-shot:
  // `periodic` is accepted for callers that ask for more and has no effect.
  bool StartTimer(bool periodic, uint32_t time_ms);
  bool StopTimer();

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  // Folds a due timer into the signalled state; needs mutex_.
  void FireDueTimer(SteadyTime now);

  ovx_engine::Mutex mutex_;
  ovx_engine::ConditionVariable cv_;
  bool signalled_ = false;
  std::optional<SteadyTime> timer_due_;
};

}  // namespace ovx_engine

/*
 * Implements an auto-reset event with a mutex, a condition variable and an optional due time. No
 * thread runs the timer: a waiter sleeps no longer than the due time and then sets the event
 * itself through FireDueTimer. The flag and the due time are touched only under the mutex.
 */
#include "system_wrappers/event_wrapper.h"

namespace ovx_engine {

void EventWrapper::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  // Notified after the lock is released, so the woken waiter need not block on it. Several Sets
  // before a Wait count as one.
  cv_.notify_one();
}

void EventWrapper::Reset() {
  std::lock_guard lock(mutex_);
  // A timer that is already due has set the event: the reset clears that too.
  FireDueTimer(std::chrono::steady_clock::now());
  signalled_ = false;
}

void EventWrapper::FireDueTimer(SteadyTime now) {
  if (timer_due_ && now >= *timer_due_) {
    timer_due_.reset();
    signalled_ = true;
  }
}

EventTypeWrapper EventWrapper::Wait(uint32_t max_ms) {
  std::unique_lock lock(mutex_);
  const auto start = std::chrono::steady_clock::now();
  const std::optional<SteadyTime> deadline =
      max_ms == kEventInfinite ? std::nullopt : std::optional(start + std::chrono::milliseconds(max_ms));
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    FireDueTimer(now);
    // Tested before the deadline, so a signal wins over a timeout and Wait(0) polls the event
    // once.
    if (signalled_) {
      signalled_ = false;
      return kEventSignaled;
    }
    if (deadline && now >= *deadline) return kEventTimeout;
    std::optional<SteadyTime> wake = deadline;
    // Sleeps until the earlier of the two: with max_ms 100 and a timer due in 30, it wakes at 30
    // and takes the signal. A wake-up without a signal just goes round the loop again.
    if (timer_due_ && (!wake || *timer_due_ < *wake)) wake = timer_due_;
    if (wake) {
      cv_.wait_until(lock, *wake);
    } else {
      cv_.wait(lock);
    }
  }
}

bool EventWrapper::StartTimer(bool /*periodic*/, uint32_t time_ms) {
  {
    std::lock_guard lock(mutex_);
    timer_due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_ms);
  }
  // A waiter must re-plan its sleep around the new due time.
  cv_.notify_all();
  return true;
}

bool EventWrapper::StopTimer() {
  std::lock_guard lock(mutex_);
  timer_due_.reset();
  return true;
}

}  // namespace ovx_engine

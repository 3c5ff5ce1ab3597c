#pragma once
// A lock that can be waited for with a limit, used as std::timed_mutex is (with std::unique_lock and its
// try_lock_for), and a run-once flag used as std::once_flag and std::call_once are. Both are built on the
// engine's plain lock and condition variable, so they take no memory on any platform: the MinGW C++ library
// builds the standard ones on pthread objects that take theirs from malloc at first use, and a first use with
// memory out throws where no caller can answer it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "system_wrappers/mutex.h"

namespace ovx_engine {

class TimedMutex {
 public:
  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  void lock() {
    std::unique_lock guard(state_lock_);
    released_.wait(guard, [&] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard guard(state_lock_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <typename Rep, typename Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    return try_lock_until(std::chrono::steady_clock::now() +
                          std::chrono::ceil<std::chrono::steady_clock::duration>(wait));
  }
  template <typename Clock, typename Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& until) {
    std::unique_lock guard(state_lock_);
    if (!released_.wait_until(guard, until, [&] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(state_lock_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  Mutex state_lock_;
  ConditionVariable released_;
  bool held_ = false;
};

class OnceFlag {
 public:
  constexpr OnceFlag() noexcept = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;

 private:
  template <typename F>
  friend void CallOnce(OnceFlag& flag, F&& f);
  std::atomic<bool> done_{false};
  Mutex lock_;
};

// Runs f once for the flag; callers that come meanwhile wait for it. A call that throws leaves the flag unset,
// so the next caller runs f again.
template <typename F>
void CallOnce(OnceFlag& flag, F&& f) {
  if (flag.done_.load(std::memory_order_acquire)) return;
  std::lock_guard guard(flag.lock_);
  if (flag.done_.load(std::memory_order_relaxed)) return;
  std::forward<F>(f)();
  flag.done_.store(true, std::memory_order_release);
}

}  // namespace ovx_engine

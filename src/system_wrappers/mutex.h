#pragma once
// The engine's plain lock and its condition variable, used as std::mutex and std::condition_variable are (with
// std::lock_guard, std::unique_lock and std::scoped_lock). Elsewhere they are the standard ones. On Windows they
// are the system's slim lock and condition variable, which start at zero and never take memory: the MinGW C++
// library builds the standard ones on pthread objects that take their memory from malloc the first time they
// are used, so a lock first taken while memory is out throws, and where that happens in a destructor or on one
// of the engine's threads the process ends.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ovx_engine {

#if defined(_WIN32)

class Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;

 private:
  friend class ConditionVariable;
  void* lock_ = nullptr;  // an SRWLOCK: one pointer, unlocked at zero
};

class ConditionVariable {
 public:
  constexpr ConditionVariable() noexcept = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one() noexcept;
  void notify_all() noexcept;

  void wait(std::unique_lock<Mutex>& lock) noexcept { WaitMs(lock, kForever); }
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }

  template <typename Clock, typename Duration>
  std::cv_status wait_until(std::unique_lock<Mutex>& lock, const std::chrono::time_point<Clock, Duration>& until) {
    const auto now = Clock::now();
    if (now >= until) return std::cv_status::timeout;
    WaitMs(lock, MillisecondsOf(until - now));
    return Clock::now() >= until ? std::cv_status::timeout : std::cv_status::no_timeout;
  }
  template <typename Clock, typename Duration, typename Predicate>
  bool wait_until(std::unique_lock<Mutex>& lock, const std::chrono::time_point<Clock, Duration>& until,
                  Predicate done) {
    while (!done()) {
      if (wait_until(lock, until) == std::cv_status::timeout) return done();
    }
    return true;
  }

  template <typename Rep, typename Period>
  std::cv_status wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& wait) {
    return wait_until(lock, Deadline(wait));
  }
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& wait, Predicate done) {
    return wait_until(lock, Deadline(wait), done);
  }

 private:
  static constexpr uint32_t kForever = 0xFFFFFFFFu;
  // The longest single wait; a longer one wakes and waits again.
  static constexpr uint32_t kLongestMs = 0x7FFFFFFFu;

  // Rounds up, so that a wait never ends before its time; saturates for the huge waits callers use as "ever".
  template <typename Rep, typename Period>
  static uint32_t MillisecondsOf(const std::chrono::duration<Rep, Period>& left) {
    const double ms = std::chrono::duration<double, std::milli>(left).count();
    if (ms >= static_cast<double>(kLongestMs)) return kLongestMs;
    const auto whole = static_cast<uint32_t>(ms);
    return static_cast<double>(whole) < ms ? whole + 1 : whole;
  }
  // The steady clock's deadline of a wait, a year at most (a wait of "hours::max()" must not overflow).
  template <typename Rep, typename Period>
  static std::chrono::steady_clock::time_point Deadline(const std::chrono::duration<Rep, Period>& wait) {
    using std::chrono::steady_clock;
    constexpr auto kYear = std::chrono::hours(24 * 365);
    const auto now = steady_clock::now();
    if (std::chrono::duration<double>(wait) >= std::chrono::duration<double>(kYear)) return now + kYear;
    if (wait <= wait.zero()) return now;
    return now + std::chrono::ceil<steady_clock::duration>(wait);
  }

  // Releases the lock, waits for a notification or `ms`, and takes the lock again.
  void WaitMs(std::unique_lock<Mutex>& lock, uint32_t ms) noexcept;

  void* condition_ = nullptr;  // a CONDITION_VARIABLE: one pointer, empty at zero
};

#else

using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;

#endif

}  // namespace ovx_engine

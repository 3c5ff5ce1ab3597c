#pragma once
// A re-entrant lock for std::lock_guard and std::unique_lock. Elsewhere it is std::recursive_mutex. On Windows
// it is the system's slim lock with an owner and a depth: the MinGW C++ library builds std::recursive_mutex on a
// pthread lock that takes memory the first time it is locked (so a first lock with memory out throws) and that
// it never destroys (over many channel lifetimes, a leak of that memory and of an event).
#if defined(_WIN32)
#include <atomic>
#include <cstdint>
#else
#include <mutex>
#endif

namespace ovx_engine {

#if defined(_WIN32)
class RecursiveMutex {
 public:
  constexpr RecursiveMutex() noexcept = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;

 private:
  void* lock_ = nullptr;            // an SRWLOCK
  std::atomic<uint32_t> owner_{0};  // the holding thread's id, 0 when free (no thread has id 0)
  uint32_t depth_ = 0;              // read and written by the owner only
};
#else
using RecursiveMutex = std::recursive_mutex;
#endif

}  // namespace ovx_engine

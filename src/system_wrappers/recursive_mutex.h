#pragma once
// A re-entrant lock for std::lock_guard and std::unique_lock: std::recursive_mutex, which on Windows also
// gives back what its lock holds. The MinGW C++ library never destroys the pthread lock under a
// std::recursive_mutex, and that lock keeps a block of memory from its first use and an event from its first
// contention: over many channel lifetimes that is a leak of both.
#include <mutex>

namespace ovx_engine {

#if defined(_WIN32)
class RecursiveMutex : public std::recursive_mutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;
  ~RecursiveMutex();
};
#else
using RecursiveMutex = std::recursive_mutex;
#endif

}  // namespace ovx_engine

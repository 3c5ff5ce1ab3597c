#pragma once
// A reader-writer lock for std::unique_lock and std::shared_lock, not re-entrant. Elsewhere it is
// std::shared_mutex; on Windows it is the system's slim reader-writer lock. The MinGW C++ library builds
// std::shared_mutex on a pthread lock that it never destroys, and each such lock that was ever contended
// leaves two semaphores and their memory behind: over many channel lifetimes that is a leak.
#if defined(_WIN32)
#include <cstdint>
#else
#include <shared_mutex>
#endif

namespace ovx_engine {

#if defined(_WIN32)
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* lock_ = nullptr;  // an SRWLOCK, which is one pointer and starts at zero
};
#else
using SharedMutex = std::shared_mutex;
#endif

}  // namespace ovx_engine

#pragma once
#include <condition_variable>
#include <mutex>

#include "system_wrappers/mutex.h"

namespace ovx_engine {

// A reader-writer lock in which a waiting writer goes before readers that arrive after it, so that a stream of
// readers cannot keep a writer out (the system's own lock may prefer readers). Not re-entrant.
class RWLockWrapper {
 public:
  void LockExclusive() {
    std::unique_lock lock(mutex_);
    if (writer_active_ || readers_active_ > 0) {
      ++writers_waiting_;
      write_condition_.wait(lock, [&] { return !writer_active_ && readers_active_ == 0; });
      --writers_waiting_;
    }
    writer_active_ = true;
  }
  void UnlockExclusive() {
    std::lock_guard lock(mutex_);
    writer_active_ = false;
    if (writers_waiting_ > 0) {
      write_condition_.notify_one();
    } else if (readers_waiting_ > 0) {
      read_condition_.notify_all();
    }
  }
  void LockShared() {
    std::unique_lock lock(mutex_);
    if (writer_active_ || writers_waiting_ > 0) {
      ++readers_waiting_;
      read_condition_.wait(lock, [&] { return !writer_active_ && writers_waiting_ == 0; });
      --readers_waiting_;
    }
    ++readers_active_;
  }
  void UnlockShared() {
    std::lock_guard lock(mutex_);
    if (--readers_active_ == 0 && writers_waiting_ > 0) write_condition_.notify_one();
  }

  // How many threads wait for the exclusive lock; for diagnostics.
  int WritersWaiting() {
    std::lock_guard lock(mutex_);
    return writers_waiting_;
  }
  int ReadersWaiting() {
    std::lock_guard lock(mutex_);
    return readers_waiting_;
  }

  // BasicLockable and SharedLockable, for std::unique_lock and std::shared_lock.
  void lock() { LockExclusive(); }
  void unlock() { UnlockExclusive(); }
  void lock_shared() { LockShared(); }
  void unlock_shared() { UnlockShared(); }

 private:
  ovx_engine::Mutex mutex_;
  ovx_engine::ConditionVariable read_condition_;
  ovx_engine::ConditionVariable write_condition_;
  int readers_active_ = 0;
  bool writer_active_ = false;
  int readers_waiting_ = 0;
  int writers_waiting_ = 0;
};

}  // namespace ovx_engine

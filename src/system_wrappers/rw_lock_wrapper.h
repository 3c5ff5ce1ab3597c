#pragma once
#include <memory>
#include <shared_mutex>

namespace ovx_engine {

// A reader-writer lock; not re-entrant.
class RWLockWrapper {
 public:
  static std::unique_ptr<RWLockWrapper> CreateRWLock() { return std::make_unique<RWLockWrapper>(); }

  void LockExclusive() { mutex_.lock(); }
  void UnlockExclusive() { mutex_.unlock(); }
  void LockShared() { mutex_.lock_shared(); }
  void UnlockShared() { mutex_.unlock_shared(); }
  // BasicLockable and SharedLockable, for std::unique_lock and std::shared_lock.
  void lock() { LockExclusive(); }
  void unlock() { UnlockExclusive(); }
  void lock_shared() { LockShared(); }
  void unlock_shared() { UnlockShared(); }

 private:
  std::shared_mutex mutex_;
};

}  // namespace ovx_engine

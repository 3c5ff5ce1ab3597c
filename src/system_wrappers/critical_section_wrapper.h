#pragma once
#include <memory>
#include <mutex>

namespace ovx_engine {

// The engine's lock. Re-entrant on the owning thread, and BasicLockable, so std::scoped_lock works on it.
class CriticalSectionWrapper {
 public:
  static std::unique_ptr<CriticalSectionWrapper> CreateCriticalSection() {
    return std::make_unique<CriticalSectionWrapper>();
  }

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  friend class ConditionVariableWrapper;
  std::recursive_mutex mutex_;
};

// Holds a critical section for the scope.
class CriticalSectionScoped {
 public:
  explicit CriticalSectionScoped(CriticalSectionWrapper& cs) : cs_(cs) { cs_.Enter(); }
  ~CriticalSectionScoped() { cs_.Leave(); }
  CriticalSectionScoped(const CriticalSectionScoped&) = delete;
  CriticalSectionScoped& operator=(const CriticalSectionScoped&) = delete;

 private:
  CriticalSectionWrapper& cs_;
};

}  // namespace ovx_engine

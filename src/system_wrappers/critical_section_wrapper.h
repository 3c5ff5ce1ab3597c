#pragma once
#include <memory>

namespace ovx_engine {

// The engine's lock. Re-entrant on the owning thread, and BasicLockable, so std::scoped_lock works on it. On
// Windows it is a critical section that spins 4000 times before it blocks, for the short holds of the engine.
class CriticalSectionWrapper {
 public:
  CriticalSectionWrapper();
  ~CriticalSectionWrapper();
  CriticalSectionWrapper(const CriticalSectionWrapper&) = delete;
  CriticalSectionWrapper& operator=(const CriticalSectionWrapper&) = delete;

  static std::unique_ptr<CriticalSectionWrapper> CreateCriticalSection() {
    return std::make_unique<CriticalSectionWrapper>();
  }

  void Enter();
  void Leave();
  void lock() { Enter(); }
  void unlock() { Leave(); }

  struct Native;  // the system's lock, defined by each platform
  Native& native() { return *native_; }

 private:
  std::unique_ptr<Native> native_;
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

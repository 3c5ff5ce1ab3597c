#include <windows.h>

#include "system_wrappers/condition_variable_wrapper.h"
#include "system_wrappers/critical_section_wrapper.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"
#include "system_wrappers/shared_mutex.h"

namespace ovx_engine {

namespace {
constexpr DWORD kSpinCount = 4000;
}

struct CriticalSectionWrapper::Native {
  CRITICAL_SECTION section;
};

CriticalSectionWrapper::CriticalSectionWrapper() : native_(std::make_unique<Native>()) {
  InitializeCriticalSectionAndSpinCount(&native_->section, kSpinCount);
}
CriticalSectionWrapper::~CriticalSectionWrapper() { DeleteCriticalSection(&native_->section); }
void CriticalSectionWrapper::Enter() { EnterCriticalSection(&native_->section); }
void CriticalSectionWrapper::Leave() { LeaveCriticalSection(&native_->section); }

struct ConditionVariableWrapper::Native {
  CONDITION_VARIABLE cv;
};

ConditionVariableWrapper::ConditionVariableWrapper() : native_(std::make_unique<Native>()) {
  InitializeConditionVariable(&native_->cv);
}
ConditionVariableWrapper::~ConditionVariableWrapper() = default;

bool ConditionVariableWrapper::SleepCS(CriticalSectionWrapper& cs, uint32_t max_ms) {
  if (SleepConditionVariableCS(&native_->cv, &cs.native().section, max_ms)) return true;
  return GetLastError() != ERROR_TIMEOUT;
}

void ConditionVariableWrapper::Wake() { WakeConditionVariable(&native_->cv); }
void ConditionVariableWrapper::WakeAll() { WakeAllConditionVariable(&native_->cv); }

}  // namespace ovx_engine

namespace ovx_engine {

static_assert(sizeof(SRWLOCK) == sizeof(void*));

namespace {
SRWLOCK* Srw(void*& lock) { return reinterpret_cast<SRWLOCK*>(&lock); }
}  // namespace

void SharedMutex::lock() { AcquireSRWLockExclusive(Srw(lock_)); }
bool SharedMutex::try_lock() { return TryAcquireSRWLockExclusive(Srw(lock_)) != 0; }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(Srw(lock_)); }
void SharedMutex::lock_shared() { AcquireSRWLockShared(Srw(lock_)); }
bool SharedMutex::try_lock_shared() { return TryAcquireSRWLockShared(Srw(lock_)) != 0; }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(Srw(lock_)); }

}  // namespace ovx_engine

namespace ovx_engine {

void RecursiveMutex::lock() noexcept {
  const uint32_t me = GetCurrentThreadId();
  // Only this thread can have stored its own id, so the relaxed read is enough to know it holds the lock.
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return;
  }
  AcquireSRWLockExclusive(Srw(lock_));
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
}

bool RecursiveMutex::try_lock() noexcept {
  const uint32_t me = GetCurrentThreadId();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return true;
  }
  if (TryAcquireSRWLockExclusive(Srw(lock_)) == 0) return false;
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void RecursiveMutex::unlock() noexcept {
  if (--depth_ != 0) return;
  owner_.store(0, std::memory_order_relaxed);
  ReleaseSRWLockExclusive(Srw(lock_));
}

}  // namespace ovx_engine

namespace ovx_engine {

void Mutex::lock() noexcept { AcquireSRWLockExclusive(Srw(lock_)); }
bool Mutex::try_lock() noexcept { return TryAcquireSRWLockExclusive(Srw(lock_)) != 0; }
void Mutex::unlock() noexcept { ReleaseSRWLockExclusive(Srw(lock_)); }

static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*));

void ConditionVariable::notify_one() noexcept {
  WakeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&condition_));
}
void ConditionVariable::notify_all() noexcept {
  WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&condition_));
}
void ConditionVariable::WaitMs(std::unique_lock<Mutex>& lock, uint32_t ms) noexcept {
  // A timeout and a wake look the same to the caller, which reads its clock or its predicate.
  SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(&condition_), Srw(lock.mutex()->lock_),
                            ms == kForever ? INFINITE : static_cast<DWORD>(ms), 0);
}

}  // namespace ovx_engine

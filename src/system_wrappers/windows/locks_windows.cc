#include <pthread.h>
#include <windows.h>

#include "system_wrappers/condition_variable_wrapper.h"
#include "system_wrappers/critical_section_wrapper.h"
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

// The standard class leaves its lock to the static initialiser's "no destruction needed"; this one's is made on
// first use, so it is destroyed here, when no one can hold it any more.
RecursiveMutex::~RecursiveMutex() { pthread_mutex_destroy(native_handle()); }

}  // namespace ovx_engine

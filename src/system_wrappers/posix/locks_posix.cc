/*
 * Builds the engine's re-entrant lock, and the condition variable that sleeps on it, from the
 * standard library's recursive mutex and condition_variable_any.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "system_wrappers/condition_variable_wrapper.h"
#include "system_wrappers/critical_section_wrapper.h"

namespace ovx_engine {

struct CriticalSectionWrapper::Native {
  std::recursive_mutex mutex;
};

CriticalSectionWrapper::CriticalSectionWrapper() : native_(std::make_unique<Native>()) {}
CriticalSectionWrapper::~CriticalSectionWrapper() = default;
void CriticalSectionWrapper::Enter() { native_->mutex.lock(); }
void CriticalSectionWrapper::Leave() { native_->mutex.unlock(); }

struct ConditionVariableWrapper::Native {
  // std::condition_variable accepts only a unique_lock of std::mutex; this one waits on the
  // recursive mutex itself.
  std::condition_variable_any cv;
};

ConditionVariableWrapper::ConditionVariableWrapper() : native_(std::make_unique<Native>()) {}
ConditionVariableWrapper::~ConditionVariableWrapper() = default;

bool ConditionVariableWrapper::SleepCS(CriticalSectionWrapper& cs, uint32_t max_ms) {
  // The wait unlocks the mutex once, so the caller must hold it exactly once: at depth two it
  // stays locked during the sleep.
  auto& mutex = cs.native().mutex;
  if (max_ms == kEventInfinite) {
    native_->cv.wait(mutex);
    return true;
  }
  // False means the time ran out; true may also be a spurious wake, so callers check their
  // condition again.
  return native_->cv.wait_for(mutex, std::chrono::milliseconds(max_ms)) == std::cv_status::no_timeout;
}

void ConditionVariableWrapper::Wake() { native_->cv.notify_one(); }
void ConditionVariableWrapper::WakeAll() { native_->cv.notify_all(); }

}  // namespace ovx_engine

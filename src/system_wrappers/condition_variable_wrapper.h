#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "system_wrappers/critical_section_wrapper.h"
#include "system_wrappers/event_wrapper.h"

namespace ovx_engine {

// Waits on a condition under a CriticalSectionWrapper that the caller holds (exactly once).
class ConditionVariableWrapper {
 public:
  static std::unique_ptr<ConditionVariableWrapper> Create() { return std::make_unique<ConditionVariableWrapper>(); }

  // Returns false only when max_ms passed; the section is held again on return either way.
  bool SleepCS(CriticalSectionWrapper& cs, uint32_t max_ms) {
    if (max_ms == kEventInfinite) {
      cv_.wait(cs.mutex_);
      return true;
    }
    return cv_.wait_for(cs.mutex_, std::chrono::milliseconds(max_ms)) == std::cv_status::no_timeout;
  }
  void Sleep(CriticalSectionWrapper& cs) { SleepCS(cs, kEventInfinite); }
  void Wake() { cv_.notify_one(); }
  void WakeAll() { cv_.notify_all(); }

 private:
  std::condition_variable_any cv_;
};

}  // namespace ovx_engine

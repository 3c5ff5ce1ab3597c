#pragma once
#include <cstdint>
#include <memory>

#include "system_wrappers/critical_section_wrapper.h"
#include "system_wrappers/event_wrapper.h"

namespace ovx_engine {

// Waits on a condition under a CriticalSectionWrapper that the caller holds (exactly once).
class ConditionVariableWrapper {
 public:
  ConditionVariableWrapper();
  ~ConditionVariableWrapper();
  ConditionVariableWrapper(const ConditionVariableWrapper&) = delete;
  ConditionVariableWrapper& operator=(const ConditionVariableWrapper&) = delete;

  static std::unique_ptr<ConditionVariableWrapper> Create() { return std::make_unique<ConditionVariableWrapper>(); }

  // Returns false only when max_ms passed; the section is held again on return either way.
  bool SleepCS(CriticalSectionWrapper& cs, uint32_t max_ms);
  void Sleep(CriticalSectionWrapper& cs) { SleepCS(cs, kEventInfinite); }
  void Wake();
  void WakeAll();

  struct Native;

 private:
  std::unique_ptr<Native> native_;
};

}  // namespace ovx_engine

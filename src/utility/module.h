#pragma once
#include <cstdint>

namespace ovx_engine {

// Periodic work without a thread of its own: the process thread asks how long the module may wait and calls
// Process when that reaches zero.
class Module {
 public:
  virtual ~Module() = default;
  // Milliseconds until the module wants Process; 0 or less means now.
  virtual int32_t TimeUntilNextProcess() = 0;
  // The periodic work; the result is the module's own.
  virtual int32_t Process() = 0;
};

}  // namespace ovx_engine

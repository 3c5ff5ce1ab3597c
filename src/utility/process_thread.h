#pragma once
#include <cstdint>
#include <memory>

#include "utility/module.h"

namespace ovx_engine {

// The engine-wide "OVXV_MainProc" thread. Each round it asks every registered module how long it may sleep,
// sleeps the shortest answer (at most 100 ms; registering a module cuts the sleep short), then calls Process on
// each module that is due. Process runs with the thread's lock held, so a module is never deregistered while
// it runs; a module may deregister itself (or another) from inside Process.
class ProcessThread {
 public:
  static std::unique_ptr<ProcessThread> Create();
  virtual ~ProcessThread() = default;

  // 0, or -1 when already started or the thread could not start.
  virtual int32_t Start() = 0;
  // 0 when the thread has ended (or never ran).
  virtual int32_t Stop() = 0;
  // 0, or -1 when the module is already registered.
  virtual int32_t RegisterModule(Module* module) = 0;
  // 0, or -1 when the module is not registered.
  virtual int32_t DeRegisterModule(const Module* module) = 0;
};

}  // namespace ovx_engine

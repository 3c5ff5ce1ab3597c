#include <algorithm>
#include <memory>
#include <vector>

#include "system_wrappers/critical_section_wrapper.h"
#include "system_wrappers/event_wrapper.h"
#include "system_wrappers/list_wrapper.h"
#include "system_wrappers/thread_wrapper.h"
#include "system_wrappers/trace.h"
#include "utility/process_thread.h"

namespace ovx_engine {
namespace {

constexpr int32_t kMaxWaitMs = 100;

class ProcessThreadImpl final : public ProcessThread {
 public:
  ProcessThreadImpl() { OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "created"); }
  ~ProcessThreadImpl() override {
    Stop();
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "deleted");
  }

  int32_t Start() override {
    CriticalSectionScoped lock(lock_);
    if (thread_) return -1;
    thread_ = std::make_unique<ThreadWrapper>([this] { return Run(); }, kNormalPriority, "OVXV_MainProc");
    if (!thread_->Start()) {
      thread_.reset();
      return -1;
    }
    return 0;
  }

  int32_t Stop() override {
    std::unique_ptr<ThreadWrapper> thread;
    {
      CriticalSectionScoped lock(lock_);
      if (!thread_) return 0;
      thread_->SetNotAlive();
      thread = std::move(thread_);
      wake_.Set();
    }
    return thread->Stop() ? 0 : -1;
  }

  int32_t RegisterModule(Module* module) override {
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "RegisterModule(module:%p)", static_cast<void*>(module));
    uint32_t count;
    {
      CriticalSectionScoped lock(lock_);
      if (!module || modules_.Contains(module)) return -1;
      modules_.PushFront(module);
      count = modules_.GetSize();
    }
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "number of registered modules has increased to %u", count);
    wake_.Set();
    return 0;
  }

  int32_t DeRegisterModule(const Module* module) override {
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "DeRegisterModule(module:%p)", static_cast<const void*>(module));
    CriticalSectionScoped lock(lock_);
    if (modules_.Erase(const_cast<Module*>(module)) != 0) return -1;
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "number of registered modules has decreased to %u",
              modules_.GetSize());
    return 0;
  }

 private:
  bool Run() {
    int32_t wait = kMaxWaitMs;
    {
      CriticalSectionScoped lock(lock_);
      for (Module* m : modules_) wait = std::min(wait, m->TimeUntilNextProcess());
    }
    // With no module the thread still sleeps its 100 ms: a registration wakes it.
    if (wait > 0) {
      if (wake_.Wait(static_cast<uint32_t>(wait)) == kEventError) return true;
      CriticalSectionScoped lock(lock_);
      if (!thread_) return false;
    }
    CriticalSectionScoped lock(lock_);
    // A module may deregister modules from inside Process: walk a copy and skip those that left. The copy
    // keeps its room from round to round.
    round_.assign(modules_.begin(), modules_.end());
    for (Module* m : round_) {
      if (modules_.Contains(m) && m->TimeUntilNextProcess() <= 0) m->Process();
    }
    return true;
  }

  EventWrapper wake_;
  CriticalSectionWrapper lock_;
  ListWrapper<Module> modules_;  // newest first
  std::vector<Module*> round_;   // the modules of the running round (process thread, under lock_)
  std::unique_ptr<ThreadWrapper> thread_;
};

}  // namespace

std::unique_ptr<ProcessThread> ProcessThread::Create() { return std::make_unique<ProcessThreadImpl>(); }

}  // namespace ovx_engine

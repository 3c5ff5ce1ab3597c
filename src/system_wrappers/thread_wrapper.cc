#include "system_wrappers/thread_wrapper.h"

#include <new>

#include "system_wrappers/trace.h"

namespace ovx_engine {

namespace {
constexpr uint32_t kThreadLineLevel = kLevelInfo | kKeyLog;
// After a unit of work that ran out of memory the thread pauses this long before the next, so that it does
// not spin while memory stays short.
constexpr int32_t kOutOfMemoryPauseMs = 10;
}  // namespace

ThreadWrapper::ThreadWrapper(ThreadRunFunction run, void* object, int priority, const char* name)
    : ThreadWrapper(run ? std::function<bool()>([run, object] { return run(object); }) : std::function<bool()>(),
                    priority, name) {}

ThreadWrapper::ThreadWrapper(std::function<bool()> run, int priority, const char* name)
    : run_(std::move(run)),
      priority_(priority),
      name_(name ? std::string(name).substr(0, kMaxNameLength) : std::string()),
      named_(name != nullptr) {}

ThreadWrapper::~ThreadWrapper() {
  if (thread_) Stop();
}

bool ThreadWrapper::Start(uint32_t& thread_id) {
  // One thread at a time: a running one must be stopped first.
  if (thread_) return false;
  thread_ = platform::StartThread(&ThreadWrapper::Entry, this, kStackBytes);
  if (!thread_) return false;
  if (started_.Wait(kEventInfinite) == kEventError) {
    OVX_TRACE(kModuleAll, kLevelWarning | kKeyLog, static_cast<int32_t>(thread_id_.load()),
              "_event->Wait(INFINITE) failed!");
  }
  thread_id = thread_id_;
  platform::SetThreadPriority(*thread_, priority_);
  return true;
}

void ThreadWrapper::Entry(void* self) { static_cast<ThreadWrapper*>(self)->Run(); }

void ThreadWrapper::Run() {
  thread_id_ = static_cast<uint32_t>(platform::CurrentThreadId());
  const auto id = static_cast<int32_t>(thread_id_.load());
  alive_ = true;
  dead_ = false;
  started_.Set();
  if (named_) {
    platform::SetCurrentThreadName(name_.c_str());
    OVX_TRACE(kModuleAll, kThreadLineLevel, id, "Thread with name:%s started ", name_.c_str());
  } else {
    OVX_TRACE(kModuleAll, kThreadLineLevel, id, "Thread without name started");
  }
  for (;;) {
    try {
      if (!run_ || !run_()) alive_ = false;
    } catch (const std::bad_alloc&) {
      // The unit of work is dropped; the thread lives on and tries the next one once memory may be back.
      OVX_TRACE(kModuleAll, kLevelError, id, "Thread with name:%s ran out of memory", name_.c_str());
      platform::SleepMs(kOutOfMemoryPauseMs);
    }
    if (!alive_) break;
  }
  if (named_) {
    OVX_TRACE(kModuleAll, kThreadLineLevel, id, "Thread with name:%s stopped", name_.c_str());
  } else {
    OVX_TRACE(kModuleAll, kThreadLineLevel, id, "Thread without name stopped");
  }
  dead_ = true;
}

bool ThreadWrapper::Stop() {
  CriticalSectionScoped lock(stop_lock_);
  alive_ = false;
  const auto id = static_cast<int32_t>(thread_id_.load());
  OVX_TRACE(kModuleAll, kThreadLineLevel, id, "Thread with name:%s enter stopped", name_.c_str());
  bool ended = dead_;
  if (thread_) {
    // Join also when the loop has ended, so that the thread's last lines are behind us.
    ended = platform::JoinThread(*thread_) || ended;
    thread_.reset();
  }
  OVX_TRACE(kModuleAll, kThreadLineLevel, id, "Thread with name:%s leave stopped", name_.c_str());
  return ended;
}

bool ThreadWrapper::SetAffinity(std::span<const int> processors) {
  if (!thread_) return false;
  uint64_t mask = 0;
  for (int p : processors) mask |= uint64_t{1} << (static_cast<unsigned>(p) % 32);
  return platform::SetThreadAffinity(*thread_, mask);
}

bool ThreadWrapper::Terminate() {
  if (!thread_) return true;
  if (!platform::TerminateThread(*thread_)) return false;
  alive_ = false;
  dead_ = true;
  thread_.reset();
  return true;
}

}  // namespace ovx_engine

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

// What the thread runs on. The wrapper and, while it runs, the thread itself hold it, so that a wrapper
// destroyed from its own run function does not take it from under the loop.
struct ThreadWrapper::State {
  std::function<bool()> run;
  std::string name;  // at most kMaxNameLength characters
  bool named = false;
  std::atomic<bool> alive{false};
  std::atomic<bool> dead{true};
  std::atomic<uint32_t> thread_id{0};
  std::atomic<uint64_t> native_id{0};
  EventWrapper started;
  // The thread's hold, set by Start and taken over by the new thread.
  std::shared_ptr<State> self;
};

ThreadWrapper::ThreadWrapper(ThreadRunFunction run, void* object, int priority, const char* name)
    : ThreadWrapper(run ? std::function<bool()>([run, object] { return run(object); }) : std::function<bool()>(),
                    priority, name) {}

ThreadWrapper::ThreadWrapper(std::function<bool()> run, int priority, const char* name)
    : priority_(priority), state_(std::make_shared<State>()) {
  state_->run = std::move(run);
  state_->name = name ? std::string(name).substr(0, kMaxNameLength) : std::string();
  state_->named = name != nullptr;
}

ThreadWrapper::~ThreadWrapper() {
  // On the thread itself Stop only ends the loop: the thread then ends alone, on its own hold of the state.
  if (thread_) Stop();
}

bool ThreadWrapper::Start(uint32_t& thread_id) {
  // One thread at a time: a running one must be stopped first.
  if (thread_) return false;
  State& state = *state_;
  state.self = state_;
  thread_ = platform::StartThread(&ThreadWrapper::Entry, &state, kStackBytes);
  if (!thread_) {
    state.self.reset();  // no thread took it
    return false;
  }
  if (state.started.Wait(kEventInfinite) == kEventError) {
    OVX_TRACE(kModuleAll, kLevelWarning | kKeyLog, static_cast<int32_t>(state.thread_id.load()),
              "_event->Wait(INFINITE) failed!");
  }
  thread_id = state.thread_id;
  platform::SetThreadPriority(*thread_, priority_);
  return true;
}

void ThreadWrapper::Entry(void* state) {
  const std::shared_ptr<State> hold = std::move(static_cast<State*>(state)->self);
  Run(*hold);
}

void ThreadWrapper::Run(State& state) {
  state.native_id = platform::CurrentThreadId();
  state.thread_id = static_cast<uint32_t>(state.native_id.load());
  const auto id = static_cast<int32_t>(state.thread_id.load());
  state.alive = true;
  state.dead = false;
  state.started.Set();
  if (state.named) {
    platform::SetCurrentThreadName(state.name.c_str());
    OVX_TRACE(kModuleAll, kThreadLineLevel, id, "Thread with name:%s started ", state.name.c_str());
  } else {
    OVX_TRACE(kModuleAll, kThreadLineLevel, id, "Thread without name started");
  }
  for (;;) {
    try {
      if (!state.run || !state.run()) state.alive = false;
    } catch (const std::bad_alloc&) {
      // The unit of work is dropped; the thread lives on and tries the next one once memory may be back.
      OVX_TRACE(kModuleAll, kLevelError, id, "Thread with name:%s ran out of memory", state.name.c_str());
      platform::SleepMs(kOutOfMemoryPauseMs);
    }
    if (!state.alive) break;
  }
  if (state.named) {
    OVX_TRACE(kModuleAll, kThreadLineLevel, id, "Thread with name:%s stopped", state.name.c_str());
  } else {
    OVX_TRACE(kModuleAll, kThreadLineLevel, id, "Thread without name stopped");
  }
  state.dead = true;
}

bool ThreadWrapper::Stop() {
  State& state = *state_;
  const auto id = static_cast<int32_t>(state.thread_id.load());
  if (IsCurrentThread()) {
    // Waiting here would be waiting for ourselves, and the lock may be held by a Stop that waits for us.
    state.alive = false;
    OVX_TRACE(kModuleAll, kLevelWarning, id, "Thread with name:%s cannot stop itself, it ends after this call",
              state.name.c_str());
    return false;
  }
  CriticalSectionScoped lock(stop_lock_);
  state.alive = false;
  OVX_TRACE(kModuleAll, kThreadLineLevel, id, "Thread with name:%s enter stopped", state.name.c_str());
  bool ended = state.dead;
  if (thread_) {
    // Join also when the loop has ended, so that the thread's last lines are behind us. A join that failed
    // keeps the thread: a later Stop, or the destructor, joins it, rather than the system's thread being
    // let go while it may still run our code.
    if (platform::JoinThread(*thread_)) {
      ended = true;
      thread_.reset();
    }
  }
  OVX_TRACE(kModuleAll, kThreadLineLevel, id, "Thread with name:%s leave stopped", state.name.c_str());
  return ended;
}

void ThreadWrapper::SetNotAlive() { state_->alive = false; }

const std::string& ThreadWrapper::name() const { return state_->name; }

bool ThreadWrapper::IsRunning() const { return !state_->dead; }

bool ThreadWrapper::IsCurrentThread() const {
  // A thread whose loop has ended runs no code of ours any more, so an id the system gave again to another
  // thread is not mistaken for it.
  return !state_->dead && state_->native_id == platform::CurrentThreadId();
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
  // A killed thread never gives its hold of the state back: that small record is lost with it.
  state_->alive = false;
  state_->dead = true;
  thread_.reset();
  return true;
}

}  // namespace ovx_engine

#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "system_wrappers/critical_section_wrapper.h"
#include "system_wrappers/event_wrapper.h"
#include "system_wrappers/joinable_thread.h"
#include "system_wrappers/platform.h"

namespace ovx_engine {

// Returns true to be called again.
using ThreadRunFunction = bool (*)(void* object);

enum ThreadPriority : int {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5,
};

// A named engine thread. It calls its run function over and over for as long as the function returns true and
// nobody has stopped it, so a body does one unit of work per call, bounded by a wait with a time-out.
// Owners call Stop before destroying it; the destructor stops a running thread too. A call that runs out of memory
// (std::bad_alloc) loses its unit of work, not the thread: after a short pause the function is called again.
// A thread cannot wait for itself: Stop called from the run function only ends the loop and returns false,
// leaving the thread to be joined by a later Stop from another thread. The thread keeps what it runs on (its
// function, name and flags) until it ends, so even an owner that destroys the wrapper from its run function
// does not pull them from under it; such a thread is then left to end alone.
class ThreadWrapper {
 public:
  static constexpr size_t kMaxNameLength = 63;
  static constexpr size_t kStackBytes = JoinableThread::kStackBytes;

  ThreadWrapper(ThreadRunFunction run, void* object, int priority, const char* name);
  ThreadWrapper(std::function<bool()> run, int priority, const char* name);
  ~ThreadWrapper();
  ThreadWrapper(const ThreadWrapper&) = delete;
  ThreadWrapper& operator=(const ThreadWrapper&) = delete;

  static std::unique_ptr<ThreadWrapper> CreateThread(ThreadRunFunction run, void* object, int priority,
                                                     const char* name) {
    return std::make_unique<ThreadWrapper>(run, object, priority, name);
  }

  // Returns once the new thread runs; thread_id receives its system id. False while a thread of this object
  // has not been stopped, or when none can be made.
  bool Start(uint32_t& thread_id);
  bool Start() {
    uint32_t id = 0;
    return Start(id);
  }
  // Ends the loop after the current call and waits for the thread; true once it has ended. From the thread
  // itself it only ends the loop and returns false. A thread that could not be joined is kept for the next
  // Stop (or the destructor) to join, and Start refuses until then.
  bool Stop();
  // Ends the loop after the current call, without waiting.
  void SetNotAlive();
  // Processor numbers are taken modulo 32.
  bool SetAffinity(std::span<const int> processors);
  // Kills the thread at once where the system allows it; true when there is no thread.
  bool Terminate();

  const std::string& name() const;
  bool IsRunning() const;
  // Whether the caller runs on this object's thread, inside its loop.
  bool IsCurrentThread() const;

 private:
  struct State;
  static void Entry(void* state);
  static void Run(State& state);

  const int priority_;
  std::shared_ptr<State> state_;
  CriticalSectionWrapper stop_lock_;
  platform::NativeThreadPtr thread_;
};

}  // namespace ovx_engine

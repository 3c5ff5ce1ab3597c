#pragma once
// Threads that serve many members (receive queues, connections) one round each in turn, so that a process
// with dozens of them does not keep a stack and, on some systems, two megabytes of committed memory for each
// loop that mostly sleeps.
//
// A member's round runs outside the pool's lock, and a member is served by one thread at a time. Leaving
// waits for the member's own round in progress and for nothing else. One thread serves all while the rounds
// are short; when every thread has been inside one member's round for longer than `stalled_ms`, a Wake (the
// members' producers call it) adds a thread for the others, and a thread that then finds nothing to do while
// another one is free goes away. A round that throws loses its unit of work and is counted; the pass goes on.
#include <cstdint>
#include <memory>
#include <vector>

#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"

namespace ovx_engine {

class Clock;

class ServingThreads {
 public:
  class Member {
   public:
    virtual ~Member() = default;
    // One round of the member's work; true when there was some, so that the thread does not wait after it.
    virtual bool Serve() = 0;

   private:
    friend class ServingThreads;
    Member* next_ = nullptr;
    bool joined_ = false;
    bool leaving_ = false;  // no round starts any more
    bool in_round_ = false;
  };

  struct Options {
    const char* name;
    int priority;
    uint32_t idle_wait_ms;  // after a pass in which no member had work, unless woken
    uint32_t stalled_ms;    // a round this long gives the other members a thread of their own
  };

  ServingThreads(const Options& options, const Clock& clock);
  // Every member has left by then.
  ~ServingThreads();
  ServingThreads(const ServingThreads&) = delete;
  ServingThreads& operator=(const ServingThreads&) = delete;

  enum class Joined { kYes, kNoThread, kNotStarted };
  // Adds a member, starting the first thread for it; kNoThread or kNotStarted when no thread runs and none
  // can be made or started. thread_id receives the system id of the first thread.
  Joined Join(Member& member, uint32_t& thread_id);
  // Takes a member out once its own round in progress, if any, has ended; the last member out stops the
  // threads. False when a thread did not end. Never called from the member's own round.
  bool Leave(Member& member);
  // Wakes a waiting thread, or adds one when every thread is held in a long round.
  void Wake();
  // Only the second half of Wake, for callers on a path too hot to wake a thread each time.
  void CheckStalled();

  size_t threads() const;
  // Rounds that ended in an exception.
  uint64_t failed_rounds() const;

 private:
  struct Worker {
    std::unique_ptr<ThreadWrapper> thread;
    uint32_t thread_id = 0;
    Member* serving = nullptr;
    int64_t since_ms = 0;
    bool retiring = false;
  };

  bool Pass(Worker& worker);
  // Under lock_: starts one more thread.
  Joined AddWorkerLocked(uint32_t& thread_id);
  size_t FreeWorkersLocked() const;
  void WakeLocked(bool notify);
  // Joins the threads that have ended, under no lock; false when one did not end.
  bool Reap(std::vector<std::unique_ptr<Worker>>& ended);
  void TakeEndedLocked(std::vector<std::unique_ptr<Worker>>& ended);

  const Options options_;
  const Clock& clock_;
  mutable Mutex lock_;
  ConditionVariable wake_;   // work may be there, or a worker retired
  ConditionVariable round_;  // a round has ended
  Member* first_ = nullptr;
  size_t members_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::unique_ptr<Worker>> ended_;  // retired, still to be joined
  uint64_t failed_rounds_ = 0;
};

}  // namespace ovx_engine

#pragma once
// Threads that serve many members (receive queues, connections) one round each in turn, so that a process
// with dozens of them does not keep a stack and, on some systems, two megabytes of committed memory for each
// loop that mostly sleeps.
//
// A member's round runs outside the pool's lock, and a member is served by one thread at a time. Leaving
// waits for the member's own round in progress and for nothing else; a member that leaves from inside its
// own round does not wait for itself, and one that joins again from there is served by no other thread until
// that round has returned. Between passes the threads wait for a Wake (the members' producers call
// it) or for the earliest time a member asked to be served again, and for nothing else.
//
// One thread serves all while the rounds are short. When every thread has been inside one member's round for
// `stalled_ms`, a thread for the others is added: the process's stall watch notices it by the clock, so a
// member whose producer has stopped is not held up by a neighbour until that neighbour returns. A thread that
// then finds nothing to do while another one is free goes away. A round that throws loses its unit of work
// and is counted; the pass goes on.
//
// Locks: the stall watch's lock comes before each pool's lock; a pool never calls the watch under its own.
#include <cstdint>
#include <limits>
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
    static constexpr uint32_t kNoTimedWork = std::numeric_limits<uint32_t>::max();
    // What a round leaves behind: work still waiting (the thread passes again at once), and how long from
    // the round's start until the member's next timed work, if it has any.
    struct Round {
      bool worked = false;
      uint32_t due_in_ms = kNoTimedWork;
    };

    virtual ~Member() = default;
    virtual Round Serve() = 0;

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
    uint32_t stalled_ms;  // a round this long gives the other members a thread of their own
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
  // threads. False when a thread did not end. From inside the member's own round it returns at once, and the
  // pool touches the member no more once that round has returned.
  bool Leave(Member& member);
  // Work has come for a member: a waiting thread passes again, and so does one inside a pass now.
  void Wake();

  size_t threads() const;
  // Rounds that ended in an exception.
  uint64_t failed_rounds() const;

 private:
  class StallWatch;
  struct Worker {
    std::unique_ptr<ThreadWrapper> thread;
    uint32_t thread_id = 0;
    Member* serving = nullptr;
    int64_t since_ms = 0;
    bool member_left = false;  // the member served now left from inside its round
    bool retiring = false;
  };
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  bool Pass(Worker& worker);
  // Waits for a wake or the earliest timed work, after a pass that found none.
  void WaitLocked(std::unique_lock<Mutex>& lock, uint64_t wakes_at_start);
  // Under lock_: starts one more thread.
  Joined AddWorkerLocked(uint32_t& thread_id);
  size_t FreeWorkersLocked() const;
  // Under lock_: whether the round just started left no thread for the other members.
  bool NeedsWatchLocked() const;
  // Called by the stall watch: adds a thread when every one is held in a long round; the milliseconds
  // until that could be the case, or kNever when no round holds every thread.
  int64_t CheckStalled();
  int64_t CheckStalledLocked();
  // Joins the threads that have ended, under no lock; false when one did not end.
  bool Reap(std::vector<std::unique_ptr<Worker>>& ended);
  // Under lock_: moves the retired threads to `ended` for Reap, but for those still inside a round unless
  // `in_rounds_too`.
  void TakeEndedLocked(std::vector<std::unique_ptr<Worker>>& ended, bool in_rounds_too = false);
  // Tells every thread to end and leaves it to be joined.
  void RetireAllLocked();
  void KeepEndedLocked(std::unique_ptr<Worker> worker);

  const Options options_;
  const Clock& clock_;
  mutable Mutex lock_;
  ConditionVariable wake_;   // work may be there, or a worker retired
  ConditionVariable round_;  // a round has ended
  Member* first_ = nullptr;
  size_t members_ = 0;
  uint64_t wakes_ = 0;        // Wake calls so far: a pass that saw it change passes again
  int64_t due_ms_ = kNever;   // the earliest timed work that any round asked for
  bool watch_armed_ = false;  // the stall watch looks at this pool's rounds
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::unique_ptr<Worker>> ended_;  // retired, still to be joined
  uint64_t failed_rounds_ = 0;
};

}  // namespace ovx_engine

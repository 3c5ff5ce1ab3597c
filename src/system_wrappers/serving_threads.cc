#include "system_wrappers/serving_threads.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "system_wrappers/clock.h"
#include "system_wrappers/platform.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {

namespace {
// A round that throws is tried again after this long rather than at once, so that a member whose work keeps
// failing neither spins its thread nor loses its timed work.
constexpr uint32_t kFailedRoundPauseMs = 10;
// Timed waits shorter than the coarsest system timer period ask for a fine one around themselves.
constexpr int64_t kCoarseTimerMs = 16;

uint32_t CallingThread() { return static_cast<uint32_t>(platform::CurrentThreadId()); }
}  // namespace

// The process's one thread that looks for rounds held long, while some pool has more members than threads.
// It waits for a pool to arm it (a round started that left the pool no free thread), then until such a round
// could be `stalled_ms` old by that pool's clock, and looks again; it never wakes while no round holds a pool.
class ServingThreads::StallWatch {
 public:
  static StallWatch& Get() {
    // Never destroyed: a library's exit must not wait for a thread. The last pool to let go stops it.
    static StallWatch* const watch = new StallWatch();
    return *watch;
  }

  // Watches the pool while it has more than one member; `gone` takes it out for good.
  void Update(ServingThreads& pool, bool gone) {
    std::lock_guard control(control_);
    std::unique_ptr<ThreadWrapper> stopping;
    {
      std::lock_guard lock(lock_);
      bool watch = false;
      if (!gone) {
        std::lock_guard pool_lock(pool.lock_);
        watch = pool.members_ > 1;
      }
      const auto it = std::find(pools_.begin(), pools_.end(), &pool);
      if (watch && it == pools_.end()) {
        try {
          pools_.push_back(&pool);
          // A round of the pool may have armed the watch before the pool was on its list: it looks again.
          armed_ = true;
          changed_.notify_one();
        } catch (const std::bad_alloc&) {
          // Unwatched: the pool's wakes still look for a held round.
          OVX_TRACE(kModuleAll, kLevelError, 0, "%s: no memory to watch its rounds", pool.options_.name);
        }
      } else if (!watch && it != pools_.end()) {
        pools_.erase(it);
        // Off the list, the pool's next held round arms the watch again.
        std::lock_guard pool_lock(pool.lock_);
        pool.watch_armed_ = false;
      }
      if (!pools_.empty() && !thread_) {
        StartLocked();
      } else if (pools_.empty() && thread_) {
        stopping_ = true;
        changed_.notify_all();
        stopping = std::move(thread_);
      }
    }
    if (stopping) {
      if (!stopping->Stop()) static_cast<void>(stopping.release());  // it may still run in its record
      std::lock_guard lock(lock_);
      stopping_ = false;
    }
  }

  void Arm() {
    std::lock_guard lock(lock_);
    armed_ = true;
    changed_.notify_one();
  }

 private:
  void StartLocked() {
    try {
      auto thread = std::make_unique<ThreadWrapper>([this] { return Run(); }, kHighestPriority, "ServingWatch");
      uint32_t thread_id = 0;
      if (thread->Start(thread_id)) {
        thread_ = std::move(thread);
        return;
      }
    } catch (const std::bad_alloc&) {
    }
    // Tried again at the next change of members; until then the pools' wakes look for held rounds.
    OVX_TRACE(kModuleAll, kLevelError, 0, "ServingWatch could not start");
  }

  bool Run() {
    std::unique_lock lock(lock_);
    if (stopping_) return false;
    armed_ = false;
    int64_t wait_ms = kNever;
    for (ServingThreads* pool : pools_) wait_ms = std::min(wait_ms, pool->CheckStalled());
    const auto woken = [this] { return armed_ || stopping_; };
    if (wait_ms == kNever) {
      changed_.wait(lock, woken);
    } else {
      changed_.wait_for(lock, std::chrono::milliseconds(wait_ms), woken);
    }
    return !stopping_;
  }

  Mutex control_;  // starting and stopping the thread; taken before lock_
  Mutex lock_;
  ConditionVariable changed_;
  std::vector<ServingThreads*> pools_;
  bool armed_ = false;
  bool stopping_ = false;
  std::unique_ptr<ThreadWrapper> thread_;
};

ServingThreads::ServingThreads(const Options& options, const Clock& clock) : options_(options), clock_(clock) {}

ServingThreads::~ServingThreads() {
  StallWatch::Get().Update(*this, true);
  std::vector<std::unique_ptr<Worker>> stopping;
  {
    std::lock_guard lock(lock_);
    RetireAllLocked();
    TakeEndedLocked(stopping, true);
  }
  Reap(stopping);
}

ServingThreads::Joined ServingThreads::Join(Member& member, uint32_t& thread_id) {
  std::vector<std::unique_ptr<Worker>> ended;
  Joined joined = Joined::kYes;
  bool watch = false;
  {
    std::lock_guard lock(lock_);
    TakeEndedLocked(ended);
    if (member.joined_) {
      thread_id = workers_.empty() ? 0 : workers_.front()->thread_id;
    } else if (workers_.empty() && (joined = AddWorkerLocked(thread_id)) != Joined::kYes) {
      // Nothing joined.
    } else {
      thread_id = workers_.front()->thread_id;
      // At the end, so that members are served in the order they came.
      Member** link = &first_;
      while (*link != nullptr) link = &(*link)->next_;
      *link = &member;
      member.next_ = nullptr;
      member.joined_ = true;
      member.leaving_ = false;
      // Back from inside the round in which it left (a restart from its own work): that round still runs, and
      // no other thread may serve the member until it has ended. Its thread may be retiring already.
      for (const auto* list : {&workers_, &ended_}) {
        for (const auto& worker : *list) {
          if (worker->serving == &member && worker->member_left) {
            worker->member_left = false;
            member.in_round_ = true;
          }
        }
      }
      ++members_;
      // A pass in progress may be past the end already.
      ++wakes_;
      wake_.notify_one();
      watch = members_ == 2;
    }
  }
  if (watch) StallWatch::Get().Update(*this, false);
  Reap(ended);
  return joined;
}

bool ServingThreads::Leave(Member& member) {
  std::vector<std::unique_ptr<Worker>> stopping;
  bool watch = false;
  {
    std::unique_lock lock(lock_);
    if (!member.joined_) return true;
    member.leaving_ = true;
    Worker* own = nullptr;
    if (member.in_round_) {
      const uint32_t me = CallingThread();
      for (const auto& worker : workers_) {
        if (worker->serving == &member && worker->thread_id == me) own = worker.get();
      }
    }
    if (own != nullptr) {
      // Called from the member's own round: that round ends as far as the pool is concerned, and its thread
      // touches the member no more once it returns.
      own->member_left = true;
      member.in_round_ = false;
      round_.notify_all();
    } else {
      round_.wait(lock, [&] { return !member.in_round_; });
      if (!member.joined_) return true;  // another Leave took it out meanwhile
    }
    for (Member** link = &first_; *link != nullptr; link = &(*link)->next_) {
      if (*link == &member) {
        *link = member.next_;
        break;
      }
    }
    member.next_ = nullptr;
    member.joined_ = false;
    member.leaving_ = false;
    if (--members_ == 0) RetireAllLocked();
    TakeEndedLocked(stopping);
    watch = members_ == 1;
  }
  if (watch) StallWatch::Get().Update(*this, false);
  return Reap(stopping);
}

void ServingThreads::Wake() {
  std::vector<std::unique_ptr<Worker>> ended;
  {
    std::lock_guard lock(lock_);
    TakeEndedLocked(ended);
    if (members_ != 0) {
      ++wakes_;
      if (FreeWorkersLocked() > 0) {
        wake_.notify_one();
      } else if (workers_.size() < members_) {
        // Every thread is inside a member's round. The watch adds a thread for a long one; this is for the
        // case where it could not be had.
        static_cast<void>(CheckStalledLocked());
      }
    }
  }
  Reap(ended);
}

int64_t ServingThreads::CheckStalled() {
  std::lock_guard lock(lock_);
  return CheckStalledLocked();
}

int64_t ServingThreads::CheckStalledLocked() {
  if (!NeedsWatchLocked()) {
    watch_armed_ = false;
    return kNever;
  }
  // Short rounds end by themselves; a long one must not hold up the members that have work.
  int64_t youngest_ms = workers_.front()->since_ms;
  for (const auto& worker : workers_) youngest_ms = std::max(youngest_ms, worker->since_ms);
  const int64_t left_ms = youngest_ms + options_.stalled_ms - clock_.NowMs();
  if (left_ms > 0) return left_ms;
  uint32_t thread_id = 0;
  if (AddWorkerLocked(thread_id) != Joined::kYes) return options_.stalled_ms;  // tried again then
  OVX_TRACE(kModuleAll, kLevelWarning, 0, "%s: a round runs for %u ms or more, %u threads now", options_.name,
            options_.stalled_ms, static_cast<uint32_t>(workers_.size()));
  watch_armed_ = false;
  return kNever;
}

bool ServingThreads::NeedsWatchLocked() const {
  return !workers_.empty() && members_ > workers_.size() && FreeWorkersLocked() == 0;
}

size_t ServingThreads::threads() const {
  std::lock_guard lock(lock_);
  return workers_.size();
}

uint64_t ServingThreads::failed_rounds() const {
  std::lock_guard lock(lock_);
  return failed_rounds_;
}

bool ServingThreads::Pass(Worker& worker) {
  std::unique_lock lock(lock_);
  if (worker.retiring) return false;
  const uint64_t wakes_at_start = wakes_;
  // This pass serves every member whose timed work was due; their rounds say when they want the next.
  if (due_ms_ != kNever && clock_.NowMs() >= due_ms_) due_ms_ = kNever;
  bool worked = false;
  for (Member* member = first_; member != nullptr;) {
    if (member->in_round_ || member->leaving_) {
      member = member->next_;
      continue;
    }
    member->in_round_ = true;
    worker.serving = member;
    worker.member_left = false;
    const int64_t start_ms = clock_.NowMs();
    worker.since_ms = start_ms;
    const bool arm = !watch_armed_ && NeedsWatchLocked();
    watch_armed_ = watch_armed_ || arm;
    lock.unlock();
    if (arm) StallWatch::Get().Arm();
    Member::Round round;
    bool failed = false;
    try {
      round = member->Serve();
    } catch (...) {
      // The member's unit of work is lost, not the pass: the members behind it still get theirs.
      failed = true;
      round.due_in_ms = kFailedRoundPauseMs;
    }
    lock.lock();
    if (failed) ++failed_rounds_;
    worker.serving = nullptr;
    if (worker.member_left) {
      // It left from inside its round and may be gone: the next pass starts from the members there are.
      worker.member_left = false;
      worked = true;
      break;
    }
    worked = worked || round.worked;
    if (round.due_in_ms != Member::kNoTimedWork) {
      due_ms_ = std::min(due_ms_, start_ms + int64_t{round.due_in_ms});
    }
    member->in_round_ = false;
    if (member->leaving_) round_.notify_all();
    // The member stayed linked through its round (Leave waits for it), so its link is current.
    member = member->next_;
    if (worker.retiring) return false;
  }
  if (worker.retiring) return false;
  if (worked) return true;
  // An added thread that finds nothing to do while another one is free goes away.
  if (workers_.size() > 1 && FreeWorkersLocked() > 1) {
    for (auto it = workers_.begin(); it != workers_.end(); ++it) {
      if (it->get() == &worker) {
        worker.retiring = true;
        KeepEndedLocked(std::move(*it));
        workers_.erase(it);
        return false;
      }
    }
  }
  WaitLocked(lock, wakes_at_start);
  return !worker.retiring;
}

void ServingThreads::WaitLocked(std::unique_lock<Mutex>& lock, uint64_t wakes_at_start) {
  // A wake during the pass may have come for a member the pass had already been to.
  if (wakes_ != wakes_at_start) return;
  if (due_ms_ == kNever) {
    wake_.wait(lock);
    return;
  }
  const int64_t left_ms = due_ms_ - clock_.NowMs();
  if (left_ms <= 0) return;
  // A member's timed work is as late as the system's timer is coarse.
  const bool fine = left_ms < kCoarseTimerMs;
  if (fine) platform::BeginFineTimer();
  wake_.wait_for(lock, std::chrono::milliseconds(left_ms));
  if (fine) platform::EndFineTimer();
}

ServingThreads::Joined ServingThreads::AddWorkerLocked(uint32_t& thread_id) {
  std::unique_ptr<Worker> worker;
  try {
    workers_.reserve(workers_.size() + 1);
    worker = std::make_unique<Worker>();
    Worker* self = worker.get();
    worker->thread =
        std::make_unique<ThreadWrapper>([this, self] { return Pass(*self); }, options_.priority, options_.name);
  } catch (const std::bad_alloc&) {
    return Joined::kNoThread;
  }
  try {
    if (!worker->thread->Start(worker->thread_id)) return Joined::kNotStarted;
  } catch (const std::bad_alloc&) {
    return Joined::kNoThread;  // the system thread's record could not be made
  }
  thread_id = worker->thread_id;
  workers_.push_back(std::move(worker));
  return Joined::kYes;
}

size_t ServingThreads::FreeWorkersLocked() const {
  size_t free = 0;
  for (const auto& worker : workers_) free += worker->serving == nullptr && !worker->retiring ? 1 : 0;
  return free;
}

void ServingThreads::RetireAllLocked() {
  for (auto& worker : workers_) worker->retiring = true;
  if (ended_.empty()) {
    ended_.swap(workers_);
  } else {
    for (auto& worker : workers_) KeepEndedLocked(std::move(worker));
  }
  workers_.clear();
  wake_.notify_all();
}

void ServingThreads::KeepEndedLocked(std::unique_ptr<Worker> worker) {
  try {
    ended_.push_back(std::move(worker));
  } catch (const std::bad_alloc&) {
    // Never joined: the thread ends by itself, and its record stays, since it may still run in it.
    static_cast<void>(worker.release());
  }
}

void ServingThreads::TakeEndedLocked(std::vector<std::unique_ptr<Worker>>& ended, bool in_rounds_too) {
  if (ended_.empty()) return;
  // A retired thread still inside a round (of a member that left, or left and came back, from inside it) is
  // joined once that round is over: a wake, a join or a leave never waits for another member's round.
  const auto in_round = [in_rounds_too](const std::unique_ptr<Worker>& worker) {
    return !in_rounds_too && worker->serving != nullptr;
  };
  if (ended.empty() && std::none_of(ended_.begin(), ended_.end(), in_round)) {
    ended.swap(ended_);
    return;
  }
  try {
    ended.reserve(ended.size() + ended_.size());
  } catch (const std::bad_alloc&) {
    return;  // left for the next caller to join
  }
  const auto done = std::stable_partition(ended_.begin(), ended_.end(), in_round);
  for (auto it = done; it != ended_.end(); ++it) ended.push_back(std::move(*it));
  ended_.erase(done, ended_.end());
}

bool ServingThreads::Reap(std::vector<std::unique_ptr<Worker>>& ended) {
  bool all = true;
  const uint32_t me = CallingThread();
  for (auto& worker : ended) {
    if (worker->thread_id == me) {
      // A thread never joins itself (the last member left from inside its round): the next caller, or the
      // destructor, joins it once it has ended.
      std::lock_guard lock(lock_);
      KeepEndedLocked(std::move(worker));
      continue;
    }
    if (!worker->thread->Stop()) {
      // A thread that did not end keeps its record: it may still run in it.
      OVX_TRACE(kModuleAll, kLevelError, 0, "%s did not stop", options_.name);
      static_cast<void>(worker.release());
      all = false;
    }
  }
  ended.clear();
  return all;
}

}  // namespace ovx_engine

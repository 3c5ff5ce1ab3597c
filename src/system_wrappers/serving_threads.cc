#include "system_wrappers/serving_threads.h"

#include <chrono>
#include <new>

#include "system_wrappers/clock.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {

ServingThreads::ServingThreads(const Options& options, const Clock& clock) : options_(options), clock_(clock) {}

ServingThreads::~ServingThreads() {
  std::vector<std::unique_ptr<Worker>> stopping;
  {
    std::lock_guard lock(lock_);
    for (auto& worker : workers_) worker->retiring = true;
    stopping = std::move(workers_);
    workers_.clear();
    TakeEndedLocked(stopping);
    wake_.notify_all();
  }
  Reap(stopping);
}

ServingThreads::Joined ServingThreads::Join(Member& member, uint32_t& thread_id) {
  std::vector<std::unique_ptr<Worker>> ended;
  Joined joined = Joined::kYes;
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
      ++members_;
      wake_.notify_one();
    }
  }
  Reap(ended);
  return joined;
}

bool ServingThreads::Leave(Member& member) {
  std::vector<std::unique_ptr<Worker>> stopping;
  {
    std::unique_lock lock(lock_);
    if (!member.joined_) return true;
    member.leaving_ = true;
    round_.wait(lock, [&] { return !member.in_round_; });
    for (Member** link = &first_; *link != nullptr; link = &(*link)->next_) {
      if (*link == &member) {
        *link = member.next_;
        break;
      }
    }
    member.next_ = nullptr;
    member.joined_ = false;
    member.leaving_ = false;
    if (--members_ == 0) {
      for (auto& worker : workers_) worker->retiring = true;
      stopping = std::move(workers_);
      workers_.clear();
      wake_.notify_all();
    }
    TakeEndedLocked(stopping);
  }
  return Reap(stopping);
}

void ServingThreads::Wake() {
  std::vector<std::unique_ptr<Worker>> ended;
  {
    std::lock_guard lock(lock_);
    TakeEndedLocked(ended);
    WakeLocked(true);
  }
  Reap(ended);
}

void ServingThreads::CheckStalled() {
  std::vector<std::unique_ptr<Worker>> ended;
  {
    std::lock_guard lock(lock_);
    TakeEndedLocked(ended);
    WakeLocked(false);
  }
  Reap(ended);
}

void ServingThreads::WakeLocked(bool notify) {
  if (members_ == 0) return;
  if (FreeWorkersLocked() > 0) {
    if (notify) wake_.notify_one();
    return;
  }
  if (workers_.size() >= members_) return;
  // Every thread is inside a member's round. Short rounds end by themselves; a long one must not hold up
  // the members that have work.
  const int64_t now_ms = clock_.NowMs();
  bool stalled = true;
  for (const auto& worker : workers_) {
    stalled = stalled && worker->serving != nullptr && now_ms - worker->since_ms >= options_.stalled_ms;
  }
  uint32_t thread_id = 0;
  if (stalled && AddWorkerLocked(thread_id) == Joined::kYes) {
    OVX_TRACE(kModuleAll, kLevelWarning, 0, "%s: a round runs for %u ms or more, %u threads now", options_.name,
              options_.stalled_ms, static_cast<uint32_t>(workers_.size()));
  }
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
  bool worked = false;
  for (Member* member = first_; member != nullptr;) {
    if (member->in_round_ || member->leaving_) {
      member = member->next_;
      continue;
    }
    member->in_round_ = true;
    worker.serving = member;
    worker.since_ms = clock_.NowMs();
    lock.unlock();
    bool had_work = false;
    bool failed = false;
    try {
      had_work = member->Serve();
    } catch (...) {
      // The member's unit of work is lost, not the pass: the members behind it still get theirs.
      failed = true;
    }
    lock.lock();
    if (failed) ++failed_rounds_;
    worked = worked || had_work;
    member->in_round_ = false;
    worker.serving = nullptr;
    if (member->leaving_) round_.notify_all();
    // The member stayed linked through its round (Leave waits for it), so its link is current.
    member = member->next_;
    if (worker.retiring) return false;
  }
  if (worked) return true;
  // An added thread that finds nothing to do while another one is free goes away.
  if (workers_.size() > 1 && FreeWorkersLocked() > 1) {
    for (auto it = workers_.begin(); it != workers_.end(); ++it) {
      if (it->get() == &worker) {
        worker.retiring = true;
        ended_.push_back(std::move(*it));
        workers_.erase(it);
        return false;
      }
    }
  }
  wake_.wait_for(lock, std::chrono::milliseconds(options_.idle_wait_ms));
  return !worker.retiring;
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

void ServingThreads::TakeEndedLocked(std::vector<std::unique_ptr<Worker>>& ended) {
  if (ended_.empty()) return;
  if (ended.empty()) {
    ended.swap(ended_);
    return;
  }
  try {
    ended.reserve(ended.size() + ended_.size());
  } catch (const std::bad_alloc&) {
    return;  // left for the next caller to join
  }
  for (auto& worker : ended_) ended.push_back(std::move(worker));
  ended_.clear();
}

bool ServingThreads::Reap(std::vector<std::unique_ptr<Worker>>& ended) {
  bool all = true;
  for (auto& worker : ended) {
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

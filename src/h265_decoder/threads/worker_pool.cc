#include "h265_decoder/threads/worker_pool.h"

#include <algorithm>

#include "system_wrappers/mutex.h"
#include "system_wrappers/platform.h"

namespace ovx_h265d {

H265D_THREAD_POOL::H265D_THREAD_POOL(int count) {
  try {
    threads_.reserve(static_cast<size_t>(std::max(count, 1)));
    for (int i = 0; i < std::max(count, 1); ++i) {
      threads_.emplace_back([this] {
        PoolWorker();
        // A worker ends with its decoder: what it freed goes back to the system as the engine's threads do.
        ovx_engine::platform::ReturnThreadFreeMemory();
      });
    }
  } catch (...) {
    Stop();  // the threads that did start end before the failure leaves
    throw;
  }
}

H265D_THREAD_POOL::~H265D_THREAD_POOL() { Stop(); }

void H265D_THREAD_POOL::Stop() {
  {
    std::lock_guard lock(mutex_);
    exit_ = true;
  }
  work_ready_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

bool H265D_THREAD_POOL::Run(int count, const H265D_JOB& job) {
  if (count <= 0) return true;
  std::unique_lock lock(mutex_);
  job_ = &job;
  count_ = count;
  next_ = 0;
  running_ = 0;
  failed_ = false;
  work_ready_.notify_all();
  // The posting thread takes jobs too, so that a batch never waits on a worker that is slow to wake.
  while (next_ < count_) RunOne(lock);
  batch_done_.wait(lock, [&] { return running_ == 0; });
  job_ = nullptr;
  return !failed_;
}

void H265D_THREAD_POOL::PoolAddJob(int count, H265D_JOB job) {
  std::lock_guard lock(mutex_);
  posted_ = std::move(job);
  job_ = &posted_;
  count_ = std::max(count, 0);
  next_ = 0;
  running_ = 0;
  failed_ = false;
  work_ready_.notify_all();
}

bool H265D_THREAD_POOL::PoolWaitJob() {
  std::unique_lock lock(mutex_);
  batch_done_.wait(lock, [&] { return next_ >= count_ && running_ == 0; });
  job_ = nullptr;
  posted_ = nullptr;
  return !failed_;
}

void H265D_THREAD_POOL::RunOne(std::unique_lock<ovx_engine::Mutex>& lock) {
  const int index = next_++;
  ++running_;
  const H265D_JOB& job = *job_;
  lock.unlock();
  const bool ok = job(index);
  lock.lock();
  --running_;
  if (!ok) {
    failed_ = true;
    next_ = count_;  // the jobs not yet started are skipped
  }
  if (next_ >= count_ && running_ == 0) batch_done_.notify_all();
}

void H265D_THREAD_POOL::PoolWorker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return exit_ || (job_ && next_ < count_); });
    if (exit_) return;
    RunOne(lock);
  }
}

}  // namespace ovx_h265d

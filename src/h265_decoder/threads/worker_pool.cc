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
  queue_ = {.job = &job, .count = count};
  work_ready_.notify_all();
  // The posting thread takes jobs too, so that a batch never waits on a worker that is slow to wake.
  while (queue_.next < queue_.count) RunOne(lock);
  batch_done_.wait(lock, [&] { return queue_.running == 0; });
  queue_.job = nullptr;
  return !queue_.failed;
}

void H265D_THREAD_POOL::PoolAddJob(int count, H265D_JOB job) {
  std::lock_guard lock(mutex_);
  posted_ = std::move(job);
  queue_ = {.job = &posted_, .count = std::max(count, 0)};
  work_ready_.notify_all();
}

bool H265D_THREAD_POOL::PoolWaitJob() {
  std::unique_lock lock(mutex_);
  batch_done_.wait(lock, [&] { return queue_.Done(); });
  queue_.job = nullptr;
  posted_ = nullptr;
  return !queue_.failed;
}

void H265D_THREAD_POOL::RunOne(std::unique_lock<ovx_engine::Mutex>& lock) {
  const int index = queue_.next++;
  ++queue_.running;
  const H265D_JOB& job = *queue_.job;
  lock.unlock();
  const bool ok = job(index);
  lock.lock();
  --queue_.running;
  if (!ok) {
    queue_.failed = true;
    queue_.next = queue_.count;  // the jobs not yet started are skipped
  }
  if (queue_.Done()) batch_done_.notify_all();
}

void H265D_THREAD_POOL::PoolWorker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return exit_ || queue_.HasJob(); });
    if (exit_) return;
    RunOne(lock);
  }
}

}  // namespace ovx_h265d

#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "system_wrappers/joinable_thread.h"
#include "system_wrappers/mutex.h"

namespace ovx_h265d {

// One job of a batch: called with its number, true when it succeeded.
using H265D_JOB = std::function<bool(int)>;

// The batch the workers take their jobs from: job(0) to job(count - 1), handed out in order.
struct H265D_JOB_QUEUE {
  const H265D_JOB* job = nullptr;
  int count = 0;
  int next = 0;     // the next job to hand out
  int running = 0;  // jobs handed out and not yet ended
  bool failed = false;
  bool HasJob() const { return job != nullptr && next < count; }
  bool Done() const { return next >= count && running == 0; }
};

// A fixed set of worker threads that run the numbered jobs of one batch at a time. The posting thread
// hands the batch over, takes jobs of it as well, and returns when every job has ended; workers wait
// between batches. One thread posts at a time.
// A job that reports failure aborts the batch: jobs not yet started are skipped, and Run returns false.
class H265D_THREAD_POOL {
 public:
  // Starts `count` workers (at least one); when one cannot start, those that did are stopped and the
  // failure is thrown.
  explicit H265D_THREAD_POOL(int count);
  ~H265D_THREAD_POOL();
  H265D_THREAD_POOL(const H265D_THREAD_POOL&) = delete;
  H265D_THREAD_POOL& operator=(const H265D_THREAD_POOL&) = delete;

  int size() const { return static_cast<int>(threads_.size()); }

  // Runs job(0) to job(count - 1) on the workers, in any order and concurrently, and returns when all of
  // them have ended: true when every job returned true.
  bool Run(int count, const H265D_JOB& job);

  // Hands job(0) to job(count - 1) to the workers and returns at once; the posting thread takes none of
  // them. Jobs start in the order of their numbers, so a job may wait for one with a lower number.
  void PoolAddJob(int count, H265D_JOB job);
  // Returns when every job of the posted batch has ended: true when every job returned true.
  bool PoolWaitJob();

 private:
  void PoolWorker();
  void Stop();
  // Runs the next job of the batch; `lock` holds mutex_ and is released while the job runs.
  void RunOne(std::unique_lock<ovx_engine::Mutex>& lock);

  ovx_engine::Mutex mutex_;
  ovx_engine::ConditionVariable work_ready_;  // a new batch, or exit
  ovx_engine::ConditionVariable batch_done_;  // the last job of the batch ended
  H265D_JOB_QUEUE queue_;
  H265D_JOB posted_;  // the job of a batch handed over with PoolAddJob
  bool exit_ = false;
  std::vector<ovx_engine::JoinableThread> threads_;
};

}  // namespace ovx_h265d

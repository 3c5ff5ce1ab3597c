/*
 * Checks the worker pool's calls for starting, adding, waiting, running bands and deleting, then
 * how CPU features map to flag bits. In the job tests the address of a Job is both the argument
 * Square receives and the key ThreadPoolWaitJob uses to return that job's result. A Job therefore
 * has to stay in place from its add until its wait returns. Square's optional pointers let a test
 * record execution order or overlap from inside the workers.
 */
#include "h265_encoder/threads/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "h265_encoder/primitives/cpu_flags.h"
#include "h265_encoder/threads/sync.h"

namespace ovx_h265e {
namespace {

struct Job {
  int32_t value = 0;
  // Not locked, so it is set only where a single worker runs the jobs.
  std::vector<int32_t>* order = nullptr;
  std::atomic<int32_t>* running = nullptr;
  std::atomic<int32_t>* most = nullptr;
};

int32_t Square(void* arg) {
  auto* job = static_cast<Job*>(arg);
  if (job->order != nullptr) job->order->push_back(job->value);
  if (job->running != nullptr) {
    // Raises the shared maximum without a lock. A failed exchange reloads seen: with now 3 and
    // seen 2, if another worker stores 4 first, seen becomes 4 and the loop ends.
    const int32_t now = ++*job->running;
    int32_t seen = job->most->load();
    while (now > seen && !job->most->compare_exchange_weak(seen, now)) {
    }
    // Yields while still counted in running, giving other workers a chance to overlap.
    std::this_thread::yield();
    --*job->running;
  }
  return job->value * job->value;
}

TEST(ThreadPoolTest, RefusesAPoolWithoutWorkers) {
  // A non-null start value shows that a refused init overwrites the pointer with null; it is never
  // dereferenced.
  H265E_THREAD_POOL* pool = reinterpret_cast<H265E_THREAD_POOL*>(1);
  EXPECT_EQ(H265E_ThreadPoolInit(&pool, 0, nullptr, nullptr), -1);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(H265E_ThreadPoolInit(&pool, kMaxPoolThreads + 1, nullptr, nullptr), -1);
  ThreadPoolDelete(nullptr);
}

TEST(ThreadPoolTest, OneWorkerRunsJobsInTheOrderAdded) {
  H265E_THREAD_POOL* pool = nullptr;
  ASSERT_EQ(H265E_ThreadPoolInit(&pool, 1, nullptr, nullptr), 0);
  std::vector<int32_t> order;
  Job jobs[5];
  // With one job record in flight, each add waits for the job before it to be collected.
  for (int i = 0; i < 5; ++i) {
    jobs[i].value = i + 1;
    jobs[i].order = &order;
    ThreadPoolAddJob(pool, Square, &jobs[i]);
    EXPECT_EQ(ThreadPoolWaitJob(pool, &jobs[i]), (i + 1) * (i + 1));
  }
  EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  ThreadPoolDelete(pool);
}

TEST(ThreadPoolThreaded, ManyJobsOnFourWorkersEachGiveTheirOwnResult) {
  H265E_THREAD_POOL* pool = nullptr;
  std::atomic<int32_t> started{0};
  auto init = [](void* owner, int32_t index) { static_cast<std::atomic<int32_t>*>(owner)->fetch_add(index + 1); };
  ASSERT_EQ(H265E_ThreadPoolInit(&pool, 4, init, &started), 0);
  // Read straight after init returns, so init must not return before every worker has run its
  // callback.
  EXPECT_EQ(started.load(), 1 + 2 + 3 + 4);  // each worker saw its own index
  std::atomic<int32_t> running{0}, most{0};
  std::vector<Job> jobs(400);
  for (size_t round = 0; round < jobs.size(); round += 4) {
    for (size_t k = 0; k < 4; ++k) {
      jobs[round + k] = Job{static_cast<int32_t>(round + k), nullptr, &running, &most};
      ThreadPoolAddJob(pool, Square, &jobs[round + k]);
    }
    // Collected out of order: a finished job waits in the done list for its own waiter.
    for (size_t k = 4; k-- > 0;) {
      // k is unsigned, so the loop tests before it decrements and visits 3, 2, 1, 0.
      const auto v = static_cast<int32_t>(round + k);
      ASSERT_EQ(ThreadPoolWaitJob(pool, &jobs[round + k]), v * v);
    }
  }
  // Only an upper bound, since scheduling need not make four jobs overlap.
  EXPECT_LE(most.load(), 4);
  ThreadPoolDelete(pool);
}

// Every band runs exactly once, on the calling thread and the workers, and the pool serves ordinary jobs
// afterwards; without a pool the bands run on the calling thread in order.
TEST(ThreadPoolThreaded, BandsRunOnceEachAndLeaveThePoolAsItWas) {
  struct Run {
    std::atomic<int32_t> runs[64];
    std::vector<int32_t> order;
  };
  auto band = [](void* arg, int32_t b) {
    auto& r = *static_cast<Run*>(arg);
    ++r.runs[b];
    std::this_thread::yield();
  };
  for (int32_t workers : {0, 1, 3, 4}) {
    H265E_THREAD_POOL* pool = nullptr;
    if (workers > 0) {
      ASSERT_EQ(H265E_ThreadPoolInit(&pool, workers, nullptr, nullptr), 0);
    }
    for (int32_t bands : {0, 1, 2, 5, 17, 64}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << bands << " bands");
      Run run;
      for (auto& n : run.runs) n = 0;
      ThreadPoolRunBands(pool, bands, band, &run);
      // Looks past the requested bands too: with 5 bands, entries 5 to 63 must still be 0.
      for (int32_t b = 0; b < 64; ++b) EXPECT_EQ(run.runs[b].load(), b < bands ? 1 : 0) << b;
    }
    if (pool != nullptr) {
      Job job;
      job.value = 7;
      ThreadPoolAddJob(pool, Square, &job);
      EXPECT_EQ(ThreadPoolWaitJob(pool, &job), 49);
    }
    // With 0 workers the pool is still null here, which delete has to accept.
    ThreadPoolDelete(pool);
  }
  Run run;
  ThreadPoolRunBands(
      nullptr, 6, [](void* arg, int32_t b) { static_cast<Run*>(arg)->order.push_back(b); }, &run);
  EXPECT_EQ(run.order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(CpuDetectTest, FlagsFollowTheirPrerequisites) {
  ovx_engine::CpuInfo none;
  EXPECT_EQ(CpuDetect(none), 0u);
  ovx_engine::CpuInfo no_cmov;
  no_cmov.mmx = no_cmov.sse = no_cmov.sse2 = no_cmov.avx = true;
  // Without CMOV the SSE2 and AVX inputs are dropped, while the MMX and SSE flags remain.
  EXPECT_EQ(CpuDetect(no_cmov), uint32_t{H265E_CPU_MMX | H265E_CPU_MMX2 | H265E_CPU_SSE});
  ovx_engine::CpuInfo no_avx;
  no_avx.mmx = no_avx.cmov = no_avx.sse = no_avx.sse2 = no_avx.ssse3 = true;
  no_avx.avx2 = no_avx.fma3 = no_avx.bmi2 = true;  // without AVX and BMI1 they do not count
  EXPECT_EQ(CpuDetect(no_avx), uint32_t{H265E_CPU_MMX | H265E_CPU_MMX2 | H265E_CPU_SSE | H265E_CPU_CMOV |
                                        H265E_CPU_SSE2 | H265E_CPU_SSSE3});
  // Starts from no_avx, so AVX2, FMA3 and BMI2 are already set and gain their missing
  // prerequisites here.
  ovx_engine::CpuInfo all = no_avx;
  all.avx = all.bmi1 = all.sse3 = all.sse41 = all.sse42 = true;
  EXPECT_EQ(CpuDetect(all), 0x3c9ffu);
  ovx_engine::CpuInfo cores;
  // A processor count of 0 is reported as 1.
  cores.logical_processors = 0;
  EXPECT_EQ(GetSystemCpuNumber(cores), 1);
  cores.logical_processors = 6;
  EXPECT_EQ(GetSystemCpuNumber(cores), 6);
}

}  // namespace
}  // namespace ovx_h265e

#include "h265_decoder/threads/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace ovx_h265d {
namespace {

TEST(WorkerPoolThreaded, RunsEveryJobOnceInEachBatch) {
  H265D_THREAD_POOL pool(4);
  for (int batch = 1; batch <= 50; ++batch) {
    std::vector<std::atomic<int>> runs(static_cast<size_t>(batch));
    EXPECT_TRUE(pool.Run(batch, [&](int i) {
      runs[static_cast<size_t>(i)].fetch_add(1);
      return true;
    }));
    // Run returns only after every job has ended.
    for (const auto& r : runs) ASSERT_EQ(r.load(), 1);
  }
  EXPECT_TRUE(pool.Run(0, [](int) { return false; }));
}

TEST(WorkerPoolThreaded, FailedJobAbortsTheBatchAndThePoolGoesOn) {
  H265D_THREAD_POOL pool(4);
  std::atomic<int> started{0};
  // Job 0 fails: Run reports it and every job handed out has ended on return; later jobs may be skipped.
  EXPECT_FALSE(pool.Run(1000, [&](int i) {
    started.fetch_add(1);
    return i != 0;
  }));
  EXPECT_GE(started.load(), 1);
  EXPECT_LE(started.load(), 1000);
  std::atomic<int> after{0};
  EXPECT_TRUE(pool.Run(8, [&](int) {
    after.fetch_add(1);
    return true;
  }));
  EXPECT_EQ(after.load(), 8);
}

TEST(WorkerPoolThreaded, JobsOverlap) {
  // Four jobs that each wait until all four have started can only finish on four workers together.
  H265D_THREAD_POOL pool(4);
  std::atomic<int> arrived{0};
  EXPECT_TRUE(pool.Run(4, [&](int) {
    arrived.fetch_add(1);
    while (arrived.load() < 4) {
    }
    return true;
  }));
}

}  // namespace
}  // namespace ovx_h265d

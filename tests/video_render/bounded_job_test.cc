#include "video_render/bounded_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>

#include "support/wait.h"

namespace ovx_engine {
namespace {

using std::chrono::milliseconds;

// Counts the results that are let go, so a dropped late result shows.
struct Tracked {
  Tracked() = default;
  explicit Tracked(int v, std::shared_ptr<std::atomic<int>> released) : value(v), released_(std::move(released)) {}
  Tracked(Tracked&& other) noexcept : value(other.value), released_(std::move(other.released_)) {}
  Tracked& operator=(Tracked&& other) noexcept {
    value = other.value;
    released_ = std::move(other.released_);
    return *this;
  }
  ~Tracked() {
    if (released_) ++*released_;
  }
  int value = 0;

 private:
  std::shared_ptr<std::atomic<int>> released_;
};

TEST(BoundedJobTest, AFinishedJobHandsItsResultOver) {
  int result = 0;
  EXPECT_EQ(RunBoundedJob(
                "TestJob", ovx_test::kHangGuard, [] { return 42; }, result),
            JobOutcome::kDone);
  EXPECT_EQ(result, 42);
}

// A job that finds no memory fails its caller the same way, and the thread goes with it.
TEST(BoundedJobTest, AJobOutOfMemoryThrowsToItsCaller) {
  int result = 7;
  EXPECT_THROW(RunBoundedJob(
                   "TestJob", ovx_test::kHangGuard, []() -> int { throw std::bad_alloc(); }, result),
               std::bad_alloc);
  EXPECT_EQ(result, 7);
}

TEST(BoundedJobTest, ALateResultIsDroppedAndNeverAnswersTheNextJob) {
  auto released = std::make_shared<std::atomic<int>>(0);
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::promise<void> finished;
  std::future<void> hung_done = finished.get_future();

  Tracked first;
  // A job that hangs until released: the caller gives up and goes on.
  const JobOutcome outcome = RunBoundedJob(
      "TestJob", milliseconds(20),
      [gate, released, done = std::make_shared<std::promise<void>>(std::move(finished))] {
        gate.wait();
        Tracked late(1, released);
        struct Signal {
          std::shared_ptr<std::promise<void>> p;
          ~Signal() { p->set_value(); }
        } signal{done};
        return late;
      },
      first);
  EXPECT_EQ(outcome, JobOutcome::kTimedOut);
  EXPECT_EQ(first.value, 0);

  // The next job gets its own answer at once, though the hung one is still running.
  Tracked second;
  EXPECT_EQ(RunBoundedJob(
                "TestJob", ovx_test::kHangGuard, [released] { return Tracked(2, released); }, second),
            JobOutcome::kDone);
  EXPECT_EQ(second.value, 2);

  go.set_value();
  ASSERT_EQ(hung_done.wait_for(ovx_test::kHangGuard), std::future_status::ready);
  // The late result is let go on its own thread, not handed to anyone.
  ovx_test::WaitUntil([&] { return released->load() != 0; });
  EXPECT_EQ(released->load(), 1);
  EXPECT_EQ(first.value, 0);
  EXPECT_EQ(second.value, 2);
}

}  // namespace
}  // namespace ovx_engine

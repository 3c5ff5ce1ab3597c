/*
 * Runs a real ProcessThread with modules that count their calls, and checks which modules it calls
 * and when it stops calling them. The process thread raises the counters while the test thread
 * waits for them with a time limit. The modules live on the test's stack and the thread keeps
 * pointers to them, so each is deregistered before its test ends.
 */
#include "utility/process_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/wait.h"

namespace {

using namespace ovx_engine;
using std::chrono::milliseconds;

// The wait is a fixed answer that never runs down: 0 is due in every round, 1'000'000 not within a
// test. The counter is atomic because two threads use it. The function on_process is not, so it
// has to be set before the thread starts.
class CountingModule : public Module {
 public:
  explicit CountingModule(int32_t wait_ms) : wait_ms_(wait_ms) {}
  int32_t TimeUntilNextProcess() override { return wait_ms_; }
  int32_t Process() override {
    ++processed;
    if (on_process) on_process();
    return 0;
  }
  std::atomic<int> processed{0};
  std::function<void()> on_process;

 private:
  std::atomic<int32_t> wait_ms_;
};

bool WaitUntil(const std::function<bool()>& done) { return ovx_test::WaitUntil(done); }

TEST(ProcessThread, ProcessesDueModulesOnly) {
  auto thread = ProcessThread::Create();
  EXPECT_EQ(thread->Stop(), 0);  // never started
  CountingModule due(0), later(1'000'000);
  ASSERT_EQ(thread->RegisterModule(&due), 0);
  ASSERT_EQ(thread->RegisterModule(&later), 0);
  EXPECT_EQ(thread->RegisterModule(&due), -1);
  ASSERT_EQ(thread->Start(), 0);
  EXPECT_EQ(thread->Start(), -1);
  EXPECT_TRUE(WaitUntil([&] { return due.processed >= 3; }));
  EXPECT_EQ(later.processed, 0);
  EXPECT_EQ(thread->DeRegisterModule(&due), 0);
  EXPECT_EQ(thread->DeRegisterModule(&due), -1);
  // The count is read after deregistering has returned and must be the same 20 ms later: no round
  // may still call a removed module.
  const int after = due.processed;
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(due.processed, after);
  EXPECT_EQ(thread->DeRegisterModule(&later), 0);
  EXPECT_EQ(thread->Stop(), 0);
}

TEST(ProcessThread, IdleThreadWaitsAndRegistrationWakesIt) {
  auto thread = ProcessThread::Create();
  ASSERT_EQ(thread->Start(), 0);
  std::this_thread::sleep_for(milliseconds(30));  // no modules: sleeps rather than spins
  CountingModule due(0);
  ASSERT_EQ(thread->RegisterModule(&due), 0);
  EXPECT_TRUE(WaitUntil([&] { return due.processed >= 1; }));
  thread->DeRegisterModule(&due);
  EXPECT_EQ(thread->Stop(), 0);
}

TEST(ProcessThread, ModuleMayDeregisterOthersFromProcess) {
  auto thread = ProcessThread::Create();
  CountingModule first(0), second(0);
  // Registered newest first: `second` runs first in a round and removes `first`.
  ASSERT_EQ(thread->RegisterModule(&first), 0);
  ASSERT_EQ(thread->RegisterModule(&second), 0);
  // This runs on the process thread in the middle of a round, so deregistering must neither wait
  // for that round to end nor upset the walk over the modules. From the second round on `first` is
  // already gone and the call merely returns -1.
  second.on_process = [&] { thread->DeRegisterModule(&first); };
  ASSERT_EQ(thread->Start(), 0);
  EXPECT_TRUE(WaitUntil([&] { return second.processed >= 3; }));
  EXPECT_EQ(first.processed, 0);
  EXPECT_EQ(thread->Stop(), 0);
  thread->DeRegisterModule(&second);
}

}  // namespace

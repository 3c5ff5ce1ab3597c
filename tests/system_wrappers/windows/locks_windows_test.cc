#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"
#include "system_wrappers/shared_mutex.h"
#include "system_wrappers/timed_mutex.h"
#include "windows/process_resources.h"

namespace {

using ovx_engine::RecursiveMutex;
using ovx_engine::SharedMutex;
using ovx_tools::CountHandles;
using ovx_tools::HeapBytes;

// Makes a lock, has a second thread wait for it while this one holds it, and destroys it: what a channel's
// locks go through in a lifetime.
template <typename Lock>
void ContendOnce() {
  auto lock = std::make_unique<Lock>();
  std::unique_lock held(*lock);
  std::thread waiter([&] { std::lock_guard waiting(*lock); });
  // Long enough for the waiter to block in the lock in practice; when it does not, nothing is shown either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  held.unlock();
  waiter.join();
}

template <typename Lock>
class LockResources : public ::testing::Test {};
using LockKinds = ::testing::Types<RecursiveMutex, SharedMutex, ovx_engine::Mutex, ovx_engine::TimedMutex>;
TYPED_TEST_SUITE(LockResources, LockKinds);

TYPED_TEST(LockResources, DestroyedLocksLeaveNoHandles) {
  constexpr int kLocks = 64;
  ContendOnce<TypeParam>();  // whatever the first contention sets up for the process
  const uint32_t before = CountHandles();
  for (int i = 0; i < kLocks; ++i) ContendOnce<TypeParam>();
  EXPECT_LT(CountHandles(), before + kLocks / 4);
}

TYPED_TEST(LockResources, DestroyedLocksLeaveNoMemory) {
  constexpr int kLocks = 20000;
  {
    auto first = std::make_unique<TypeParam>();
    std::lock_guard held(*first);
  }
  const uint64_t before = HeapBytes();
  for (int i = 0; i < kLocks; ++i) {
    auto lock = std::make_unique<TypeParam>();
    std::lock_guard held(*lock);
  }
  // A block kept for each lock would be some 20 bytes or more each.
  EXPECT_LT(HeapBytes(), before + kLocks * 4);
}

// Each thread's exception record is made at its first exception and given back as the thread ends, also for
// threads the C++ library did not start.
DWORD WINAPI ThrowAndCatchOnce(LPVOID) {
  try {
    throw 1;
  } catch (int) {
  }
  return 0;
}

TEST(ThreadExceptionRecord, IsGivenBackAsItsThreadEnds) {
  auto throw_once_on_a_thread = [] {
    HANDLE thread = CreateThread(nullptr, 0, &ThrowAndCatchOnce, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  };
  throw_once_on_a_thread();
  constexpr int kThreads = 2000;
  const uint64_t before = HeapBytes();
  for (int i = 0; i < kThreads; ++i) throw_once_on_a_thread();
  // A record kept for each thread would be 8 bytes or more each.
  EXPECT_LT(HeapBytes(), before + kThreads * 4);
}

}  // namespace

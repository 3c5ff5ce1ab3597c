#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "system_wrappers/condition_variable_wrapper.h"
#include "system_wrappers/critical_section_wrapper.h"
#include "system_wrappers/event_wrapper.h"
#include "system_wrappers/joinable_thread.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"
#include "system_wrappers/rw_lock_wrapper.h"
#include "system_wrappers/shared_mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "system_wrappers/timed_mutex.h"

// Makes the calling thread's allocations through operator new fail while set (refused_new.cc).
void RefuseThreadNews(bool refuse);

namespace {

using namespace ovx_engine;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(EventWrapper, SetWakesOnceAndTimesOut) {
  EventWrapper event;
  event.Set();
  EXPECT_EQ(event.Wait(0), kEventSignaled);
  EXPECT_EQ(event.Wait(0), kEventTimeout);  // auto-reset
  event.Set();
  event.Reset();
  EXPECT_EQ(event.Wait(10), kEventTimeout);

  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    event.Set();
  });
  EXPECT_EQ(event.Wait(kEventInfinite), kEventSignaled);
  setter.join();
}

TEST(EventWrapper, SecondTimerReplacesTheFirst) {
  EventWrapper event;
  ASSERT_TRUE(event.StartTimer(false, 10));
  ASSERT_TRUE(event.StartTimer(false, 60'000));
  EXPECT_EQ(event.Wait(100), kEventTimeout);
  ASSERT_TRUE(event.StartTimer(true, 1));
  EXPECT_EQ(event.Wait(120'000), kEventSignaled);  // a hang guard
  // One-shot: it does not come back.
  EXPECT_EQ(event.Wait(30), kEventTimeout);
  ASSERT_TRUE(event.StartTimer(false, 1));
  EXPECT_TRUE(event.StopTimer());
  EXPECT_EQ(event.Wait(30), kEventTimeout);
  // A timer that has come due before a reset is cleared by it, like a set.
  ASSERT_TRUE(event.StartTimer(false, 0));
  event.Reset();
  EXPECT_EQ(event.Wait(0), kEventTimeout);
}

TEST(ConditionVariableWrapper, ZeroTimeoutReturnsWithTheLockHeld) {
  CriticalSectionWrapper cs;
  ConditionVariableWrapper cv;
  cs.Enter();
  EXPECT_FALSE(cv.SleepCS(cs, 0));
  // Still ours: another thread cannot take it until we leave.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    cs.Enter();
    taken = true;
    cs.Leave();
  });
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(taken);
  cs.Leave();
  other.join();
  EXPECT_TRUE(taken);
}

TEST(ConditionVariableWrapper, WakeAllReleasesEveryWaiter) {
  CriticalSectionWrapper cs;
  ConditionVariableWrapper cv;
  bool go = false;
  int woken = 0;
  std::vector<std::thread> waiters;
  waiters.reserve(4);
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      CriticalSectionScoped lock(cs);
      while (!go) cv.SleepCS(cs, 20'000);
      ++woken;
    });
  }
  {
    CriticalSectionScoped lock(cs);
    go = true;
    cv.WakeAll();
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 4);
}

TEST(RWLockWrapper, ReadersShareWritersExclude) {
  RWLockWrapper lock;
  std::atomic<int> readers{0};
  std::atomic<int> max_readers{0};
  std::atomic<bool> overlap{false};
  std::atomic<int> writers{0};
  std::vector<std::thread> threads;
  threads.reserve(6);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) {
        if (i % 3 == 0) {
          lock.LockExclusive();
          if (++writers != 1 || readers != 0) overlap = true;
          --writers;
          lock.UnlockExclusive();
        } else {
          lock.LockShared();
          const int r = ++readers;
          if (writers != 0) overlap = true;
          int m = max_readers;
          while (r > m && !max_readers.compare_exchange_weak(m, r)) {
          }
          --readers;
          lock.UnlockShared();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
}

TEST(RWLockWrapper, WaitingWriterGoesBeforeNewReaders) {
  RWLockWrapper lock;
  lock.LockShared();  // a reader holds it
  std::atomic<int> order{0};
  std::atomic<int> writer_at{0}, reader_at{0};
  std::thread writer([&] {
    lock.LockExclusive();
    writer_at = ++order;
    lock.UnlockExclusive();
  });
  while (lock.WritersWaiting() == 0) std::this_thread::sleep_for(milliseconds(1));
  std::thread reader([&] {
    lock.LockShared();
    reader_at = ++order;
    lock.UnlockShared();
  });
  while (lock.ReadersWaiting() == 0) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(order, 0);  // both wait: the new reader queues behind the writer
  lock.UnlockShared();
  writer.join();
  reader.join();
  EXPECT_EQ(writer_at, 1);
  EXPECT_EQ(reader_at, 2);
}

TEST(SharedMutex, TryLocksAnswerForWhatIsHeld) {
  SharedMutex lock;
  // What each kind of try finds while nothing, a reader or a writer holds the lock, asked from another thread
  // (the lock is not re-entrant).
  auto tries = [&](bool& exclusive, bool& shared) {
    std::thread([&] {
      exclusive = lock.try_lock();
      if (exclusive) lock.unlock();
      shared = lock.try_lock_shared();
      if (shared) lock.unlock_shared();
    }).join();
  };
  bool exclusive = false, shared = false;
  tries(exclusive, shared);
  EXPECT_TRUE(exclusive);
  EXPECT_TRUE(shared);
  {
    std::shared_lock reader(lock);
    tries(exclusive, shared);
    EXPECT_FALSE(exclusive);
    EXPECT_TRUE(shared);
  }
  {
    std::unique_lock writer(lock);
    tries(exclusive, shared);
    EXPECT_FALSE(exclusive);
    EXPECT_FALSE(shared);
  }
  tries(exclusive, shared);
  EXPECT_TRUE(exclusive);
  EXPECT_TRUE(shared);
}

TEST(SharedMutex, ReadersShareWritersExclude) {
  SharedMutex lock;
  std::atomic<int> readers{0}, writers{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  threads.reserve(6);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 500; ++k) {
        if (i % 3 == 0) {
          std::unique_lock writer(lock);
          if (++writers != 1 || readers != 0) overlap = true;
          --writers;
        } else {
          std::shared_lock reader(lock);
          ++readers;
          if (writers != 0) overlap = true;
          --readers;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
}

TEST(Mutex, ExcludesAndHandsOverThroughTheConditionVariable) {
  Mutex lock;
  ConditionVariable changed;
  int count = 0;  // plain: only the lock keeps the increments whole
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        std::lock_guard guard(lock);
        ++count;
        changed.notify_all();
      }
    });
  }
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return count == 8000; });
    EXPECT_TRUE(guard.owns_lock());
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 8000);
}

TEST(Mutex, TimedWaitsEndAtTheirTimeWithTheLockHeld) {
  Mutex lock;
  ConditionVariable never;
  std::unique_lock guard(lock);
  const auto start = steady_clock::now();
  EXPECT_EQ(never.wait_for(guard, milliseconds(30)), std::cv_status::timeout);
  EXPECT_GE(steady_clock::now() - start, milliseconds(30));
  EXPECT_FALSE(never.wait_for(guard, milliseconds(5), [] { return false; }));
  EXPECT_EQ(never.wait_until(guard, steady_clock::now() - milliseconds(1)), std::cv_status::timeout);
#if defined(_WIN32)
  // The longest waits callers write for "ever" do not overflow into the past (the standard library's own
  // condition variable elsewhere makes no such promise).
  EXPECT_TRUE(never.wait_for(guard, std::chrono::hours::max(), [] { return true; }));
#endif
  EXPECT_TRUE(guard.owns_lock());
  std::thread([&] { EXPECT_FALSE(lock.try_lock()); }).join();
  // A notification ends a long wait.
  bool ready = false;
  std::thread notifier([&] {
    std::lock_guard other(lock);
    ready = true;
    never.notify_one();
  });
  EXPECT_TRUE(never.wait_for(guard, std::chrono::hours(1), [&] { return ready; }));
  guard.unlock();
  notifier.join();
}

TEST(TimedMutex, ExcludesAndTimedTriesEndAtTheirTimeOrAtTheRelease) {
  ovx_engine::TimedMutex lock;
  int count = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        std::lock_guard guard(lock);
        ++count;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 8000);

  std::unique_lock held(lock);
  std::thread([&] {
    EXPECT_FALSE(lock.try_lock());
    const auto start = steady_clock::now();
    std::unique_lock<ovx_engine::TimedMutex> waiting(lock, std::defer_lock);
    EXPECT_FALSE(waiting.try_lock_for(milliseconds(30)));
    EXPECT_GE(steady_clock::now() - start, milliseconds(30));
  }).join();
  // A release during the wait hands the lock over.
  std::atomic<bool> waiting{false};
  std::thread taker([&] {
    waiting = true;
    std::unique_lock<ovx_engine::TimedMutex> taken(lock, std::defer_lock);
    EXPECT_TRUE(taken.try_lock_for(std::chrono::hours(1)));
  });
  while (!waiting) std::this_thread::yield();
  held.unlock();
  taker.join();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(CallOnce, RunsOnceForConcurrentCallersAndAgainAfterAThrow) {
  ovx_engine::OnceFlag flag;
  std::atomic<int> runs{0};
  std::atomic<int> saw_done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      ovx_engine::CallOnce(flag, [&] {
        std::this_thread::sleep_for(milliseconds(10));
        ++runs;
      });
      // Every caller returns after the one run has finished.
      if (runs == 1) ++saw_done;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(saw_done, 8);

  ovx_engine::OnceFlag throwing;
  EXPECT_THROW(ovx_engine::CallOnce(throwing, [] { throw std::bad_alloc(); }), std::bad_alloc);
  int second = 0;
  ovx_engine::CallOnce(throwing, [&] { ++second; });
  ovx_engine::CallOnce(throwing, [&] { ++second; });
  EXPECT_EQ(second, 1);
}

TEST(RecursiveMutex, OwnerReentersOthersWaitForTheLastUnlock) {
  RecursiveMutex lock;
  auto other_takes = [&] {
    bool took = false;
    std::thread([&] {
      took = lock.try_lock();
      if (took) lock.unlock();
    }).join();
    return took;
  };
  lock.lock();
  EXPECT_TRUE(lock.try_lock());
  {
    std::lock_guard again(lock);
    EXPECT_FALSE(other_takes());
  }
  lock.unlock();
  EXPECT_FALSE(other_takes());
  lock.unlock();
  EXPECT_TRUE(other_takes());
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) {
        std::lock_guard outer(lock);
        std::lock_guard inner(lock);
        if (++inside != 1) overlap = true;
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
}

// A body runs to its end on a thread of its own: joined, its work is seen; detached, it still ends and
// frees what it holds. Only the thread itself is current.
TEST(JoinableThread, RunsItsBodyJoinedOrDetached) {
  std::atomic<bool> inside_current{false};
  int result = 0;
  auto owned = std::make_unique<int>(7);  // a body that can only be moved
  JoinableThread thread([&, owned = std::move(owned)]() mutable {
    inside_current = true;
    result = *owned * 6;
  });
  ASSERT_TRUE(thread.joinable());
  EXPECT_FALSE(thread.is_current());
  JoinableThread moved = std::move(thread);
  EXPECT_FALSE(thread.joinable());
  moved.join();
  EXPECT_FALSE(moved.joinable());
  EXPECT_EQ(result, 42);

  JoinableThread self;
  std::atomic<bool> seen_self{false};
  Mutex lock;
  {
    std::lock_guard hold(lock);  // the thread waits until `self` holds it
    self = JoinableThread([&] {
      std::lock_guard wait(lock);
      seen_self = self.is_current();
    });
  }
  self.join();
  EXPECT_TRUE(seen_self);

  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  std::atomic<bool> done{false};
  JoinableThread([token = std::move(token), &done] { done = true; }).detach();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!watch.expired() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(done);
  EXPECT_TRUE(watch.expired());
}

TEST(ThreadWrapper, RunsUntilStoppedAndKeepsItsName) {
  std::atomic<int> calls{0};
  const std::string long_name(100, 'n');
  ThreadWrapper thread(
      [&] {
        ++calls;
        std::this_thread::sleep_for(milliseconds(1));
        return true;
      },
      kNormalPriority, long_name.c_str());
  EXPECT_EQ(thread.name(), std::string(63, 'n'));
  uint32_t id = 0;
  ASSERT_TRUE(thread.Start(id));
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_FALSE(thread.Start());  // already running
  while (calls < 3) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(thread.Stop());
  const int after = calls;
  std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(calls, after);
  EXPECT_FALSE(thread.IsRunning());
  // A stopped thread can start again.
  ASSERT_TRUE(thread.Start());
  while (calls == after) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(thread.Stop());
}

TEST(ThreadWrapper, EndsWhenTheFunctionSaysSoAtAnyPriority) {
  for (int priority : {0, 1, 5, 6}) {
    std::atomic<int> calls{0};
    ThreadWrapper thread([&] { return ++calls < 2; }, priority, nullptr);
    ASSERT_TRUE(thread.Start());
    while (thread.IsRunning()) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(thread.Stop());
  }
  ThreadWrapper never_started(static_cast<ThreadRunFunction>(nullptr), nullptr, kNormalPriority, "idle");
  EXPECT_TRUE(never_started.Stop());
}

// A thread that cannot be made for want of memory is a false Start, as for any other reason, and the next
// Start makes it.
TEST(ThreadWrapper, AStartWithoutMemoryReturnsFalseAndTheNextOneStarts) {
  std::atomic<int> calls{0};
  ThreadWrapper thread([&] { return ++calls < 3; }, kNormalPriority, "refused");
  bool started = true;
  bool threw = false;
  RefuseThreadNews(true);
  try {
    started = thread.Start();
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  RefuseThreadNews(false);
  EXPECT_FALSE(threw);
  EXPECT_FALSE(started);
  EXPECT_FALSE(thread.IsRunning());
  ASSERT_TRUE(thread.Start());
  while (thread.IsRunning()) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(thread.Stop());
}

// A unit of work that runs out of memory is dropped and the thread goes on with the next one.
TEST(ThreadWrapper, LivesThroughARunThatFindsNoMemory) {
  std::atomic<int> calls{0};
  ThreadWrapper thread(
      [&] {
        if (++calls <= 2) throw std::bad_alloc();
        return calls < 4;
      },
      kNormalPriority, "short");
  ASSERT_TRUE(thread.Start());
  while (thread.IsRunning()) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(calls, 4);
  EXPECT_TRUE(thread.Stop());
}

TEST(ThreadWrapper, SetNotAliveEndsTheLoop) {
  std::atomic<bool> entered{false};
  ThreadWrapper thread(
      [&] {
        entered = true;
        std::this_thread::sleep_for(milliseconds(1));
        return true;
      },
      kLowPriority, "worker");
  ASSERT_TRUE(thread.Start());
  while (!entered) std::this_thread::sleep_for(milliseconds(1));
  thread.SetNotAlive();
  while (thread.IsRunning()) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(thread.Stop());
  const int cpus[] = {0};
  EXPECT_FALSE(thread.SetAffinity(cpus));  // no thread any more
}

// A thread cannot wait for itself: Stop from its own run function ends the loop and says false, also while a
// Stop from outside holds the wrapper and waits for the thread; and a wrapper destroyed from its own run
// function leaves the thread to end on what it holds, not in freed memory.
TEST(ThreadWrapper, StopFromItsOwnThreadEndsTheLoopWithoutWaiting) {
  ovx_test::WithinHangGuard("ThreadWrapper.StopFromItsOwnThreadEndsTheLoopWithoutWaiting", [] {
    for (const bool outside_stop : {false, true}) {
      SCOPED_TRACE(outside_stop);
      std::atomic<int> calls{0};
      std::atomic<int> own_stop{-1};
      std::atomic<bool> stopping{false};
      ThreadWrapper* self = nullptr;
      ThreadWrapper thread(
          [&] {
            ++calls;
            if (outside_stop) {
              while (!stopping) std::this_thread::sleep_for(milliseconds(1));
              std::this_thread::sleep_for(milliseconds(20));  // the outside Stop holds the wrapper by now
            }
            EXPECT_TRUE(self->IsCurrentThread());
            own_stop = self->Stop() ? 1 : 0;
            return true;
          },
          kNormalPriority, "self");
      self = &thread;
      EXPECT_FALSE(thread.IsCurrentThread());
      ASSERT_TRUE(thread.Start());
      if (outside_stop) {
        stopping = true;
        EXPECT_TRUE(thread.Stop());
      } else {
        ASSERT_TRUE(ovx_test::WaitUntil([&] { return !thread.IsRunning(); }));
        EXPECT_TRUE(thread.Stop());  // joined from outside
      }
      EXPECT_EQ(own_stop, 0);
      EXPECT_EQ(calls, 1);
    }

    struct Ended {
      std::atomic<bool>* flag;
      ~Ended() { *flag = true; }
    };
    std::atomic<bool> ended{false};
    std::atomic<bool> go{false};
    std::atomic<int> calls{0};
    std::shared_ptr<Ended> marker(new Ended{&ended});
    std::unique_ptr<ThreadWrapper> owner;
    owner = std::make_unique<ThreadWrapper>(
        [&, marker] {
          ++calls;
          while (!go) std::this_thread::sleep_for(milliseconds(1));
          owner.reset();
          return true;
        },
        kNormalPriority, "owner");
    marker.reset();  // the run function holds the only one
    ASSERT_TRUE(owner->Start());
    go = true;
    // The function, and the marker with it, goes when the thread ends.
    ASSERT_TRUE(ovx_test::WaitUntil([&] { return ended.load(); }));
    EXPECT_EQ(calls, 1);
  });
}

}  // namespace

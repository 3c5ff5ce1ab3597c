#include "system_wrappers/serving_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/simulated_clock.h"
#include "support/wait.h"

namespace ovx_engine {
namespace {

using ovx_test::WaitUntil;

constexpr ServingThreads::Options kOptions{"ServingTest", kNormalPriority, 50};

// Counts its rounds and does one unit of the work it was given in each; a round can be held inside until
// released, made to throw, ask to be served again after a while, or leave the pool from inside itself.
class Member : public ServingThreads::Member {
 public:
  Round Serve() override {
    // Two rounds of one member at once would break every member's single consumer.
    if (running_.fetch_add(1) != 0) overlapped_ = true;
    struct Out {
      std::atomic<int>& running;
      ~Out() { running.fetch_sub(1); }
    } out{running_};
    std::unique_lock lock(mutex_);
    ++rounds_;
    inside_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    inside_ = false;
    ++ended_;
    if (leave_from_ != nullptr) {
      ServingThreads* threads = std::exchange(leave_from_, nullptr);
      const bool rejoin = std::exchange(rejoin_, false);
      lock.unlock();
      left_inside_ = threads->Leave(*this);
      if (rejoin) {
        uint32_t id = 0;
        rejoined_ = threads->Join(*this, id) == ServingThreads::Joined::kYes;
      }
      lock.lock();
      changed_.wait(lock, [this] { return !hold_after_leaving_; });
    }
    if (throws_) throw std::runtime_error("round failed");
    if (work_ > 0) --work_;
    return {.worked = work_ > 0, .due_in_ms = due_in_ms_};
  }
  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
  }
  void Throw() {
    std::lock_guard lock(mutex_);
    throws_ = true;
  }
  void Give(int units) {
    std::lock_guard lock(mutex_);
    work_ += units;
  }
  void DueIn(uint32_t ms) {
    std::lock_guard lock(mutex_);
    due_in_ms_ = ms;
  }
  // With `rejoin`, the round joins again at once (a restart from inside its own work); with `hold`, it stays
  // inside after that until released.
  void LeaveInside(ServingThreads& threads, bool rejoin = false, bool hold = false) {
    std::lock_guard lock(mutex_);
    leave_from_ = &threads;
    rejoin_ = rejoin;
    hold_after_leaving_ = hold;
  }
  void ReleaseAfterLeaving() {
    std::lock_guard lock(mutex_);
    hold_after_leaving_ = false;
    changed_.notify_all();
  }
  bool inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }
  int rounds() {
    std::lock_guard lock(mutex_);
    return rounds_;
  }
  int ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  int work() {
    std::lock_guard lock(mutex_);
    return work_;
  }
  std::atomic<bool> left_inside_{false};
  std::atomic<bool> rejoined_{false};
  std::atomic<bool> overlapped_{false};

 private:
  std::atomic<int> running_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool throws_ = false;
  bool inside_ = false;
  int rounds_ = 0;
  int ended_ = 0;
  int work_ = 0;
  uint32_t due_in_ms_ = kNoTimedWork;
  ServingThreads* leave_from_ = nullptr;
  bool rejoin_ = false;
  bool hold_after_leaving_ = false;
};

// Joins the members in turn, each with a thread to serve it.
void JoinAll(ServingThreads& threads, std::initializer_list<Member*> members) {
  uint32_t id = 0;
  for (Member* member : members) ASSERT_EQ(threads.Join(*member, id), ServingThreads::Joined::kYes);
}

// A round held inside holds its own member and nothing else: once it has run for the stall time by the
// pool's clock, another thread serves the others, with no wake or packet asking for it; the others leave at
// once, the held one only after its round, and the added thread goes away when the round has ended.
TEST(ServingThreads, AHeldRoundHoldsOnlyItsOwnMember) {
  ovx_test::SimulatedClock clock;
  ServingThreads threads(kOptions, clock);
  Member held, other, third;
  JoinAll(threads, {&held, &other, &third});
  ASSERT_TRUE(WaitUntil([&] { return held.rounds() > 0 && other.rounds() > 0 && third.rounds() > 0; }));
  // Idle for a while, so that nothing but the held round's start has the watch look again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kOptions.stalled_ms));
  held.Hold(true);
  threads.Wake();
  ASSERT_TRUE(WaitUntil([&] { return held.inside(); }));

  // Work that came before the round was old: it waits, and nothing is added for a young round.
  other.Give(3);
  third.Give(3);
  threads.Wake();
  EXPECT_EQ(threads.threads(), 1u);
  clock.AdvanceMs(kOptions.stalled_ms);
  EXPECT_TRUE(WaitUntil([&] { return other.work() == 0 && third.work() == 0; }));
  EXPECT_EQ(threads.threads(), 2u);
  threads.Wake();  // a free thread serves the rest: none more
  EXPECT_EQ(threads.threads(), 2u);

  EXPECT_TRUE(threads.Leave(other));
  std::atomic<bool> left{false};
  std::thread leaver([&] {
    EXPECT_TRUE(threads.Leave(held));
    // Leave came back after the round, never during it.
    EXPECT_EQ(held.ended(), held.rounds());
    left = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return held.inside(); }));
  EXPECT_FALSE(left.load());
  held.Hold(false);
  leaver.join();
  EXPECT_TRUE(left.load());
  const int held_rounds = held.rounds();

  // With the round over, one thread is enough for the member left, without a wake to tell it so.
  EXPECT_TRUE(WaitUntil([&] { return threads.threads() == 1u; }));
  third.Give(2);
  threads.Wake();
  EXPECT_TRUE(WaitUntil([&] { return third.work() == 0; }));
  EXPECT_TRUE(threads.Leave(third));
  EXPECT_EQ(threads.threads(), 0u);
  EXPECT_EQ(held.rounds(), held_rounds);  // never served after it left
}

// Between passes the thread waits for a wake or a member's timed work and for nothing else; a wake that
// comes while the pass is inside another member's round, after the pass has been to the woken member, is
// not lost.
TEST(ServingThreads, PassesOnAWakeOrAtTheTimeAMemberAskedFor) {
  ovx_test::SimulatedClock clock;
  ServingThreads threads(kOptions, clock);
  Member woken, held;
  held.Hold(true);
  JoinAll(threads, {&woken, &held});
  ASSERT_TRUE(WaitUntil([&] { return held.inside(); }));
  const int first_rounds = woken.rounds();
  EXPECT_GE(first_rounds, 1);
  woken.Give(2);
  threads.Wake();
  held.Hold(false);
  EXPECT_TRUE(WaitUntil([&] { return woken.work() == 0; }));

  // Idle: no round at all until the next wake, however long the members wait.
  const int idle_rounds = woken.rounds();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(woken.rounds(), idle_rounds);
  threads.Wake();
  EXPECT_TRUE(WaitUntil([&] { return woken.rounds() > idle_rounds; }));

  // Timed work brings the rounds back with no wake.
  woken.DueIn(20);
  threads.Wake();
  const int timed = woken.rounds();
  EXPECT_TRUE(WaitUntil([&] {
    clock.AdvanceMs(20);
    return woken.rounds() >= timed + 3;
  }));
  EXPECT_TRUE(threads.Leave(woken));
  EXPECT_TRUE(threads.Leave(held));
  EXPECT_EQ(threads.threads(), 0u);
}

// A member that leaves from inside its own round is not waited for by itself: Leave returns at once, the
// member is served no more, the others go on, and when it was the last the pool ends and starts again.
TEST(ServingThreads, AMemberLeavesFromInsideItsOwnRound) {
  ovx_test::SimulatedClock clock;
  ServingThreads threads(kOptions, clock);
  Member leaving, other;
  uint32_t id = 0;
  JoinAll(threads, {&leaving, &other});
  leaving.LeaveInside(threads);
  threads.Wake();
  ASSERT_TRUE(WaitUntil([&] { return leaving.left_inside_.load(); }));
  const int left_rounds = leaving.rounds();
  other.Give(3);
  threads.Wake();
  EXPECT_TRUE(WaitUntil([&] { return other.work() == 0; }));
  EXPECT_EQ(leaving.rounds(), left_rounds);
  EXPECT_TRUE(threads.Leave(leaving));  // gone already: harmless

  // The last member out from inside its round: the pool's thread ends without joining itself.
  other.LeaveInside(threads);
  threads.Wake();
  ASSERT_TRUE(WaitUntil([&] { return other.left_inside_.load(); }));
  EXPECT_EQ(threads.threads(), 0u);
  Member again;
  again.Give(2);
  ASSERT_EQ(threads.Join(again, id), ServingThreads::Joined::kYes);
  EXPECT_TRUE(WaitUntil([&] { return again.work() == 0; }));
  EXPECT_TRUE(threads.Leave(again));
}

// A member that leaves and joins again from inside its own round (a queue restarted by its own work) is in that
// round still: no other thread serves it until the round has returned, and a Leave from elsewhere waits for it.
// Here it is the only member, so its leaving retires the pool's thread and its joining starts a new one.
TEST(ServingThreads, AMemberBackFromInsideItsRoundIsServedByThatRoundAlone) {
  ovx_test::SimulatedClock clock;
  ServingThreads threads(kOptions, clock);
  Member restarting;
  uint32_t id = 0;
  ASSERT_EQ(threads.Join(restarting, id), ServingThreads::Joined::kYes);
  ASSERT_TRUE(WaitUntil([&] { return restarting.rounds() > 0; }));
  restarting.LeaveInside(threads, true, true);
  threads.Wake();
  ASSERT_TRUE(WaitUntil([&] { return restarting.rejoined_.load(); }));
  EXPECT_TRUE(restarting.left_inside_.load());
  // The new thread has come and found the member in its round (a few milliseconds would show it otherwise).
  threads.Wake();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(restarting.overlapped_.load());
  std::atomic<bool> left{false};
  std::thread leaver([&] {
    EXPECT_TRUE(threads.Leave(restarting));
    left = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(left.load()) << "a Leave from elsewhere waits for the round";
  restarting.ReleaseAfterLeaving();
  leaver.join();
  EXPECT_FALSE(restarting.overlapped_.load());
  EXPECT_EQ(threads.threads(), 0u);
}

// The stall watch looks at a pool again when it comes back onto the watch's list: a round that was held before the
// pool's members fell to one and rose again still gives the others a thread, with no wake asking for it. Another
// pool keeps the watch running meanwhile.
TEST(ServingThreads, ARoundHeldWhileThePoolLeftTheWatchIsStillNoticed) {
  ovx_test::SimulatedClock clock;
  ServingThreads keeper(kOptions, clock);
  Member idle_a, idle_b;
  uint32_t id = 0;
  JoinAll(keeper, {&idle_a, &idle_b});

  ServingThreads threads(kOptions, clock);
  Member held, other, third;
  JoinAll(threads, {&held, &other, &third});
  ASSERT_TRUE(WaitUntil([&] { return held.rounds() > 0 && other.rounds() > 0 && third.rounds() > 0; }));
  held.Hold(true);
  threads.Wake();
  ASSERT_TRUE(WaitUntil([&] { return held.inside(); }));
  // Down to the held member alone, and long enough for the watch to have looked and found nothing to watch.
  EXPECT_TRUE(threads.Leave(third));
  EXPECT_TRUE(threads.Leave(other));
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kOptions.stalled_ms));
  // Back to two: the held round is old by the pool's clock, and the other member's work goes on another thread.
  other.Give(3);
  ASSERT_EQ(threads.Join(other, id), ServingThreads::Joined::kYes);
  clock.AdvanceMs(kOptions.stalled_ms);
  EXPECT_TRUE(WaitUntil([&] { return other.work() == 0; }));
  EXPECT_EQ(threads.threads(), 2u);
  EXPECT_TRUE(threads.Leave(other));
  held.Hold(false);
  EXPECT_TRUE(threads.Leave(held));
  EXPECT_TRUE(keeper.Leave(idle_a));
  EXPECT_TRUE(keeper.Leave(idle_b));
}

// A round that throws is counted and loses only itself: the member is served again after a pause, with no
// wake, and so are the others.
TEST(ServingThreads, AThrowingRoundIsCountedAndThePassGoesOn) {
  ovx_test::SimulatedClock clock;
  ServingThreads threads(kOptions, clock);
  Member failing, other;
  failing.Throw();
  JoinAll(threads, {&failing, &other});
  EXPECT_TRUE(WaitUntil([&] { return failing.rounds() >= 5 && other.rounds() >= 5; }));
  EXPECT_TRUE(threads.Leave(failing));
  EXPECT_GE(threads.failed_rounds(), 5u);
  EXPECT_EQ(threads.failed_rounds(), static_cast<uint64_t>(failing.ended()));
  EXPECT_TRUE(threads.Leave(other));
  EXPECT_EQ(threads.threads(), 0u);
  // Leaving twice, or a member that never came, is harmless.
  EXPECT_TRUE(threads.Leave(other));
}

}  // namespace
}  // namespace ovx_engine

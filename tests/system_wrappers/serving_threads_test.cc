#include "system_wrappers/serving_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/simulated_clock.h"
#include "support/wait.h"

namespace ovx_engine {
namespace {

using ovx_test::WaitUntil;

constexpr ServingThreads::Options kOptions{"ServingTest", kNormalPriority, 1, 50};

// Counts its rounds; a round can be held inside until released, or made to throw.
class Member : public ServingThreads::Member {
 public:
  bool Serve() override {
    std::unique_lock lock(mutex_);
    ++rounds_;
    inside_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    inside_ = false;
    ++ended_;
    if (throws_) throw std::runtime_error("round failed");
    return false;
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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool throws_ = false;
  bool inside_ = false;
  int rounds_ = 0;
  int ended_ = 0;
};

// A round held inside holds its own member and nothing else: once it has run for the stall time a wake gives
// the others a thread, the others leave at once, the held one leaves only after its round, and the added
// thread goes away when the round ends.
TEST(ServingThreads, AHeldRoundHoldsOnlyItsOwnMember) {
  ovx_test::SimulatedClock clock;
  ServingThreads threads(kOptions, clock);
  Member held, other, third;
  held.Hold(true);
  uint32_t id = 0;
  ASSERT_EQ(threads.Join(held, id), ServingThreads::Joined::kYes);
  ASSERT_EQ(threads.Join(other, id), ServingThreads::Joined::kYes);
  ASSERT_EQ(threads.Join(third, id), ServingThreads::Joined::kYes);
  ASSERT_TRUE(WaitUntil([&] { return held.inside(); }));

  threads.Wake();  // the round is young: nothing is added
  EXPECT_EQ(threads.threads(), 1u);
  clock.AdvanceMs(kOptions.stalled_ms);
  threads.Wake();
  EXPECT_EQ(threads.threads(), 2u);
  threads.Wake();  // a free thread now serves the rest: none more
  EXPECT_EQ(threads.threads(), 2u);
  const int before = other.rounds();
  EXPECT_TRUE(WaitUntil([&] { return other.rounds() >= before + 3 && third.rounds() >= 3; }));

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

  // With the round over, one thread is enough for the member left.
  EXPECT_TRUE(WaitUntil([&] {
    threads.Wake();
    return threads.threads() == 1u;
  }));
  const int third_before = third.rounds();
  EXPECT_TRUE(WaitUntil([&] { return third.rounds() > third_before; }));
  EXPECT_TRUE(threads.Leave(third));
  EXPECT_EQ(threads.threads(), 0u);
  EXPECT_EQ(held.rounds(), held_rounds);  // never served after it left
}

// A round that throws is counted and loses only itself: the member is served again and so are the others.
TEST(ServingThreads, AThrowingRoundIsCountedAndThePassGoesOn) {
  ovx_test::SimulatedClock clock;
  ServingThreads threads(kOptions, clock);
  Member failing, other;
  failing.Throw();
  uint32_t id = 0;
  ASSERT_EQ(threads.Join(failing, id), ServingThreads::Joined::kYes);
  ASSERT_EQ(threads.Join(other, id), ServingThreads::Joined::kYes);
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

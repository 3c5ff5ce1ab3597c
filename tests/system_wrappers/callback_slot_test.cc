/*
 * Checks how CallbackSlot ends its calls: Clear from another thread waits for the running call,
 * while Clear from inside the callback returns. Observer's flags let a test hold a call open and
 * see how far it got.
 */
#include "system_wrappers/callback_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using ovx_engine::CallbackSlot;
using std::chrono::milliseconds;

struct Observer {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  void Notify() {
    inside = true;
    while (!release) std::this_thread::sleep_for(milliseconds(1));
    // Counted after the release, so a count of 1 means the call ran to its end.
    ++calls;
    inside = false;
  }
};

TEST(CallbackSlot, EmptySlotCallsNothing) {
  CallbackSlot<Observer> slot;
  EXPECT_FALSE(slot.IsSet());
  EXPECT_FALSE(slot.Invoke([](Observer&) { FAIL(); }));
}

TEST(CallbackSlot, ClearWaitsForTheRunningCall) {
  Observer observer;
  CallbackSlot<Observer> slot(&observer);
  std::thread caller([&] { slot.Invoke([](Observer& o) { o.Notify(); }); });
  while (!observer.inside) std::this_thread::sleep_for(milliseconds(1));

  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    slot.Clear();
    cleared = true;
  });
  // Gives Clear time to return too early; a clearer that starts late cannot fail the check.
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_FALSE(cleared);  // the call is still running
  observer.release = true;
  clearer.join();
  EXPECT_TRUE(cleared);
  EXPECT_EQ(observer.calls, 1);
  EXPECT_FALSE(slot.Invoke([](Observer& o) { o.Notify(); }));
  caller.join();
}

TEST(CallbackSlot, CallbackMayClearItsOwnSlot) {
  Observer observer;
  // Released beforehand, since no other thread is there to let Notify go on.
  observer.release = true;
  CallbackSlot<Observer> slot(&observer);
  EXPECT_TRUE(slot.Invoke([&](Observer& o) {
    o.Notify();
    slot.Clear();
  }));
  EXPECT_FALSE(slot.IsSet());
}

}  // namespace

#pragma once
#include <chrono>
#include <thread>

namespace ovx_test {

// How long a test waits for something that must happen before it takes the program for hung. It is only a hang
// guard, never an expectation of speed: the sanitizers and emulators run the same work many times slower, more
// so on a busy machine.
inline constexpr std::chrono::seconds kHangGuard{120};

// Polls `done` until it holds or the guard runs out; returns whether it holds.
template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds guard = kHangGuard) {
  const auto give_up = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace ovx_test

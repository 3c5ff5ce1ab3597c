#pragma once
#include <chrono>
#include <cstdlib>
#include <thread>

namespace ovx_test {

// Whether the test runs on an emulated processor (the test runner says so through OVX_TEST_EMULATED): the same
// work takes ten to fifty times as long there, more on a busy machine.
inline bool RunsEmulated() {
  const char* emulated = std::getenv("OVX_TEST_EMULATED");
  return emulated != nullptr && *emulated != '\0' && *emulated != '0';
}

// How long a test waits for something that must happen before it takes the program for hung. It is only a hang
// guard, never an expectation of speed: the sanitizers and emulators run the same work many times slower, more
// so on a busy machine, and under an emulator the guard is ten times longer.
inline const std::chrono::seconds kHangGuard{RunsEmulated() ? 1200 : 120};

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

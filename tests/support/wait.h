#pragma once
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// Runs `body` on a thread of its own and waits for it within the hang guard. A body that hangs (a thread that
// waits for itself) ends the program with a failure instead of stalling the run: such a thread can be neither
// joined nor left behind for the destructors of what it uses.
template <class Body>
void WithinHangGuard(const char* what, Body body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([body, done]() mutable {
    body();
    *done = true;
  }).detach();
  if (!WaitUntil([&] { return done->load(); })) {
    std::fprintf(stderr, "%s: hung for %lld s\n", what, static_cast<long long>(kHangGuard.count()));
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

}  // namespace ovx_test

#include "api/process_exit.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace ovx_api {
namespace {

// Plain atomics, never destroyed: the handler and the engine's threads use them while statics go.
constinit std::atomic<bool> exiting{false};
constinit std::atomic<int32_t> running{0};
constinit std::atomic<bool> watching{false};

void OnProcessExit() {
  exiting.store(true);
  // A call already in the application finishes first; one that blocks (or called exit() itself) is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitWaitMs);
  while (running.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

void WatchProcessExit() {
  if (!watching.exchange(true)) std::atexit(OnProcessExit);
}

ApplicationCall::ApplicationCall() {
  running.fetch_add(1);
  allowed_ = !exiting.load();
}

ApplicationCall::~ApplicationCall() { running.fetch_sub(1); }

}  // namespace ovx_api

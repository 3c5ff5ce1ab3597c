#pragma once
// For tests of calls that must not hang: a hang leaves threads that can never be joined, so the watchdog names
// the case that did not finish within the limit and ends the process. The limit is generous for a loaded
// machine; nothing depends on speed.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace ovx_test {

class Watchdog {
 public:
  static constexpr std::chrono::seconds kLimit{120};

  explicit Watchdog(std::string what) : what_(std::move(what)), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void Watch() {
    std::unique_lock<std::mutex> guard(lock_);
    if (wake_.wait_until(guard, std::chrono::steady_clock::now() + kLimit, [this] { return done_; })) return;
    std::fprintf(stderr, "hung: %s\n", what_.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  }

  const std::string what_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace ovx_test

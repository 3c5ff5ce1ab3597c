#pragma once
// An application may call exit() while a call runs. Its exit handlers run first, then its statics are
// destroyed while the engine's threads still work: a packet function called then would write into freed
// memory of the application. From the first init on, an exit handler closes the way into the application's
// packet functions and waits (briefly) for those running to return.
#include <cstdint>

namespace ovx_api {

// Registers the exit handler, once in the process.
void WatchProcessExit();

// Held around a call into the application; false once the process is exiting, and the call is not made.
class ApplicationCall {
 public:
  ApplicationCall();
  ~ApplicationCall();
  ApplicationCall(const ApplicationCall&) = delete;
  ApplicationCall& operator=(const ApplicationCall&) = delete;
  explicit operator bool() const { return allowed_; }

 private:
  bool allowed_;
};

// The longest the exit handler waits for running calls: one that blocks must not hold the process up for long.
inline constexpr int64_t kExitWaitMs = 1000;

}  // namespace ovx_api

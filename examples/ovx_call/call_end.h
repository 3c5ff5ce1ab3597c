#pragma once
// When the wait for a call's last pictures is over, once sending has ended.
#include <chrono>
#include <cstdint>

namespace call {

// The call is over once every coded picture is in, or when none has come for `quiet` (the time of the last
// repairs), or at `limit`. The encoder codes on a thread of its own: when sending ends its last pictures may
// not be coded yet, so the count of coded pictures counts as final only once it has stood still for
// `settle` (a few picture intervals); before that, the pictures received may equal a count that is still to
// grow, and the call would end without its last picture.
class CallEnd {
 public:
  using Clock = std::chrono::steady_clock;

  CallEnd(Clock::time_point ended, Clock::duration quiet, Clock::duration settle, Clock::duration limit)
      : ended_(ended), quiet_(quiet), settle_(settle), limit_(ended + limit), coded_at_(ended) {}

  // `last_picture`: when the newest picture was received (the epoch when none was).
  bool Over(Clock::time_point now, uint32_t coded, uint32_t received, Clock::time_point last_picture) {
    if (coded != coded_) {
      coded_ = coded;
      coded_at_ = now;
    }
    const bool coding_done = now - coded_at_ >= settle_;
    const Clock::time_point last = last_picture > ended_ ? last_picture : ended_;
    return (coding_done && received >= coded) || now - last >= quiet_ || now >= limit_;
  }

 private:
  Clock::time_point ended_;
  Clock::duration quiet_, settle_;
  Clock::time_point limit_;
  uint32_t coded_ = 0;
  Clock::time_point coded_at_;
};

}  // namespace call

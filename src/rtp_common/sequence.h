#pragma once
// Wrap-around arithmetic of 16-bit RTP sequence numbers and 32-bit time stamps (RFC 3550 A.1).
#include <cstdint>

namespace ovx_rtp {

// a - b wrapped into -32768..32767.
constexpr int32_t SeqDiff(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }
// True when a follows b (less than half the number space ahead).
constexpr bool SeqNewer(uint16_t a, uint16_t b) { return SeqDiff(a, b) > 0; }
// a - b of 32-bit time stamps or millisecond clocks, as a signed difference.
constexpr int32_t TimeDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
constexpr bool TimeNewer(uint32_t a, uint32_t b) { return TimeDiff(a, b) > 0; }

// Extends 16-bit sequence numbers to a 64-bit count, so that maps keyed by them stay ordered across any
// number of wraps. Each new number is placed nearest the last one seen.
class SequenceUnwrapper {
 public:
  int64_t Unwrap(uint16_t seq) {
    if (!started_) {
      started_ = true;
      last_ = seq;
      return last_;
    }
    last_ += SeqDiff(seq, static_cast<uint16_t>(last_));
    return last_;
  }
  // The value Unwrap would give, without moving the reference.
  int64_t Peek(uint16_t seq) const { return started_ ? last_ + SeqDiff(seq, static_cast<uint16_t>(last_)) : seq; }
  void Reset() {
    started_ = false;
    last_ = 0;
  }
  bool started() const { return started_; }

 private:
  bool started_ = false;
  int64_t last_ = 0;
};

}  // namespace ovx_rtp

/*
 * Turns packet timing into a bit rate for the stream being received. OnPacket adds bytes and
 * one-way delay to the current window; Process closes the window after at least a second, derives
 * the queueing delay, moves the rate and reports whether to announce it. Both work on the same
 * window sums, so their calls must not overlap. Configure belongs before the first round, because
 * the rate starts at 0.
 */
#include "netate/rate/rate_controller.h"

#include <algorithm>

namespace ovx_v_netate {
namespace {

constexpr uint32_t kWindowMs = 1000;
constexpr uint32_t kOverusedQueueMs = 150;
constexpr uint32_t kRisingQueueMs = 60;
constexpr uint32_t kCalmQueueMs = 30;
constexpr uint32_t kHoldAfterCutMs = 2000;

}  // namespace

void RateController::Configure(uint32_t start_kbps, uint32_t min_kbps, uint32_t max_kbps) {
  min_kbps_ = std::max<uint32_t>(min_kbps, 32);
  max_kbps_ = max_kbps ? std::max(max_kbps, min_kbps_) : 50000;
  if (start_kbps)
    rate_kbps_ = std::clamp(start_kbps, min_kbps_, max_kbps_);
  else if (rate_kbps_ == 0)
    rate_kbps_ = max_kbps_;
}

void RateController::OnPacket(uint32_t arrival_ms, uint32_t send_ms, uint32_t bytes) {
  if (!started_) {
    started_ = true;
    window_start_ = arrival_ms;
  }
  window_bytes_ += bytes;
  // The two clocks need no common zero: a constant offset is in the mean and in the base alike and
  // cancels in Process.
  const int32_t delay = static_cast<int32_t>(arrival_ms - send_ms);
  delay_sum_ += delay;
  ++delay_count_;
  window_min_ = std::min(window_min_, delay);
}

bool RateController::Process(uint32_t now) {
  if (!started_ || static_cast<int32_t>(now - window_start_) < static_cast<int32_t>(kWindowMs)) return false;
  const uint32_t elapsed = now - window_start_;
  recv_kbps_ = static_cast<uint32_t>(window_bytes_ * 8 / elapsed);
  if (delay_count_ > 0) {
    mins_[next_] = window_min_;
    next_ = (next_ + 1) % kHistory;
    history_ = std::min(history_ + 1, kHistory);
    int32_t base = INT32_MAX;
    for (int i = 0; i < history_; ++i) base = std::min(base, mins_[i]);
    const int64_t mean = delay_sum_ / delay_count_;
    queue_ms_ = static_cast<uint32_t>(std::max<int64_t>(0, mean - base));
  }
  if (delay_count_ > 0) {
    if (queue_ms_ > kOverusedQueueMs) {
      // The old rate is the upper limit, so a cut cannot raise it: 1000 arriving against a rate of
      // 1200 gives 850.
      rate_kbps_ = std::clamp(recv_kbps_ * 85 / 100, min_kbps_, rate_kbps_);
      last_decrease_ = now;
      overuse_kbps_ = recv_kbps_;
    } else if (queue_ms_ > kRisingQueueMs && queue_ms_ > prev_queue_ms_) {
      rate_kbps_ = std::clamp(recv_kbps_ * 95 / 100, min_kbps_, rate_kbps_);
      last_decrease_ = now;
      overuse_kbps_ = recv_kbps_;
    } else if (queue_ms_ < kCalmQueueMs && overuse_kbps_ != 0 && rate_kbps_ * 10 >= overuse_kbps_ * 9 &&
               rate_kbps_ * 10 <= overuse_kbps_ * 11 &&
               static_cast<int32_t>(now - last_decrease_) > static_cast<int32_t>(kHoldAfterCutMs)) {
      // Near the rate at which the queue last built up, probe slowly.
      rate_kbps_ = std::min(max_kbps_, rate_kbps_ + std::max<uint32_t>(rate_kbps_ / 100, 5));
    } else if (queue_ms_<kCalmQueueMs&& static_cast<int32_t>(now - last_decrease_)> static_cast<int32_t>(
                   kHoldAfterCutMs)) {
      // After that cut to 850, 6% gives 901, which is within 10% of 1000, so the branch above then
      // adds only 9.
      rate_kbps_ = std::min(max_kbps_, rate_kbps_ + std::max<uint32_t>(rate_kbps_ * 6 / 100, 20));
    }
  }
  prev_queue_ms_ = queue_ms_;
  window_start_ = now;
  window_bytes_ = 0;
  delay_sum_ = 0;
  delay_count_ = 0;
  window_min_ = INT32_MAX;
  const uint32_t diff = rate_kbps_ > announced_kbps_ ? rate_kbps_ - announced_kbps_ : announced_kbps_ - rate_kbps_;
  // More than 2% off, or over five seconds old. From an announced rate of 0 any nonzero rate
  // qualifies at once.
  if (diff * 50 > announced_kbps_ || static_cast<int32_t>(now - last_announce_) > 5000) {
    announced_kbps_ = rate_kbps_;
    last_announce_ = now;
    return true;
  }
  return false;
}

}  // namespace ovx_v_netate

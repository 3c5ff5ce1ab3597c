#pragma once
// The receive side's rate decision for the stream it receives: queueing delay above the lowest one-way
// delay of the last ten seconds cuts the rate towards what arrives; a short queue lets it climb again.
// Steady delay and random loss leave it alone. The result travels to the peer as TMMBR.
#include <cstdint>

namespace ovx_v_netate {

class RateController {
 public:
  void Configure(uint32_t start_kbps, uint32_t min_kbps, uint32_t max_kbps);
  // `send_ms` is the sender's clock (or the RTP time stamp / 90) carried with the packet.
  void OnPacket(uint32_t arrival_ms, uint32_t send_ms, uint32_t bytes);
  // Runs a decision round when one is due; true when the rate changed enough to be announced.
  bool Process(uint32_t now_ms);
  uint32_t rate_kbps() const { return rate_kbps_; }
  uint32_t recv_kbps() const { return recv_kbps_; }
  uint32_t queue_ms() const { return queue_ms_; }

 private:
  static constexpr int kHistory = 10;
  uint32_t min_kbps_ = 64;
  uint32_t max_kbps_ = 50000;
  uint32_t rate_kbps_ = 0;
  uint32_t announced_kbps_ = 0;
  uint32_t recv_kbps_ = 0;
  uint32_t queue_ms_ = 0;
  uint32_t window_start_ = 0;
  bool started_ = false;
  uint64_t window_bytes_ = 0;
  int64_t delay_sum_ = 0;
  uint32_t delay_count_ = 0;
  int32_t window_min_ = INT32_MAX;
  int32_t mins_[kHistory] = {};
  int history_ = 0;
  int next_ = 0;
  uint32_t last_decrease_ = 0;
  uint32_t last_announce_ = 0;
  uint32_t prev_queue_ms_ = 0;
  uint32_t overuse_kbps_ = 0;  // what arrived when the queue last built up
};

}  // namespace ovx_v_netate

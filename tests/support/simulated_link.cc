#include "support/simulated_link.h"

#include <algorithm>

namespace ovx_test {

SimulatedLink::SimulatedLink(SimulatedClock& clock, uint32_t seed, LinkConfig config)
    : clock_(clock), rng_(seed), config_(config) {}

void SimulatedLink::Enqueue(std::span<const uint8_t> packet, int64_t arrival_us) {
  queue_.push(Packet{arrival_us, order_++, std::vector<uint8_t>(packet.begin(), packet.end())});
}

void SimulatedLink::Send(std::span<const uint8_t> packet) {
  ++stats_.sent;
  const int64_t now = clock_.NowUs();
  if (config_.down) {
    ++stats_.lost;
    return;
  }
  bool lost;
  if (in_burst_) {
    in_burst_ = Chance(config_.burst_stay);
    lost = in_burst_;
  } else {
    in_burst_ = Chance(config_.burst_enter);
    lost = in_burst_ || Chance(config_.loss);
  }
  if (lost) {
    ++stats_.lost;
    return;
  }
  int64_t leave = now;
  if (config_.rate_kbps > 0) {
    const int64_t start = std::max(now, link_free_us_);
    const int64_t backlog_bytes = (start - now) * config_.rate_kbps / 8000;
    if (static_cast<size_t>(backlog_bytes) + packet.size() > config_.queue_bytes) {
      ++stats_.queue_drops;
      return;
    }
    link_free_us_ = start + static_cast<int64_t>(packet.size()) * 8000 / config_.rate_kbps;
    leave = link_free_us_;
  }
  int64_t arrival = leave + config_.delay_ms * 1000;
  if (config_.jitter_ms > 0) arrival += std::uniform_int_distribution<int64_t>(0, config_.jitter_ms * 1000)(rng_);
  if (Chance(config_.reorder)) arrival += config_.reorder_ms * 1000;
  Enqueue(packet, arrival);
  if (Chance(config_.duplicate)) {
    ++stats_.duplicated;
    Enqueue(packet, arrival + 1000);
  }
}

}  // namespace ovx_test

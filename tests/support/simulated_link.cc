/*
 * Settles each packet's fate when it is sent: Send takes it through the outage switch, the loss
 * draws and the bottleneck, then queues a copy under its arrival time, which Deliver hands out
 * once the clock gets there. The draws share one generator, so adding or reordering one changes
 * what a seed reproduces.
 */
#include "support/simulated_link.h"

#include <algorithm>
#include <utility>

namespace ovx_test {

SimulatedLink::SimulatedLink(SimulatedClock& clock, uint32_t seed, LinkConfig config)
    : clock_(clock), rng_(seed), origin_us_(clock.NowUs()) {
  SetConfig(config);
}

void SimulatedLink::SetConfig(const LinkConfig& config) {
  config_ = config;
  ovx_link::CapacitySchedule schedule = config.capacity;
  if (config.rate_kbps > 0) schedule.steps = {{0, config.rate_kbps}};
  bottleneck_.SetSchedule(std::move(schedule), config.queue_ms, config.queue_bytes);
}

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
  // The packet that starts a burst is lost itself; the one that ends it gets through without a
  // draw against `loss`.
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
  const int64_t left = bottleneck_.Admit(now - origin_us_, packet.size());
  if (left < 0) {
    ++stats_.queue_drops;
    return;
  }
  const int64_t leave = left + origin_us_;
  if (bottleneck_.limited()) waits_us_.push_back(leave - now);
  int64_t arrival = leave + config_.delay_ms * 1000;
  if (config_.jitter_ms > 0) arrival += std::uniform_int_distribution<int64_t>(0, config_.jitter_ms * 1000)(rng_);
  if (Chance(config_.reorder)) arrival += config_.reorder_ms * 1000;
  Enqueue(packet, arrival);
  if (Chance(config_.duplicate)) {
    ++stats_.duplicated;
    // The copy comes 1 ms later and takes no room in the bottleneck.
    Enqueue(packet, arrival + 1000);
  }
}

}  // namespace ovx_test

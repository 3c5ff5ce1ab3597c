#pragma once
// A one-way network link in simulated time: random and burst loss, delay with jitter, reordering,
// duplicates, an outage switch and a rate limit with a drop-tail queue. Seeded, so a run repeats exactly.
#include <cstdint>
#include <queue>
#include <random>
#include <span>
#include <vector>

#include "ovx_call/link_model.h"
#include "support/simulated_clock.h"

namespace ovx_test {

struct LinkConfig {
  double loss = 0;         // probability that a packet is lost outside a burst
  double burst_enter = 0;  // probability that a loss burst starts at a packet
  double burst_stay = 0;   // probability that the next packet of a burst is lost too
  int64_t delay_ms = 0;    // constant one-way delay
  int64_t jitter_ms = 0;   // uniform extra delay 0..jitter_ms
  double reorder = 0;      // probability that a packet is held back by reorder_ms
  int64_t reorder_ms = 0;
  double duplicate = 0;            // probability that a packet arrives twice
  uint32_t rate_kbps = 0;          // 0: unlimited, or the capacity below
  size_t queue_bytes = 64 * 1024;  // bottleneck queue; beyond it packets are dropped; 0: queue_ms of the capacity
  // A capacity that changes over the link's own time (from its making on), with a queue of queue_ms of it when
  // queue_bytes is 0; rate_kbps, when set, stands for it.
  ovx_link::CapacitySchedule capacity;
  uint32_t queue_ms = 300;
  bool down = false;  // everything is lost
};

struct LinkStats {
  uint64_t sent = 0, lost = 0, queue_drops = 0, delivered = 0, duplicated = 0;
};

class SimulatedLink {
 public:
  SimulatedLink(SimulatedClock& clock, uint32_t seed, LinkConfig config = {});
  void SetConfig(const LinkConfig& config);
  const LinkConfig& config() const { return config_; }

  void Send(std::span<const uint8_t> packet);
  // Hands every packet whose arrival time has come to `deliver(std::span<const uint8_t>, arrival_ms)`.
  template <class F>
  void Deliver(F&& deliver) {
    while (!queue_.empty() && queue_.top().arrival_us <= clock_.NowUs()) {
      Packet p = queue_.top();
      queue_.pop();
      ++stats_.delivered;
      deliver(std::span<const uint8_t>(p.bytes), p.arrival_us / 1000);
    }
  }
  size_t in_flight() const { return queue_.size(); }
  const LinkStats& stats() const { return stats_; }
  // How long each delivered packet waited in the bottleneck's queue, in order sent.
  const std::vector<int64_t>& queue_waits_us() const { return waits_us_; }
  // The link's own time: microseconds since it was made.
  int64_t LinkUs() const { return clock_.NowUs() - origin_us_; }

 private:
  struct Packet {
    int64_t arrival_us;
    uint64_t order;
    std::vector<uint8_t> bytes;
    bool operator>(const Packet& o) const {
      return arrival_us != o.arrival_us ? arrival_us > o.arrival_us : order > o.order;
    }
  };
  bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  void Enqueue(std::span<const uint8_t> packet, int64_t arrival_us);

  SimulatedClock& clock_;
  std::mt19937 rng_;
  LinkConfig config_;
  LinkStats stats_;
  bool in_burst_ = false;
  int64_t origin_us_;
  ovx_link::Bottleneck bottleneck_;
  std::vector<int64_t> waits_us_;
  uint64_t order_ = 0;
  std::priority_queue<Packet, std::vector<Packet>, std::greater<Packet>> queue_;
};

}  // namespace ovx_test

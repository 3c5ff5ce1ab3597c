#pragma once
// A bottleneck of one direction: a link of a capacity that changes at given times, fed by a drop-tail queue.
// Time is in microseconds from any origin the caller keeps; nothing here reads a clock, so the relay of ovx_call
// (real time) and the tests (simulated time) share it. Header only, the standard library alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ovx_link {

// The capacity over time: steps[0] from the origin on, each later one from its start on. Empty: no limit.
struct CapacitySchedule {
  struct Step {
    int64_t start_us;
    uint32_t kbps;  // at least 1
  };
  std::vector<Step> steps;

  bool limited() const { return !steps.empty(); }
  uint32_t KbpsAt(int64_t t_us) const {
    uint32_t kbps = steps.empty() ? 0 : steps.front().kbps;
    for (const Step& step : steps) {
      if (step.start_us > t_us) break;
      kbps = step.kbps;
    }
    return kbps;
  }
  // The mean capacity over [0, end_us) in kbit/s; 0 without a limit.
  double MeanKbps(int64_t end_us) const {
    if (steps.empty() || end_us <= 0) return 0;
    return static_cast<double>(BitsBetween(0, end_us)) * 1000.0 / static_cast<double>(end_us);
  }
  // The bits the link carries from `from_us` to `to_us` at full use.
  int64_t BitsBetween(int64_t from_us, int64_t to_us) const {
    int64_t bits = 0;
    for (size_t i = 0; i < steps.size() && from_us < to_us; ++i) {
      const int64_t end = i + 1 < steps.size() ? steps[i + 1].start_us : INT64_MAX;
      if (end <= from_us) continue;
      const int64_t until = std::min(end, to_us);
      bits += (until - from_us) * steps[i].kbps / 1000;
      from_us = until;
    }
    return bits;
  }
  // The time at which the link, busy from `from_us` on, has carried `bits` more.
  int64_t TimeAfterBits(int64_t from_us, int64_t bits) const {
    for (size_t i = 0; i < steps.size(); ++i) {
      const int64_t end = i + 1 < steps.size() ? steps[i + 1].start_us : INT64_MAX;
      if (end <= from_us) continue;
      // The first step also holds before its start.
      const int64_t need_us = (bits * 1000 + steps[i].kbps - 1) / steps[i].kbps;
      if (end == INT64_MAX || from_us + need_us <= end) return from_us + need_us;
      bits -= (end - from_us) * steps[i].kbps / 1000;
      from_us = end;
    }
    return from_us;
  }
};

// The queue in front of the link. A packet that finds the queue's bytes plus its own over the limit is dropped;
// otherwise it leaves when the link has carried what is ahead of it and itself.
class Bottleneck {
 public:
  Bottleneck() = default;
  // queue_ms: the queue holds that many milliseconds of the capacity at the moment a packet comes; queue_bytes,
  // when not 0, a fixed number of bytes in its place.
  Bottleneck(CapacitySchedule schedule, uint32_t queue_ms, size_t queue_bytes = 0)
      : schedule_(std::move(schedule)), queue_ms_(queue_ms), queue_bytes_(queue_bytes) {}

  bool limited() const { return schedule_.limited(); }
  const CapacitySchedule& schedule() const { return schedule_; }
  // A new capacity from now on; what is queued stays queued.
  void SetSchedule(CapacitySchedule schedule, uint32_t queue_ms, size_t queue_bytes = 0) {
    schedule_ = std::move(schedule);
    queue_ms_ = queue_ms;
    queue_bytes_ = queue_bytes;
  }

  // The bytes still queued at `now_us` (the packet on the link included).
  size_t BacklogBytes(int64_t now_us) const {
    if (free_us_ <= now_us) return 0;
    return static_cast<size_t>(schedule_.BitsBetween(now_us, free_us_) / 8);
  }
  size_t LimitBytes(int64_t now_us) const {
    return queue_bytes_ != 0 ? queue_bytes_ : static_cast<size_t>(uint64_t{schedule_.KbpsAt(now_us)} * queue_ms_ / 8);
  }

  // The time the packet of `bytes` coming at `now_us` has left the link (its last bit sent), or -1 when the full
  // queue drops it. Without a limit a packet leaves as it comes.
  int64_t Admit(int64_t now_us, size_t bytes) {
    if (!schedule_.limited()) return now_us;
    if (BacklogBytes(now_us) + bytes > LimitBytes(now_us)) {
      ++drops_;
      return -1;
    }
    const int64_t start = std::max(now_us, free_us_);
    free_us_ = schedule_.TimeAfterBits(start, static_cast<int64_t>(bytes) * 8);
    return free_us_;
  }
  uint64_t drops() const { return drops_; }

 private:
  CapacitySchedule schedule_;
  uint32_t queue_ms_ = 300;
  size_t queue_bytes_ = 0;
  int64_t free_us_ = INT64_MIN;
  uint64_t drops_ = 0;
};

// Whether the packet at place `index` of a direction's order sent is lost, at `loss_percent`: a draw of its own from
// the seed, the direction and its place, so that a run repeats the fate of every place whatever the other
// direction does and whenever the packets come.
inline bool DrawLoss(uint32_t seed, uint32_t direction, uint64_t index, double loss_percent) {
  if (loss_percent <= 0) return false;
  // splitmix64 of the three.
  uint64_t z = (uint64_t{seed} << 32 | direction) * 0x9E3779B97F4A7C15ull + index * 0xD1B54A32D192ED03ull +
               0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * (100.0 / 9007199254740992.0) < loss_percent;
}

}  // namespace ovx_link

#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"

namespace ovx_engine {

class Clock;

// The maximum decode time over the last 20 seconds, kept as one maximum per second.
class VCMCodecTimer {
 public:
  VCMCodecTimer() { Reset(); }
  virtual ~VCMCodecTimer() = default;

  void Reset();
  // Records one decode and returns its duration.
  int32_t StopTimer(int64_t start_ms, int64_t now_ms);
  int32_t RequiredDecodeTimeMs() const { return filtered_max_; }

 private:
  static constexpr int kHistorySize = 20;
  static constexpr int64_t kWindowMs = 1000;
  static constexpr int64_t kHistoryMs = 20000;
  struct Window {
    int32_t max_ms = 0;
    int64_t start_ms = -1;
  };
  void MaxFilter(int32_t sample_ms, int64_t now_ms);
  void ProcessHistory(int64_t now_ms);

  int32_t filtered_max_ = 0;
  bool first_ = true;
  int32_t short_max_ = 0;
  std::array<Window, kHistorySize> history_{};
};

// State of the 90 kHz time-stamp extrapolator that the timing objects share. Only reset here.
struct TimestampExtrapolatorState {
  double slope = 90.0;  // ticks per millisecond
  double offset = 0.0;
  double covariance[2][2] = {{1.0, 0.0}, {0.0, 1e10}};
  double process_noise[3] = {60000.0, 6600.0, 7000.0};
  bool first_sample = true;
  uint32_t packet_count_limit = 5;
  int64_t start_ms = 0;
  int64_t prev_ms = 0;
};

class VCMTiming {
 public:
  static constexpr uint32_t kDefaultRenderDelayMs = 10;

  VCMTiming(const Clock& clock, int32_t id, VCMTiming* master = nullptr);
  virtual ~VCMTiming() = default;

  void Reset();
  void ResetDecodeTime();
  void SetRenderDelay(uint32_t delay_ms);
  uint32_t RenderDelayMs() const;
  // Records one decode; 0, or a negative decode time as an error.
  int32_t StopDecodeTimer(uint32_t time_stamp, int64_t start_ms, int64_t now_ms);
  int32_t MaxDecodeTimeMs() const;

 private:
  struct Extrapolator {
    ovx_engine::Mutex lock;
    TimestampExtrapolatorState state;
    void Reset(int64_t now_ms);
  };

  const Clock& clock_;
  int32_t id_;
  mutable RecursiveMutex lock_;
  std::shared_ptr<Extrapolator> extrapolator_;
  VCMCodecTimer codec_timer_;
  uint32_t render_delay_ms_ = kDefaultRenderDelayMs;
  uint32_t min_total_delay_ms_ = 0;
  uint32_t required_delay_ms_ = 0;
};

// Time stamps in flight between the decoder call and the decoded picture. Lookups compare 32-bit RTP time
// stamps modulo 2^32, so a stream that wraps keeps finding its frames.
template <typename T, int kCapacity>
class DecodeInfoRing {
 public:
  // Stores the pair; when the ring is full the oldest entry is given up and false is returned.
  bool Insert(uint32_t time_stamp, T* info) {
    bool dropped = false;
    if (count_ == kCapacity) {
      read_ = (read_ + 1) % kCapacity;
      --count_;
      dropped = true;
    }
    slots_[write_] = {time_stamp, info};
    write_ = (write_ + 1) % kCapacity;
    ++count_;
    return !dropped;
  }
  // The entry for the time stamp, or null. Older entries passed on the way are given up.
  T* Pop(uint32_t time_stamp) {
    while (count_ > 0) {
      Slot& slot = slots_[read_];
      const int32_t distance = static_cast<int32_t>(slot.time_stamp - time_stamp);
      if (distance > 0) return nullptr;  // newer than asked for: the frame is not here
      T* found = distance == 0 ? slot.info : nullptr;
      slot = {};
      read_ = (read_ + 1) % kCapacity;
      --count_;
      if (found != nullptr) return found;
    }
    return nullptr;
  }
  int size() const { return count_; }

 private:
  struct Slot {
    uint32_t time_stamp = 0;
    T* info = nullptr;
  };
  std::array<Slot, kCapacity> slots_{};
  int read_ = 0;
  int write_ = 0;
  int count_ = 0;
};

}  // namespace ovx_engine

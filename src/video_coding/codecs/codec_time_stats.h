#pragma once
// Per-call encode or decode times of a codec adapter: averages over one-second windows, their minimum and
// maximum, the overall average and the count of calls slower than a threshold. The codec's thread adds; the
// published figures are read from statistics calls on other threads. Beside them, the frames an encoder
// adapter delivered.
#include <algorithm>
#include <atomic>
#include <cstdint>

namespace ovx_engine {

class CodecTimeStatistics {
 public:
  void Add(int64_t start_ms, int64_t end_ms, uint32_t slow_threshold_ms) {
    const int64_t elapsed = end_ms - start_ms;
    if (slow_threshold_ms > 0 && elapsed > slow_threshold_ms) ++slow_count_;
    window_sum_ += elapsed;
    ++window_count_;
    overall_sum_ += elapsed;
    ++overall_count_;
    if (!started_) {
      started_ = true;
      window_start_ms_ = start_ms;
      Recompute();
      min_avg_.store(current_avg_.load());
      max_avg_.store(current_avg_.load());
      return;
    }
    if (!first_window_done_) {
      Recompute();
      Follow();
    }
    if (end_ms - window_start_ms_ > 1000) {
      window_start_ms_ = end_ms;
      Recompute();
      window_sum_ = 0;
      window_count_ = 0;
      first_window_done_ = true;
      Follow();
    }
  }

  uint32_t max_avg() const { return max_avg_.load(); }
  uint32_t min_avg() const { return min_avg_.load(); }
  uint32_t overall_avg() const { return overall_avg_.load(); }
  uint32_t current_avg() const { return current_avg_.load(); }
  uint64_t slow_count() const { return slow_count_.load(); }
  void ClearSlowCount() { slow_count_ = 0; }

 private:
  void Recompute() {
    if (window_count_ > 0) current_avg_.store(static_cast<uint32_t>(window_sum_ / window_count_));
    if (overall_count_ > 0) overall_avg_.store(static_cast<uint32_t>(overall_sum_ / overall_count_));
  }
  void Follow() {
    min_avg_.store(std::min(min_avg_.load(), current_avg_.load()));
    max_avg_.store(std::max(max_avg_.load(), current_avg_.load()));
  }

  int64_t window_sum_ = 0;
  uint32_t window_count_ = 0;
  int64_t window_start_ms_ = 0;
  std::atomic<uint32_t> current_avg_{0};
  std::atomic<uint32_t> min_avg_{0};
  std::atomic<uint32_t> max_avg_{0};
  int64_t overall_sum_ = 0;
  uint64_t overall_count_ = 0;
  std::atomic<uint32_t> overall_avg_{0};
  std::atomic<uint64_t> slow_count_{0};
  bool started_ = false;
  bool first_window_done_ = false;
};

// The frames and bytes one encoder adapter delivered. Each adapter keeps its own, so that the statistics of
// one encoder count its pictures and not those of every encoder of its kind in the process.
class EncodedFrameCounts {
 public:
  void Add(bool key_frame, uint64_t bytes) {
    ++(key_frame ? key_frames_ : other_frames_);
    bytes_ += bytes;
  }
  // For an encoder that counts a frame when it is coded and its bytes once they are handed on.
  void AddBytes(uint64_t bytes) { bytes_ += bytes; }
  uint64_t frames() const { return key_frames_.load() + other_frames_.load(); }
  uint64_t key_frames() const { return key_frames_.load(); }
  uint64_t bytes() const { return bytes_.load(); }

 private:
  std::atomic<uint64_t> key_frames_{0};
  std::atomic<uint64_t> other_frames_{0};
  std::atomic<uint64_t> bytes_{0};
};

}  // namespace ovx_engine

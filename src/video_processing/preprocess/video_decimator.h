#pragma once
#include <array>
#include <cstdint>

#include "system_wrappers/clock.h"

namespace ovx_engine {

// Measures the rate at which frames arrive and decides frame by frame which to drop so that a target rate
// is not exceeded. No thread and no lock: each owner calls it on its own frame path (and holds its own lock
// when it has several). The owner calls UpdateIncomingFrameRate for every arriving frame and then one of
// the two drop rules for that frame.
class VPMVideoDecimator {
 public:
  // init_num 0 starts with a warm-up that ignores the first three arrivals and drops the second and third
  // frame; 4 switches the warm-up off.
  explicit VPMVideoDecimator(int32_t init_num, const Clock& clock = RealClock());

  // Rate state back to its start; the warm-up counter and the time slot stay, so no second warm-up.
  void Reset();

  // 0, or -3 for 0; a rate above the maximum is lowered to it.
  int32_t SetTargetFrameRate(int32_t frame_rate);
  void UpdateIncomingFrameRate();
  void ProcessIncomingFrameRate(int64_t now_ms);

  // Spreads drops evenly from the measured incoming rate.
  bool DropFrame();
  // Keeps one time slot of 1000 / target ms per kept frame.
  bool DropFrameNew();
  // The rate that leaves the decimator, in whole frames a second.
  uint32_t DecimatedFrameRate();

  // Fields the owners set and read directly.
  void SetMaxFrameRate(int32_t max_frame_rate) {
    max_frame_rate_ = max_frame_rate;
    if (target_frame_rate_ > max_frame_rate_) target_frame_rate_ = max_frame_rate_;
  }
  void EnableTemporalDecimation(bool enable) { enable_temporal_decimation_ = enable; }
  int32_t GetTargetFrameRate() const { return target_frame_rate_; }
  float incoming_frame_rate() const { return incoming_frame_rate_; }

 private:
  static constexpr int kHistorySize = 90;
  static constexpr int64_t kWindowMs = 2000;

  const Clock& clock_;
  int32_t overshoot_modifier_ = 0;
  uint32_t drop_count_ = 0;
  uint32_t keep_count_ = 0;
  int32_t target_frame_rate_ = 30;
  float incoming_frame_rate_ = 0.0f;
  int32_t max_frame_rate_ = 30;
  std::array<int64_t, kHistorySize> arrivals_ms_{};  // newest first; 0 marks an empty entry
  int64_t should_arrive_ms_ = 0;
  bool enable_temporal_decimation_ = true;
  int32_t init_num_;
  uint32_t report_count_ = 0;
  float last_capture_rate_ = 0.0f;
};

}  // namespace ovx_engine

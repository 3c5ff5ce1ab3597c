#pragma once
#include <cstdint>

#include "video_coding/media_opt/exp_filter.h"

namespace ovx_engine {

// A leaky bucket in kbit: encoded frames fill it, every frame interval leaks target / frame rate out of it,
// and the drop ratio follows how often it runs over its one-second limit. Key frames are spread over the
// following frames so that one large frame does not cause a burst of drops.
class VCMFrameDropper {
 public:
  explicit VCMFrameDropper(int32_t owner_id = 0);
  virtual ~VCMFrameDropper() = default;

  void Reset();
  void Enable(bool enable) { enabled_ = enable; }
  void SetFastMode(bool fast) { fast_mode_ = fast; }
  void Fill(uint32_t frame_bytes, bool delta_frame);
  void Leak(uint32_t input_frame_rate);
  // 1 when the next frame is to be dropped.
  int32_t DropFrame();
  void SetRates(float bitrate_kbps, float frame_rate);

  float accumulator() const { return accumulator_; }
  float accumulator_max() const { return accumulator_max_; }
  float target_bitrate() const { return target_bitrate_; }
  float drop_ratio() const { return drop_ratio_.Value(); }

 private:
  void UpdateRatio();

  int32_t owner_id_;
  VCMExpFilter key_frame_size_avg_kbits_{0.9f};
  VCMExpFilter key_frame_ratio_{0.99f};
  float key_frame_spread_frames_ = 7.5f;
  int32_t key_frame_count_ = 0;
  float accumulator_ = 0.0f;
  float accumulator_max_ = 300.0f;
  float target_bitrate_ = 300.0f;
  bool drop_next_ = false;
  VCMExpFilter drop_ratio_{0.9f, 0.99f};
  int32_t drop_count_ = 0;
  float window_size_ = 1.0f;
  float incoming_frame_rate_ = 15.0f;
  bool was_below_max_ = true;
  bool enabled_ = true;
  bool fast_mode_ = false;
};

}  // namespace ovx_engine

/*
 * Decides which frames to drop so that the encoded stream stays near the target bitrate. Fill adds
 * the size of an encoded frame to the bucket, Leak drains one frame interval and updates the
 * smoothed overrun ratio, and DropFrame turns that ratio into a pattern of dropped and kept
 * frames. Leak has to run once per input frame, because the drain and the key-frame spreading
 * count calls, not time.
 */
#include "video_coding/media_opt/frame_dropper.h"

#include <algorithm>
#include <cmath>

#include "video_coding/vcm_log.h"

namespace ovx_engine {

VCMFrameDropper::VCMFrameDropper(int32_t owner_id) : owner_id_(owner_id) { Reset(); }

void VCMFrameDropper::Reset() {
  key_frame_ratio_.Reset(0.99f);
  key_frame_ratio_.Apply(1.0f, 1.0f / 300.0f);
  key_frame_size_avg_kbits_.Reset(0.9f);
  key_frame_count_ = 0;
  accumulator_ = 0.0f;
  accumulator_max_ = 300.0f;
  target_bitrate_ = 300.0f;
  incoming_frame_rate_ = 15.0f;
  key_frame_spread_frames_ = 7.5f;
  drop_next_ = false;
  drop_ratio_.Reset(0.9f);
  drop_ratio_.Apply(0.0f, 0.0f);
  drop_count_ = 0;
  window_size_ = 1.0f;
  was_below_max_ = true;
  enabled_ = true;
  fast_mode_ = false;
}

void VCMFrameDropper::Fill(uint32_t frame_bytes, bool delta_frame) {
  if (!enabled_) return;
  float frame_kbits = static_cast<float>(frame_bytes) * 8.0f / 1000.0f;
  if (!delta_frame && !fast_mode_) {
    key_frame_size_avg_kbits_.Apply(1.0f, frame_kbits);
    key_frame_ratio_.Apply(1.0f, 1.0f);
    // Only what lies above the average key frame enters at once; the average is spread over the next frames.
    frame_kbits = std::max(0.0f, frame_kbits - key_frame_size_avg_kbits_.Value());
    const float ratio = key_frame_ratio_.Value();
    // If key frames come closer together than the spread, their average interval is used instead,
    // so one is paid off before the next.
    if (ratio > 1e-5f && 1.0f / ratio < key_frame_spread_frames_) {
      key_frame_count_ = static_cast<int32_t>(std::lround(1.0f / ratio));
    } else {
      key_frame_count_ = static_cast<int32_t>(std::lround(key_frame_spread_frames_));
    }
  } else {
    // In fast mode key frames also land here and enter the bucket in full.
    key_frame_ratio_.Apply(1.0f, 0.0f);
  }
  accumulator_ += frame_kbits;
}

void VCMFrameDropper::Leak(uint32_t input_frame_rate) {
  if (!enabled_ || input_frame_rate == 0 || target_bitrate_ < 0.0f) return;
  const float rate = static_cast<float>(input_frame_rate);
  key_frame_spread_frames_ = 0.5f * rate;
  float leak = target_bitrate_ / rate;
  // A pending key frame reduces the drain: at 300 kbps and 15 fps the leak is 20 kbit, and an
  // average key frame of 150 kbit spread over 7.5 frames cancels all of it.
  if (key_frame_count_ > 0) {
    const float ratio = key_frame_ratio_.Value();
    if (ratio <= 0.0f || key_frame_spread_frames_ <= 1.0f / ratio) {
      leak -= key_frame_size_avg_kbits_.Value() / key_frame_spread_frames_;
    } else {
      leak -= key_frame_size_avg_kbits_.Value() * ratio;
    }
    --key_frame_count_;
  }
  accumulator_ -= leak;
  UpdateRatio();
}

void VCMFrameDropper::UpdateRatio() {
  drop_ratio_.SetAlpha(accumulator_ > 1.3f * accumulator_max_ ? 0.8f : 0.9f);
  if (accumulator_ > accumulator_max_) {
    // Outside fast mode only the crossing of the limit forces a drop; after that the ratio alone
    // decides.
    if (was_below_max_ || fast_mode_) drop_next_ = true;
    drop_ratio_.Apply(1.0f, 1.0f);
    drop_ratio_.SetAlpha(0.9f);
  } else {
    drop_ratio_.Apply(1.0f, 0.0f);
  }
  if (accumulator_ < 0.0f) accumulator_ = 0.0f;
  was_below_max_ = accumulator_ < accumulator_max_;
}

int32_t VCMFrameDropper::DropFrame() {
  if (!enabled_) return 0;
  // Clearing the count makes this call drop, since both patterns below start their cycle with a
  // drop.
  if (drop_next_) {
    drop_next_ = false;
    drop_count_ = 0;
  }
  const float ratio = drop_ratio_.Value();
  if (ratio >= 0.5f) {
    // Drop runs of frames: keep one after every `limit` dropped.
    const float keep = std::max(1.0f - ratio, 1e-5f);
    if (drop_count_ < 0) drop_count_ = -drop_count_;
    // A ratio of 0.75 gives limit 3: three frames dropped, then one kept.
    const int32_t limit = static_cast<int32_t>(1.0f / keep - 1.0f + 0.5f);
    VcmLog(VcmLogLevel::kDebug, owner_id_, "---ARS-FrameDropper: _dropCount = %d,limit = %d", drop_count_, limit);
    if (drop_count_ < limit) {
      ++drop_count_;
      return 1;
    }
    drop_count_ = 0;
    return 0;
  }
  if (ratio > 0.0f) {
    // Drop single frames: one every `limit` kept frames.
    const float drop = std::max(ratio, 1e-5f);
    if (drop_count_ > 0) drop_count_ = -drop_count_;
    // A ratio of 0.2 gives limit 4: one frame dropped, then four kept. The count runs negative
    // here to tell the two patterns apart.
    const int32_t limit = static_cast<int32_t>(1.0f / drop - 1.0f + 0.5f);
    if (drop_count_ > -limit) {
      if (drop_count_ == 0) {
        drop_count_ = -1;
        return 1;
      }
      --drop_count_;
      return 0;
    }
    drop_count_ = 0;
    return 0;
  }
  drop_count_ = 0;
  return 0;
}

void VCMFrameDropper::SetRates(float bitrate_kbps, float frame_rate) {
  const float new_max = bitrate_kbps * window_size_;
  // Scaling needs the old target, so it comes before the assignment: 250 kbit at 300 kbps becomes
  // 83 kbit at 100 kbps, below the new limit.
  if (target_bitrate_ > 0.0f && bitrate_kbps < target_bitrate_ && accumulator_ > new_max) {
    accumulator_ *= bitrate_kbps / target_bitrate_;
  }
  target_bitrate_ = bitrate_kbps;
  accumulator_max_ = new_max;
  if (frame_rate > 0.0f) {
    incoming_frame_rate_ = frame_rate;
    key_frame_spread_frames_ = 0.5f * frame_rate;
  }
}

}  // namespace ovx_engine

/*
 * Estimates the arrival rate from a history of timestamps and decides per frame whether to drop
 * it. UpdateIncomingFrameRate must run before the drop rule for the same frame: DropFrame uses the
 * rate it computes, DropFrameNew the newest timestamp it stores. DropFrame spreads drops by
 * counters carried between calls, while DropFrameNew compares arrivals with a moving time slot.
 */
#include "video_processing/preprocess/video_decimator.h"

#include <algorithm>

#include "system_wrappers/trace.h"

namespace ovx_engine {

VPMVideoDecimator::VPMVideoDecimator(int32_t init_num, const Clock& clock) : clock_(clock), init_num_(init_num) {}

// The maximum also returns to 30, so an owner with another limit has to set it again before the
// target.
void VPMVideoDecimator::Reset() {
  overshoot_modifier_ = 0;
  drop_count_ = 0;
  keep_count_ = 0;
  target_frame_rate_ = 30;
  max_frame_rate_ = 30;
  incoming_frame_rate_ = 0.0f;
  arrivals_ms_.fill(0);
  enable_temporal_decimation_ = true;
}

int32_t VPMVideoDecimator::SetTargetFrameRate(int32_t frame_rate) {
  if (frame_rate == 0) return -3;
  if (frame_rate > max_frame_rate_) {
    target_frame_rate_ = max_frame_rate_;
  } else if (frame_rate != target_frame_rate_) {
    OVX_TRACE(kModuleCapt, kLevelInfo, kNoTraceId, "this:%p, frameRate: %d", static_cast<const void*>(this),
              frame_rate);
    target_frame_rate_ = frame_rate;
  }
  return 0;
}

void VPMVideoDecimator::UpdateIncomingFrameRate() {
  if (init_num_ < 3) {  // the first arrivals of a warming decimator are not recorded
    ++init_num_;
    return;
  }
  const int64_t now = clock_.NowMs();
  // Entries shift one place towards the end and the oldest falls off; copying backward keeps the
  // overlapping move from overwriting unread entries.
  if (arrivals_ms_[0] != 0) std::copy_backward(arrivals_ms_.begin(), arrivals_ms_.end() - 1, arrivals_ms_.end());
  arrivals_ms_[0] = now;
  ProcessIncomingFrameRate(now);
}

void VPMVideoDecimator::ProcessIncomingFrameRate(int64_t now_ms) {
  int count = 0;
  int num = 1;
  // Entry 0 is the newest frame itself, so counting from 1 counts intervals. At 40 ms spacing, 50
  // entries fit the window and the oldest is 2000 ms back: 50 * 1000 / 2000 = 25.
  for (; num < kHistorySize - 1; ++num) {
    const int64_t at = arrivals_ms_[num];
    if (at <= 0 || now_ms - at > kWindowMs) break;
    ++count;
  }
  float rate = static_cast<float>(count);
  if (num > 1) {
    const int64_t diff = now_ms - arrivals_ms_[num - 1];
    rate = 1.0f;
    if (diff > 0) rate = static_cast<float>(count) * 1000.0f / static_cast<float>(diff);
  }
  incoming_frame_rate_ = rate;
  if (++report_count_ > 600) {
    report_count_ = 0;
    OVX_TRACE(kModuleCapt, kLevelInfo, kNoTraceId, "---ARS-vd this:%p, captureFps:%f,targetFps:%d",
              static_cast<const void*>(this), static_cast<double>(rate), target_frame_rate_);
  }
  if (last_capture_rate_ - rate > 5.0f) {
    OVX_TRACE(kModuleCapt, kLevelWarning, kNoTraceId,
              "---ARS-Fps abnormal! this:%p, captureFps:%5.2f,LastcaptureFps:%5.2f,targetFps:%d",
              static_cast<const void*>(this), static_cast<double>(rate), static_cast<double>(last_capture_rate_),
              target_frame_rate_);
  }
  last_capture_rate_ = rate;
}

bool VPMVideoDecimator::DropFrame() {
  // Reaching 4 ends the warm-up for good, since UpdateIncomingFrameRate counts up just below 3.
  if (init_num_ == 2 || init_num_ == 3) {  // warm-up
    if (init_num_ == 3) init_num_ = 4;
    OVX_TRACE(kModuleCapt, kLevelWarning, kNoTraceId, "initNum is small,return true!!_initNum %d", init_num_);
    return true;
  }
  if (!enable_temporal_decimation_) {
    OVX_TRACE(kModuleCapt, kLevelWarning, kNoTraceId, "_enableTemporalDecimation %d", 0);
    return false;
  }
  if (incoming_frame_rate_ <= 0.0f) {
    OVX_TRACE(kModuleCapt, kLevelWarning, kNoTraceId, "incomingframerate is error!_incomingFrameRate %d",
              static_cast<int>(incoming_frame_rate_));
    return false;
  }
  const auto incoming = static_cast<int32_t>(incoming_frame_rate_ + 0.5f);
  // SetTargetFrameRate refuses 0, but SetMaxFrameRate(0) lowers the target to it; returning here
  // keeps 0 out of the divisions below.
  if (target_frame_rate_ == 0) return true;
  if (incoming <= target_frame_rate_) return false;

  int32_t overshoot = overshoot_modifier_ + (incoming - target_frame_rate_);
  if (overshoot < 0) {
    overshoot_modifier_ = 0;
    overshoot = 0;
  }
  if (overshoot != 0 && 2 * overshoot < incoming) {  // fewer than half the frames must go
    // A drop count left over from the heavier rule below is paid off with one drop before even
    // spacing starts.
    if (drop_count_ != 0) {
      drop_count_ = 0;
      return true;
    }
    const int32_t keep_every = incoming / overshoot;
    const int32_t rest = incoming % overshoot;
    if (static_cast<int32_t>(keep_count_) >= keep_every) {
      // Restarting at 1 counts the drop as part of the cycle. For 30 in and 20 wanted, the
      // overshoot is 10 and keep_every 3, so the steady pattern is two kept, one dropped.
      keep_count_ = 1;
      overshoot_modifier_ = -(rest / 3);
      return true;
    }
    ++keep_count_;
    return false;
  }
  keep_count_ = 0;
  // Here drops come in runs and the remainder is carried over. For 30 in and 12 wanted, the
  // overshoot 18 gives one drop, a keep and a carry of 6; then 24 gives two drops and a keep, so 2
  // of 5 frames stay.
  const int32_t drops = overshoot / target_frame_rate_;
  if (static_cast<int32_t>(drop_count_) < drops) {
    ++drop_count_;
    return true;
  }
  overshoot_modifier_ = overshoot % target_frame_rate_;
  drop_count_ = 0;
  return false;
}

bool VPMVideoDecimator::DropFrameNew() {
  if (target_frame_rate_ <= 0) return true;
  // Reads the timestamp stored for this frame. At a target of 20, a slot more than 100 ms ahead or
  // more than 105 ms behind is set anew and the frame kept.
  const int64_t now = arrivals_ms_[0];
  const int64_t target = target_frame_rate_;
  const auto previous = static_cast<long long>(arrivals_ms_[1]);
  if (should_arrive_ms_ - now > 2000 / target) {  // more than two intervals early: the clock jumped back
    OVX_TRACE(kModuleCapt, kLevelDebug, 0,
              "incoming time abnormal! now:%lld, last:%lld, _shouldArriverTime:%lld,nextShouldArriverTime:%lld",
              static_cast<long long>(now), previous, static_cast<long long>(should_arrive_ms_),
              static_cast<long long>(now + 1000 / target));
    should_arrive_ms_ = now + 1000 / target;
    return false;
  }
  if (now - should_arrive_ms_ > 2100 / target) {  // more than 2.1 intervals late: restart the slots
    OVX_TRACE(kModuleCapt, kLevelDebug, 0,
              "incoming slowly, now:%lld, last:%lld, _shouldArriverTime:%lld,nextShouldArriverTime:%lld",
              static_cast<long long>(now), previous, static_cast<long long>(should_arrive_ms_),
              static_cast<long long>(now + 400 / target));
    should_arrive_ms_ = now + 400 / target;
    return false;
  }
  if (now < should_arrive_ms_) return true;
  // The slot advances from its own time, not from the arrival, so jitter does not accumulate.
  should_arrive_ms_ += 1000 / target;
  return false;
}

uint32_t VPMVideoDecimator::DecimatedFrameRate() {
  // Recomputing at the current time lets the rate fall to 0 once frames stop arriving, instead of
  // repeating the last value.
  ProcessIncomingFrameRate(clock_.NowMs());
  const auto rounded = static_cast<int32_t>(incoming_frame_rate_ + 0.5f);
  if (!enable_temporal_decimation_) return static_cast<uint32_t>(rounded);
  return static_cast<uint32_t>(std::min(rounded, target_frame_rate_));
}

}  // namespace ovx_engine

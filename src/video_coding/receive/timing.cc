/*
 * Tracks how long decoding takes on a receive stream and holds its render delay. Each decode
 * reported to StopDecodeTimer passes through the codec timer into a windowed maximum, which
 * MaxDecodeTimeMs reads back. Timings built on a master share its timestamp extrapolator, which
 * has a lock of its own, while the other state is guarded per timing.
 */
#include "video_coding/receive/timing.h"

#include <algorithm>

#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {

void VCMCodecTimer::Reset() {
  filtered_max_ = 0;
  first_ = true;
  short_max_ = 0;
  history_.fill(Window{});
}

int32_t VCMCodecTimer::StopTimer(int64_t start_ms, int64_t now_ms) {
  const int32_t elapsed = static_cast<int32_t>(now_ms - start_ms);
  // The first decode after a reset carries the decoder's start-up cost: it does not count.
  if (first_) {
    first_ = false;
  } else {
    MaxFilter(elapsed, now_ms);
  }
  return elapsed;
}

void VCMCodecTimer::MaxFilter(int32_t sample_ms, int64_t now_ms) {
  // Slot 0 is the newest window, and a start of -1 marks an unused slot.
  if (history_[0].start_ms != -1 && now_ms - history_[0].start_ms < kWindowMs) {
    short_max_ = std::max(short_max_, sample_ms);
  } else {
    const bool empty = history_[0].start_ms == -1;
    if (!empty) std::copy_backward(history_.begin(), history_.end() - 1, history_.end());
    // A closing window leaves its maximum here. Samples 12, 5, 9 store 12 at once and raise
    // short_max_ to 9; the next sample after kWindowMs moves 12 to slot 1 and puts 9 here.
    history_[0].max_ms = (empty || short_max_ == 0) ? sample_ms : short_max_;
    history_[0].start_ms = now_ms;
    short_max_ = 0;
  }
  ProcessHistory(now_ms);
}

void VCMCodecTimer::ProcessHistory(int64_t now_ms) {
  filtered_max_ = short_max_;
  for (const Window& window : history_) {
    // Slots run from newest to oldest, so the first unused or expired one ends the scan.
    if (window.start_ms == -1 || now_ms - window.start_ms > kHistoryMs) break;
    filtered_max_ = std::max(filtered_max_, window.max_ms);
  }
}

void VCMTiming::Extrapolator::Reset(int64_t now_ms) {
  std::lock_guard<ovx_engine::Mutex> guard(lock);
  state = TimestampExtrapolatorState{};
  state.start_ms = now_ms;
  state.prev_ms = now_ms;
}

VCMTiming::VCMTiming(const Clock& clock, int32_t id, VCMTiming* master) : clock_(clock), id_(id) {
  if (master != nullptr) {
    extrapolator_ = master->extrapolator_;
  } else {
    extrapolator_ = std::make_shared<Extrapolator>();
    extrapolator_->Reset(clock_.NowMs());
  }
}

void VCMTiming::Reset() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // Also restarts the extrapolation of every timing sharing this extrapolator.
  extrapolator_->Reset(clock_.NowMs());
  codec_timer_.Reset();
  render_delay_ms_ = kDefaultRenderDelayMs;
  min_total_delay_ms_ = 0;
  required_delay_ms_ = 0;
}

void VCMTiming::ResetDecodeTime() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // Extrapolator and delays stay as they are; the next decode is again left out of the maximum.
  codec_timer_.Reset();
}

void VCMTiming::SetRenderDelay(uint32_t delay_ms) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  render_delay_ms_ = delay_ms;
}

uint32_t VCMTiming::RenderDelayMs() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return render_delay_ms_;
}

int32_t VCMTiming::StopDecodeTimer(uint32_t, int64_t start_ms, int64_t now_ms) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  const int32_t max_dec_time = codec_timer_.RequiredDecodeTimeMs();
  if (max_dec_time < 0) VcmLog(VcmLogLevel::kError, id_, "Negative maximum decode time: %d", max_dec_time);
  const int32_t elapsed = codec_timer_.StopTimer(start_ms, now_ms);
  if (elapsed < 0) {
    VcmLog(VcmLogLevel::kError, id_, "Codec timer error: %d", elapsed);
    return elapsed;
  }
  // Success gives 0, not the elapsed time.
  return 0;
}

int32_t VCMTiming::MaxDecodeTimeMs() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return codec_timer_.RequiredDecodeTimeMs();
}

}  // namespace ovx_engine

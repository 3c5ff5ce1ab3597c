#include "krtp/jitter/jitter_estimate.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace krtp {

JitterEstimate::JitterEstimate(const Clock& clock, uint32_t maxPeakPeriodMs, uint32_t minPeaks, uint32_t peakMultiplier)
    : clock_(clock), maxPeakPeriodMs_(maxPeakPeriodMs), minPeaks_(minPeaks), peakMultiplier_(peakMultiplier) {}

void JitterEstimate::Update(int32_t value) {
  UpdateHistogram(value / kBucketMs);
  int64_t remaining = (int64_t{1} << 30) - histogram_[0];
  uint32_t i = 1;
  for (; i < kBuckets - 1; ++i) {
    remaining -= histogram_[i];
    if (remaining <= kTailLimit) break;
  }
  target_ = kBucketMs * static_cast<int32_t>(i);
}

void JitterEstimate::UpdateHistogram(int32_t bucket) {
  const uint32_t b = std::min<uint32_t>(static_cast<uint32_t>(std::abs(static_cast<int64_t>(bucket))), kBuckets - 1);
  int64_t sum = 0;
  for (uint32_t& h : histogram_) {
    h = static_cast<uint32_t>((static_cast<uint64_t>(h) * static_cast<uint64_t>(forget_)) >> 15);
    sum += h;
  }
  histogram_[b] += static_cast<uint32_t>(32768 - forget_) << 15;
  // Rounding in the decay leaves the mass a little off 2^30: spread the difference over the buckets.
  int64_t error = sum - (static_cast<int64_t>(forget_) << 15);
  for (int pass = 0; error != 0 && pass < 64; ++pass) {
    for (uint32_t& h : histogram_) {
      if (error == 0) break;
      const int64_t c = std::min<int64_t>(h >> 4, std::llabs(error));
      if (error > 0) {
        h -= static_cast<uint32_t>(c);
        error -= c;
      } else {
        h += static_cast<uint32_t>(c);
        error += c;
      }
    }
  }
  forget_ += (kForgetLimit - forget_) >> 2;
}

void JitterEstimate::CountTime() {
  const uint64_t now = NowMs(clock_);
  if (peakCounter_ != kNotCounting) {
    const uint64_t counted = peakCounter_ + (now - lastTimeMs_);
    peakCounter_ = static_cast<uint32_t>(std::min<uint64_t>(counted, kNotCounting - 1));
  }
  lastTimeMs_ = now;
}

void JitterEstimate::PeakUpdate(int32_t value, bool flag) {
  if (peakCounter_ != kNotCounting) CountTime();
  // A peak is the whole rise of a run of increasing values, judged when the run ends.
  if (value >= lastValue_ && !flag) {
    // Values follow the peer's time stamps, so a rise may span nearly 2^32: it saturates.
    rise_ = static_cast<int32_t>(
        std::min<int64_t>(int64_t{rise_} + int64_t{value} - lastValue_, std::numeric_limits<int32_t>::max()));
    rising_ = true;
    lastValue_ = value;
    return;
  }
  int32_t candidate = value;
  if (!rising_) {
    if (!flag) {
      lastValue_ = value;
      return;
    }
  } else if (!flag) {
    candidate = rise_;
    rise_ = 0;
    rising_ = false;
  }
  if (IsPeak(candidate)) RegisterPeak(candidate);
  lastValue_ = value;
}

bool JitterEstimate::IsPeak(int32_t value) const {
  return value >= target_ + kPeakHeightMs || value >= static_cast<int32_t>(peakMultiplier_) * target_;
}

void JitterEstimate::RegisterPeak(int32_t height) {
  if (peakCounter_ == kNotCounting) peakCounter_ = 0;
  if (peakCounter_ <= maxPeakPeriodMs_) {
    peaks_.push_back(Peak{peakCounter_, height});
    while (peaks_.size() > kMaxPeaks) peaks_.pop_front();
    peakCounter_ = 0;
  } else if (peakCounter_ > 2 * maxPeakPeriodMs_) {
    peakCounter_ = kNotCounting;
    peaks_.clear();
  } else {
    peakCounter_ = 0;
  }
  lastTimeMs_ = NowMs(clock_);
}

int32_t JitterEstimate::PeakTarget() const {
  if (peaks_.size() < minPeaks_) return target_;
  uint32_t longest = 0;
  for (const Peak& p : peaks_) longest = std::max(longest, p.periodMs);
  // The peaks have stopped when none came for twice the longest gap between them.
  if (static_cast<int64_t>(static_cast<int32_t>(peakCounter_)) > 2 * static_cast<int64_t>(longest)) return target_;
  int32_t top = peaks_.front().heightMs;
  int32_t second = top;
  for (const Peak& p : peaks_) {
    if (p.heightMs > top) {
      second = top;
      top = p.heightMs;
    } else {
      second = std::max(second, p.heightMs);
    }
  }
  // One peak far above the others is taken for an outlier. The heights come from the peer's time stamps,
  // so twice one of them may not fit in 32 bits.
  const int32_t answer = top > 2 * int64_t{second} ? second : top;
  return std::max(answer, target_);
}

void JitterEstimate::Reset() {
  std::fill(std::begin(histogram_), std::end(histogram_), 0u);
  forget_ = 0;
  target_ = 0;
  rise_ = 0;
  rising_ = false;
  lastValue_ = 0;
  peaks_.clear();
  peakCounter_ = kNotCounting;
  lastTimeMs_ = NowMs(clock_);
}

void BuildIntervalEstimate::Update(int32_t value) {
  fresh_ = false;
  // The frames right behind a late one arrive late too: they say nothing new for a moment.
  if (value <= lastPeakValue_ && NowMs(clock_) - lastPeakTimeMs_ < kPeakShadowMs) return;
  JitterEstimate::Update(value);
}

void BuildIntervalEstimate::PeakUpdate(int32_t value, bool flag) {
  if (fresh_) return;
  JitterEstimate::PeakUpdate(static_cast<int32_t>((3 * int64_t{target_} + 7 * int64_t{value}) / 10), flag);
  if (IsPeak(value)) {
    lastPeakValue_ = value;
    lastPeakTimeMs_ = NowMs(clock_);
  }
}

bool BuildIntervalEstimate::IsPeak(int32_t value) const {
  return JitterEstimate::IsPeak(value) || value > kAlwaysPeakMs;
}

void BuildIntervalEstimate::Reset() {
  JitterEstimate::Reset();
  lastPeakValue_ = -1;
  lastPeakTimeMs_ = NowMs(clock_);
  fresh_ = true;
}

}  // namespace krtp

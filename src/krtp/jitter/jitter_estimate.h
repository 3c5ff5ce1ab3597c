#pragma once
// Two estimates of one kind for the jitter buffer's release pace: the network delay variation of the
// incoming packets, and how much later than their time stamps say complete frames become available. Each
// keeps a histogram of its input in 10 ms buckets with exponential forgetting, answers its 99.6th
// percentile, and is raised to the recent peak height while the input shows repeated delay peaks.
#include <cstdint>
#include <deque>

#include "krtp/base/krtp_base.h"

namespace krtp {

class JitterEstimate {
 public:
  explicit JitterEstimate(const Clock& clock) : JitterEstimate(clock, 10000, 2, 2) {}
  virtual ~JitterEstimate() = default;

  virtual void Update(int32_t value);
  virtual void PeakUpdate(int32_t value, bool flag);
  virtual void Reset();
  virtual bool IsPeak(int32_t value) const;

  int32_t PeakTarget() const;
  int32_t target() const { return target_; }
  uint32_t HistogramAt(uint32_t bucket) const { return histogram_[bucket]; }

  static constexpr int32_t kBucketMs = 10;
  static constexpr uint32_t kBuckets = 65;

 protected:
  JitterEstimate(const Clock& clock, uint32_t maxPeakPeriodMs, uint32_t minPeaks, uint32_t peakMultiplier);
  void UpdateHistogram(int32_t bucket);
  void RegisterPeak(int32_t height);

  const Clock& clock_;
  int32_t target_ = 0;

 private:
  static constexpr uint32_t kNotCounting = 0xFFFFFFFF;
  static constexpr int32_t kTailLimit = 4294967;  // 0.4 percent of the Q30 mass
  static constexpr int32_t kPeakHeightMs = 78;
  static constexpr int32_t kForgetLimit = 32748;  // Q15
  static constexpr size_t kMaxPeaks = 10;

  struct Peak {
    uint32_t periodMs;
    int32_t heightMs;
  };

  void CountTime();

  uint32_t histogram_[kBuckets] = {};  // Q30 probabilities
  int32_t forget_ = 0;                 // Q15
  std::deque<Peak> peaks_;
  uint32_t peakCounter_ = kNotCounting;
  uint64_t lastTimeMs_ = 0;
  int32_t rise_ = 0;
  bool rising_ = false;
  int32_t lastValue_ = 0;
  uint32_t maxPeakPeriodMs_;
  uint32_t minPeaks_;
  uint32_t peakMultiplier_;
};

class BuildIntervalEstimate final : public JitterEstimate {
 public:
  explicit BuildIntervalEstimate(const Clock& clock) : JitterEstimate(clock, 15000, 1, 5) {}

  void Update(int32_t value) override;
  void PeakUpdate(int32_t value, bool flag) override;
  void Reset() override;
  bool IsPeak(int32_t value) const override;

 private:
  static constexpr int32_t kAlwaysPeakMs = 150;
  static constexpr uint64_t kPeakShadowMs = 100;

  int32_t lastPeakValue_ = -1;
  uint64_t lastPeakTimeMs_ = 0;
  bool fresh_ = true;
};

}  // namespace krtp

#include "video_coding/media_opt/select_resolution.h"

#include <algorithm>

#include "netate/rate/resolution_ladder.h"
#include "system_wrappers/clock.h"
#include "video_coding/media_opt/qm_select.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

// kbit/s by mode (row) and selector image type (column).
constexpr uint32_t kRateTable[5][9] = {
    {420, 580, 735, 900, 1050, 1145, 1488, 2200, 3200}, {293, 422, 592, 1020, 1360, 2100, 2040, 3000, 4300},
    {64, 128, 512, 600, 1000, 1300, 1500, 1900, 2700},  {350, 480, 640, 700, 800, 985, 1180, 1635, 2250},
    {315, 435, 570, 670, 710, 835, 1024, 1365, 1536},
};

// Divisors of the per-frame rate by how far the bit rate lies above it: a rate that covers 25 frames of the
// base rate gets the base frame rate; tighter rates give up frame rate faster than bit rate.
struct DivisorStep {
  uint32_t above_multiple;  // the step applies when b > multiple * r
  float divisor;
};
constexpr DivisorStep kDivisorSteps[] = {{25, 1.0f}, {22, 1.05f}, {18, 1.15f}, {13, 1.25f}, {7, 1.35f}};
constexpr float kLowestDivisor = 1.4f;

}  // namespace

void SelectResolution::SetList(const ResolutionRung* rungs, int count) {
  count_ = std::clamp(count, 0, kMaxRungs);
  for (int i = 0; i < count_; ++i) rungs_[i] = rungs[i];
  cur_ = count_;  // re-initialised from the first bit rate
  highest_ = 0;
}

void SelectResolution::SetScope(uint32_t width, uint32_t height, const ResolutionRung* rungs, int count) {
  SetList(rungs, count);
  scope_width_ = width;
  scope_height_ = height;
  // Rates configured for the entries decide their frame rates. A ladder that names only sizes and frame-rate
  // bounds (the default ladder, or one without a quality-mode rate table) has nothing to divide the rate by: its
  // entries are judged by the rate table, as the transport's own ladder judges the same entries.
  const bool rated = std::any_of(rungs_.begin(), rungs_.begin() + count_,
                                 [](const ResolutionRung& r) { return r.minQmRate != 0 || r.maxQmRate != 0; });
  list_method_ = rated ? 1 : 0;
  cur_ = std::max(count_ - 1, 0);
  highest_ = cur_;
}

uint32_t SelectResolution::BaseRate(uint32_t width, uint32_t height) const {
  // The selector classes sizes as NetATE's ladder does.
  const int type = ovx_v_netate::OVXVCMQmResolutionNew::GetSizeClass(width, height);
  int mode = mode_flags_[0] == 1 ? 2 : 0;
  if (mode_flags_[1] == 1) mode = mode_flags_[2] == 1 ? 4 : 3;
  const double ratio = static_cast<double>(width) * height / ovx_v_netate::kLadderSizeClasses[type].reference_pixels;
  return static_cast<uint32_t>(kRateTable[mode][type] * QmBitrateFactor(ratio));
}

uint32_t SelectResolution::FormulaFrameRate(uint32_t width, uint32_t height, uint32_t bitrate_kbps) const {
  const uint32_t r = BaseRate(width, height) / 30;
  float divisor = kLowestDivisor * r;
  for (const DivisorStep& step : kDivisorSteps) {
    if (bitrate_kbps > step.above_multiple * r) {
      divisor = step.divisor * r;
      break;
    }
  }
  if (divisor <= 0.0f) return 0;
  return static_cast<uint32_t>(bitrate_kbps / divisor + 0.5f);
}

uint32_t SelectResolution::ListFrameRate(int i, uint32_t b) const {
  const ResolutionRung& e = rungs_[i];
  const float bf = static_cast<float>(b);
  if (b < e.minQmRate) return e.minQmRate == 0 ? 0 : static_cast<uint32_t>(bf * e.minFrameRate / e.minQmRate);
  // A rung without a highest rate puts no bound on its frame rate: any rate above nothing affords its highest.
  if (e.maxQmRate == 0) return b == 0 ? 0 : e.maxFrameRate;
  if (b > e.maxQmRate) return static_cast<uint32_t>(bf * e.maxFrameRate / e.maxQmRate);
  if (e.minFrameRate != e.maxFrameRate && e.maxQmRate != e.minQmRate) {
    uint32_t fps = e.minFrameRate + static_cast<uint32_t>(static_cast<float>(b - e.minQmRate) *
                                                          static_cast<float>(e.maxFrameRate - e.minFrameRate) /
                                                          static_cast<float>(e.maxQmRate - e.minQmRate));
    if (fps <= e.minFrameRate) fps = e.minFrameRate + 1;
    return std::min(fps, e.maxFrameRate);
  }
  return e.minQmRate == 0 ? e.minFrameRate : static_cast<uint32_t>(bf * e.minFrameRate / e.minQmRate);
}

uint32_t SelectResolution::FrameRateAt(int i, uint32_t b) const {
  return list_method_ == 0 ? FormulaFrameRate(rungs_[i].width, rungs_[i].height, b) : ListFrameRate(i, b);
}

uint32_t SelectResolution::RaisedRateFrameRate(int i, uint32_t b) const {
  return list_method_ == 0 ? FormulaFrameRate(rungs_[i].width, rungs_[i].height, b * 11 / 10) : ListFrameRate(i, b);
}

uint32_t SelectResolution::LoweredRateFrameRate(int i, uint32_t b) const {
  return list_method_ == 0 ? FormulaFrameRate(rungs_[i].width, rungs_[i].height, b * 9 / 10) : ListFrameRate(i, b);
}

void SelectResolution::ReinitList(uint32_t b) {
  cur_ = 0;
  if (init_values_[0] == 0 || init_values_[1] == 0) return;
  while (HasNext() && FrameRateAt(cur_ + 1, b) > rungs_[cur_ + 1].minFrameRate) ++cur_;
}

int SelectResolution::updateCurListNO(uint32_t b) {
  if (cur_ >= count_) ReinitList(b);
  if (count_ == 0) return 0;
  if (RaisedRateFrameRate(cur_, b) < rungs_[cur_].minFrameRate) {
    ++down_count_;
    up_count_ = 0;
  }
  if (HasNext() && LoweredRateFrameRate(cur_ + 1, b) > rungs_[cur_ + 1].minFrameRate) {
    ++up_count_;
    down_count_ = 0;
  }
  while (cur_ != 0 && down_count_ > kStepCount) {
    if (RaisedRateFrameRate(cur_, b) >= rungs_[cur_].minFrameRate) break;
    --cur_;
  }
  current_bitrate_ = b;
  const int64_t now = clock_.NowMs();
  if (b == last_eval_bitrate_ && now - last_eval_ms_ < kSameRateHoldMs) {
    VcmLog(VcmLogLevel::kDebug, -1, "---ARS m_curListNO: %d", cur_);
    return cur_;
  }
  last_eval_bitrate_ = b;
  last_eval_ms_ = now;
  if (HasNext() && (up_count_ > kStepCount || force_) &&
      LoweredRateFrameRate(cur_ + 1, b) > rungs_[cur_ + 1].minFrameRate) {
    ++cur_;
    up_count_ = 0;
  }
  VcmLog(VcmLogLevel::kDebug, -1, "---ARS m_curListNO: %d", cur_);
  return cur_;
}

ResolutionChoice SelectResolution::SelectByBitrate(uint32_t* bitrate_kbps, bool force) {
  force_ = force;
  const uint32_t b = *bitrate_kbps;
  updateCurListNO(b);
  if (count_ == 0) return last_;
  if (step_down_ != 0) {
    while (cur_ > 0 && RaisedRateFrameRate(cur_, b) < rungs_[cur_].minFrameRate) --cur_;
  }
  const ResolutionRung& rung = rungs_[cur_];
  ResolutionChoice choice{
      rung.width, rung.height,
      std::clamp(FrameRateAt(cur_, b), rung.minFrameRate, std::max(rung.minFrameRate, rung.maxFrameRate))};
  // A ladder without rates for the rung leaves the bit rate as it is.
  if (rung.maxQmRate != 0) *bitrate_kbps = std::min(b, rung.maxQmRate);

  if (upward_probing_) {
    probe_start_ = false;
    if (probe_counter_ > 15) {
      probe_start_ = true;
      probe_counter_ = 0;
      owner_counter_ = 0;
    }
    highest_ = std::max(highest_, cur_);
    bool matched = false;
    for (int j = count_ - 1; j >= cur_; --j) {
      const uint32_t fps = FrameRateAt(j, b);
      if (fps < choice.frameRate) continue;
      if (j > highest_) {
        // Probe upwards only after several probing rounds found the higher rung affordable.
        if (probe_start_ && ++probe_rounds_ > 4) {
          ++highest_;
          probe_rounds_ = 0;
        }
      } else {
        highest_ = j;
        probe_rounds_ = 0;
      }
      choice.width = rungs_[highest_].width;
      choice.height = rungs_[highest_].height;
      choice.frameRate = fps;
      matched = true;
      break;
    }
    if (!matched) probe_rounds_ = 0;
    const ResolutionRung& top = rungs_[highest_];
    choice.frameRate = std::clamp(choice.frameRate, top.minFrameRate, std::max(top.minFrameRate, top.maxFrameRate));
  }
  last_ = choice;
  return choice;
}

}  // namespace ovx_engine

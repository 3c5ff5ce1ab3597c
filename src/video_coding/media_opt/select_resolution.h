#pragma once
// The KRTP mode's resolution ladder: picks the encode size and frame rate for the bit rate the KRTP stream
// grants from a ladder of up to eleven resolutions, smallest first. A rate that stays too low for the current
// rung steps down; one that stays high enough for the next rung steps up, at most once every six seconds at an
// unchanged rate. The NetATE mode chooses with NetATE's own ladder (netate/rate/resolution_ladder.h), whose
// base rates, counters and motion climb differ; the two share only its size classes.
#include <array>
#include <cstdint>

namespace ovx_engine {

class Clock;

struct ResolutionRung {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t minFrameRate = 0;
  uint32_t maxFrameRate = 0;
  uint32_t minQmRate = 0;  // kbit/s
  uint32_t maxQmRate = 0;  // kbit/s
};

struct ResolutionChoice {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameRate = 0;
};

class SelectResolution {
 public:
  static constexpr int kMaxRungs = 11;
  // Counts of agreeing evaluations before the rung changes.
  static constexpr uint32_t kStepCount = 6;
  static constexpr int64_t kSameRateHoldMs = 6000;

  explicit SelectResolution(const Clock& clock) : clock_(clock) {}

  void SetList(const ResolutionRung* rungs, int count);
  // A ladder that comes with the send parameters (the scope of a picture size); the selection starts from its
  // largest entry. Entries with rates are judged by them (list method 1), a ladder without any by the rate
  // table (list method 0).
  void SetScope(uint32_t width, uint32_t height, const ResolutionRung* rungs, int count);
  uint32_t scope_width() const { return scope_width_; }
  uint32_t scope_height() const { return scope_height_; }
  // 0: frame rate by formula from the rate table; 1: by the rungs' configured rates.
  void SetListMethod(int32_t method) { list_method_ = method; }
  void SetUpwardProbing(bool enable) { upward_probing_ = enable; }
  // Both non-zero lets the ladder be re-initialised from the bit rate.
  void SetInitValues(uint32_t first, uint32_t second) { init_values_ = {first, second}; }
  void SetModeFlags(uint32_t first, uint32_t second, uint32_t third) { mode_flags_ = {first, second, third}; }
  // Set for an H.265 send codec. The formula's rate table has H.264 figures only, and a ladder in scope mode
  // carries its own rates, which decide for either codec: the flag is kept for what the codec asks of the
  // ladder, and read by the selection nowhere yet.
  void SetH265(bool h265) { h265_ = h265; }
  bool h265() const { return h265_; }
  // Non-zero: each selection makes a further pass over the rungs below the chosen one and steps down at once
  // to the first that affords its lowest frame rate, without waiting for the down counter.
  void SetStepDown(uint32_t step_down) { step_down_ = step_down; }
  uint32_t step_down() const { return step_down_; }
  void AdvanceProbeCounters() {
    ++owner_counter_;
    ++probe_counter_;
  }

  // Chooses for *bitrate_kbps (capped at the rung's maximum rate on return).
  ResolutionChoice SelectByBitrate(uint32_t* bitrate_kbps, bool force);

  int current() const { return cur_; }
  int highest() const { return highest_; }

  // The formula parts, exposed for the owner's statistics.
  uint32_t BaseRate(uint32_t width, uint32_t height) const;
  uint32_t FormulaFrameRate(uint32_t width, uint32_t height, uint32_t bitrate_kbps) const;
  uint32_t ListFrameRate(int rung, uint32_t bitrate_kbps) const;

 private:
  uint32_t FrameRateAt(int rung, uint32_t bitrate_kbps) const;
  uint32_t RaisedRateFrameRate(int rung, uint32_t bitrate_kbps) const;
  uint32_t LoweredRateFrameRate(int rung, uint32_t bitrate_kbps) const;
  void ReinitList(uint32_t bitrate_kbps);
  int updateCurListNO(uint32_t bitrate_kbps);
  bool HasNext() const { return cur_ + 1 < count_; }

  const Clock& clock_;
  int count_ = 0;
  std::array<ResolutionRung, kMaxRungs> rungs_{};
  int cur_ = 0;
  uint32_t up_count_ = 0;
  uint32_t down_count_ = 0;
  std::array<uint32_t, 2> init_values_{};
  uint32_t owner_counter_ = 0;
  uint32_t probe_counter_ = 0;
  uint32_t probe_rounds_ = 0;
  bool upward_probing_ = false;
  int32_t list_method_ = 0;
  int highest_ = 0;
  ResolutionChoice last_;
  bool probe_start_ = false;
  bool force_ = false;
  int64_t last_eval_ms_ = 0;
  uint32_t last_eval_bitrate_ = 0;
  uint32_t current_bitrate_ = 0;
  std::array<uint32_t, 3> mode_flags_{};
  uint32_t scope_width_ = 0;
  uint32_t scope_height_ = 0;
  bool h265_ = false;
  uint32_t step_down_ = 0;
};

}  // namespace ovx_engine

#pragma once
// The send rate of a sender whose peer does not ask for one: decided from the peer's receiver reports
// (loss and jitter), its extended blocks (what it received) and its jitter blocks, with hysteresis, a
// guard that the sender really sends what was granted, a ceiling learned from rise-and-fall patterns, a
// jitter rule and a quick upward mode. Rates in bit/s, loss as RTCP fractions (0-255).
#include <cstdint>

#include "netate/common.h"

namespace ovx_v_netate {

// What the peer's extended blocks said since the previous decision: means of the two counted values and
// the largest of the three others.
struct ExtendedReportSummary {
  uint16_t mean_a = 0, mean_e = 0;
  uint16_t max_b = 0, max_c = 0, max_d = 0;
};

class BandwidthManagement {
 public:
  static constexpr int kHistory = 60;

  void SetEnv(const NetATEEnv* env) { env_ = env; }
  int32_t SetBitrate(uint32_t kbps);
  int32_t SetBitrateRange(uint32_t current_kbps, uint16_t min_kbps, uint16_t max_kbps);
  // 0 recorded, -1 not used (backwards or a jump), -2 accumulated.
  int32_t OnReceiverReport(uint16_t highest_seq, uint32_t cumulative_lost, uint8_t fraction, uint32_t jitter_rtp,
                           bool reset, uint32_t send_bps);
  // 0 with `*bitrate` written (or not, while it waits for more packets: `*decided` false), -1 estimation
  // off, -2 too soon after the last change; both give the current rate. The loss, delay and extended
  // outputs are written with a decision.
  int32_t UpdateBitrate(uint32_t* bitrate, uint8_t* fraction_lost, uint16_t* delay_level,
                        ExtendedReportSummary* extended, bool* decided);
  int32_t InputExtendReport(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e, uint32_t received_bps);
  void UpdateSendBitrateHistory(uint32_t send_bps);
  int32_t InputJitterReport(uint8_t a, uint16_t average_jitter, uint16_t c, uint16_t d, uint32_t* bitrate);
  void ResetJitterHistory();

  uint32_t estimation_enabled = 1;
  uint32_t jitter_check_armed = 0;
  bool extended_seen = false;
  uint32_t current_bitrate() const { return current_; }
  uint32_t ceiling() const { return ceiling_; }
  uint32_t minimum() const { return min_; }
  uint32_t maximum() const { return max_; }

  // Patterns in a history of rate changes (newest first; 1 rise, 2 unchanged, 3 fall). `end` is the
  // first entry past the run that decided: a rise-and-fall test reads the rise from there.
  static bool RapidDecrease(const int32_t* states, int* end);
  static bool RapidIncrease(const int32_t* states, int start, int* end);

 private:
  uint64_t Now() const { return env_ ? env_->NetAdaptTimeInMs() : 0; }
  int32_t RecordReceiverReport(uint16_t seq, uint32_t lost, uint8_t fraction, uint32_t jitter, bool reset);
  void UpdateSendBitrate(uint32_t rate);
  void UpdateLossHistory(uint8_t fraction);
  uint8_t GetAvgLossrate255() const;
  uint8_t GetMinLossrate255() const;
  uint32_t ShapeSimple(uint64_t now);
  uint32_t UpdateBitrateByRTCPLossAndRtt(uint64_t now);
  bool IsIncreaseAllowed(uint64_t now) const;
  bool IsDecreaseAllowed(uint64_t now) const;
  void LimitBitrateChange(uint32_t* b) const;
  void RecordBitrateChange(uint64_t now, uint32_t bitrate);
  void UpdateBitrateByJitter(uint32_t* b);
  void UpdateBwCeiling(uint32_t* b, uint64_t now);
  void changeBandwidthAdjustingStep(uint32_t b, uint32_t* exceed);
  bool IsSendBitrateFollowEstimate() const;
  bool IsRapidIncrease(int start, int* end) const;
  bool IsRapidDecrease(int* end) const;

  const NetATEEnv* env_ = nullptr;
  uint8_t improve_count_ = 0;
  uint64_t improve_time_ = 0;
  uint32_t report_seq_ = 0, report_lost_ = 0;
  uint32_t decision_seq_ = 0, decision_lost_ = 0;
  bool fraction_255_ = false;
  // 64-bit: a peer that reports more often than every 300 ms keeps adding to them without end.
  int64_t weighted_fraction_ = 0, accumulated_packets_ = 0;
  uint32_t current_ = 0, min_ = 32000, max_ = 1000000000;
  uint16_t report_count_ = 0, extended_count_ = 0;
  uint32_t jitter_ms_ = 0;
  uint8_t smoothed_loss_ = 0;
  uint8_t window_least_ = 0xFF, previous_least_ = 0xFF;
  uint64_t window_start_ = 0;
  uint8_t constant_loss_ = 0;
  uint8_t max_fraction_ = 0, last_fraction_ = 0;
  uint16_t smoothed_delay_level_ = 0;
  uint32_t sent_sample_ = 0, avg_sent_ = 0;
  uint32_t received_sample_ = 0, remote_avg_received_ = 0;
  uint32_t received_samples_ = 0, received_sum_ = 0;
  uint32_t initial_ = 0;
  uint64_t last_report_time_ = 0;
  uint32_t ext_sum_a_ = 0, ext_sum_e_ = 0, ext_reports_ = 0;
  uint16_t ext_max_b_ = 0, ext_max_c_ = 0, ext_max_d_ = 0;
  uint64_t last_increase_ = 0, last_decrease_ = 0;
  uint32_t sent_history_[kHistory] = {}, smoothed_sent_history_[kHistory] = {}, received_history_[kHistory] = {};
  uint64_t report_time_history_[kHistory] = {};
  uint16_t delay_level_history_[kHistory] = {}, smoothed_delay_history_[kHistory] = {};
  uint8_t raw_loss_history_[kHistory] = {}, smoothed_loss_history_[kHistory] = {};
  uint32_t bitrate_history_[kHistory] = {};
  int32_t state_history_[kHistory] = {};
  int32_t loss_state_ = 0;  // 0 increased, 1 held, 2 decreased
  int32_t decrease_count_ = 0, increase_count_ = 0;
  uint64_t last_change_ = 0;
  bool changed_once_ = false;
  uint16_t early_runs_ = 0;
  uint32_t total_packets_ = 0, total_lost_ = 0;
  bool waiting_ = false, first_call_ = true, decided_ = false;
  int loss_entries_ = 0;

  // Jitter rule.
  uint16_t jitter_count_ = 0;
  uint8_t jitter_a_[10] = {};
  uint16_t jitter_avg_[10] = {}, jitter_c_[10] = {}, jitter_d_[10] = {};
  uint64_t last_jitter_time_ = 0;
  bool have_jitter_time_ = false;
  bool check_next_ = false;
  uint16_t last_avg_jitter_ = 0xFFFF;
  // Ceiling and quick upward.
  uint32_t ceiling_ = 0;
  bool attempt_active_ = false;
  uint8_t attempts_ = 0;
  uint32_t attempt_bitrate_ = 0;
  uint8_t toggle_ = 0;
  uint32_t last_capacity_ = 0;
  bool stop_active_ = false;
  uint32_t stop_limit_ = 1500000;
  uint64_t stop_start_ = 0;
  uint32_t stop_count_ = 1;
  bool quick_active_ = false, double_check_ = false, quick_started_ = false;
  uint64_t quick_start_ = 0;
  uint32_t quick_step_ = 60000, max_down_ = 30000;
};

}  // namespace ovx_v_netate

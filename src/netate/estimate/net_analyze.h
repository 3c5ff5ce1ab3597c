#pragma once
// What the receive side reports about the stream it receives: the values of an RTCP report block, a
// congestion index from the trend of the one-way delay, and, for streams with the HARQ element or in
// QRL mode, loss counted from a map of missing sequence numbers instead of the sequence range.
// Reordered and resent packets count as lost: the sender's FEC follows the loss before any repair.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "netate/common.h"
#include "netate/estimate/receiver_bitrate_estimator.h"
#include "system_wrappers/mutex.h"

namespace ovx_v_netate {

struct NetReport {
  uint8_t fraction_a = 0, fraction_b = 0;
  uint32_t cumulative_lost = 0;
  uint32_t extended_highest = 0;
  uint32_t jitter_rtp = 0;
};

class OVXVideoNATENetAnalyze {
 public:
  void Init(const NetATEEnv* env);
  void DeInit();
  int32_t ResetRtcpStatistics(uint16_t seq);
  void UpdateRecvStatistics(uint16_t seq, uint32_t timestamp, uint32_t arrival_ms);
  int32_t UpdateHarqStatistics(uint32_t arrival_ms, const RecvPacketInfo& info);
  int32_t NetAnalyzeRcvLostStatistics(const uint8_t* packet, uint32_t length, uint32_t protect_type);
  int32_t GetRtcpStatistics(NetReport* report, uint32_t protect_type);

  // Read and cleared by the paired sender's RTCP (the jitter block) and the statistics reader.
  int32_t congestion_index = 0;
  bool congestion_flag = false;
  uint32_t TakeMaxLostRun();
  uint32_t data_channel = 0;
  uint32_t qrl_loss = 0;
  bool harq_mode() const { return harq_mode_; }

 private:
  struct LostEntry {
    int64_t highest;  // the tracked highest when the loss was found
    uint32_t detected_ms;
    uint32_t send_ms;
    bool counted;
    bool late;
  };
  static constexpr size_t kMaxLostEntries = 8192;
  static constexpr int kRing = 300;

  uint32_t Now() const { return env_ ? env_->NetAdaptTimeInMs() : 0; }
  bool IsValidSequence(uint16_t s) const;
  int32_t GetCongestionIndex();
  // The smallest delay of the last 30-s window, taken as the uncongested one; starts a new window when due.
  int32_t RotateDelayBaseline();
  void UpdateJitterAndCongestion(uint32_t arrival, uint32_t send, bool late);
  void AddGap(int64_t from, int64_t to, uint32_t now, uint32_t send);
  void UpdateMaxLostRun(int64_t low, int64_t high);
  uint32_t CountReceivedInWindow();
  void CountLostInWindow(uint32_t* lost, uint32_t* lost_not_late);

  const NetATEEnv* env_ = nullptr;
  bool harq_mode_ = false;
  uint8_t report_counter_ = 0;

  // Report block.
  bool first_ = true;
  uint16_t base_seq_ = 0, highest_ = 0, cycles_ = 0;
  uint32_t received_ = 0;
  int32_t jitter_ = 0;  // x 16, RTP units
  int32_t cumulative_lost_ = 0;
  uint32_t last_arrival_ = 0, last_ts_ = 0;

  // Delay trend.
  uint32_t base_arrival_ = 0, base_ts_ = 0;
  int32_t h_[30] = {};
  uint16_t window_min_ = 0, baseline_ = 0;
  uint64_t window_start_ = 0;
  bool window_started_ = false;
  uint32_t burst_count_ = 0;

  // Loss tracking (numbers unwrapped from the tracked highest; newest first).
  ovx_engine::Mutex map_lock_;
  std::map<int64_t, LostEntry, std::greater<int64_t>> map_;
  bool tracking_ = false;
  int64_t tracked_highest_ = 0;
  uint64_t rcv_pkts_ = 0, lost_pkts_ = 0, last_lost_pkts_ = 0, last_rcv_pkts_ = 0;
  uint32_t last_packet_ms_ = 0, last_scan_ms_ = 0;
  uint32_t highest_time_ = 0;
  uint32_t pkt_window_start_ = 0, pkts_in_window_ = 0;
  uint32_t pkt_ring_[kRing] = {}, len_ring_[kRing] = {};
  int ring_index_ = 0;
  uint32_t span_d_ = 0;
  ovx_engine::Mutex stats_lock_;
  uint32_t max_lost_run_ = 0;

  // Delay jitter of HARQ streams.
  uint32_t j_last_arrival_ = 0, j_last_send_ = 0, decay_time_ = 0, window_time_ = 0;
  uint32_t jitter_max_ = 0, jitter_avg_ = 0;
  uint32_t dev_ring_[50] = {};
  int dev_index_ = 0;
  uint32_t range_ring_[100] = {};
  int range_index_ = 0;
  uint32_t range_peak_ = 0, range_smooth_ = 0, range_r_ = 0;
};

}  // namespace ovx_v_netate

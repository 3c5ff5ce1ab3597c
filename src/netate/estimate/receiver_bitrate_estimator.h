#pragma once
// The receive side's view of the link: per feedback window (about 0.5-1 s) it measures one-way delay
// and its trend, transit jitter, loss, receive rate and the sender's own send rate, keeps 24 windows of
// history, fits slopes over them and decides a net state: rise, keep, hold or reduce, with the reason.
#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <mutex>
#include <optional>

#include "netate/common.h"
#include "netate/estimate/slope.h"
#include "system_wrappers/mutex.h"

namespace ovx_v_netate {

// The net state handed to the sender side (TMMBR) or to the peer (application block).
struct NetStateInfo {
  uint16_t netState = 0;   // 0 keep, 1 rise allowed, 2 hold, 10/15/20 reduce
  uint16_t stateType = 0;  // 0 none, 1 loss, 2 delay, 3 abnormal packets, 4 no packets, 5 loss with FEC
  uint16_t lostRate = 0;
  uint16_t curRecvBR = 0;
  uint16_t sendBR = 0;
  uint16_t maxRecvBR = 0;
  uint16_t longTermLossRate = 0;
  uint16_t lostTimes = 0;
  uint16_t lostSize = 0;
  uint16_t delayRange = 0;
  int32_t aveDelay = 0;
  uint32_t constrained = 0;
  uint16_t curRecBitrate_data = 0;
};

// What the estimator reads of one received packet.
struct RecvPacketInfo {
  uint16_t usSeqNum = 0;
  uint32_t uiTimeStamp = 0;
  uint32_t uiSSRC = 0;
  uint32_t uiSeqNum = 0;
  uint32_t uiSendTime = 0;  // the sender's clock from the HARQ element, else the RTP time stamp / 90
  uint32_t uiByteTotal = 0;
};

class ReceiverBitrateEstimator {
 public:
  // `engine` selects the engine's variant of the estimator (its bandwidth estimator over all channels):
  // no loss-pattern analysis, holds instead of resets on empty windows, quicker release of a held rate.
  void init(const NetATEEnv* env, bool engine = false);
  void reset();
  void release();
  void incomingPacket(uint32_t arrival_ms, uint32_t length, const RecvPacketInfo& info, bool in_app, bool harq);
  bool hasNewState(uint32_t now_ms);
  void getCurrentNetState(NetStateInfo* state);
  void SetCurrentBitrate(uint32_t kbps);
  void SetMaxBitrate(uint32_t kbps);
  void SetVersion(uint32_t version);
  // Clears the lost map too (a new stream).
  void ResetWithLostMap();
  void ClearReductionCounters();
  uint32_t jitter_estimate() const { return jitter_estimate_; }

  // Written by the owners.
  uint32_t connect_mode_ = 0;
  uint32_t protect_type_ = 0;
  uint32_t data_channel_ = 0;

  // The history, exposed for inspection.
  int32_t avedelay_list_[kHistoryWindows] = {};
  uint32_t lostRate_[kHistoryWindows] = {};
  uint32_t recvBR_[kHistoryWindows] = {};
  int32_t minAveDelay = 0;
  int32_t minJitter = 0;
  bool reduction_cached() const { return cache_reduced_; }
  size_t lost_records() const { return lost_map_.size(); }
  // For the NACK list: -1 when `seq` is not recorded as lost; else 1 when it is to be asked for now (asked
  // before, or noted more than `jitter_ms` ago; its NACK count and time then advance), 0 when not yet.
  int NackLookup(uint16_t seq, uint32_t now_ms, uint32_t jitter_ms);
  // When the NACK list first has a loss to ask for that the list made at `listed_ms` could not ask for: the
  // earliest due time (see NackLookup) of the losses never asked for that were revealed at or after that
  // list or fell due after it. None when there is no such loss: one that a list passed over (it came in the
  // meantime, or lies where the jitter buffer waits for nothing) is not waited for.
  std::optional<uint32_t> FirstNackDueMs(uint32_t listed_ms, uint32_t jitter_ms);
  uint32_t window_lost_count() const { return window_lost_count_; }

 private:
  struct LostRecord {
    int64_t last_seq;   // the last in-order packet before the gap
    uint32_t noted_ms;  // its arrival
    uint32_t send_ms;   // send time of the packet that revealed the gap
    uint16_t nack_count = 0;
    uint32_t last_nack_ms = 0;
    uint32_t entered_ms = 0;  // arrival of the packet that revealed the gap
  };
  struct HistorySlot {
    uint32_t count = 0;
    uint32_t duration = 0;
    int64_t delay_sum = 0;
    int64_t delta_sum = 0;
    uint32_t byte_total = 0;
    uint32_t send_ms = 0;
  };
  static constexpr int kSlots = 300;
  static constexpr int kRateSlots = 30;
  static constexpr size_t kMaxLostRecords = 8192;

  uint32_t NetAdaptTimeInMs() const { return env_ ? env_->NetAdaptTimeInMs() : 0; }
  void ResetLocked();
  void resetWindowAccumulators();
  void updateJitter(uint32_t arrival, uint32_t send, bool skip, int64_t seq_interval);
  void updateWindowStatistical();
  void ResetWindowStatistical();
  bool getWindowDelay(int32_t* average, int32_t* trend) const;
  uint32_t calcSendBitrate() const;
  uint32_t countWindowReceived();
  uint32_t countWindowLost();
  void updateMinDelayAndJitter();
  void AnalysisLostPacket();
  uint16_t Estimator();
  uint16_t estimatorByDelay();
  uint16_t estimatorByLost();
  uint16_t estimatorByLostForSEC(int* ceiling_type);
  bool GetsetbitAndDelaySlope();
  bool GetsetbitAndlostSlope();
  bool isRecvBitrateSmooth() const;
  void GetSendlostSlope(bool* short_delay_slope);
  void updateSlopeFlags();
  int32_t getRecvBitrateChange() const;
  int BitrateChangeDirection(const uint32_t* list) const;
  int LostChangeDirection(const uint32_t* list) const;
  void WetherCacheIsEmpty(uint16_t* net_state);
  uint32_t RecentBitsRate(int windows) const;
  int NonZeroSettings() const;

  const NetATEEnv* env_ = nullptr;
  bool engine_ = false;
  ovx_engine::Mutex lock_;

  // Last in-order packet.
  uint32_t last_arrival_ = 0, last_send_ = 0;
  int64_t last_seq_ = 0;
  int64_t first_seq_ = 0;  // the first packet since the start, in the numbering of last_seq_
  bool started_ = false;
  int32_t last_packet_delay_ = 0;
  uint32_t abnormal_count_ = 0;
  bool bInitForAbnormalCount_ = false;
  // The records are made on the network thread and mostly erased on the one that builds the reports: their
  // nodes come from the estimator's own pool and go back to it, so that no thread's arena keeps them. Newest
  // first, by unwrapped numbers. The pool's chunks stay small (64-byte nodes): a chunk above the C library's
  // mapping threshold, once freed, would raise that threshold for the whole process.
  std::pmr::unsynchronized_pool_resource lost_nodes_{std::pmr::pool_options{.max_blocks_per_chunk = 1024}};
  std::pmr::map<int64_t, LostRecord, std::greater<int64_t>> lost_map_{&lost_nodes_};

  bool harq_present_ = false;
  uint32_t harq_send_ms_ = 0, harq_bytes_ = 0;

  // Window accumulators.
  uint32_t window_receive_count_ = 0, window_all_count_ = 0, window_lost_count_ = 0;
  int64_t window_accumulate_delay_ = 0;
  uint64_t window_normal_bits_ = 0, window_all_bits_ = 0;
  uint32_t window_time_interval_ = 0, last_feedback_ = 0;

  // Receive-rate slots of about 500 ms.
  uint64_t rate_slot_bits_ = 0;
  uint32_t rate_slot_packets_ = 0, rate_last_packet_ = 0, rate_slot_start_ = 0;
  uint32_t slot_rates_[kRateSlots] = {}, slot_ends_[kRateSlots] = {};
  uint32_t max_recvbit_data_ = 0;

  // Jitter measure.
  uint32_t jit_last_send_ = 0, jit_last_arrival_ = 0;
  uint32_t transit_ring_[50] = {};
  int transit_index_ = 0;
  uint32_t spread_ring_[100] = {};
  int spread_index_ = 0;
  uint32_t peak_jitter_ = 0, smooth_jitter_ = 0;
  int32_t net_jitter_ = 0;
  int32_t delay_ring_[100] = {};
  int delay_index_ = 0;
  int32_t delay_spread_ring_[10] = {};
  int delay_spread_index_ = 0;
  int32_t peak_spread_ = 0, smooth_spread_ = 0, capped_spread_ = 0;
  uint32_t jitter_window_start_ = 0, spread_window_start_ = 0;
  uint32_t jitter_estimate_ = 0;

  // 50-ms history.
  HistorySlot history_[kSlots];
  int history_index_ = 0;
  uint32_t slot_start_ = 0;
  HistorySlot current_;
  uint32_t loss_window_span_ = 0;

  // Window lists, entry 0 the newest.
  int32_t jitter_list_[kHistoryWindows] = {};
  int32_t curdelay_list_[kHistoryWindows] = {};
  uint32_t receive_list_[kHistoryWindows] = {};
  uint32_t lost_list_[kHistoryWindows] = {};
  uint64_t bits_list_[kHistoryWindows] = {};
  uint32_t time_list_[kHistoryWindows] = {};
  uint32_t longTermLostRate_[kHistoryWindows] = {};
  uint32_t sendBitrate_[kHistoryWindows] = {};
  uint32_t recent_max_[kHistoryWindows] = {};
  float slope_ltl6_[kHistoryWindows] = {}, slope_ltl12_[kHistoryWindows] = {};
  float slope_delay6_[kHistoryWindows] = {}, slope_delay12_[kHistoryWindows] = {};
  float slope_send6_[kHistoryWindows] = {}, slope_send12_[kHistoryWindows] = {};
  float slope_recv6_[kHistoryWindows] = {}, slope_recv12_[kHistoryWindows] = {};
  float slope_loss12_[kHistoryWindows] = {};

  // Per-setting lists.
  uint32_t setbit_[kHistoryWindows] = {};
  uint32_t avglostRateinter_[kHistoryWindows] = {};
  int32_t avedelayinter_[kHistoryWindows] = {};
  uint32_t count_last_setcurbit_ = 0;

  uint32_t maxRecBitRate_ = 0;
  uint32_t count_last_reduce_by_delay_ = 0, count_last_reduce_by_lost_ = 0;
  int32_t critical_count_ = 4;
  uint32_t formerAveLongTermLostRate_ = 0;
  bool cache_reduced_ = false;
  int cache_reason_ = 0;
  uint32_t cache_time_ = 0, cache_wait_ = 3000;
  int32_t cache_min_delay_ = 0;
  uint32_t cache_former_lost_ = 0;
  uint32_t last_reduce_avelost_ = 0;
  uint32_t cache_recv_rate_ = 0;
  bool delay_reduced_ = false;
  uint32_t constrained_ = 0;
  uint16_t state_type_ = 0;
  bool _bShortDelaySlopeRise = false, _bLongDelaySlopeRise = false, _bShortSendBRSlopeRise = false,
       _bLongSendBRSlopeRise = false;
  bool _bShortRecvBRSlopeReduce = false, _bLongRecvBRSlopeReduce = false, _bShortLostSlopeRise = false;
  uint16_t recentLostTimes_ = 0, recentLostSize_ = 0;

  uint32_t max_bitrate_ = 5000;
  uint32_t version_ = 0;
};

}  // namespace ovx_v_netate

// The receive estimator's life cycle: set-up, resets and the settings the receive side gives it.
#include "netate/estimate/receiver_bitrate_estimator.h"

#include <algorithm>
#include <cstring>

namespace ovx_v_netate {

// Sets up and clears the state that the packet intake and the window statistics build on. init
// binds the environment and the variant, clears what a plain reset leaves standing (50-ms history,
// rate slots, per-setting lists, the cached reduction) and ends in ResetLocked, which the public
// resets share. ResetLocked expects lock_ to be held and drops started_, so the next packet
// becomes the new reference for sequence numbers, arrival and send times.
void ReceiverBitrateEstimator::init(const NetATEEnv* env, bool engine) {
  std::lock_guard g(lock_);
  env_ = env;
  engine_ = engine;
  if (engine) maxRecBitRate_ = 50000;
  cache_reduced_ = false;
  cache_reason_ = 0;
  cache_wait_ = 3000;
  cache_time_ = 0;
  count_last_reduce_by_delay_ = count_last_reduce_by_lost_ = count_last_setcurbit_ = 0;
  harq_present_ = false;
  harq_send_ms_ = harq_bytes_ = 0;
  for (auto& h : history_) h = HistorySlot{};
  std::memset(setbit_, 0, sizeof(setbit_));
  std::memset(avglostRateinter_, 0, sizeof(avglostRateinter_));
  std::memset(avedelayinter_, 0, sizeof(avedelayinter_));
  std::memset(slot_rates_, 0, sizeof(slot_rates_));
  std::memset(slot_ends_, 0, sizeof(slot_ends_));
  critical_count_ = 4;
  max_bitrate_ = 5000;
  ResetLocked();
}

void ReceiverBitrateEstimator::release() {
  std::lock_guard g(lock_);
  lost_map_.clear();
}

void ReceiverBitrateEstimator::reset() {
  std::lock_guard g(lock_);
  ResetLocked();
}

// Without lost records the next first packet starts the numbering at its own 16-bit number; after
// reset(), records that remain make it go on from the newest of them.
void ReceiverBitrateEstimator::ResetWithLostMap() {
  std::lock_guard g(lock_);
  ResetLocked();
  lost_map_.clear();
}

void ReceiverBitrateEstimator::ClearReductionCounters() {
  std::lock_guard g(lock_);
  count_last_reduce_by_delay_ = count_last_reduce_by_lost_ = count_last_setcurbit_ = 0;
}

// The jitter rings, the rate slots and maxRecBitRate_ are left alone, so the jitter estimate
// carries on over a reset.
void ReceiverBitrateEstimator::ResetLocked() {
  abnormal_count_ = 0;
  bInitForAbnormalCount_ = false;
  started_ = false;
  last_seq_ = 0;
  last_feedback_ = 0;
  last_packet_delay_ = 0;
  max_recvbit_data_ = 0;
  resetWindowAccumulators();
  last_arrival_ = last_send_ = 0;
  std::memset(jitter_list_, 0, sizeof(jitter_list_));
  std::memset(avedelay_list_, 0, sizeof(avedelay_list_));
  std::memset(curdelay_list_, 0, sizeof(curdelay_list_));
  std::memset(receive_list_, 0, sizeof(receive_list_));
  std::memset(lost_list_, 0, sizeof(lost_list_));
  std::memset(bits_list_, 0, sizeof(bits_list_));
  std::memset(time_list_, 0, sizeof(time_list_));
  std::memset(recvBR_, 0, sizeof(recvBR_));
  std::memset(lostRate_, 0, sizeof(lostRate_));
  std::memset(longTermLostRate_, 0, sizeof(longTermLostRate_));
  std::memset(sendBitrate_, 0, sizeof(sendBitrate_));
  if (engine_) std::memset(recent_max_, 0, sizeof(recent_max_));
  for (float* l : {slope_ltl6_, slope_ltl12_, slope_delay6_, slope_delay12_, slope_send6_, slope_send12_, slope_recv6_,
                   slope_recv12_, slope_loss12_})
    std::fill(l, l + kHistoryWindows, 0.0f);
}

// last_feedback_ is not touched here: hasNewState measures the next window's length from it.
void ReceiverBitrateEstimator::resetWindowAccumulators() {
  window_receive_count_ = window_all_count_ = window_lost_count_ = 0;
  window_accumulate_delay_ = 0;
  window_normal_bits_ = window_all_bits_ = 0;
  window_time_interval_ = 0;
}

// Opens a new entry in the three per-setting lists together, so that one index means the same
// setting in each. After 800 and then 600, setbit_ starts 600, 800, and the loss and delay kept
// for the new setting start at 0.
void ReceiverBitrateEstimator::SetCurrentBitrate(uint32_t kbps) {
  ShiftHistory(setbit_);
  ShiftHistory(avglostRateinter_);
  ShiftHistory(avedelayinter_);
  setbit_[0] = kbps;
  avglostRateinter_[0] = 0;
  avedelayinter_[0] = 0;
  count_last_setcurbit_ = 0;
  if (env_ && !engine_) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "SetCurrentBitrate,curbitrate= %u;", kbps);
}

void ReceiverBitrateEstimator::SetMaxBitrate(uint32_t kbps) {
  max_bitrate_ = kbps;
  if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "SetMaxBitrate,maxBitrate= %u;", kbps);
}

void ReceiverBitrateEstimator::SetVersion(uint32_t version) {
  if (version == version_) return;
  if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Change _eNetateVersion:%u to eNetateVer:%u", version_, version);
  version_ = version;
}

}  // namespace ovx_v_netate

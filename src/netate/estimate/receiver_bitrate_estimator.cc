#include "netate/estimate/receiver_bitrate_estimator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rtp_common/sequence.h"

namespace ovx_v_netate {
namespace {

constexpr uint32_t kMaxStateUpdateWaitMs = 1000;
constexpr uint32_t kMinStateUpdateWaitMs = 501;
constexpr uint32_t kLostRecordLifeMs = 15000;

template <class T>
int64_t Sum(const T* list, int from, int to) {  // entries from..to inclusive
  int64_t s = 0;
  for (int i = from; i <= to; ++i) s += static_cast<int64_t>(list[i]);
  return s;
}

// The k-th largest (1-based) of n values.
template <class T, int N>
T KthLargest(const T (&ring)[N], int k) {
  T copy[N];
  std::memcpy(copy, ring, sizeof(copy));
  std::nth_element(copy, copy + (k - 1), copy + N, std::greater<T>());
  return copy[k - 1];
}

}  // namespace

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

void ReceiverBitrateEstimator::ResetWithLostMap() {
  std::lock_guard g(lock_);
  ResetLocked();
  lost_map_.clear();
}

void ReceiverBitrateEstimator::ClearReductionCounters() {
  std::lock_guard g(lock_);
  count_last_reduce_by_delay_ = count_last_reduce_by_lost_ = count_last_setcurbit_ = 0;
}

void ReceiverBitrateEstimator::ResetLocked() {
  abnormal_count_ = 0;
  bInitForAbnormalCount_ = false;
  started_ = false;
  last_seq_ = 0;
  last_feedback_ = 0;
  last_packet_delay_ = 0;
  max_recvbit_data_ = 0;
  ResetWindowAccumulators();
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

void ReceiverBitrateEstimator::ResetWindowAccumulators() {
  window_receive_count_ = window_all_count_ = window_lost_count_ = 0;
  window_accumulate_delay_ = 0;
  window_normal_bits_ = window_all_bits_ = 0;
  window_time_interval_ = 0;
}

void ReceiverBitrateEstimator::SetCurrentBitrate(uint32_t kbps) {
  ShiftHistory(setbit_);
  ShiftHistory(avglostRateinter_);
  ShiftHistory(avedelayinter_);
  setbit_[0] = kbps;
  avglostRateinter_[0] = 0;
  avedelayinter_[0] = 0;
  count_last_setcurbit_ = 0;
  if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "SetCurrentBitrate,curbitrate= %u;", kbps);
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

// ---- Packet intake ----

void ReceiverBitrateEstimator::incomingPacket(uint32_t arrival, uint32_t length, const RecvPacketInfo& info,
                                              bool in_app, bool harq) {
  std::lock_guard g(lock_);
  const uint64_t bits = uint64_t{static_cast<uint16_t>(length)} * 8;
  const uint32_t send = info.uiSendTime;
  const uint16_t seq16 = static_cast<uint16_t>(info.uiSeqNum);
  ++window_all_count_;
  ++rate_slot_packets_;
  if (!started_) {
    if (env_) NETATE_LOG(*env_, kLogRecv, kLevelInfo, "Receive first packet, maxRecBitRate_:%u !", maxRecBitRate_);
    started_ = true;
    last_arrival_ = arrival;
    last_seq_ = seq16;
    last_send_ = send;
    last_feedback_ = arrival;
    slot_start_ = arrival;
    if (!engine_) maxRecBitRate_ = 50000;
    for (auto& h : history_) h = HistorySlot{};
    current_ = HistorySlot{};
    history_index_ = 0;
    if (harq) {
      harq_present_ = true;
      harq_send_ms_ = send;
      harq_bytes_ = info.uiByteTotal;
      for (auto& h : history_) {
        h.send_ms = send;
        h.byte_total = info.uiByteTotal;
      }
    }
    return;
  }

  // Receive-rate slots: packets closer than 30 ms, for at most 500 ms.
  if (arrival - rate_last_packet_ < 30 && arrival - rate_slot_start_ < 500) {
    rate_slot_bits_ += bits;
  } else {
    ShiftHistory(slot_rates_);
    ShiftHistory(slot_ends_);
    const uint32_t duration = arrival - rate_slot_start_;
    if (duration >= 1 && rate_slot_packets_ >= 4) slot_rates_[0] = static_cast<uint32_t>(rate_slot_bits_ / duration);
    slot_ends_[0] = arrival;
    rate_slot_start_ = arrival;
    rate_slot_bits_ = 0;
    rate_slot_packets_ = 0;
  }
  rate_last_packet_ = arrival;
  window_all_bits_ += bits;

  const int32_t arrival_interval = static_cast<int32_t>(arrival - last_arrival_);
  const int32_t send_interval = static_cast<int32_t>(send - last_send_);
  const int64_t seq = last_seq_ + ovx_rtp::SeqDiff(seq16, static_cast<uint16_t>(last_seq_));
  const int64_t seq_interval = seq - last_seq_;
  const int32_t running_delay = static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{last_packet_delay_} - send_interval + arrival_interval, INT32_MIN, INT32_MAX));
  const int32_t delta = static_cast<int32_t>(std::clamp<int64_t>(int64_t{arrival_interval} - send_interval, -10, 10));

  if (harq && static_cast<int32_t>(send - harq_send_ms_) > 0) {
    harq_send_ms_ = send;
    harq_bytes_ = info.uiByteTotal;
  }

  bool retransmission = false;
  if (seq_interval < 0) {
    auto it = lost_map_.find(seq);
    if (it != lost_map_.end()) {
      const bool resent = harq ? static_cast<int32_t>(send - it->second.send_ms) > 0 : send_interval < net_jitter_;
      if (resent) {
        retransmission = true;
        if (env_)
          NETATE_LOG(*env_, kLogRecv, kLevelDebug, "NACK packetSN:%u, last_SN:%u ,delay time:%d",
                     static_cast<unsigned>(static_cast<uint16_t>(it->first)),
                     static_cast<unsigned>(static_cast<uint16_t>(it->second.last_seq)),
                     static_cast<int>(send - it->second.send_ms));
      } else {
        if (window_lost_count_ > 0)
          --window_lost_count_;
        else if (lost_list_[0] != 0)
          --lost_list_[0];
        lost_map_.erase(it);
      }
    }
  } else {
    if (seq_interval > 1) {
      if (engine_ && env_)
        NETATE_LOG(*env_, kLogRecv, kLevelDebug, "lost packet list  beginSN:%u, ,lastArrivalSN:%u, lostSize:%u !",
                   static_cast<unsigned>(static_cast<uint16_t>(last_seq_ + 1)), static_cast<unsigned>(seq16),
                   static_cast<unsigned>(std::min<int64_t>(seq_interval - 1, 65535)));
      window_lost_count_ += static_cast<uint32_t>(std::min<int64_t>(seq_interval - 1, UINT32_MAX / 2));
      // Only the newest numbers of a huge gap are recorded: the map stays bounded whatever a peer sends.
      const int64_t first = std::max(last_seq_ + 1, seq - static_cast<int64_t>(kMaxLostRecords));
      for (int64_t s = first; s < seq; ++s) lost_map_[s] = LostRecord{last_seq_, last_arrival_, send};
      while (lost_map_.size() > kMaxLostRecords) lost_map_.erase(std::prev(lost_map_.end()));
    } else if (seq_interval == 0 && env_) {
      NETATE_LOG(*env_, kLogRecv, kLevelDebug, "sequenceNumber_interval == 0 packetNetSn:%u,netSN_interval:%d ",
                 static_cast<unsigned>(seq16), 0);
    }
    last_arrival_ = arrival;
    last_send_ = send;
    last_seq_ = seq;
    last_packet_delay_ = running_delay;
  }

  if (!in_app && !retransmission) {
    ++current_.count;
    current_.delay_sum += running_delay;
    current_.delta_sum += delta;
  }
  if (arrival - slot_start_ >= 50) {
    current_.duration = arrival - slot_start_;
    current_.byte_total = info.uiByteTotal;
    current_.send_ms = send;
    history_[history_index_] = current_;
    history_index_ = (history_index_ + 1) % kSlots;
    current_ = HistorySlot{};
    slot_start_ = arrival;
  }
  UpdateJitter(arrival, send, retransmission || in_app, seq_interval);

  if (send_interval <= 5000 && seq_interval <= 64) {
    if (env_ && send_interval >= 0 && arrival_interval - send_interval > 200)
      NETATE_LOG(*env_, kLogRecv, kLevelDebug,
                 "recv blocking,ssrc:0x%x, arrivaltime_interval:%d, sendtime_interval:%d, TS:%u, SeqNum:%u,"
                 "current_delay:%d,last_packet_delay_:%d",
                 info.uiSSRC, arrival_interval, send_interval, info.uiTimeStamp, static_cast<unsigned>(info.usSeqNum),
                 running_delay, last_packet_delay_);
    if (env_ && send_interval > 350)
      NETATE_LOG(*env_, kLogRecv, kLevelDebug,
                 "send blocking,ssrc:0x%x,arrivaltime_interval:%d, sendtime_interval:%d, TS:%u, SeqNum:%u,"
                 "current_delay:%d,last_packet_delay_:%d",
                 info.uiSSRC, arrival_interval, send_interval, info.uiTimeStamp, static_cast<unsigned>(info.usSeqNum),
                 running_delay, last_packet_delay_);
    abnormal_count_ = 0;
    window_accumulate_delay_ += running_delay;
    window_normal_bits_ += bits;
    ++window_receive_count_;
  } else {
    if (env_)
      NETATE_LOG(*env_, kLogRecv, kLevelDebug,
                 "abnormal packet continuous! arrivaltime_interval:%d,sendTime_interval:%d, netSN_interval:%d, "
                 "Ts:%u, packetNetSn:%u, last_packet_netsn_ %u  !!",
                 arrival_interval, send_interval, static_cast<int>(std::clamp<int64_t>(seq_interval, -65536, 65536)),
                 info.uiTimeStamp, static_cast<unsigned>(seq16),
                 static_cast<unsigned>(static_cast<uint16_t>(last_seq_)));
    if (++abnormal_count_ > 5) bInitForAbnormalCount_ = true;
  }
}

void ReceiverBitrateEstimator::UpdateJitter(uint32_t arrival, uint32_t send, bool skip, int64_t seq_interval) {
  if (jitter_window_start_ == 0 && spread_window_start_ == 0) {
    jitter_window_start_ = spread_window_start_ = arrival;
    jit_last_arrival_ = arrival;
    jit_last_send_ = send;
    std::memset(transit_ring_, 0, sizeof(transit_ring_));
    std::memset(spread_ring_, 0, sizeof(spread_ring_));
    std::memset(delay_ring_, 0, sizeof(delay_ring_));
    std::memset(delay_spread_ring_, 0, sizeof(delay_spread_ring_));
    transit_index_ = spread_index_ = delay_index_ = delay_spread_index_ = 0;
    peak_jitter_ = smooth_jitter_ = 0;
    net_jitter_ = 0;
    peak_spread_ = smooth_spread_ = capped_spread_ = 0;
    jitter_estimate_ = 0;
  }
  if (seq_interval > 0) {
    delay_ring_[delay_index_] = last_packet_delay_;
    delay_index_ = (delay_index_ + 1) % 100;
    if (delay_index_ == 0 || arrival - spread_window_start_ > 1000) {
      int hi = 0, lo = 0;
      for (int i = 1; i < 100; ++i) {
        if (delay_ring_[i] > delay_ring_[hi]) hi = i;
        if (delay_ring_[i] < delay_ring_[lo]) lo = i;
      }
      const int64_t spread = int64_t{delay_ring_[hi]} - delay_ring_[lo];
      delay_ring_[hi] = delay_ring_[lo];
      delay_spread_ring_[delay_spread_index_] = static_cast<int32_t>(std::min<int64_t>(spread, INT32_MAX));
      delay_spread_index_ = (delay_spread_index_ + 1) % 10;
      const int32_t s = KthLargest(delay_spread_ring_, 4);
      smooth_spread_ = static_cast<int32_t>((int64_t{s} + 3 * int64_t{smooth_spread_}) / 4);
      if (s > peak_spread_)
        peak_spread_ = s;
      else
        peak_spread_ -= (peak_spread_ - smooth_spread_) / 3;
      capped_spread_ = std::min(peak_spread_, 5000);
      spread_window_start_ = arrival;
    }
  }
  if (!skip) {
    const int64_t d = std::llabs(int64_t{static_cast<int32_t>(arrival - jit_last_arrival_)} -
                                 int64_t{static_cast<int32_t>(send - jit_last_send_)});
    transit_ring_[transit_index_] = static_cast<uint32_t>(std::min<int64_t>(d, 0x7FFFFFFF));
    transit_index_ = (transit_index_ + 1) % 50;
    int hi = 0, lo = 0;
    uint32_t max_v = 0, min_v = 0;
    for (int i = 0; i < 50; ++i) {
      if (transit_ring_[i] > max_v) {
        max_v = transit_ring_[i];
        hi = i;
      }
      if (transit_ring_[i] < min_v) {
        min_v = transit_ring_[i];
        lo = i;
      }
    }
    transit_ring_[hi] = transit_ring_[lo];
    spread_ring_[spread_index_] = max_v - min_v;
    spread_index_ = (spread_index_ + 1) % 100;
    const uint32_t s = KthLargest(spread_ring_, 5);
    peak_jitter_ = std::max(peak_jitter_, s);
    smooth_jitter_ = static_cast<uint32_t>((uint64_t{s} + 9 * uint64_t{smooth_jitter_}) / 10);
    if (spread_index_ % 50 == 0 || arrival - jitter_window_start_ > 1000) {
      jitter_window_start_ = arrival;
      if (peak_jitter_ > smooth_jitter_) peak_jitter_ -= (peak_jitter_ - smooth_jitter_) / 10;
    }
    net_jitter_ = static_cast<int32_t>(std::min<uint32_t>(peak_jitter_, 5000));
    jit_last_arrival_ = arrival;
    jit_last_send_ = send;
  }
  jitter_estimate_ = static_cast<uint32_t>(std::max(capped_spread_, net_jitter_));
}

bool ReceiverBitrateEstimator::hasNewState(uint32_t now) {
  std::lock_guard g(lock_);
  if (!started_) return false;
  window_time_interval_ = now - last_feedback_;
  bool due = false;
  const uint32_t forced = engine_ ? kMaxStateUpdateWaitMs - 1 : kMaxStateUpdateWaitMs;
  const uint32_t least = engine_ ? 500 : kMinStateUpdateWaitMs;
  if (engine_ && window_time_interval_ == 0) return false;
  if (bInitForAbnormalCount_ || window_time_interval_ > forced) {
    if (env_)
      NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
                 "feedback new netState for bInitForAbnormalCount_:%d or window_time_interval:%u > "
                 "MAX_STATE_UPDATE_WAIT_TIME",
                 bInitForAbnormalCount_ ? 1 : 0, window_time_interval_);
    due = true;
  } else if (window_time_interval_ >= least) {
    due = (data_channel_ && window_receive_count_ >= 1) || window_receive_count_ > receive_list_[0] / 2;
  }
  if (due) last_feedback_ = now;
  return due;
}

// ---- Window statistics ----

bool ReceiverBitrateEstimator::GetWindowDelay(int32_t* average, int32_t* trend) const {
  int64_t count = 0, duration = 0, delay = 0, deltas = 0;
  int idx = history_index_;
  for (int n = 1; n <= kSlots - 1; ++n) {
    idx = (idx + kSlots - 1) % kSlots;
    const HistorySlot& h = history_[idx];
    count += h.count;
    duration += h.duration;
    delay += h.delay_sum;
    deltas += h.delta_sum;
    bool done = false;
    if (duration >= 500 && duration > 3 * int64_t{net_jitter_} && count >= 30) {
      done = true;
    } else if (duration > 10000 || n > 200) {
      if (count == 0) return false;
      done = true;
    }
    if (done) {
      *average = static_cast<int32_t>(delay / count);
      *trend = static_cast<int32_t>((deltas + count / 2) / count);
      return true;
    }
  }
  return false;
}

uint32_t ReceiverBitrateEstimator::CalcSendBitrate() const {
  int idx = history_index_;
  for (int n = 1; n <= 100; ++n) {
    idx = (idx + kSlots - 1) % kSlots;
    const HistorySlot& h = history_[idx];
    const int32_t span = static_cast<int32_t>(harq_send_ms_ - h.send_ms);
    if (engine_ && span <= 0 && n < 100) continue;
    if (span >= 1000 || n == 100) {
      if (span <= 0) return 0;
      return static_cast<uint32_t>(uint64_t{harq_bytes_ - h.byte_total} * 8 / static_cast<uint32_t>(span));
    }
  }
  return 0;
}

uint32_t ReceiverBitrateEstimator::CountWindowReceived() {
  int idx = history_index_;
  int n = 0;
  // The newest slots may still be completed by late packets.
  uint64_t skipped = 0;
  while (skipped < static_cast<uint64_t>(std::max(net_jitter_, 0))) {
    if (++n > kSlots - 1) return 0;
    idx = (idx + kSlots - 1) % kSlots;
    skipped += history_[idx].duration;
  }
  uint64_t duration = 0, count = 0;
  for (int m = 1;; ++m) {
    if (++n > kSlots - 1) return 0;
    idx = (idx + kSlots - 1) % kSlots;
    duration += history_[idx].duration;
    count += history_[idx].count;
    if ((duration >= 1000 && count >= 50) || duration > 10000 || m >= 200) break;
  }
  loss_window_span_ = static_cast<uint32_t>(duration);
  return static_cast<uint32_t>(count);
}

uint32_t ReceiverBitrateEstimator::CountWindowLost() {
  uint32_t lost = 0;
  auto first = lost_map_.begin();
  if (engine_ && first != lost_map_.end()) ++first;  // the newest gap may still fill
  for (auto it = first; it != lost_map_.end(); ++it) {
    if (static_cast<int32_t>(last_arrival_ - it->second.noted_ms) > static_cast<int32_t>(kLostRecordLifeMs)) {
      lost_map_.erase(it, lost_map_.end());
      break;
    }
    const int64_t age = static_cast<int32_t>(slot_start_ - it->second.noted_ms);
    if (age > net_jitter_ && age < int64_t{loss_window_span_} + net_jitter_) ++lost;
  }
  return lost;
}

void ReceiverBitrateEstimator::ResetWindowStatistical() {
  for (int i = 1; i < kHistoryWindows; ++i) {
    jitter_list_[i] = jitter_list_[0];
    avedelay_list_[i] = avedelay_list_[0];
    receive_list_[i] = receive_list_[0];
    lost_list_[i] = lost_list_[0];
    bits_list_[i] = bits_list_[0];
    time_list_[i] = time_list_[0];
    recvBR_[i] = recvBR_[0];
    sendBitrate_[i] = sendBitrate_[0];
    lostRate_[i] = std::min<uint32_t>(lostRate_[0], 20);
  }
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "resetWindowStatistical, avedelay_list_[i]:%d, jitter_list_[i]:%d, receive_list_[i]:%u",
               avedelay_list_[0], jitter_list_[0], receive_list_[0]);
}

void ReceiverBitrateEstimator::UpdateWindowStatistical() {
  for (int32_t* l : {jitter_list_, avedelay_list_, curdelay_list_}) std::copy_backward(l, l + 23, l + 24);
  for (uint32_t* l :
       {receive_list_, lost_list_, time_list_, recvBR_, lostRate_, longTermLostRate_, sendBitrate_, recent_max_})
    std::copy_backward(l, l + 23, l + 24);
  ShiftHistory(bits_list_);
  for (float* l : {slope_ltl6_, slope_ltl12_, slope_delay6_, slope_delay12_, slope_send6_, slope_send12_, slope_recv6_,
                   slope_recv12_, slope_loss12_})
    std::copy_backward(l, l + 23, l + 24);

  if (window_receive_count_ > 0) {
    int32_t average, trend;
    if (GetWindowDelay(&average, &trend)) {
      avedelay_list_[0] = average;
      curdelay_list_[0] = trend;
    }
    receive_list_[0] = window_receive_count_;
    if (env_)
      NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
                 "avedelay_list_[0]:%d,curdelay_list_[0]:%d, window_accumulate_delay_:%lld, window_receive_count_:%u ",
                 avedelay_list_[0], curdelay_list_[0], static_cast<long long>(window_accumulate_delay_),
                 window_receive_count_);
  }
  lost_list_[0] = window_lost_count_;
  bits_list_[0] = version_ == 2 && !engine_ ? window_normal_bits_ : window_all_bits_;
  time_list_[0] = window_time_interval_;
  const auto [lo, hi] = std::minmax_element(avedelay_list_, avedelay_list_ + 6);
  jitter_list_[0] = static_cast<int32_t>(std::min<int64_t>(int64_t{*hi} - *lo, INT32_MAX));

  uint64_t bits = 0, time = 0;
  for (int i = 0; i < kHistoryWindows; ++i) {
    bits += bits_list_[i];
    time += time_list_[i];
    if (time > 2000) break;
  }
  if (time != 0) recvBR_[0] = static_cast<uint32_t>(bits / time);

  uint32_t recent = recvBR_[0];
  const uint32_t now = NowMs();
  for (int i = 0; i < kRateSlots; ++i) {
    if (slot_ends_[i] == 0 || static_cast<int32_t>(now - slot_ends_[i]) > 500) break;
    recent = std::max(recent, slot_rates_[i]);
  }
  max_recvbit_data_ = recent;
  recent_max_[0] = recent;

  const uint32_t received = CountWindowReceived();
  const uint32_t lost = CountWindowLost();
  if (received != 0) lostRate_[0] = static_cast<uint32_t>(uint64_t{lost} * 100 / (uint64_t{lost} + received));
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "uiJitterLostPacketCount:%u, uiJitterRecvPacketCount:%u ", lost,
               received);

  uint32_t sorted[11];
  std::copy(lostRate_, lostRate_ + 11, sorted);
  std::sort(sorted, sorted + 11);
  longTermLostRate_[0] = (Sum(sorted, 0, 5) + 5) / 6;

  if (!harq_present_) {
    if (lostRate_[0] >= 100) lostRate_[0] = 95;
    sendBitrate_[0] = recvBR_[0] * 100 / (100 - lostRate_[0]);
  } else if (const uint32_t s = CalcSendBitrate(); s != 0) {
    sendBitrate_[0] = s;
  }
  if (time_list_[0] != 0)
    maxRecBitRate_ = std::max<uint32_t>(maxRecBitRate_, static_cast<uint32_t>(bits_list_[0] / time_list_[0]));
  if (receive_list_[1] == 0) ResetWindowStatistical();

  CalcSlopeOf(lostRate_, 12, false, &slope_loss12_[0]);
  CalcSlopeOf(longTermLostRate_, 6, false, &slope_ltl6_[0]);
  CalcSlopeOf(sendBitrate_, 6, true, &slope_send6_[0]);
  CalcSlopeOf(recvBR_, 6, true, &slope_recv6_[0]);
  CalcSlopeOf(longTermLostRate_, 12, false, &slope_ltl12_[0]);
  CalcSlopeOf(sendBitrate_, 12, true, &slope_send12_[0]);
  CalcSlopeOf(recvBR_, 12, true, &slope_recv12_[0]);
  CalcSlopeOf(avedelay_list_, 6, false, &slope_delay6_[0]);
  CalcSlopeOf(avedelay_list_, 12, false, &slope_delay12_[0]);
}

void ReceiverBitrateEstimator::UpdateMinDelayAndJitter() {
  int32_t delays[kHistoryWindows], ranges[kHistoryWindows];
  std::copy(avedelay_list_, avedelay_list_ + kHistoryWindows, delays);
  std::copy(jitter_list_, jitter_list_ + kHistoryWindows, ranges);
  std::sort(delays, delays + kHistoryWindows);
  std::sort(ranges, ranges + kHistoryWindows);
  minAveDelay = static_cast<int32_t>(Sum(delays, 8, 15) / 8);
  minJitter = std::max<int32_t>(40, static_cast<int32_t>(Sum(ranges, 0, 7) / 8));
}

void ReceiverBitrateEstimator::AnalysisLostPacket() {
  recentLostTimes_ = recentLostSize_ = 0;
  if (lost_map_.empty()) {
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "There is no any lost packets in lost_map");
    return;
  }
  if (static_cast<int32_t>(last_arrival_ - lost_map_.begin()->second.noted_ms) >
      static_cast<int32_t>(kLostRecordLifeMs)) {
    lost_map_.clear();
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "There are no packets lost in the last 5 seconds");
    return;
  }
  uint32_t times = 1;
  uint32_t reference = lost_map_.begin()->second.noted_ms;
  for (auto it = lost_map_.begin(); it != lost_map_.end(); ++it) {
    if (static_cast<int32_t>(last_arrival_ - it->second.noted_ms) > static_cast<int32_t>(kLostRecordLifeMs)) {
      lost_map_.erase(it, lost_map_.end());
      break;
    }
    if (static_cast<int32_t>(reference - it->second.noted_ms) > 500) {
      ++times;
      reference = it->second.noted_ms;
    }
  }
  recentLostTimes_ = static_cast<uint16_t>(std::min<uint32_t>(times, 0xFFFF));

  // Burst sizes: a burst ends where the numbers spread out more than a few places per lost packet.
  uint32_t histogram[13] = {};
  uint32_t total = 0;
  for (auto start = lost_map_.begin(); start != lost_map_.end();) {
    auto next_start = std::next(start);
    uint32_t size = 1;
    int m = 1;
    for (auto e = std::next(start); e != lost_map_.end(); ++e, ++m) {
      const int64_t span = start->first - e->first + 1;
      if (span < 2 + 2 * m) next_start = std::next(e);
      if ((span > 3 + 3 * m && span > 8) || span > 16) {
        size = static_cast<uint32_t>(m);
        break;
      }
      size = static_cast<uint32_t>(m + 1);
    }
    ++histogram[std::min<uint32_t>(size, 12)];
    ++total;
    start = next_start;
  }
  if (total > 0) {
    uint32_t cumulative = 0;
    for (int i = 0; i <= 12; ++i) {
      cumulative += histogram[i];
      if (cumulative * 10 > total * 8 || total - cumulative < 3) {
        recentLostSize_ = static_cast<uint16_t>(i);
        break;
      }
    }
    if (env_)
      NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
                 "bRealLost:%d, recentLostTimes:%3u, recentLostSize:%3u, [0]:%u, [1]:%u, [2]:%u, [3]:%u, [4]:%u, "
                 "[5]:%u, [6]:%u, [7]:%u, [8]:%u, [9]:%u, [10]:%u, [11]:%u, [12]:%u",
                 1, static_cast<unsigned>(recentLostTimes_), static_cast<unsigned>(recentLostSize_), histogram[0],
                 histogram[1], histogram[2], histogram[3], histogram[4], histogram[5], histogram[6], histogram[7],
                 histogram[8], histogram[9], histogram[10], histogram[11], histogram[12]);
  }
}

// ---- Estimation round ----

uint32_t ReceiverBitrateEstimator::RecentBitsRate(int windows) const {
  uint64_t bits = 0, time = 0;
  for (int i = 0; i < windows; ++i) {
    bits += bits_list_[i];
    time += time_list_[i];
  }
  return time ? static_cast<uint32_t>(bits / time) : maxRecBitRate_;
}

int ReceiverBitrateEstimator::NonZeroSettings() const {
  int k = 0;
  for (uint32_t v : setbit_) k += v != 0;
  return std::min(k, 4);
}

void ReceiverBitrateEstimator::getCurrentNetState(NetStateInfo* st) {
  std::lock_guard g(lock_);
  st->netState = 0;
  st->lostRate = static_cast<uint16_t>(lostRate_[0]);
  st->maxRecvBR = static_cast<uint16_t>(std::min<uint32_t>(maxRecBitRate_, 0xFFFF));
  st->longTermLossRate = static_cast<uint16_t>(longTermLostRate_[0]);
  st->lostTimes = recentLostTimes_;
  st->lostSize = recentLostSize_;
  st->delayRange = static_cast<uint16_t>(std::clamp(jitter_list_[0], 0, 0xFFFF));
  st->aveDelay = avedelay_list_[0];
  st->constrained = constrained_;
  if (bInitForAbnormalCount_ && engine_) {
    st->curRecvBR = static_cast<uint16_t>(std::min<uint32_t>(recvBR_[0], 0xFFFF));
    ResetLocked();
    st->netState = connect_mode_ == 1 || data_channel_ ? 2 : 10;
    st->stateType = 3;
    if (env_)
      NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Reduce <= abnormal_count_ > 5, netState: %d, datachannel:%u",
                 static_cast<int>(st->netState), data_channel_);
    return;
  }
  if (window_receive_count_ == 0 && engine_) {
    st->netState = 2;
    st->stateType = 4;
    st->curRecvBR = static_cast<uint16_t>(std::min<uint32_t>(recvBR_[0], 0xFFFF));
    if (!data_channel_) ResetLocked();
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "HOLD <= window_receive_count_ == 0, netState: %d", 2);
    return;
  }
  if (bInitForAbnormalCount_) {
    ResetLocked();
    st->netState = connect_mode_ == 1 ? 0 : 10;
    st->stateType = 3;
    st->curRecvBR = 0;
    st->curRecBitrate_data = 0;
    if (env_)
      NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Reduce <= abnormal_count_ > 5, netState: %d",
                 static_cast<int>(st->netState));
  } else if (window_receive_count_ == 0 && !data_channel_) {
    ResetLocked();
    st->netState = 0;
    st->stateType = 4;
    st->curRecvBR = 0;
    st->curRecBitrate_data = 0;
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Reduce <= window_receive_count_ == 0, netState: %d", 0);
  } else {
    st->netState = Estimator();
    st->stateType = state_type_;
    st->lostRate = static_cast<uint16_t>(lostRate_[0]);
    st->longTermLossRate = static_cast<uint16_t>(longTermLostRate_[0]);
    st->curRecvBR = static_cast<uint16_t>(std::min<uint32_t>(recvBR_[0], 0xFFFF));
    st->sendBR = static_cast<uint16_t>(std::min<uint32_t>(sendBitrate_[0], 0xFFFF));
    st->maxRecvBR = static_cast<uint16_t>(std::min<uint32_t>(maxRecBitRate_, 0xFFFF));
    st->constrained = constrained_;
    st->aveDelay = avedelay_list_[0];
    st->curRecBitrate_data = static_cast<uint16_t>(std::min<uint32_t>(max_recvbit_data_, 0xFFFF));
    st->lostTimes = recentLostTimes_;
    st->lostSize = recentLostSize_;
    st->delayRange = static_cast<uint16_t>(std::clamp(jitter_list_[0], 0, 0xFFFF));
    ResetWindowAccumulators();
    if (engine_) return;
  }
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelInfo,
               "netState:%2d,stateType:%d,netJitter:%d,lostRate:%2u,longTermLR:%2u,aveDelay:%4d,minAveDelay:%4d,"
               "minJitter:%4d,recvBR:%4u,maxRecvBR:%5u,lostTimes:%2u,lostSize:%2u,max_recvbit_data_:%u",
               static_cast<int>(st->netState), static_cast<int>(st->stateType), net_jitter_,
               static_cast<unsigned>(st->lostRate), static_cast<unsigned>(st->longTermLossRate), st->aveDelay,
               minAveDelay, minJitter, static_cast<unsigned>(st->curRecvBR), static_cast<unsigned>(st->maxRecvBR),
               static_cast<unsigned>(st->lostTimes), static_cast<unsigned>(st->lostSize), max_recvbit_data_);
}

uint16_t ReceiverBitrateEstimator::Estimator() {
  if (count_last_setcurbit_ > 12 && setbit_[0] >= max_bitrate_) {
    const uint32_t newest = setbit_[0];
    ShiftHistory(setbit_);
    setbit_[0] = newest;
    count_last_setcurbit_ = 0;
  }
  ++count_last_setcurbit_;
  UpdateWindowStatistical();
  UpdateMinDelayAndJitter();
  if (!engine_) AnalysisLostPacket();
  state_type_ = 0;
  const uint16_t r1 = EstimatorByDelay();
  int ceiling_type = 0;
  const bool sec = !engine_ && (protect_type_ == 12 || protect_type_ == 33);
  const uint16_t r2 = sec ? EstimatorByLostForSEC(&ceiling_type) : EstimatorByLost();
  uint16_t net_state = 0;
  if (r2 >= 5) {
    state_type_ = sec ? 5 : 1;
    cache_former_lost_ = formerAveLongTermLostRate_;
    last_reduce_avelost_ = (lostRate_[0] + lostRate_[1]) / 2;
    cache_recv_rate_ = (recvBR_[0] + recvBR_[1]) / 2;
    cache_reason_ = 1;
    cache_reduced_ = true;
    net_state = r2;
    cache_time_ = NowMs();
  } else if (r1 >= 5) {
    cache_reduced_ = true;
    state_type_ = 2;
    cache_reason_ = 2;
    cache_min_delay_ = minAveDelay;
    net_state = connect_mode_ == 1 ? 0 : r1;
    cache_time_ = NowMs();
  } else {
    int quiet_delay = 0, quiet_loss = 0;
    bool long_term_loss = true;
    for (int i = 0; i < 12; ++i) {
      quiet_delay += int64_t{avedelay_list_[i]} < int64_t{minAveDelay} + minJitter + 65;
      quiet_loss += lostRate_[i] <= 1;
      long_term_loss = long_term_loss && longTermLostRate_[i] >= 5;
    }
    if (env_)
      NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "nAveDelayUnder65ms:%d,nLostRateUnder2Percent:%d,bIsLongTermLossNet:%d",
                 quiet_delay, quiet_loss, long_term_loss ? 1 : 0);
    net_state = quiet_delay == 12 && quiet_loss == 12 ? 1 : 0;
    constrained_ = (int64_t{avedelay_list_[0]} > int64_t{minAveDelay} + minJitter + 10 ||
                    lostRate_[0] > formerAveLongTermLostRate_ + (engine_ ? 5 : 0))
                       ? 1
                       : 0;
  }
  WetherCacheIsEmpty(&net_state);
  return net_state;
}

int32_t ReceiverBitrateEstimator::GetRecvBitrateChange() const {
  const int64_t recent = Sum(recvBR_, 0, 3) / 4;
  const int64_t older = Sum(recvBR_, 4, 11) / 8;
  if (recent > 16 && older > 16) return static_cast<int32_t>(recent * 100 / older - 100);
  return 100;
}

void ReceiverBitrateEstimator::UpdateSlopeFlags() {
  const float* d = slope_delay6_;
  short_delay_rise_ =
      (d[2] < d[1] && d[1] < d[0] && d[2] > 100) || (d[0] > 200.0f / 3 && d[1] > 200.0f / 3 && d[2] > 200.0f / 3);
  d = slope_delay12_;
  long_delay_rise_ =
      (d[2] < d[1] && d[1] < d[0] && d[2] > 100) || (d[0] > 200.0f / 3 && d[1] > 200.0f / 3 && d[2] > 200.0f / 3);
  auto send_rise = [](const float* s) {
    return (s[0] > 8 && s[1] > 8 && s[2] > 8) || (s[3] < s[2] && s[2] < s[1] && s[1] < s[0] && s[0] > 12);
  };
  auto recv_reduce = [](const float* r) {
    return (r[0] < -100 && r[1] < -100 && r[2] < -100) || (r[0] < r[1] && r[1] < r[2] && r[2] < -100);
  };
  short_send_rise_ = send_rise(slope_send6_);
  long_send_rise_ = send_rise(slope_send12_);
  short_recv_reduce_ = recv_reduce(slope_recv6_);
  long_recv_reduce_ = recv_reduce(slope_recv12_);
  short_lost_rise_ = false;
}

bool ReceiverBitrateEstimator::GetsetbitAndDelaySlope() {
  uint32_t n = count_last_setcurbit_;
  if (n == 0) {
    avedelayinter_[0] = avedelayinter_[1];
    return false;
  }
  if (n <= 3) {
    avedelayinter_[0] = static_cast<int32_t>(Sum(avedelay_list_, 0, static_cast<int>(n) - 1) / n);
    return false;
  }
  n = std::min<uint32_t>(n, 12);
  avedelayinter_[0] = static_cast<int32_t>(Sum(avedelay_list_, 0, static_cast<int>(n) - 1) / n);
  const int k = NonZeroSettings();
  float s1 = 0, s2 = 0, s3 = 0;
  CalcSlopeOf(setbit_, k, true, &s1);
  CalcSlopeOf(avedelayinter_, k, false, &s2);
  CalcSlopeOf(avedelay_list_, static_cast<int>(n), false, &s3);
  const int64_t base = int64_t{minAveDelay} + minJitter;
  const bool temp1 = avedelay_list_[1] > base + 45 && avedelay_list_[0] > avedelay_list_[1] && curdelay_list_[0] > 0 &&
                     curdelay_list_[1] > 0;
  const bool temp2 = avedelay_list_[0] > base + 100 && avedelay_list_[0] > int64_t{avedelay_list_[2]} + minJitter &&
                     avedelay_list_[1] > int64_t{avedelay_list_[3]} + minJitter &&
                     avedelay_list_[2] > int64_t{avedelay_list_[4]} + minJitter;
  const bool constrained = s1 > 10 && s2 > 20 && s3 > 20 && (temp1 || temp2);
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "count_last_setcurbit_:%u,counttemp:%u,curbitslope:%f,curavgdelayslope:%f,curshortdelayslope:%f,"
               "constranedslope:%d,avedelayinter_[0]:%d,avglostRateinter_[0]:%u,shortdelaytemp1:%d,"
               "shortdelaytemp2:%d",
               count_last_setcurbit_, n, static_cast<double>(s1), static_cast<double>(s2), static_cast<double>(s3),
               constrained ? 1 : 0, avedelayinter_[0], avglostRateinter_[0], temp1 ? 1 : 0, temp2 ? 1 : 0);
  return constrained;
}

uint16_t ReceiverBitrateEstimator::EstimatorByDelay() {
  ++count_last_reduce_by_delay_;
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "aveDelay:%d,curdelay:%d, minAveDelay:%d, minJitter:%d, jitter:%d, recvBR:%u, "
               "count_last_reduce_by_delay_:%u,curdelay_list_[1]:%d",
               avedelay_list_[0], curdelay_list_[0], minAveDelay, minJitter, jitter_list_[0], recvBR_[0],
               count_last_reduce_by_delay_, curdelay_list_[1]);
  const int32_t change = GetRecvBitrateChange();
  const bool constrained = GetsetbitAndDelaySlope();
  UpdateSlopeFlags();
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "shortDelayRise:%d,longDelayRise:%d,shortSendRise:%d,longSendRise:%d,shortRecvReduce:%d,"
               "longRecvReduce:%d,recvBRChange:%d",
               short_delay_rise_, long_delay_rise_, short_send_rise_, long_send_rise_, short_recv_reduce_,
               long_recv_reduce_, change);
  const int64_t base = int64_t{minAveDelay} + minJitter;
  const int32_t* a = avedelay_list_;
  const int32_t* t = curdelay_list_;
  int rule = 0;
  if (count_last_reduce_by_delay_ >= static_cast<uint32_t>(critical_count_)) {
    if (short_delay_rise_ && short_send_rise_ && short_recv_reduce_ && change <= -41)
      rule = 1;
    else if (long_delay_rise_ && long_send_rise_ && long_recv_reduce_ && change <= -41)
      rule = 2;
    else if (a[1] > base + 1000 && a[0] > a[1] && t[0] > 0 && t[1] > 0)
      rule = 3;
    else if (a[0] > base + 500 && a[0] > int64_t{a[2]} + minJitter && a[1] > int64_t{a[3]} + minJitter &&
             a[2] > int64_t{a[4]} + minJitter && a[3] > int64_t{a[5]} + minJitter)
      rule = 4;
    else if (a[0] > base + 500 && a[1] > base + 500 && a[2] > base + 500 &&
             (int64_t{a[0]} - a[2] > 17 || int64_t{a[2]} - a[0] > 40) && delay_reduced_)
      rule = 5;
    else if (constrained)
      rule = 6;
  }
  if (rule != 0) {
    const uint16_t state = recvBR_[0] < 512 ? 20 : 15;
    static const char* const kText[] = {"",
                                        "_bShortSendBRSlopeRise <= delay 1 continue rising up, netState:%d ",
                                        "_bLongSendBRSlopeRise <= delay 2 continue rising up, netState:%d ",
                                        "Reduce <= delay 3 continue rising up, netState:%d ",
                                        "Reduce <= delay 4 continue rising up, netState:%d ",
                                        "Reduce <= delay 5 continue exceeding history delay-peak, netState:%d ",
                                        "Reduce <= delay 6 net constranedslope, netState:%d "};
    if (env_ && env_->log) env_->log(__FILE__, __LINE__, __func__, kLogTmmbr, kLevelInfo, 0, kText[rule], state);
    if (rule <= 4) delay_reduced_ = true;
    critical_count_ += 4;
    count_last_reduce_by_delay_ = count_last_reduce_by_lost_ = 0;
    maxRecBitRate_ = RecentBitsRate(2);
    return state;
  }
  if (critical_count_ > 16) critical_count_ = 16;
  if (count_last_reduce_by_delay_ > static_cast<uint32_t>(critical_count_)) {
    delay_reduced_ = false;
    critical_count_ = 4;
  }
  return 0;
}

void ReceiverBitrateEstimator::GetSendlostSlope(bool* short_delay_slope) {
  const float* l = slope_loss12_;
  const float* d = slope_delay12_;
  short_lost_rise_ = (l[3] < l[2] && l[2] < l[1] && l[1] < l[0] && l[3] > 0 && l[0] > 1.12f) ||
                     (l[0] > 1.12f && l[1] > 1.12f && l[2] > 1.12f && l[1] < l[0]);
  *short_delay_slope = (d[3] < d[2] && d[2] < d[1] && d[1] < d[0] && d[0] > 10) ||
                       (d[0] > 20.0f / 3 && d[1] > 20.0f / 3 && d[2] > 20.0f / 3);
  if (env_ && short_lost_rise_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "GetSendlostSlope:%f", static_cast<double>(l[0]));
  if (env_ && *short_delay_slope) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "GetSendlostSlope3,*shortdelayslope:%d", 1);
}

bool ReceiverBitrateEstimator::GetsetbitAndlostSlope() {
  uint32_t n = count_last_setcurbit_;
  if (n == 0) {
    avglostRateinter_[0] = 0;
    return false;
  }
  if (n <= 3) {
    avglostRateinter_[0] = static_cast<uint32_t>(Sum(lostRate_, 0, static_cast<int>(n) - 1) / n);
    return false;
  }
  n = std::min<uint32_t>(n, 12);
  avglostRateinter_[0] = static_cast<uint32_t>(Sum(lostRate_, 0, static_cast<int>(n) - 1) / n);
  if (*std::max_element(lostRate_, lostRate_ + n) <= 10) return false;
  const int k = NonZeroSettings();
  float s1 = 0, s2 = 0, s3 = 0;
  CalcSlopeOf(setbit_, k, true, &s1);
  CalcSlopeOf(avglostRateinter_, k, false, &s2);
  CalcSlopeOf(longTermLostRate_, 12, false, &s3);
  const bool loss_rise = s2 > 3 || (avglostRateinter_[0] >= 60 && s2 >= 1.5f);
  const double mean = static_cast<double>(Sum(recvBR_, 0, 11)) / 12;
  float s = 0;
  CalcSlopeOf(recvBR_, 12, true, &s);
  const float as = s < 0 ? -s : s;
  const bool smooth = (mean > 1000 && as < 50) || (mean > 700 && as < 30) || (mean > 0 && as < 15);
  bool constrained = s1 > 10 && loss_rise && (s3 > 0.8f || smooth);
  if (constrained && data_channel_) {
    for (int i = 0; i < 6; ++i)
      if (recent_max_[i] > max_bitrate_) constrained = false;
  }
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "count_last_setcurbit_:%u,counttemp:%u,curbitslope:%f,curavglostslope:%f,longlostslope:%f,"
               "constranedslope:%d,avedelayinter_[0]:%d,avglostRateinter_[0]:%u,recvbitsmooth:%d",
               count_last_setcurbit_, n, static_cast<double>(s1), static_cast<double>(s2), static_cast<double>(s3),
               constrained ? 1 : 0, avedelayinter_[0], avglostRateinter_[0], smooth ? 1 : 0);
  return constrained;
}

uint16_t ReceiverBitrateEstimator::EstimatorByLost() {
  if (Sum(receive_list_, 0, 5) == 0 || Sum(time_list_, 0, 5) == 0) {
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "nTotalReceive==0 or nTotalInterval==0 in the last 3 seconds");
    return 0;
  }
  bool long_term_loss = true;
  for (int i = 0; i < 12; ++i) long_term_loss = long_term_loss && longTermLostRate_[i] >= 5;
  const uint32_t increment = long_term_loss ? 5 : 3;
  int exceed_former = 0;
  for (int i = 0; i < 12; ++i) exceed_former += lostRate_[i] > lostRate_[23 - i] + increment;
  uint32_t sorted[12];
  std::copy(lostRate_, lostRate_ + 12, sorted);
  std::sort(sorted, sorted + 12);
  longTermLostRate_[0] = static_cast<uint32_t>((Sum(sorted, 0, 5) + 5) / 6);
  const uint32_t f = static_cast<uint32_t>(Sum(longTermLostRate_, 6, 11) / 6);
  formerAveLongTermLostRate_ = f;
  int exceed_average = 0;
  for (int i = 0; i < 6; ++i) exceed_average += longTermLostRate_[i] > f;
  if (receive_list_[0] == 0) return 0;
  ++count_last_reduce_by_lost_;
  bool short_delay_slope = false;
  GetSendlostSlope(&short_delay_slope);
  const bool constrained = GetsetbitAndlostSlope();
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "count_last_reduce_by_lost_:%u,_iCriticalCount:%d,formerAveLongTermLostRate:%u,"
               "nLongTermLostRateExceedFormerAve:%d,nLostRateExceedFormer:%d,recvBRNew:%u,recvBROld:%u,"
               "recvBRChange:%d,shortdelayslope:%d,_bShortLostSlopeRise:%d",
               count_last_reduce_by_lost_, critical_count_, f, exceed_average, exceed_former, recvBR_[0], recvBR_[1],
               GetRecvBitrateChange(), short_delay_slope ? 1 : 0, short_lost_rise_ ? 1 : 0);
  const uint32_t* l = lostRate_;
  const uint32_t needed = static_cast<uint32_t>(critical_count_) + (long_term_loss ? 2 : 0);
  uint16_t state = 0;
  if (count_last_reduce_by_lost_ >= needed) {
    if (short_delay_slope && l[0] >= f + 20 && l[1] >= f + 20 && l[2] >= f + 10 && l[3] >= f + 10) {
      state = recvBR_[0] < 256 ? 15 : 10;
      if (env_)
        NETATE_LOG(*env_, kLogTmmbr, kLevelInfo,
                   "Reduce <= 1 delay rise and LostRate are continue exceeding formerAveLongTermLostRate+20,15 in "
                   "last 1 seconds, netState=%d",
                   static_cast<int>(state));
    } else if (short_lost_rise_ && l[0] >= f + 40 && l[1] >= f + 40 && l[2] >= f + 30 && l[3] >= f + 30) {
      state = recvBR_[0] < 256 ? 15 : 10;
      if (env_)
        NETATE_LOG(*env_, kLogTmmbr, kLevelInfo,
                   "Reduce <= 2 LostRate are continue exceeding formerAveLongTermLostRate+40, netState=%d",
                   static_cast<int>(state));
    }
  }
  if (state == 0 && count_last_reduce_by_lost_ >= static_cast<uint32_t>(critical_count_)) {
    if (short_lost_rise_ && short_delay_slope &&
        (int64_t{avedelay_list_[0]} > int64_t{minAveDelay} + 400 + minJitter || avedelay_list_[0] > 400)) {
      state = recvBR_[0] < 256 ? 20 : 15;
      if (env_)
        NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Reduce <= 3 ShortLost and delay rise,netState=%d",
                   static_cast<int>(state));
    } else if (constrained) {
      state = recvBR_[0] < 256 ? 20 : 15;
      if (env_)
        NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Reduce <= 4 net constraned,netState=%d", static_cast<int>(state));
    }
  }
  if (state != 0) {
    critical_count_ += 4;
    count_last_reduce_by_delay_ = count_last_reduce_by_lost_ = 0;
    if (time_list_[0] != 0 || time_list_[1] != 0) maxRecBitRate_ = RecentBitsRate(2);
    return state;
  }
  if (critical_count_ > 16) critical_count_ = 16;
  if (count_last_reduce_by_lost_ > static_cast<uint32_t>(critical_count_)) critical_count_ = 4;
  return 0;
}

int ReceiverBitrateEstimator::BitrateChangeDirection(const uint32_t* list) const {
  const int64_t base = Sum(list, 6, 11) / 6;
  int larger = 0, smaller = 0;
  for (int i = 0; i < 6; ++i) {
    larger += list[i] > base * 1.1;
    smaller += list[i] * 1.1 < static_cast<double>(base);
  }
  const int state = larger >= 3 ? 1 : smaller >= 4 ? -1 : 0;
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "largeThanBefore:%d,lessThanBefore:%d,state:%d", larger, smaller, state);
  return state;
}

int ReceiverBitrateEstimator::LostChangeDirection(const uint32_t* list) const {
  const int64_t base = Sum(list, 6, 11) / 6;
  const double factor = base < 5 ? 1.5 : base < 10 ? 1.25 : base < 20 ? 1.2 : 1.15;
  int larger = 0, smaller = 0, cur_larger = 0;
  for (int i = 0; i < 6; ++i) {
    larger += list[i] > base * factor;
    smaller += list[i] * factor < static_cast<double>(base);
  }
  const int64_t avg_old = Sum(lostRate_, 6, 17) / 12;
  const double mult = avg_old < 5 ? 3.0 : avg_old < 10 ? 2.5 : avg_old < 15 ? 2.0 : avg_old < 20 ? 1.75 : 1.5;
  for (int i = 0; i < 6; ++i) cur_larger += lostRate_[i] > avg_old * mult;
  const int state = (larger >= 3 || cur_larger >= 3) ? 1 : smaller >= 4 ? -1 : 0;
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "largeThanBefore:%d,curlargeThanBefore:%d,lessThanBefore:%d,state:%d",
               larger, cur_larger, smaller, state);
  return state;
}

uint16_t ReceiverBitrateEstimator::EstimatorByLostForSEC(int* ceiling_type) {
  if (Sum(receive_list_, 0, 5) == 0 || Sum(time_list_, 0, 5) == 0) {
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "nTotalReceive==0 or nTotalInterval==0 in the last 3 seconds");
    return 0;
  }
  const int b = BitrateChangeDirection(sendBitrate_);
  const int l = LostChangeDirection(longTermLostRate_);
  const int r = BitrateChangeDirection(recvBR_);
  uint16_t state = 0;
  if (b != 0 && l == 0) {
    count_last_reduce_by_lost_ = 0;
  } else if (l > 0 && ((b >= 0 && r < 0) || (b > 0 && r <= 0))) {
    *ceiling_type = 5;
    ++count_last_reduce_by_lost_;
    if (longTermLostRate_[0] >= 10 || count_last_reduce_by_lost_ >= 3) {
      state = 10;
      count_last_reduce_by_lost_ = 0;
    }
  } else {
    count_last_reduce_by_lost_ = 0;
  }
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "sendBRDirection:%d,lostDirection:%d,recvBRDirection:%d,ceilingType:%d,count:%u,sendBR:%u,lostRate:%u,"
               "longTermLostRate:%u",
               b, l, r, *ceiling_type, count_last_reduce_by_lost_, sendBitrate_[0], lostRate_[0], longTermLostRate_[0]);
  return state;
}

void ReceiverBitrateEstimator::WetherCacheIsEmpty(uint16_t* net_state) {
  if (*net_state >= 5) cache_wait_ = cache_reason_ == 2 ? 3000 : 4000;
  if (!cache_reduced_ || *net_state >= 5) return;
  bool recovered;
  bool lost_up = false, stable = false;
  const uint32_t mean_loss = (lostRate_[0] + lostRate_[1]) / 2;
  if (cache_reason_ == 2) {
    recovered = avedelay_list_[0] <= cache_min_delay_;
  } else {
    recovered = lostRate_[0] <= cache_former_lost_;
    lost_up = static_cast<int64_t>(mean_loss) - last_reduce_avelost_ >= 8;
    const int64_t mean_recv = (int64_t{recvBR_[0]} + recvBR_[1]) / 2;
    stable = std::llabs(mean_recv - cache_recv_rate_) < int64_t{cache_recv_rate_} * 2 / 10;
  }
  const uint32_t elapsed = NowMs() - cache_time_;
  if (engine_) {
    // The engine's variant decides as soon as the wait is over.
    if (elapsed <= cache_wait_) {
      *net_state = 2;
    } else if (recovered) {
      cache_reduced_ = false;
      if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "can rise bite rate timeDelay= %u;", elapsed);
      *net_state = 2;
    } else if (lost_up && stable && elapsed > cache_wait_ * 6 / 5) {
      if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Cache is not empty reduce netState= %d;", 10);
      last_reduce_avelost_ = mean_loss;
      cache_time_ = NowMs();
      *net_state = 10;
    } else {
      *net_state = 2;
      if (elapsed > cache_wait_ * 3 / 2) cache_reduced_ = false;
    }
    return;
  }
  if (elapsed > cache_wait_ && recovered) {
    cache_reduced_ = false;
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "can rise bite rate timeDelay= %u;", elapsed);
    *net_state = 2;
  } else if (elapsed <= 3 * cache_wait_) {
    *net_state = 2;
  } else if (lost_up && stable) {
    if (env_)
      NETATE_LOG(*env_, kLogTmmbr, kLevelInfo,
                 "Cache is not empty reduce netState= %d,avelost:%u,last_reduce_avelost_:%u", 10, mean_loss,
                 last_reduce_avelost_);
    last_reduce_avelost_ = mean_loss;
    cache_time_ = NowMs();
    *net_state = 10;
  } else {
    *net_state = 2;
    cache_reduced_ = false;
  }
}

int ReceiverBitrateEstimator::NackLookup(uint16_t seq, uint32_t now_ms, uint32_t jitter_ms) {
  std::lock_guard lock(lock_);
  if (lost_map_.empty()) return -1;
  // Keys are unwrapped: the candidate lies within half the number space of the newest record.
  const int64_t newest = lost_map_.begin()->first;
  const int64_t key = newest + ovx_rtp::SeqDiff(seq, static_cast<uint16_t>(newest));
  auto it = lost_map_.find(key);
  if (it == lost_map_.end()) return -1;
  LostRecord& r = it->second;
  if (r.nack_count == 0 && static_cast<int32_t>(now_ms - r.noted_ms) <= static_cast<int32_t>(jitter_ms)) return 0;
  ++r.nack_count;
  r.last_nack_ms = now_ms;
  return 1;
}

}  // namespace ovx_v_netate

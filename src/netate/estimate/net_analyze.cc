/*
 * Turns arriving packets into the loss, jitter and congestion figures of a receiver report.
 * UpdateRecvStatistics keeps the sequence range and the delay trend, while UpdateHarqStatistics
 * and NetAnalyzeRcvLostStatistics feed one map of missing numbers. GetRtcpStatistics picks its
 * loss source: the HARQ windows once a HARQ packet was seen, the map's counters when qrl_loss is
 * set and the protect type fits, otherwise the sequence range. A report also closes the interval
 * it covers, so asking for one changes state.
 */
#include "netate/estimate/net_analyze.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rtp_common/sequence.h"

namespace ovx_v_netate {

void OVXVideoNATENetAnalyze::Init(const NetATEEnv* env) {
  // Has to come before the Now() calls below, which return 0 while env_ is null.
  env_ = env;
  harq_mode_ = false;
  report_counter_ = 0;
  first_ = true;
  base_seq_ = highest_ = cycles_ = 0;
  received_ = 0;
  jitter_ = 0;
  cumulative_lost_ = 0;
  last_arrival_ = last_ts_ = 0;
  base_arrival_ = base_ts_ = 0;
  std::fill(std::begin(h_), std::end(h_), 0);
  window_min_ = baseline_ = 0;
  window_start_ = 0;
  window_started_ = false;
  burst_count_ = 0;
  congestion_index = 0;
  congestion_flag = false;
  map_.clear();
  // With tracking_ false, the next HARQ packet clears the packet rings itself, so they are not
  // cleared here.
  tracking_ = false;
  rcv_pkts_ = lost_pkts_ = last_lost_pkts_ = last_rcv_pkts_ = 0;
  last_packet_ms_ = last_scan_ms_ = Now();
  decay_time_ = window_time_ = 0;
}

void OVXVideoNATENetAnalyze::DeInit() {
  std::lock_guard g(map_lock_);
  map_.clear();
  qrl_loss = 0;
  report_counter_ = 0;
  // Both times at zero make UpdateJitterAndCongestion start its rings and peaks afresh.
  decay_time_ = window_time_ = 0;
}

// Tells whether s may become the new highest. With highest_ at 1000, 1001 passes, 990 is dropped
// as reordered, and 700 passes because a step back of more than 256 is taken as a restarted
// stream. Near the wrap, 3 passes after 65500, but 65500 is refused after 3.
bool OVXVideoNATENetAnalyze::IsValidSequence(uint16_t s) const {
  const uint16_t m = highest_;
  if (s > m) return !(s > 65280 && m < 255);
  if (m > 65280 && s < 255) return true;
  return static_cast<int32_t>(s) < static_cast<int32_t>(m) - 256;
}

void OVXVideoNATENetAnalyze::UpdateRecvStatistics(uint16_t s, uint32_t ts, uint32_t a) {
  if (first_) {
    last_arrival_ = base_arrival_ = a;
    // The first packet is the base and is not counted, which matches GetRtcpStatistics, where
    // expected is highest_ minus base_seq_.
    highest_ = base_seq_ = s;
    received_ = 0;
    base_ts_ = ts;
    first_ = false;
    return;
  }
  if (!IsValidSequence(s)) return;
  if (s < highest_) ++cycles_;
  ++received_;
  highest_ = s;
  // A report sets received_ back to 0, so the first packet accepted after it skips the timing part
  // too.
  if (ts == last_ts_ || received_ <= 1) return;
  // Once per frame, at its first packet.
  const int64_t d = (int64_t{static_cast<int32_t>(a - last_arrival_)} * 90) - static_cast<int32_t>(ts - last_ts_);
  // Both differences are in 90 kHz units, and jitter_ holds 16 times the value. From 0, a
  // difference of 160 gives (2560 + 8) >> 4 = 160, reported as 10. Jumps of 5 s or more (450000 /
  // 90 ms) are ignored.
  const int64_t ad = std::llabs(d);
  if (ad < 450000) jitter_ += static_cast<int32_t>((16 * ad - jitter_ + 8) >> 4);
  constexpr uint32_t kHalf = 0x7FFFFFFF;
  // When either clock passes its wrap the base moves to this packet, so the relative delay below
  // becomes 0 instead of a huge jump.
  if ((a < kHalf && last_arrival_ > kHalf) || (ts < kHalf && last_ts_ > kHalf)) {
    last_arrival_ = base_arrival_ = a;
    last_ts_ = base_ts_ = ts;
  }
  const int64_t rel =
      (int64_t{static_cast<int32_t>(a - base_arrival_)} * 90 - static_cast<int32_t>(ts - base_ts_)) / 90;
  // Smoothed delay in ms: with h_[0] at 100 and rel at 205, 90 + 20.5 is cut to 110.
  const int32_t v = static_cast<int32_t>(0.9 * h_[0] + (1 - 0.9) * static_cast<double>(rel));
  // This packet ran over 30 ms ahead of the base, so it becomes the new reference for later
  // delays.
  if (rel < -30) {
    base_arrival_ = a;
    base_ts_ = ts;
  }
  // Runs from the oldest slot down, otherwise one value would be copied over the whole history.
  for (int i = 29; i > 0; --i) h_[i] = h_[i - 1];
  h_[0] = v;
  congestion_index = GetCongestionIndex();
  if (congestion_index < 0) congestion_flag = true;
  // Equal here only after the wrap branch above has set last_ts_; the burst check would then
  // compare the packet with itself.
  if (ts == last_ts_) return;
  // Frames bunched closer than 12 ms show a queue draining.
  if (a - last_arrival_ < 12) {
    if (++burst_count_ >= 3) {
      if (congestion_index >= 0) {
        congestion_index = -10;
        congestion_flag = true;
      }
      burst_count_ = 0;
    }
  } else {
    burst_count_ = 0;
  }
  last_ts_ = ts;
  last_arrival_ = a;
}

int32_t OVXVideoNATENetAnalyze::RotateDelayBaseline() {
  const uint64_t now = Now();
  // A clock that steps back also starts a new window. The value 65535 marks a window without
  // samples, whose baseline becomes 0.
  if (!window_started_ || now > window_start_ + 30000 || now < window_start_) {
    baseline_ = window_min_ == 65535 ? 0 : window_min_;
    window_min_ = 65535;
    window_start_ = now;
    window_started_ = true;
  }
  return baseline_;
}

int32_t OVXVideoNATENetAnalyze::GetCongestionIndex() {
  // Rotating first puts the current sample into the new window's minimum, not the old one's.
  const int32_t b = RotateDelayBaseline();
  const int32_t d = h_[0];
  if (d < 0) {
    window_min_ = 0;
  } else {
    window_min_ = static_cast<uint16_t>(std::min<int32_t>(window_min_, std::min(d, 65535)));
  }
  // Trend of the last five smoothed delays, newest weighted most. For 300, 260, 220, 180, 140 it
  // is 80 + 20 + 0 = 100.
  const float tf = 0.5f * static_cast<float>(h_[0] - h_[4]) + 0.5f * static_cast<float>(h_[0] - h_[1]) +
                   0.25f * static_cast<float>(h_[3] - 2 * h_[2] + h_[1]);
  const int32_t t = std::clamp(static_cast<int32_t>(tf), -300, 500);
  // 30 means no congestion, and negative values grow with delay and trend. With a baseline of 20
  // and a trend of 100, a delay of 160 gives 30, 300 gives -30 and 450 gives -50.
  if (d < 150 + b) return 30;
  if (d < 400 + b) return t > 200 ? -70 : t > 100 ? -50 : t > 0 ? -30 : -10;
  return t < 0 ? -10 : t < 100 ? -30 : t < 200 ? -50 : -70;
}

int32_t OVXVideoNATENetAnalyze::ResetRtcpStatistics(uint16_t s) {
  base_seq_ = highest_ = s;
  received_ = 0;
  cumulative_lost_ = 0;
  lost_pkts_ = last_lost_pkts_ = rcv_pkts_ = last_rcv_pkts_ = 0;
  // The next tracked packet sets tracked_highest_ anew, so the jump to the new numbering is not
  // taken for a gap.
  tracking_ = false;
  if (harq_mode_) {
    std::lock_guard g(map_lock_);
    map_.clear();
  } else if (map_.empty()) {
    NETATE_LOG(*env_, kLogRecv, kLevelWarning, "_net_lost_packet_map_ is zero");
    return 0;
  } else {
    // Marked entries are skipped by the scan in NetAnalyzeRcvLostStatistics, so old gaps do not
    // enter the zeroed lost_pkts_. std::next needs the non-empty map checked above.
    for (auto it = std::next(map_.begin()); it != map_.end(); ++it) it->second.counted = true;
  }
  NETATE_LOG(*env_, kLogRecv, kLevelWarning, "Reset Recv Statistic Info");
  return 0;
}

// Adds from up to but not including to. Callers run it before moving tracked_highest_, since each
// entry stores the old value. The map sorts newest first, so trimming at its end drops the oldest
// numbers.
void OVXVideoNATENetAnalyze::AddGap(int64_t from, int64_t to, uint32_t now, uint32_t send) {
  // Only the newest numbers of a huge gap are kept: the map stays bounded whatever a peer sends.
  from = std::max(from, to - static_cast<int64_t>(kMaxLostEntries));
  for (int64_t s = from; s < to; ++s) map_.emplace(s, LostEntry{tracked_highest_, now, send, false, false});
  while (map_.size() > kMaxLostEntries) map_.erase(std::prev(map_.end()));
}

void OVXVideoNATENetAnalyze::UpdateMaxLostRun(int64_t low, int64_t high) {
  // The run that holds the new gap is the only one that can have grown.
  while (map_.count(low - 1)) --low;
  while (map_.count(high + 1)) ++high;
  const uint32_t run = static_cast<uint32_t>(std::min<int64_t>(high - low + 1, UINT32_MAX));
  // Taken while the caller holds map_lock_, so the order is map_lock_ and then stats_lock_; taking
  // them the other way round could deadlock.
  std::lock_guard g(stats_lock_);
  max_lost_run_ = std::max(max_lost_run_, run);
}

uint32_t OVXVideoNATENetAnalyze::TakeMaxLostRun() {
  std::lock_guard g(stats_lock_);
  const uint32_t v = max_lost_run_;
  max_lost_run_ = 0;
  return v;
}

int32_t OVXVideoNATENetAnalyze::UpdateHarqStatistics(uint32_t a, const RecvPacketInfo& info) {
  std::lock_guard g(map_lock_);
  // Stays set until Init, and switches GetRtcpStatistics to the window counts.
  harq_mode_ = true;
  const uint32_t now = Now();
  const uint32_t st = info.uiSendTime;
  ++rcv_pkts_;
  if (!tracking_) {
    highest_time_ = now;
    pkt_window_start_ = a;
    tracking_ = true;
    tracked_highest_ = info.usSeqNum;
    span_d_ = 0;
    ring_index_ = 0;
    pkts_in_window_ = 0;
    std::fill(std::begin(pkt_ring_), std::end(pkt_ring_), 0u);
    std::fill(std::begin(len_ring_), std::end(len_ring_), 0u);
    return 0;
  }
  // Unwraps the 16-bit number around the tracked highest: after 65535, number 0 becomes 65536, so
  // map keys keep their order across the wrap.
  const int64_t s = tracked_highest_ + ovx_rtp::SeqDiff(info.usSeqNum, static_cast<uint16_t>(tracked_highest_));
  const int64_t d = s - tracked_highest_;
  bool late = false;
  if (d < 0) {
    auto it = map_.find(s);
    // The entry holds the send time of the packet that revealed the gap. If that was 5000, a
    // packet sent at 5040 is a resend and its entry stays, while one sent at 4995 was only
    // reordered and its entry is erased.
    if (it != map_.end() && static_cast<int32_t>(st - it->second.send_ms) > 0) {
      it->second.late = true;  // sent again after the loss was seen: it stays a loss
      late = true;
    } else if (it != map_.end()) {
      map_.erase(it);
    }
  } else if (d == 1) {
    tracked_highest_ = s;
    highest_time_ = a;
  } else if (d >= 2) {
    AddGap(tracked_highest_ + 1, s, now, st);
    const int64_t low = tracked_highest_ + 1;
    tracked_highest_ = s;
    highest_time_ = a;
    UpdateMaxLostRun(low, s - 1);
  }
  if (!late) ++pkts_in_window_;
  // A slot closes at the first packet 50 ms or more after its start, so its real length is stored
  // beside the count. ring_index_ then points past the newest slot.
  if (a - pkt_window_start_ >= 50) {
    pkt_ring_[ring_index_] = pkts_in_window_;
    len_ring_[ring_index_] = a - pkt_window_start_;
    pkts_in_window_ = 0;
    pkt_window_start_ = a;
    ring_index_ = (ring_index_ + 1) % kRing;
  }
  UpdateJitterAndCongestion(a, st, late);
  return 0;
}

void OVXVideoNATENetAnalyze::UpdateJitterAndCongestion(uint32_t a, uint32_t st, bool late) {
  if (decay_time_ == 0 && window_time_ == 0) {
    decay_time_ = window_time_ = a;
    j_last_arrival_ = a;
    j_last_send_ = st;
    jitter_max_ = jitter_avg_ = range_peak_ = range_smooth_ = range_r_ = 0;
    std::fill(std::begin(dev_ring_), std::end(dev_ring_), 0u);
    std::fill(std::begin(range_ring_), std::end(range_ring_), 0u);
    dev_index_ = range_index_ = 0;
  }
  // Change in transit time since the last packet: arriving 130 ms later but sent 40 ms later gives
  // 90.
  const int64_t x64 =
      std::llabs(int64_t{static_cast<int32_t>(a - j_last_arrival_)} - int64_t{static_cast<int32_t>(st - j_last_send_)});
  const uint32_t x = static_cast<uint32_t>(std::min<int64_t>(x64, 0x7FFFFFFF));
  // A gap of over 100 ms in arrivals raises the maximum at once; other packets move the average by
  // a tenth, capped at half the maximum.
  if (static_cast<int32_t>(st - j_last_send_) > 0 && static_cast<int32_t>(a - j_last_arrival_) > 100) {
    jitter_max_ = std::max(jitter_max_, x);
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "current_delay_jitter_max_: %u", jitter_max_);
  } else {
    jitter_avg_ = static_cast<uint32_t>(std::min<uint64_t>((uint64_t{x} + 9ull * jitter_avg_) / 10, jitter_max_ / 2));
  }
  if (static_cast<int32_t>(a - decay_time_) > 4000) {
    decay_time_ = a;
    if (jitter_avg_ < jitter_max_) {
      // Every 4 s the maximum moves a tenth of the way to the average: 100 over 40 becomes 94.
      jitter_max_ -= (jitter_max_ - jitter_avg_) / 10;
      NETATE_LOG(*env_, kLogRecv, kLevelDebug, "current_delay_jitter_max_: %u , current_delay_jitter_avg_: %u ",
                 jitter_max_, jitter_avg_);
    }
  }
  // Leaving before j_last_send_ and j_last_arrival_ are set keeps a resend from becoming the
  // reference for the next packet.
  if (late) return;
  dev_ring_[dev_index_] = x;
  dev_index_ = (dev_index_ + 1) % 50;
  uint32_t m = 0;
  int at = -1;
  for (int i = 0; i < 50; ++i) {
    if (dev_ring_[i] > m) {
      m = dev_ring_[i];
      at = i;
    }
  }
  // The peak gives way to slot 0's value, so a spike outside slot 0 is passed to range_ring_ once.
  if (at >= 0) dev_ring_[at] = dev_ring_[0];
  range_ring_[range_index_] = m;
  range_index_ = (range_index_ + 1) % 100;
  uint32_t copy[100];
  std::memcpy(copy, range_ring_, sizeof(copy));
  // Takes the fifth largest of the last 100 peaks, so four outliers have no effect. It works on a
  // copy because nth_element reorders the array and the ring must keep its order.
  std::nth_element(copy, copy + 4, copy + 100, std::greater<uint32_t>());
  const uint32_t p = copy[4];
  range_peak_ = std::max(range_peak_, p);
  range_smooth_ = static_cast<uint32_t>((uint64_t{p} + 9ull * range_smooth_) / 10);
  if (range_index_ == 0 || range_index_ == 50 || static_cast<int32_t>(a - window_time_) > 1000) {
    window_time_ = a;
    // The peak rises at once but falls by a tenth of its lead over the smoothed value: 200 over
    // 100 becomes 190.
    if (range_smooth_ < range_peak_) range_peak_ -= (range_peak_ - range_smooth_) / 10;
  }
  range_r_ = std::min<uint32_t>(range_peak_, 5000);
  j_last_send_ = st;
  j_last_arrival_ = a;
}

int32_t OVXVideoNATENetAnalyze::NetAnalyzeRcvLostStatistics(const uint8_t* packet, uint32_t length,
                                                            uint32_t protect_type) {
  if (!(protect_type < 20 || protect_type == 33) || packet == nullptr || length < 4 || length > 1499) return 0;
  // The RTP sequence number sits in bytes 2 and 3, high byte first; the length check above covers
  // them.
  const uint16_t s16 = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
  const uint32_t now = Now();
  ++rcv_pkts_;
  if (!tracking_) {
    tracking_ = true;
    tracked_highest_ = s16;
    last_packet_ms_ = last_scan_ms_ = now;
    return 0;
  }
  const int64_t s = tracked_highest_ + ovx_rtp::SeqDiff(s16, static_cast<uint16_t>(tracked_highest_));
  const int64_t d = s - tracked_highest_;
  if (d < 0) {
    // A packet that arrives before the scan counts its number is not a loss. Once counted,
    // lost_pkts_ keeps it.
    map_.erase(s);
  } else if (d == 1) {
    tracked_highest_ = s;
  } else if (d >= 2) {
    AddGap(tracked_highest_ + 1, s, now, 0);
    tracked_highest_ = s;
  }
  last_packet_ms_ = now;
  if (now - last_scan_ms_ >= 100 && !map_.empty()) {
    last_scan_ms_ = now;
    for (auto it = std::next(map_.begin()); it != map_.end(); ++it) {
      // Waits over 100 ms for reordered packets, and the counted flag keeps a number from being
      // added twice.
      if (!it->second.counted && last_packet_ms_ - it->second.detected_ms > 100) {
        it->second.counted = true;
        ++lost_pkts_;
        NETATE_LOG(*env_, kLogRecv, kLevelInfo,
                   "netAnalyze lost packet list  SN:%u _uiNetLostPktCounts %llu _uiNetAnalyzeRcvPkts %llu",
                   static_cast<unsigned>(static_cast<uint16_t>(it->first)), static_cast<unsigned long long>(lost_pkts_),
                   static_cast<unsigned long long>(rcv_pkts_));
      }
      // Entries run from newest to oldest, so the rest of the map is older still and goes too. The
      // erase invalidates it, so the loop has to stop.
      if (last_packet_ms_ - it->second.detected_ms > 1000) {
        const size_t before = map_.size();
        map_.erase(it, map_.end());
        NETATE_LOG(*env_, kLogRecv, kLevelInfo, "netAnalyze reduce lostMap size %d --> %d", static_cast<int>(before),
                   static_cast<int>(map_.size()));
        break;
      }
    }
  }
  return 0;
}

// Adds up the packets of closed slots, walking back from the newest; the caller holds map_lock_.
// With range_r_ at 120 and 50 ms slots, three are skipped and the next 20 make up 1000 ms. Fewer
// than 50 packets extend the walk, up to 200 slots or beyond 10 s. Unfilled slots have length 0,
// so a short history runs into the n limit and returns 0.
uint32_t OVXVideoNATENetAnalyze::CountReceivedInWindow() {
  if (static_cast<int32_t>(Now() - pkt_window_start_) > 1000) return 0;
  int idx = ring_index_;
  uint64_t skipped = 0;
  int n = 0;
  // The newest windows may still be completed by late packets.
  while (skipped < range_r_) {
    if (++n > kRing - 1) return 0;
    idx = (idx + kRing - 1) % kRing;
    skipped += len_ring_[idx];
  }
  uint64_t span = 0, count = 0;
  for (int m = 1;; ++m) {
    if (++n > kRing - 1) return 0;
    idx = (idx + kRing - 1) % kRing;
    span += len_ring_[idx];
    count += pkt_ring_[idx];
    if ((span >= 1000 && count >= 50) || span > 10000 || m >= 200) break;
  }
  // CountLostInWindow reads this span, so it has to be called after this method.
  span_d_ = static_cast<uint32_t>(span);
  return static_cast<uint32_t>(count);
}

void OVXVideoNATENetAnalyze::CountLostInWindow(uint32_t* lost, uint32_t* lost_not_late) {
  *lost = *lost_not_late = 0;
  if (Now() - pkt_window_start_ > 1000 || map_.empty()) return;
  for (auto it = std::next(map_.begin()); it != map_.end(); ++it) {
    const uint32_t g = pkt_window_start_ - it->second.detected_ms;
    // Matches losses to the span of the received count. With range_r_ 120 and span 1000, ages 121
    // to 1119 count. A loss found after pkt_window_start_ wraps to a huge age and fails the upper
    // bound, which is summed in 64 bits so that it cannot wrap.
    if (range_r_ < g && g < uint64_t{span_d_} + range_r_) {
      ++*lost;
      if (!it->second.late) ++*lost_not_late;
    }
    if (static_cast<int32_t>(highest_time_ - it->second.detected_ms) > 15000) {
      map_.erase(it, map_.end());
      break;
    }
  }
}

int32_t OVXVideoNATENetAnalyze::GetRtcpStatistics(NetReport* out, uint32_t protect_type) {
  // After a report with data, the first empty one gives 0 and the next 255 if data_channel is 0.
  // After Init, two empty ones give 0 first.
  const uint8_t empty = report_counter_ < 2 ? 0 : (data_channel == 0 ? 255 : 0);
  bool common = true;
  if (harq_mode_) {
    std::lock_guard g(map_lock_);
    const uint32_t n = CountReceivedInWindow();
    uint32_t lost = 0, lost_not_late = 0;
    CountLostInWindow(&lost, &lost_not_late);
    if (n == 0) {
      out->fraction_a = out->fraction_b = empty;
      out->cumulative_lost = out->extended_highest = out->jitter_rtp = 0;
      common = false;
    } else {
      report_counter_ = 0;
      // Any loss gives at least 1, and n above 0 keeps the result within 255. For 5 lost and 95
      // received it is (1280 + 94) / 100 = 13. Resent packets count in this fraction but not in
      // the cumulative loss.
      out->fraction_a = out->fraction_b = static_cast<uint8_t>((256ull * lost + n - 1) / (uint64_t{lost} + n));
      cumulative_lost_ += static_cast<int32_t>(lost_not_late);
    }
  } else if (qrl_loss && (protect_type == 33 || protect_type < 20)) {
    const int64_t lost_diff = static_cast<int64_t>(lost_pkts_ - last_lost_pkts_);
    const int64_t pkt_diff = static_cast<int64_t>(rcv_pkts_ - last_rcv_pkts_);
    last_lost_pkts_ = lost_pkts_;
    last_rcv_pkts_ = rcv_pkts_;
    if (pkt_diff == 0) {
      out->fraction_a = empty;
    } else {
      report_counter_ = 0;
      // Received packets exclude the lost ones, so the total is their sum: 5 lost and 95 received
      // give 1275 / 100 = 12.
      out->fraction_a = static_cast<uint8_t>(lost_diff * 255 / (pkt_diff + lost_diff));
      NETATE_LOG(*env_, kLogRecv, kLevelInfo,
                 "netAnalyze lostrate %d iLostDiff %lld iTotalDiff %lld _uiLastNetLostPktCounts %llu "
                 "_uiLastNetAnalyzeRcvPkts %llu",
                 out->fraction_a * 100 / 255, static_cast<long long>(lost_diff), static_cast<long long>(pkt_diff),
                 static_cast<unsigned long long>(last_lost_pkts_), static_cast<unsigned long long>(last_rcv_pkts_));
    }
    out->fraction_b = out->fraction_a;
    cumulative_lost_ = static_cast<int32_t>(lost_pkts_);
  } else {
    // The 16-bit subtraction holds across the wrap: base 65530 and highest 4 give 10. With 8
    // received, the fraction is 2 * 255 / 10 = 51.
    const uint16_t expected = static_cast<uint16_t>(highest_ - base_seq_);
    const int32_t lost = int32_t{expected} - static_cast<int32_t>(received_);
    if (expected == 0) {
      out->fraction_a = out->fraction_b = empty;
      out->cumulative_lost = out->extended_highest = out->jitter_rtp = 0;
      NETATE_LOG(*env_, kLogRecv, kLevelWarning, "Reset SR Statistics");
      common = false;
    } else {
      report_counter_ = 0;
      out->fraction_a = out->fraction_b = lost > 0 ? static_cast<uint8_t>(lost * 255 / expected) : 0;
      cumulative_lost_ += lost;
    }
  }
  if (common) {
    // The highest number becomes the uncounted base of the next interval, as the first packet did.
    base_seq_ = highest_;
    received_ = 0;
    out->cumulative_lost = static_cast<uint32_t>(cumulative_lost_);
    // One cycle and highest 4 give 65540.
    out->extended_highest = uint32_t{cycles_} * 65536 + highest_;
    out->jitter_rtp = harq_mode_ ? range_r_ * 90 : static_cast<uint32_t>(jitter_ >> 4);
  }
  report_counter_ = static_cast<uint8_t>(std::min(report_counter_ + 1, 2));
  return 0;
}

}  // namespace ovx_v_netate

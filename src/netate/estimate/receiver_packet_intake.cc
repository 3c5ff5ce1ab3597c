// The receive estimator's packet intake: delay, jitter and loss per packet, the per-window statistics
// and the lost-packet map that the NACK list consults.
#include "netate/estimate/receiver_bitrate_estimator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "netate/estimate/window_math.h"
#include "rtp_common/sequence.h"

namespace ovx_v_netate {
namespace {

using window_math::KthLargest;
using window_math::Sum;

// Turns arriving packets into the measures of each feedback window. incomingPacket keeps the
// running delay, the rate slots, the 50-ms history and the map of lost numbers; hasNewState tells
// when a window is due; updateWindowStatistical then shifts the window lists, fills entry 0 from
// that state and fits the slopes last. The NACK lookups read the same map and take lock_
// themselves, as the intake does. Times are 32-bit milliseconds compared through signed
// differences, so a wrapping clock does no harm.
constexpr uint32_t kMaxStateUpdateWaitMs = 1000;
constexpr uint32_t kMinStateUpdateWaitMs = 501;
// Lost records older than this, counted from the last in-order arrival, are dropped while the map
// is walked.
constexpr uint32_t kLostRecordLifeMs = 15000;

}  // namespace

// The first packet after a reset only sets the references and returns. Each later one is placed
// relative to the last in-order packet, and only a packet that is not behind it moves that
// reference on.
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
    // Records kept over a reset go on in the same numbering, so that lookups and their age order still hold.
    if (lost_map_.empty()) {
      last_seq_ = seq16;
    } else {
      // With a newest record of 65540 (4 in 16 bits), a first packet numbered 10 becomes 65546.
      const int64_t newest = lost_map_.begin()->first;
      last_seq_ = newest + ovx_rtp::SeqDiff(seq16, static_cast<uint16_t>(newest));
    }
    first_seq_ = last_seq_;
    last_send_ = send;
    last_feedback_ = arrival;
    slot_start_ = arrival;
    // updateWindowStatistical only ever raises this maximum, so the starting value acts as a
    // floor; the engine sets it once in init instead.
    if (!engine_) maxRecBitRate_ = 50000;
    for (auto& h : history_) h = HistorySlot{};
    current_ = HistorySlot{};
    history_index_ = 0;
    if (harq) {
      harq_present_ = true;
      harq_send_ms_ = send;
      harq_bytes_ = info.uiByteTotal;
      // Every slot starts from the first packet's send time and byte total, so that
      // calcSendBitrate measures from the start of the stream and not from zero.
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
    // Bits per millisecond are kbit/s: 250000 bits in 500 ms give 500. A slot of under four
    // packets or of no duration gets no rate of its own.
    if (duration >= 1 && rate_slot_packets_ >= 4) slot_rates_[0] = static_cast<uint32_t>(rate_slot_bits_ / duration);
    slot_ends_[0] = arrival;
    rate_slot_start_ = arrival;
    rate_slot_bits_ = 0;
    rate_slot_packets_ = 0;
  }
  rate_last_packet_ = arrival;
  window_all_bits_ += bits;

  // Signed intervals: a packet that was sent before the last in-order one gives a negative send
  // interval.
  const int32_t arrival_interval = static_cast<int32_t>(arrival - last_arrival_);
  const int32_t send_interval = static_cast<int32_t>(send - last_send_);
  const int64_t seq = last_seq_ + ovx_rtp::SeqDiff(seq16, static_cast<uint16_t>(last_seq_));
  const int64_t seq_interval = seq - last_seq_;
  // Delay relative to the first packet, whose delay counts as 0; the two clocks need not agree.
  // With a last delay of 20, packets sent 40 ms apart that arrive 55 ms apart give 20 - 40 + 55 =
  // 35.
  const int32_t running_delay = static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{last_packet_delay_} - send_interval + arrival_interval, INT32_MIN, INT32_MAX));
  // The limit of 10 ms either way keeps one very late packet from ruling the trend: a change of 35
  // ms counts as 10.
  const int32_t delta = static_cast<int32_t>(std::clamp<int64_t>(int64_t{arrival_interval} - send_interval, -10, 10));

  // Only a later send time moves the byte total on, so a reordered packet cannot take the send
  // rate back.
  if (harq && static_cast<int32_t>(send - harq_send_ms_) > 0) {
    harq_send_ms_ = send;
    harq_bytes_ = info.uiByteTotal;
  }

  bool retransmission = false;
  if (seq_interval < 0) {
    auto it = lost_map_.find(seq);
    if (it != lost_map_.end()) {
      // With HARQ a resend shows by a send time later than that of the packet that revealed the
      // gap. Without it, the send time is compared with the last in-order packet's, with
      // net_jitter_ as the limit.
      const bool resent = harq ? static_cast<int32_t>(send - it->second.send_ms) > 0 : send_interval < net_jitter_;
      if (resent) {
        // A resend keeps its record and stays counted as lost; it is left out of the delay history
        // and the jitter.
        retransmission = true;
        if (env_) {
          NETATE_LOG(*env_, kLogRecv, kLevelDebug, "NACK packetSN:%u, last_SN:%u ,delay time:%d",
                     static_cast<unsigned>(static_cast<uint16_t>(it->first)),
                     static_cast<unsigned>(static_cast<uint16_t>(it->second.last_seq)),
                     static_cast<int>(send - it->second.send_ms));
        }
      } else {
        // A packet that was merely reordered takes its loss back, from the open window or, if that
        // has none, from the newest closed one. Erasing the record also ends its NACK requests.
        if (window_lost_count_ > 0) {
          --window_lost_count_;
        } else if (lost_list_[0] != 0) {
          --lost_list_[0];
        }
        lost_map_.erase(it);
      }
    } else if (seq < first_seq_) {
      // Nothing in front of the first packet was seen missing, yet the jitter buffer asks for what a key
      // frame lacks there (the stream's start, its parameter sets among them): such a packet comes only as a
      // resend, a round trip late, which is no jitter of the network.
      retransmission = true;
    }
  } else {
    if (seq_interval > 1) {
      if (engine_ && env_) {
        NETATE_LOG(*env_, kLogRecv, kLevelDebug, "lost packet list  beginSN:%u, ,lastArrivalSN:%u, lostSize:%u !",
                   static_cast<unsigned>(static_cast<uint16_t>(last_seq_ + 1)), static_cast<unsigned>(seq16),
                   static_cast<unsigned>(std::min<int64_t>(seq_interval - 1, 65535)));
      }
      window_lost_count_ += static_cast<uint32_t>(std::min<int64_t>(seq_interval - 1, UINT32_MAX / 2));
      // Only the newest numbers of a huge gap are recorded: the map stays bounded whatever a peer sends.
      const int64_t first = std::max(last_seq_ + 1, seq - static_cast<int64_t>(kMaxLostRecords));
      // From last_seq_ 100 to seq 104, the numbers 101, 102 and 103 are recorded, each with the
      // arrival of packet 100. This must come before last_arrival_ and last_seq_ move on below.
      for (int64_t s = first; s < seq; ++s) lost_map_[s] = LostRecord{last_seq_, last_arrival_, send, 0, 0, arrival};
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

  // Resent and in-app packets add nothing to the slot's delay, yet they can still close it below.
  if (!in_app && !retransmission) {
    ++current_.count;
    current_.delay_sum += running_delay;
    current_.delta_sum += delta;
  }
  // A slot closes on the first packet at least 50 ms after its start, so a pause makes it longer,
  // which is why each slot stores its duration. The closing packet also supplies the byte total
  // and send time that calcSendBitrate compares.
  if (arrival - slot_start_ >= 50) {
    current_.duration = arrival - slot_start_;
    current_.byte_total = info.uiByteTotal;
    current_.send_ms = send;
    history_[history_index_] = current_;
    history_index_ = (history_index_ + 1) % kSlots;
    current_ = HistorySlot{};
    slot_start_ = arrival;
  }
  // Called after last_packet_delay_ has moved on, since the delay ring stores that value.
  updateJitter(arrival, send, retransmission || in_app, seq_interval);

  if (send_interval <= 5000 && seq_interval <= 64) {
    if (env_ && send_interval >= 0 && arrival_interval - send_interval > 200) {
      NETATE_LOG(*env_, kLogRecv, kLevelDebug,
                 "recv blocking,ssrc:0x%x, arrivaltime_interval:%d, sendtime_interval:%d, TS:%u, SeqNum:%u,"
                 "current_delay:%d,last_packet_delay_:%d",
                 info.uiSSRC, arrival_interval, send_interval, info.uiTimeStamp, static_cast<unsigned>(info.usSeqNum),
                 running_delay, last_packet_delay_);
    }
    if (env_ && send_interval > 350) {
      NETATE_LOG(*env_, kLogRecv, kLevelDebug,
                 "send blocking,ssrc:0x%x,arrivaltime_interval:%d, sendtime_interval:%d, TS:%u, SeqNum:%u,"
                 "current_delay:%d,last_packet_delay_:%d",
                 info.uiSSRC, arrival_interval, send_interval, info.uiTimeStamp, static_cast<unsigned>(info.usSeqNum),
                 running_delay, last_packet_delay_);
    }
    // One normal packet ends the run, so it takes six abnormal ones in a row to raise
    // bInitForAbnormalCount_, which makes hasNewState report at once.
    abnormal_count_ = 0;
    window_accumulate_delay_ += running_delay;
    window_normal_bits_ += bits;
    ++window_receive_count_;
  } else {
    if (env_) {
      NETATE_LOG(*env_, kLogRecv, kLevelDebug,
                 "abnormal packet continuous! arrivaltime_interval:%d,sendTime_interval:%d, netSN_interval:%d, "
                 "Ts:%u, packetNetSn:%u, last_packet_netsn_ %u  !!",
                 arrival_interval, send_interval, static_cast<int>(std::clamp<int64_t>(seq_interval, -65536, 65536)),
                 info.uiTimeStamp, static_cast<unsigned>(seq16),
                 static_cast<unsigned>(static_cast<uint16_t>(last_seq_)));
    }
    if (++abnormal_count_ > 5) bInitForAbnormalCount_ = true;
  }
}

// Two measures run side by side: the spread of the running delay over in-order packets and the
// change in transit time between measured packets. The larger one becomes the estimate.
void ReceiverBitrateEstimator::updateJitter(uint32_t arrival, uint32_t send, bool skip, int64_t seq_interval) {
  // Both starts at 0 mean that nothing was measured yet. Taking this packet as the reference makes
  // its own transit change 0.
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
    // Evaluated when the ring is full or after more than a second, so that a slow stream is
    // measured too.
    if (delay_index_ == 0 || arrival - spread_window_start_ > 1000) {
      int hi = 0, lo = 0;
      for (int i = 1; i < 100; ++i) {
        if (delay_ring_[i] > delay_ring_[hi]) hi = i;
        if (delay_ring_[i] < delay_ring_[lo]) lo = i;
      }
      const int64_t spread = int64_t{delay_ring_[hi]} - delay_ring_[lo];
      // The highest delay is overwritten with the lowest, so that one outlier counts in a single
      // evaluation only.
      delay_ring_[hi] = delay_ring_[lo];
      delay_spread_ring_[delay_spread_index_] = static_cast<int32_t>(std::min<int64_t>(spread, INT32_MAX));
      delay_spread_index_ = (delay_spread_index_ + 1) % 10;
      const int32_t s = KthLargest(delay_spread_ring_, 4);
      // The smooth value takes a quarter of the new one, while the peak rises at once and
      // otherwise falls by a third of its distance. With s 80, smooth 40 and peak 110, smooth
      // becomes 50 and the peak 90.
      smooth_spread_ = static_cast<int32_t>((int64_t{s} + 3 * int64_t{smooth_spread_}) / 4);
      if (s > peak_spread_) {
        peak_spread_ = s;
      } else {
        peak_spread_ -= (peak_spread_ - smooth_spread_) / 3;
      }
      capped_spread_ = std::min(peak_spread_, 5000);
      spread_window_start_ = arrival;
    }
  }
  // A skipped packet leaves jit_last_arrival_ and jit_last_send_ alone, so the next measured one
  // is compared with the last measured one.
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
    // Slower than the delay spread: a tenth of the new value, so 60 after 40 gives 42.
    smooth_jitter_ = static_cast<uint32_t>((uint64_t{s} + 9 * uint64_t{smooth_jitter_}) / 10);
    // The peak falls only once per 50 measures or after a second, by a tenth of its distance: 142
    // over a smooth 42 becomes 132.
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

// Only decides that a window is due and restarts its clock; the accumulators stay as they are for
// the statistics.
bool ReceiverBitrateEstimator::hasNewState(uint32_t now) {
  std::lock_guard g(lock_);
  if (!started_) return false;
  window_time_interval_ = now - last_feedback_;
  bool due = false;
  const uint32_t forced = engine_ ? kMaxStateUpdateWaitMs - 1 : kMaxStateUpdateWaitMs;
  const uint32_t least = engine_ ? 500 : kMinStateUpdateWaitMs;
  // A second call within the same millisecond must not close an empty window, not even with the
  // abnormal flag set.
  if (engine_ && window_time_interval_ == 0) return false;
  if (bInitForAbnormalCount_ || window_time_interval_ > forced) {
    if (env_) {
      NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
                 "feedback new netState for bInitForAbnormalCount_:%d or window_time_interval:%u > "
                 "MAX_STATE_UPDATE_WAIT_TIME",
                 bInitForAbnormalCount_ ? 1 : 0, window_time_interval_);
    }
    due = true;
  } else if (window_time_interval_ >= least) {
    // Between the least and the forced wait, a window closes early only with enough packets: after
    // one of 80 it takes 41. On a data channel one packet is enough.
    due = (data_channel_ && window_receive_count_ >= 1) || window_receive_count_ > receive_list_[0] / 2;
  }
  if (due) last_feedback_ = now;
  return due;
}

// ---- Window statistics ----

bool ReceiverBitrateEstimator::getWindowDelay(int32_t* average, int32_t* trend) const {
  // Walks back from the newest closed slot until the sample is large enough. On false the outputs
  // are untouched, so the caller's entries keep the previous window's values.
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
    // With net_jitter_ at 200 the slots must cover more than 600 ms, so that a single swing of the
    // jitter does not fill the whole sample.
    if (duration >= 500 && duration > 3 * int64_t{net_jitter_} && count >= 30) {
      done = true;
    } else if (duration > 10000 || n > 200) {
      // After 10 s or 200 slots a smaller sample will do, but an empty one would divide by zero.
      if (count == 0) return false;
      done = true;
    }
    // Half the count is added so that a positive trend rounds to the nearest: a sum of 50 over 30
    // packets gives 65 / 30 = 2.
    if (done) {
      *average = static_cast<int32_t>(delay / count);
      *trend = static_cast<int32_t>((deltas + count / 2) / count);
      return true;
    }
  }
  return false;
}

// Rate from the sender's own byte totals, so loss on the way does not lower it. 0 means no rate
// could be made, and the caller then keeps the previous one.
uint32_t ReceiverBitrateEstimator::calcSendBitrate() const {
  int idx = history_index_;
  for (int n = 1; n < kSlots; ++n) {
    idx = (idx + kSlots - 1) % kSlots;
    const HistorySlot& h = history_[idx];
    const int32_t span = static_cast<int32_t>(harq_send_ms_ - h.send_ms);
    // Looks for a slot sent at least a second before the newest packet, and from the 100th slot on
    // accepts a shorter span.
    if (span < 1000 && n < 100) continue;
    // Bytes times 8 over milliseconds are kbit/s: 125000 bytes in 1000 ms give 1000. The unsigned
    // subtraction survives a wrap of the byte total.
    if (span > 0) return static_cast<uint32_t>(uint64_t{harq_bytes_ - h.byte_total} * 8 / static_cast<uint32_t>(span));
    // The engine looks further back for a slot sent before the newest one.
    if (!engine_) return 0;
  }
  return 0;
}

uint32_t ReceiverBitrateEstimator::countWindowReceived() {
  int idx = history_index_;
  int n = 0;
  // The newest slots may still be completed by late packets.
  uint64_t skipped = 0;
  // Skips slots until they cover net_jitter_; countWindowLost leaves out the same stretch of time.
  // If the history runs out, the result is 0 and the caller keeps its loss rate.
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
  // countWindowLost needs this span to look at the same stretch of time, so it has to run after
  // this method.
  loss_window_span_ = static_cast<uint32_t>(duration);
  return static_cast<uint32_t>(count);
}

uint32_t ReceiverBitrateEstimator::countWindowLost() {
  uint32_t lost = 0;
  auto first = lost_map_.begin();
  if (engine_ && first != lost_map_.end()) ++first;  // the newest gap may still fill
  for (auto it = first; it != lost_map_.end(); ++it) {
    // Newest first means that the noted times only get older along the walk: from the first
    // expired record on, all the rest can go.
    if (static_cast<int32_t>(last_arrival_ - it->second.noted_ms) > static_cast<int32_t>(kLostRecordLifeMs)) {
      lost_map_.erase(it, lost_map_.end());
      break;
    }
    const int64_t age = static_cast<int32_t>(slot_start_ - it->second.noted_ms);
    // With net_jitter_ 100 and a span of 1000, losses aged 101 to 1099 ms count, in line with the
    // slots counted as received.
    if (age > net_jitter_ && age < int64_t{loss_window_span_} + net_jitter_) ++lost;
  }
  return lost;
}

// Copies the newest window over the 23 older ones, so that the slopes start flat instead of
// climbing from zeros.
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
    // Only the older entries are capped: a first loss of 35 stays in entry 0 and reads 20 in the
    // others.
    lostRate_[i] = std::min<uint32_t>(lostRate_[0], 20);
  }
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "resetWindowStatistical, avedelay_list_[i]:%d, jitter_list_[i]:%d, receive_list_[i]:%u",
               avedelay_list_[0], jitter_list_[0], receive_list_[0]);
  }
}

// Fills entry 0 of the lists from the window's accumulators and the slot history. The order
// matters: the rates need the bits and times, the long-term loss needs the new loss rate, and the
// slopes need them all.
void ReceiverBitrateEstimator::updateWindowStatistical() {
  // The shift leaves entry 0 with its old value, so a measure that cannot be made in this window
  // carries the previous one on.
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
    if (getWindowDelay(&average, &trend)) {
      avedelay_list_[0] = average;
      curdelay_list_[0] = trend;
    }
    receive_list_[0] = window_receive_count_;
    if (env_) {
      NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
                 "avedelay_list_[0]:%d,curdelay_list_[0]:%d, window_accumulate_delay_:%lld, window_receive_count_:%u ",
                 avedelay_list_[0], curdelay_list_[0], static_cast<long long>(window_accumulate_delay_),
                 window_receive_count_);
    }
  }
  lost_list_[0] = window_lost_count_;
  bits_list_[0] = version_ == 2 && !engine_ ? window_normal_bits_ : window_all_bits_;
  time_list_[0] = window_time_interval_;
  // The range of the average delay over the six newest windows: averages between 20 and 55 give
  // 35.
  const auto [lo, hi] = std::minmax_element(avedelay_list_, avedelay_list_ + 6);
  jitter_list_[0] = static_cast<int32_t>(std::min<int64_t>(int64_t{*hi} - *lo, INT32_MAX));

  uint64_t bits = 0, time = 0;
  // Adds windows, newest first, until they pass 2000 ms: with windows of 600 ms the rate covers
  // four of them, which smooths out a single burst.
  for (int i = 0; i < kHistoryWindows; ++i) {
    bits += bits_list_[i];
    time += time_list_[i];
    if (time > 2000) break;
  }
  if (time != 0) recvBR_[0] = static_cast<uint32_t>(bits / time);

  uint32_t recent = recvBR_[0];
  const uint32_t now = NetAdaptTimeInMs();
  for (int i = 0; i < kRateSlots; ++i) {
    // Slots are newest first, so the first unused one or one that ended over 500 ms ago ends the
    // search.
    if (slot_ends_[i] == 0 || static_cast<int32_t>(now - slot_ends_[i]) > 500) break;
    recent = std::max(recent, slot_rates_[i]);
  }
  max_recvbit_data_ = recent;
  recent_max_[0] = recent;

  const uint32_t received = countWindowReceived();
  const uint32_t lost = countWindowLost();
  // 5 lost and 95 received give 5 percent. Without received packets the previous rate stands.
  if (received != 0) lostRate_[0] = static_cast<uint32_t>(uint64_t{lost} * 100 / (uint64_t{lost} + received));
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "uiJitterLostPacketCount:%u, uiJitterRecvPacketCount:%u ", lost,
               received);
  }

  uint32_t sorted[11];
  std::copy(lostRate_, lostRate_ + 11, sorted);
  std::sort(sorted, sorted + 11);
  // Averages the six lowest of the last 11 loss rates, rounded up, so short bursts drop out: three
  // windows at 30 among eight at 0 still give 0.
  longTermLostRate_[0] = (Sum(sorted, 0, 5) + 5) / 6;

  if (!harq_present_) {
    // The cap keeps the division below from dividing by zero.
    if (lostRate_[0] >= 100) lostRate_[0] = 95;
    // Without HARQ the send rate is inferred from what arrived and the loss: 900 kbit/s at 10
    // percent loss gives 1000.
    sendBitrate_[0] = recvBR_[0] * 100 / (100 - lostRate_[0]);
  } else if (const uint32_t s = calcSendBitrate(); s != 0) {
    sendBitrate_[0] = s;
  }
  if (time_list_[0] != 0)
    maxRecBitRate_ = std::max<uint32_t>(maxRecBitRate_, static_cast<uint32_t>(bits_list_[0] / time_list_[0]));
  // In the first window after a reset entry 1 is still 0; the history has to be filled before the
  // slopes are fitted.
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

void ReceiverBitrateEstimator::updateMinDelayAndJitter() {
  int32_t delays[kHistoryWindows], ranges[kHistoryWindows];
  std::copy(avedelay_list_, avedelay_list_ + kHistoryWindows, delays);
  std::copy(jitter_list_, jitter_list_ + kHistoryWindows, ranges);
  std::sort(delays, delays + kHistoryWindows);
  std::sort(ranges, ranges + kHistoryWindows);
  // Despite the name this is no minimum: it averages ranks 8 to 15 of the 24 sorted delays, the
  // middle third, so outliers at both ends drop out.
  minAveDelay = static_cast<int32_t>(Sum(delays, 8, 15) / 8);
  // Averages the eight smallest ranges, but never gives less than 40.
  minJitter = std::max<int32_t>(40, static_cast<int32_t>(Sum(ranges, 0, 7) / 8));
}

// Derives two figures from the lost map: how many separate loss events there were and the typical
// burst size. Both are 0 when no recent record is left.
void ReceiverBitrateEstimator::AnalysisLostPacket() {
  recentLostTimes_ = recentLostSize_ = 0;
  if (lost_map_.empty()) {
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "There is no any lost packets in lost_map");
    return;
  }
  // If even the newest record has expired, all older ones have too.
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
    // Losses noted within 500 ms of the reference are one event: 9000, 8900 and 8300 make two, as
    // 8300 lies 700 ms before 9000.
    if (static_cast<int32_t>(reference - it->second.noted_ms) > 500) {
      ++times;
      reference = it->second.noted_ms;
    }
  }
  recentLostTimes_ = static_cast<uint16_t>(std::min<uint32_t>(times, 0xFFFF));

  // Burst sizes: a burst ends where the numbers spread out more than a few places per lost packet.
  uint32_t histogram[13] = {};
  uint32_t total = 0;
  // Missing 110, 109, 108 and 90 give a burst of three and one of a single packet: at 90 the span
  // is 21, over the limit of 16. next_start lies at least one record further on, so the walk
  // always ends.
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
    // The last bin holds every burst of 12 or more.
    ++histogram[std::min<uint32_t>(size, 12)];
    ++total;
    start = next_start;
  }
  if (total > 0) {
    uint32_t cumulative = 0;
    for (int i = 0; i <= 12; ++i) {
      cumulative += histogram[i];
      // Takes the smallest size that covers over 80 percent of the bursts or leaves fewer than
      // three larger ones: nine of size 1 and one of size 6 give 1. With only one or two bursts in
      // all the result is 0.
      if (cumulative * 10 > total * 8 || total - cumulative < 3) {
        recentLostSize_ = static_cast<uint16_t>(i);
        break;
      }
    }
    if (env_) {
      NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
                 "bRealLost:%d, recentLostTimes:%3u, recentLostSize:%3u, [0]:%u, [1]:%u, [2]:%u, [3]:%u, [4]:%u, "
                 "[5]:%u, [6]:%u, [7]:%u, [8]:%u, [9]:%u, [10]:%u, [11]:%u, [12]:%u",
                 1, static_cast<unsigned>(recentLostTimes_), static_cast<unsigned>(recentLostSize_), histogram[0],
                 histogram[1], histogram[2], histogram[3], histogram[4], histogram[5], histogram[6], histogram[7],
                 histogram[8], histogram[9], histogram[10], histogram[11], histogram[12]);
    }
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
  // The wait applies to the first request only. Noted at 1000 with a jitter of 60, a loss gives 0
  // at 1060 and 1 at 1061.
  if (r.nack_count == 0 && static_cast<int32_t>(now_ms - r.noted_ms) <= static_cast<int32_t>(jitter_ms)) return 0;
  // Each lookup that answers 1 counts as a request, so the call is not a mere query.
  ++r.nack_count;
  r.last_nack_ms = now_ms;
  return 1;
}

std::optional<uint32_t> ReceiverBitrateEstimator::FirstNackDueMs(uint32_t listed_ms, uint32_t jitter_ms) {
  std::lock_guard lock(lock_);
  // A gap is noted at the arrival of the packet in front of it, which may be long before the packet that
  // reveals it. Newer numbers were revealed and noted no earlier than older ones: the walk from the newest
  // stops at the first loss that the last list already saw and could ask for.
  std::optional<uint32_t> due;
  for (const auto& [seq, record] : lost_map_) {
    // The extra 1 matches NackLookup, which asks only once more than jitter_ms has passed.
    const uint32_t at = record.noted_ms + jitter_ms + 1;
    if (static_cast<int32_t>(record.entered_ms - listed_ms) < 0 && static_cast<int32_t>(at - listed_ms) <= 0) break;
    // Losses already asked for are passed over without ending the walk, and the signed comparison
    // finds the earliest time across a clock wrap as well.
    if (record.nack_count == 0 && (!due || static_cast<int32_t>(at - *due) < 0)) due = at;
  }
  return due;
}

}  // namespace ovx_v_netate

/*
 * Derives delay, loss, jitter and rate figures from packet arrivals. Each packet updates running
 * sums that are closed into a ring of short samples, a map of missing sequence numbers and a
 * jitter estimate; Process decides when a period ends and then computes the newest history entry,
 * index 0, from them. The first packet only sets the references that later packets are measured
 * against, and an abnormal run of packets sends the state back to that point. NetAnalysis adds
 * receiver-report figures for a single stream on top. lockA_ guards the state and is re-entered by
 * nested calls; lockB_ guards the loss map and is taken second where both are held.
 */
#include "krtp/bwe/net_statistics.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace krtp {
namespace {

constexpr int32_t kMaxSendIntervalMs = 5000;
constexpr int32_t kMaxSequenceInterval = 64;
// The run has to exceed this, so the sixth abnormal packet in a row raises the flag.
constexpr uint32_t kAbnormalRun = 5;
constexpr int32_t kClippedDeltaMs = 10;
constexpr uint32_t kRateWindowGapMs = 30;
constexpr uint32_t kRateWindowMs = 500;
constexpr uint32_t kRecvBRSpanMs = 2000;
constexpr uint32_t kLossPruneMs = 15000;
constexpr uint32_t kNackJitterCapMs = 300;
constexpr uint64_t kRtcpPeriodMs = 1000;

template <class T>
void Shift(History<T>& h) {
  // Moves from the back because the ranges overlap. Slot 0 keeps its old value until the caller
  // overwrites it: 1, 2, 3 becomes 1, 1, 2.
  std::move_backward(h.begin(), h.end() - 1, h.end());
}

}  // namespace

NetStatistics::NetStatistics(const Clock& clock, LogContext context, bool isStream)
    : clock_(clock), context_(context), isStream_(isStream) {}

NetStatistics::~NetStatistics() = default;

void NetStatistics::SetDataChannel(bool on) {
  CriticalSectionScoped guard(&lockA_);
  dataChannel_ = on;
}

uint32_t NetStatistics::GetJitter() {
  CriticalSectionScoped guard(&lockA_);
  return netJitter_;
}

size_t NetStatistics::lossEntryCount() {
  CriticalSectionScoped guard(&lockB_);
  return lossMap_.size();
}

// The totals include the latest packet, while rate, loss and jitter are those of the last closed
// period.
void NetStatistics::GetNetStatistics(NetStatisticsRecord& record) {
  CriticalSectionScoped guard(&lockA_);
  record.totalBits = totalBits_;
  record.totalPackets = totalPackets_;
  record.recvBitrate = recvBR_[0];
  record.lostRate = lostRate_[0];
  record.jitter = jitter_[0];
  record.totalLost = totalLost_;
  record.maxGapInSecond = maxGapInSecond_;
}

void NetStatistics::ClearSampler() {
  samplePackets_ = 0;
  sampleDelaySum_ = 0;
  sampleClippedSum_ = 0;
  samplePosition_ = 0;
  ringPackets_.fill(0);
  ringDuration_.fill(0);
  ringDelaySum_.fill(0);
  ringClippedSum_.fill(0);
  ringByteCounter_.fill(0);
  ringSendTime_.fill(0);
}

// A jitterPeriodStart_ of zero also tells UpdateNetJitter to take its references from the next
// packet.
void NetStatistics::ClearJitter() {
  jitterLastSend_ = jitterLastArrival_ = jitterPeriodStart_ = 0;
  jitterMax_ = jitterSmoothed_ = netJitter_ = 0;
  variations_.fill(0);
  spreads_.fill(0);
  variationPosition_ = spreadPosition_ = 0;
}

void NetStatistics::IncomingPacket(uint64_t arrivalMs, const RtpHeader& header) {
  CriticalSectionScoped guard(&lockA_);
  // Cut to 32 bits to match the send times; differences go through SeqDiff32, so a wrap of the
  // clock does no harm.
  const auto arrival = static_cast<uint32_t>(arrivalMs);
  const uint32_t bits = header.length * 8;
  totalBits_ += bits;
  periodBits_ += bits;
  ++totalPackets_;
  ++periodPackets_;
  ++windowPackets_;
  const uint16_t sequence = isStream_ ? header.sequenceNumber : header.netSequence;
  if (!started_) {
    IncomingFirstPacket(arrivalMs, header, sequence);
    return;
  }
  // Intervals against the state before this packet.
  const int32_t sendInterval = SeqDiff32(header.sendTime, lastSendTime_);
  const int32_t sequenceInterval = SeqDiff16(sequence, lastSequence_);
  const int32_t arrivalInterval = SeqDiff32(arrival, lastArrivalTime_);

  UpdateRecvRateWindow(arrival, bits);
  // Moves forward only, so that a reordered packet cannot pull back the end point CalcSendBitrate
  // measures to.
  if (header.hasBwe && SeqDiff32(header.sendTime, newestSendTime_) > 0) {
    newestSendTime_ = header.sendTime;
    newestByteCounter_ = header.sentBytes;
  }
  // Has to run before UpdateDelaySample, which advances the last sequence, extended sequence and
  // arrival time that the gap is described with.
  const bool retransmission = UpdateLostPacketMap(arrival, header, sequence, sequenceInterval);
  UpdateDelaySample(arrival, header, sequence, sequenceInterval, retransmission);
  UpdateNetJitter(arrival, header.sendTime, retransmission);

  // One normal packet ends the run. Once the flag is up, IsNeedUpdate closes the period early and
  // UpdateNetStatistics resets instead of computing.
  if (sendInterval > kMaxSendIntervalMs || sequenceInterval > kMaxSequenceInterval) {
    KRTP_LOG_CTX(kLogInfo, context_, "Ops! sendTime_interval:%d, netSnInterval:%d, packetNetSn:%u, m_lastPacketSn %u!",
                 sendInterval, sequenceInterval, sequence, lastSequence_);
    if (++abnormalCount_ > kAbnormalRun) abnormal_ = true;
  } else {
    abnormalCount_ = 0;
    // Logging only: an arrival gap of 350 ms against a send gap of 100 ms exceeds the threshold by
    // 50 and is reported as blocked on the receiving side.
    if (sendInterval >= 0 && arrivalInterval - sendInterval > 200) {
      KRTP_LOG_CTX(kLogWarn, context_, "recv block, ssrc 0x%x, arrivalInterval %d, sendInterval %d, ts %u, seq %d",
                   header.ssrc, arrivalInterval, sendInterval, header.timestamp, sequence);
    }
    if (sendInterval >= 351) {
      KRTP_LOG_CTX(kLogWarn, context_, "send block, ssrc 0x%x, arrivalInterval %d, sendInterval %d, ts %u, seq %d",
                   header.ssrc, arrivalInterval, sendInterval, header.timestamp, sequence);
    }
  }
}

void NetStatistics::IncomingFirstPacket(uint64_t arrivalMs, const RtpHeader& header, uint16_t sequence) {
  KRTP_LOG_CTX(kLogInfo, context_, "Receive first packet");
  const auto arrival = static_cast<uint32_t>(arrivalMs);
  ClearSampler();
  started_ = true;
  lastSendTime_ = header.sendTime;
  lastArrivalTime_ = arrival;
  lastSequence_ = sequence;
  // The 64-bit sequence restarts at the 16-bit value. Loss map keys are built from it, which is
  // why the map is emptied below.
  lastExtSequence_ = sequence;
  relativeDelay_ = 0;
  lastSampleTime_ = arrival;
  lastUpdateTime_ = arrivalMs;
  lossWindowMs_ = 0;
  {
    CriticalSectionScoped guard(&lockB_);
    lossMap_.clear();
  }
  if (header.hasBwe) {
    bwePresent_ = true;
    newestSendTime_ = header.sendTime;
    newestByteCounter_ = header.sentBytes;
    // Seeds every slot with the first counter and send time; zeroed slots would make
    // CalcSendBitrate measure from zero rather than from this packet.
    ringByteCounter_.fill(header.sentBytes);
    ringSendTime_.fill(header.sendTime);
  }
}

// A window stays open while packets follow within 30 ms and it is younger than 500 ms. The packet
// that closes it marks the start of the next one, and its bits go into neither.
void NetStatistics::UpdateRecvRateWindow(uint32_t arrival, uint32_t bits) {
  // Latched, so IsNeedUpdate keeps its data channel rule even if the flag is switched off later.
  if (dataChannel_) stickyDataChannel_ = true;
  const uint32_t sinceLast = arrival - windowLast_;
  windowLast_ = arrival;
  if (sinceLast < kRateWindowGapMs && arrival - windowStart_ < kRateWindowMs) {
    windowBits_ += bits;
    return;
  }
  std::move_backward(windowRates_.begin(), windowRates_.end() - 1, windowRates_.end());
  std::move_backward(windowTimes_.begin(), windowTimes_.end() - 1, windowTimes_.end());
  const uint32_t span = arrival - windowStart_;
  // Bits per millisecond equal kbit/s: 250000 bits over 500 ms give 500. With fewer than four
  // packets or no time span, slot 0 keeps the previous rate.
  if (span >= 1 && windowPackets_ >= 4) windowRates_[0] = static_cast<uint32_t>(windowBits_ / span);
  windowTimes_[0] = arrival;
  windowStart_ = arrival;
  windowBits_ = 0;
  windowPackets_ = 0;
}

// Returns true only for a retransmission. An interval of 2 or more opens a gap, 1 is the expected
// next packet, and a negative one is a late packet looked up among the recorded losses.
bool NetStatistics::UpdateLostPacketMap(uint32_t arrival, const RtpHeader& header, uint16_t sequence,
                                        int32_t interval) {
  CriticalSectionScoped guard(&lockB_);
  if (interval == 0) {
    KRTP_LOG_CTX(kLogWarn, context_, "Ops! The interval of seq is 0. packetNetSn:%u, isStream %d", sequence, isStream_);
    return false;
  }
  if (interval >= 2) {
    // Going from sequence 10 to 14 is an interval of 4 with 3 missing packets: 11, 12 and 13.
    const auto missing = static_cast<uint32_t>(interval - 1);
    periodLost_ += missing;
    if (isStream_) {
      KRTP_LOG_CTX(kLogDebug, context_, "lost packets begin:%u, last:%u, lostSize:%u", lastSequence_, sequence,
                   missing);
      totalLost_ += missing;
      // The largest gap is kept for about a second, counted from the gap that opened the window;
      // the first gap after that starts a new one.
      if (gapSecondStart_ == 0 || arrival - static_cast<uint32_t>(gapSecondStart_) > 1000) {
        gapSecondStart_ = arrival;
        maxGapInSecond_ = 0;
      }
      maxGapInSecond_ = std::max(maxGapInSecond_, missing);
    }
    // A huge gap lists only its newest packets: older ones could not be asked for in time anyway.
    const int64_t first = lastExtSequence_ + 1 + std::max<int64_t>(0, int64_t{missing} - int64_t{kMaxGapEntries});
    for (int64_t ext = first; ext < lastExtSequence_ + interval; ++ext) {
      LossEntry entry;
      entry.sequence = static_cast<uint16_t>(ext);
      entry.lastSequence = lastSequence_;
      // The last arrival before the gap, so the age of a loss counts from when the sequence was
      // still intact.
      entry.detectTime = lastArrivalTime_;
      // The send time of the packet that exposed the gap. A late packet sent after it must be a
      // repeat; one sent no later was merely overtaken.
      entry.sendTime = header.sendTime;
      lossMap_[ext] = entry;
    }
    while (lossMap_.size() > kMaxLossEntries) lossMap_.erase(std::prev(lossMap_.end()));
    return false;
  }
  if (interval > 0) return false;
  // The negative interval leads back to the key under which the gap was recorded. A late packet
  // without an entry changes no loss count.
  const auto found = lossMap_.find(lastExtSequence_ + interval);
  if (found == lossMap_.end()) return false;
  LossEntry& entry = found->second;
  const bool retransmission = header.hasBwe ? SeqDiff32(header.sendTime, entry.sendTime) >= 1
                                            : SeqDiff32(header.sendTime, lastSendTime_) < int32_t(netJitter_);
  if (retransmission) {
    // The entry stays in the map: CountLostInWindow still counts it as lost, but no longer as
    // unrepaired.
    entry.nacked = true;
    KRTP_LOG_CTX(kLogDebug, context_, "NACK packetSN:%u, lastSN:%u, delay time:%d", sequence, entry.lastSequence,
                 SeqDiff32(arrival, entry.detectTime));
    return true;
  }
  // Only reordered: it was never lost.
  if (periodLost_ > 0) {
    // Takes the packet back from the period that counted it: the running one, or the last closed
    // one if the running count is already zero.
    --periodLost_;
  } else if (lostPackets_[0] > 0) {
    --lostPackets_[0];
  }
  lossMap_.erase(found);
  return false;
}

// Keeps a relative delay that adds up arrival gap minus send gap since the first packet: 20 ms
// between arrivals and 15 ms between sends raise it by 5. The sums go into the current sample,
// which is closed into the ring once it is old enough.
void NetStatistics::UpdateDelaySample(uint32_t arrival, const RtpHeader& header, uint16_t sequence, int32_t interval,
                                      bool retransmission) {
  const int32_t deltaArrival = SeqDiff32(arrival, lastArrivalTime_);
  const int32_t deltaSend = SeqDiff32(header.sendTime, lastSendTime_);
  // The sums wrap as the 32-bit clocks do: the deltas of a damaged header can be near 2^31.
  const int32_t relative = SeqDiff32(static_cast<uint32_t>(relativeDelay_) + static_cast<uint32_t>(deltaArrival),
                                     static_cast<uint32_t>(deltaSend));
  int32_t delta = SeqDiff32(static_cast<uint32_t>(deltaArrival), static_cast<uint32_t>(deltaSend));
  if (delta > kClippedDeltaMs || delta < -kClippedDeltaMs) delta = kClippedDeltaMs;
  // A late packet is measured against the references but must not move them back.
  if (interval >= 0) {
    lastSendTime_ = header.sendTime;
    lastSequence_ = sequence;
    lastExtSequence_ += interval;
    lastArrivalTime_ = arrival;
    relativeDelay_ = relative;
  }
  // Retransmissions stay out of the packet count too, so the received number used for the loss
  // rate does not include them.
  if (!retransmission) {
    ++samplePackets_;
    sampleDelaySum_ += relative;
    sampleClippedSum_ += delta;
  }
  // No timer closes a sample, only the next arrival. After a pause it can last far longer than
  // kSampleMs, so its real duration is stored.
  if (arrival - lastSampleTime_ >= kSampleMs) {
    const uint32_t at = samplePosition_;
    ringPackets_[at] = samplePackets_;
    ringDuration_[at] = arrival - lastSampleTime_;
    ringDelaySum_[at] = sampleDelaySum_;
    ringClippedSum_[at] = sampleClippedSum_;
    ringByteCounter_[at] = header.sentBytes;
    ringSendTime_[at] = header.sendTime;
    samplePosition_ = (samplePosition_ + 1) % kSamples;
    samplePackets_ = 0;
    sampleDelaySum_ = 0;
    sampleClippedSum_ = 0;
    lastSampleTime_ = arrival;
  }
}

// The spread is the fifth largest of the last hundred window peaks, so single spikes do not count; the
// maximum follows it up at once and relaxes toward its smoothed value by a tenth per period.
void NetStatistics::UpdateNetJitter(uint32_t arrival, uint32_t sendTime, bool retransmission) {
  if (jitterPeriodStart_ == 0) {
    ClearJitter();
    jitterPeriodStart_ = arrival;
    jitterLastArrival_ = arrival;
    jitterLastSend_ = sendTime;
  }
  // Returns before the references change, so the next regular packet is compared with the last
  // regular one.
  if (retransmission) return;
  // Formed in 64 bits because the difference of two 32-bit intervals may not fit into one. Gaps of
  // 35 ms on arrival and 20 ms on sending give 15.
  const int64_t variation =
      std::llabs(int64_t{SeqDiff32(arrival, jitterLastArrival_)} - int64_t{SeqDiff32(sendTime, jitterLastSend_)});
  variations_[variationPosition_] = static_cast<uint32_t>(std::min<int64_t>(variation, UINT32_MAX));
  variationPosition_ = (variationPosition_ + 1) % variations_.size();
  const auto largest = std::max_element(variations_.begin(), variations_.end());
  spreads_[spreadPosition_] = *largest;
  *largest = variations_[0];
  spreadPosition_ = (spreadPosition_ + 1) % spreads_.size();
  jitterLastArrival_ = arrival;
  jitterLastSend_ = sendTime;

  // Sorted in a copy, since nth_element reorders its range and spreads_ is a ring whose positions
  // matter.
  std::array<uint32_t, 100> sorted = spreads_;
  // Descending order puts the fifth largest at index 4: peaks of 90, 40, 30, 20 and 12 yield 12.
  // With fewer than five nonzero peaks the result is 0.
  std::nth_element(sorted.begin(), sorted.begin() + 4, sorted.end(), std::greater<uint32_t>());
  const uint32_t spread = sorted[4];
  jitterMax_ = std::max(jitterMax_, spread);
  // A tenth of the new value and nine tenths of the old: 100 followed by a spread of 200 becomes
  // 110.
  jitterSmoothed_ = static_cast<uint32_t>((uint64_t{spread} + 9ull * jitterSmoothed_) / 10);
  if (spreadPosition_ % 50 == 0 || arrival - jitterPeriodStart_ > 1000) {
    jitterPeriodStart_ = arrival;
    // With a maximum of 200 and a smoothed value of 100 the maximum drops to 190. Integer division
    // makes the step zero once they are less than 10 apart.
    if (jitterMax_ > jitterSmoothed_) jitterMax_ -= (jitterMax_ - jitterSmoothed_) / 10;
  }
  netJitter_ = std::min(jitterMax_, kMaxNetJitterMs);
}

// Past 1000 ms, or when abnormal, the period closes in any case. Between 500 and 1000 ms it needs
// more than half the packets of the last period, so 31 after 60, or any packet at all once a data
// channel was seen.
bool NetStatistics::IsNeedUpdate(uint64_t now) {
  CriticalSectionScoped guard(&lockA_);
  if (!started_) return false;
  // Also the divisor for the period's receive rate later on, so it has to be set before
  // UpdateNetStatistics runs.
  updateInterval_ = static_cast<uint32_t>(now - lastUpdateTime_);
  if (updateInterval_ == 0) return false;
  bool update = false;
  if (abnormal_ || updateInterval_ > 1000) {
    KRTP_LOG_CTX(kLogWarn, context_, "abnormal %d, time %d, data %d", abnormal_, updateInterval_, dataChannel_);
    update = true;
  } else if (updateInterval_ > 500) {
    update = periodPackets_ > receivedPackets_[0] / 2 || (stickyDataChannel_ && periodPackets_ > 0);
  }
  if (update) lastUpdateTime_ = now;
  return update;
}

// True means that a period ended, which includes one that ended in a reset without new figures.
bool NetStatistics::Process() {
  CriticalSectionScoped guard(&lockA_);
  if (!IsNeedUpdate(Now())) return false;
  UpdateNetStatistics();
  return true;
}

void NetStatistics::Reinit() {
  CriticalSectionScoped guard(&lockA_);
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  ClearSampler();
  ClearJitter();
  ResetHistory();
  CriticalSectionScoped guardB(&lockB_);
  lossMap_.clear();
}

// Takes no lock itself; its callers hold lockA_. The sample ring and the loss map are not touched.
void NetStatistics::ResetHistory() {
  abnormal_ = false;
  abnormalCount_ = 0;
  totalLost_ = 0;
  maxGapInSecond_ = 0;
  gapSecondStart_ = 0;
  jitter_.fill(0);
  aveDelay_.fill(0);
  curdelay_.fill(0);
  receivedPackets_.fill(0);
  lostPackets_.fill(0);
  receivedBits_.fill(0);
  interval_.fill(0);
  lostRate_.fill(0);
  longTermLostRate_.fill(0);
  sendBR_.fill(0);
  recvBR_.fill(0);
  maxRecvBR_.fill(0);
  windowRates_.fill(0);
}

// The next packet starts afresh as a first packet; the delay history stays so that the delay baseline
// survives.
void NetStatistics::ResetAbnormal() {
  // ResetHistory clears aveDelay_ along with the rest, so it is saved before and restored after.
  const History<int32_t> keep = aveDelay_;
  started_ = false;
  lastSendTime_ = lastArrivalTime_ = 0;
  lastSequence_ = 0;
  lastExtSequence_ = 0;
  relativeDelay_ = 0;
  periodBits_ = 0;
  periodPackets_ = periodLost_ = 0;
  updateInterval_ = 0;
  ResetHistory();
  aveDelay_ = keep;
}

// Shifting them together keeps an index pointing to the same period in each of these histories.
void NetStatistics::ShiftHistory() {
  Shift(jitter_);
  Shift(aveDelay_);
  Shift(curdelay_);
  Shift(receivedPackets_);
  Shift(lostPackets_);
  Shift(receivedBits_);
  Shift(interval_);
  Shift(lostRate_);
  Shift(longTermLostRate_);
  Shift(sendBR_);
  Shift(recvBR_);
  Shift(maxRecvBR_);
}

void NetStatistics::UpdateNetStatistics() {
  // A period without packets is not entered into the history; it ends the current measurement, and
  // the next packet becomes a first packet.
  if (abnormal_ || periodPackets_ == 0) {
    ResetAbnormal();
    return;
  }
  ShiftHistory();
  // The order matters: each step writes slot 0 of the shifted histories, and the send rate
  // estimate in the last one may need the loss rate from the second.
  UpdateDelayStatistics();
  UpdateLossStatistics();
  UpdateRateStatistics(Now());
  // No packets in slot 1 means this is the first period since a reset. Its values fill the older
  // slots so that later averages do not mix with zeros.
  if (receivedPackets_[1] == 0) {
    for (int i = 1; i < kHistoryLength; ++i) {
      jitter_[i] = jitter_[0];
      aveDelay_[i] = aveDelay_[0];
      receivedPackets_[i] = receivedPackets_[0];
      lostPackets_[i] = lostPackets_[0];
      receivedBits_[i] = receivedBits_[0];
      interval_[i] = interval_[0];
      recvBR_[i] = recvBR_[0];
      sendBR_[i] = sendBR_[0];
      // Limits the weight of a bad start: a first loss rate of 50 enters the older slots as 20.
      lostRate_[i] = std::min<uint32_t>(lostRate_[0], 20);
    }
  }
  // Cleared last, because the steps above still read the running counters.
  periodPackets_ = 0;
  periodLost_ = 0;
  periodBits_ = 0;
  updateInterval_ = 0;
}

// The delay window is long enough when it spans half a second, three times the jitter and 30 packets, so
// that one burst does not move the average.
void NetStatistics::UpdateDelayStatistics() {
  uint32_t duration = 0;
  uint32_t packets = 0;
  int64_t delaySum = 0;
  int64_t clippedSum = 0;
  bool complete = false;
  for (uint32_t back = 0; back < kSamples - 1; ++back) {
    const uint32_t i = SampleIndex(back);
    duration += ringDuration_[i];
    packets += ringPackets_[i];
    delaySum += ringDelaySum_[i];
    clippedSum += ringClippedSum_[i];
    if (duration >= 500 && duration > 3 * netJitter_ && packets >= 30) {
      complete = true;
      break;
    }
    // On sparse traffic the walk settles for fewer packets after 10 seconds or 200 samples,
    // provided there is at least one.
    if ((duration > 10000 || back + 1 > 200) && packets > 0) {
      complete = true;
      break;
    }
  }
  if (complete && periodPackets_ > 0 && packets > 0) {
    aveDelay_[0] = static_cast<int32_t>(delaySum / packets);
    // Adding half the packet count rounds a positive mean to the nearest integer: a sum of 26 over
    // 10 packets gives 3.
    curdelay_[0] = static_cast<int32_t>((int64_t{packets / 2} + clippedSum) / packets);
  } else {
    // Without a usable window the previous period's values are repeated; the shift has already
    // moved them to slot 1.
    aveDelay_[0] = aveDelay_[1];
    curdelay_[0] = curdelay_[1];
  }
  // Jitter here is the range of the last six average delays: a highest of 15 and a lowest of 9
  // give 6.
  const auto [low, high] = std::minmax_element(aveDelay_.begin(), aveDelay_.begin() + 6);
  jitter_[0] = static_cast<uint32_t>(*high) - static_cast<uint32_t>(*low);  // exact: high >= low
}

// Skips the newest samples up to the network jitter, because packets missing there may just be
// late, then counts arrivals further back. CountLostInWindow applies the same offset and length to
// the losses, so both numbers describe the same stretch of time.
uint32_t NetStatistics::CountReceivedInWindow() {
  uint32_t back = 0;
  uint32_t skipped = 0;
  while (back < kSamples - 1 && skipped < netJitter_) skipped += ringDuration_[SampleIndex(back++)];
  // The ring does not reach back far enough. Zero makes the caller keep the previous loss rate.
  if (skipped < netJitter_) return 0;
  uint32_t duration = 0;
  uint32_t packets = 0;
  uint32_t walked = 0;
  while (back < kSamples - 1) {
    const uint32_t i = SampleIndex(back++);
    duration += ringDuration_[i];
    packets += ringPackets_[i];
    ++walked;
    // Ends at half a second with 50 packets; the limits of 5 seconds and 200 samples bound the
    // walk when packets are rare.
    if ((duration >= 500 && packets >= 50) || duration > 5000 || walked >= 200) break;
  }
  // Read by CountLostInWindow, which therefore has to be called after this method.
  lossWindowMs_ = duration;
  return packets;
}

uint32_t NetStatistics::CountLostInWindow(uint32_t* notNacked) {
  CriticalSectionScoped guard(&lockB_);
  uint32_t lost = 0;
  uint32_t unrepaired = 0;
  for (auto it = lossMap_.begin(); it != lossMap_.end(); ++it) {
    const LossEntry& entry = it->second;
    if (SeqDiff32(lastArrivalTime_, entry.detectTime) > int32_t(kLossPruneMs)) {
      // Dropping the whole tail relies on the map being ordered from the newest loss to the
      // oldest.
      lossMap_.erase(it, lossMap_.end());
      break;
    }
    const int64_t age = SeqDiff32(lastSampleTime_, entry.detectTime);
    // With a jitter of 40 ms and a window of 500 ms, ages from 41 to 539 ms count. Younger losses
    // may still turn out to be reordering.
    if (age > netJitter_ && age < int64_t{netJitter_} + lossWindowMs_) {
      ++lost;
      if (!entry.nacked) ++unrepaired;
    }
  }
  if (notNacked != nullptr) *notNacked = unrepaired;
  return lost;
}

void NetStatistics::UpdateLossStatistics() {
  lostPackets_[0] = periodLost_;
  const uint32_t received = CountReceivedInWindow();
  receivedInLossWindow_ = received;
  const uint32_t lost = CountLostInWindow(nullptr);
  // A percentage of all packets in the window: 3 lost and 97 received give 3. If nothing could be
  // counted, the previous rate is carried on.
  lostRate_[0] = received != 0 ? lost * 100 / (lost + received) : lostRate_[1];
  std::array<uint32_t, 11> recent;
  std::copy(lostRate_.begin(), lostRate_.begin() + 11, recent.begin());
  // Only the six lowest of the last eleven rates are averaged, so up to five bad periods do not
  // raise the long-term value.
  std::partial_sort(recent.begin(), recent.begin() + 6, recent.end());
  uint32_t sum = 0;
  for (int i = 0; i < 6; ++i) sum += recent[i];
  // Rounds up: a sum of 7 gives 2.
  longTermLostRate_[0] = (sum + 5) / 6;
}

// Measures the sender's own byte counter between the newest packet and the first sample at least a
// second older, or the last of 100 samples if none is. Packets lost on the way are thus included.
uint32_t NetStatistics::CalcSendBitrate() const {
  uint32_t i = SampleIndex(0);
  for (uint32_t back = 0; back < 100; ++back) {
    i = SampleIndex(back);
    if (SeqDiff32(newestSendTime_, ringSendTime_[i]) >= 1000) break;
  }
  const int32_t span = SeqDiff32(newestSendTime_, ringSendTime_[i]);
  // Equal or reversed send times give no rate; the caller then repeats the previous one.
  if (span < 1) return 0;
  // Bytes times eight per millisecond are kbit/s: 125000 bytes in 1000 ms give 1000.
  return static_cast<uint32_t>(uint64_t{newestByteCounter_ - ringByteCounter_[i]} * 8 / uint32_t(span));
}

void NetStatistics::UpdateRateStatistics(uint64_t now) {
  receivedPackets_[0] = periodPackets_;
  receivedBits_[0] = periodBits_;
  interval_[0] = updateInterval_;
  periodRecvRate_ = updateInterval_ != 0 ? static_cast<uint32_t>(periodBits_ / updateInterval_) : 0;

  uint64_t bits = 0;
  uint64_t span = 0;
  for (int i = 0; i < kHistoryLength; ++i) {
    bits += receivedBits_[i];
    span += interval_[i];
    // The period that crosses two seconds is still included: periods of 800 ms are averaged over
    // three, or 2400 ms.
    if (span > kRecvBRSpanMs) break;
  }
  recvBR_[0] = span != 0 ? static_cast<uint32_t>(bits / span) : 0;

  uint32_t maximum = recvBR_[0];
  for (uint32_t k = 0; k < kRateWindows; ++k) {
    // Times run from newest to oldest, so the first one that is unused or more than 500 ms old
    // ends the search.
    if (windowTimes_[k] == 0 || SeqDiff32(static_cast<uint32_t>(now), windowTimes_[k]) > int32_t(kRateWindowMs)) break;
    maximum = std::max(maximum, windowRates_[k]);
  }
  maxRecvBR_[0] = maximum;
  maxRecvRate_ = maximum;

  if (bwePresent_) {
    const uint32_t rate = CalcSendBitrate();
    sendBR_[0] = rate != 0 ? rate : sendBR_[1];
  } else {
    // Without a sender counter the rate is inferred from what arrived: 900 at 10 percent loss
    // gives 1000. A loss of 100 is replaced by 95, as the divisor below would be zero.
    const uint32_t loss = lostRate_[0] >= 100 ? 95 : lostRate_[0];
    sendBR_[0] = recvBR_[0] * 100 / (100 - loss);
  }
}

// Appends to `out` those candidates that should be requested now, and leaves what it already
// holds. Sequences without a loss entry pass unfiltered.
void NetStatistics::FilterNackList(std::span<const uint16_t> candidates, std::vector<uint16_t>& out) {
  CriticalSectionScoped guardA(&lockA_);
  CriticalSectionScoped guardB(&lockB_);
  const auto now = static_cast<uint32_t>(Now());
  for (const uint16_t sequence : candidates) {
    // Extends the 16-bit candidate relative to the last sequence, so the key also matches across a
    // wrap.
    const auto found = lossMap_.find(lastExtSequence_ + SeqDiff16(sequence, lastSequence_));
    if (found == lossMap_.end()) {
      out.push_back(sequence);
      continue;
    }
    LossEntry& entry = found->second;
    const uint32_t cap = std::min(netJitter_, kNackJitterCapMs);
    netJitter_ = cap;
    // Holds back only the first request: at a limit of 40 ms a gap 40 ms old waits and one 41 ms
    // old is requested.
    if (entry.nackCount == 0 && SeqDiff32(now, entry.detectTime) <= int32_t(cap)) continue;
    // Stops at 255, so the count cannot return to zero and be held back as a first request again.
    if (entry.nackCount < 255) ++entry.nackCount;
    entry.lastNackTime = now;
    out.push_back(sequence);
  }
}

// ---- Stream analysis ----

NetAnalysis::NetAnalysis(const Clock& clock, LogContext context) : NetStatistics(clock, context, true) {
  // The first report is due a full period after construction, not at once.
  lastRtcpTime_ = Now();
}

NetAnalysis::~NetAnalysis() = default;

void NetAnalysis::ClearRtcpState() {
  lossPercent_ = 0;
  cumulativeLost_ = 0;
  extendedHighest_ = 0;
  interarrivalJitter_ = 0;
  firstPacket_ = true;
  lastArrival_ = 0;
  lastTimestamp_ = 0;
  baseExtended_ = 0;
  maxSequence_ = 0;
  received_ = 0;
  cycles_ = 0;
  jitterAccumulator_ = 0;
  statisticsValid_ = false;
}

void NetAnalysis::Reinit() {
  // Held over both halves, so no packet is processed between resetting the base state and the
  // report state.
  CriticalSectionScoped guard(&lockA_);
  NetStatistics::Reinit();
  ClearRtcpState();
}

void NetAnalysis::IncomingPacket(uint64_t arrivalMs, const RtpHeader& header) {
  CriticalSectionScoped guard(&lockA_);
  NetStatistics::IncomingPacket(arrivalMs, header);
  const uint16_t sequence = header.sequenceNumber;
  if (firstPacket_) {
    // The report base starts at the first packet, so the first report does not count the sequence space
    // below it as lost.
    maxSequence_ = sequence;
    baseExtended_ = sequence;
    lastTimestamp_ = header.timestamp;
    lastArrival_ = arrivalMs;
    // The first packet is the base and not counted as received, which matches the expected count:
    // base 100 and highest 110 expect 10.
    received_ = 0;
    firstPacket_ = false;
    return;
  }
  bool newer = false;
  if (sequence > maxSequence_) {
    newer = !(sequence >= 65281 && maxSequence_ <= 254);  // from before the wrap
  } else if (sequence < maxSequence_) {
    // After 65530, sequence 3 is 65527 lower and counts as newer; after 250, sequence 200 is only
    // 50 lower and counts as old.
    newer = maxSequence_ - sequence > 256;  // after the wrap
  }
  if (!newer) return;
  // Compares with the previous highest sequence, so it must come before the update of
  // maxSequence_.
  if (sequence < maxSequence_) ++cycles_;
  ++received_;
  maxSequence_ = sequence;
  const int64_t transit =
      static_cast<int64_t>(arrivalMs - lastArrival_) * 90 - int64_t{SeqDiff32(header.timestamp, lastTimestamp_)};
  const int64_t magnitude = transit < 0 ? -transit : transit;
  // The accumulator holds sixteen times the smoothed variation: a steady 900 ticks settles near
  // 14400. Jumps of five seconds or more, 450000 ticks at 90 per millisecond, are left out.
  if (magnitude < 450000) jitterAccumulator_ += (16 * magnitude - jitterAccumulator_ + 8) >> 4;
  // Packets with the same timestamp leave the references alone, so they are measured against the
  // first of their group.
  if (SeqDiff32(header.timestamp, lastTimestamp_) > 0) {
    lastArrival_ = arrivalMs;
    lastTimestamp_ = header.timestamp;
  }
}

bool NetAnalysis::Process() {
  CriticalSectionScoped guard(&lockA_);
  const bool updated = NetStatistics::Process();
  // Runs even when no period closed, since reports follow their own one-second schedule. Coming
  // second, it sees the figures of a period that has just ended.
  UpdateRtcpStatistics(Now());
  return updated;
}

void NetAnalysis::UpdateRtcpStatistics(uint64_t now) {
  if (now - lastRtcpTime_ < kRtcpPeriodMs) return;
  lastRtcpTime_ = now;
  const uint32_t extendedMax = cycles_ * 65536 + maxSequence_;
  // With sender information this is the number received in the loss window, otherwise the number
  // of sequences since the last report; the two branches below use it accordingly.
  const uint32_t expected = bwePresent_ ? receivedInLossWindow_ : extendedMax - baseExtended_;
  if (expected == 0 || firstPacket_) {
    lossPercent_ = 0;
    cumulativeLost_ = 0;
    extendedHighest_ = 0;
    interarrivalJitter_ = 0;
    KRTP_LOG_CTX(kLogWarn, context_, "Reset statistics, period %d, dataChannel %d", updateInterval_, dataChannel_);
    return;
  }
  uint32_t fraction = 0;
  if (bwePresent_) {
    uint32_t unrepaired = 0;
    const uint32_t lost = CountLostInWindow(&unrepaired);
    cumulativeLost_ += unrepaired;
    // Lost over lost plus received, in 256ths and rounded upward: 5 lost and 95 received give 13.
    fraction = static_cast<uint32_t>((uint64_t{lost} * 256 + expected - 1) / (uint64_t{lost} + expected));
    interarrivalJitter_ = netJitter_;
  } else {
    // Duplicates can make more arrive than was expected.
    const uint32_t lost = expected > received_ ? expected - received_ : 0;
    cumulativeLost_ += lost;
    fraction = static_cast<uint32_t>(uint64_t{lost} * 255 / expected);
    // Moves the base so that the next report covers only what follows this one.
    baseExtended_ = extendedMax;
    received_ = 0;
    // Removes the factor of sixteen, then converts ticks to milliseconds: 14400 becomes 900 and
    // then 10.
    interarrivalJitter_ = static_cast<uint32_t>((jitterAccumulator_ >> 4) / 90);
  }
  fraction = std::min<uint32_t>(fraction, 255);
  // Rounds up, so that a small loss does not vanish: 1 becomes 1 percent, 13 becomes 6, and 255
  // becomes 100.
  lossPercent_ = (fraction * 100 + 254) / 255;
  extendedHighest_ = extendedMax;
  statisticsValid_ = true;
}

void NetAnalysis::GetRtcpStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedHighest,
                                    uint32_t* jitter) {
  CriticalSectionScoped guard(&lockA_);
  // Rebuilt from the stored percentage, so it is coarser than the computed fraction: 13 was stored
  // as 6 percent and comes back as 15. Null pointers skip a value.
  if (fractionLost != nullptr) *fractionLost = static_cast<uint8_t>(lossPercent_ * 255 / 100);
  if (cumulativeLost != nullptr) *cumulativeLost = cumulativeLost_;
  if (extendedHighest != nullptr) *extendedHighest = extendedHighest_;
  if (jitter != nullptr) *jitter = interarrivalJitter_;
}

}  // namespace krtp

/*
 * Holds the two ends of a loss feedback loop as separate halves of one class. At the receiver,
 * Start opens a window, TrackPacket sets a bit per counted arrival and later moves the finished
 * window to a second buffer, and TakeWindow hands that buffer out. At the sender, OnLossPattern
 * turns such a bitmap into runs of lost packets, adds one entry to four parallel histories, and
 * decides from the average loss and the number of bursty windows whether useLtrf_ flips. Nothing
 * here locks, so the caller must keep calls on one object from overlapping.
 */
#include "krtp/session/ltrf_loss_analysis.h"

#include <algorithm>
#include <vector>

#include "krtp/rtp/rtp_packet.h"

namespace krtp {
namespace {

constexpr uint64_t kWindowMs = 1000;
constexpr uint64_t kWindowReportMs = 200;
constexpr uint64_t kAdjustedFreshMs = 2000;
constexpr uint64_t kLtrfMinOnMs = 60000;
constexpr uint32_t kMaxRuns = 500;
constexpr uint32_t kShortRun = 51;
// Marks an unused history slot. Loops over the histories stop at the first one, so no stored value
// may equal it.
constexpr uint16_t kEmpty = 0xFFFF;
constexpr uint32_t kSmallRttMs = 141;
constexpr uint32_t kMinBitrateKbps = 121;
constexpr float kLtrfLossRate = 0.35f;

// Bursts count as long by the average loss rate: {rate below, longest run over, worst loss at least}.
struct BurstRule {
  float rateBelow;
  uint16_t runOver;
  uint16_t worstAtLeast;
};
constexpr BurstRule kBurstRules[] = {
    {0.02f, 3, 4}, {0.05f, 5, 6}, {0.1f, 8, 9}, {0.15f, 10, 11}, {2.0f, 12, 13},
};

// Bytes that a pattern of `count` packets takes at 15 packets per two bytes: 40 packets are two
// full groups (4 bytes) and a rest of 10 (2 more), so 6.
uint32_t PatternBytes(uint32_t count) {
  const uint32_t rest = count % 15;
  return 2 * (count / 15) + (rest == 0 ? 0 : rest <= 6 ? 1 : 2);
}

}  // namespace

// Offset 20 is group 1, place 5, hence bit 1 of byte 2. The top bit of each even byte is never
// set. Offsets beyond the block are dropped silently.
void MarkReceived(LossBitmap& bitmap, uint32_t offset) {
  const uint32_t group = offset / 15;
  const uint32_t o = offset % 15;
  if (2 * group + 1 >= kLossBitmapBytes) return;
  if (o < 7) {
    bitmap[2 * group] |= static_cast<uint8_t>(1u << (6 - o));
  } else {
    bitmap[2 * group + 1] |= static_cast<uint8_t>(1u << (14 - o));
  }
}

// Has no bounds check, unlike MarkReceived: the caller must know that the offset lies inside the
// bitmap.
bool IsMarkedReceived(const uint8_t* bitmap, uint32_t offset) {
  const uint32_t group = offset / 15;
  const uint32_t o = offset % 15;
  return o < 7 ? (bitmap[2 * group] >> (6 - o)) & 1 : (bitmap[2 * group + 1] >> (14 - o)) & 1;
}

void LtrfLossAnalysis::Clear() {
  lost_.fill(kEmpty);
  total_.fill(kEmpty);
  longestRun_.fill(kEmpty);
  worstLoss_.fill(kEmpty);
}

void LtrfLossAnalysis::Start(uint16_t seq, uint32_t sendTime, uint64_t now) {
  started_ = true;
  windowStartMs_ = now;
  baseSeq_ = lastSeq_ = seq;
  lastSendTime_ = sendTime;
  curBitmap_.fill(0);
  MarkReceived(curBitmap_, 0);
}

// A window holds the packets of about a second; a newer packet after that opens the next one, and a
// late packet of the window still counts for a while.
void LtrfLossAnalysis::TrackPacket(uint16_t seq, uint32_t sendTime, uint64_t now, uint32_t lateMs) {
  if (!started_) return;
  // Signed distances, so a sequence number that wrapped past 65535 still compares as newer.
  const int32_t d1 = SeqDiff16(seq, baseSeq_);
  const int32_t d2 = SeqDiff16(seq, lastSeq_);
  const uint64_t elapsed = now - windowStartMs_;
  const bool notEarlier = SeqDiff32(sendTime, lastSendTime_) >= 0;
  const bool inWindow = d1 >= 0 && d1 < static_cast<int32_t>(kWindowPackets);
  if (elapsed < kWindowMs && inWindow && d2 >= 0 && notEarlier) {
    MarkReceived(curBitmap_, static_cast<uint32_t>(d1));
    lastSeq_ = seq;
    lastSendTime_ = sendTime;
    return;
  }
  // The first branch shares these conditions except the time limit, so this one runs only once the
  // window's second is over.
  if (notEarlier && d2 >= 1 && inWindow) {
    previousBase_ = baseSeq_;
    previousLast_ = lastSeq_;
    prevBitmap_ = curBitmap_;
    prevReady_ = true;
    curBitmap_.fill(0);
    // The new window starts right after the last packet of the old one, not at this packet, so a
    // gap between them is counted: with 100 last and 104 arriving, the base is 101 and bit 3 is
    // set, leaving 101 to 103 as lost for now.
    baseSeq_ = static_cast<uint16_t>(lastSeq_ + 1);
    MarkReceived(curBitmap_, static_cast<uint32_t>(SeqDiff16(seq, baseSeq_)));
    lastSeq_ = seq;
    windowStartMs_ = now;
    lastSendTime_ = sendTime;
    return;
  }
  // A late packet only fills in its bit; lastSeq_ and lastSendTime_ stay, as they must keep
  // describing the newest packet.
  if (elapsed < uint64_t{lateMs} + kWindowMs && SeqDiff16(lastSeq_, baseSeq_) < static_cast<int32_t>(kWindowPackets) &&
      !notEarlier && d2 < 0 && d1 > 0 && inWindow) {
    MarkReceived(curBitmap_, static_cast<uint32_t>(d1));
  }
}

bool LtrfLossAnalysis::TakeWindow(uint64_t now, uint16_t* begin, uint16_t* end, LossBitmap* bitmap) {
  // prevReady_ stays set after a window is taken, so the same window can be handed out again until
  // the next one closes. OnLossPattern ignores such repeats by their begin or end.
  if (!started_ || !prevReady_ || now - lastWindowTakenMs_ < kWindowReportMs) return false;
  lastWindowTakenMs_ = now;
  *begin = previousBase_;
  *end = previousLast_;
  *bitmap = prevBitmap_;
  return true;
}

double LtrfLossAnalysis::adjustedLossRate(uint64_t now) const {
  // A zero time means that nothing was measured yet. An age of exactly 2000 ms still counts as
  // fresh.
  return adjustedLossMs_ != 0 && now - adjustedLossMs_ < kAdjustedFreshMs + 1 ? adjustedLossRate_ : -1.0;
}

bool LtrfLossAnalysis::OnLossPattern(uint16_t begin, uint16_t end, const uint8_t* chunks, uint32_t length, uint64_t now,
                                     uint32_t smoothedRtt, bool recentReport, uint32_t streamBitrate) {
  if (length > kLossBitmapBytes) {
    KRTP_LOG_CTX(kLogInfo, context_, "BeginSeq %u, EndSeq %u", begin, end);
    return false;
  }
  if (havePattern_ && (begin == lastBegin_ || end == lastEnd_)) return false;
  havePattern_ = true;
  lastBegin_ = begin;
  lastEnd_ = end;
  uint8_t bitmap[kLossBitmapBytes] = {};
  // The buffer is zeroed first, so packets beyond a short pattern read as lost.
  std::copy(chunks, chunks + length, bitmap);
  // Must run before the decision below, because it also refreshes avgLossRate_.
  const uint32_t bursty = AnalyzeLostDistribution(begin, end, bitmap, now);
  const uint32_t before = useLtrf_;
  // Few bursty windows, or a short round trip with a recent report, speak against the references,
  // but only while the average loss is at most 0.35. Above that, control falls through to
  // switching on.
  if ((smoothedRtt < kSmallRttMs && recentReport) || bursty < 2) {
    if (avgLossRate_ <= kLtrfLossRate) {
      // Once on, the state is held for more than 60 seconds, so it cannot flap with each pattern.
      if (useLtrf_ == 1 && now - useLtrfSetMs_ >= kLtrfMinOnMs + 1) {
        useLtrf_ = 0;
        KRTP_LOG_CTX(kLogInfo, context_, "is not to use LTRF");
      }
      return useLtrf_ != before;
    }
  }
  if (useLtrf_ == 0 && streamBitrate >= kMinBitrateKbps) {
    useLtrf_ = 1;
    useLtrfSetMs_ = now;
    KRTP_LOG_CTX(kLogInfo, context_, "is to use LTRF");
  }
  return useLtrf_ != before;
}

uint32_t LtrfLossAnalysis::AnalyzeLostDistribution(uint16_t begin, uint16_t end, const uint8_t* bitmap, uint64_t now) {
  // The 16-bit subtraction handles wraparound: begin 65530 and end 5 give 12 packets.
  const uint32_t count = static_cast<uint16_t>(end - begin) + 1u;
  // A count that wrapped to nothing, or a pattern longer than the block, says nothing.
  if (groupSize_ == 0 || count == 0 || count > 0xFFFF || PatternBytes(count) >= kLossBitmapBytes) return 0;
  std::vector<uint8_t> received(count);
  uint32_t runs = 0, run = 0, longest = 0, shortLoss = 0;
  for (uint32_t k = 0; k < count; ++k) {
    received[k] = IsMarkedReceived(bitmap, k) ? 1 : 0;
    if (!received[k]) {
      ++run;
      continue;
    }
    if (run != 0) {
      if (runs < kMaxRuns) {
        ++runs;
        longest = std::max(longest, run);
        // Runs of 51 or more are left out of the adjusted rate but still count towards the longest
        // run and the average. With 100 packets and runs of 3 and 60, the adjusted rate is 0.03
        // while the window's plain loss is 0.63.
        if (run < kShortRun) shortLoss += run;
      }
      run = 0;
    }
  }
  // A run that reaches the end of the pattern has no received packet to close it, so it is counted
  // here.
  if (run != 0 && runs < kMaxRuns) {
    longest = std::max(longest, run);
    if (run < kShortRun) shortLoss += run;
  }
  adjustedLossRate_ = static_cast<double>(shortLoss) / count;
  adjustedLossMs_ = now;
  CalAvgLossRate(received.data(), count, longest);
  uint32_t over = 0;
  const BurstRule* rule = &kBurstRules[0];
  while (avgLossRate_ >= rule->rateBelow && rule + 1 < std::end(kBurstRules)) ++rule;
  // One rule, chosen by the current average, judges every stored window, old ones included. An
  // average of 0.07 picks the third rule: a run over 8 or a worst loss of at least 9.
  for (uint32_t i = 0; i < kHistory && longestRun_[i] != kEmpty; ++i) {
    if (longestRun_[i] > rule->runOver || worstLoss_[i] >= rule->worstAtLeast) ++over;
  }
  KRTP_LOG_CTX(kLogDebug, context_, "LTRF m_adjustedLossRate:%.4f, overThrTimes:%u", adjustedLossRate_, over);
  return over;
}

// The worst loss is the most packets lost in any g consecutive packets, g being the packets of a group.
void LtrfLossAnalysis::CalAvgLossRate(const uint8_t* received, uint32_t count, uint32_t longestRun) {
  // Rounded up: 100 packets with a groupSize_ of 30 give 4. The caller has already ruled out a
  // zero groupSize_.
  const uint32_t g = (count + groupSize_ - 1) / groupSize_;
  uint32_t lostInWindow = 0, worst = 0, receivedCount = 0;
  for (uint32_t k = 0; k < count; ++k) {
    receivedCount += received[k];
    lostInWindow += !received[k];
    // Drops the packet that just left the sliding span, so the sum covers at most g packets.
    if (k >= g) lostInWindow -= !received[k - g];
    worst = std::max(worst, lostInWindow);
  }
  for (auto* history : {&lost_, &total_, &longestRun_, &worstLoss_}) {
    // Shifts all four histories together so that one index means the same window in each; slot 0
    // is the newest and the oldest entry falls off.
    std::copy_backward(history->begin(), history->end() - 1, history->end());
  }
  lost_[0] = static_cast<uint16_t>(count - receivedCount);
  total_[0] = static_cast<uint16_t>(count);
  longestRun_[0] = static_cast<uint16_t>(std::min<uint32_t>(longestRun, kEmpty - 1));
  worstLoss_[0] = static_cast<uint16_t>(std::min<uint32_t>(worst, kEmpty - 1));
  uint64_t lostSum = 0, totalSum = 0;
  for (uint32_t i = 0; i < kHistory && total_[i] != kEmpty; ++i) {
    lostSum += lost_[i];
    totalSum += total_[i];
  }
  // Weighted by packets, not by windows: 10 lost of 100 and 0 of 900 average 0.01, not 0.05.
  avgLossRate_ = totalSum == 0 ? 0.0f : static_cast<float>(lostSum) / static_cast<float>(totalSum);
  KRTP_LOG_CTX(kLogDebug, context_, "LTRF m_avgLossRate: %.4f, totalLossNum:%u, totalNum:%u",
               static_cast<double>(avgLossRate_), static_cast<unsigned>(lostSum), static_cast<unsigned>(totalSum));
}

}  // namespace krtp

// Releasing frames and packets at the pace the frame rate and the jitter estimates set.
#include "krtp/jitter/jitter_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "krtp/jitter/jitter_internal.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp {

using namespace jb;

// Both orders must agree. The lowest sequence number is compared, so a frame whose first packet is
// not past the last output is passed over, even if its time stamp is newer.
bool JitterBuffer::Newer(const JbFrame& frame, uint32_t timestamp, uint16_t seq) const {
  return TsNewer(frame.timestamp, timestamp) && SeqNewer16(frame.minSeq, seq);
}

// Takes the first frame in list order that still lies ahead of the output position. Before
// anything went out, that is simply the first one not yet marked output.
JbFrame* JitterBuffer::GetOutputFrame() {
  for (JbFrame& frame : frames_) {
    if (frame.output) continue;
    if (!haveOutput_ || Newer(frame, lastOutputTs_, lastOutputSeq_)) return &frame;
  }
  return nullptr;
}

int32_t JitterBuffer::Jitter() const { return std::max(buildIntervalTarget_, jitterTarget_.load()); }

// The delay worth holding, in ms: a jitter of 200 gives 300 plus the repair time, while a jitter
// above 2500 counts as 2500 flat.
double JitterBuffer::HeldDelayMs() const {
  const int32_t jitter = Jitter();
  return (jitter > 2500 ? 2500 : jitter + 100) + RepairTimeMs();
}

// Hands out at most one frame, with the frame lock held by the caller. Null with *taken true means
// a failed frame was stepped over and the caller may try again at once; null with *taken false
// means nothing is due yet.
JbFrame* JitterBuffer::FrameContinuousOutput(bool* taken) {
  *taken = false;
  JbFrame* frame = GetOutputFrame();
  if (frame == nullptr) return nullptr;
  // The builder has already gone past this frame, so it will stay unbuilt. Since an unbuilt frame
  // is not released and would be picked again on each call, it is marked built and failed to let
  // the output move on.
  if (!frame->built && haveBuild_ && TsNewer(lastBuildTs_, frame->timestamp) &&
      SeqNewer16(lastBuildSeq_, frame->maxSeq)) {
    KRTP_LOG_CTX(kLogWarn, context_, "Ops! Not expected, ts %u", frame->timestamp);
    frame->built = 1;
    frame->ok = 0;
    // Balances the decrement UpdateFrameInfoAfterOutput makes for a built frame.
    ++buildNum_;
    ++failedBuilds_;
  }
  bool release = false;
  if (policy_ == 1) {
    // Policy 1 has no pacing: a built frame goes out at once. Otherwise CanFrameOut decides, and
    // it may move the pointer on to a later frame.
    release = frame->built != 0;
  } else {
    release = CanFrameOut(frame);
  }
  if (!release) return nullptr;
  *taken = true;
  // A failed frame only advances the output position; nothing is delivered and the output delay
  // figures stay untouched.
  if (!frame->ok) {
    UpdateFrameInfoAfterOutput(*frame);
    return nullptr;
  }
  const uint64_t now = NowMs(clock_);
  const uint64_t gap = now - lastOkOutputMs_;
  if (gap > 200) {
    KRTP_LOG_CTX(kLogInfo, context_, "Output Frame diftime:%llu, curTime:%llu, lastTime:%llu",
                 static_cast<unsigned long long>(gap), static_cast<unsigned long long>(now),
                 static_cast<unsigned long long>(lastOkOutputMs_));
    // Slots by length of the stall: 201 to 499 ms, up to 999, up to 2999, and longer. A gap of 700
    // ms is added to slot 1.
    gapSums_[gap < 500 ? 0 : gap < 1000 ? 1 : gap < 3000 ? 2 : 3] += gap;
    ++gapCount_;
    gapTotal_ += gap;
  }
  lastOkOutputMs_ = now;
  outputDelaySum_ += now - frame->buildTime;
  ++outputDelayCount_;
  if (frame->isMarkLtrf && frame->ltrfTimestamp != 0) lastMarkedLtrTs_ = frame->ltrfTimestamp;
  if (policy_ == 1) {
    OutputFramePackets(*frame);
  } else {
    OutputFrame(*frame);
  }
  UpdateFrameInfoAfterOutput(*frame);
  return frame;
}

// Leaves data, bufSize and length alone, because they belong to whoever provides the memory:
// OutputFrame or the caller of GetFrame.
void JitterBuffer::CopyFrameFacts(const JbFrame& frame, KrtpFrameInfo& info) {
  info.timestamp = frame.timestamp;
  info.payloadType = frame.payloadType;
  info.frameType = frame.frameType;
  info.rotation = 0;
  info.spedUp = frame.spedUp;
  info.isMarkLtrf = frame.isMarkLtrf;
  info.ltrfTimestamp = frame.ltrfTimestamp;
  info.isUseLtrf = frame.isUseLtrf;
  info.nri = frame.layerId;
}

// In policy 0 the built bytes go to the data output callback, which ProcessEvent calls once the frame lock
// is released; in policy 3 GetFrame builds the frame into the caller's record.
void JitterBuffer::OutputFrame(JbFrame& frame) {
  // Must run after CanFrameOut, whose IsOutputDue call sets spedUp_ for this very release.
  frame.spedUp = spedUp_;
  if (policy_ != 0) return;
  // The bytes are moved, not copied, so the frame gives up its data here. The pointer set below
  // stays valid when ProcessEvent moves the vector on, since a moved vector keeps its heap block.
  outputBytes_ = std::move(frame.data);
  outputFrame_ = KrtpFrameInfo{};
  CopyFrameFacts(frame, outputFrame_);
  outputFrame_.data = outputBytes_.data();
  outputFrame_.bufSize = outputFrame_.length = frame.length;
}

bool JitterBuffer::CanFrameOut(JbFrame*& frame) {
  const uint64_t now = NowMs(clock_);
  // The first call only starts the release clock; without it the first interval would be measured
  // from an unset time.
  if (!canOutCalled_) {
    canOutCalled_ = true;
    lastOutputMs_ = now;
    return false;
  }
  const int32_t jitter = Jitter();
  const uint32_t delay = std::min<uint32_t>(static_cast<uint32_t>(std::max(jitter, 0)), kMaxDelayMs);
  // The number of frames that cover the delay, at least one: 30 frames per second and 200 ms give
  // 6. Holding more complete frames than this selects the quick interval.
  const uint32_t protect = std::max<uint32_t>(1, frameRate_ * delay / 1000);
  bool speedUp = false;
  if (policy_ == 0) {
    // A frame of parameter sets alone reaches the decoder through the depacketiser's cache.
    while (frame->paramSetsOnly && frame->built) {
      JbFrame* next = nullptr;
      for (size_t i = 0; i + 1 < frames_.size(); ++i) {
        if (&frames_[i] == frame) next = &frames_[i + 1];
      }
      // With no built successor the parameter sets stay the current frame and are paced like any
      // other.
      if (next == nullptr || !next->built) break;
      UpdateFrameInfoAfterOutput(*frame);
      frame = next;
    }
  }
  // The quick calculation divides by the frame rate, so a rate of zero must take the normal one.
  int32_t interval =
      okNum_ > protect && frameRate_ != 0 ? CalcQuickInterval(&speedUp) : CalcNormalInterval(protect, frame->timestamp);
  interval = SmoothInterval(interval);
  bool release = false;
  if (frame->ok && frame->built) {
    // Only complete frames are paced. A built but failed one is released at once, and clearing
    // firstOutput_ lets the next key frame skip its wait in IsOutputDue.
    release = IsOutputDue(frame->frameType, interval, speedUp);
  } else if (frame->built) {
    release = true;
    firstOutput_ = false;
  }
  KRTP_LOG_CTX(kLogInfo, context_,
               "ts %u, ok %d, interval %d, jitter %d, okNum %d, buildNum %d, frameRate %d, quick %d, protect %d "
               "jbdelaytime %llu framenri %u",
               frame->timestamp, frame->ok, interval, jitter, okNum_, buildNum_, frameRate_, speedUp, protect,
               static_cast<unsigned long long>(now - frame->buildTime), frame->layerId);
  return release;
}

int32_t JitterBuffer::CalcNormalInterval(uint32_t protect, uint32_t timestamp) {
  // 90 ticks make one millisecond, so a step of 3000 ticks is 33 ms.
  const uint32_t tsGap = haveOutput_ ? (timestamp - lastOutputTs_) / 90 : 0;
  const int32_t fr = static_cast<int32_t>(frameRate_);
  // At a very low rate with a backlog the count of ready frames sets the pace: 8 frames give 125
  // ms.
  if (fr < 6 && okNum_ > 5) return static_cast<int32_t>(1000 / okNum_);
  // The jitter follows the peer's send times and may be near 2^31 ms.
  const auto base = static_cast<int32_t>(std::min<int64_t>((int64_t{Jitter()} + 1000) / (fr + 1), INT32_MAX));
  if (fr > 7 && okNum_ < protect) {
    // Fewer frames than the delay needs: release a little slower than they arrive so the buffer
    // refills. At 30 frames per second the pace drops to 27, or 37 ms instead of 33.
    const int32_t slow = std::max({fr - 5, static_cast<int32_t>(fr * 0.9), 1});
    return LimitIntervalByOkNum(1000 / slow, okNum_);
  }
  if (okNum_ == 0) return base;
  // Follows the time stamp step, but no longer than the jitter allows and no shorter than one
  // frame period.
  int32_t r = std::min(static_cast<int32_t>(tsGap), base);
  const uint32_t floor = fr != 0 ? 1000 / static_cast<uint32_t>(fr) : 1000;
  r = static_cast<int32_t>(std::max(static_cast<uint32_t>(r), floor));
  const uint32_t sum = okNum_ + static_cast<uint32_t>(fr);
  const int32_t q = static_cast<int32_t>(1000 / (sum != 0 ? sum : 1));
  // Long waits are shortened when frames are ready: at 5 frames per second with 3 complete, 200 ms
  // becomes 1000 / 8 = 125 ms.
  return r > 150 && q >= 1 && q <= 150 ? q : r;
}

// Needs a frame rate above zero, which CanFrameOut checks before the call.
int32_t JitterBuffer::CalcQuickInterval(bool* speedUp) {
  const int32_t fr = static_cast<int32_t>(frameRate_);
  const int32_t jitter = Jitter();
  const int32_t ok = static_cast<int32_t>(okNum_);
  // One frame period, corrected by how far the stock exceeds the jitter. With rate 30, 12 frames
  // and a jitter of 199 ms, the stock counts as 60 per second, so -33 + 33 gives 0, which the
  // limits below raise to 1000 / 33 = 30 ms.
  int32_t t = ((fr - static_cast<int32_t>(int64_t{ok} * 1000 / (int64_t{jitter} + 1))) * 1000) / (fr * fr) + 1000 / fr;
  const SpeedLimits limits = CalcSpeedLimits(fr, ok);
  *speedUp = limits.speedUp;
  const int32_t slow = std::max({fr - 5, static_cast<int32_t>(fr * 0.67), 1});
  if (t < 0) {
    // A negative result means a large surplus, so the higher of the two catch-up rates applies.
    t = 1000 / limits.faster;
  } else {
    t = std::min(std::max(t, 1000 / limits.fast), 1000 / slow);
  }
  return LimitIntervalByOkNum(t, okNum_);
}

// How fast a buffer holding more than its delay may release, and whether this release may go early.
JitterBuffer::SpeedLimits JitterBuffer::CalcSpeedLimits(int32_t fr, int32_t ok) const {
  SpeedLimits limits;
  // The delay kept before catching up holds a repair, so that a resend that arrives is still in time.
  const double v = HeldDelayMs();
  // The ratio governs low rates and the fixed step high ones: 10 becomes 12, 30 becomes 33.
  limits.fast = std::max(1, std::min(fr + 3, static_cast<int32_t>(fr * 1.2)));
  limits.faster = std::max(1, std::min(fr + 5, static_cast<int32_t>(fr * 1.25)));
  // Frames held beyond the wanted delay: 12 complete at rate 30 with 300 ms held leave 3.
  const double excess = ok - fr * v / 1000.0;
  // The current rate must also exceed a threshold that grows with the average: with an average of
  // 25 it must be above 20, so no frame goes early while the rate has dipped.
  const int32_t threshold = frameRateAvg10s_ <= 10 ? 0 : frameRateAvg10s_ <= 20 ? 10 : 20;
  limits.speedUp = excess >= 1.0 && !dataChannel_ && fr > threshold;
  // Two early releases in a row are not taken: the second goes at a faster pace instead.
  if (limits.speedUp && spedUp_) {
    limits.speedUp = false;
    limits.faster = std::max(1, std::min(fr + 8, static_cast<int32_t>(fr * 1.5)));
  }
  return limits;
}

// Returns the mean of the intervals computed during roughly the last half second, so one odd value
// can't jerk the pace: 30, 30 and 60 give 40. Every call adds a sample, whether or not a frame is
// released.
int32_t JitterBuffer::SmoothInterval(int32_t interval) {
  const uint64_t now = NowMs(clock_);
  constexpr size_t room = kMaxIntervalSamples;
  const auto dropOldest = [&] {
    intervalHead_ = (intervalHead_ + 1) % room;
    --intervalCount_;
  };
  while (intervalCount_ != 0 && now - intervalRing_[intervalHead_].timeMs > 499) dropOldest();
  // A decoder that polls faster than the clock moves would otherwise grow the history without bound.
  if (intervalCount_ == room) dropOldest();
  intervalRing_[(intervalHead_ + intervalCount_) % room] = IntervalSample{now, interval};
  ++intervalCount_;
  // Single intervals may be close to the 32-bit limit, so the sum needs 64 bits. The sample just
  // added keeps the divisor above zero.
  int64_t sum = 0;
  for (size_t i = 0; i < intervalCount_; ++i) sum += intervalRing_[(intervalHead_ + i) % room].interval;
  return static_cast<int32_t>(sum / static_cast<int64_t>(intervalCount_));
}

bool JitterBuffer::IsOutputDue(int32_t frameType, int32_t interval, bool speedUp) {
  const uint64_t now = NowMs(clock_);
  // After a failed frame was skipped, a key frame goes out without waiting.
  if (!firstOutput_ && frameType == kKrtpFrameKey) interval = 0;
  const uint64_t due = lastOutputMs_ + static_cast<uint64_t>(std::max(interval, 0));
  bool tryQuick = true;
  if (now < due) {
    // An early release still keeps 3 ms of distance from the previous output.
    if (speedUp && now >= lastOutputMs_ + 3) {
      tryQuick = true;
    } else if (dataChannel_) {
      // With dataChannel_ set the frame is released even before it is due; this only decides
      // whether it may count as an early one.
      tryQuick = speedUp;
    } else {
      return false;
    }
  }
  if (tryQuick && speedUp && frameRate_ > 0) {
    // One frame period held between 25 and 100 ms; a rate of 30 gives 32.
    const uint64_t step = std::min<uint64_t>(100, std::max<uint64_t>(25, 1000 / (frameRate_ + 1)));
    if (now - lastPacedOutputMs_ < step) {
      // Counted as early, which makes CalcSpeedLimits refuse the next early release.
      // lastPacedOutputMs_ is kept, so the distance is still measured from the last regular
      // release.
      spedUp_ = true;
      firstOutput_ = true;
      return true;
    }
  }
  lastPacedOutputMs_ = now;
  spedUp_ = false;
  firstOutput_ = true;
  return true;
}

void JitterBuffer::OutputFramePackets(const JbFrame& frame) {
  CriticalSectionScoped lock(&packetLock_);
  const Range range = FrameRange(FindFrameStart(frame.timestamp));
  OutputPackets(range);
}

// Copies of the media packets go out renumbered without gaps; the receiver owns each copy.
void JitterBuffer::OutputPackets(const Range& range) {
  // The caller holds the packet lock, as packets_ is read throughout.
  for (size_t i = range.begin; i < range.end; ++i) {
    const PacketRef& packet = packets_[i];
    if (IsFecClass(*packet)) continue;
    void* block = ExtMalloc(sizeof(RtpPacket));
    if (block == nullptr) {
      KRTP_LOG_CTX(kLogError, context_, "ExtMalloc failed, seq %d, ts %u", packet->sequenceNumber, packet->timestamp);
      // No number has been used yet, so a packet dropped here leaves no gap in the outgoing
      // sequence.
      continue;
    }
    RtpPacket* copy = new (block) RtpPacket();
    CopyRtpPacket(*packet, *copy);
    ++outputSeq_;
    KRTP_LOG_CTX(kLogInfo, context_, "Change seq %d to %d, ts %u", copy->sequenceNumber, outputSeq_, copy->timestamp);
    copy->sequenceNumber = outputSeq_;
    // The RTP header carries the sequence number in bytes 2 and 3; it must match the field set
    // above.
    PutU16(copy->data + 2, outputSeq_);
    KrtpOutputPacket out;
    out.data = copy->data;
    out.size = copy->length;
    out.length = copy->length;
    if (output_ != nullptr) {
      output_->OnPacket(ids_, out);
    } else {
      // Without a receiver nobody takes over the block, so it is released here.
      ExtFree(block);
    }
  }
}

// Sends the unbroken run of packets that follows the last output and stops at the first missing
// number.
void JitterBuffer::PacketContinuousOutput() {
  CriticalSectionScoped lock(&packetLock_);
  size_t start = 0;
  while (start < packets_.size() && haveOutput_ && !SeqNewer16(packets_[start]->sequenceNumber, lastOutputSeq_)) {
    ++start;
  }
  if (start >= packets_.size()) return;
  const uint64_t now = NowMs(clock_);
  if (haveOutput_ && !IsNextSeq(lastOutputSeq_, packets_[start]->sequenceNumber)) {
    // The gap blocks output until the packet arrives or CheckCompleteKeyFrame moves the position
    // past it. The timer holds the message to one per 100 ms.
    if (now - gapTimerMs_ > 100) {
      KRTP_LOG_CTX(kLogError, context_, "No continue time %d, last %d, current %d",
                   static_cast<int32_t>(now - gapTimerMs_), lastOutputSeq_, packets_[start]->sequenceNumber);
      gapTimerMs_ = now;
    }
    return;
  }
  gapTimerMs_ = now;
  size_t end = start + 1;
  while (end < packets_.size() && IsNextSeq(packets_[end - 1]->sequenceNumber, packets_[end]->sequenceNumber)) ++end;
  OutputPackets(Range{start, end});
  // No frames are built on this path, so the build position simply follows the output.
  haveOutput_ = haveBuild_ = true;
  lastOutputSeq_ = lastBuildSeq_ = packets_[end - 1]->sequenceNumber;
  // The newest frame wholly out is the one before the frame that ends the run.
  const uint32_t open = end < packets_.size() ? packets_[end]->timestamp : packets_[end - 1]->timestamp;
  for (size_t i = end; i-- > 0;) {
    if (packets_[i]->timestamp != open) {
      lastOutputTs_ = lastBuildTs_ = packets_[i]->timestamp;
      break;
    }
  }
}

// Searches from the newest packet back for a complete key frame behind a gap, and drops what
// precedes it so that output can resume there. It runs before PacketContinuousOutput, which can
// then send the key frame in the same pass.
void JitterBuffer::CheckCompleteKeyFrame() {
  CriticalSectionScoped lock(&packetLock_);
  for (size_t i = packets_.size(); i-- > 0;) {
    const RtpPacket& p = *packets_[i];
    if (haveOutput_ && !SeqNewer16(p.sequenceNumber, lastOutputSeq_)) return;
    if (!p.isKey) continue;
    const Range range = FrameRange(i);
    // Makes the loop continue before this frame, so its other packets are not examined again.
    i = range.begin;
    if (haveOutput_ && !SeqNewer16(packets_[range.begin]->sequenceNumber, lastOutputSeq_)) return;
    if (!IsFrameComplete(range, false)) continue;
    // Are the packets between the last output and the key frame all here?
    size_t first = 0;
    while (first < range.begin && haveOutput_ && !SeqNewer16(packets_[first]->sequenceNumber, lastOutputSeq_)) {
      ++first;
    }
    const uint16_t keySeq = packets_[range.begin]->sequenceNumber;
    bool contiguous = true;
    if (haveOutput_) {
      // With 100 sent last and a key frame starting at 105, exactly four packets must lie between
      // them.
      contiguous = static_cast<int32_t>(range.begin - first) == SeqDiff16(keySeq, lastOutputSeq_) - 1;
    } else {
      for (size_t k = 1; k <= range.begin && contiguous; ++k) {
        contiguous = IsNextSeq(packets_[k - 1]->sequenceNumber, packets_[k]->sequenceNumber);
      }
    }
    // Nothing is missing, so ordinary output will reach the key frame and no packet has to be
    // dropped.
    if (contiguous) return;
    const uint16_t from = haveOutput_ ? lastOutputSeq_ : packets_.front()->sequenceNumber;
    haveOutput_ = haveBuild_ = true;
    // One before the key frame, so its first packet is the expected next one. The cast handles the
    // wrap: 0 gives 65535.
    lastOutputSeq_ = lastBuildSeq_ = static_cast<uint16_t>(keySeq - 1);
    if (range.begin > 0) lastOutputTs_ = lastBuildTs_ = packets_[range.begin - 1]->timestamp;
    KRTP_LOG_CTX(kLogInfo, context_, "Clean Packets from %d to %d.", from, keySeq);
    // Comes last, because the indices and the time stamp read above refer to the list before the
    // erase.
    packets_.erase(packets_.begin(), packets_.begin() + static_cast<std::ptrdiff_t>(range.begin));
    return;
  }
}

// The single place where a frame leaves the queue, delivered or skipped. It keeps the counts of
// built and complete frames in step, restarts the release clock and moves the position
// GetOutputFrame compares with.
void JitterBuffer::UpdateFrameInfoAfterOutput(JbFrame& frame) {
  if (frame.built && buildNum_ > 0) --buildNum_;
  if (frame.ok && okNum_ > 0) --okNum_;
  lastOutputMs_ = NowMs(clock_);
  haveOutput_ = true;
  lastOutputTs_ = frame.timestamp;
  lastOutputSeq_ = frame.maxSeq;
  frame.output = 1;
  ++outFrames_[frame.layerId & 3];
  ++outFramesTotal_;
}

void JitterBuffer::ProcessEvent() {
  const uint64_t now = NowMs(clock_);
  if (now - lastProcessMs_ < kProcessPeriodMs && lastProcessMs_ != 0) return;
  lastProcessMs_ = now;
  if (!frameBuild_) return;
  if (frameCount() >= kMaxFrames) {
    uint32_t lastBuild = 0;
    {
      // The decoding thread's builds move it.
      CriticalSectionScoped lock(&frameLock_);
      lastBuild = lastBuildTs_;
    }
    KRTP_LOG_CTX(kLogError, context_, "Reinit JB because of too many frames, lastBuild %u", lastBuild);
    // Called after the frame lock was released; the event follows it, and the rest of this run is
    // given up.
    Reset();
    if (event_ != nullptr) event_->OnJbEvent();
    return;
  }
  CleanInvalidPacket();
  DeleteHistoryFrame();
  if (policy_ == 2) {
    CheckCompleteKeyFrame();
    PacketContinuousOutput();
  } else if (policy_ == 0 || policy_ == 1) {
    BuildPass();
    // Failed frames are stepped over within one run. In policy 1 info.data stays null, so every
    // built frame that is next in line goes out here too, up to the loop's bound.
    for (uint32_t i = 0; i <= kMaxFrames; ++i) {
      KrtpFrameInfo info;
      std::vector<uint8_t> bytes;
      bool taken = false;
      {
        CriticalSectionScoped lock(&frameLock_);
        FrameContinuousOutput(&taken);
        // The local vector keeps the bytes alive for OnFrame, which runs without the frame lock.
        // They are gone after this round, so info.data is valid only during the callback.
        bytes = std::move(outputBytes_);
        info = std::exchange(outputFrame_, KrtpFrameInfo{});
      }
      if (!taken) break;
      if (info.data != nullptr && output_ != nullptr) output_->OnFrame(ids_, info);
      if (info.data != nullptr) break;  // one paced frame per run
    }
  }
  RaiseKeyFrameWanted();
  if (now - lastStatisticsMs_ >= kStatisticsPeriodMs) RecordStatistics(now);
}

void JitterBuffer::RecordStatistics(uint64_t now) {
  lastStatisticsMs_ = now;
  // Frame lock first, then packet lock, the same order as in TakeFrame; reversing it in one place
  // could deadlock.
  CriticalSectionScoped frames(&frameLock_);
  if (outputDelayCount_ != 0) {
    outputDelayAvg_ = outputDelaySum_ / outputDelayCount_;
    outputDelaySum_ = 0;
    outputDelayCount_ = 0;
  }
  CriticalSectionScoped lock(&packetLock_);
  fecPercent_ = packetsMedia_ != 0 ? packetsFec_ * 100 / packetsMedia_ : 0;
  const uint32_t all = packetsReceived_ + packetsRecovered_;
  recoverPercent_ = all != 0 ? packetsRecovered_ * 100 / all : 0;
  const auto u64 = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  KRTP_LOG_CTX(kLogInfo, context_,
               "recvFrm %u|%u|%u|%u|%u, outFrm %u|%u|%u|%u|%u, frmCnt %u, pktCnt %u, build %u(%d), outDiff %llu, "
               "okNum %u, jitter %u, fec %d, recover %d, dif %llu|%llu|%llu|%llu|%llu, notRecv %llu",
               recvFrames_[0], recvFrames_[1], recvFrames_[2], recvFrames_[3], recvFramesTotal_, outFrames_[0],
               outFrames_[1], outFrames_[2], outFrames_[3], outFramesTotal_, static_cast<uint32_t>(frames_.size()),
               static_cast<uint32_t>(packets_.size()), buildStartTs_, lastCheckResult_, u64(now - lastOkOutputMs_),
               okNum_, static_cast<uint32_t>(std::max(Jitter(), 0)), static_cast<int32_t>(fecPercent_),
               static_cast<int32_t>(recoverPercent_), u64(gapSums_[0]), u64(gapSums_[1]), u64(gapSums_[2]),
               u64(gapSums_[3]), u64(gapTotal_), u64(notRecvTotal_));
  // The percentages above cover one period each, so their counters start again. The gap sums keep
  // growing.
  packetsReceived_ = packetsRecovered_ = packetsMedia_ = packetsFec_ = 0;
}

int32_t JitterBuffer::GetFrame(KrtpFrameInfo& out) {
  const int32_t result = TakeFrame(out);
  RaiseKeyFrameWanted();
  return result;
}

// Takes the request and clears it under the lock, then raises the event with the lock released, so
// several requests since the last call become one event.
void JitterBuffer::RaiseKeyFrameWanted() {
  bool wanted = false;
  {
    CriticalSectionScoped frames(&frameLock_);
    wanted = std::exchange(keyFrameWanted_, false);
  }
  if (wanted && event_ != nullptr) event_->OnJbEvent();
}

// Returns 1 with a frame, 0 when none is due, -1 for another policy and -2 when the frame can't be
// built or has no room. By the time of a later -2 the frame is already marked output, so it is not
// offered again.
int32_t JitterBuffer::TakeFrame(KrtpFrameInfo& out) {
  if (policy_ != 3) {
    KRTP_LOG_CTX(kLogError, context_, "Not supported, policy %d", policy_.load());
    return -1;
  }
  {
    // The codec's frame builder is replaced under both locks while the stream is reconfigured.
    CriticalSectionScoped frames(&frameLock_);
    if (!frameBuild_) return 0;
  }
  BuildPass();
  CriticalSectionScoped frames(&frameLock_);
  JbFrame* frame = nullptr;
  for (uint32_t i = 0; i <= kMaxFrames && frame == nullptr; ++i) {
    bool taken = false;
    frame = FrameContinuousOutput(&taken);
    if (!taken) return 0;
  }
  if (frame == nullptr) return 0;
  CopyFrameFacts(*frame, out);
  CriticalSectionScoped lock(&packetLock_);
  // Checked again because the frame lock was free during BuildPass and the builder may have been
  // taken away meanwhile.
  if (!frameBuild_) {
    KRTP_LOG_CTX(kLogError, context_, "Build failed ts %u", frame->timestamp);
    return -2;
  }
  const size_t start = FindFrameStart(frame->timestamp);
  const PacketSpan run = Slice(FrameRange(start));
  FrameBuild& build = BuilderFor(run.empty() ? frame->payloadType : run.front()->payloadType);
  // Memory comes from one of three places: allocated here when the caller gave none, enlarged
  // through grow when the frame doesn't fit, or the caller's buffer as it is.
  if (out.data == nullptr) {
    const uint32_t size = build.GetFrameSize(run, true);
    out.data = size != 0 ? static_cast<uint8_t*>(ExtMalloc(size)) : nullptr;
    out.bufSize = out.data != nullptr ? size : 0;
  } else if (out.grow) {
    const uint32_t size = build.GetFrameSize(run, true);
    if (size > out.bufSize) {
      uint8_t* room = out.grow(size);
      if (room == nullptr) {
        KRTP_LOG_CTX(kLogError, context_, "No room for frame ts %u of %u bytes", frame->timestamp, size);
        return -2;
      }
      out.data = room;
      out.bufSize = size;
    }
  }
  const int32_t r = run.empty() ? kBuildNothing : build.BuildFrame(run, out, true);
  if (r < 0) {
    KRTP_LOG_CTX(kLogError, context_, "Build failed ts %u", frame->timestamp);
    return -2;
  }
  KRTP_LOG_CTX(kLogDebug, context_, "Get frame ts %u, okNum %d, buildNum %d", frame->timestamp, okNum_, buildNum_);
  return 1;
}

}  // namespace krtp

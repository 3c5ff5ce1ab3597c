// Building frames out of the packet list: completeness, forced jumps, and the cleaning of what is left behind.
#include "krtp/jitter/jitter_buffer.h"

#include <algorithm>
#include <cstring>

#include "krtp/jitter/jitter_internal.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp {

using namespace jb;

JitterBuffer::Range JitterBuffer::FrameRange(size_t index) const {
  Range range{index, index};
  if (index >= packets_.size()) return range;
  const uint32_t ts = packets_[index]->timestamp;
  while (range.begin > 0 && packets_[range.begin - 1]->timestamp == ts) --range.begin;
  while (range.end < packets_.size() && packets_[range.end]->timestamp == ts) ++range.end;
  return range;
}

size_t JitterBuffer::FindFrameStart(uint32_t timestamp) const {
  for (size_t i = 0; i < packets_.size(); ++i) {
    if (packets_[i]->timestamp == timestamp) return i;
  }
  return packets_.size();
}

PacketSpan JitterBuffer::Slice(const Range& range) const {
  return PacketSpan(packets_).subspan(range.begin, range.end - range.begin);
}

bool JitterBuffer::GetBuildFrameStart(size_t* index) {
  if (packets_.empty()) return false;
  if (!haveBuild_) {
    *index = 0;
    return true;
  }
  for (size_t i = 0; i < packets_.size(); ++i) {
    const RtpPacket& p = *packets_[i];
    const bool seqNewer = SeqNewer16(p.sequenceNumber, lastBuildSeq_);
    if (!seqNewer) continue;
    if (TsNewer(p.timestamp, lastBuildTs_)) {
      *index = i;
      return true;
    }
    if (p.timestamp != lastBuildTs_) {
      KRTP_LOG_CTX(kLogWarn, context_, "Not expected, ts %u, seq %d", p.timestamp, p.sequenceNumber);
      *index = i;
      return true;
    }
    lastBuildSeq_ = p.sequenceNumber;  // a late packet of the frame built last
  }
  return false;
}

bool JitterBuffer::IsFrameComplete(const Range& range, bool checkReferences) {
  if (range.begin >= range.end) return false;
  bool hasMarker = false;
  for (size_t i = range.begin; i < range.end; ++i) hasMarker = hasMarker || packets_[i]->marker;
  const bool allowMissingMarker =
      !hasMarker && range.end < packets_.size() &&
      IsNextSeq(packets_[range.end - 1]->sequenceNumber, packets_[range.end]->sequenceNumber);
  const int32_t code =
      BuilderFor(packets_[range.begin]->payloadType).CheckFrame(Slice(range), allowMissingMarker, checkReferences);
  if (packets_[range.begin]->timestamp == buildStartTs_) lastCheckResult_ = code;
  return code == kFrameComplete;
}

double JitterBuffer::FrameWaitMs() const {
  return std::max({1.5 * buildIntervalTarget_, 100.0, static_cast<double>(RepairTimeMs())});
}

bool JitterBuffer::FramePacketsStopped(const Range& range) const {
  uint64_t latest = 0;
  for (size_t i = range.begin; i < range.end; ++i) latest = std::max(latest, packets_[i]->timeMs);
  return static_cast<double>(NowMs(clock_)) > static_cast<double>(latest) + FrameWaitMs();
}

bool JitterBuffer::IsFrameTimeout(const Range& range) {
  const uint64_t now = NowMs(clock_);
  // With resending on, the frames in front keep their chance of repair: a frame behind them has waited long
  // enough only after a round trip and a NACK list, as has an output that stalled (or a stream's first).
  const uint32_t repair = RepairTimeMs();
  const uint64_t stalled = now - std::max(lastOutputMs_, firstPacketMs_);
  if ((okNum_ == 0 && stalled >= std::max<uint64_t>(100, repair)) || FramePacketsStopped(range)) {
    ++timeouts_;
    return true;
  }
  return false;
}

JbFrame* JitterBuffer::FindFrame(uint32_t timestamp) {
  for (JbFrame& frame : frames_) {
    if (frame.timestamp != timestamp) continue;
    if (!frame.data.empty()) {
      KRTP_LOG_CTX(kLogInfo, context_, "Ops! Not expected, ts %u.", timestamp);
      frame.data.clear();
      frame.length = 0;
    }
    return &frame;
  }
  return nullptr;
}

bool JitterBuffer::BuildFrame(bool forced, uint32_t timestamp) {
  CriticalSectionScoped frames(&frameLock_);
  CriticalSectionScoped lock(&packetLock_);
  size_t start = 0;
  if (!GetBuildFrameStart(&start)) return false;
  const Range range = FrameRange(start);
  buildStartTs_ = packets_[start]->timestamp;
  // A whole frame lost in front may still be resent: the frame waits, and its references are not analysed yet,
  // so that the analysis reads both frames in the stream's order. A jump that has waited long enough builds it.
  if (!forced && IsFrameComplete(range, false) && LostFrameMayStillCome(range)) return false;
  if (forced && timestamp == buildStartTs_) forced = false;
  const bool complete = !forced && IsFrameComplete(range, true);
  if (!complete && !forced) return false;
  const PacketSpan taken = Slice(range);
  JbFrame* frame = FindFrame(buildStartTs_);
  if (frame != nullptr && frame->built) KRTP_LOG_CTX(kLogWarn, context_, "Ops! Frame build, ts %u", buildStartTs_);
  if (frame != nullptr && complete && policy_ == 0) {
    KrtpFrameInfo info;
    info.timestamp = frame->timestamp;
    const int32_t built = BuilderFor(taken.front()->payloadType).BuildFrame(taken, info, true, &frame->data);
    frame->length = built >= 0 ? info.length : 0;
    if (built < 0) frame->data.clear();
  }
  if (frame == nullptr) {
    KRTP_LOG_CTX(kLogWarn, context_, "Ops! Frame not found, ts %u", buildStartTs_);
    haveBuild_ = true;
    lastBuildTs_ = taken.front()->timestamp;
    lastBuildSeq_ = taken.back()->sequenceNumber;
    ++buildNum_;
  } else {
    // A policy-0 frame whose bytes could not be built whole fails like an incomplete one.
    UpdateFrameInfoAfterBuild(complete && (policy_ != 0 || frame->length != 0), *frame);
  }
  return complete;
}

void JitterBuffer::UpdateFrameInfoAfterBuild(bool ok, JbFrame& frame) {
  KRTP_LOG_CTX(kLogDebug, context_, "Build frame %u, ok %d", frame.timestamp, ok);
  const bool wasBuilt = frame.built != 0;
  frame.built = 1;
  frame.ok = ok;
  frame.paramSetsOnly = BuilderFor(frame.payloadType).parameterSetFrame();
  haveBuild_ = true;
  lastBuildTs_ = frame.timestamp;
  lastBuildSeq_ = frame.maxSeq;
  if (!wasBuilt) ++buildNum_;
  if (!ok) {
    ++failedBuilds_;
  } else {
    int32_t interval = prevBuildOk_ && prevOkTs_ != 0 ? SeqDiff32(frame.timestamp, prevOkTs_) / 90 : 0;
    ++okNum_;
    prevOkTs_ = frame.timestamp;
    if (frameRateAvg10s_ != 0) interval = std::min(interval, static_cast<int32_t>(3000 / frameRateAvg10s_));
    frame.buildTime = NowMs(clock_);
    CalcBuildInterval(interval);
  }
  prevBuildOk_ = ok;
}

// Builds forced until the frame `target` is built; every frame passed on the way is marked built, not ok.
bool JitterBuffer::ForceBuildTo(uint32_t target) {
  for (uint32_t steps = 0; steps <= kMaxFrames + 1; ++steps) {
    if (haveBuild_ && lastBuildTs_ == target) {
      ++forcedJumps_;
      return true;
    }
    const bool hadBuild = haveBuild_;
    const uint32_t before = lastBuildTs_;
    BuildFrame(true, target);
    if (hadBuild == haveBuild_ && before == lastBuildTs_) {
      KRTP_LOG_CTX(kLogError, context_, "No build, ts %u.", target);
      return false;
    }
  }
  return false;
}

bool JitterBuffer::FrameForceOut4KeyOrUseLtrf() {
  CriticalSectionScoped frames(&frameLock_);
  CriticalSectionScoped lock(&packetLock_);
  bool found = false;
  uint32_t target = 0;
  for (size_t i = packets_.size(); i-- > 0;) {
    const RtpPacket& p = *packets_[i];
    if (haveBuild_ && !SeqNewer16(p.sequenceNumber, lastBuildSeq_)) break;
    if (!p.isKey && !p.isUseLtrf) continue;
    const Range range = FrameRange(i);
    if (IsFrameComplete(range, !p.isKey)) {
      found = true;
      target = p.timestamp;
      break;
    }
    i = range.begin;
  }
  if (!found || RepairMayStillCome(target)) return false;
  KRTP_LOG_CTX(kLogDebug, context_, "Force to build on key frame or useltrf %u, last %u.", target, lastBuildTs_);
  return ForceBuildTo(target);
}

bool JitterBuffer::RepairMayStillCome(uint32_t target) {
  // Before the first build nothing in front of a key frame can be decoded.
  if (!enableArq_.load() || !haveBuild_) return false;
  size_t start = 0;
  if (!GetBuildFrameStart(&start) || packets_[start]->timestamp == target) return false;
  // A periodic key frame often completes while a frame in front of it waits for a resend; jumping would throw
  // that frame away. It waits, from the last of its packets that came, for the repair and for a second resend
  // of one that was lost too, which the sender sends a round trip and a tenth after the first.
  const Range range = FrameRange(start);
  uint64_t latest = 0;
  for (size_t i = range.begin; i < range.end; ++i) latest = std::max(latest, packets_[i]->timeMs);
  // Until a round trip is measured the repair's time is a guess already long enough for both.
  const uint32_t rtt = rttMs_.load();
  const uint64_t second_resend = rtt != 0 ? ResendAgainAfterMs(rtt) : 0;
  return NowMs(clock_) <= latest + RepairTimeMs() + second_resend;
}

// A frame that nothing refers to (a picture of a temporal layer above the others) may be lost with all its
// packets, leaving only a gap in the sequence numbers in front of the next frame, which does not need it. Built at
// once, that next frame would put the gap behind the last build, where the NACK list no longer looks, and the lost
// frame, never asked for or resent too late, would be left out. So, with resending on, a frame with a gap in
// front of it that spans a frame's time waits for the repair while one may come; a gap of FEC packets alone
// leaves the time stamps a frame apart and makes nothing wait.
bool JitterBuffer::LostFrameMayStillCome(const Range& range) const {
  if (!enableArq_.load() || !haveBuild_ || frameRate_ == 0) return false;
  const RtpPacket& first = *packets_[range.begin];
  const int32_t missing = SeqDiff16(first.sequenceNumber, lastBuildSeq_) - 1;
  if (missing <= 0) return false;
  int32_t held = 0;
  for (size_t i = 0; i < range.begin; ++i) held += SeqNewer16(packets_[i]->sequenceNumber, lastBuildSeq_) ? 1 : 0;
  if (held >= missing) return false;
  const int32_t interval = static_cast<int32_t>(90000 / frameRate_);  // RTP ticks of one frame
  if (SeqDiff32(first.timestamp, lastBuildTs_) < interval * 3 / 2) return false;
  uint64_t earliest = packets_[range.begin]->timeMs;
  for (size_t i = range.begin; i < range.end; ++i) earliest = std::min(earliest, packets_[i]->timeMs);
  // The gap shows once the frame's first packet is in; its repair takes a NACK list and a round trip, a second
  // resend a round trip and a tenth more. Until a round trip is measured the repair's guess is long enough.
  const uint32_t rtt = rttMs_.load();
  const uint64_t again = rtt != 0 ? ResendAgainAfterMs(rtt) : 0;
  return NowMs(clock_) <= earliest + RepairTimeMs() + again;
}

bool JitterBuffer::RepairWaitOver(const Range& range) const {
  if (!FramePacketsStopped(range)) return false;
  if (!enableArq_.load()) return true;
  // The sender resends a packet again for as long as it is asked for; a key frame asked for too soon throws
  // away the frames that a third resend, a round trip and a tenth after the second, would still have saved.
  const uint32_t rtt = rttMs_.load() != 0 ? rttMs_.load() : kAssumedRttMs;
  uint64_t latest = 0;
  for (size_t i = range.begin; i < range.end; ++i) latest = std::max(latest, packets_[i]->timeMs);
  return NowMs(clock_) > latest + RepairTimeMs() + 2 * uint64_t{ResendAgainAfterMs(rtt)};
}

void JitterBuffer::RequestReferenceKey(uint32_t timestamp) {
  const uint64_t now = NowMs(clock_);
  if (referenceKeyRequestMs_ != 0 && now - referenceKeyRequestMs_ < kReferenceKeyRequestGapMs) return;
  KRTP_LOG_CTX(kLogWarn, context_, "Reference of ts %u lost, request key frame.", timestamp);
  referenceKeyRequestMs_ = now;
  keyFrameWanted_ = true;
}

bool JitterBuffer::FrameForceOut4Structure() {
  CriticalSectionScoped frames(&frameLock_);
  CriticalSectionScoped lock(&packetLock_);
  size_t index = 0;
  if (!GetBuildFrameStart(&index)) return false;
  // A broken frame in front whose repair can no longer come: the frames behind that refer to it wait for good.
  bool brokenInFront = false;
  for (int examined = 0; examined < 3 && index < packets_.size(); ++examined) {
    const Range range = FrameRange(index);
    index = range.end;
    const RtpPacket& first = *packets_[range.begin];
    if (first.isKey) {
      // A key frame that stays broken once its wait (and that of its repair) is over holds the stream for good:
      // every frame behind it refers to it. Only a new key frame lets the stream go on.
      // A large key frame is paced out over up to a second: while its packets still come it is not broken,
      // however long the output has waited, and asking for another would only queue a second one behind it.
      if (!IsFrameComplete(range, false) && RepairWaitOver(range) && IsFrameTimeout(range)) {
        RequestReferenceKey(first.timestamp);
      }
      break;
    }
    if (!IsFrameComplete(range, false)) {
      brokenInFront = brokenInFront || RepairWaitOver(range);
      continue;
    }
    if (IsFrameTimeout(range)) {
      if (IsFrameComplete(range, true)) {
        KRTP_LOG_CTX(kLogInfo, context_, "Force to build on frame structure %u, last %u.", first.timestamp,
                     lastBuildTs_);
        return ForceBuildTo(first.timestamp);
      }
      // The frame is whole and overdue, yet what it refers to cannot be had: a frame in front stays broken
      // with no repair to come; or the frame's own repair wait is over, so that nothing lost in front of it,
      // a whole frame lost with all its packets too, can still come; or, straight after the last one built,
      // nothing on the wire is missing, so no resend brings it (the sender may have coded pictures it never
      // sent). Only a key frame lets the stream go on.
      // So too for a stream whose first frames came without their key frame, when no resend can bring it.
      const bool referenceGone = haveBuild_ ? brokenInFront || RepairWaitOver(range) ||
                                                  (examined == 0 && IsNextSeq(lastBuildSeq_, first.sequenceNumber))
                                            : !enableArq_.load();
      if (referenceGone) RequestReferenceKey(first.timestamp);
    }
  }
  return false;
}

bool JitterBuffer::BuildPass() {
  bool any = false;
  // Build every frame that is complete in turn; jump only when nothing could be built.
  for (uint32_t i = 0; i <= kMaxFrames && BuildFrame(false, 0); ++i) any = true;
  if (any) return true;
  if (FrameForceOut4KeyOrUseLtrf()) return true;
  if (fecType_ != 2) return FrameForceOut4Structure();
  return false;
}

// ---------------------------------------------------------------------------------------------------------
// Cleaning

void JitterBuffer::CleanInvalidPacket() {
  CriticalSectionScoped frames(&frameLock_);
  CriticalSectionScoped lock(&packetLock_);
  const bool haveAnchor = policy_ == 3 ? haveOutput_ : haveBuild_;
  if (!haveAnchor) return;
  const uint16_t anchor = policy_ == 3 ? lastOutputSeq_ : lastBuildSeq_;
  if (packets_.empty() || !SeqNewer16(anchor, packets_.front()->sequenceNumber)) return;
  uint32_t count = 1;
  uint32_t ts = packets_.front()->timestamp;
  for (const PacketRef& packet : packets_) {
    if (!SeqNewer16(anchor, packet->sequenceNumber)) break;
    if (packet->timestamp != ts) {
      ts = packet->timestamp;
      ++count;
    }
  }
  if (count <= HistoryDepth()) return;
  const uint32_t oldest = packets_.front()->timestamp;
  KRTP_LOG_CTX(kLogDebug, context_, "Clean packets ts %u, size %d", oldest, static_cast<int>(packets_.size()));
  packets_.erase(
      std::remove_if(packets_.begin(), packets_.end(), [oldest](const PacketRef& p) { return p->timestamp == oldest; }),
      packets_.end());
}

void JitterBuffer::DeleteHistoryFrame() {
  CriticalSectionScoped lock(&frameLock_);
  if (!haveOutput_) return;
  uint32_t count = 0;
  for (const JbFrame& frame : frames_) {
    if (frame.output || !TsNewer(frame.timestamp, lastOutputTs_)) ++count;
  }
  while (count > HistoryDepth()) {
    auto it = std::find_if(frames_.begin(), frames_.end(), [this](const JbFrame& f) {
      return f.output || (TsNewer(lastOutputTs_, f.timestamp) && SeqNewer16(lastOutputSeq_, f.maxSeq));
    });
    if (it == frames_.end()) {
      KRTP_LOG_CTX(kLogWarn, context_, "Ops! Not expected.");
      return;
    }
    KRTP_LOG_CTX(kLogDebug, context_, "Delete Frame %u", it->timestamp);
    if (it->built && !it->output) {
      if (buildNum_ > 0) --buildNum_;
      if (it->ok && okNum_ > 0) --okNum_;
    }
    if (it->fecGroups.capacity() != 0 && spareFecGroups_.size() < kSpareFecGroupLists) {
      it->fecGroups.clear();
      spareFecGroups_.push_back(std::move(it->fecGroups));
    }
    frames_.erase(it);
    --count;
  }
}

}  // namespace krtp

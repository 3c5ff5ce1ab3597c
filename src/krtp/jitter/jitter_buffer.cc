// The jitter buffer's set-up, packet intake, statistics and reset.
#include "krtp/jitter/jitter_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "krtp/jitter/jitter_internal.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp {

using namespace jb;

// Both estimates are created here from the same clock, and Reset clears them in place instead of
// making new ones. No frame builder exists yet: SetCodecParams creates it, and until then
// UpdateJBList refuses every packet with -1.
JitterBuffer::JitterBuffer(LogContext context, const Clock& clock)
    : context_(context),
      ids_{context.connectionId, context.streamId},
      clock_(clock),
      jitterEstimate_(std::make_unique<JitterEstimate>(clock)),
      buildIntervalEstimate_(std::make_unique<BuildIntervalEstimate>(clock)) {
  frames_.reserve(kMaxFrames + 1);
  spareFecGroups_.reserve(kSpareFecGroupLists);
  // Room for what one group's decode rebuilds at most (every row of the code's window of groups).
  recoveredStore_.reserve(kMaxRecoveredPackets);
  KRTP_LOG_CTX(kLogInfo, context_, "enter stream %u, connection %u", context.streamId, context.connectionId);
}

JitterBuffer::~JitterBuffer() {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  {
    // The frame lock is taken before the packet lock, here and wherever else both are held. Taking
    // them in the other order in new code could deadlock against UpdateJBList, which holds the
    // frame lock while UpdatePacketList takes the packet lock.
    CriticalSectionScoped frames(&frameLock_);
    CriticalSectionScoped packets(&packetLock_);
    packets_.clear();
    frames_.clear();
  }
  KRTP_LOG_CTX(kLogInfo, context_, "leave");
}

void JitterBuffer::RegisterFec(FecDecBase* decoder) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  fec_ = decoder;
}
void JitterBuffer::RegisterRtpReceiver(RtpReceiver* receiver) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  rtpReceiver_ = receiver;
}
void JitterBuffer::RegisterDataOutputCallback(KrtpDataOutputCallback* callback) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  output_ = callback;
}
void JitterBuffer::RegisterJbEventCallback(JbEventProcessCallback* callback) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  event_ = callback;
}

int32_t JitterBuffer::SetParams(const KrtpJitterBufferParams& params) {
  KRTP_LOG_CTX(kLogInfo, context_, "policy: %d, thres: %d", params.checkPolicy, params.timeoutThreshold);
  policy_ = params.checkPolicy;
  return 0;
}

// Swaps the frame builder when the codec or the end-to-end encryption setting changes. Both locks
// are held so that no packet is parsed by a builder that is being replaced.
int32_t JitterBuffer::SetCodecParams(const KrtpCodecParams& params) {
  CriticalSectionScoped frames(&frameLock_);
  CriticalSectionScoped packets(&packetLock_);
  // Only these two fields decide whether a new builder is needed. A call that differs just in
  // bitRate or enableLtrf returns here and leaves the builder, with its state, alone.
  if (params.enableE2EE == enableE2EE_ && params.codecType == codecType_) return 0;
  KRTP_LOG_CTX(kLogInfo, context_, "codec: %d, enableE2EE: %d, bitRate: %d, enableLtrf:%d", params.codecType,
               params.enableE2EE, params.bitRate, params.enableLtrf);
  if (frameBuild_) KRTP_LOG_CTX(kLogInfo, context_, "Ops! Not expected.");
  enableE2EE_ = params.enableE2EE;
  codecType_ = params.codecType;
  // The frames still listed came on the old codec's payload type, and the new codec's packets follow them.
  previousBuild_.reset();
  // One earlier builder is kept at most, so a second codec change drops the one held from the
  // first. No payload type in a packet equals -1, so nothing matches until a real one is stored.
  previousPayloadType_ = -1;
  if (frameBuild_ && !frames_.empty()) {
    // The list is sorted by time stamp, so the back is the newest frame, and its payload type
    // stands for the old codec. With no frames listed there is nothing left for the old builder to
    // do, and the assignment below destroys it.
    previousPayloadType_ = frames_.back().payloadType;
    previousBuild_ = std::move(frameBuild_);
  }
  frameBuild_ = FrameBuild::Create(params.enableE2EE, params.codecType);
  // A new builder knows nothing of the switches set earlier, so the reference extension is applied
  // again. Any one of the three sources turns it on.
  if (frameBuild_) frameBuild_->EnableReferenceExt(enableReferenceExt_ || enableE2EE_ || ltrRefExt_);
  return 0;
}

// Picks the builder by payload type, so frames received before a codec change are still read by
// the builder of their own codec. The fallback dereferences frameBuild_, so callers must have
// checked that it exists, as UpdateJBList does.
FrameBuild& JitterBuffer::BuilderFor(uint8_t payloadType) const {
  if (previousBuild_ && payloadType == previousPayloadType_) return *previousBuild_;
  return *frameBuild_;
}

int32_t JitterBuffer::SetErrorCorrectionParams(const KrtpErrorCorrectionParams& params) {
  KRTP_LOG_CTX(kLogInfo, context_, "fecType: %d, enableArq: %d, thres: %d", params.fecType, params.enableArq,
               params.arqTimeoutThres);
  fecType_ = params.fecType;
  // Any non-zero value turns retransmission on. The flag is atomic because RepairTimeMs reads it
  // without taking a lock.
  enableArq_.store(params.enableArq != 0);
  return 0;
}

// Estimates how long a lost packet takes to come back: one and a half round trips plus one
// interval of the NACK list. With a round trip of 40 ms that is 60 ms plus the interval. With
// retransmission off the answer is 0, as there is no resend to wait for.
uint32_t JitterBuffer::RepairTimeMs() const {
  if (!enableArq_.load()) return 0;
  // A stored round trip of 0 means none has been measured, so the assumed value stands in for it.
  const uint32_t rtt = rttMs_.load() != 0 ? rttMs_.load() : kAssumedRttMs;
  return rtt * 3 / 2 + static_cast<uint32_t>(kNackListIntervalMs);
}

void JitterBuffer::SetDataChannel(bool dataChannel) {
  KRTP_LOG_CTX(kLogInfo, context_, "dataChannel: %d", dataChannel);
  dataChannel_ = dataChannel;
}

void JitterBuffer::EnableReferenceExt(bool enable) {
  KRTP_LOG_CTX(kLogInfo, context_, "enableRef: %d, enableE2EE %d", enable, enableE2EE_);
  CriticalSectionScoped frames(&frameLock_);
  enableReferenceExt_ = enable;
  // Passing false removes only this caller's request: the extension stays on while encryption or
  // LtrEnableRefExt still asks for it. The flag is stored even without a builder, and
  // SetCodecParams applies it when it creates one.
  if (frameBuild_) frameBuild_->EnableReferenceExt(enableReferenceExt_ || enableE2EE_ == 1 || ltrRefExt_);
}

void JitterBuffer::LtrEnableRefExt(bool enable) {
  KRTP_LOG_CTX(kLogInfo, context_, "enableRefExt: %d", enable);
  CriticalSectionScoped frames(&frameLock_);
  ltrRefExt_ = enable;
  if (frameBuild_) frameBuild_->EnableReferenceExt(enableReferenceExt_ || enableE2EE_ == 1 || ltrRefExt_);
}

size_t JitterBuffer::packetCount() {
  CriticalSectionScoped packets(&packetLock_);
  return packets_.size();
}

size_t JitterBuffer::frameCount() {
  CriticalSectionScoped frames(&frameLock_);
  return frames_.size();
}

// The depth grows with the largest group span but never falls below kMinHistoryFrames.
uint32_t JitterBuffer::HistoryDepth() const { return std::max(kMinHistoryFrames, largestGroupSpan_); }

// ---------------------------------------------------------------------------------------------------------
// Intake

int32_t JitterBuffer::InputPacket(const PacketRef& packet) {
  if (!packet) return -1;
  const uint64_t now = NowMs(clock_);
  {
    CriticalSectionScoped lock(&packetLock_);
    // A silence longer than the limit is added in full, not just the part above the limit. This
    // runs before the numbering check, so a packet that is then dropped still ends the silence.
    // The first packet has no predecessor and is not measured.
    if (haveRecv_ && now - lastRecvMs_ > kNotReceivedGapMs) {
      KRTP_LOG_CTX(kLogDebug, context_, "Not recv %u", static_cast<uint32_t>(now - lastRecvMs_));
      notRecvTotal_ += now - lastRecvMs_;
      ++notRecvCount_;
    }
    haveRecv_ = true;
    lastRecvMs_ = now;
  }
  // A leftover of the old numbering is dropped with result 0, so the caller does not take it for
  // an error. The check must come before the packet is listed, because it may empty the lists
  // through Reset.
  if (!TakeNumbering(*packet)) return 0;
  // The FEC decoder rewrites what it classifies (unescaped bytes, payload bounds, the FEC flag). Once the
  // packet is in the list the frame builder reads it under the buffer's locks on the decoding thread, so it
  // is classified first, while this thread holds the only view of it.
  FecGroupInfo record;
  const bool classified = ClassifyFec(*packet, record);
  const int32_t r = UpdateJBList(packet, false);
  if (r != 0) return r;
  // The newest numbers move only after UpdateJBList has accepted the packet, so one that cannot be
  // parsed does not shift the reference that TakeNumbering compares against.
  NoteNumbering(*packet);
  {
    CriticalSectionScoped frames(&frameLock_);
    // Zero means that nothing has started the count yet. Starting it at the first packet makes
    // GetStatistics report the time waited since then until a real output replaces it.
    if (lastOkOutputMs_ == 0) lastOkOutputMs_ = now;
    if (!firstPacketSeen_) {
      firstPacketSeen_ = true;
      firstPacketTs_ = packet->timestamp;
      firstPacketMs_ = now;
      rersLastDecodedTs_ = packet->timestamp;
    }
  }
  CalcJitterValue(*packet);
  // Classification happened earlier, but the group is processed only now, when the packet and its
  // frame are already in the lists.
  if (classified) FecDecProcess(record, packet->sequenceNumber, packet->timestamp);
  return 0;
}

// Decides whether a packet belongs to the current numbering. It returns false for leftovers of the
// previous one, and resets the whole buffer when it sees that the sender has started its numbers
// again.
bool JitterBuffer::TakeNumbering(const RtpPacket& p) {
  CriticalSectionScoped frames(&frameLock_);
  if (!frameBuild_) return true;  // refused on the way in
  const uint64_t now = NowMs(clock_);
  // The guard lasts a limited time, since later packets of the new numbering could otherwise be
  // mistaken for old ones.
  if (oldNumberingGuard_ && now - restartMs_ > kOldNumberingMs) oldNumberingGuard_ = false;
  if (oldNumberingGuard_) {
    // The old numbering's packets: those it had numbered when the new one came, and its last ones not heard
    // then (behind the new numbering's first packet in time, ahead of it in sequence number).
    const bool heard = !TsNewer(p.timestamp, oldNumberingTs_);
    // Suppose the old numbering stopped at seq 5000, ts 90000, and the new one began at seq 10, ts
    // 96000. A late old packet with seq 5001, ts 93000 is newer than 90000, so the first test
    // misses it, but it is behind 96000 in time and ahead of 10 in sequence, so it is dropped
    // here. Seq 11 with ts 96000 passes.
    const bool tail = haveNumbering_ && TsNewer(restartTs_, p.timestamp) && SeqNewer16(p.sequenceNumber, newestSeq_);
    if (heard || tail) {
      KRTP_LOG_CTX(kLogWarn, context_, "Packet of the numbering before, ts %u, seq %d", p.timestamp, p.sequenceNumber);
      return false;
    }
  }
  // In one numbering the time stamps do not go back as the sequence numbers go on, so a packet numbered behind
  // the newest heard, reordered or resent, is never newer than every time stamp heard.
  if (haveNumbering_ && SeqDiff16(p.sequenceNumber, newestSeq_) < 0 && TsNewer(p.timestamp, newestTs_)) {
    KRTP_LOG_CTX(kLogWarn, context_, "Numbering started again, seq %d, ts %u, newest seq %d, ts %u", p.sequenceNumber,
                 p.timestamp, newestSeq_, newestTs_);
    const uint32_t oldNewestTs = newestTs_;
    Reset();
    ++numberingRestarts_;
    // Reset clears this guard, so the guard and its reference values have to be set after it.
    oldNumberingGuard_ = true;
    oldNumberingTs_ = oldNewestTs;
    restartTs_ = p.timestamp;
    restartMs_ = now;
  }
  return true;
}

void JitterBuffer::NoteNumbering(const RtpPacket& p) {
  CriticalSectionScoped frames(&frameLock_);
  if (!haveNumbering_) {
    haveNumbering_ = true;
    newestSeq_ = p.sequenceNumber;
    newestTs_ = p.timestamp;
    return;
  }
  // Sequence number and time stamp advance independently and never move back, so a reordered
  // packet leaves both as they are.
  if (SeqNewer16(p.sequenceNumber, newestSeq_)) newestSeq_ = p.sequenceNumber;
  if (TsNewer(p.timestamp, newestTs_)) newestTs_ = p.timestamp;
}

int32_t JitterBuffer::UpdateJBList(const PacketRef& packet, bool recovered) {
  if (!frameBuild_) {
    KRTP_LOG_CTX(kLogError, context_, "m_frameBuild is null");
    return -1;
  }
  // The release progress moves on the process thread under the frame lock, and the frame builder takes a
  // packet only with its frame: the packet and its frame enter the lists under that lock together, or a
  // builder between the two would find the packets of a frame it has no record of and drop them.
  CriticalSectionScoped frames(&frameLock_);
  // A packet is too old only when both its time stamp and its sequence number are not newer than
  // the last output. After output of ts 90000 up to seq 500, seq 498 of that frame is dropped, but
  // seq 501 with the same time stamp still goes in. The drop returns 0.
  if (haveOutput_ && !TsNewer(packet->timestamp, lastOutputTs_) &&
      !SeqNewer16(packet->sequenceNumber, lastOutputSeq_)) {
    KRTP_LOG_CTX(kLogWarn, context_, "Too old packet ts %u, seq %d, lastOut %u, %d", packet->timestamp,
                 packet->sequenceNumber, lastOutputTs_, lastOutputSeq_);
    return 0;
  }
  // The packet list goes first because it parses the packet: when parsing fails, the return below
  // keeps an unusable packet from creating a frame.
  int32_t r = UpdatePacketList(packet, recovered);
  if (r != 0) {
    KRTP_LOG_CTX(kLogError, context_, "Update packet list failed.");
    return r;
  }
  r = UpdateFrameList(packet);
  if (r != 0) {
    KRTP_LOG_CTX(kLogError, context_, "Update frame list failed.");
    return r;
  }
  return 0;
}

int32_t JitterBuffer::UpdatePacketList(const PacketRef& packet, bool recovered) {
  RtpPacket& p = *packet;
  PacketParseInfo info;
  info.layerId = p.layerId;
  // A missing payload and a NAL type that is not recognised both end as a failure, before any list
  // or counter is touched.
  int32_t r = p.payload != nullptr ? BuilderFor(p.payloadType).ParsePacket(p.payload, p.payloadLength, info) : -1;
  if (r == 0 && info.nalType == kNalOther) r = -1;
  if (r != 0) {
    KRTP_LOG_CTX(kLogError, context_, "ParsePacket failed in seq %d, ts %u, ret %d", p.sequenceNumber, p.timestamp, r);
    return r;
  }
  p.nalType = info.nalType;
  p.isKey = info.isKey;
  p.firstPacket = info.firstPacket;
  p.firstMb = info.firstMb;
  // An arrival time already set is kept, as CalcJitterValue measures the delay variation from it.
  if (p.timeMs == 0) p.timeMs = NowMs(clock_);
  KRTP_LOG_CTX(kLogDebug, context_,
               "insert to jb sn %d, ts %u, type %d, firstPkt %d, firstMb %d, mark %d, recover %d, ref:%u, ssrc %u "
               "pakcetLen %u paddingLen %u extLen %u",
               p.sequenceNumber, p.timestamp, p.nalType, p.firstPacket, p.firstMb, p.marker, recovered, p.refTimestamp,
               p.ssrc, p.length, p.paddingLength, p.extensionLength);
  CriticalSectionScoped lock(&packetLock_);
  size_t at = 0;
  // The search runs from the newest end, since packets mostly arrive in order and the place is
  // then found at once. With 10, 11 and 14 held, 12 is behind 14 and ahead of 11, so it goes in at
  // index 2. A packet older than all of them leaves the index at 0.
  for (size_t i = packets_.size(); i-- > 0;) {
    const int32_t d = SeqDiff16(p.sequenceNumber, packets_[i]->sequenceNumber);
    if (d == 0) {
      packets_[i] = PacketRef(packet.get());  // a duplicate replaces the copy held
      // An index beyond the end marks the duplicate, so the insert below is skipped: with 5
      // packets held it becomes 6. The counters below still count the duplicate.
      at = packets_.size() + 1;
      break;
    }
    if (d > 0) {
      at = i + 1;
      break;
    }
  }
  if (at <= packets_.size())
    packets_.insert(packets_.begin() + static_cast<std::ptrdiff_t>(at), PacketRef(packet.get()));
  ++(recovered ? packetsRecovered_ : packetsReceived_);
  ++(IsFecClass(p) ? packetsFec_ : packetsMedia_);
  return 0;
}

// The frame's sequence range covers every packet it has had, with or without FEC, so it is kept for every
// packet here rather than only where the FEC groups are recorded.
void JitterBuffer::UpdateFramePacketInfo(JbFrame& frame, uint16_t seq) {
  ++frame.packetCount;
  // The comparison follows the 16-bit wrap: with a range of 65534 to 65535, seq 1 moves the
  // maximum to 1 and leaves the minimum at 65534.
  if (SeqNewer16(seq, frame.maxSeq)) frame.maxSeq = seq;
  if (SeqNewer16(frame.minSeq, seq)) frame.minSeq = seq;
}

int32_t JitterBuffer::UpdateFrameList(const PacketRef& packet) {
  const RtpPacket& p = *packet;
  // UpdateJBList already holds this lock on the same thread, so the lock has to allow being taken
  // again by its holder.
  CriticalSectionScoped lock(&frameLock_);
  size_t at = 0;
  for (size_t i = frames_.size(); i-- > 0;) {
    JbFrame& frame = frames_[i];
    if (frame.timestamp == p.timestamp) {
      // Type 0 means not known yet, so each further packet of the frame gets a chance to settle
      // it. Once known, the type is not changed here.
      if (frame.frameType == 0) frame.frameType = BuilderFor(p.payloadType).GetFrameType(p);
      UpdateFramePacketInfo(frame, p.sequenceNumber);
      return 0;
    }
    if (TsNewer(p.timestamp, frame.timestamp)) {
      at = i + 1;
      break;
    }
  }
  JbFrame frame;
  // The lists of FEC groups are recycled: one taken from the spares brings the memory it has
  // already allocated, which saves an allocation for each new frame.
  if (!spareFecGroups_.empty()) {
    frame.fecGroups = std::move(spareFecGroups_.back());
    spareFecGroups_.pop_back();
  } else if (fecType_ != 0) {
    // Room for the groups of most frames (a large key frame may take more), so that a list handed on
    // rarely grows.
    frame.fecGroups.reserve(kFecGroupsReserved);
  }
  frame.timestamp = p.timestamp;
  // SetCodecParams reads this payload type from the newest frame to tell the old codec's packets
  // from the new ones.
  frame.payloadType = p.payloadType;
  frame.frameType = BuilderFor(p.payloadType).GetFrameType(p);
  frame.isMarkLtrf = p.isMarkLtrf;
  frame.ltrfTimestamp = p.ltrfTimestamp;
  frame.isUseLtrf = p.isUseLtrf;
  frame.layerId = p.layerId;
  frame.minSeq = frame.maxSeq = p.sequenceNumber;
  frame.packetCount = 1;
  frames_.insert(frames_.begin() + static_cast<std::ptrdiff_t>(at), std::move(frame));
  // The local frame was moved into the list just above, so the log reads the stored one.
  KRTP_LOG_CTX(kLogDebug, context_, "new frame ts %u, type %d", p.timestamp, frames_[at].frameType);
  UpdateFrameRate(p.layerId);
  return 0;
}

// Measures the received frame rate from up to ten windows of a little over 100 ms each. It runs
// once for each new frame, not for each packet. The first call only starts the window.
void JitterBuffer::UpdateFrameRate(uint8_t layerId) {
  ++recvFramesTotal_;
  ++windowCount_;
  // The mask keeps the index within 0 to 3, whatever layer the packet names.
  ++recvFrames_[layerId & 3];
  const uint64_t now = NowMs(clock_);
  if (windowStart_ == 0) {
    windowStart_ = now;
    return;
  }
  // Until a window has closed, a rough rate is given at once, capped at 30. Frames at 1000 and
  // 1033 ms give 2 * 1000 / 33 = 60, which becomes 30. The inequality prevents a division by zero
  // when two frames share a millisecond.
  if (frameRate_ == 0 && now != windowStart_) {
    frameRate_ = static_cast<uint32_t>(std::min<uint64_t>(30, windowCount_ * 1000 / (now - windowStart_)));
    return;
  }
  if (now - windowStart_ <= 100) return;
  // Making room before the push keeps both lists at ten entries at most, and popping them together
  // keeps each count paired with its length.
  while (windowFrames_.size() >= 10) {
    windowFrames_.pop_front();
    windowLengths_.pop_front();
  }
  windowFrames_.push_back(windowCount_);
  windowLengths_.push_back(static_cast<uint32_t>(now - windowStart_));
  windowCount_ = 0;
  windowStart_ = now;
  if (frameRateSamples_ == 0) frameRatePeriodStart_ = now;
  // The sample added is the rate from before this window, because the new rate is computed further
  // down.
  frameRateSum_ += frameRate_;
  ++frameRateSamples_;
  if (now - frameRatePeriodStart_ > 10000) {
    frameRateAvg10s_ = static_cast<uint32_t>(frameRateSum_ / frameRateSamples_);
    frameRateSum_ = 0;
    frameRateSamples_ = 0;
  }
  uint64_t framesSum = 0;
  uint64_t lengthSum = 0;
  for (size_t i = 0; i < windowFrames_.size(); ++i) {
    framesSum += windowFrames_[i];
    lengthSum += windowLengths_[i];
  }
  // Dividing the totals weights each window by its length. Windows of 5 frames in 132 ms and 4 in
  // 132 ms give 9000 / 264 = 34.
  if (lengthSum != 0) frameRate_ = static_cast<uint32_t>(framesSum * 1000 / lengthSum);
}

void JitterBuffer::CalcJitterValue(const RtpPacket& packet) {
  if (!jitterEstimate_) {
    KRTP_LOG_CTX(kLogError, context_, "m_jitterEstimate == nullptr");
    return;
  }
  // The first packet after the start or a Reset has nothing to be compared with, so it only sets
  // the reference times.
  if (lastSendTime_ == 0 && lastArrival_ == 0) {
    lastSendTime_ = packet.sendTime;
    lastArrival_ = packet.timeMs & 0xFFFFFFFF;
    jitterTarget_ = jitterEstimate_->PeakTarget();
    return;
  }
  const uint32_t arrival = static_cast<uint32_t>(packet.timeMs);
  // The value is the growth in transit time between two packets: sent 20 ms apart and received 25
  // ms apart gives 5, and a negative result means the packet caught up. Arrivals are subtracted as
  // unsigned 32-bit values, so a wrap of the truncated clock does no harm.
  const int32_t d = static_cast<int32_t>((arrival - static_cast<uint32_t>(lastArrival_)) -
                                         static_cast<uint32_t>(SeqDiff32(packet.sendTime, lastSendTime_)));
  // A damaged send time gives d near 2^31: the running sum saturates rather than wrapping to the other sign.
  accumulatedDelay_ = static_cast<int32_t>(std::clamp<int64_t>(
      int64_t{accumulatedDelay_} + d, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  jitterEstimate_->Update(d);
  // The peak estimate is fed the running sum of the variations, while the plain estimate above
  // gets the single step.
  jitterEstimate_->PeakUpdate(accumulatedDelay_, false);
  lastSendTime_ = packet.sendTime;
  lastArrival_ = arrival;
  jitterTarget_ = jitterEstimate_->PeakTarget();
}

// Feeds the build estimate with how late a complete frame came against the expected interval. The
// first call only records the time.
void JitterBuffer::CalcBuildInterval(int32_t expectedMs) {
  if (!buildIntervalEstimate_) {
    KRTP_LOG_CTX(kLogError, context_, "m_buildIntervalEstimate == nullptr");
    return;
  }
  const uint64_t now = NowMs(clock_);
  if (lastCompleteBuildMs_ == 0) {
    lastCompleteBuildMs_ = now;
    return;
  }
  int32_t d = static_cast<int32_t>(now - lastCompleteBuildMs_) - expectedMs;
  // Early builds count as on time: with 33 ms expected, 40 ms gives 7, while 25 ms gives -8 and is
  // taken as 0.
  if (d < 0) d = 0;
  buildIntervalEstimate_->PeakUpdate(d, false);
  buildIntervalEstimate_->Update(d);
  lastCompleteBuildMs_ = now;
  buildIntervalTarget_ = buildIntervalEstimate_->PeakTarget();
}

// ---------------------------------------------------------------------------------------------------------

void JitterBuffer::GetStatistics(KrtpJbStatistics& statistics) {
  // Both locks are held to the end so that the numbers describe one moment. packetCount and
  // frameCount take them again on the same thread.
  CriticalSectionScoped frames(&frameLock_);
  CriticalSectionScoped lock(&packetLock_);
  statistics.fecPercent = fecPercent_;
  statistics.recoverPercent = recoverPercent_;
  statistics.packetCount = static_cast<uint32_t>(packetCount());
  statistics.notRecvCount = notRecvCount_;
  statistics.notRecvTotalMs = notRecvTotal_;
  statistics.jitter = static_cast<uint32_t>(std::max(Jitter(), 0));
  statistics.okNum = okNum_;
  statistics.frameRate = frameRate_;
  statistics.framesReceived = recvFramesTotal_;
  statistics.framesOutput = outFramesTotal_;
  statistics.frameCount = static_cast<uint32_t>(frameCount());
  statistics.failedBuilds = failedBuilds_;
  statistics.forcedJumps = forcedJumps_;
  statistics.timeouts = timeouts_;
  statistics.gapTotalMs = gapTotal_;
  statistics.gapCount = gapCount_;
  // Before the first packet nothing has been waited for.
  statistics.sinceLastOkOutputMs = lastOkOutputMs_ != 0 ? NowMs(clock_) - lastOkOutputMs_ : 0;
  statistics.lastCheckResult = static_cast<uint32_t>(lastCheckResult_);
  // Without a builder the reference error fields keep whatever the caller put in them.
  if (frameBuild_) {
    FrameRefStatistics ref;
    frameBuild_->GetRefStatistics(ref);
    const uint32_t values[6] = {ref.refErrorTotal,  ref.invalidPocCount,  ref.lostKeyCount,
                                ref.largeDiffCount, ref.refNotExistCount, ref.otherErrorCount};
    std::copy(std::begin(values), std::end(values), statistics.refErrors);
  }
}

void JitterBuffer::GetHoldings(KrtpHoldings& holdings) {
  CriticalSectionScoped frames(&frameLock_);
  CriticalSectionScoped lock(&packetLock_);
  // The counts are added to what the structure already holds, so several buffers can be summed
  // into one, and the caller must clear it first.
  holdings.jitterPackets += static_cast<uint32_t>(packets_.size());
  holdings.jitterFrames += static_cast<uint32_t>(frames_.size());
  holdings.jitterIntervalSamples += static_cast<uint32_t>(intervalCount_);
  if (frameBuild_) frameBuild_->GetRefHoldings(holdings);
}

// Returns the buffer to its state before the first packet but keeps the configuration: codec,
// builder, callbacks and error correction settings stay. TakeNumbering calls it with the frame
// lock already held.
void JitterBuffer::Reset() {
  CriticalSectionScoped frames(&frameLock_);
  CriticalSectionScoped lock(&packetLock_);
  packets_.clear();
  frames_.clear();
  haveOutput_ = haveBuild_ = false;
  lastOutputTs_ = lastBuildTs_ = 0;
  lastOutputSeq_ = lastBuildSeq_ = 0;
  okNum_ = buildNum_ = 0;
  lastOutputMs_ = lastPacedOutputMs_ = 0;
  canOutCalled_ = false;
  spedUp_ = firstOutput_ = false;
  firstPacketSeen_ = false;
  firstPacketTs_ = 0;
  firstPacketMs_ = 0;
  lastSendTime_ = 0;
  lastArrival_ = 0;
  accumulatedDelay_ = 0;
  frameRate_ = 0;
  windowFrames_.clear();
  windowLengths_.clear();
  windowStart_ = 0;
  windowCount_ = 0;
  lastProcessMs_ = 0;
  outputSeq_ = 0;
  std::fill(std::begin(recvFrames_), std::end(recvFrames_), 0u);
  std::fill(std::begin(outFrames_), std::end(outFrames_), 0u);
  packetsReceived_ = packetsRecovered_ = packetsMedia_ = packetsFec_ = 0;
  std::fill(std::begin(gapSums_), std::end(gapSums_), 0u);
  gapTotal_ = 0;
  gapCount_ = 0;
  notRecvTotal_ = 0;
  notRecvCount_ = 0;
  fecPercent_ = recoverPercent_ = 0;
  failedBuilds_ = forcedJumps_ = timeouts_ = 0;
  lastCheckResult_ = 1;
  buildStartTs_ = 0;
  rersExpected_ = 1;
  rersLast_ = 0xFFFF;
  rersWaiting_ = true;
  rersStarted_ = false;
  rersKeyRequest_ = false;
  jitterEstimate_->Reset();
  buildIntervalEstimate_->Reset();
  if (frameBuild_) frameBuild_->Reset();
  // The frames of the old codec went with the list, so their builder is no longer needed.
  previousBuild_.reset();
  previousPayloadType_ = -1;
  // The next accepted packet sets the newest numbers afresh, whatever its sequence number, instead
  // of being compared with those from before the reset.
  haveNumbering_ = false;
  oldNumberingGuard_ = false;
}

}  // namespace krtp

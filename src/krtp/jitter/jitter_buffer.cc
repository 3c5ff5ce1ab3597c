#include "krtp/jitter/jitter_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "krtp/rtp/rtp_packet.h"

namespace krtp {
namespace {

constexpr uint64_t kProcessPeriodMs = 2;
constexpr uint64_t kNotReceivedGapMs = 200;
constexpr uint32_t kMinHistoryFrames = 3;
// A peer's FEC records can claim any span; the history kept for them is held to this many frames.
constexpr uint32_t kMaxGroupSpan = 16;
constexpr uint64_t kStatisticsPeriodMs = 1000;

bool IsNextSeq(uint16_t a, uint16_t b) { return b == static_cast<uint16_t>(a + 1); }
bool SeqNewer16(uint16_t a, uint16_t b) { return SeqDiff16(a, b) > 0; }
bool TsNewer(uint32_t a, uint32_t b) { return SeqDiff32(a, b) > 0; }
bool InSeqRange(uint16_t s, uint16_t first, uint16_t last) {
  return SeqDiff16(s, first) >= 0 && SeqDiff16(last, s) >= 0;
}
bool IsFecClass(const RtpPacket& packet) { return packet.isFec != 0 || packet.nalType == kNalSei; }

int32_t LimitIntervalByOkNum(int32_t interval, uint32_t okNum) {
  if (okNum == 0) return interval;
  const int32_t q = static_cast<int32_t>(1000 / okNum);
  return interval > 150 && q >= 1 && q <= 150 ? q : interval;
}

}  // namespace

JitterBuffer::JitterBuffer(LogContext context, const Clock& clock)
    : context_(context),
      ids_{context.connectionId, context.streamId},
      clock_(clock),
      jitterEstimate_(std::make_unique<JitterEstimate>(clock)),
      buildIntervalEstimate_(std::make_unique<BuildIntervalEstimate>(clock)) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter stream %u, connection %u", context.streamId, context.connectionId);
}

JitterBuffer::~JitterBuffer() {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  {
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
  KRTP_LOG_CTX(kLogInfo, context_, "policy: %d, thres: %d", params.checkPolicy, params.threshold);
  policy_ = params.checkPolicy;
  return 0;
}

int32_t JitterBuffer::SetCodecParams(const KrtpCodecParams& params) {
  CriticalSectionScoped frames(&frameLock_);
  CriticalSectionScoped packets(&packetLock_);
  if (params.enableE2EE == enableE2EE_ && params.codecType == codecType_) return 0;
  KRTP_LOG_CTX(kLogInfo, context_, "codec: %d, enableE2EE: %d, bitRate: %d, enableLtrf:%d", params.codecType,
               params.enableE2EE, params.bitRate, params.enableLtrf);
  if (frameBuild_) KRTP_LOG_CTX(kLogInfo, context_, "Ops! Not expected.");
  enableE2EE_ = params.enableE2EE;
  codecType_ = params.codecType;
  frameBuild_ = FrameBuild::Create(params.enableE2EE, params.codecType);
  if (frameBuild_) frameBuild_->EnableReferenceExt(enableReferenceExt_ || enableE2EE_ || ltrRefExt_);
  return 0;
}

int32_t JitterBuffer::SetErrorCorrectionParams(const KrtpErrorCorrectionParams& params) {
  KRTP_LOG_CTX(kLogInfo, context_, "fecType: %d, enableArq: %d, thres: %d", params.fecType, params.enableArq,
               params.arqTimeoutThres);
  fecType_ = params.fecType;
  return 0;
}

void JitterBuffer::SetDataChannel(bool dataChannel) {
  KRTP_LOG_CTX(kLogInfo, context_, "dataChannel: %d", dataChannel);
  dataChannel_ = dataChannel;
}

void JitterBuffer::EnableReferenceExt(bool enable) {
  KRTP_LOG_CTX(kLogInfo, context_, "enableRef: %d, enableE2EE %d", enable, enableE2EE_);
  CriticalSectionScoped frames(&frameLock_);
  enableReferenceExt_ = enable;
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

uint32_t JitterBuffer::HistoryDepth() const { return std::max(kMinHistoryFrames, largestGroupSpan_); }

// ---------------------------------------------------------------------------------------------------------
// Intake

int32_t JitterBuffer::InputPacket(const PacketRef& packet) {
  if (!packet) return -1;
  const uint64_t now = NowMs(clock_);
  {
    CriticalSectionScoped lock(&packetLock_);
    if (haveRecv_ && now - lastRecvMs_ > kNotReceivedGapMs) {
      KRTP_LOG_CTX(kLogDebug, context_, "Not recv %u", static_cast<uint32_t>(now - lastRecvMs_));
      notRecvTotal_ += now - lastRecvMs_;
      ++notRecvCount_;
    }
    haveRecv_ = true;
    lastRecvMs_ = now;
  }
  const int32_t r = UpdateJBList(packet, false);
  if (r != 0) return r;
  {
    CriticalSectionScoped frames(&frameLock_);
    if (lastOkOutputMs_ == 0) lastOkOutputMs_ = now;
    if (!firstPacketSeen_) {
      firstPacketSeen_ = true;
      firstPacketTs_ = packet->timestamp;
      firstPacketMs_ = now;
    }
  }
  CalcJitterValue(*packet);
  FecDecProcess(packet);
  return 0;
}

int32_t JitterBuffer::UpdateJBList(const PacketRef& packet, bool recovered) {
  if (!frameBuild_) {
    KRTP_LOG_CTX(kLogError, context_, "m_frameBuild is null");
    return -1;
  }
  {
    // The release progress moves on the process thread under the frame lock.
    CriticalSectionScoped frames(&frameLock_);
    if (haveOutput_ && !TsNewer(packet->timestamp, lastOutputTs_) &&
        !SeqNewer16(packet->sequenceNumber, lastOutputSeq_)) {
      KRTP_LOG_CTX(kLogWarn, context_, "Too old packet ts %u, seq %d, lastOut %u, %d", packet->timestamp,
                   packet->sequenceNumber, lastOutputTs_, lastOutputSeq_);
      return 0;
    }
  }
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
  int32_t r = p.payload != nullptr ? frameBuild_->ParsePacket(p.payload, p.payloadLength, info) : -1;
  if (r == 0 && info.nalType == kNalOther) r = -1;
  if (r != 0) {
    KRTP_LOG_CTX(kLogError, context_, "ParsePacket failed in seq %d, ts %u, ret %d", p.sequenceNumber, p.timestamp, r);
    return r;
  }
  p.nalType = info.nalType;
  p.isKey = info.isKey;
  p.firstPacket = info.firstPacket;
  p.firstMb = info.firstMb;
  if (p.timeMs == 0) p.timeMs = NowMs(clock_);
  KRTP_LOG_CTX(kLogDebug, context_,
               "insert to jb sn %d, ts %u, type %d, firstPkt %d, firstMb %d, mark %d, recover %d, ref:%u, ssrc %u "
               "pakcetLen %u paddingLen %u extLen %u",
               p.sequenceNumber, p.timestamp, p.nalType, p.firstPacket, p.firstMb, p.marker, recovered, p.refTimestamp,
               p.ssrc, p.length, p.paddingLength, p.extensionLength);
  CriticalSectionScoped lock(&packetLock_);
  size_t at = 0;
  for (size_t i = packets_.size(); i-- > 0;) {
    const int32_t d = SeqDiff16(p.sequenceNumber, packets_[i]->sequenceNumber);
    if (d == 0) {
      packets_[i] = PacketRef(packet.get());  // a duplicate replaces the copy held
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

int32_t JitterBuffer::UpdateFrameList(const PacketRef& packet) {
  const RtpPacket& p = *packet;
  CriticalSectionScoped lock(&frameLock_);
  size_t at = 0;
  for (size_t i = frames_.size(); i-- > 0;) {
    JbFrame& frame = frames_[i];
    if (frame.timestamp == p.timestamp) {
      if (frame.frameType == 0) frame.frameType = frameBuild_->GetFrameType(p);
      // The frame's sequence range covers every packet it has had, with or without FEC.
      ++frame.packetCount;
      if (SeqNewer16(p.sequenceNumber, frame.maxSeq)) frame.maxSeq = p.sequenceNumber;
      if (SeqNewer16(frame.minSeq, p.sequenceNumber)) frame.minSeq = p.sequenceNumber;
      return 0;
    }
    if (TsNewer(p.timestamp, frame.timestamp)) {
      at = i + 1;
      break;
    }
  }
  JbFrame frame;
  frame.timestamp = p.timestamp;
  frame.payloadType = p.payloadType;
  frame.frameType = frameBuild_->GetFrameType(p);
  frame.isMarkLtrf = p.isMarkLtrf;
  frame.ltrfTimestamp = p.ltrfTimestamp;
  frame.isUseLtrf = p.isUseLtrf;
  frame.layerId = p.layerId;
  frame.minSeq = frame.maxSeq = p.sequenceNumber;
  frame.packetCount = 1;
  frames_.insert(frames_.begin() + static_cast<std::ptrdiff_t>(at), std::move(frame));
  KRTP_LOG_CTX(kLogDebug, context_, "new frame ts %u, type %d", p.timestamp, frames_[at].frameType);
  UpdateFrameRate(p.layerId);
  return 0;
}

void JitterBuffer::UpdateFrameRate(uint8_t layerId) {
  ++recvFramesTotal_;
  ++windowCount_;
  ++recvFrames_[layerId & 3];
  const uint64_t now = NowMs(clock_);
  if (windowStart_ == 0) {
    windowStart_ = now;
    return;
  }
  if (frameRate_ == 0 && now != windowStart_) {
    frameRate_ = static_cast<uint32_t>(std::min<uint64_t>(30, windowCount_ * 1000 / (now - windowStart_)));
    return;
  }
  if (now - windowStart_ <= 100) return;
  while (windowFrames_.size() >= 10) {
    windowFrames_.pop_front();
    windowLengths_.pop_front();
  }
  windowFrames_.push_back(windowCount_);
  windowLengths_.push_back(static_cast<uint32_t>(now - windowStart_));
  windowCount_ = 0;
  windowStart_ = now;
  if (frameRateSamples_ == 0) frameRatePeriodStart_ = now;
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
  if (lengthSum != 0) frameRate_ = static_cast<uint32_t>(framesSum * 1000 / lengthSum);
}

void JitterBuffer::CalcJitterValue(const RtpPacket& packet) {
  if (!jitterEstimate_) {
    KRTP_LOG_CTX(kLogError, context_, "m_jitterEstimate == nullptr");
    return;
  }
  if (lastSendTime_ == 0 && lastArrival_ == 0) {
    lastSendTime_ = packet.sendTime;
    lastArrival_ = packet.timeMs & 0xFFFFFFFF;
    jitterTarget_ = jitterEstimate_->PeakTarget();
    return;
  }
  const uint32_t arrival = static_cast<uint32_t>(packet.timeMs);
  const int32_t d = static_cast<int32_t>((arrival - static_cast<uint32_t>(lastArrival_)) -
                                         static_cast<uint32_t>(SeqDiff32(packet.sendTime, lastSendTime_)));
  accumulatedDelay_ += d;
  jitterEstimate_->Update(d);
  jitterEstimate_->PeakUpdate(accumulatedDelay_, false);
  lastSendTime_ = packet.sendTime;
  lastArrival_ = arrival;
  jitterTarget_ = jitterEstimate_->PeakTarget();
}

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
  if (d < 0) d = 0;
  buildIntervalEstimate_->PeakUpdate(d, false);
  buildIntervalEstimate_->Update(d);
  lastCompleteBuildMs_ = now;
  buildIntervalTarget_ = buildIntervalEstimate_->PeakTarget();
}

// ---------------------------------------------------------------------------------------------------------
// Building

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

PacketList JitterBuffer::CopyRange(const Range& range) const {
  PacketList copy;
  copy.reserve(range.end - range.begin);
  for (size_t i = range.begin; i < range.end; ++i) copy.emplace_back(packets_[i].get());
  return copy;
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
  const PacketList copy = CopyRange(range);
  const int32_t code = frameBuild_->CheckFrame(copy, allowMissingMarker, checkReferences);
  if (packets_[range.begin]->timestamp == buildStartTs_) lastCheckResult_ = code;
  return code == kFrameComplete;
}

bool JitterBuffer::IsFrameTimeout(const Range& range) {
  uint64_t latest = 0;
  for (size_t i = range.begin; i < range.end; ++i) latest = std::max(latest, packets_[i]->timeMs);
  const uint64_t now = NowMs(clock_);
  const double wait = std::max(1.5 * buildIntervalTarget_, 100.0);
  if ((okNum_ == 0 && now - lastOutputMs_ >= 100) || static_cast<double>(now) > static_cast<double>(latest) + wait) {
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
  if (forced && timestamp == buildStartTs_) forced = false;
  const bool complete = !forced && IsFrameComplete(range, true);
  if (!complete && !forced) return false;
  PacketList taken = CopyRange(range);
  JbFrame* frame = FindFrame(buildStartTs_);
  if (frame != nullptr && frame->built) KRTP_LOG_CTX(kLogWarn, context_, "Ops! Frame build, ts %u", buildStartTs_);
  if (frame != nullptr && complete && policy_ == 0) {
    KrtpFrameInfo info;
    info.timestamp = frame->timestamp;
    const int32_t built = frameBuild_->BuildFrame(taken, info, true, &frame->data);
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
  frame.paramSetsOnly = frameBuild_->parameterSetFrame();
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
  if (!found) return false;
  KRTP_LOG_CTX(kLogDebug, context_, "Force to build on key frame or useltrf %u, last %u.", target, lastBuildTs_);
  return ForceBuildTo(target);
}

bool JitterBuffer::FrameForceOut4Structure() {
  CriticalSectionScoped frames(&frameLock_);
  CriticalSectionScoped lock(&packetLock_);
  size_t index = 0;
  if (!GetBuildFrameStart(&index)) return false;
  for (int examined = 0; examined < 3 && index < packets_.size(); ++examined) {
    const Range range = FrameRange(index);
    index = range.end;
    const RtpPacket& first = *packets_[range.begin];
    if (first.isKey) break;
    if (IsFrameComplete(range, false) && IsFrameTimeout(range) && IsFrameComplete(range, true)) {
      KRTP_LOG_CTX(kLogInfo, context_, "Force to build on frame structure %u, last %u.", first.timestamp, lastBuildTs_);
      return ForceBuildTo(first.timestamp);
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
    frames_.erase(it);
    --count;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Release

bool JitterBuffer::Newer(const JbFrame& frame, uint32_t timestamp, uint16_t seq) const {
  return TsNewer(frame.timestamp, timestamp) && SeqNewer16(frame.minSeq, seq);
}

JbFrame* JitterBuffer::GetOutputFrame() {
  for (JbFrame& frame : frames_) {
    if (frame.output) continue;
    if (!haveOutput_ || Newer(frame, lastOutputTs_, lastOutputSeq_)) return &frame;
  }
  return nullptr;
}

int32_t JitterBuffer::Jitter() const { return std::max(buildIntervalTarget_, jitterTarget_.load()); }

JbFrame* JitterBuffer::FrameContinuousOutput(bool* taken) {
  *taken = false;
  JbFrame* frame = GetOutputFrame();
  if (frame == nullptr) return nullptr;
  if (!frame->built && haveBuild_ && TsNewer(lastBuildTs_, frame->timestamp) &&
      SeqNewer16(lastBuildSeq_, frame->maxSeq)) {
    KRTP_LOG_CTX(kLogWarn, context_, "Ops! Not expected, ts %u", frame->timestamp);
    frame->built = 1;
    frame->ok = 0;
    ++buildNum_;
    ++failedBuilds_;
  }
  bool release = false;
  if (policy_ == 1) {
    release = frame->built != 0;
  } else {
    release = CanFrameOut(frame);
  }
  if (!release) return nullptr;
  *taken = true;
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
    frame->spedUp = spedUp_;
  }
  UpdateFrameInfoAfterOutput(*frame);
  return frame;
}

bool JitterBuffer::CanFrameOut(JbFrame*& frame) {
  const uint64_t now = NowMs(clock_);
  if (!canOutCalled_) {
    canOutCalled_ = true;
    lastOutputMs_ = now;
    return false;
  }
  const int32_t jitter = Jitter();
  const uint32_t delay = std::min<uint32_t>(static_cast<uint32_t>(std::max(jitter, 0)), kMaxDelayMs);
  const uint32_t protect = std::max<uint32_t>(1, frameRate_ * delay / 1000);
  bool speedUp = false;
  if (policy_ == 0) {
    // A frame of parameter sets alone reaches the decoder through the depacketiser's cache.
    while (frame->paramSetsOnly && frame->built) {
      JbFrame* next = nullptr;
      for (size_t i = 0; i + 1 < frames_.size(); ++i) {
        if (&frames_[i] == frame) next = &frames_[i + 1];
      }
      if (next == nullptr || !next->built) break;
      UpdateFrameInfoAfterOutput(*frame);
      frame = next;
    }
  }
  int32_t interval =
      okNum_ > protect && frameRate_ != 0 ? CalcQuickInterval(&speedUp) : CalcNormalInterval(protect, frame->timestamp);
  interval = SmoothInterval(interval);
  bool release = false;
  if (frame->ok && frame->built) {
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
  const uint32_t tsGap = haveOutput_ ? (timestamp - lastOutputTs_) / 90 : 0;
  const int32_t fr = static_cast<int32_t>(frameRate_);
  if (fr < 6 && okNum_ > 5) return static_cast<int32_t>(1000 / okNum_);
  const int32_t base = (Jitter() + 1000) / (fr + 1);
  if (fr > 7 && okNum_ < protect) {
    const int32_t slow = std::max({fr - 5, static_cast<int32_t>(fr * 0.9), 1});
    return LimitIntervalByOkNum(1000 / slow, okNum_);
  }
  if (okNum_ == 0) return base;
  int32_t r = std::min(static_cast<int32_t>(tsGap), base);
  const uint32_t floor = fr != 0 ? 1000 / static_cast<uint32_t>(fr) : 1000;
  r = static_cast<int32_t>(std::max(static_cast<uint32_t>(r), floor));
  const uint32_t sum = okNum_ + static_cast<uint32_t>(fr);
  const int32_t q = static_cast<int32_t>(1000 / (sum != 0 ? sum : 1));
  return r > 150 && q >= 1 && q <= 150 ? q : r;
}

int32_t JitterBuffer::CalcQuickInterval(bool* speedUp) {
  const int32_t fr = static_cast<int32_t>(frameRate_);
  const int32_t jitter = Jitter();
  const int32_t ok = static_cast<int32_t>(okNum_);
  int32_t t = ((fr - ok * 1000 / (jitter + 1)) * 1000) / (fr * fr) + 1000 / fr;
  const double v = jitter > 2500 ? 2500 : jitter + 100;
  const int32_t fast = std::max(1, std::min(fr + 3, static_cast<int32_t>(fr * 1.2)));
  int32_t faster = std::max(1, std::min(fr + 5, static_cast<int32_t>(fr * 1.25)));
  const double excess = ok - fr * v / 1000.0;
  const int32_t threshold = frameRateAvg10s_ <= 10 ? 0 : frameRateAvg10s_ <= 20 ? 10 : 20;
  *speedUp = excess >= 1.0 && !dataChannel_ && fr > threshold;
  if (*speedUp && spedUp_) {
    *speedUp = false;
    faster = std::max(1, std::min(fr + 8, static_cast<int32_t>(fr * 1.5)));
  }
  const int32_t slow = std::max({fr - 5, static_cast<int32_t>(fr * 0.67), 1});
  if (t < 0) {
    t = 1000 / faster;
  } else {
    t = std::min(std::max(t, 1000 / fast), 1000 / slow);
  }
  return LimitIntervalByOkNum(t, okNum_);
}

int32_t JitterBuffer::SmoothInterval(int32_t interval) {
  const uint64_t now = NowMs(clock_);
  while (!intervalHistory_.empty() && now - intervalHistory_.front().timeMs > 499) intervalHistory_.pop_front();
  intervalHistory_.push_back({now, interval});
  int64_t sum = 0;
  for (const IntervalSample& s : intervalHistory_) sum += s.interval;
  return static_cast<int32_t>(sum / static_cast<int64_t>(intervalHistory_.size()));
}

bool JitterBuffer::IsOutputDue(int32_t frameType, int32_t interval, bool speedUp) {
  const uint64_t now = NowMs(clock_);
  if (!firstOutput_ && frameType == kKrtpFrameKey) interval = 0;
  const uint64_t due = lastOutputMs_ + static_cast<uint64_t>(std::max(interval, 0));
  bool tryQuick = true;
  if (now < due) {
    if (speedUp && now >= lastOutputMs_ + 3) {
      tryQuick = true;
    } else if (dataChannel_) {
      tryQuick = speedUp;
    } else {
      return false;
    }
  }
  if (tryQuick && speedUp && frameRate_ > 0) {
    const uint64_t step = std::min<uint64_t>(100, std::max<uint64_t>(25, 1000 / (frameRate_ + 1)));
    if (now - lastPacedOutputMs_ < step) {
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
  for (size_t i = range.begin; i < range.end; ++i) {
    const PacketRef& packet = packets_[i];
    if (IsFecClass(*packet)) continue;
    void* block = ExtMalloc(sizeof(RtpPacket));
    if (block == nullptr) {
      KRTP_LOG_CTX(kLogError, context_, "ExtMalloc failed, seq %d, ts %u", packet->sequenceNumber, packet->timestamp);
      continue;
    }
    RtpPacket* copy = new (block) RtpPacket();
    CopyRtpPacket(*packet, *copy);
    ++outputSeq_;
    KRTP_LOG_CTX(kLogInfo, context_, "Change seq %d to %d, ts %u", copy->sequenceNumber, outputSeq_, copy->timestamp);
    copy->sequenceNumber = outputSeq_;
    PutBE16(copy->data + 2, outputSeq_);
    KrtpOutputPacket out;
    out.data = copy->data;
    out.size = copy->length;
    out.length = copy->length;
    if (output_ != nullptr) {
      output_->OnPacket(ids_, out);
    } else {
      ExtFree(block);
    }
  }
}

void JitterBuffer::PacketContinuousOutput() {
  CriticalSectionScoped lock(&packetLock_);
  size_t start = 0;
  while (start < packets_.size() && haveOutput_ && !SeqNewer16(packets_[start]->sequenceNumber, lastOutputSeq_)) {
    ++start;
  }
  if (start >= packets_.size()) return;
  const uint64_t now = NowMs(clock_);
  if (haveOutput_ && !IsNextSeq(lastOutputSeq_, packets_[start]->sequenceNumber)) {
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

void JitterBuffer::CheckCompleteKeyFrame() {
  CriticalSectionScoped lock(&packetLock_);
  for (size_t i = packets_.size(); i-- > 0;) {
    const RtpPacket& p = *packets_[i];
    if (haveOutput_ && !SeqNewer16(p.sequenceNumber, lastOutputSeq_)) return;
    if (!p.isKey) continue;
    const Range range = FrameRange(i);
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
      contiguous = static_cast<int32_t>(range.begin - first) == SeqDiff16(keySeq, lastOutputSeq_) - 1;
    } else {
      for (size_t k = 1; k <= range.begin && contiguous; ++k) {
        contiguous = IsNextSeq(packets_[k - 1]->sequenceNumber, packets_[k]->sequenceNumber);
      }
    }
    if (contiguous) return;
    const uint16_t from = haveOutput_ ? lastOutputSeq_ : packets_.front()->sequenceNumber;
    haveOutput_ = haveBuild_ = true;
    lastOutputSeq_ = lastBuildSeq_ = static_cast<uint16_t>(keySeq - 1);
    if (range.begin > 0) lastOutputTs_ = lastBuildTs_ = packets_[range.begin - 1]->timestamp;
    KRTP_LOG_CTX(kLogInfo, context_, "Clean Packets from %d to %d.", from, keySeq);
    packets_.erase(packets_.begin(), packets_.begin() + static_cast<std::ptrdiff_t>(range.begin));
    return;
  }
}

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
    KRTP_LOG_CTX(kLogError, context_, "Reinit JB because of too many frames, lastBuild %u", lastBuildTs_);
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
    for (uint32_t i = 0; i <= kMaxFrames; ++i) {
      KrtpFrameInfo info;
      std::vector<uint8_t> bytes;
      bool taken = false;
      {
        CriticalSectionScoped lock(&frameLock_);
        JbFrame* frame = FrameContinuousOutput(&taken);
        if (frame != nullptr && policy_ == 0) {
          bytes = std::move(frame->data);
          info.data = bytes.data();
          info.bufSize = info.length = frame->length;
          info.timestamp = frame->timestamp;
          info.payloadType = frame->payloadType;
          info.frameType = frame->frameType;
          info.spedUp = frame->spedUp;
          info.isMarkLtrf = frame->isMarkLtrf;
          info.ltrfTimestamp = frame->ltrfTimestamp;
          info.isUseLtrf = frame->isUseLtrf;
          info.nri = frame->layerId;
        }
      }
      if (!taken) break;
      if (info.data != nullptr && output_ != nullptr) output_->OnFrame(ids_, info);
      if (policy_ == 0 && info.data != nullptr) break;  // one paced frame per run
    }
  }
  if (now - lastStatisticsMs_ >= kStatisticsPeriodMs) RecordStatistics(now);
}

void JitterBuffer::RecordStatistics(uint64_t now) {
  lastStatisticsMs_ = now;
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
  packetsReceived_ = packetsRecovered_ = packetsMedia_ = packetsFec_ = 0;
}

int32_t JitterBuffer::GetFrame(KrtpFrameInfo& out) {
  if (policy_ != 3) {
    KRTP_LOG_CTX(kLogError, context_, "Not supported, policy %d", policy_);
    return -1;
  }
  if (!frameBuild_) return 0;
  BuildPass();
  CriticalSectionScoped frames(&frameLock_);
  JbFrame* frame = nullptr;
  for (uint32_t i = 0; i <= kMaxFrames && frame == nullptr; ++i) {
    bool taken = false;
    frame = FrameContinuousOutput(&taken);
    if (!taken) return 0;
  }
  if (frame == nullptr) return 0;
  out.timestamp = frame->timestamp;
  out.payloadType = frame->payloadType;
  out.frameType = frame->frameType;
  out.rotation = 0;
  out.spedUp = frame->spedUp;
  out.isMarkLtrf = frame->isMarkLtrf;
  out.ltrfTimestamp = frame->ltrfTimestamp;
  out.isUseLtrf = frame->isUseLtrf;
  out.nri = frame->layerId;
  CriticalSectionScoped lock(&packetLock_);
  const size_t start = FindFrameStart(frame->timestamp);
  const PacketList copy = CopyRange(FrameRange(start));
  if (out.data == nullptr) {
    const uint32_t size = frameBuild_->GetFrameSize(copy, true);
    out.data = size != 0 ? static_cast<uint8_t*>(ExtMalloc(size)) : nullptr;
    out.bufSize = out.data != nullptr ? size : 0;
  }
  const int32_t r = copy.empty() ? kBuildNothing : frameBuild_->BuildFrame(copy, out, true);
  if (r < 0) {
    KRTP_LOG_CTX(kLogError, context_, "Build failed ts %u", frame->timestamp);
    return -2;
  }
  KRTP_LOG_CTX(kLogDebug, context_, "Get frame ts %u, okNum %d, buildNum %d", frame->timestamp, okNum_, buildNum_);
  return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Loss repair

size_t JitterBuffer::GetNackStart() const {
  size_t start = packets_.size();
  for (size_t i = packets_.size(); i-- > 0;) {
    const RtpPacket& p = *packets_[i];
    if (p.isKey) {
      return FrameRange(i).begin;
    }
    if (haveBuild_ && !TsNewer(p.timestamp, lastBuildTs_)) return i + 1;
    if (haveBuild_ && !SeqNewer16(p.sequenceNumber, lastBuildSeq_)) {
      KRTP_LOG_CTX(kLogWarn, context_, "Not expected, ts %u, seq %d", p.timestamp, p.sequenceNumber);
      return i + 1;
    }
    start = i;
  }
  return start;
}

int32_t JitterBuffer::GetLostPacketSn(std::vector<uint16_t>& lost) {
  lost.clear();
  CriticalSectionScoped lock(&packetLock_);
  const size_t start = GetNackStart();
  if (start >= packets_.size()) return 0;
  const int32_t span = SeqDiff16(packets_.back()->sequenceNumber, packets_[start]->sequenceNumber) + 1;
  const int32_t limit = dataChannel_ ? 1000 : 450;
  if (span > limit) {
    const uint64_t now = NowMs(clock_);
    if (now - lastTooManyWarningMs_ > 100) {
      lastTooManyWarningMs_ = now;
      KRTP_LOG_CTX(kLogWarn, context_, "Too many packets %d, current %d", span, packets_[start]->sequenceNumber);
    }
    return -1;
  }
  for (size_t i = std::max<size_t>(start, 1); i < packets_.size(); ++i) {
    const uint16_t previous = packets_[i - 1]->sequenceNumber;
    const int32_t d = SeqDiff16(packets_[i]->sequenceNumber, previous);
    if (d <= 1) continue;
    for (int32_t k = 1; k < d && lost.size() < kMaxNackEntries; ++k) {
      lost.push_back(static_cast<uint16_t>(previous + k));
    }
    if (lost.size() >= kMaxNackEntries) break;
  }
  return 0;
}

void JitterBuffer::FecDecProcess(const PacketRef& packet) {
  if (fec_ == nullptr) return;
  FecGroupInfo record;
  uint32_t length = packet->length;
  if (fec_->UpdateFecInfo(packet->data, &length, *packet, record) != 0) return;
  packet->isFec = record.isFec;
  UpdateFrameFecInfo(record, packet->sequenceNumber, packet->timestamp);
  // The sliding-window scheme decodes only through its own group gate, which this buffer does not run.
  if (fecType_ == 2) record.needDecode = 0;
  if (!record.needDecode) return;
  PacketList recovered;
  int32_t r = 0;
  {
    CriticalSectionScoped lock(&packetLock_);
    r = fec_->Process(packets_, recovered, record);
  }
  if (r == -10) {
    KRTP_LOG_CTX(kLogError, context_, "Fec process error.");
    recovered.clear();
    if (event_ != nullptr) event_->OnJbEvent();
    return;
  }
  for (PacketRef& out : recovered) {
    if (!out || out->length == 0 || rtpReceiver_ == nullptr) continue;
    uint8_t bytes[kRtpPacketBytes];
    const uint32_t size = std::min(out->length, kRtpPacketBytes);
    std::memcpy(bytes, out->data, size);
    out->timeMs = 0;
    if (rtpReceiver_->InputPacket(bytes, size, *out) != 0) continue;
    if (UpdateJBList(out, true) != 0) continue;
    FecGroupInfo again;
    uint32_t againLength = out->length;
    if (fec_->UpdateFecInfo(out->data, &againLength, *out, again) == 0) {
      UpdateFrameFecInfo(again, out->sequenceNumber, out->timestamp);
    }
  }
}

bool JitterBuffer::AddNewFrameFecInfo(const FecGroupInfo& record, JbFrame& frame, bool* overlaps) {
  *overlaps = InSeqRange(record.firstSn, frame.minSeq, frame.maxSeq) ||
              (SeqDiff16(record.firstSn, frame.minSeq) <= 0 && SeqDiff16(record.lastSn, frame.minSeq) >= 0);
  if (!*overlaps) return true;
  for (size_t i = 0; i < frame.fecGroups.size(); ++i) {
    if (frame.fecGroups[i].info.firstSn == record.firstSn) {
      frame.currentGroup = i;
      return true;
    }
  }
  if (frame.fecGroups.size() >= kMaxFecGroups) return false;
  JbFecGroup group;
  group.info = record;
  group.info.infoValid = 1;
  group.info.needDecode = 0;
  group.startsAtOrBeforeFrame = record.firstSn <= frame.minSeq;
  // Kept in order of their first sequence number.
  auto at = std::find_if(frame.fecGroups.begin(), frame.fecGroups.end(),
                         [&](const JbFecGroup& g) { return SeqDiff16(g.info.firstSn, record.firstSn) > 0; });
  frame.currentGroup = static_cast<size_t>(at - frame.fecGroups.begin());
  frame.fecGroups.insert(at, group);
  return true;
}

void JitterBuffer::UpdateFrameFecInfo(FecGroupInfo& record, uint16_t s, uint32_t t) {
  CriticalSectionScoped frames(&frameLock_);
  uint32_t span = 0;
  for (size_t i = frames_.size(); i-- > 0;) {
    JbFrame& frame = frames_[i];
    if (TsNewer(t, frame.timestamp)) break;
    bool haveCurrent = false;
    if (record.isFec) {
      record.infoValid = 1;
      bool overlaps = false;
      if (!AddNewFrameFecInfo(record, frame, &overlaps)) {
        KRTP_LOG_CTX(kLogInfo, context_, "err fecGroupNum");
        break;
      }
      if (overlaps) ++span;
      haveCurrent = overlaps;
    } else if (!frame.fecGroups.empty() && frame.fecGroups.front().info.infoValid) {
      for (size_t g = 0; g < frame.fecGroups.size(); ++g) {
        const FecGroupInfo& info = frame.fecGroups[g].info;
        if (!InSeqRange(s, info.firstSn, info.lastSn)) continue;
        record.infoValid = 1;
        record.mediaCount = info.mediaCount;
        record.firstSn = info.firstSn;
        record.lastSn = info.lastSn;
        record.groupSeq = info.groupSeq;
        record.fecCount = info.fecCount;
        frame.currentGroup = g;
        haveCurrent = true;
        break;
      }
    }
    if (!haveCurrent || !InSeqRange(s, frame.minSeq, frame.maxSeq)) continue;
    JbFecGroup& group = frame.fecGroups[frame.currentGroup];
    if (group.received == 0) {
      CriticalSectionScoped lock(&packetLock_);
      for (const PacketRef& p : packets_) {
        if (!TsNewer(t, p->timestamp) && InSeqRange(p->sequenceNumber, group.info.firstSn, group.info.lastSn)) {
          ++group.received;
        }
      }
    } else {
      ++group.received;
    }
    if (!record.needDecode && record.infoValid && group.info.mediaCount != 0 &&
        group.received >= group.info.mediaCount) {
      record.needDecode = 1;
      break;
    }
  }
  largestGroupSpan_ = std::min(kMaxGroupSpan, std::max(largestGroupSpan_, span));
}

// ---------------------------------------------------------------------------------------------------------

void JitterBuffer::GetStatistics(KrtpJbStatistics& statistics) {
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
  if (frameBuild_) {
    FrameRefStatistics ref;
    frameBuild_->GetRefStatistics(ref);
    const uint32_t values[6] = {ref.refErrorTotal,  ref.invalidPocCount,  ref.lostKeyCount,
                                ref.largeDiffCount, ref.refNotExistCount, ref.otherErrorCount};
    std::copy(std::begin(values), std::end(values), statistics.refErrors);
  }
}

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
  jitterEstimate_->Reset();
  buildIntervalEstimate_->Reset();
  if (frameBuild_) frameBuild_->Reset();
}

}  // namespace krtp

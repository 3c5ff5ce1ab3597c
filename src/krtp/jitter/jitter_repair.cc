// Loss repair: the NACK list and FEC recovery with its group gate.
#include "krtp/jitter/jitter_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "krtp/jitter/jitter_internal.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp {

using namespace jb;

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
  // The stream's first packets have nothing in front of them to show that they are missing: while nothing
  // has been built, a first packet held that belongs to a key frame but does not start it (its parameter
  // sets were lost) has the packet right in front of it asked for too, and once that one is in, the next.
  // Only that one surely was sent: a number in front of the stream's first packet is one the sender never
  // had, and a sender asked for a packet it does not hold takes it as lost for good and codes a key frame.
  const RtpPacket& first = *packets_.front();
  if (start == 0 && !haveBuild_ && !haveOutput_ && first.isKey && !first.firstPacket && lost.size() < kMaxNackEntries) {
    lost.push_back(static_cast<uint16_t>(first.sequenceNumber - 1));
  }
  return 0;
}

namespace {

constexpr uint32_t kRersGroupModulo = 4095;
constexpr uint16_t kRersNoGroup = 0xFFFF;
constexpr uint32_t kRersRowCount = 24;
constexpr uint64_t kRersStartTimeoutMs = 2000;
// Groups known beyond a missing or undecodable one before the gate stops waiting for it.
constexpr uint32_t kRersGroupsBeforeSkip = 6;
// Decodes one arrival may set off: each decoded group can make the next one decodable.
constexpr int kRersDecodesPerPacket = 9;

// a - b of 12-bit group numbers, the nearer way round.
int32_t RersSeqDiff(uint32_t a, uint32_t b) {
  const int32_t d = static_cast<int32_t>((a + kRersGroupModulo - b % kRersGroupModulo) % kRersGroupModulo);
  return d > static_cast<int32_t>(kRersGroupModulo / 2) ? d - static_cast<int32_t>(kRersGroupModulo) : d;
}

uint16_t RersNext(uint32_t seq, int32_t step) {
  return static_cast<uint16_t>((seq + kRersGroupModulo + step) % kRersGroupModulo);
}

}  // namespace

bool JitterBuffer::ClassifyFec(RtpPacket& packet, FecGroupInfo& record) {
  if (fec_ == nullptr) return false;
  uint32_t length = packet.length;
  if (fec_->UpdateFecInfo(packet.data, &length, packet, record) != 0) return false;
  packet.isFec = record.isFec;
  return true;
}

void JitterBuffer::FecDecProcess(FecGroupInfo& record, uint16_t seq, uint32_t timestamp) {
  UpdateFrameFecInfo(record, seq, timestamp);
  if (fecType_ != kKrtpFecRers) {
    if (record.needDecode) DecodeGroup(record);
    return;
  }
  // The sliding window must see every group once and in order, so the gate, not the arrival, picks the
  // group to decode.
  for (int i = 0; i < kRersDecodesPerPacket; ++i) {
    FecGroupInfo next;
    RersCheck(next);
    bool keyRequest = false;
    {
      CriticalSectionScoped frames(&frameLock_);
      keyRequest = std::exchange(rersKeyRequest_, false);
    }
    if (keyRequest && event_ != nullptr) event_->OnJbEvent();
    if (!next.needDecode || !DecodeGroup(next)) break;
    CriticalSectionScoped frames(&frameLock_);
    if (next.lastDecodedTs != 0 && !TsNewer(rersLastDecodedTs_, next.lastDecodedTs)) {
      rersLastDecodedTs_ = next.lastDecodedTs;
    }
  }
}

bool JitterBuffer::DecodeGroup(FecGroupInfo& record) {
  // The list of rebuilt packets keeps its store between groups; it is taken and given back under the packet
  // lock.
  PacketList recovered;
  int32_t r = 0;
  {
    CriticalSectionScoped lock(&packetLock_);
    recovered.swap(recoveredStore_);
    r = fec_->Process(packets_, recovered, record);
  }
  auto keep = [&] {
    recovered.clear();
    CriticalSectionScoped lock(&packetLock_);
    if (recovered.capacity() > recoveredStore_.capacity()) recovered.swap(recoveredStore_);
  };
  if (r == -10) {
    KRTP_LOG_CTX(kLogError, context_, "Fec process error.");
    keep();
    if (event_ != nullptr) event_->OnJbEvent();
    return false;
  }
  for (PacketRef& out : recovered) {
    if (!out || out->length == 0 || rtpReceiver_ == nullptr) continue;
    uint8_t bytes[kRtpPacketBytes];
    const uint32_t size = std::min(out->length, kRtpPacketBytes);
    std::memcpy(bytes, out->data, size);
    out->timeMs = 0;
    if (rtpReceiver_->InputPacket(bytes, size, *out) != 0) continue;
    // As for a received packet: classified before the list shares it.
    FecGroupInfo again;
    const bool classified = ClassifyFec(*out, again);
    if (UpdateJBList(out, true) != 0) continue;
    if (classified) UpdateFrameFecInfo(again, out->sequenceNumber, out->timestamp);
  }
  keep();
  return true;
}

void JitterBuffer::RersCheck(FecGroupInfo& record) {
  record.needDecode = 0;
  CriticalSectionScoped frames(&frameLock_);
  RersNoteOutput();
  if (rersWaiting_) {
    if (!RersWaitStart()) return;
    rersWaiting_ = false;
  }
  RersQuery query = RersQueryCompleteFrame(kRersModeExpected, false);
  if (query.wait) query = RersQueryCompleteFrame(kRersModeKeyFrame, false);
  // No key frame to restart on: a group that stays missing or undecodable is given up once more than a few
  // groups wait behind it.
  if (query.wait && RersCountGroups() > kRersGroupsBeforeSkip) query = RersQueryCompleteFrame(kRersModeExpected, true);
  if (query.wait) return;
  if (rersLast_ != kRersNoGroup && RersSeqDiff(query.groupSeq, rersLast_) <= 0) return;  // taken already
  rersLast_ = query.groupSeq;
  record.isFec = 1;
  record.infoValid = 1;
  record.firstSn = query.firstSn;
  record.lastSn = query.lastSn;
  record.mediaCount = query.k;
  record.fecCount = record.parityCount = query.m;
  record.groupSeq = query.groupSeq;
  record.reinitWindow = query.reinitWindow;
  record.groupIndex = query.groupIndex;
  record.prevK = query.prevK;
  record.prevM = query.prevM;
  record.needDecode = 1;
}

// Decoding starts at a key frame whose first group can be decoded; the code restarts there.
bool JitterBuffer::RersWaitStart() {
  for (const JbFrame& frame : frames_) {
    if (frame.frameType != kKrtpFrameKey || frame.fecGroups.empty()) continue;
    if (rersStarted_ && TsNewer(rersLastDecodedTs_, frame.timestamp)) continue;
    // The decoder sees every group once: starting again goes on after the groups it was given.
    if (rersStarted_ && !TsNewer(frame.timestamp, rersTakenTs_)) continue;
    const JbFecGroup& first = frame.fecGroups.front();
    if (first.info.mediaCount == 0 || first.received < first.info.mediaCount) continue;
    rersStarted_ = true;
    rersLastDecodedTs_ = frame.timestamp;
    rersTakenTs_ = frame.timestamp;
    rersExpected_ = static_cast<uint16_t>(first.info.groupSeq % kRersGroupModulo);
    rersLast_ = kRersNoGroup;
    return true;
  }
  const uint64_t now = NowMs(clock_);
  if (firstPacketSeen_ && now - firstPacketMs_ > kRersStartTimeoutMs && now - rersKeyRequestMs_ >= 1000) {
    rersKeyRequestMs_ = now;
    rersKeyRequest_ = true;
  }
  return false;
}

JitterBuffer::RersQuery JitterBuffer::RersQueryCompleteFrame(int32_t mode, bool skip) {
  size_t index = 0;
  const JbFrame* start = RersFindStartFrame(mode, &index);
  if (start != nullptr) return RersJudgeGroup(*start, index, skip);
  if (mode != kRersModeExpected) return RersQuery{};
  // The expected group left no record: the nearest group ahead of it tells what to do.
  const JbFrame* aheadFrame = nullptr;
  size_t aheadIndex = 0;
  int32_t aheadBy = 0;
  for (const JbFrame& frame : frames_) {
    for (size_t i = 0; i < frame.fecGroups.size(); ++i) {
      const int32_t d = RersSeqDiff(frame.fecGroups[i].info.groupSeq, rersExpected_);
      if (d > 0 && (aheadFrame == nullptr || d < aheadBy)) {
        aheadFrame = &frame;
        aheadIndex = i;
        aheadBy = d;
      }
    }
  }
  if (aheadFrame == nullptr) return RersQuery{};
  return RersFillMissingGroup(*aheadFrame, aheadIndex, skip);
}

// The expected group: the oldest frame holding it. The key frame: the newest key frame whose first group
// starts with it, where the sender restarted its code, so that nothing older is needed to decode it.
const JbFrame* JitterBuffer::RersFindStartFrame(int32_t mode, size_t* index) const {
  if (mode == kRersModeKeyFrame) {
    for (size_t f = frames_.size(); f-- > 0;) {
      const JbFrame& frame = frames_[f];
      if (frame.frameType != kKrtpFrameKey || frame.fecGroups.empty()) continue;
      // Judged now, as a resent first packet lowers the frame's first sequence number after the group came.
      if (SeqDiff16(frame.fecGroups.front().info.firstSn, frame.minSeq) > 0) continue;
      *index = 0;
      return &frame;
    }
    return nullptr;
  }
  for (const JbFrame& frame : frames_) {
    if (RersFindGroupEntry(frame, rersExpected_, index)) return &frame;
  }
  return nullptr;
}

bool JitterBuffer::RersFindGroupEntry(const JbFrame& frame, uint16_t groupSeq, size_t* index) {
  for (size_t i = 0; i < frame.fecGroups.size(); ++i) {
    if (RersSeqDiff(frame.fecGroups[i].info.groupSeq, groupSeq) == 0) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Counts the distinct groups known ahead of the expected one: those that wait for it. Groups span frames both
// ways (a key frame carries several, a group covers several small frames), so they are counted themselves
// rather than estimated from the frames behind.
uint32_t JitterBuffer::RersCountGroups() const {
  std::vector<uint16_t> seen;
  for (const JbFrame& frame : frames_) {
    for (const JbFecGroup& group : frame.fecGroups) {
      const uint16_t seq = static_cast<uint16_t>(group.info.groupSeq);
      if (RersSeqDiff(seq, rersExpected_) > 0 && std::find(seen.begin(), seen.end(), seq) == seen.end()) {
        seen.push_back(seq);
      }
    }
  }
  return static_cast<uint32_t>(seen.size());
}

// The expected group left no record (all its FEC packets were lost). The group after it tells its size,
// so its range is rebuilt and its media go into the window; a group that restarts the code needs nothing
// before it.
JitterBuffer::RersQuery JitterBuffer::RersFillMissingGroup(const JbFrame& frame, size_t index, bool skip) {
  const FecGroupInfo& found = frame.fecGroups[index].info;
  const bool adjacent = RersSeqDiff(found.groupSeq, rersExpected_) == 1;
  const bool tooMany = skip && RersCountGroups() > kRersGroupsBeforeSkip;
  if (found.reinitWindow != 0) {
    if (!adjacent && !tooMany) return RersQuery{};
    rersExpected_ = static_cast<uint16_t>(found.groupSeq);
    KRTP_LOG_CTX(kLogInfo, context_, "change frameNum to %d", rersExpected_);
    return RersJudgeGroup(frame, index, skip);
  }
  if (found.prevK == 0 || found.prevM == 0) {
    if (tooMany) {
      // Nothing tells where the window went: start again at a key frame.
      rersWaiting_ = true;
      rersKeyRequest_ = true;
    }
    return RersQuery{};
  }
  RersQuery query;
  query.k = found.prevK;
  query.m = found.prevM;
  query.lastSn = static_cast<uint16_t>(found.firstSn - 1);
  query.firstSn = static_cast<uint16_t>(found.firstSn - query.k - query.m);
  query.groupSeq = RersNext(found.groupSeq, -1);
  const RersPacketCount counts = RersCountPackets(query.firstSn, static_cast<uint16_t>(query.firstSn + query.k - 1));
  if (!tooMany && !(adjacent && counts.media >= query.k)) {
    KRTP_LOG_CTX(kLogInfo, context_, "frame %d not arrived and not enouth, wait", rersExpected_);
    return RersQuery{};
  }
  KRTP_LOG_CTX(kLogInfo, context_, "there is too much frame after %d, need to fill empty", rersExpected_);
  rersExpected_ = static_cast<uint16_t>(found.groupSeq);
  query.wait = false;
  return query;
}

JitterBuffer::RersQuery JitterBuffer::RersJudgeFrame(const JbFrame& frame, size_t index, bool skip) {
  const FecGroupInfo& g = frame.fecGroups[index].info;
  RersQuery query;
  if (g.mediaCount == 0) return query;
  const RersPacketCount counts = RersCountPackets(g.firstSn, g.lastSn);
  // A whole group of the frame right after the last output: decoding has come up to that frame.
  if (counts.media >= g.mediaCount && TsNewer(frame.timestamp, rersLastDecodedTs_) && RersFollowsOutput(frame)) {
    rersLastDecodedTs_ = frame.timestamp;
    KRTP_LOG_CTX(kLogInfo, context_, "uitsRERSreturn %u", rersLastDecodedTs_);
  }
  const int32_t present =
      static_cast<int32_t>(counts.media) - static_cast<int32_t>(g.mediaCount) + static_cast<int32_t>(kRersRowCount);
  const bool decode = counts.media >= g.mediaCount || fec_->CanRecover(present, counts.fec) != 0 ||
                      RersQueryNextCompleteFrame(frame, index, counts) ||
                      (skip && RersCountGroups() > kRersGroupsBeforeSkip);
  if (!decode) return query;
  query.firstSn = g.firstSn;
  query.lastSn = g.lastSn;
  query.k = static_cast<uint16_t>(g.mediaCount);
  query.m = static_cast<uint16_t>(g.fecCount);
  query.groupSeq = static_cast<uint16_t>(g.groupSeq);
  query.reinitWindow = g.reinitWindow;
  query.groupIndex = g.groupIndex;
  query.prevK = g.prevK;
  query.prevM = g.prevM;
  query.wait = false;
  return query;
}

// The frame's group `index` is the expected one: when it is to be decoded, the next group is expected. A key
// frame ahead of the expected group restarts the code: its first group becomes the expected one, and nothing
// older is waited for.
JitterBuffer::RersQuery JitterBuffer::RersJudgeGroup(const JbFrame& frame, size_t index, bool skip) {
  if (frame.frameType == kKrtpFrameKey && !frame.fecGroups.empty() && !TsNewer(rersLastDecodedTs_, frame.timestamp) &&
      RersSeqDiff(frame.fecGroups.front().info.groupSeq, rersExpected_) > 0) {
    rersExpected_ = static_cast<uint16_t>(frame.fecGroups.front().info.groupSeq % kRersGroupModulo);
    KRTP_LOG_CTX(kLogInfo, context_, "change frameNum to %d", rersExpected_);
    index = 0;
  }
  if (RersSeqDiff(frame.fecGroups[index].info.groupSeq, rersExpected_) != 0) return RersQuery{};
  const RersQuery query = RersJudgeFrame(frame, index, skip);
  if (query.wait) return query;
  rersTakenTs_ = frame.timestamp;
  rersExpected_ = RersNext(frame.fecGroups[index].info.groupSeq, 1);
  KRTP_LOG_CTX(kLogInfo, context_, "next frameNum to to %d", rersExpected_);
  return query;
}

bool JitterBuffer::RersFollowsOutput(const JbFrame& frame) {
  // The packet output moves the last output under the packet lock alone.
  CriticalSectionScoped lock(&packetLock_);
  return haveOutput_ && IsNextSeq(lastOutputSeq_, frame.minSeq);
}

// A frame right after the last output whose media are all here, up to the packet with the marker, needs no
// repair: decoding has come up to it.
bool JitterBuffer::RersCurrentFrame(const JbFrame& frame, RersQuery& query) {
  if (!RersFollowsOutput(frame)) return false;
  bool whole = false;
  {
    CriticalSectionScoped lock(&packetLock_);
    uint16_t next = frame.minSeq;
    for (const PacketRef& p : packets_) {
      if (SeqDiff16(p->sequenceNumber, frame.minSeq) < 0) continue;
      if (p->sequenceNumber != next || IsFecClass(*p) || SeqDiff16(p->sequenceNumber, frame.maxSeq) > 0) break;
      if (p->marker) {
        whole = true;
        break;
      }
      ++next;
    }
  }
  if (!whole) return false;
  if (TsNewer(frame.timestamp, rersLastDecodedTs_)) {
    rersLastDecodedTs_ = frame.timestamp;
    KRTP_LOG_CTX(kLogInfo, context_, "uitsRERSreturn %u", rersLastDecodedTs_);
  }
  query.wait = true;
  return true;
}

// Every decision first brings the last decoded time stamp up to the frame that goes out next when that one is
// whole, so that a restart never goes back to a key frame already out.
void JitterBuffer::RersNoteOutput() {
  uint16_t next = 0;
  {
    CriticalSectionScoped lock(&packetLock_);
    if (!haveOutput_) return;
    next = static_cast<uint16_t>(lastOutputSeq_ + 1);
  }
  for (const JbFrame& frame : frames_) {
    if (frame.minSeq != next) continue;
    RersQuery query;
    RersCurrentFrame(frame, query);
    return;
  }
}

// Parity of the next group reaches back: with it, what this group lacks may still come back. The next group is
// looked up by its number, in this frame or a later one, as a group may cover several frames.
bool JitterBuffer::RersQueryNextCompleteFrame(const JbFrame& frame, size_t index, RersPacketCount counts) {
  const FecGroupInfo& g = frame.fecGroups[index].info;
  const uint16_t nextSeq = RersNext(g.groupSeq, 1);
  for (const JbFrame& other : frames_) {
    for (const JbFecGroup& next : other.fecGroups) {
      if (next.info.groupSeq != nextSeq || next.info.mediaCount == 0) continue;
      const RersPacketCount more = RersCountPackets(next.info.firstSn, next.info.lastSn);
      if (uint32_t{counts.media} + counts.fec + more.media + more.fec >= g.mediaCount + next.info.mediaCount) {
        KRTP_LOG_CTX(kLogInfo, context_, "Canrecover2 group:%d", nextSeq);
        return true;
      }
      return false;
    }
  }
  return false;
}

JitterBuffer::RersPacketCount JitterBuffer::RersCountPackets(uint16_t first, uint16_t last) {
  RersPacketCount counts;
  CriticalSectionScoped lock(&packetLock_);
  for (size_t i = packets_.size(); i-- > 0;) {
    const RtpPacket& p = *packets_[i];
    if (SeqDiff16(p.sequenceNumber, first) < 0) break;
    if (SeqDiff16(p.sequenceNumber, last) > 0) continue;
    ++(IsFecClass(p) ? counts.fec : counts.media);
  }
  return counts;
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
  // Kept in order of their first sequence number.
  auto at = std::find_if(frame.fecGroups.begin(), frame.fecGroups.end(),
                         [&](const JbFecGroup& g) { return SeqDiff16(g.info.firstSn, record.firstSn) > 0; });
  frame.currentGroup = static_cast<size_t>(at - frame.fecGroups.begin());
  frame.fecGroups.insert(at, group);
  return true;
}

// A media packet learns its group from the frame's records: the first whose range holds it becomes the
// frame's current group.
bool JitterBuffer::FindFrameFecGroup(FecGroupInfo& record, JbFrame& frame, uint16_t seq) {
  for (size_t g = 0; g < frame.fecGroups.size(); ++g) {
    const FecGroupInfo& info = frame.fecGroups[g].info;
    if (!InSeqRange(seq, info.firstSn, info.lastSn)) continue;
    record.infoValid = 1;
    record.mediaCount = info.mediaCount;
    record.firstSn = info.firstSn;
    record.lastSn = info.lastSn;
    record.groupSeq = info.groupSeq;
    record.fecCount = info.fecCount;
    frame.currentGroup = g;
    return true;
  }
  return false;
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
      haveCurrent = FindFrameFecGroup(record, frame, s);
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

}  // namespace krtp

// Loss repair: the NACK list and FEC recovery with its group gate.
#include "krtp/jitter/jitter_buffer.h"

#include <algorithm>
#include <cstring>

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

}  // namespace krtp

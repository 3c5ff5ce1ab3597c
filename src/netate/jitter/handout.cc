// The output side of the jitter buffer: frames leave at a pace set by the measured frame rate, carrying
// the key-frame and loss flags; the build-time statistics set how long a frame may wait. Also the NACK
// list and the counters of the extended report block.
#include <algorithm>
#include <cstring>

#include "netate/jitter/jitter_buffer.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::SeqDiff;
using ovx_rtp::TimeDiff;

constexpr uint32_t kNackWalkPackets = 1000;

}  // namespace

uint32_t OVXVNetATEJitterBuffer::GetFrameSize(int32_t log2_max_frame_num, bool* fir_needed) {
  std::lock_guard lock(mutex_);
  *fir_needed = false;
  _ilog2_max_frame_num = log2_max_frame_num;
  ReadyForBuildFrame(fir_needed);
  const uint32_t now = NetAdaptTimeInMs();
  if (_uiMulFrameNum == 0) {
    _uiLastOutTime = now;
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "_uiMulFrameNum 0");
    return 0;
  }
  const JbFrameList& l = _JbFrameList;
  const NetATEJbFrame* h = l.pHead;
  if (l.uiNum == 0 || h == nullptr) return 0;
  if (_uiLastOutTs == 0) {
    _uiLastOutTs = h->uiTs;
    _uiLastOutTime = now;
  }
  const int32_t fr = static_cast<int32_t>(recvFramerate);
  const int32_t D = static_cast<int32_t>(_uiJitterDelay);
  const int32_t slow = std::max({fr - 5, fr * 2 / 3, 1});
  const int32_t ok_num = static_cast<int32_t>(l.uiOkNum);
  int32_t interval = 0;
  if (ok_num < 2 || _iTargetDelay == 0 || fr == 0) {
    const int32_t d = TimeDiff(h->uiTs, _uiLastOutTs) / 90;
    if (fr == 0 || D <= d) {
      interval = std::min(d, (D + 1000) / (fr + 1));
    } else {
      interval = std::min((D + 1000) / fr, 1000 / slow);
    }
  } else {
    const int32_t ideal = ((fr - ok_num * 1000 / (D + 1)) * 1000) / (fr * fr) + 1000 / fr;
    const int32_t fast = std::min(fr * 4 / 3, fr + 5);
    const int32_t mid = std::min(fr * 6 / 5, fr + 3);
    bool behind = false;
    if (bQrlMode) {
      if (l.uiNum > 5) {
        // Average spacing of the newest frames, at most four pairs.
        int32_t sum = 0, pairs = 0;
        for (const NetATEJbFrame* f = l.pTail; f != nullptr && f->pPrev != nullptr && pairs < 4; f = f->pPrev, ++pairs)
          sum += TimeDiff(f->uiTs, f->pPrev->uiTs) / 90;
        const int32_t a = pairs != 0 ? sum / pairs : 0;
        behind = TimeDiff(now, _uiLastPaceTime) < a;
      }
    } else {
      // Frames that waited for a resend leave together once it came: only what is held beyond the jitter,
      // the time a repair takes and a margin is a backlog.
      const int32_t budget = (D > 2000 ? 2000 : D + 150) + static_cast<int32_t>(RepairTimeMs());
      behind = ok_num - fr * budget / 1000.0 >= 1.0 && bDataChannel == 0;
    }
    if (ideal < 0) {
      interval = 1000 / fast;
    } else if (ideal < 1000 / mid) {
      interval = 1000 / mid;
    } else {
      interval = std::min(ideal, 1000 / slow);
    }
    // Catching up shortens the spacing of the frames; every one of them is still shown.
    if (behind) interval = std::min(interval, 1000 / fast);
  }

  if (h->bOnlyParamSet) {
    if (h->pNext != nullptr && h->pNext->bBuilt) return h->uiFrameLen + h->pNext->uiFrameLen;
    return 0;
  }
  if (h->isFrameOk) {
    if (TimeDiff(now, _uiLastOutTime) < interval && bDataChannel != 1) return 0;
    _uiLastPaceTime = now;
    return h->uiFrameLen;
  }
  if (h->bBuilt) {
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "is error build, framelen %u,pHead->uiTS %u, pHead %p", h->uiFrameLen,
               h->uiTs, static_cast<const void*>(h));
    return h->uiFrameLen;
  }
  return 0;
}

void OVXVNetATEJitterBuffer::GetFrame(uint8_t* buffer, uint32_t* size, NetATEFrameOut* out, uint32_t channel_id) {
  std::lock_guard lock(mutex_);
  const uint32_t capacity = size != nullptr ? *size : 0;
  *out = NetATEFrameOut{};
  if (size) *size = 0;
  NetATEJbFrame* f = _JbFrameList.pHead;
  // Only an assembled frame leaves; what GetFrameSize announced is at the head.
  if (f == nullptr || !f->bBuilt) {
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "getframe null");
    return;
  }
  TakeOldestFrame();
  PushRecent(f);
  const uint32_t now = NetAdaptTimeInMs();
  bool ok = false;
  if (f->bOnlyParamSet) {
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "getframe onlyParamSet firstsn%u lastsn%u\n", f->firSeq, f->endSeq);
  } else {
    if (f->uiFrameLen > f->uiBufSize) {
      NETATE_LOG(*env_, kLogRecv, kLevelWarning, "uiFramelen(%u) > bufsize(%u)", f->uiFrameLen, f->uiBufSize);
      f->uiFrameLen = f->uiBufSize;
    }
    // A frame that does not fit the caller's buffer is not handed out as good.
    if (buffer != nullptr && f->pBuf != nullptr && f->uiFrameLen <= capacity) {
      std::memcpy(buffer, f->pBuf, f->uiFrameLen);
      ok = f->isFrameOk;
      if (size) *size = f->uiFrameLen;
    } else {
      NETATE_LOG(*env_, kLogRecv, kLevelWarning, "memcpy_s error");
    }
    out->uiOk = ok ? 1 : 0;
    out->uiFirNeeded = _bNeedFir ? 1 : 0;
    out->uiPliNeeded = _bJbFullReinit ? 1 : 0;
    out->uiFrameType = f->eFrameType;
    out->ucPayloadType = f->ucPayloadType;
    out->uiTimeStamp = f->uiTs;
    out->usRotation = f->usRotation;
    out->uiGaps = IsGapsAllowed(f->uiTs) ? 1 : 0;
    out->uiFromLongTerm = f->bFromLongTerm ? 1 : 0;
    _uiLastOutTs = f->uiTs;
    _uiLastOutTime = now;
  }

  // The packets of the frame's FEC groups are not asked for again.
  if (f->stFecGroup[0].bValid && _lastOutSeqNum != -1) {
    for (int i = 0; i < f->fecgroupnum; ++i) {
      const JbFecGroup& g = f->stFecGroup[i];
      if (g.bValid && SeqDiff(g.usLastSN, static_cast<uint16_t>(_lastOutSeqNum)) > 0) {
        _lastOutSeqNum = g.usLastSN;
        NETATE_LOG(*env_, kLogRecv, kLevelDebug, "_lastOutSeqNum %d", _lastOutSeqNum);
      }
    }
  }

  if (f->bBuilt) {
    // Build-time statistics: how long a frame took from its first packet to assembly, and an allowance
    // above the average that rises quickly and falls slowly.
    ++window_out_;
    double b = static_cast<double>(f->buildTime - f->uiTime);
    double avg = _fAvgbuildTime == 0.0 ? b : 0.2 * b + 0.8 * _fAvgbuildTime;
    b = std::min(b, static_cast<double>(uiBuildTimeCap));
    avg = std::min(avg, static_cast<double>(uiBuildTimeCap));
    _fAvgbuildTime = avg;
    if (f->isFrameOk) _uiLastDecTime = now;
    const double x = b - avg;
    double& M = _fMaxbuildTime;
    if (x > M && f->isFrameOk) {
      M += (x - M) * 0.5;
      uiNoRaiseCount = 0;
    } else {
      ++uiNoRaiseCount;
      if (uiNoRaiseCount % (M > 135.0 ? 90 : 180) == 0) M -= std::max(M / 10, 33.0);
    }
    M = std::max(M, static_cast<double>(uiBuildTimeMin));
    _iTargetDelay = static_cast<int32_t>(M) + _iCurrentDelay;
    NETATE_LOG(*env_, kLogRecv, kLevelDebug,
               "uiTs:%u, uiFrameLen:%u, hasFEC:%d, _lastOutSeqNum:%d, _uiJitterDelay %u,_fMaxbuildTime %f,"
               "_iCurrentDelay:%d,_fAvgbuildTime %f builddiftime %d,buildTime %u,uiTime %u",
               f->uiTs, f->uiFrameLen, f->fecgroupnum != 0 ? 1 : 0, _lastOutSeqNum, _uiJitterDelay, M, _iCurrentDelay,
               avg, static_cast<int32_t>(f->buildTime - f->uiTime), f->buildTime, f->uiTime);
  }
  if (f->eFrameType == 3) _bExistInCompleteIFrame = !f->isFrameOk;
  if (!f->isFrameOk) ++not_ok_out_;
  NETATE_LOG(*env_, kLogRecv, kLevelDebug,
             "id(%u) jbout:before ok %d,ft %u,ts %u,needfir %d,framenum %d jboknum %u, now %u,head %p len %u,uiTime %u,"
             "timedif %d,mul %u ,to %d,num %u",
             channel_id, f->isFrameOk ? 1 : 0, f->eFrameType, f->uiTs, _bNeedFir ? 1 : 0, f->iFrameNum,
             _JbFrameList.uiOkNum, now, static_cast<const void*>(_JbFrameList.pHead), f->uiFrameLen, f->uiTime,
             TimeDiff(now, f->uiTime), _uiMulFrameNum, _iTargetDelay, _JbFrameList.uiNum);
  if (f->isFrameOk && f->eFrameType == 3) key_text_.AddRange(f->firSeq, f->endSeq);
  if (ok) NoteHandedOut(f);
  KeepFrameBuffer(f);
  f->usRotation = 0xFFFF;
}

int OVXVNetATEJitterBuffer::CreateNackList(uint16_t* list, const LostMapLookup& lost_map, uint32_t jitter_ms) {
  std::lock_guard lock(mutex_);
  uint16_t s = 0, v = 0;
  bool present[kNackWalkPackets] = {};
  uint16_t leading[kLeadingPacketsAsked];
  int leading_count = 0;
  {
    std::lock_guard pool_lock(pool_->lock);
    const NetATEPack* start = _pGetFramePack != nullptr ? _pGetFramePack : pool_->filled.head;
    if (start == nullptr || pool_->filled.tail == nullptr) return 0;
    s = start->seq();
    if (_GetFrameLastSn != -1 && start->timestamp == _GetFrameLastTs) {
      const uint16_t kept = static_cast<uint16_t>(_GetFrameLastSn);
      if (SeqDiff(kept, s) > 0) {
        s = kept;
      } else if (SeqDiff(s, kept) > 0) {
        _GetFrameLastSn = s;
      }
    }
    // The stream's first packets have nothing in front of them to show that they are missing: while the
    // stream's first frame is not built and the first packet held is part of a key frame without its start
    // (its parameter sets), the packets in front of it are asked for as well, with every list as other
    // losses are; the sender resends each no more than once a round trip. In front of a delta frame (a join
    // in mid-stream) nothing is worth asking for: only a key frame helps there.
    if (stream_start_ && _pGetFramePack == nullptr && !_bFrameBuilt && IsKeyFrameTailHead() &&
        Retransmits(_eProtectType)) {
      for (uint16_t d = kLeadingPacketsAsked; d >= 1; --d) leading[leading_count++] = static_cast<uint16_t>(s - d);
    }
    const int32_t limit = bDataChannel == 1 ? 999 : 449;
    int32_t newest = 0;
    uint32_t walked = 0;
    for (const NetATEPack* p = start; p != nullptr && walked < kNackWalkPackets; p = p->next, ++walked) {
      if (p->seq() == 0 && p->timestamp == 0) {
        NETATE_LOG(*env_, kLogRecv, kLevelDebug, "usSeq == 0 && udwTimeStamp ==0");
        break;
      }
      const int32_t e = SeqDiff(p->seq(), s);
      if (e + 1 > limit) {
        NETATE_LOG(*env_, kLogRecv, kLevelInfo, "(usSeq:%u-usGetFrameSn:%u)+1 >= kNackHistoryLength:%d", p->seq(), s,
                   kNackHistoryLength);
        return -1;
      }
      if (e >= 0 && e < static_cast<int32_t>(kNackWalkPackets)) {
        present[e] = true;
        newest = std::max(newest, e);
      }
    }
    v = static_cast<uint16_t>(s + newest);
  }
  int count = 0;
  for (int i = 0; i < leading_count; ++i) list[count++] = leading[i];
  const int32_t span = SeqDiff(v, s);
  if (span <= 0) {
    last_nack_count_ = count;
    return count;
  }
  const uint32_t jitter = std::min(jitter_ms, kNackJitterCapMs);
  const uint32_t now = NetAdaptTimeInMs();
  for (int32_t i = 1; i <= span && i < static_cast<int32_t>(kNackWalkPackets) && count < kNackHistoryLength; ++i) {
    if (present[i]) continue;
    const uint16_t candidate = static_cast<uint16_t>(s + i);
    // Not yet noted as lost: asked for at once; noted: once the loss is older than the jitter.
    if (lost_map == nullptr || lost_map(candidate, now, jitter) != 0) list[count++] = candidate;
  }
  if (count > 0) {
    NETATE_LOG(*env_, kLogRecv, kLevelDebug,
               "creat list sn %u, curTs:%u, lstTs:%u, seq:%d numberOfSeqNum %d, nackSize%d  ,currentNETJitter: %u", s,
               now, _lastOutTimeStamp, span, span, count, jitter);
  }
  last_nack_count_ = count;
  return count;
}

bool OVXVNetATEJitterBuffer::GetReportBlockInfo(ReportRecord* out, uint32_t now) {
  std::lock_guard lock(mutex_);
  const uint32_t elapsed = now - report_time_;
  if (elapsed == 0) return false;
  report_.received = static_cast<uint32_t>(uint64_t{report_.received} * 8 / elapsed);
  *out = report_;
  report_ = ReportRecord{};
  report_time_ = now;
  return true;
}

}  // namespace ovx_v_netate

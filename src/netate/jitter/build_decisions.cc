// The policy of the jitter buffer, run once per size query of the decoding thread: assemble the next frame
// when it is complete and continuous; otherwise wait, skip a broken non-reference frame, flush up to the
// next complete key frame, force the oldest frame out after the build delay, ask for a key frame, or start
// again when the buffer is full or has decoded nothing for five seconds.
#include <algorithm>
#include <cinttypes>
#include <utility>

#include "netate/jitter/jitter_buffer.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::SeqDiff;
using ovx_rtp::TimeDiff;

constexpr uint32_t kStallMs = 5000;
constexpr uint32_t kQrlFirMs = 5000;
constexpr uint32_t kQrlDataFirMs = 20000;
constexpr uint32_t kDataChannelFirMs = 8000;
constexpr uint32_t kUnbuiltForDelay = 5;

}  // namespace

namespace {
void SetOk(JbFrameList& list, NetATEJbFrame* f, bool ok) {
  if (ok && !f->isFrameOk) ++list.uiOkNum;
  if (!ok && f->isFrameOk && list.uiOkNum > 0) --list.uiOkNum;
  f->isFrameOk = ok;
}
}  // namespace

// Finds or makes the record of the frame the last check pointed at, gives it a buffer of the checked size
// and assembles it. Null when that is not possible.
NetATEJbFrame* OVXVNetATEJitterBuffer::BuildFrame(const CheckResult& check) {
  if (_pGetFramePack == nullptr) return nullptr;
  const uint32_t ts = _pGetFramePack->timestamp;
  NetATEJbFrame* f = FindFrame(ts);
  if (f == nullptr) {
    f = TakeFreeFrame();
    if (f == nullptr) return nullptr;
    f->uiTime = NetAdaptTimeInMs();
    f->uiTs = ts;
    f->firSeq = f->endSeq = _pGetFramePack->seq();
    InsertFrame(f);
  }
  if (check.size < 1 || check.size > kMaxBuiltFrameBytes) {
    NETATE_LOG(*env_, kLogRecv, kLevelWarning, "bufsize(%u) error", check.size);
    return nullptr;
  }
  if (!ReserveFrameBuffer(f, check.size)) {
    f->uiBufSize = 0;
    NETATE_LOG(*env_, kLogRecv, kLevelError, "buildframe malloc err size %u", check.size);
    return nullptr;
  }
  f->uiBufSize = check.size;
  f->eFrameType = _uiFrameType;
  f->bOnlyParamSet = check.only_param_set;
  f->iFrameNum = iFoundFrameNum;
  f->bLongTerm = false;
  f->bFromLongTerm = check.long_term == LongTermRef::kIntact;
  {
    std::lock_guard pool_lock(pool_->lock);
    for (const NetATEPack* q = _pGetFramePack; q != nullptr && q->timestamp == ts; q = q->next)
      if (q->longTermFrame) f->bLongTerm = true;
  }
  if (h265()) {
    BuildH265Frame(f);
  } else {
    BuildH264Frame(f, check.only_param_set, check.need_param_set);
  }
  if (f->bBuilt && check.ok && f->eFrameType == 3 && (!check.need_param_set || usParamSetLen != 0)) {
    complete_key_ts_ = ts;
  }
  return f->bBuilt ? f : nullptr;
}

bool OVXVNetATEJitterBuffer::ReserveFrameBuffer(NetATEJbFrame* f, uint32_t size) {
  if (f->pBuf != nullptr && f->uiBufCapacity >= size) return true;
  KeepFrameBuffer(f);
  // The smallest spare that holds the frame.
  SpareBuffer* pick = nullptr;
  for (SpareBuffer& spare : spare_) {
    if (spare.buf != nullptr && spare.capacity >= size && (pick == nullptr || spare.capacity < pick->capacity)) {
      pick = &spare;
    }
  }
  if (pick != nullptr) {
    f->pBuf = std::exchange(pick->buf, nullptr);
    f->uiBufCapacity = std::exchange(pick->capacity, 0);
    return true;
  }
  f->pBuf = static_cast<uint8_t*>(env_->Alloc(size));
  if (f->pBuf == nullptr) return false;
  f->uiBufCapacity = size;
  return true;
}

void OVXVNetATEJitterBuffer::KeepFrameBuffer(NetATEJbFrame* f) {
  if (f->pBuf != nullptr) {
    // Into an empty slot, or in place of the smallest spare when larger than it; freed otherwise.
    SpareBuffer* slot = &spare_[0];
    for (SpareBuffer& spare : spare_) {
      if (spare.buf == nullptr || spare.capacity < slot->capacity) slot = &spare;
      if (slot->buf == nullptr) break;
    }
    if (slot->buf == nullptr || f->uiBufCapacity > slot->capacity) {
      std::swap(f->pBuf, slot->buf);
      std::swap(f->uiBufCapacity, slot->capacity);
    }
  }
  env_->Free(f->pBuf);
  f->pBuf = nullptr;
  f->uiBufSize = 0;
  f->uiBufCapacity = 0;
}

void OVXVNetATEJitterBuffer::ClearKeyWait() {
  _bFindKeyFrame = false;
  _bNeedFir = false;
  _bJbFullReinit = false;
  bRefLost = false;
}

// A frame forced out becomes OK only when it was complete and can start a picture afresh.
void OVXVNetATEJitterBuffer::OkIfKeyStart(NetATEJbFrame* f, const CheckResult& check) {
  if (check.ok && ((f->eFrameType == 3 && !check.need_param_set) || f->eFrameType == 7)) {
    SetOk(_JbFrameList, f, true);
    ClearKeyWait();
  }
}

// After a broken frame was skipped: references lost make later non-reference frames undecodable.
void OVXVNetATEJitterBuffer::AfterSkip(NetATEJbFrame* f, bool ok) {
  if (f->eFrameType != 4 && !ok) {
    bRefLost = true;
  } else if (f->eFrameType == 4 && bRefLost) {
    SetOk(_JbFrameList, f, false);
  } else if (ok) {
    SetOk(_JbFrameList, f, true);
    bRefLost = false;
  }
}

void OVXVNetATEJitterBuffer::ForcedReinit(uint32_t now) {
  NETATE_LOG(*env_, kLogRecv, kLevelWarning,
             "reinit jb,_JbFrameList.uiNum %u,uiNow %u,_uiLastDecTime %u,_eProtectType %u", _JbFrameList.uiNum, now,
             _uiLastDecTime, _eProtectType);
  ++forced_reinits_;
  _uiLastDecTime = now;
  uint32_t ts = 0;
  uint16_t first = 0, end = 0;
  if (const NetATEJbFrame* newest = _JbFrameList.pTail) {
    ts = newest->uiTs;
    first = newest->firSeq;
    end = newest->endSeq;
  }
  RestartMidStream();
  _bJbFullReinit = true;
  NETATE_LOG(*env_, kLogRecv, kLevelInfo, "_jitterBufferIsFull:%d", _jitterBufferIsFull != nullptr ? 1 : 0);
  if (_jitterBufferIsFull != nullptr) _jitterBufferIsFull->JBIsFull(static_cast<uint32_t>(forced_reinits_));
  // The decoder learns of the loss through a one-byte frame that is not OK.
  NetATEJbFrame* f = TakeFreeFrame();
  if (f == nullptr) return;
  f->pBuf = static_cast<uint8_t*>(env_->Alloc(1));
  if (f->pBuf == nullptr) return;
  f->uiBufCapacity = 1;
  f->pBuf[0] = 0;
  f->uiBufSize = f->uiFrameLen = 1;
  f->uiTime = now;
  f->uiTs = ts;
  f->firSeq = first;
  f->endSeq = end;
  f->bBuilt = true;
  InsertFrame(f);
  ++_JbFrameList.uibuildNum;
}

void OVXVNetATEJitterBuffer::ReleaseHeldPackets() {
  std::lock_guard pool_lock(pool_->lock);
  if (uiFrameCount <= _uiMulFrameNum || uiFrameCount <= _uiFrameNum + 2) return;
  NetATEPack* head = pool_->filled.head;
  if (head == nullptr) return;
  const uint32_t ts = head->timestamp;
  while (NetATEPack* p = pool_->filled.head) {
    if (p->timestamp != ts) {
      --uiFrameCount;
      return;
    }
    if (ts == _lastOutTimeStamp && _lastOutSeqNum != -1 &&
        SeqDiff(p->seq(), static_cast<uint16_t>(_lastOutSeqNum)) > 0) {
      _lastOutSeqNum = p->seq();
      NETATE_LOG(*env_, kLogRecv, kLevelDebug, "ToBuildFrame _lastOutSeqNum %d", _lastOutSeqNum);
    }
    // The slot goes back to the pool: nothing may point at it any more.
    if (p == _pGetFramePack) _pGetFramePack = nullptr;
    PackListUnlink(pool_->filled, p);
    OVX_NetATE_PacketPool_ReleasePack(p);
  }
  NETATE_LOG(*env_, kLogRecv, kLevelDebug, "pRtpRecvlist->fullque->pHead NULL _uiFrameNum = 0");
  uiFrameCount = 0;
  _uiFrameNum = 0;
}

uint32_t OVXVNetATEJitterBuffer::RttOrAssumedMs() const { return rtt_ms_ != 0 ? rtt_ms_.load() : kAssumedRttMs; }

// A loss waits for the sender's next look at the NACK list; the resend then takes the rest of a round trip,
// and half a round trip more covers the spread of the path. A round trip shorter than the one the sender
// paces by is taken as that one.
uint32_t OVXVNetATEJitterBuffer::RepairTimeMs() const {
  if (!Retransmits(_eProtectType)) return 0;
  const uint32_t rtt = std::max(RttOrAssumedMs(), kResendRttMinMs);
  return rtt * 3 / 2 + NackFetchIntervalMs(_eProtectType, last_nack_count_.load(), rtt);
}

// The sender takes a second request for a packet only a round trip and a tenth after it resent it, and the
// request comes with the first NACK list made after that: one more look at the list. On a near link that
// look, not the round trip, is most of the wait.
uint32_t OVXVNetATEJitterBuffer::RepairWindowMs() const {
  const uint32_t repair = RepairTimeMs();
  if (repair == 0) return 0;
  const uint32_t rtt = RttOrAssumedMs();
  return repair + ResendAgainAfterMs(ResendRttMs(rtt)) +
         NackFetchIntervalMs(_eProtectType, last_nack_count_.load(), rtt);
}

bool OVXVNetATEJitterBuffer::IsKeyFrameTailHead() const {
  const NetATEPack* head = pool_->filled.head;
  if (head == nullptr) return false;
  const uint32_t kind = Kind(head);
  // An H.264 key frame starts with its SPS, an H.265 one with its VPS.
  return kind == kKindIdr || kind == kKindPps || (IsH265Packet(head->data) && kind == kKindSps);
}

bool OVXVNetATEJitterBuffer::IsParamSetHead() const {
  const NetATEPack* head = pool_->filled.head;
  if (head == nullptr) return false;
  const uint32_t kind = Kind(head);
  return IsH265Packet(head->data) ? kind == kKindVps : (kind == kKindSps || kind == kKindStapSps);
}

NetATEPack* OVXVNetATEJitterBuffer::SearchStart() {
  NetATEPack* p = _pGetFramePack != nullptr ? _pGetFramePack : pool_->filled.head;
  if (_lastOutTimeStamp != 0)
    while (p != nullptr && TimeDiff(p->timestamp, _lastOutTimeStamp) <= 0) p = p->next;
  return p;
}

bool OVXVNetATEJitterBuffer::FindKeyFrame(int* count) {
  std::lock_guard pool_lock(pool_->lock);
  *count = 0;
  bool have_prev = false;
  uint32_t prev_ts = 0;
  NetATEPack* p = SearchStart();
  while (p != nullptr) {
    const uint32_t kind = Kind(p);
    const bool key_kind =
        kind == kKindSps || kind == kKindPps || kind == kKindIdr || kind == kKindStapSps || kind == kKindVps;
    if (!key_kind) {
      p = p->next;
      continue;
    }
    if (!have_prev || p->timestamp != prev_ts) ++*count;
    have_prev = true;
    prev_ts = p->timestamp;
    if (kind != kKindSps && kind != kKindStapSps && kind != kKindVps) {
      p = p->next;
      continue;
    }
    // A frame led by parameter sets: complete when nothing is missing from its lead to its end.
    const NetATEPack* lead = p;
    int32_t n = 0, d = 0;
    NetATEPack* q = p;
    const NetATEPack* last = p;
    for (; q != nullptr && q->timestamp == lead->timestamp; q = q->next) {
      ++n;
      d = SeqDiff(q->seq(), lead->seq());
      last = q;
      if (q->marker() && n == d + 1) {
        NETATE_LOG(*env_, kLogRecv, kLevelDebug, "find key frame is ok ts %u", lead->timestamp);
        return true;
      }
    }
    if (q != nullptr && q->seq() == static_cast<uint16_t>(last->seq() + 1) && n == d + 1) {
      NETATE_LOG(*env_, kLogRecv, kLevelDebug, "find key frame is ok ts %u", lead->timestamp);
      return true;
    }
    p = q;
  }
  return false;
}

bool OVXVNetATEJitterBuffer::FindRefFrame(int* count) {
  std::lock_guard pool_lock(pool_->lock);
  *count = 0;
  uint32_t ts = 0;
  uint16_t ts_first = 0;
  int32_t before = 0;
  bool have_ts = false;
  for (NetATEPack* p = SearchStart(); p != nullptr; p = p->next) {
    const uint32_t kind = Kind(p);
    if (kind == kKindSps || kind == kKindPps || kind == kKindIdr || kind == kKindVps) continue;
    if (!have_ts || p->timestamp != ts) {
      have_ts = true;
      ts = p->timestamp;
      ts_first = p->seq();
      before = 0;
    }
    if (p->refMark != 1) {
      ++before;
      continue;
    }
    ++*count;
    const NetATEPack* marked = p;
    int32_t n = 0;
    for (NetATEPack* q = p; q != nullptr && q->timestamp == ts; q = q->next) {
      ++n;
      if (q->marker() && n == SeqDiff(q->seq(), marked->seq()) + 1 && before + n == SeqDiff(q->seq(), ts_first) + 1) {
        NETATE_LOG(*env_, kLogRecv, kLevelDebug, "find Ref frame is ok ts %u", ts);
        return true;
      }
      p = q;
    }
  }
  return false;
}

bool OVXVNetATEJitterBuffer::TemporalForceOut() {
  const JbFrameList& l = _JbFrameList;
  if (l.uiNum - l.uiOkNum <= 3 || (eStreamMode != 1 && eStreamMode != 2) || _ilog2_max_frame_num <= 0 ||
      !IsGapsAllowed(_uiCurDeltaFrameTS))
    return false;
  NETATE_LOG(*env_, kLogRecv, kLevelDebug, "Temporal _uiCurDeltaFrameTS..5:%u", _uiCurDeltaFrameTS);
  if (h265()) return false;
  const NetATEJbFrame* f = FindFrame(_uiCurDeltaFrameTS);
  for (int i = 0; i < 4 && f != nullptr; ++i, f = f->pNext) {
    if (!IsNextH264FrameComplete(f->uiTs, f->eFrameType, _ilastFrameNum)) continue;
    const CheckResult check = CheckFrame(true);
    NETATE_LOG(*env_, kLogRecv, kLevelInfo,
               "Temporal ForceOut,_uiFrameType:%u,_JbFrameList.uiNum:%u, frameok %d _uiFrameNum %u,_bFindKeyFrame %d,"
               "uiCurrentTs:%u,jbframe->uiTs:%u",
               _uiFrameType, l.uiNum, check.ok ? 1 : 0, _uiFrameNum, _bFindKeyFrame ? 1 : 0, _uiCurDeltaFrameTS,
               f->uiTs);
    NetATEJbFrame* built = BuildFrame(check);
    if (built == nullptr) return false;
    _bNeedFir = _bJbFullReinit = false;
    AfterSkip(built, check.ok);
    return built->isFrameOk;
  }
  return false;
}

// Skipping: the broken frame goes out when the frame after it (or, behind a non-reference frame, the one
// after that) is complete and continues the stream.
bool OVXVNetATEJitterBuffer::TrySkipNonReference(bool* handed_ok, bool* last_ok, bool* repair_pending) {
  *repair_pending = false;
  NetATEJbFrame* f = FindFrame(_uiCurDeltaFrameTS);
  NetATEJbFrame* n = f != nullptr ? f->pNext : nullptr;
  if (n == nullptr) return false;
  // A resend may still make it whole: it is skipped only once its repair, and a second one for a resend
  // that was lost too, have had time to come.
  if (NetAdaptTimeInMs() - LossSeenMs(f) < RepairWindowMs()) {
    *repair_pending = true;
    return false;
  }
  auto usable = [&](const NetATEJbFrame* next) {
    if (!IsNextFrameComplete(next->uiTs, next->eFrameType, _ilastFrameNum)) return false;
    return !(h265() && _H265IpPmode == 2 && f->eFrameType == 3 && next->eFrameType != 3);
  };
  bool force = usable(n);
  if (!force && n->eFrameType == 4 && _JbFrameList.uiNum > 2 && n->pNext != nullptr) {
    const NetATEJbFrame* m = n->pNext;
    force = usable(m) && (m->eFrameType == 6 || m->eFrameType == 3);
  }
  if (!force) return false;
  const CheckResult check = CheckFrame(true);
  *last_ok = check.ok;
  NetATEJbFrame* built = BuildFrame(check);
  if (built == nullptr) return true;
  SetOk(_JbFrameList, built, false);
  _bNeedFir = _bJbFullReinit = false;
  NETATE_LOG(*env_, kLogRecv, kLevelInfo,
             "force out frame type %u num %u ok %d _uiFrameNum %u _bFindKeyFrame %d ts %u next ts %u",
             built->eFrameType, _JbFrameList.uiNum, check.ok ? 1 : 0, _uiFrameNum, _bFindKeyFrame ? 1 : 0, built->uiTs,
             n->uiTs);
  AfterSkip(built, check.ok);
  *handed_ok = built->isFrameOk;
  return true;
}

// A loss shows only once a later packet comes: a frame's lost last packet with the next frame's first one.
// Its repair is timed from then.
uint32_t OVXVNetATEJitterBuffer::LossSeenMs(const NetATEJbFrame* f) const {
  const NetATEJbFrame* n = f->pNext;
  return n != nullptr && TimeDiff(n->uiTime, f->uiTime) > 0 ? n->uiTime : f->uiTime;
}

bool OVXVNetATEJitterBuffer::RepairMayStillCome() {
  const uint32_t repair = RepairTimeMs();
  // Frames behind a lost reference cannot be shown anyway.
  if (repair == 0 || _bFindKeyFrame || bRefLost || !_bFrameBuilt) return false;
  const NetATEJbFrame* f = FindFrame(_uiCurDeltaFrameTS);
  if (f == nullptr) return false;
  // A key frame held up waits only for whole frames lost in front of it, which its own arrival showed.
  uint32_t since = 0;
  if (f->eFrameType == 3) {
    if (FollowsLastOut(f->firSeq)) return false;
    since = f->uiTime;
  } else {
    since = LossSeenMs(f);
  }
  // As for skipping: the repair, and a second resend for one that was lost too.
  return NetAdaptTimeInMs() - since < RepairWindowMs();
}

// Flushes everything up to a complete key frame found further on. True when the flush rule applied.
bool OVXVNetATEJitterBuffer::KeyFrameSearch(const CheckResult& check, bool* handed_ok, bool* last_ok) {
  int k = 0, r = 0;
  const bool key = FindKeyFrame(&k);
  const bool ref = FindRefFrame(&r);
  const bool P = check.only_param_set;
  const bool beyond_key = (k >= 2 && !P) || ((ref || r >= 2) && _bFrameBuilt) || (k >= 3 && P);
  // A complete periodic key frame alone does not give up the frames in front of it while their repair may
  // still come: they are pictures to be shown.
  if (key && !beyond_key && RepairMayStillCome()) return false;
  const bool flush = key || beyond_key;
  if (!flush) return false;
  for (int rounds = 0; _uiFrameNum >= 1 && rounds < static_cast<int>(kJbFrameRecords); ++rounds) {
    const CheckResult forced = CheckFrame(true);
    *last_ok = forced.ok;
    if (_uiFrameType != 4) bRefLost = true;
    NetATEJbFrame* built = BuildFrame(forced);
    _bFindKeyFrame = true;
    if (built == nullptr) break;
    SetOk(_JbFrameList, built, false);
    if (built->eFrameType == 3) --k;
    if (built->eFrameType == 7) --r;
    if (forced.ok && (built->eFrameType == 3 || built->eFrameType == 7)) {
      SetOk(_JbFrameList, built, true);
      ClearKeyWait();
      *handed_ok = true;
      break;
    }
    if (!key && k <= 1 && !ref && r <= 1) break;
  }
  return true;
}

// Forces the oldest frame out not OK (it may still start a picture), the buffer then waiting for a key
// frame.
void OVXVNetATEJitterBuffer::ForceOldest(bool from_head, bool* handed_ok, bool* last_ok) {
  const CheckResult check = CheckFrame(true);
  *last_ok = check.ok;
  if (from_head && pool_->filled.head != nullptr) _pGetFramePack = pool_->filled.head;
  if (_uiFrameType != 4) bRefLost = true;
  NetATEJbFrame* built = BuildFrame(check);
  _bFindKeyFrame = true;
  _bNeedFir = true;
  if (built == nullptr) return;
  SetOk(_JbFrameList, built, false);
  OkIfKeyStart(built, check);
  *handed_ok = built->isFrameOk;
}

void OVXVNetATEJitterBuffer::ReadyForBuildFrame(bool* fir_needed) {
  std::lock_guard lock(mutex_);
  uint32_t now = NetAdaptTimeInMs();
  JbFrameList& l = _JbFrameList;
  if (_uiLastDecTime == 0) _uiLastDecTime = now;
  if (l.uiNum + 3 == l.uiMaxNum ||
      (bDataChannel != 1 && now - _uiLastDecTime > kStallMs && _eProtectType < 20 && l.uiNum != 0)) {
    ForcedReinit(now);
    return;
  }
  if (_uiMulFrameNum == 0 || l.uiNum == 0) return;
  ReleaseHeldPackets();

  now = NetAdaptTimeInMs();
  NetATEPack* const asked_from = _pGetFramePack;
  const CheckResult check = CheckFrame(false);
  // A complete key frame behind whole frames that were lost waits for their repair as it would behind a
  // broken one: they are pictures to be shown. The packets stay asked for from the last frame assembled.
  if (check.ok && _uiFrameType == 3 && _pGetFramePack != nullptr && !FollowsLastOut(_pGetFramePack->seq()) &&
      RepairMayStillCome()) {
    _pGetFramePack = asked_from;
    return;
  }
  if (check.ok) {
    ++complete_frames_[bLowPacsi ? 1 : 0];
    bLowPacsi = false;
  }

  // A picture that predicts from an intact long-term reference needs no key frame to be decoded.
  const bool long_term_start = check.ok && check.long_term == LongTermRef::kIntact;
  if (check.ok && (!_bFindKeyFrame || long_term_start)) {
    NetATEJbFrame* f = BuildFrame(check);
    if (f == nullptr) return;
    if (long_term_start && (_bFindKeyFrame || _bNeedFir || _bJbFullReinit || bRefLost)) {
      NETATE_LOG(*env_, kLogRecv, kLevelInfo, "jitterbuffer: ts %u restarts from its long-term reference", f->uiTs);
      ClearKeyWait();
      SetOk(l, f, true);
    } else if (_bNeedFir || _bJbFullReinit) {
      if (f->eFrameType == 3 || (f->eFrameType == 7 && !check.only_param_set)) {
        NETATE_LOG(*env_, kLogRecv, kLevelInfo,
                   "jitterbuffer: GetFrameSize,_JbFrame[_uiFrameIndex].isFrameOk %d,_JbFrame[_uiFrameIndex].ts %u", 1,
                   f->uiTs);
        ClearKeyWait();
        SetOk(l, f, true);
      } else if (!check.only_param_set) {
        NETATE_LOG(*env_, kLogRecv, kLevelInfo,
                   "jitterbuffer: GetFrameSize2,_JbFrame[_uiFrameIndex].isFrameOk %d,_JbFrame[_uiFrameIndex].ts %u", 0,
                   f->uiTs);
        SetOk(l, f, false);
      } else {
        SetOk(l, f, true);
      }
    } else if (f->eFrameType == 4 && bRefLost) {
      SetOk(l, f, false);
    } else {
      bRefLost = false;
      SetOk(l, f, true);
    }
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "jitterbuffer: lastouttime %u,delay %d, frameok %d,jboknum %u ts %u",
               _uiLastOutTime, _iTargetDelay, f->isFrameOk ? 1 : 0, l.uiOkNum, f->uiTs);
    return;
  }

  bool handed_ok = false;
  bool last_ok = check.ok;
  auto temporal = [&] {
    if (!handed_ok && !last_ok) TemporalForceOut();
  };
  if (!check.ok && !_bFindKeyFrame && (_uiFrameType == 4 || h265()) && eStreamMode == 0 && l.uiNum >= 2) {
    bool repair_pending = false;
    if (TrySkipNonReference(&handed_ok, &last_ok, &repair_pending) ||
        (l.uiNum > 3 && KeyFrameSearch(check, &handed_ok, &last_ok)) || repair_pending) {
      temporal();
      return;
    }
    // Nothing behind the broken frame lets it be skipped (a broken reference picture right behind it, say):
    // it is forced out after the build delay like any other broken frame and a key frame is asked for,
    // rather than the buffer holding everything until it fills up and starts again.
  } else if (KeyFrameSearch(check, &handed_ok, &last_ok)) {
    temporal();
    return;
  }
  const uint32_t unbuilt = l.uiNum - l.uibuildNum;
  if (unbuilt < kUnbuiltForDelay) {
    // The first frame is given up on only once what it lost could have been resent: its parameter sets
    // are asked for too (CreateNackList).
    const bool waited = !stream_start_ || (l.pHead != nullptr && now - l.pHead->uiTime >= RepairTimeMs());
    if (!_bFrameBuilt && _uiMulFrameNum < _uiFrameNum && !IsParamSetHead() && waited) {
      NETATE_LOG(*env_, kLogRecv, kLevelInfo, "Build first frame,_uiFrameNum %u,_uiMulFrameNum %u", _uiFrameNum,
                 _uiMulFrameNum);
      ForceOldest(true, &handed_ok, &last_ok);
      temporal();
    }
    return;
  }

  // Build delay.
  if (_eProtectType >= 20) {
    const bool arq_stall = now - _uiLastDecTime > 1000 && _eProtectType == 33 && bDataChannel != 1;
    const bool data = _eProtectType == 34 && bDataChannel == 1;
    if (!arq_stall && !data) return;
  }
  const uint32_t wait = std::max(static_cast<uint32_t>(_fMaxbuildTime), uiBuildDelay.load());
  const NetATEJbFrame* oldest = l.pHead;
  while (oldest != nullptr && oldest->bBuilt) oldest = oldest->pNext;
  if (oldest != nullptr) {
    const uint32_t waited = now - oldest->uiTime;
    if (waited < wait) return;
    if (bQrlMode) {
      if (waited > (bDataChannel == 1 ? kQrlDataFirMs : kQrlFirMs)) *fir_needed = true;
      return;
    }
    if (_eProtectType == 34 && bDataChannel == 1) {
      if (waited > kDataChannelFirMs) *fir_needed = true;
      return;
    }
  }
  ForceOldest(false, &handed_ok, &last_ok);
  temporal();
}

}  // namespace ovx_v_netate

// Depacketising: the packets of one frame become one Annex-B stream, every NAL unit behind a start code,
// with the RTP payload formats undone (RFC 6184 single units, STAP-A and FU-A without the sender's PACSI;
// RFC 7798 single units, aggregation packets and fragmentation units).
#include <algorithm>
#include <cstring>

#include "netate/jitter/jitter_buffer.h"
#include "rtp_common/byte_reader.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::SeqDiff;

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
// Counted from the start of the packet, RTP header included: a unit whose size field begins beyond
// this offset is not read.
constexpr uint32_t kAggregateLimit = 1497;

// Writes into the frame's buffer; a part that does not fit is left out.
struct FrameWriter {
  uint8_t* buf;
  uint32_t cap;
  uint32_t c = 0;
  void Put(const uint8_t* data, size_t n) {
    // A part goes in whole or not at all, and c moves only for what was written, so a smaller part
    // may still follow one left out.
    if (n == 0 || c + n > cap) return;
    std::memcpy(buf + c, data, n);
    c += static_cast<uint32_t>(n);
  }
  void StartCode(bool short_form = false) { Put(short_form ? kStartCode + 1 : kStartCode, short_form ? 3 : 4); }
};

// H.265: a layer id of 63 marks the last packet of an FEC group; the decoder sees layer 0.
void PutH265Header(FrameWriter& w, uint8_t b0, uint8_t b1) {
  // The layer id is split: its top bit is the low bit of b0, the other five are the high bits of
  // b1. For 63, 0x03 0xF9 becomes 0x02 0x01, with type and temporal id kept.
  if ((b0 & 1) && (b1 & 0xF8) == 0xF8) {
    b0 &= 0xFE;
    b1 &= 0x07;
  }
  const uint8_t header[2] = {b0, b1};
  w.Put(header, 2);
}

// The units of an aggregation packet, from `first_unit` bytes into its payload: each behind a start code,
// each bounded by the packet it came in.
void PutAggregatedUnits(FrameWriter& w, const NetATEPack& q, uint32_t first_unit, const NetATEEnv& env) {
  const uint8_t* p = q.data + q.headerLength;
  // Callers have checked that the packet is longer than its header, or this would wrap to a huge
  // length.
  const uint32_t n = q.length - q.headerLength;
  for (uint32_t pos = first_unit; q.headerLength + pos <= kAggregateLimit && pos + 2 <= n;) {
    const uint32_t size = ovx_rtp::GetU16(p + pos);
    // With n = 10, a size of 9 at pos 1 would need 12 bytes: the walk stops there, and the units
    // before it stay in the frame.
    if (pos + 2 + size > n) {
      NETATE_LOG(env, kLogRecv, kLevelWarning, "build frame abnormal %u, offset:%u", size, q.headerLength + pos + 2);
      return;
    }
    w.StartCode();
    w.Put(p + pos + 2, size);
    pos += 2 + size;
  }
}

}  // namespace

void OVXVNetATEJitterBuffer::NoteLostRange(uint16_t before, uint16_t after, uint32_t ts, bool to_text) {
  // Both bounds are packets that did arrive, more than one number apart. The casts carry the range
  // over the wrap: 65534 and 1 give 65535 to 0.
  const uint16_t first = static_cast<uint16_t>(before + 1), last = static_cast<uint16_t>(after - 1);
  NETATE_LOG(*env_, kLogRecv, kLevelDebug, "build frame Lost seq %u - %u, ts %u", first, last, ts);
  if (to_text) lost_text_.AddRange(first, last);
}

bool OVXVNetATEJitterBuffer::CanBuild(const NetATEJbFrame* frame) const {
  if (frame == nullptr) {
    NETATE_LOG(*env_, kLogRecv, kLevelWarning, "jbframe == NULL");
    return false;
  }
  if (_uiFrameNum == 0) {
    NETATE_LOG(*env_, kLogRecv, kLevelWarning, "_uiFrameNum == 0");
    return false;
  }
  if (_pGetFramePack == nullptr) {
    NETATE_LOG(*env_, kLogRecv, kLevelWarning, "_pGetFramePack == NULL");
    return false;
  }
  return true;
}

void OVXVNetATEJitterBuffer::BuildH264Frame(NetATEJbFrame* frame, bool only_param_set, bool need_param_set) {
  if (!CanBuild(frame)) return;
  // Held to the end, FinishBuild included: ReleaseHeldPackets gives slots back under this same
  // lock.
  std::lock_guard pool_lock(pool_->lock);
  NetATEPack* first = _pGetFramePack;
  const uint32_t T = first->timestamp;
  FrameWriter w{frame->pBuf, frame->uiBufSize};
  if (need_param_set && usParamSetLen != 0 && usParamSetLen < w.cap) w.Put(paramSetCache, usParamSetLen);
  auto cache_param_sets = [&] {
    // Takes everything written so far from the start of the buffer, cut to the size of the cache.
    usParamSetLen = static_cast<uint16_t>(std::min<uint32_t>(w.c, kParamSetCacheBytes));
    std::memcpy(paramSetCache, w.buf, usParamSetLen);
  };
  NetATEPack* last = first;
  NetATEPack* q = first;
  // prev also moves over FEC and empty packets, so their numbers do not count as lost.
  for (NetATEPack* prev = nullptr; q != nullptr && q->timestamp == T; prev = q, q = q->next) {
    if (prev != nullptr && SeqDiff(q->seq(), prev->seq()) > 1) NoteLostRange(prev->seq(), q->seq(), T, true);
    last = q;
    if (q->isFec) continue;
    if (q->marker()) GetCVOInfo(q, frame);
    if (q->headerLength >= q->length) continue;
    const uint8_t* p = q->data + q->headerLength;
    const uint32_t n = q->length - q->headerLength;
    const uint8_t type = p[0] & 0x1F;
    if (type == 28) {
      if (n < 2) continue;
      if (p[1] & 0x80) {
        w.StartCode();
        // The unit's own header is rebuilt from the type in the FU header and the NRI bits of the
        // indicator: 0x7C 0x85 gives 0x65.
        const uint8_t header = static_cast<uint8_t>((p[1] & 0x1F) | (p[0] & 0x60));
        w.Put(&header, 1);
      } else if (q == first) {
        // The frame opens in the middle of a fragmented unit, so there is no start fragment to
        // rebuild the header from.
        w.StartCode();
      }
      w.Put(p + 2, n - 2);
    } else if (type == 24) {
      PutAggregatedUnits(w, *q, 1, *env_);  // behind the STAP-A header
      // p[3] is the header of the first unit, behind the STAP-A byte and a two-byte size; type 7
      // is an SPS.
      if (q == first && n >= 4 && (p[3] & 0x1F) == 7) cache_param_sets();
    } else if (type != 30) {
      w.StartCode();
      w.Put(p, n);
      // By the PPS (type 8), the buffer also holds what came before it in the frame, such as an
      // SPS in a packet of its own.
      if (q != first && only_param_set && type == 8) cache_param_sets();
    }
  }
  // q is now the first packet of the next frame; a gap here may belong to either frame, so it is
  // logged only.
  if (q != nullptr && SeqDiff(q->seq(), last->seq()) > 1) NoteLostRange(last->seq(), q->seq(), T, false);
  FinishBuild(frame, last, T, w.c);
}

void OVXVNetATEJitterBuffer::BuildH265Frame(NetATEJbFrame* frame) {
  if (!CanBuild(frame)) return;
  std::lock_guard pool_lock(pool_->lock);
  NetATEPack* first = _pGetFramePack;
  const uint32_t T = first->timestamp;
  FrameWriter w{frame->pBuf, frame->uiBufSize};
  NetATEPack* last = first;
  NetATEPack* q = first;
  for (NetATEPack* prev = nullptr; q != nullptr && q->timestamp == T; prev = q, q = q->next) {
    if (prev != nullptr && SeqDiff(q->seq(), prev->seq()) > 1) NoteLostRange(prev->seq(), q->seq(), T, false);
    last = q;
    if (q->isFec) continue;
    if (q->marker()) GetCVOInfo(q, frame);
    if (q->headerLength + 2u > q->length) continue;
    const uint8_t* p = q->data + q->headerLength;
    const uint32_t n = q->length - q->headerLength;
    const uint8_t type = (p[0] >> 1) & 0x3F;
    if (type == 49) {
      if (n < 3) continue;
      const uint8_t fu_type = p[2] & 0x3F;
      if (p[2] & 0x80) {
        w.StartCode(fu_type == 19);
        // Keeps the forbidden bit and the top layer id bit, which PutH265Header tests: 0x62 with
        // type 19 gives 0x26.
        PutH265Header(w, static_cast<uint8_t>((p[0] & 0x81) | (fu_type << 1)), p[1]);
      }
      w.Put(p + 3, n - 3);
    } else if (type == 48) {
      PutAggregatedUnits(w, *q, 2, *env_);  // behind the two-byte aggregation header
    } else {
      w.StartCode();
      PutH265Header(w, p[0], p[1]);
      w.Put(p + 2, n - 2);
    }
  }
  if (q != nullptr && SeqDiff(q->seq(), last->seq()) > 1) NoteLostRange(last->seq(), q->seq(), T, false);
  FinishBuild(frame, last, T, w.c);
}

void OVXVNetATEJitterBuffer::FinishBuild(NetATEJbFrame* frame, NetATEPack* last, uint32_t ts, uint32_t length) {
  // The cursor rests on the last packet of this frame, not the next one; SearchStart steps on from
  // it by timestamp.
  _pGetFramePack = last;
  if (_uiFrameNum > 0) --_uiFrameNum;
  _bFrameBuilt = true;
  _lastOutTimeStamp = ts;
  // Moves forward only, -1 meaning nothing is out yet: an older frame built late does not pull it
  // back.
  if (_lastOutSeqNum == -1 || SeqDiff(frame->endSeq, static_cast<uint16_t>(_lastOutSeqNum)) > 0)
    _lastOutSeqNum = frame->endSeq;
  _uiLastFrameType = frame->eFrameType;
  // Without a frame number (-1), a key frame restarts the count at 0 and other frames leave it
  // alone.
  if (frame->iFrameNum != -1) {
    _ilastFrameNum = frame->iFrameNum;
  } else if (frame->eFrameType == 3) {
    _ilastFrameNum = 0;
  }
  NoteAssembledFrameNum(frame);
  // Compares with _lastOutSeqNum as just updated, so this must come after it.
  if (_GetFrameLastSn == -1 ||
      SeqDiff(static_cast<uint16_t>(_lastOutSeqNum), static_cast<uint16_t>(_GetFrameLastSn)) > 0) {
    _GetFrameLastSn = _lastOutSeqNum;
    _GetFrameLastTs = ts;
  }
  // A built frame has a length of at least 1, even when nothing was written.
  frame->uiFrameLen = std::max<uint32_t>(length, 1);
  frame->buildTime = NetAdaptTimeInMs();
  // BuildFrame takes this flag as the sign of success; the early returns on CanBuild leave it
  // untouched.
  frame->bBuilt = true;
  ++_JbFrameList.uibuildNum;
  NETATE_LOG(*env_, kLogRecv, kLevelDebug, "build frame len %u ts %u firsn %u endsn %u _uiFrameNum %u uibuildNum %u",
             frame->uiFrameLen, ts, frame->firSeq, frame->endSeq, _uiFrameNum, _JbFrameList.uibuildNum);
}

}  // namespace ovx_v_netate

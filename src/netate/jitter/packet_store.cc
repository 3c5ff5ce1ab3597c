// Packet input of the jitter buffer: the sorted packet list, the frame records and their FEC groups, the
// frame rates and the network jitter.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "netate/jitter/jitter_buffer.h"
#include "rtp_common/byte_reader.h"
#include "system_wrappers/mutex.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::SeqDiff;
using ovx_rtp::TimeDiff;

// A packet at or behind the frame being fetched restarts the buffer once more than this has passed
// since the last accepted packet; until then such a packet is only late.
constexpr uint32_t kExpireMs = 5000;
constexpr uint32_t kShortStapBytes = 150;  // an SPS-led STAP-A shorter than this carries only parameter sets

// Both ranges include their ends, and the signed differences let them run through the wrap:
// 65534..1 and 0..3 overlap because 65534 is 5 behind 3 and 0 is 1 behind 1.
bool Overlap(uint16_t a1, uint16_t a2, uint16_t b1, uint16_t b2) {
  return SeqDiff(a1, b2) <= 0 && SeqDiff(b1, a2) <= 0;
}

bool Holds(const JbFecGroup& g, uint16_t seq) {
  return SeqDiff(seq, g.usFirstSN) >= 0 && SeqDiff(seq, g.usLastSN) <= 0;
}

// One limiter for the whole process, shared by every receive thread: a burst of refusals gives one line per
// 3 ms.
struct RateLimit {
  // Each buffer's mutex_ covers just that buffer, so the two shared counters below need a lock of
  // their own.
  ovx_engine::Mutex lock;
  uint32_t last_ms = 0;
  uint32_t count = 0;
} g_empty_frame_limit;

}  // namespace

// Without Init there is no env_ to free with. The frame buffers go first, since their pointers sit
// in the records that _JbFrame.Free() releases.
OVXVNetATEJitterBuffer::~OVXVNetATEJitterBuffer() {
  if (env_ == nullptr) return;
  _JbFrame.ForEachMade([&](NetATEJbFrame& f) { env_->Free(f.pBuf); });
  _JbFrame.Free();
  FreeSpareBuffers();
}

// Each entry is emptied once its block is freed, so the destructor can run after DeInit without
// freeing a block twice.
void OVXVNetATEJitterBuffer::FreeSpareBuffers() {
  for (SpareBuffer& spare : spare_) {
    env_->Free(spare.buf);
    spare = SpareBuffer{};
  }
}

// Takes no lock, so it has to finish before another thread uses the buffer. The pool is used
// without a null test and must be given; the grower may be null, and a dry pool then means out of
// memory.
void OVXVNetATEJitterBuffer::Init(const NetATEEnv* env, NetATEPacketPool* pool, PoolGrower* grower) {
  env_ = env;
  _JbFrame.SetEnv(env);
  pool_ = pool;
  grower_ = grower;
  ResetState(true);
  report_time_ = NetAdaptTimeInMs();
}

// Frees the buffers of the listed frames and the spares but keeps the records themselves. The
// destructor walks those records again, which is why pBuf is set to null here.
void OVXVNetATEJitterBuffer::DeInit() {
  std::lock_guard lock(mutex_);
  NETATE_LOG(*env_, kLogRecv, kLevelInfo, "DeInit() begin");
  while (NetATEJbFrame* f = TakeOldestFrame()) {
    env_->Free(f->pBuf);
    f->pBuf = nullptr;
  }
  FreeSpareBuffers();
  NETATE_LOG(*env_, kLogRecv, kLevelInfo, "DeInit() end");
}

void OVXVNetATEJitterBuffer::SetParams(uint32_t jb_option, uint32_t protect_type, uint32_t codec_type,
                                       uint32_t stream_mode, uint32_t data_channel) {
  NETATE_LOG(*env_, kLogRecv, kLevelInfo, "Set  _eProtectType:%u to ProtectType:%u eCodecType:%u", _eProtectType,
             protect_type, codec_type);
  std::lock_guard lock(mutex_);
  uiJbOption = jb_option;
  _eProtectType = protect_type;
  eCodecType = codec_type;
  // Stands in until NoteFrameCodec finds a packet to take the codec from.
  frame_codec_ = codec_type;
  eStreamMode = stream_mode;
  bDataChannel = data_channel;
}

// A payload type beyond the table is ignored. The stored value counts only if it is 1 or 2, as
// CodecOf tests.
void OVXVNetATEJitterBuffer::SetPayloadCodec(uint8_t payload_type, uint32_t codec_type) {
  std::lock_guard lock(mutex_);
  if (payload_type < payload_codec_.size()) payload_codec_[payload_type] = static_cast<uint8_t>(codec_type);
}

// The mask drops the marker bit, so a second byte of 0xE0 looks up payload type 96. A type with no
// usable entry falls back on the codec of the stream.
uint32_t OVXVNetATEJitterBuffer::CodecOf(const uint8_t* rtp) const {
  const uint8_t told = payload_codec_[rtp[1] & 0x7F];
  return told == 1 || told == 2 ? told : eCodecType;
}

// Takes the codec from the first packet of the frame due next: it starts at the fetch position, or
// at the head of the sorted list if there is none. With no packet waiting, the codec of the stream
// is used.
void OVXVNetATEJitterBuffer::NoteFrameCodec() {
  std::lock_guard pool_lock(pool_->lock);
  const NetATEPack* p = _pGetFramePack != nullptr ? _pGetFramePack : pool_->filled.head;
  // Before the first built frame _lastOutTimeStamp is just its reset value, and comparing with it
  // could skip packets that are still wanted.
  if (_bFrameBuilt)
    while (p != nullptr && TimeDiff(p->timestamp, _lastOutTimeStamp) <= 0) p = p->next;
  frame_codec_ = p != nullptr ? CodecOf(p->data) : eCodecType;
}

void OVXVNetATEJitterBuffer::SetQrlMode(bool on) {
  std::lock_guard lock(mutex_);
  bQrlMode = on;
  // Switching the mode off again does not lower the limit, and ReInit carries the raised limit
  // over.
  if (on) _JbFrameList.uiMaxNum = kJbFrameRecords;
}

// Resets the scalar state only; packets and frame records are left to ReInit. The flag separates
// first use from a restart: a restart keeps the render rate, the target delay and the last decode
// and output times, but clears uiJbOption.
void OVXVNetATEJitterBuffer::ResetState(bool construction) {
  const uint32_t now = NetAdaptTimeInMs();
  _bNeedFir = true;
  _bJbFullReinit = false;
  _bFindKeyFrame = true;
  _bFrameBuilt = false;
  _bExistInCompleteIFrame = !construction;
  bRefLost = false;
  _uiLastOutTime = _uiLastPaceTime = now;
  recvFramerate = 0;
  _uiFrameNum = 0;
  uiFrameCount = 0;
  _iCurrentDelay = 0;
  // The sequence fields are wider than 16 bits so that -1 can mean "none yet"; 0 is a valid
  // sequence number.
  _lastOutSeqNum = -1;
  _GetFrameLastSn = -1;
  _GetFrameLastTs = 0;
  _lastOutTimeStamp = 0;
  // A FEC group is taken to lie within one frame until PutPacketInfo meets one that overlaps more.
  _uiMulFrameNum = 1;
  uiMulFrameAge = 0;
  _pGetFramePack = nullptr;
  _uiFrameType = 0;
  _uiLastFrameType = 0;
  _H265IpPmode = 0;
  bStapParamSet = false;
  _ilog2_max_frame_num = -1;
  _ilastFrameNum = -1;
  iFoundFrameNum = -1;
  last_ref_frame_num_ = -1;
  nonref_numbering_ = NonRefNumbering::kUnknown;
  _uiCurDeltaFrameTS = 0;
  uiLastAcceptTime = now;
  bLowPacsi = false;
  window_started_ = false;
  window_in_ = window_out_ = 0;
  if (construction) {
    _uiLastDecTime = 0;
    _uiLastOutTs = 0;
    renderFrameRate = 0;
    _iTargetDelay = 0;
  } else {
    uiJbOption = 0;
  }
}

// ---------------------------------------------------------------------------------------------------
// Frame list.

NetATEJbFrame* OVXVNetATEJitterBuffer::TakeFreeFrame() {
  JbFrameList& l = _JbFrameList;
  // Three records stay out of the list for the recently output frames in pOut, which are in use
  // too. With a limit of 10 the list grows to 7 frames and the next is refused. Adding 3, rather
  // than subtracting it from the limit, avoids an unsigned wrap for a small limit.
  if (l.uiNum + 3 >= l.uiMaxNum) return nullptr;
  for (uint32_t visits = 0; visits < kJbFrameRecords; ++visits) {
    // A record whose block cannot be made (memory is out) is passed over like one in use.
    NetATEJbFrame* f = _JbFrame.At(l.uiNextIndex);
    // The cursor moves on even when the record is refused, so the next search starts behind the
    // last one tried and the loop cannot stick on a record in use.
    l.uiNextIndex = (l.uiNextIndex + 1) % l.uiMaxNum;
    if (f != nullptr && !f->bInUse) {
      // A record that left the list or pOut may still own its buffer. It has to be freed before
      // the record is overwritten, or the pointer is lost.
      env_->Free(f->pBuf);
      *f = NetATEJbFrame{};
      return f;
    }
  }
  return nullptr;
}

// Keeps the list in time-stamp order, oldest at the head. The search runs from the tail, where new
// frames normally belong: with 3000 and 6000 listed, 4500 passes 6000, stops at 3000 and is linked
// between them.
void OVXVNetATEJitterBuffer::InsertFrame(NetATEJbFrame* frame) {
  JbFrameList& l = _JbFrameList;
  frame->pNext = frame->pPrev = nullptr;
  NetATEJbFrame* at = l.pTail;
  while (at != nullptr && TimeDiff(frame->uiTs, at->uiTs) <= 0) at = at->pPrev;
  // No older frame was found, so this one becomes the head, and also the tail if the list was
  // empty.
  if (at == nullptr) {
    frame->pNext = l.pHead;
    if (l.pHead) l.pHead->pPrev = frame;
    l.pHead = frame;
    if (l.pTail == nullptr) l.pTail = frame;
  } else {
    frame->pPrev = at;
    frame->pNext = at->pNext;
    if (at->pNext) {
      at->pNext->pPrev = frame;
    } else {
      l.pTail = frame;
    }
    at->pNext = frame;
  }
  ++l.uiNum;
  frame->bInUse = true;
}

// Unlinks the head and hands the record over with its buffer, which the caller must free or keep.
// Null means an empty list.
NetATEJbFrame* OVXVNetATEJitterBuffer::TakeOldestFrame() {
  JbFrameList& l = _JbFrameList;
  NetATEJbFrame* f = l.pHead;
  if (f == nullptr) return nullptr;
  l.pHead = f->pNext;
  if (l.pHead) {
    l.pHead->pPrev = nullptr;
  } else {
    l.pTail = nullptr;
  }
  f->pNext = f->pPrev = nullptr;
  --l.uiNum;
  // The counters are unsigned; the tests against zero keep them from wrapping.
  if (f->isFrameOk && l.uiOkNum > 0) --l.uiOkNum;
  if (f->bBuilt && l.uibuildNum > 0) --l.uibuildNum;
  f->bInUse = false;
  return f;
}

// Keeps the last three output frames, oldest first, so that PutPacketInfo can still match FEC
// groups reaching back into them. The one pushed out is only marked free; its buffer goes when
// TakeFreeFrame reuses the record.
void OVXVNetATEJitterBuffer::PushRecent(NetATEJbFrame* frame) {
  JbFrameList& l = _JbFrameList;
  if (l.uiOutNum == 3) {
    l.pOut[0]->bInUse = false;
    l.pOut[0] = l.pOut[1];
    l.pOut[1] = l.pOut[2];
    l.uiOutNum = 2;
  }
  l.pOut[l.uiOutNum++] = frame;
  // TakeOldestFrame cleared this mark. Without setting it again TakeFreeFrame could hand out a
  // record that pOut still points to.
  frame->bInUse = true;
}

// Searches the waiting frames only; those already moved to pOut are not found.
NetATEJbFrame* OVXVNetATEJitterBuffer::FindFrame(uint32_t ts) {
  for (NetATEJbFrame* f = _JbFrameList.pHead; f != nullptr; f = f->pNext)
    if (f->uiTs == ts) return f;
  return nullptr;
}

uint32_t OVXVNetATEJitterBuffer::Kind(const NetATEPack* p) const {
  return IsH265Packet(p->data) ? GetH265PacketKind(p->data, p->headerLength, p->length)
                               : GetH264PacketKind(p->data, p->headerLength, p->length);
}

bool OVXVNetATEJitterBuffer::IsGapsAllowed(uint32_t ts) const {
  // The SPS in force at a time stamp: newest first, each applies from its own time stamp on.
  const auto& places = h264_tables_.sps.places;
  const H264Sps* sps = nullptr;
  // A time stamp of 0 marks an empty place. With places at 9000, 6000 and 3000, a frame at 9500
  // uses the first, one at 7000 the second and one at 4000 the third. With no SPS known, gaps
  // count as not allowed.
  if (places[0].timestamp != 0 && ts >= places[0].timestamp) {
    sps = &places[0].set;
  } else if (places[2].timestamp != 0 && ts < places[1].timestamp) {
    sps = &places[2].set;
  } else if (places[1].timestamp != 0) {
    sps = &places[1].set;
  }
  return sps != nullptr && sps->gaps_allowed;
}

// ---------------------------------------------------------------------------------------------------
// Input.

// A sender may give the parameter sets in front of a key frame a time stamp of their own: they, and the
// key frame, move onto the time stamp of the group's first packet so that one frame holds them all.
void OVXVNetATEJitterBuffer::FixParamSetTimestamp(uint8_t* packet, uint32_t length, uint32_t header_length) {
  const bool h265_packet = IsH265Packet(packet);
  const uint32_t c =
      h265_packet ? GetH265PacketKind(packet, header_length, length) : GetH264PacketKind(packet, header_length, length);
  const bool marker = (packet[1] & 0x80) != 0;
  // The anchor is the packet whose time stamp the others take over: the VPS for H.265, the STAP-A
  // led by an SPS for H.264.
  uint32_t anchor_kind = kKindVps;
  if (h265_packet) {
    // The marker bit says that a frame ends here. On a parameter set that is to share a frame with
    // the key frame behind it, the bit would end that frame too early.
    if (marker && (c == kKindVps || c == kKindSps || c == kKindPps)) packet[1] &= 0x7F;
  } else {
    const bool short_stap = c == kKindStapSps && length < kShortStapBytes;
    if (short_stap) bStapParamSet = true;
    if ((marker && (c == kKindSps || c == kKindPps)) || short_stap) packet[1] &= 0x7F;
    // H.264 time stamps are left alone until a short STAP-A has been seen; the flag then holds
    // until ResetState.
    if (!bStapParamSet) return;
    anchor_kind = kKindStapSps;
  }
  if (c != kKindSps && c != kKindPps && c != kKindIdr) return;
  const uint32_t ts = ovx_rtp::GetU32(packet + 4);
  const uint16_t seq = ovx_rtp::GetU16(packet + 2);
  const NetATEPack* anchor = nullptr;
  {
    std::lock_guard pool_lock(pool_->lock);
    for (const NetATEPack* p = pool_->filled.tail; p != nullptr; p = p->prev) {
      const int32_t d = TimeDiff(p->timestamp, ts);
      // The list is in sequence order, so the walk from its tail meets newer packets first; those
      // with a later time stamp cannot be the anchor.
      if (d > 0) continue;
      const uint32_t k = Kind(p);
      if (k == anchor_kind) {
        anchor = p;
        break;
      }
      // Packets of the same time stamp and other parameter sets may lie between this packet and
      // its anchor. Anything else that is older ends the search, and the packet keeps its time
      // stamp.
      if (d == 0 || k == kKindSps || k == kKindPps) continue;
      break;
    }
    if (anchor == nullptr) return;
    const uint16_t v = anchor->seq();
    // An SPS must follow the anchor directly and a PPS must be the second after it, while an IDR
    // may come at any distance. The casts bring the sum back to 16 bits: behind an anchor at 65535
    // the SPS is 0 and the PPS is 1.
    const bool take = (c == kKindSps && seq == static_cast<uint16_t>(v + 1)) ||
                      (c == kKindPps && seq == static_cast<uint16_t>(v + 2)) || (c == kKindIdr && SeqDiff(seq, v) > 0);
    // Both fields are in network byte order, so the bytes are copied as they are. The pool lock is
    // still held because the anchor lies in the pool.
    if (take) std::memcpy(packet + 4, anchor->data + 4, 4);
  }
}

// Takes one packet through all of the input: time-stamp repair, the late check, storage by
// InputPacket, frame and FEC accounting by PutPacketInfo, and a record if the frame is new.
// Returns 0 also for ignored packets, -1 after an expiry restart or when a frame's FEC groups are
// full, 7 for a group over too many frames, and kNetATENoMemory. The FEC info is read and also
// filled in for the caller.
int32_t OVXVNetATEJitterBuffer::Recv_PutPacket(const uint8_t* in, uint32_t length, uint32_t arrival, FecInfo* fec,
                                               uint32_t header_length, uint32_t ref_mark, bool* key, bool* new_frame,
                                               uint32_t jitter_delay) {
  *key = false;
  *new_frame = false;
  // 12 bytes is the fixed RTP header, which is read without further tests. The upper bound
  // protects the copy on the stack, and the last test keeps length - header_length from wrapping.
  if (length < 12 || length > kPackDataBytes || header_length > length) return 0;
  // Held for the whole call. A restart below enters ReInit, which locks mutex_ again, so it must
  // be a recursive mutex. The pool lock is taken inside this one, never the other way round here.
  std::lock_guard lock(mutex_);
  const uint32_t now = NetAdaptTimeInMs();
  _uiJitterDelay = jitter_delay;
  uint8_t packet[kPackDataBytes];
  // The repair may rewrite the marker bit and the time stamp, so it works on a copy and leaves the
  // caller's bytes as they were.
  std::memcpy(packet, in, length);
  FixParamSetTimestamp(packet, length, header_length);
  const uint16_t seq = ovx_rtp::GetU16(packet + 2);
  const uint32_t ts = ovx_rtp::GetU32(packet + 4);

  // A late packet of the frame assembled last moves the point from which packets are asked for.
  if (ts == _lastOutTimeStamp && _lastOutSeqNum != -1 && SeqDiff(seq, static_cast<uint16_t>(_lastOutSeqNum)) > 0) {
    // A FEC packet moves the point to the end of its group instead of to its own number, so the
    // rest of the group is passed as well.
    if (fec->bIsFec) {
      NETATE_LOG(*env_, kLogRecv, kLevelDebug, "usSeq %u, Update lastOutSeqNum: %d to FecInfo->usLastSN:%u", seq,
                 _lastOutSeqNum, fec->usLastSN);
      _lastOutSeqNum = fec->usLastSN;
    } else {
      NETATE_LOG(*env_, kLogRecv, kLevelDebug, "Update lastOutSeqNum: %d to usSeq %u", _lastOutSeqNum, seq);
      _lastOutSeqNum = seq;
    }
  }

  const NetATEPack* gp = (_pGetFramePack != nullptr && _pGetFramePack->length != 0) ? _pGetFramePack : nullptr;
  if (gp != nullptr && TimeDiff(ts, gp->timestamp) <= 0) {
    const uint32_t g = gp->timestamp;
    // uiLastAcceptTime does not move for packets dropped below, so a long run of them ends here.
    // With the last accepted packet at 10000, a late one at 15000 is still dropped and one at
    // 15001 restarts the buffer. The unsigned difference survives a wrap of the clock.
    if (now - uiLastAcceptTime > kExpireMs) {
      NETATE_LOG(*env_, kLogRecv, kLevelWarning, "recv packet is expired need reinitjb,currentts %u usSeq %u,", ts,
                 seq);
      RestartMidStream();
      uiLastAcceptTime = now;
      return -1;
    }
    // A FEC packet of the very frame being fetched moves that frame's known last sequence number
    // to the end of the group. The inner test keeps a FEC packet that is not beyond the noted
    // number from changing it again.
    if (fec->bIsFec && ts == g && (_GetFrameLastSn == -1 || TimeDiff(g, _GetFrameLastTs) >= 0)) {
      NETATE_LOG(*env_, kLogRecv, kLevelDebug,
                 "recv packet is expired,currentts %u usSeq %u, update _GetFrameLastSn: %d to usLastSN:%u", ts, seq,
                 _GetFrameLastSn, fec->usLastSN);
      if (_GetFrameLastSn == -1 || TimeDiff(g, _GetFrameLastTs) > 0 ||
          SeqDiff(seq, static_cast<uint16_t>(_GetFrameLastSn)) > 0) {
        _GetFrameLastSn = fec->usLastSN;
        _GetFrameLastTs = g;
      }
    }
    NETATE_LOG(*env_, kLogRecv, kLevelDebug,
               "recv packet is expired, currentts %u usSeq %u,_lastOutTimeStamp:%u,uiTs:%u", ts, seq, _lastOutTimeStamp,
               g);
    // Being behind the fetch position is not enough to drop a packet: one newer than the last
    // output frame goes on and is stored. The others are just noted by number for the statistics.
    if (TimeDiff(ts, _lastOutTimeStamp) <= 0) {
      expired_text_.AddOne(seq);
      return 0;
    }
  }

  uiLastAcceptTime = now;
  bool repeat = false;
  uint32_t frame_class = 0;
  int32_t frame_num = -1;
  NetATEPack* stored = nullptr;
  // With no slot to be had, the restart gives all the stored packets back to the pool and this
  // packet is lost.
  if (InputPacket(packet, length, arrival, ts, *fec, header_length, ref_mark, key, &repeat, &frame_class, &frame_num,
                  &stored) == kNetATENoMemory) {
    RestartMidStream();
    return kNetATENoMemory;
  }
  // A packet older than the frame being fetched stays in the pool but opens no frame record and
  // takes no part in the FEC accounting.
  if (_pGetFramePack != nullptr && _pGetFramePack->length != 0 && TimeDiff(ts, _pGetFramePack->timestamp) < 0) {
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, " uiTs %u,currentts %u", _pGetFramePack->timestamp, ts);
    return 0;
  }
  bool is_new = false;
  if (const int32_t r = PutPacketInfo(seq, ts, length, fec, &is_new, repeat); r != 0) return r;
  if (is_new) {
    *new_frame = true;
    NetATEJbFrame* f = TakeFreeFrame();
    if (f == nullptr) {
      std::lock_guard<ovx_engine::Mutex> limit(g_empty_frame_limit.lock);
      // Counts the refusals since the last line, so the next line can tell how many it stands for.
      ++g_empty_frame_limit.count;
      if (now - g_empty_frame_limit.last_ms >= 3) {
        NETATE_LOG(*env_, kLogRecv, kLevelError, " JitterbuffGetEmptyFrame ERR %d, count: %u", kNetATENoMemory,
                   g_empty_frame_limit.count);
        g_empty_frame_limit.last_ms = now;
        g_empty_frame_limit.count = 0;
      }
      // A packet without a frame record would be judged and assembled with whatever frame the walk meets
      // next, and its frame is not counted: it goes, as a lost packet that the NACK list asks for again.
      DropRefusedPacket(stored);
      return kNetATENoMemory;
    }
    ++_uiFrameNum;
    ++uiFrameCount;
    ++window_in_;
    f->uiTime = arrival;
    f->uiTs = ts;
    // The range starts as this one packet; PutPacketInfo widens it and counts the packets that
    // follow.
    f->firSeq = f->endSeq = seq;
    f->recvnum = 1;
    f->ucPayloadType = packet[1] & 0x7F;
    f->eFrameType = frame_class;
    f->iFrameNum = frame_class == 3 ? 0 : frame_num;
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "new frame _uiFrameNum %u,sn %u,ts %u,time %u, frametype:%u", _uiFrameNum,
               seq, ts, arrival, frame_class);
    InsertFrame(f);
    // Has to come after InsertFrame, since the jitter is measured from the tail of the list.
    UpdateStatus(now);
  }
  // A group of two numbers, such as 100 and 101 or, through the cast, 65535 and 0, is reported as
  // recoverable as soon as its FEC packet is here, whatever the counting above found.
  if (fec->bIsFec && static_cast<uint16_t>(fec->usLastSN - fec->usFirstSN) == 1) {
    fec->bCanRecover = 1;
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "usSeq %u,uiTs %u,fecFirstSN:%u,fecLastSN:%u,canrecover:%u", seq, ts,
               fec->usFirstSN, fec->usLastSN, fec->bCanRecover);
  }
  return 0;
}

// Copies the packet into a pool slot, classifies it and sorts it in. The stored pointer names the
// slot that holds the data in the end, which for a repeated number is the older one. The caller
// must have checked the length against kPackDataBytes.
int32_t OVXVNetATEJitterBuffer::InputPacket(const uint8_t* packet, uint32_t length, uint32_t arrival, uint32_t ts,
                                            const FecInfo& fec, uint32_t header_length, uint32_t ref_mark, bool* key,
                                            bool* repeat, uint32_t* frame_class, int32_t* frame_num,
                                            NetATEPack** stored) {
  std::lock_guard pool_lock(pool_->lock);
  NetATEPack* slot = nullptr;
  // An empty pool is grown at most once per packet, and then asked again.
  if (OVX_NetATE_PacketPool_GetEmptyPack(pool_, &slot) != 0 &&
      (grower_ == nullptr || !grower_->GrowPool(pool_) || OVX_NetATE_PacketPool_GetEmptyPack(pool_, &slot) != 0)) {
    NETATE_LOG(*env_, kLogRecv, kLevelError, "OVX_NetATE_PacketPool_GetEmptyPack err num %d", pool_->empty.count);
    return kNetATENoMemory;
  }
  std::memcpy(slot->data, packet, length);
  slot->length = length;
  slot->isFec = fec.bIsFec;
  slot->refMark = ref_mark;
  slot->time = arrival;
  slot->headerLength = static_cast<uint16_t>(header_length);
  slot->timestamp = ts;
  const uint16_t seq = slot->seq();
  slot->unwrappedSeq = unwrap_.Unwrap(seq);
  PackListAppend(pool_->filled, slot);

  const uint32_t kind = Kind(slot);
  // Parameter sets raise the key flag too, not just the IDR. It is never cleared here;
  // Recv_PutPacket does that beforehand.
  if (kind == kKindSps || kind == kKindPps || kind == kKindIdr || kind == kKindVps) *key = true;
  const bool h265_packet = IsH265Packet(packet);
  // An H.265 NAL header has two bytes, and the second is read here. The value 2 sets the mode to 2
  // for good until a reset; 3 sets it to 1 unless it is 2 already, so 3, 2, 3 gives 1, 2, 2.
  // Values 0 and 1 change nothing.
  if (h265_packet && header_length + 2 <= length) {
    const uint32_t tid = packet[header_length + 1] & 3;
    if (tid > 1) {
      const uint32_t mode = tid == 2 ? 2 : (_H265IpPmode == 2 ? 2 : 1);
      if (mode != _H265IpPmode) {
        _H265IpPmode = mode;
        NETATE_LOG(*env_, kLogRecv, kLevelInfo, "_H265IpPmode:%u", _H265IpPmode);
      }
    }
  }
  *frame_class = FrameClassOfKind(kind);
  slot->frameClass = *frame_class;
  *frame_num = -1;
  // A FEC packet carries no frame header to parse, so its frame number stays -1.
  if (!fec.bIsFec) {
    *frame_num = h265_packet ? SetH265PacketInfo(*slot, kind, h265_words_, env_)
                             : SetH264PacketInfo(*slot, kind, h264_tables_, env_);
  }

  // Into sequence order, from the tail: in-order arrival costs nothing.
  PackListUnlink(pool_->filled, slot);
  NetATEPack* at = pool_->filled.tail;
  while (at != nullptr && SeqDiff(seq, at->seq()) < 0) at = at->prev;
  // The walk stops at the last packet not newer than this one: with 10, 11 and 13 stored, 12 stops
  // at 11. Equal numbers mean a repeat, which refreshes the stored packet instead of adding a
  // second one.
  if (at != nullptr && at->seq() == seq) {
    // An assembled packet keeps its own header and gets only the new body behind it. The two
    // headers may differ in length: 988 body bytes behind a stored header of 20 give a length of
    // 1008, if the slot has the room.
    if (at->assembled) {
      if (header_length < length && at->headerLength < kPackDataBytes) {
        const uint32_t body = std::min<uint32_t>(length - header_length, kPackDataBytes - at->headerLength);
        std::memcpy(at->data + at->headerLength, packet + header_length, body);
        at->length = at->headerLength + body;
      }
    } else {
      std::memcpy(at->data, packet, length);
      at->length = length;
      at->headerLength = static_cast<uint16_t>(header_length);
    }
    at->isFec = fec.bIsFec;
    at->refMark = ref_mark;
    at->time = arrival;
    // The new slot goes back to the pool, so from here on only the older one may be used.
    OVX_NetATE_PacketPool_ReleasePack(slot);
    *stored = at;
    *repeat = true;
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "repeat sn %u", seq);
    return 0;
  }
  PackListInsertAfter(pool_->filled, at, slot);
  *stored = slot;
  if (at == nullptr)
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "putpacket sn %u %u,num %d", seq, ts, pool_->filled.count);
  return 0;
}

// Undoes InputPacket for a packet whose frame got no record. The fetch position must not keep
// pointing at a released slot, and the length is read before the slot is given back.
void OVXVNetATEJitterBuffer::DropRefusedPacket(NetATEPack* slot) {
  std::lock_guard pool_lock(pool_->lock);
  dropped_bytes_ += slot->length;
  if (slot == _pGetFramePack) _pGetFramePack = nullptr;
  PackListUnlink(pool_->filled, slot);
  OVX_NetATE_PacketPool_ReleasePack(slot);
}

// Enters the packet in the frames it concerns, tells whether its FEC group can be recovered, and
// whether its frame is new. It creates no record itself; the caller does so when new_frame is set.
int32_t OVXVNetATEJitterBuffer::PutPacketInfo(uint16_t seq, uint32_t ts, uint32_t length, FecInfo* fec, bool* new_frame,
                                              bool repeat) {
  report_.received += length;
  if (uiHighestSeq == -1) {
    // The highest number moves forward only; a late packet leaves it alone, and 0 after 65535
    // counts as one step on.
    uiHighestSeq = seq;
  } else if (const int32_t g = SeqDiff(seq, static_cast<uint16_t>(uiHighestSeq)); g > 0) {
    uiHighestSeq = seq;
    if (report_.lost_num < g - 1) report_.lost_num = static_cast<uint16_t>(g);
  }
  // Late packets and repeats add to the received bytes but not to the frames. Counting a repeat
  // would make a FEC group look complete with a packet still lacking.
  if ((_lastOutTimeStamp != 0 && TimeDiff(ts, _lastOutTimeStamp) <= 0) || repeat) {
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "usSeq %u,uiTs %u,fec %u,isRepeatPkt:%d", seq, ts, fec->bIsFec,
               repeat ? 1 : 0);
    return 0;
  }
  // Both run over all frames visited: total gathers the packets held for the group, spanned the
  // number of frames the group overlaps.
  uint32_t total = 0, spanned = 0;
  bool is_new = true;
  auto visit = [&](NetATEJbFrame* f) -> int32_t {  // 1 ends the walk, -1 fails
    JbFecGroup* matched = nullptr;
    // A FEC packet brings the description of its group. It is stored in every overlapped frame the
    // walk reaches, once per first number, so that media packets can find it later.
    if (fec->bIsFec) {
      fec->bInGroup = 1;
      if (Overlap(fec->usFirstSN, fec->usLastSN, f->firSeq, f->endSeq)) {
        total += f->recvnum;
        ++spanned;
        for (int i = 0; i < f->fecgroupnum; ++i)
          if (f->stFecGroup[i].bValid && f->stFecGroup[i].usFirstSN == fec->usFirstSN) matched = &f->stFecGroup[i];
        if (matched == nullptr) {
          if (f->fecgroupnum >= kJbFecGroupsPerFrame) {
            NETATE_LOG(*env_, kLogRecv, kLevelError,
                       "usSeq %u,uiTs %u,recvnum %u,fecfirst %u,last %u,pFrame->fecgroupnum %u, pFrame->firSeq:%u, "
                       "pFrame->endSeq:%u, FecInfo->bIsFec:%u",
                       seq, ts, f->recvnum, fec->usFirstSN, fec->usLastSN, f->fecgroupnum, f->firSeq, f->endSeq,
                       fec->bIsFec);
            return -1;
          }
          matched = &f->stFecGroup[f->fecgroupnum++];
          *matched =
              JbFecGroup{1, fec->usFirstSN, fec->usLastSN, fec->uiMediaNum, fec->uiParityNum, fec->uiGroupCounter};
        }
      }
    } else if (f->stFecGroup[0].bValid) {
      // A media packet knows nothing of its group. If a frame has one that covers its number, the
      // description is copied out to the caller.
      for (int i = 0; i < f->fecgroupnum; ++i) {
        if (f->stFecGroup[i].bValid && Holds(f->stFecGroup[i], seq)) {
          matched = &f->stFecGroup[i];
          total += f->recvnum;
          fec->usFirstSN = matched->usFirstSN;
          fec->usLastSN = matched->usLastSN;
          fec->uiMediaNum = matched->uiNeedNum;
          fec->uiParityNum = matched->uiParityNum;
          fec->uiGroupCounter = matched->uiGroupCounter;
          fec->bInGroup = 1;
          NETATE_LOG(*env_, kLogRecv, kLevelDebug, "usSeq %u,uiTs %u,recvnum %u, FecInfo->bIsFec:%u", seq, ts,
                     f->recvnum, fec->bIsFec);
          break;
        }
      }
    }
    const uint32_t need = fec->uiMediaNum;
    if (!fec->bCanRecover && fec->bInGroup && matched != nullptr && need != 0 && need <= total) fec->bCanRecover = 1;
    if (f->uiTs == ts) {
      ++f->recvnum;
      is_new = false;
      // With a matched group the frame's earlier packets are in total already, so just this one is
      // added; a media packet without a group adds the whole count. For a frame that held two
      // packets both ways give 3.
      total += (matched != nullptr || fec->bIsFec) ? 1 : f->recvnum;
      fec->bCanRecover = (need != 0 && total >= need) ? 1 : 0;
      if (SeqDiff(seq, f->firSeq) < 0) f->firSeq = seq;
      if (SeqDiff(seq, f->endSeq) > 0) f->endSeq = seq;
      if (!fec->bCanRecover && fec->bInGroup && need != 0 && need <= total + 1) fec->bCanRecover = 1;
      // The walk can end early only at the packet's own frame, so is_new is settled by then.
      if (fec->bCanRecover) return 1;
    }
    return 0;
  };
  bool done = false;
  // Output frames come first, because a group may begin in a frame that has already left the list.
  for (uint32_t i = 0; i < _JbFrameList.uiOutNum && !done; ++i) {
    const int32_t r = visit(_JbFrameList.pOut[i]);
    if (r < 0) return -1;
    done = r == 1;
  }
  for (NetATEJbFrame* f = _JbFrameList.pHead; f != nullptr && !done; f = f->pNext) {
    const int32_t r = visit(f);
    if (r < 0) return -1;
    done = r == 1;
  }
  if (spanned > 3) {
    NETATE_LOG(*env_, kLogRecv, kLevelWarning, "err mul num %u", spanned);
    return 7;
  }
  // Only grows between resets. The age counts the new frames since the last change.
  if (_uiMulFrameNum < spanned) {
    NETATE_LOG(*env_, kLogRecv, kLevelInfo, "change _uiMulFrameNum:%u to uiframenum:%u", _uiMulFrameNum, spanned);
    _uiMulFrameNum = spanned;
    uiMulFrameAge = 0;
  }
  if (is_new) {
    // Guarantees that the tail has two frames before it. The new frame is not yet listed, so the
    // sums cover earlier frames: counts of 4, 6 and 5 give 11 and 15. The report keeps the
    // largest.
    if (_JbFrameList.uiNum > 2) {
      const NetATEJbFrame* t = _JbFrameList.pTail;
      const uint32_t two = t->recvnum + t->pPrev->recvnum;
      const uint32_t three = two + t->pPrev->pPrev->recvnum;
      report_.in_2_frames = std::max(report_.in_2_frames, static_cast<uint16_t>(two));
      report_.in_3_frames = std::max(report_.in_3_frames, static_cast<uint16_t>(three));
    }
    ++uiMulFrameAge;
    *new_frame = true;
  }
  return 0;
}

// Counts frames that did not open a record through Recv_PutPacket. window_in_ is left alone, so
// they do not raise the receive rate.
void OVXVNetATEJitterBuffer::AddRecoverFrame(uint32_t count) {
  std::lock_guard lock(mutex_);
  _uiFrameNum += count;
  uiFrameCount += count;
  NETATE_LOG(*env_, kLogRecv, kLevelDebug, "AddRecoverFrame %u", _uiFrameNum);
}

void OVXVNetATEJitterBuffer::UpdateStatus(uint32_t now) {
  if (!window_started_) {
    window_started_ = true;
    window_start_ = now;
  }
  const uint32_t elapsed = now - window_start_;
  // A first estimate before a window is full. Over a short time it can be far too high, as 2
  // frames in 10 ms would give 200, hence the cap of 30.
  if (recvFramerate == 0 && elapsed != 0)
    recvFramerate = renderFrameRate = std::min<uint32_t>(window_in_ * 1000 / elapsed, 30);
  // A window closes with the first new frame after 100 ms, so its length varies and is stored with
  // the counts. The rates are taken over ten windows: 30 frames in 1200 ms give 25. Unused places
  // add nothing to either sum.
  if (elapsed > 100) {
    ring_in_[ring_index_] = window_in_;
    ring_out_[ring_index_] = window_out_;
    ring_elapsed_[ring_index_] = elapsed;
    window_in_ = window_out_ = 0;
    ring_index_ = (ring_index_ + 1) % 10;
    window_start_ = now;
    uint64_t in = 0, out = 0, span = 0;
    for (int i = 0; i < 10; ++i) {
      in += ring_in_[i];
      out += ring_out_[i];
      span += ring_elapsed_[i];
    }
    if (span != 0) {
      recvFramerate = static_cast<uint32_t>(in * 1000 / span);
      renderFrameRate = static_cast<uint32_t>(out * 1000 / span);
    }
    if (ring_index_ == 9)
      NETATE_LOG(*env_, kLogRecv, kLevelDebug, "recvFramerate %u,renderFrameRate %u", recvFramerate, renderFrameRate);
  }

  // Network jitter: arrival spacing against time-stamp spacing, over the frames one FEC group spans.
  uint32_t n = _uiMulFrameNum == 1 ? 0 : _uiMulFrameNum;
  if (_JbFrameList.uiNum <= n) return;
  const NetATEJbFrame* newest = _JbFrameList.pTail;
  const NetATEJbFrame* older = newest;
  for (uint32_t i = 0; i < n && older->pPrev != nullptr; ++i) older = older->pPrev;
  // Video time stamps run at 90 per millisecond. Frames that are 9000 apart in time stamp and 130
  // ms apart in arrival give 130 - 100 = 30 ms of delay.
  const int32_t d = TimeDiff(newest->uiTime, older->uiTime) - TimeDiff(newest->uiTs, older->uiTs) / 90;
  if (d >= 0) {
    // Rises at once but falls by 8 percent of the difference: from 50 with a new value of 20 it
    // drops by 2 to 48. A negative value, frames closer together than sent, changes nothing.
    if (d > _iCurrentDelay) {
      _iCurrentDelay = d;
    } else {
      _iCurrentDelay = std::max(_iCurrentDelay, 1) - static_cast<int32_t>((_iCurrentDelay - d) * 0.08);
    }
  }
}

// ReInit sets stream_start_, so it can only be cleared afterwards.
void OVXVNetATEJitterBuffer::RestartMidStream() {
  ReInit();
  stream_start_ = false;
}

// Empties the buffer but leaves it ready for use: packets go back to the pool, frame buffers are
// freed, and counters, texts and sequence unwrapping start afresh.
void OVXVNetATEJitterBuffer::ReInit() {
  std::lock_guard lock(mutex_);
  stream_start_ = true;
  complete_key_ts_.reset();
  last_nack_count_ = 0;
  NETATE_LOG(*env_, kLogRecv, kLevelInfo, "ReInit JB");
  {
    std::lock_guard pool_lock(pool_->lock);
    while (NetATEPack* p = pool_->filled.head) {
      dropped_bytes_ += p->length;
      PackListUnlink(pool_->filled, p);
      OVX_NetATE_PacketPool_ReleasePack(p);
    }
  }
  ResetState(false);
  while (NetATEJbFrame* f = TakeOldestFrame()) {
    env_->Free(f->pBuf);
    // The sweep over all records below would otherwise free the same buffer again.
    f->pBuf = nullptr;
  }
  // The limit may have been raised by SetQrlMode and has to outlive the wipe of the list.
  const uint32_t max = _JbFrameList.uiMaxNum;
  // Reaches the records held in pOut too, which the loop above does not see. It must come before
  // the list, and with it pOut, is wiped.
  _JbFrame.ForEachMade([&](NetATEJbFrame& f) {
    env_->Free(f.pBuf);
    f = NetATEJbFrame{};
  });
  _JbFrameList = JbFrameList{};
  _JbFrameList.uiMaxNum = max;
  report_ = ReportRecord{};
  report_time_ = NetAdaptTimeInMs();
  expired_text_.Clear();
  lost_text_.Clear();
  key_text_.Clear();
  std::fill(std::begin(long_term_out_), std::end(long_term_out_), 0u);
  long_term_next_ = 0;
  not_ok_out_ = 0;
  complete_frames_[0] = complete_frames_[1] = 0;
  unwrap_.Reset();
  // A value noted earlier that no longer matches shows that a restart has come in between.
  ++reinit_generation_;
}

void OVXVNetATEJitterBuffer::GetCVOInfo(const NetATEPack* packet, NetATEJbFrame* frame) {
  // All bits set means that the packet carried no orientation; each early return leaves it so.
  frame->usRotation = 0xFFFF;
  frame->ucCamera = frame->ucFlip = 0xFF;
  if (cvoId < 1 || cvoId > 15 || packet->length < 16 || (packet->data[0] & 0x10) == 0) return;
  const uint8_t* d = packet->data;
  const uint32_t profile = ovx_rtp::GetU16(d + 12);
  // The field counts 32-bit words, without the 4 bytes of the extension's own header.
  const uint32_t length = 4 * (ovx_rtp::GetU16(d + 14) & 0x3FFF);
  if (length + 16 > packet->length) {
    NETATE_LOG(*env_, kLogRecv, kLevelWarning, "Error remainLen(%u)", length);
    return;
  }
  // 0xBEDE marks the one-byte form of the header extension, the only one read here.
  if (profile != 0xBEDE || length == 0) return;
  int32_t remain = static_cast<int32_t>(length);
  const uint8_t* e = d + 16;
  while (remain > 0) {
    const uint8_t id = e[0] >> 4;
    // The low four bits hold the data size less one, so 0 means one byte. An element that would
    // run past the extension ends the search.
    const int32_t len = (e[0] & 0x0F) + 1;
    if (len + 1 > remain) break;
    if (id == cvoId) {
      // A value of 0x09 gives camera 1, flip 0 and a rotation of 90 degrees.
      const uint8_t v = e[1];
      frame->ucCamera = (v >> 3) & 1;
      frame->ucFlip = (v >> 2) & 1;
      frame->usRotation = static_cast<uint16_t>((v & 3) * 90);
      return;
    }
    e += len + 1;
    remain -= len + 1;
  }
}

// Copies the figures and resets none of them, unlike TakeTexts.
OVXVNetATEJitterBuffer::Statistics OVXVNetATEJitterBuffer::statistics() const {
  Statistics s;
  s.dropped_bytes = dropped_bytes_;
  s.forced_reinits = forced_reinits_;
  s.complete_frames[0] = complete_frames_[0];
  s.complete_frames[1] = complete_frames_[1];
  s.frames = _JbFrameList.uiNum;
  s.recv_frame_rate = recvFramerate;
  s.announced = _uiFrameNum;
  s.not_ok_out = not_ok_out_;
  return s;
}

// Needs room for three texts, filled in the order expired, lost, key. Longer ones are cut to leave
// space for the terminator. Reading clears the texts and the count, so each call reports what came
// since the last call or restart.
void OVXVNetATEJitterBuffer::TakeTexts(char (*texts)[kStatisticsTextBytes], uint32_t* not_ok) {
  std::lock_guard lock(mutex_);
  const JbText* all[3] = {&expired_text_, &lost_text_, &key_text_};
  for (int i = 0; i < 3; ++i) {
    const size_t n = std::min(std::strlen(all[i]->text), kStatisticsTextBytes - 1);
    std::memcpy(texts[i], all[i]->text, n);
    texts[i][n] = '\0';
  }
  expired_text_.Clear();
  lost_text_.Clear();
  key_text_.Clear();
  *not_ok = not_ok_out_;
  not_ok_out_ = 0;
}

}  // namespace ovx_v_netate

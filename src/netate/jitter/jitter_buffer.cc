#include "netate/jitter/jitter_buffer.h"

#include <algorithm>
#include <cstring>

#include "netate/packet/nal_units.h"
#include "rtp_common/rtp_header.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::SeqDiff;
using ovx_rtp::TimeDiff;

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int kMaxListPackets = 3000;    // beyond this the buffer is stalled and starts again
constexpr int64_t kKeepAssembled = 600;  // packets kept behind the output for FEC groups and duplicates
constexpr uint32_t kExpireMs = 5000;
constexpr int32_t kMaxLagTicks = 90000;  // one second of RTP time beyond the repair wait

bool IsPlaceholder(const NetATEPack* p) { return p->isFec != 0; }

}  // namespace

OVXVNetATEJitterBuffer::~OVXVNetATEJitterBuffer() {
  if (env_) env_->Free(frame_);
}

void OVXVNetATEJitterBuffer::Init(const NetATEEnv* env, NetATEPacketPool* pool, PoolGrower* grower) {
  env_ = env;
  pool_ = pool;
  grower_ = grower;
  last_accept_ms_ = env->NowMs();
}

void OVXVNetATEJitterBuffer::SetParams(uint32_t, uint32_t protect_type, uint32_t codec_type, uint32_t,
                                       uint32_t data_channel) {
  std::lock_guard lock(mutex_);
  NETATE_LOG(*env_, kLogRecv, kLevelInfo, "Set  _eProtectType:%u to ProtectType:%u eCodecType:%u", protect_type_,
             protect_type, codec_type);
  protect_type_ = protect_type;
  h265_ = codec_type == 2;
  data_channel_ = data_channel;
}

void OVXVNetATEJitterBuffer::ReInit() {
  std::lock_guard lock(mutex_);
  NETATE_LOG(*env_, kLogRecv, kLevelInfo, "ReInit JB");
  {
    std::lock_guard pool_lock(pool_->lock);
    while (NetATEPack* p = pool_->filled.head) {
      dropped_bytes_ += p->length;
      PackListUnlink(pool_->filled, p);
      OVX_NetATE_PacketPool_ReleasePack(p);
    }
  }
  unwrap_.Reset();
  have_output_ = false;
  have_highest_ = false;
  have_newest_ts_ = false;
  need_key_ = true;
  fir_needed_ = true;
  frame_ready_ = false;
  for (auto& g : groups_) g = FecGroupRecord{};
  for (auto& n : nack_) n = NackEntry{};
  last_accept_ms_ = env_->NowMs();
}

void OVXVNetATEJitterBuffer::NoteGroup(const FecInfo& fec, int64_t useq, uint16_t seq) {
  const int64_t first = useq + SeqDiff(fec.usFirstSN, seq);
  const int64_t last = useq + SeqDiff(fec.usLastSN, seq);
  for (auto& g : groups_) {
    if (g.valid && g.first == first) return;
  }
  FecGroupRecord& g = groups_[next_group_];
  next_group_ = (next_group_ + 1) % kKnownFecGroups;
  g = FecGroupRecord{true, false, first, last, fec.uiMediaNum, fec.uiParityNum, fec.uiGroupCounter};
}

bool OVXVNetATEJitterBuffer::KnownParity(int64_t useq) const {
  for (const auto& g : groups_)
    if (g.valid && useq >= g.first + g.media && useq <= g.last) return true;
  return false;
}

int32_t OVXVNetATEJitterBuffer::PutPacket(const uint8_t* packet, uint32_t length, uint32_t header_length,
                                          uint32_t arrival_ms, const FecInfo& fec, bool* key_start) {
  std::lock_guard lock(mutex_);
  *key_start = false;
  const uint16_t seq = ovx_rtp::GetU16(packet + 2);
  CountForReport(seq, ovx_rtp::GetU32(packet + 4), length);
  const int64_t useq = have_highest_ ? unwrap_.Peek(seq) : seq;
  if (have_output_ && useq <= last_out_useq_) {
    // A packet of a frame already handed out or given up.
    if (TimeDiff(arrival_ms, last_accept_ms_) > static_cast<int32_t>(kExpireMs)) {
      NETATE_LOG(*env_, kLogRecv, kLevelWarning, "recv packet is expired need reinitjb,currentts %u usSeq %u,",
                 ovx_rtp::GetU32(packet + 4), seq);
      ReInit();
      return -1;
    }
    ++expired_packets_;
    if (fec.bIsFec) NoteGroup(fec, useq, seq);
    return 0;
  }
  if (have_highest_ && useq < highest_useq_ - 30000) return 0;  // far out of order: not ours
  NetATEPack* slot = nullptr;
  if (OVX_NetATE_PacketPool_GetEmptyPack(pool_, &slot) != 0 &&
      (grower_ == nullptr || !grower_->GrowPool(pool_) || OVX_NetATE_PacketPool_GetEmptyPack(pool_, &slot) != 0)) {
    NETATE_LOG(*env_, kLogRecv, kLevelError, "OVX_NetATE_PacketPool_GetEmptyPack err num %d", pool_->empty.count);
    ReInit();
    return kNetATENoMemory;
  }
  unwrap_.Unwrap(seq);
  if (!have_highest_ || useq > highest_useq_) highest_useq_ = useq;
  have_highest_ = true;
  last_accept_ms_ = arrival_ms;
  std::memcpy(slot->data, packet, length);
  slot->length = length;
  slot->headerLength = static_cast<uint16_t>(header_length);
  slot->time = arrival_ms;
  slot->timestamp = ovx_rtp::GetU32(packet + 4);
  slot->isFec = fec.bIsFec;
  slot->unwrappedSeq = useq;
  if (!fec.bIsFec) {
    if (!have_newest_ts_ || TimeDiff(slot->timestamp, newest_ts_) > 0) newest_ts_ = slot->timestamp;
    have_newest_ts_ = true;
    slot->frameClass = IsKeyStart(slot) ? 3 : IsReference(slot) ? 6 : 4;
    *key_start = slot->frameClass == 3;
  } else {
    NoteGroup(fec, useq, seq);
  }
  std::lock_guard pool_lock(pool_->lock);
  NetATEPack* at = pool_->filled.tail;
  while (at != nullptr && at->unwrappedSeq > useq) at = at->prev;
  if (at != nullptr && at->unwrappedSeq == useq) {
    // A duplicate: a real packet replaces a placeholder, otherwise the first copy stays.
    if (at->isFec && at->length <= 13 && length > at->length) {
      std::memcpy(at->data, packet, length);
      at->length = length;
      at->headerLength = slot->headerLength;
    }
    OVX_NetATE_PacketPool_ReleasePack(slot);
    return 0;
  }
  PackListInsertAfter(pool_->filled, at, slot);
  if (pool_->filled.count > kMaxListPackets) {
    ++reinit_count_;
    ReInit();
    if (full_callback_) full_callback_->JBIsFull(static_cast<uint32_t>(reinit_count_));
  }
  return 0;
}

bool OVXVNetATEJitterBuffer::TakeRecoverableGroup(FecGroupRecord* out) {
  std::lock_guard lock(mutex_);
  std::lock_guard pool_lock(pool_->lock);
  for (auto& g : groups_) {
    if (!g.valid || g.attempted) continue;
    if (have_output_ && g.last <= last_out_useq_) {
      g.attempted = true;  // its frames are out: kept only for the group counters
      continue;
    }
    // Worth a try only when a media packet is missing and enough of the group is here.
    int64_t received = 0, media = 0;
    for (NetATEPack* p = pool_->filled.tail; p != nullptr && p->unwrappedSeq >= g.first; p = p->prev) {
      if (p->unwrappedSeq > g.last) continue;
      ++received;
      if (p->unwrappedSeq < g.first + g.media) ++media;
    }
    if (media < static_cast<int64_t>(g.media) && received >= static_cast<int64_t>(g.media)) {
      g.attempted = true;
      *out = g;
      return true;
    }
  }
  return false;
}

bool OVXVNetATEJitterBuffer::IsKeyStart(const NetATEPack* p) const {
  if (p->headerLength + 2u > p->length) return false;
  const uint8_t* b = p->data + p->headerLength;
  if (h265_) {
    const uint8_t type = (b[0] >> 1) & 0x3F;
    auto key_type = [](uint8_t t) { return (t >= h265::kVps && t <= h265::kPps) || (t >= 16 && t <= 21); };
    if (type == h265::kFu) return p->headerLength + 3u <= p->length && (b[2] & 0x80) && key_type(b[2] & 0x3F);
    if (type == h265::kAp) return p->headerLength + 5u <= p->length && key_type((b[4] >> 1) & 0x3F);
    return key_type(type);
  }
  const uint8_t type = b[0] & 0x1F;
  // The scalability information in front of a frame says whether it leads a key frame.
  if (type == h264::kPacsi) return (b[1] & 0x40) != 0;
  if (type == h264::kFuA) return (b[1] & 0x80) && (b[1] & 0x1F) == h264::kIdr;
  if (type == h264::kStapA)
    return p->headerLength + 4u <= p->length && ((b[3] & 0x1F) == h264::kSps || (b[3] & 0x1F) == h264::kIdr);
  return type == h264::kSps || type == h264::kPps || type == h264::kIdr;
}

bool OVXVNetATEJitterBuffer::StartsParameterSets(const NetATEPack* p) const {
  if (p->headerLength + 2u > p->length) return false;
  const uint8_t* b = p->data + p->headerLength;
  if (h265_) {
    const uint8_t type = (b[0] >> 1) & 0x3F;
    if (type == h265::kAp) return p->headerLength + 5u <= p->length && ((b[4] >> 1) & 0x3F) == h265::kVps;
    return type == h265::kVps;
  }
  const uint8_t type = b[0] & 0x1F;
  if (type == h264::kPacsi) return (b[1] & 0x40) != 0;
  if (type == h264::kStapA) return p->headerLength + 4u <= p->length && (b[3] & 0x1F) == h264::kSps;
  return type == h264::kSps;
}

bool OVXVNetATEJitterBuffer::IsReference(const NetATEPack* p) const {
  if (p->headerLength + 1u > p->length) return true;
  const uint8_t* b = p->data + p->headerLength;
  if (h265_) return true;
  return (b[0] & 0x60) != 0;
}

NetATEPack* OVXVNetATEJitterBuffer::FirstPending() {
  NetATEPack* p = pool_->filled.tail;
  NetATEPack* first = nullptr;
  for (; p != nullptr && (!have_output_ || p->unwrappedSeq > last_out_useq_); p = p->prev)
    if (!IsPlaceholder(p)) first = p;
  return first;
}

bool OVXVNetATEJitterBuffer::ScanFrame(NetATEPack* from, Candidate* c) {
  *c = Candidate{};
  c->first = from;
  // A key frame is taken to begin at its first parameter set (SPS, or VPS for H.265); a frame whose first
  // packet present is a later part of a key frame has lost its beginning.
  // An IDR picture sent without parameter sets begins the frame when the packet just before it is here and
  // belongs to an earlier frame.
  // At the very start of a stream an IDR start that is the first packet received is taken as it is: a
  // sender that sends parameter sets out of band has nothing before it.
  const bool after_earlier_frame = from->prev != nullptr && from->prev->unwrappedSeq + 1 == from->unwrappedSeq &&
                                   from->prev->timestamp != from->timestamp;
  const bool first_of_stream = !have_output_ && from->prev == nullptr;
  const bool idr_start = (after_earlier_frame || first_of_stream) && IsKeyStart(from);
  c->key = from->frameClass == 3 && (StartsParameterSets(from) || idr_start);
  c->reference = from->frameClass != 4;
  const uint32_t ts = from->timestamp;
  // The start is known when nothing is missing since the last frame, or only repair packets are.
  bool start_known = false;
  if (!have_output_) {
    start_known = c->key;
  } else {
    const int64_t gap_first = last_out_useq_ + 1;
    bool all_parity = true;
    int64_t s = gap_first;
    NetATEPack* q = from;
    // Walk back over what lies between the last frame and this one.
    for (NetATEPack* r = from->prev; r != nullptr && r->unwrappedSeq > last_out_useq_; r = r->prev) q = r;
    for (NetATEPack* r = q; s < from->unwrappedSeq; ++s) {
      while (r != nullptr && r->unwrappedSeq < s) r = r->next;
      const bool present = r != nullptr && r->unwrappedSeq == s;
      if (present ? !r->isFec : !KnownParity(s)) all_parity = false;
    }
    // A hole that is not the repair of a known group may hide the frame's first packets: the start is
    // known only when nothing else is missing, or the frame starts a key frame the buffer waits for.
    start_known = all_parity || (need_key_ && c->key);
  }
  int64_t expect = from->unwrappedSeq;
  for (NetATEPack* p = from; p != nullptr; p = p->next) {
    if (p->unwrappedSeq != expect) {
      // A hole: only repair packets of a known group may be missing.
      for (int64_t s = expect; s < p->unwrappedSeq; ++s)
        if (!KnownParity(s)) return start_known && false;
    }
    expect = p->unwrappedSeq + 1;
    if (p->isFec) continue;
    if (p->timestamp != ts) return false;  // the next frame began before this one's marker
    c->last = p;
    c->bytes += p->length;
    if (p->marker()) {
      c->complete = start_known;
      return true;
    }
  }
  return false;
}

uint32_t OVXVNetATEJitterBuffer::WaitLimitMs() const {
  const bool nack = protect_type_ == 20 || protect_type_ == 23 || protect_type_ == 30 || protect_type_ == 31 ||
                    protect_type_ == 33 || protect_type_ == 34;
  // With retransmission a frame may wait for several round trips; without it only for the rest of its
  // FEC group.
  return nack ? std::clamp<uint32_t>(15 * rtt_ms_ + 2 * jitter_ms_, build_delay_ms_, 3000)
              : std::max<uint32_t>(300, 2 * jitter_ms_);
}

bool OVXVNetATEJitterBuffer::Waited(const NetATEPack* first, uint32_t now) const {
  return TimeDiff(now, first->time) > static_cast<int32_t>(WaitLimitMs());
}

void OVXVNetATEJitterBuffer::DropThrough(int64_t useq) {
  if (!have_output_ || useq > last_out_useq_) last_out_useq_ = useq;
  have_output_ = true;
}

void OVXVNetATEJitterBuffer::ReleaseOld() {
  if (!have_output_) return;
  while (NetATEPack* p = pool_->filled.head) {
    if (p->unwrappedSeq > last_out_useq_ - kKeepAssembled) break;
    PackListUnlink(pool_->filled, p);
    OVX_NetATE_PacketPool_ReleasePack(p);
  }
}

uint32_t OVXVNetATEJitterBuffer::GetFrameSize(bool* fir_needed) {
  std::lock_guard lock(mutex_);
  std::lock_guard pool_lock(pool_->lock);
  const uint32_t now = env_->NowMs();
  *fir_needed = false;
  ReleaseOld();
  if (frame_ready_) return frame_length_;
  for (int round = 0; round < 200; ++round) {
    NetATEPack* first = FirstPending();
    if (first == nullptr) break;
    Candidate c;
    ScanFrame(first, &c);
    // A frame further behind the newest one than any repair could take is history, not video.
    const int32_t max_lag = kMaxLagTicks + static_cast<int32_t>(WaitLimitMs()) * 90;
    const bool stale = have_newest_ts_ && TimeDiff(newest_ts_, first->timestamp) > max_lag;
    if (c.complete && (!need_key_ || c.key) && !stale) {
      const uint32_t length = Assemble(c);
      DropThrough(c.last->unwrappedSeq);
      last_out_marker_ = c.last->marker();
      if (length == 0) continue;
      need_key_ = false;
      fir_needed_ = false;
      ++frames_complete_;
      return length;
    }
    // A complete frame that needs a key frame first, one given up after its wait, or one so far behind
    // the newest frame that repairing it would only replay the past.
    bool give_up = c.complete || Waited(first, now) || stale;
    if (!give_up) {
      // A complete key frame further on makes waiting pointless.
      for (NetATEPack* p = c.last ? c.last->next : first->next; p != nullptr; p = p->next) {
        if (!p->isFec && p->frameClass == 3 && p->timestamp != first->timestamp) {
          Candidate k;
          if (ScanFrame(p, &k) && k.key) {
            give_up = true;
            break;
          }
        }
      }
      if (!give_up) break;
    }
    // Give the frame up: everything of its time stamp goes.
    int64_t end = first->unwrappedSeq;
    for (NetATEPack* p = first; p != nullptr; p = p->next) {
      if (!p->isFec && p->timestamp != first->timestamp) break;
      end = p->unwrappedSeq;
    }
    DropThrough(end);
    last_out_marker_ = false;
    ++frames_dropped_;
    if (!c.complete || c.reference || stale) {
      if (!need_key_)
        NETATE_LOG(*env_, kLogRecv, kLevelInfo, "frame ts %u given up, waiting for a key frame", first->timestamp);
      need_key_ = true;
      fir_needed_ = true;
    }
  }
  *fir_needed = fir_needed_ && need_key_;
  return 0;
}

void OVXVNetATEJitterBuffer::AppendUnit(const uint8_t* header, size_t header_len, const uint8_t* body, size_t len,
                                        bool start_code) {
  const size_t need = frame_length_ + (start_code ? 4 : 0) + header_len + len;
  if (need > frame_capacity_) {
    const uint32_t capacity = static_cast<uint32_t>(std::max<size_t>(need * 2, 256 * 1024));
    auto* grown = static_cast<uint8_t*>(env_->Alloc(capacity));
    if (grown == nullptr) return;
    if (frame_) std::memcpy(grown, frame_, frame_length_);
    env_->Free(frame_);
    frame_ = grown;
    frame_capacity_ = capacity;
  }
  if (start_code) {
    std::memcpy(frame_ + frame_length_, kStartCode, 4);
    frame_length_ += 4;
  }
  if (header_len) std::memcpy(frame_ + frame_length_, header, header_len);
  frame_length_ += static_cast<uint32_t>(header_len);
  if (len) std::memcpy(frame_ + frame_length_, body, len);
  frame_length_ += static_cast<uint32_t>(len);
}

uint32_t OVXVNetATEJitterBuffer::Assemble(const Candidate& c) {
  frame_length_ = 0;
  frame_out_ = NetATEFrameOut{};
  bool first_packet = true;
  for (NetATEPack* p = c.first;; p = p->next) {
    if (!p->isFec && p->headerLength < p->length) {
      const uint8_t* b = p->data + p->headerLength;
      const size_t n = p->length - p->headerLength;
      if (h265_) {
        const uint8_t type = (b[0] >> 1) & 0x3F;
        // A layer id of 63 marks a FEC group's end; the decoder sees layer 0.
        auto fix = [](uint8_t h0, uint8_t h1, uint8_t* out) {
          out[0] = h0;
          out[1] = h1;
          if ((h0 & 1) && (h1 & 0xF8) == 0xF8) {
            out[0] &= 0xFE;
            out[1] &= 0x07;
          }
        };
        uint8_t hdr[2];
        if (type == h265::kFu && n >= 3) {
          const uint8_t fu = b[2];
          if (fu & 0x80) {
            fix(static_cast<uint8_t>((b[0] & 0x81) | (fu & 0x3F) << 1), b[1], hdr);
            AppendUnit(hdr, 2, b + 3, n - 3, true);
          } else {
            AppendUnit(nullptr, 0, b + 3, n - 3, first_packet);
          }
        } else if (type == h265::kAp) {
          for (size_t pos = 2; pos + 2 <= n;) {
            const size_t len = ovx_rtp::GetU16(b + pos);
            pos += 2;
            if (len < 2 || len > n - pos) break;  // aggregated units are bounded by the packet
            fix(b[pos], b[pos + 1], hdr);
            AppendUnit(hdr, 2, b + pos + 2, len - 2, true);
            pos += len;
          }
        } else if (n >= 2) {
          fix(b[0], b[1], hdr);
          AppendUnit(hdr, 2, b + 2, n - 2, true);
        }
      } else {
        const uint8_t type = b[0] & 0x1F;
        if (type == h264::kFuA) {
          if (n >= 2) {
            if (b[1] & 0x80) {
              const uint8_t hdr = static_cast<uint8_t>((b[1] & 0x1F) | (b[0] & 0x60));
              AppendUnit(&hdr, 1, b + 2, n - 2, true);
            } else {
              AppendUnit(nullptr, 0, b + 2, n - 2, first_packet);
            }
          }
        } else if (type == h264::kStapA) {
          for (size_t pos = 1; pos + 2 <= n;) {
            const size_t len = ovx_rtp::GetU16(b + pos);
            pos += 2;
            if (len == 0 || len > n - pos) break;
            AppendUnit(nullptr, 0, b + pos, len, true);
            pos += len;
          }
        } else if (type != h264::kPacsi) {
          AppendUnit(nullptr, 0, b, n, true);
        }
      }
      if (p->marker() && cvo_id_ >= 1 && cvo_id_ <= 14) {
        frame_out_.usRotation = 0xFFFF;
        if (auto h = ovx_rtp::ParseRtpHeader(std::span<const uint8_t>(p->data, p->length))) {
          if (auto e = ovx_rtp::FindExtensionElement(*h, cvo_id_); e && !e->data.empty())
            frame_out_.usRotation = static_cast<uint16_t>((e->data[0] & 3) * 90);
        }
      }
      first_packet = false;
    }
    p->assembled = 1;
    if (p == c.last) break;
  }
  frame_out_.uiFrameType = c.key ? 3 : c.reference ? 6 : 4;
  frame_out_.ucPayloadType = c.first->data[1] & 0x7F;
  frame_out_.uiTimeStamp = c.first->timestamp;
  frame_out_.uiOk = 1;
  frame_ready_ = frame_length_ > 0;
  return frame_length_;
}

uint32_t OVXVNetATEJitterBuffer::GetFrame(uint8_t* buffer, uint32_t capacity, NetATEFrameOut* out) {
  std::lock_guard lock(mutex_);
  *out = NetATEFrameOut{};
  if (!frame_ready_) return 0;
  frame_ready_ = false;
  if (buffer == nullptr || capacity < frame_length_) {
    out->uiOk = 0;
    return 0;
  }
  std::memcpy(buffer, frame_, frame_length_);
  *out = frame_out_;
  out->uiFirNeeded = fir_needed_ ? 1 : 0;
  return frame_length_;
}

void OVXVNetATEJitterBuffer::CountForReport(uint16_t seq, uint32_t ts, uint32_t length) {
  if (!report_started_) {
    report_started_ = true;
    report_time_ = env_ ? env_->NowMs() : 0;
  }
  report_.received += length;
  if (!report_have_seq_) {
    report_highest_ = seq;
    report_have_seq_ = true;
  } else if (const int32_t g = ovx_rtp::SeqDiff(seq, report_highest_); g > 0) {
    report_highest_ = seq;
    if (report_.lost_num < g - 1) report_.lost_num = static_cast<uint16_t>(g);
  }
  for (int i = 0; i < recent_frames_; ++i) {
    if (recent_ts_[i] == ts) {
      ++recent_count_[i];
      return;
    }
  }
  if (recent_frames_ > 0 && TimeDiff(ts, recent_ts_[0]) <= 0) return;  // an older frame
  if (recent_frames_ >= 3) {
    report_.in_2_frames =
        std::max<uint16_t>(report_.in_2_frames, static_cast<uint16_t>(recent_count_[0] + recent_count_[1]));
    report_.in_3_frames = std::max<uint16_t>(
        report_.in_3_frames, static_cast<uint16_t>(recent_count_[0] + recent_count_[1] + recent_count_[2]));
  }
  for (int i = 2; i > 0; --i) {
    recent_ts_[i] = recent_ts_[i - 1];
    recent_count_[i] = recent_count_[i - 1];
  }
  recent_ts_[0] = ts;
  recent_count_[0] = 1;
  recent_frames_ = std::min(recent_frames_ + 1, 3);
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

int OVXVNetATEJitterBuffer::CreateNackList(uint16_t* list, int capacity, uint32_t now) {
  std::lock_guard lock(mutex_);
  std::lock_guard pool_lock(pool_->lock);
  if (!have_highest_) return 0;
  const int64_t from = have_output_ ? last_out_useq_ + 1 : (pool_->filled.head ? pool_->filled.head->unwrappedSeq : 0);
  // More missing than one list can name: a key frame repairs it sooner.
  if (highest_useq_ - from + 1 > (data_channel_ ? 999 : 449)) return -1;
  int count = 0;
  NetATEPack* p = pool_->filled.head;
  for (int64_t s = from; s < highest_useq_ && count < capacity; ++s) {
    while (p != nullptr && p->unwrappedSeq < s) p = p->next;
    if (p != nullptr && p->unwrappedSeq == s) continue;
    if (KnownParity(s)) continue;
    // Every missing packet is asked for on each list: the sender sends each again at most once per
    // round trip.
    NackEntry& e = nack_[s & 1023];
    e.useq = s;
    e.time = now;
    list[count++] = static_cast<uint16_t>(s);
  }
  return count;
}

}  // namespace ovx_v_netate

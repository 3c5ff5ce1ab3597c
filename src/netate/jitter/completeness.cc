// The judge of the jitter buffer: is the oldest unassembled frame complete, and does it continue the frame
// assembled before it so that the decoder can take it without a key frame? The rules follow RFC 6184
// (with the sender's PACSI units) and RFC 7798 as our packetisers write them.
#include <algorithm>

#include "netate/jitter/jitter_buffer.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::SeqDiff;
using ovx_rtp::TimeDiff;

// 45090 ticks are 501 ms. Within that time of the last frame out, a picture whose number continues
// is accepted however wide the sequence gap is.
constexpr int32_t kContinueTicks = 45090;  // about half a second at 90 kHz
// A STAP-A led by an SPS and shorter than this is handled as parameter sets alone; from this
// length up its marker is taken as the end of a picture.
constexpr uint32_t kShortStapBytes = 150;
constexpr uint8_t kH264PrefixNal = 14;

// Type and NRI come from the first payload byte: 0x65 gives type 5 and NRI 3. A packet with no
// payload gives 0, which matches none of the types tested below.
uint8_t H264Type(const NetATEPack* p) { return p->headerLength < p->length ? p->data[p->headerLength] & 0x1F : 0; }
uint8_t H264Nri(const NetATEPack* p) { return p->headerLength < p->length ? (p->data[p->headerLength] >> 5) & 3 : 0; }
// The first aggregated unit of a STAP-A, or the type a fragmentation unit carries.
uint8_t H264InnerType(const NetATEPack* p) {
  const uint32_t h = p->headerLength;
  const uint8_t type = H264Type(p);
  if (type == 24 && h + 4 <= p->length) return p->data[h + H264StapUnitOffset(p->data + h, p->length - h)] & 0x1F;
  if (type == 28 && h + 2 <= p->length) return p->data[h + 1] & 0x1F;
  return 0;
}
// The type sits in bits 1 to 6 of the first payload byte, so 0x26 gives 19.
uint8_t H265Type(const NetATEPack* p) {
  return p->headerLength < p->length ? (p->data[p->headerLength] >> 1) & 0x3F : 0;
}
// Reading past the end gives 0, so callers can test header bytes of short packets without checking
// the length first.
uint8_t H265Byte(const NetATEPack* p, uint32_t i) {
  return p->headerLength + i < p->length ? p->data[p->headerLength + i] : 0;
}

}  // namespace

// Serves both as the highest frame_num and as the mask that wraps it: 4 bits give 15. The shift is
// capped at 16 bits, and 0 is returned while the bit count is not known.
int32_t OVXVNetATEJitterBuffer::MaxFrameNumMinus1() const {
  if (_ilog2_max_frame_num <= 0) return 0;
  return static_cast<int32_t>((1u << std::min(_ilog2_max_frame_num, 16)) - 1);
}

// Only a non-reference picture right behind the last frame out, with no packet lost between and that frame
// whole and of a known number, tells the numbering apart: behind a lost reference picture, or one that went
// out without its number, the earlier numbering looks like the standard's.
void OVXVNetATEJitterBuffer::LearnNonRefNumbering(uint32_t frame_class, bool pss, int32_t n, uint16_t first,
                                                  bool complete) {
  if (nonref_numbering_ != NonRefNumbering::kUnknown || frame_class != 4 || !pss || n < 0 || !complete ||
      _ilog2_max_frame_num < 1 || last_ref_frame_num_ < 0 || !last_assembled_ok_ || _lastOutSeqNum == -1 ||
      !FollowsLastOut(first))
    return;
  // With 4-bit numbers and 7 as the last reference, a 7 here means the number is repeated and an 8
  // means it runs ahead; after 15 a 0 runs ahead. At least one bit is required above, so the two
  // cases cannot coincide.
  if (n == last_ref_frame_num_) {
    nonref_numbering_ = NonRefNumbering::kRepeats;
  } else if (n == ((last_ref_frame_num_ + 1) & MaxFrameNumMinus1())) {
    nonref_numbering_ = NonRefNumbering::kFollows;
  } else {
    // Any other number proves nothing, so the numbering stays unknown and a later picture may
    // settle it.
    return;
  }
  NETATE_LOG(*env_, kLogRecv, kLevelInfo, "non-reference frame_num %d after reference %d", n, last_ref_frame_num_);
}

// Under the earlier numbering, or while the numbering is not known, the last frame's number serves.
int32_t OVXVNetATEJitterBuffer::NonRefFrameNum(int32_t l) const {
  if (nonref_numbering_ != NonRefNumbering::kFollows || last_ref_frame_num_ < 0) return l;
  return (last_ref_frame_num_ + 1) & MaxFrameNumMinus1();
}

// The number the next reference picture is measured from. Under kFollows a non-reference picture
// already carries the next number: after reference 7 and non-reference 8 the next reference is
// again 8, which continues 7 but would not continue 8.
int32_t OVXVNetATEJitterBuffer::RefChainFrameNum(int32_t l) const {
  if (nonref_numbering_ != NonRefNumbering::kFollows || last_ref_frame_num_ < 0 || l < 0) return l;
  return last_ref_frame_num_;
}

// Reads what the latest IsH264FrameOK left in found_frame_ok_ and found_frame_class_, so it must
// run before another check overwrites them, and with _ilastFrameNum already standing for this
// frame.
void OVXVNetATEJitterBuffer::NoteAssembledFrameNum(const NetATEJbFrame* frame) {
  if (h265()) return;
  // A frame handed on by force without being complete leaves this false, and LearnNonRefNumbering
  // then draws nothing from the picture behind it. A key frame counts even without a number.
  last_assembled_ok_ = found_frame_ok_ && (frame->eFrameType == 3 || frame->iFrameNum >= 0);
  // The numbering is learned afresh after each key frame.
  if (frame->eFrameType == 3) nonref_numbering_ = NonRefNumbering::kUnknown;
  if (frame->eFrameType == 3 || found_frame_class_ != 4) last_ref_frame_num_ = _ilastFrameNum;
}

// A reference picture continues the chain from `r` when it is the next number, the next after the
// reordering operand `w`, or the wrap to 0 from the highest number.
bool OVXVNetATEJitterBuffer::FrameNumContinues(int32_t n, int32_t w, int32_t r, int32_t M) {
  // From r = 5 the next number is 6, or 8 with w = 2. With M = 15, a 0 continues 15, and also 13
  // when w = 2.
  return n == r + 1 || n == w + r + 1 || (n == 0 && (r == M || w + r == M));
}

// The fallback keeps the modulus above zero for callers that divide by it; 65536 matches the 16
// bits H265FrameNumDiff keeps of each number.
uint32_t OVXVNetATEJitterBuffer::H265FrameNumModulus() const {
  return h265_words_.max_poc_lsb == 0 ? 65536 : h265_words_.max_poc_lsb;
}

// Before anything has gone out, any first packet is accepted. The cast makes 0 follow 65535.
bool OVXVNetATEJitterBuffer::FollowsLastOut(uint16_t first) const {
  return _lastOutSeqNum == -1 || first == static_cast<uint16_t>(_lastOutSeqNum + 1);
}

// The distance from b to a, taken across the wrap only when it exceeds 0.8 of the modulus. With
// 256 the limit is 204: from 255 to 1 the raw -254 becomes 2, and from 1 to 255 the raw 254
// becomes -2. Smaller distances stand as they are.
int32_t OVXVNetATEJitterBuffer::H265FrameNumDiff(int32_t a, int32_t b) const {
  const int32_t m = static_cast<int32_t>(H265FrameNumModulus());
  const int32_t d = static_cast<int32_t>(a & 0xFFFF) - static_cast<int32_t>(b & 0xFFFF);
  const int32_t t = static_cast<int32_t>(m * 0.8);
  if (d > t) return d - m;
  if (d < -t) return d + m;
  return d;
}

// The first packet of the oldest frame not yet assembled; late arrivals of its time stamp in front of the
// point reached count as its first packets. Caller holds the pool's lock.
NetATEPack* OVXVNetATEJitterBuffer::FindFrameStart(bool* picture_start_seen, int32_t* frame_num) {
  *picture_start_seen = false;
  *frame_num = -1;
  if (_uiFrameNum == 0 || pool_->filled.head == nullptr) return nullptr;
  NetATEPack* p = _pGetFramePack != nullptr ? _pGetFramePack : pool_->filled.head;
  // Packets at or before the time stamp last handed out belong to frames already dealt with.
  if (_bFrameBuilt)
    while (p != nullptr && TimeDiff(p->timestamp, _lastOutTimeStamp) <= 0) p = p->next;
  if (p == nullptr) return nullptr;
  const uint32_t ts = p->timestamp;
  // The walk below goes backwards and each later call overwrites the result, so the start nearest
  // the front of the frame wins. Packets behind the point reached are not looked at here; the
  // callers do that in their own walk.
  auto note = [&](const NetATEPack* q) {
    if (q->pictureStart) {
      *picture_start_seen = true;
      *frame_num = q->frameNum;
    }
  };
  note(p);
  while (p->prev != nullptr && p->prev->timestamp == ts) {
    p = p->prev;
    note(p);
  }
  // When the packet directly in front is still in the pool with the preceding sequence number,
  // nothing is missing between the two, and moving _lastOutSeqNum up to it lets FollowsLastOut
  // hold for this frame.
  if (p->prev != nullptr && p->prev->seq() == static_cast<uint16_t>(p->seq() - 1)) _lastOutSeqNum = p->prev->seq();
  return p;
}

// Works in two passes. The first counts the frame's packets and judges completeness and continuity
// at its marker or at the next time stamp; the second reads the leading packets for the frame's
// type and may overturn that answer. Type, number and class are stored even when the answer is no;
// with `force` the packets are marked assembled regardless.
OVXVNetATEJitterBuffer::CheckResult OVXVNetATEJitterBuffer::IsH264FrameOK(bool force) {
  CheckResult res;
  // Held to the end, because both passes follow the list's links and write into its packets.
  std::lock_guard pool_lock(pool_->lock);
  bool pss = false;
  int32_t fn = -1;
  NetATEPack* first = FindFrameStart(&pss, &fn);
  if (first == nullptr) {
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "IsFrameOK pPackHead NULL");
    return res;
  }
  const uint32_t T = first->timestamp;
  const uint16_t F = first->seq();
  const uint8_t h = H264Type(first);
  const bool h_sps_stap = h == 24 && H264InnerType(first) == 7;
  uint16_t L = F;
  uint32_t frame_class = 0, w = 0;
  int32_t count = 0, span = 0;
  bool sps_seen = false, pps_seen = false, marker_seen = false, ref_seen = false, stap_mark = false;
  bool answer = false, other_seen = false;
  const NetATEPack* last_of_frame = first;
  const int32_t M = MaxFrameNumMinus1();
  bool w_taken = false;
  LongTermRef long_term = LongTermRef::kNone;

  for (NetATEPack* q = first; q != nullptr; q = q->next) {
    if (q->timestamp != T) {
      // Only the first packet with another time stamp can show where this frame ends. The walk
      // still goes on, since packets of this frame may stand further back in the list.
      if (other_seen) continue;
      other_seen = true;
      if (q->seq() != static_cast<uint16_t>(L + 1)) continue;  // the frame stays incomplete
      // The run now ends at the frame's last packet, repair packets behind the marker included: every
      // packet from the first to it must be here.
      span = SeqDiff(L, F);
      if (frame_class != 0 && !res.fec_seen) marker_seen = true;
      // From sequence number 100 to 103 the span is 3, so four packets must be counted. A key
      // frame needs no numbering, whereas other frames need the frame_num length to be known and
      // their long-term reference not lost.
      if (count == span + 1 && FollowsLastOut(F) &&
          (frame_class == 3 || (_ilog2_max_frame_num > 0 && frame_class != 0 && long_term != LongTermRef::kLost)))
        answer = true;
      if (sps_seen && pps_seen && H264Type(last_of_frame) == 8) res.only_param_set = true;
      break;
    }
    // A repair packet adds only 4 bytes to the size and leaves frame_class alone, so the class is
    // that of the last media packet.
    if (q->isFec) {
      res.size += 4;
      res.fec_seen = true;
    } else {
      res.size += q->length;
      frame_class = q->frameClass;
    }
    L = q->seq();
    last_of_frame = q;
    if (q->pictureStart && !w_taken) {
      w = q->refOperand;
      w_taken = true;
      long_term = LongTermRefOf(q);
    }
    // No packet up to the starting point gave a number. Slices without a noted start are parsed
    // again with the tables as they are now, and the first one that then has pictureStart set
    // supplies number, operand and long-term reference.
    if (fn < 0) {
      if (!q->pictureStart && !q->isFec && H264Type(q) != 30) {
        const uint32_t kind = Kind(q);
        if (kind == kKindRefSlice || kind == kKindNonRefSlice) SetH264PacketInfo(*q, kind, h264_tables_, env_);
      }
      if (q->pictureStart) {
        pss = true;
        fn = q->frameNum;
        w = q->refOperand;
        long_term = LongTermRefOf(q);
      }
    }
    ++count;
    _uiCurDeltaFrameTS = T;
    const uint8_t type = H264Type(q);
    if (type == 7) sps_seen = true;
    if (type == 8) pps_seen = true;
    // An IDR slice counts as if both parameter sets had been seen.
    if (type == 5) sps_seen = pps_seen = true;
    const bool next_same = q->next != nullptr && q->next->timestamp == T;
    if (q->marker()) {
      // Cleared when the marker sits on parameter sets and does not close the picture; the
      // continuity check is then left to a later marker or to the next time stamp.
      bool general = true;
      if (h == 7) {
        NETATE_LOG(*env_, kLogRecv, kLevelDebug, "uitempTS %u uiHeadTs %u", T, first->timestamp);
        if (type == 7) {
          general = false;
        } else if (type == 8) {
          if (next_same) {
            NETATE_LOG(*env_, kLogRecv, kLevelDebug, "PPS wiht mark");
            general = false;
          } else if (count == 2) {
            // Exactly an SPS and a PPS, with nothing more under this time stamp.
            NETATE_LOG(*env_, kLogRecv, kLevelDebug, "PPS onlyParamSet");
            res.only_param_set = true;
          } else if (q->next == nullptr) {
            // The PPS is the last packet in the pool, so more of this picture may still arrive;
            // the answer stays no until something stands behind it.
            answer = false;
            break;
          }
        } else if ((type == 24 || type == 28) && H264InnerType(q) != 5) {
          res.only_param_set = true;
        }
      } else if (h_sps_stap) {
        if (first->length < kShortStapBytes) {
          if (next_same) {
            NETATE_LOG(*env_, kLogRecv, kLevelDebug, "STAP wiht mark");
            general = false;
          } else if (count == 1 && q->next != nullptr) {
            // A packet of another time stamp stands behind the short STAP-A, so it was sent on its
            // own. Without one, the branch below waits.
            NETATE_LOG(*env_, kLogRecv, kLevelDebug, "STAP onlyParamSet");
            res.only_param_set = true;
          } else if (count == 1) {
            answer = false;
            break;
          }
        } else {
          NETATE_LOG(*env_, kLogRecv, kLevelDebug, "STAT_A_mark_frame = true");
          stap_mark = true;
        }
      }
      if (general) {
        marker_seen = true;
        span = SeqDiff(L, F);
        NETATE_LOG(*env_, kLogRecv, kLevelDebug,
                   "Marker True, recvnum %d, iNum %d, uiTS %u,_lastOutSeqNum:%d,bfirstPkt:%d,pPack->eFrameType:%u,"
                   "_ilog2_max_frame_num:%d,_uiCurDeltaFrameTS:%u,iframenumtemp:%d:_ilastFrameNum:%d",
                   count, span, T, _lastOutSeqNum, pss ? 1 : 0, q->frameClass, _ilog2_max_frame_num, _uiCurDeltaFrameTS,
                   fn, _ilastFrameNum);
        // Comes before the continuity check so that the check already uses the numbering this very
        // picture reveals.
        LearnNonRefNumbering(q->frameClass, pss, fn, F, count == span + 1);
        // Judged again at each such marker, so a later marker with the same time stamp replaces
        // the earlier answer.
        answer = IsH264ContinueAndCompleteFrame(q, pss, span, fn, w, F, T, count, M, stap_mark, long_term);
      }
    }
    if (q->refMark == 1) ref_seen = true;
  }

  // The frame's type, and what its first packet says about parameter sets.
  uint32_t type = 0;
  bool stap_led = false;
  const NetATEPack* fp = first;
  // The leading type 30 unit only contributes its NRI to bLowPacsi; the frame's type is taken from
  // the packet behind it.
  if (H264Type(fp) == 30) {
    bLowPacsi = H264Nri(fp) <= 1;
    fp = (fp->next != nullptr && fp->next->timestamp == T) ? fp->next : nullptr;
  }
  // In an SVC stream every slice follows a prefix NAL unit (H.264 G.7.3.2.12): the slice tells the type. A
  // prefix unit travels on its own or, where the slice does not fit beside it, as the only unit of a STAP-A.
  auto prefix_only = [](const NetATEPack* p) {
    const uint8_t t = H264Type(p);
    return t == kH264PrefixNal || (t == 24 && H264InnerType(p) == kH264PrefixNal);
  };
  while (fp != nullptr && prefix_only(fp)) fp = (fp->next != nullptr && fp->next->timestamp == T) ? fp->next : nullptr;
  // 6 stands for a picture others refer to and 4 for one that none refers to, the same values as
  // in frameClass.
  auto by_nri = [](uint8_t nri) -> uint32_t { return nri != 0 ? 6 : 4; };
  while (fp != nullptr) {
    const uint8_t t = H264Type(fp);
    const bool next_same = fp->next != nullptr && fp->next->timestamp == T;
    const bool complete = count == span + 1 && marker_seen;
    // For an IDR picture that brings no parameter sets: the caller is told to supply them, and the
    // reported size grows by their length. With a parameter-set STAP-A in front they are already
    // counted.
    auto needs_cached_sets = [&] {
      if (stap_led) return;
      res.need_param_set = true;
      res.size += usParamSetLen;
    };
    if (t == 1) {
      type = by_nri(H264Nri(fp));
    } else if (t == 5) {
      type = 3;
      // An IDR slice without parameter sets in front cannot start the stream; behind a parameter-set
      // STAP-A it can.
      if (!_bFrameBuilt && !stap_led) answer = false;
      needs_cached_sets();
    } else if (t == 6) {
      // A repair packet at the front says nothing of the picture, so the packet behind it is
      // examined instead.
      if (fp->isFec && next_same) {
        fp = fp->next;
        continue;
      }
      type = 3;
      if (complete) answer = true;
    } else if (t == 7) {
      type = 3;
      // A complete frame led by an SPS can be decoded whatever went before, so this overrides a
      // negative continuity check.
      if (complete) answer = true;
      if (res.only_param_set) {
        answer = true;
        res.size += usParamSetLen;
      }
    } else if (t == 8) {
      type = 3;
      // A PPS in front without its SPS is not accepted as a frame, even when all its packets are
      // here.
      answer = false;
    } else if (t == 24) {
      const uint8_t inner = H264InnerType(fp);
      if (inner == 7) {
        type = 3;
        // Parameter sets with more behind them: remember them and go round again, so that the
        // slice that follows decides.
        if (!res.only_param_set && next_same) {
          stap_led = true;
          fp = fp->next;
          continue;
        }
      } else if (inner == 5) {
        type = 3;
        // As an IDR slice of its own: behind a parameter-set STAP-A it can start the stream.
        if (!_bFrameBuilt && !stap_led) {
          answer = false;
        } else {
          needs_cached_sets();
        }
      } else if (inner == 1) {
        type = by_nri(H264Nri(fp));
      } else if (inner == 9) {
        type = GetH264PacketKind(fp->data, fp->headerLength, fp->length) == kKindStapSps ? 3 : 0;
      }
    } else if (t == 28) {
      const uint8_t inner = H264InnerType(fp);
      if (inner == 5) {
        type = 3;
        if (!stap_led) {
          needs_cached_sets();
          // Once the stream has started, a whole IDR picture needs no link to earlier frames, so a
          // failed sequence or number check is overruled.
          if (_bFrameBuilt && complete && pss) answer = true;
        }
      } else if (inner == 1) {
        type = by_nri(H264Nri(fp));
      }
    }
    break;
  }

  iFoundFrameNum = fn;
  found_frame_class_ = frame_class;
  found_frame_ok_ = answer;
  // The marks cover every packet with this time stamp, and the next FindFrameStart begins at
  // _pGetFramePack.
  if (answer || force) {
    _pGetFramePack = first;
    for (NetATEPack* q = first; q != nullptr && q->timestamp == T; q = q->next) q->assembled = 1;
  }
  if (ref_seen && type != 3) type = 7;
  _uiFrameType = type;
  res.ok = answer;
  // Only frames still typed 6 report their long-term reference; one retyped to 7 just above
  // reports none.
  res.long_term = type == 6 ? long_term : LongTermRef::kNone;
  return res;
}

// Changes no state. Packet count comes first, then key frames pass, non-reference pictures are
// matched by number alone, and reference pictures by long-term reference, number chain, unbroken
// sequence and finally waiting time.
bool OVXVNetATEJitterBuffer::IsH264ContinueAndCompleteFrame(const NetATEPack* packet, bool pss, int32_t span, int32_t n,
                                                            uint32_t w, uint16_t F, uint32_t T, int32_t count,
                                                            int32_t M, bool stap_mark, LongTermRef long_term) const {
  const int32_t l = _ilastFrameNum;
  if (count != span + 1) return stap_mark;
  const uint32_t cls = packet->frameClass;
  // Without the start of the picture its number is unknown, so only an unbroken sequence can show
  // that it continues.
  if (!pss) {
    if (_lastOutSeqNum != -1 && !FollowsLastOut(F)) return stap_mark;
    return cls == 3 || _ilog2_max_frame_num > 0;
  }
  if (cls == 3) return true;
  const int32_t seq_gap = SeqDiff(F, static_cast<uint16_t>(_lastOutSeqNum));
  const bool recent = TimeDiff(T, _lastOutTimeStamp) < kContinueTicks;
  if (cls == 4) {
    if (_ilog2_max_frame_num < 1 || (n != NonRefFrameNum(l) && _lastOutSeqNum != -1)) return false;
    // With 4-bit numbers the limit is 32 packets. Beyond it an equal number may belong to a later
    // round of the counter, so the picture must then also be recent.
    if (seq_gap <= 2 * M + 2 || recent) return true;
    NETATE_LOG(*env_, kLogRecv, kLevelInfo, "Check continue failure...");
    return false;
  }
  if (_ilog2_max_frame_num < 1) return false;
  // A picture that predicts from a long-term reference decodes exactly when that reference did, whatever
  // was lost in between.
  if (long_term == LongTermRef::kLost) {
    NETATE_LOG(*env_, kLogRecv, kLevelInfo, "long-term reference of ts %u lost", T);
    return false;
  }
  const int32_t wi = static_cast<int32_t>(w);
  const int32_t r = RefChainFrameNum(l);
  const bool continues = n >= 0 && r >= 0 && FrameNumContinues(n, wi, r, M);
  if (continues) {
    // With M = 15, skipping a whole round of 16 numbers costs at least 16 packets and makes the
    // gap 17 or more. A gap of up to 16 therefore shows that the matching number is not from a
    // later round.
    if (seq_gap <= M + 1 || recent || long_term == LongTermRef::kIntact) return true;
    NETATE_LOG(*env_, kLogRecv, kLevelInfo, "Check continue failure...");
    return false;
  }
  // The number jumps but no packet is missing in between, so the jump was made by the sender and
  // not by loss.
  if (FollowsLastOut(F)) return true;
  // The long-term reference bridges only what does not come: packets missing in front of the picture may
  // still come as resends (a second one for a resend lost too), and their pictures are pictures to be shown.
  // The wait is at least what the buffer allows a frame to build.
  const uint32_t window = RepairWindowMs();
  // A repair window of 80 ms and a target delay of 120 give a wait of 120. Without a repair window
  // nothing can be resent and the wait is 0. A negative delay is raised to 0 before the cast,
  // which would otherwise make it huge.
  const uint32_t wait = window != 0 ? std::max<uint32_t>(window, static_cast<uint32_t>(std::max(_iTargetDelay, 0))) : 0;
  return long_term == LongTermRef::kIntact && NetAdaptTimeInMs() - packet->time >= wait;
}

OVXVNetATEJitterBuffer::LongTermRef OVXVNetATEJitterBuffer::LongTermRefOf(const NetATEPack* p) const {
  if (!p->longTermRef) return LongTermRef::kNone;
  const uint32_t ts = p->refTimestamp;
  if (ts == 1) return LongTermRef::kLost;  // the picture it names is known to be gone
  // Zero marks an empty slot and must not match a reference to time stamp 0.
  for (uint32_t out : long_term_out_)
    if (out == ts && ts != 0) return LongTermRef::kIntact;
  // The picture may still sit in the frame list. It counts only if built and whole; one that is
  // absent from both lists is taken as lost.
  for (const NetATEJbFrame* f = _JbFrameList.pHead; f != nullptr; f = f->pNext)
    if (f->uiTs == ts) return f->bBuilt && f->isFrameOk ? LongTermRef::kIntact : LongTermRef::kLost;
  return LongTermRef::kLost;
}

// A key frame ends every long-term reference before it; a good long-term picture becomes one.
void OVXVNetATEJitterBuffer::NoteHandedOut(const NetATEJbFrame* f) {
  if (f->eFrameType == 3) {
    std::fill(std::begin(long_term_out_), std::end(long_term_out_), 0u);
    long_term_next_ = 0;
  }
  // Time stamp 0 cannot be kept, as it means an empty slot. The slots form a ring in which a new
  // entry replaces the oldest.
  if (!f->bLongTerm || f->uiTs == 0) return;
  long_term_out_[long_term_next_] = f->uiTs;
  long_term_next_ = (long_term_next_ + 1) % kLongTermKept;
}

// The same walk as for H.264, but the packets are not marked assembled and no long-term reference
// is reported. The type is read from the first packet alone.
OVXVNetATEJitterBuffer::CheckResult OVXVNetATEJitterBuffer::IsH265FrameOK(bool force) {
  CheckResult res;
  std::lock_guard pool_lock(pool_->lock);
  bool pss = false;
  int32_t fn = -1;
  NetATEPack* first = FindFrameStart(&pss, &fn);
  if (first == nullptr) return res;
  const uint32_t T = first->timestamp;
  const uint16_t F = first->seq();
  uint16_t L = F;
  int32_t count = 0, span = 0;
  bool marker_seen = false, ref_seen = false, answer = false, other_seen = false;
  for (NetATEPack* q = first; q != nullptr; q = q->next) {
    if (q->timestamp != T) {
      if (other_seen) continue;
      other_seen = true;
      if (q->seq() != static_cast<uint16_t>(L + 1)) continue;
      // Here the next time stamp closes the frame whether or not repair packets were seen.
      span = SeqDiff(L, F);  // to the frame's last packet, as for H.264
      marker_seen = true;
      if (count == span + 1 && FollowsLastOut(F)) answer = true;
      break;
    }
    if (q->isFec) {
      res.size += 4;
      res.fec_seen = true;
    } else {
      res.size += q->length;
    }
    ++count;
    _uiCurDeltaFrameTS = T;
    L = q->seq();
    if (fn < 0 && q->pictureStart) {
      pss = true;
      fn = q->frameNum;
    }
    if (q->marker()) {
      const uint8_t t = H265Type(q);
      const bool next_same = q->next != nullptr && q->next->timestamp == T;
      // A marker on a VPS, SPS or PPS with more packets of the same time stamp behind it is not
      // the end of the picture.
      if ((t == 32 || t == 33 || t == 34) && next_same) {
        NETATE_LOG(*env_, kLogRecv, kLevelDebug, "uiTempTS %u uiHeadTs %u", T, first->timestamp);
        NETATE_LOG(*env_, kLogRecv, kLevelDebug, "VPS/SPS/PPS with marker");
      } else {
        marker_seen = true;
        span = SeqDiff(L, F);
        NETATE_LOG(*env_, kLogRecv, kLevelDebug,
                   "Marker True, recvnum %d, iNum %d, uiTS %u,usSeq:%u,_lastOutSeqNum:%d,bfirstPkt:%d,"
                   "pPack->eFrameType:%u,_uiCurDeltaFrameTS:%u,iframenumtemp:%d:_ilastFrameNum:%d,_H265IpPmode:%u, "
                   "usHeadSeq:%u",
                   count, span, T, L, _lastOutSeqNum, pss ? 1 : 0, q->frameClass, _uiCurDeltaFrameTS, fn,
                   _ilastFrameNum, _H265IpPmode, F);
        answer = IsH265ContinueAndCompleteFrame(q, pss, span, fn, F, count);
      }
    }
    if (q->refMark == 1) ref_seen = true;
  }

  const bool complete = count == span + 1 && marker_seen;
  uint32_t type = 0;
  const uint8_t t = H265Type(first);
  // The second header byte carries the temporal layer plus one in its low bits, so 2 means layer
  // 1.
  const uint8_t tid = H265Byte(first, 1) & 3;
  // An IDR picture that comes without parameter sets in front cannot start the stream, even if
  // complete.
  auto as_idr = [&] {
    type = 3;
    if (!_bFrameBuilt) answer = false;
  };
  // Parameter sets or SEI in front make a complete frame acceptable whatever went before, also as
  // the first of the stream.
  auto as_param_set = [&] {
    type = 3;
    if (complete) answer = true;
  };
  if (t == 19) {
    as_idr();
  } else if (t == 32 || t == 33 || t == 34 || ((t == 39 || t == 40) && !first->isFec)) {
    as_param_set();
  } else if (t == 48) {
    // An aggregation packet has two header bytes and a two-byte size, so the first unit's own
    // header starts at byte 4.
    const uint8_t inner = (H265Byte(first, 4) >> 1) & 0x3F;
    if (inner == 32 || inner == 33 || inner == 34) {
      as_param_set();
    } else if (inner == 19) {
      as_idr();
    } else {
      type = tid == 2 ? 4 : 6;
    }
  } else if (t == 1) {
    type = tid == 2 ? 4 : 6;
  } else if (t == 49) {
    // In a fragmentation unit the third byte holds the type of the split unit in its low six bits.
    if ((H265Byte(first, 2) & 0x3F) == 19) {
      as_idr();
    } else {
      type = tid == 3 ? 4 : 6;
    }
  }

  iFoundFrameNum = fn;
  if (force) {
    _pGetFramePack = first;
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "force frame ts %u firstsn %u", T, F);
  }
  if (answer) _pGetFramePack = first;
  if (ref_seen && type != 3) type = 7;
  _uiFrameType = type;
  res.ok = answer;
  return res;
}

// The number step allowed depends on _H265IpPmode and on the types of this frame and the last.
// Where the step does not fit, most branches fall back on an unbroken packet sequence.
bool OVXVNetATEJitterBuffer::IsH265ContinueAndCompleteFrame(const NetATEPack* packet, bool pss, int32_t span, int32_t n,
                                                            uint16_t F, int32_t count) const {
  const int32_t l = _ilastFrameNum;
  const bool fc = FollowsLastOut(F);
  if (count != span + 1) return false;
  if (!pss) return fc;
  const uint32_t cls = packet->frameClass;
  if (cls == 3) return true;
  const bool known = n >= 0 && l >= 0;
  const int32_t d = known ? H265FrameNumDiff(n, l) : 0;
  const uint32_t last = _uiLastFrameType;
  if (_H265IpPmode == 0) {
    const uint32_t m = h265_words_.max_poc_lsb;
    // Without the modulus the remainder below would divide by zero.
    if (m == 0) {
      NETATE_LOG(*env_, kLogRecv, kLevelWarning, "MaxFrameNum = 0 can not divided");
      return false;
    }
    // With a modulus of 256, 0 continues 255.
    if (known && static_cast<uint32_t>(n) == (static_cast<uint32_t>(l) + 1) % m) return true;
    return fc;
  }
  if (!known) return false;
  if (_H265IpPmode == 1) {
    if (cls == 4 && last == 4) return fc;
    // Any step below 2 will do, including 0 and negative ones; a larger one needs the unbroken
    // sequence.
    if (cls == 4) return d < 2 ? true : fc;
    return (d == 1 || d == 2) ? true : fc;
  }
  if (_bExistInCompleteIFrame) return false;
  if (cls == 4 && (last == 6 || last == 3)) return (d == 1 || d == 2) ? true : fc;
  if (cls == 4 && last == 4) return d == 1 ? true : fc;
  if (cls == 6 && last == 4) return (d == 1 || d == 2) ? true : fc;
  if (cls == 6 && (last == 6 || last == 3)) return (d >= 1 && d <= 3) ? true : fc;
  return false;
}

// Looks ahead at the frame with time stamp `ts`, measuring it from `given` instead of from the
// last assembled number. It is stricter than the main check: an unbroken sequence does not make up
// for a number that does not fit.
bool OVXVNetATEJitterBuffer::IsNextH265FrameComplete(uint32_t ts, uint32_t frame_type, int32_t given) {
  std::lock_guard pool_lock(pool_->lock);
  bool have_first = false, have_last = false;
  uint16_t first = 0, last = 0;
  int32_t n = -1, count = 0;
  uint32_t tbits = 0;
  NetATEPack* p = _pGetFramePack != nullptr ? _pGetFramePack : pool_->filled.head;
  for (; p != nullptr; p = p->next) {
    if (p->timestamp != ts) continue;
    ++count;
    if (p->pictureStart && !have_first) {
      have_first = true;
      first = p->seq();
      n = p->frameNum;
      tbits = H265Byte(p, 1) & 3;
    }
    if (p->marker()) {
      have_last = true;
      last = p->seq();
    }
  }
  NETATE_LOG(*env_, kLogRecv, kLevelDebug,
             "_H265IpPmode:%u uiTs:%u frametype:%u lastframenum:%d uiTidtemp:%u iframenumtemp:%d _uiLastFrameType:%u "
             "_bExistInCompleteIFrame:%d",
             _H265IpPmode, ts, frame_type, given, tbits, n, _uiLastFrameType, _bExistInCompleteIFrame ? 1 : 0);
  // Start, marker and every packet between them must be here; from 65534 to 1 that makes four.
  if (!have_first || !have_last || count != SeqDiff(last, first) + 1) return false;
  if (frame_type == 3) return true;
  if (n < 0 || given < 0) return false;
  const int32_t d = H265FrameNumDiff(n, given);
  const uint32_t lt = _uiLastFrameType;
  if (_H265IpPmode == 0) {
    const uint32_t m = H265FrameNumModulus();
    return static_cast<uint32_t>(n) == (static_cast<uint32_t>(given) + 1) % m;
  }
  if (_H265IpPmode == 1) {
    if (frame_type == 4 && lt == 4) return false;
    if (frame_type == 4) return d <= 1;
    return d == 1 || d == 2;
  }
  if (_bExistInCompleteIFrame) return false;
  if (frame_type == 4 && lt == 4) return false;
  if (frame_type == 4) return d <= 1;
  // The wider step of 3 is accepted only for a picture in the lowest temporal layer, whose bits
  // read 1; the same holds for the step of 4 below.
  if (frame_type == 6 && lt == 4) return d == 1 || (d == 3 && tbits == 1);
  if (frame_type == 6 && (lt == 6 || lt == 3)) return d == 2 || (d == 4 && tbits == 1);
  return false;
}

// The H.264 look-ahead. The first packet is the type 30 unit if there is one, otherwise a prefix
// unit or the packet that starts the picture.
bool OVXVNetATEJitterBuffer::IsNextH264FrameComplete(uint32_t ts, uint32_t frame_class, int32_t given) {
  std::lock_guard pool_lock(pool_->lock);
  bool have_first = false, have_last = false, pacsi = false;
  uint16_t first = 0, last = 0;
  int32_t n = -1, count = 0;
  uint32_t w = 0, cls = frame_class;
  LongTermRef long_term = LongTermRef::kNone;
  NetATEPack* p = _pGetFramePack != nullptr ? _pGetFramePack : pool_->filled.head;
  for (; p != nullptr; p = p->next) {
    if (p->timestamp != ts) continue;
    ++count;
    if (H264Type(p) == 30 && !pacsi) {
      pacsi = true;
      have_first = true;
      first = p->seq();
    } else if (H264Type(p) == kH264PrefixNal && !have_first) {
      // The prefix unit in front of an SVC picture's first slice is its first packet.
      have_first = true;
      first = p->seq();
    } else if (p->pictureStart && n < 0) {
      if (!have_first) {
        have_first = true;
        first = p->seq();
      }
      n = p->frameNum;
      w = p->refOperand;
      long_term = LongTermRefOf(p);
    }
    // A class of 0 from the caller means it is not known, so it is taken from the media packets.
    if (frame_class == 0 && !p->isFec && p->frameClass != 0) cls = p->frameClass;
    if (p->marker()) {
      have_last = true;
      last = p->seq();
    }
  }
  if (cls == 3) n = 0;
  if (!have_first || !have_last) return false;
  // These modes expect a type 30 unit in front. If it is absent, the start moves back by one so
  // that the count falls short: packets 101 to 103 then have to number four.
  if ((eStreamMode == 1 || eStreamMode == 2) && !pacsi) first = static_cast<uint16_t>(first - 1);
  if (count < SeqDiff(last, first) + 1) return false;
  if (cls == 3) return true;
  if (n < 0 || given < 0) return false;
  const int32_t M = MaxFrameNumMinus1();
  // Measured to the frame's last packet, while IsH264ContinueAndCompleteFrame measures to its
  // first, so the frame's own length uses up part of the allowed gap.
  const int32_t gap = SeqDiff(last, static_cast<uint16_t>(_lastOutSeqNum));
  const bool recent = TimeDiff(ts, _lastOutTimeStamp) < kContinueTicks;
  if (cls == 4) return n == NonRefFrameNum(given) && (gap <= 2 * M + 2 || recent);
  if (cls == 6) {
    // A long-term reference settles the matter by itself; neither number nor gap is consulted.
    if (long_term != LongTermRef::kNone) return long_term == LongTermRef::kIntact;
    const int32_t wi = static_cast<int32_t>(w);
    const int32_t r = RefChainFrameNum(given);
    return FrameNumContinues(n, wi, r, M) && (gap <= M + 1 || recent);
  }
  return false;
}

}  // namespace ovx_v_netate

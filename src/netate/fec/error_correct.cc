/*
 * Adds repair packets behind a group of media packets when sending and rebuilds lost packets when
 * receiving, with Reed-Solomon parity over payloads (SEC3) or an erasure code over whole packets
 * (SEC5). The pack methods append slots to the pool's filled list, fill them with repair bytes and
 * wrap these in an SEI message whose trailer describes the group. IsFecPacket turns that trailer
 * back into a sequence range, the form in which the parse methods take a group before handing
 * rebuilt packets to a sink. The rate methods turn measured loss into red_rate_. Init must come
 * first, as it sets the environment and the work area.
 */
#include "netate/fec/error_correct.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "netate/fec/cm256_codec.h"
#include "rtp_common/fec_sei.h"
#include "rtp_common/reed_solomon.h"
#include "rtp_common/rtp_header.h"
#include "rtp_common/sequence.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::GetU16;
using ovx_rtp::GetU32;
using ovx_rtp::PutU16;
using ovx_rtp::PutU32;
using ovx_rtp::SeqDiff;

// A slot holds the data of one whole packet. SEC3Parse uses one slot per code symbol and SEC5Parse
// one per lost media packet, so the count is the larger of the two needs.
constexpr size_t kWorkSlotBytes = kPackDataBytes;
constexpr int kWorkSlots = std::max(kSec5WorkSlots, ovx_rtp::kRsMaxSymbols);

// The packets of one received group, by position from its first sequence number.
struct GroupView {
  // Null marks a position that has not arrived. Callers must keep the group length within this
  // array.
  NetATEPack* at[kSec5MaxBlocks] = {};
  int received = 0;
};

// Relies on the list being in sequence order, as the first packet older than the group ends the
// walk. With first = 100 and n = 4, packet 104 is passed over, 102 lands at position 2 and 99
// stops the loop. Of two packets with the same number, the one nearer the tail is kept and counted
// once.
void CollectGroup(const NetATEPackList& list, uint16_t first, int n, GroupView& group) {
  // The group is recent: walk back from the newest packet until the list is older than the group.
  for (NetATEPack* p = list.tail; p != nullptr; p = p->prev) {
    const int pos = SeqDiff(p->seq(), first);
    if (pos < 0) break;
    if (pos < n && group.at[pos] == nullptr) {
      group.at[pos] = p;
      ++group.received;
    }
  }
}

// The repair bytes and trailer of a stored (already unescaped) FEC packet.
std::optional<ovx_rtp::FecSeiView> StoredFecBody(const NetATEPack* p, bool h265) {
  // The subtraction below is unsigned, so a header longer than the packet would wrap to a huge
  // span.
  if (p->headerLength > p->length) return std::nullopt;
  return ovx_rtp::ParseFecSei(h265, std::span<const uint8_t>(p->data + p->headerLength, p->length - p->headerLength));
}

}  // namespace

// env_ is null until Init has run, and then there is no work area to give back.
OVXVideoNATEErrCorrect::~OVXVideoNATEErrCorrect() {
  if (env_) env_->Free(work_);
}

// Sets the defaults that hold until SetParams is called. A repeated call keeps the existing work
// area. After a false return work_ is null, and both parse methods then return 1 without touching
// the group.
bool OVXVideoNATEErrCorrect::Init(const NetATEEnv* env, bool ssse3, bool receive_side) {
  env_ = env;
  ssse3_ = ssse3;
  qrl_connect_mode_ = 0;
  held_rate_ = 0;
  held_time_ = env->NetAdaptTimeInMs();
  params_.eCodecType = 1;
  fec_header_length_ = 12;
  // Both sides need the work area: the receive side repairs in it, and the send side's SEC5 encodes its repair
  // blocks there end to end before they are dressed.
  if (work_ == nullptr) {
    work_ = static_cast<uint8_t*>(env->Alloc(kWorkSlotBytes * kWorkSlots));
    if (work_ == nullptr) return false;
  }
  return true;
}

// The checks all come before the assignment, so a refused set leaves the old parameters and rate
// in force. An accepted one restarts the rate and its smoothed value at the key-frame rate, while
// the hold in UpdateRedRate keeps its own state.
int32_t OVXVideoNATEErrCorrect::SetParams(const OVX_V_NetATE_EC_PARAMS_STRU& p) {
  if (p.uiARQMaxStorePktCount > 5000) {
    NETATE_LOG(*env_, kLogGeneral, kLevelError, "pstParams->uiARQMaxStorePktCount > SEND_PACKET_LIST_NUM");
    return kNetATEOutOfRange;
  }
  if (p.ucKeyFrameFecRate > 100 || p.ucNonKeyFrameFecRate > 100) {
    NETATE_LOG(*env_, kLogGeneral, kLevelError,
               "pstParams->ucKeyFrameFecRate > 100 || pstParams->ucNonKeyFrameFecRate > 100");
    return kNetATEOutOfRange;
  }
  if (p.eProtectType == static_cast<int32_t>(Protection::kSec5) && !ssse3_) {
    // The erasure code is built for SSSE3; without it SEC5 cannot run here.
    NETATE_LOG(*env_, kLogGeneral, kLevelError, "SEC5 needs SSSE3, protection type %d refused", p.eProtectType);
    return kNetATEBadParameter;
  }
  params_ = p;
  red_rate_ = tmp_red_rate_ = p.ucKeyFrameFecRate;
  NETATE_LOG(*env_, kLogGeneral, kLevelInfo, "this=%p, _iRedRate:%d, _bECAutoCtrl:%d, _eProtectionType:%d",
             static_cast<void*>(this), red_rate_, p.bECAutoCtrl, p.eProtectType);
  return kNetATEOk;
}

// Appends cleared slots to the filled list under the pool lock. They must follow last directly, so
// last has to be the tail of that list. On false, the slots already taken stay in the list and the
// caller has to call Withdraw.
bool OVXVideoNATEErrCorrect::TakeRepairSlots(NetATEPacketPool* pool, NetATEPack* last, int count) {
  std::lock_guard lock(pool->lock);
  for (int i = 0; i < count; ++i) {
    NetATEPack* p = nullptr;
    // The grower gets one chance per slot, and GrowPool runs while the pool lock is held.
    if (OVX_NetATE_PacketPool_GetEmptyPack(pool, &p) != 0 &&
        (grower_ == nullptr || !grower_->GrowPool(pool) || OVX_NetATE_PacketPool_GetEmptyPack(pool, &p) != 0)) {
      int32_t n = pool->filled.count;
      NETATE_LOG(*env_, kLogSend, kLevelError, "SEC%dPack GetEmptyPack err inum %d", params_.eProtectType == 32 ? 5 : 3,
                 n);
      return false;
    }
    // SEC3 builds its parity up in these two buffers over several Feed calls, so both must start
    // at zero.
    std::memset(p->data, 0, sizeof(p->data));
    std::memset(p->parity, 0, sizeof(p->parity));
    p->length = 0;
    p->isFec = params_.eProtectType == 32 ? 0 : 1;
    p->importance = last->importance;
    PackListAppend(pool->filled, p);
  }
  return true;
}

void OVXVideoNATEErrCorrect::Withdraw(NetATEPacketPool* pool, NetATEPack* last) {
  // An incomplete group sends no repair at all rather than empty or zero-filled packets.
  std::lock_guard lock(pool->lock);
  // What stands behind last was put there by TakeRepairSlots, so unlinking from the tail until
  // last is reached undoes a full or a partial take. This holds as long as nothing else is
  // appended to the list in between.
  while (pool->filled.tail != nullptr && pool->filled.tail != last) {
    NetATEPack* p = pool->filled.tail;
    PackListUnlink(pool->filled, p);
    OVX_NetATE_PacketPool_ReleasePack(p);
  }
}

// Dresses count raw repair blocks, starting at first. On entry a packet's data holds bare repair
// bytes and its length says how many; on return the data begins with fec_header_length_ zero
// bytes, room for a header, followed by the message. After -1 some packets may already be dressed,
// so the callers withdraw the whole group.
int32_t OVXVideoNATEErrCorrect::BuildRSPacket(int parity, int count, int k, NetATEPack* first, bool sec5) {
  auto& scratch = repair_body_;
  // IsFecPacket has the counterpart of this test. The two must change together, or the receiver
  // would strip bytes that were never inserted, or keep ones that were.
  const bool escape = !(params_.eProtectType == 13 || params_.eProtectType == 32);
  NetATEPack* p = first;
  for (int i = 0; i < count && p != nullptr; ++i, p = p->next) {
    const uint32_t repair = p->length;
    uint8_t trailer[ovx_rtp::kFecTrailerBytes];
    if (sec5) {
      trailer[0] = 0;
      trailer[1] = static_cast<uint8_t>(count);
      trailer[3] = static_cast<uint8_t>(group_counter_ << 4 | (i == count - 1 ? 1 : 0));
    } else {
      trailer[0] = p->parity[4];
      // The upper nibble is the code's parity count and the lower one the number of packets sent,
      // so 4 parity symbols with 3 sent give 0x43. SEC5 sends all its recovery blocks and needs
      // only one count in this byte.
      trailer[1] = static_cast<uint8_t>(parity << 4 | count);
      trailer[3] = static_cast<uint8_t>(group_counter_ << 4 | (last_nri_ & 3) << 2 | (last_marker_ & 1) << 1 |
                                        (i == count - 1 ? 1 : 0));
    }
    trailer[2] = static_cast<uint8_t>(i);
    // The coded length lies low byte first in parity but goes high byte first into the trailer;
    // the parse methods swap it back.
    trailer[4] = p->parity[1];
    trailer[5] = p->parity[0];
    trailer[6] = static_cast<uint8_t>(k);
    trailer[7] = 0x80;
    // Built in scratch buffers because the repair bytes still sit in the packet that the result
    // overwrites.
    ovx_rtp::BuildFecSei(h265(), std::span<const uint8_t>(p->data, repair), trailer, escape, scratch.plain,
                         scratch.escaped);
    // The message is longer than the repair bytes it wraps, so it can outgrow a slot even when the
    // media packets fit.
    if (fec_header_length_ + scratch.escaped.size() > kPackDataBytes) return -1;
    std::memset(p->data, 0, sizeof(p->data));
    std::memcpy(p->data + fec_header_length_, scratch.escaped.data(), scratch.escaped.size());
    p->length = static_cast<uint32_t>(fec_header_length_ + scratch.escaped.size());
    p->headerLength = fec_header_length_;
  }
  // The trailer has four bits for this counter, so it runs from 0 to 15. A group that fails above
  // does not use up a number.
  group_counter_ = static_cast<uint8_t>((group_counter_ + 1) % 16);
  return 0;
}

// Protects the payloads of last and the k - 1 packets before it. Of the RTP header only the marker
// is coded, next to the payload length, so the receiver has to make up the other fields. A zero
// count is a success that adds nothing.
int32_t OVXVideoNATEErrCorrect::SEC3Pack(NetATEPacketPool* pool, NetATEPack* last, uint32_t k, uint32_t repair) {
  if (pool == nullptr || last == nullptr) return 33;
  const uint32_t f = std::min({repair, k, uint32_t{kSec3MaxRepair}});
  if (f == 0 || k == 0) return 0;
  if (k > kSec3MaxMedia) return kNetATEOutOfRange;
  // The code is used with an even number of parity symbols. For k = 10 and repair = 3, f is 3 and
  // r is 4: the fourth packet takes part in the computation and is removed at the end, and the
  // trailer tells the receiver both numbers.
  const int r = static_cast<int>(f + (f & 1));
  NetATEPack* media[kSec3MaxMedia];
  NetATEPack* p = last;
  for (int i = static_cast<int>(k) - 1; i >= 0; --i) {
    if (p == nullptr) {
      NETATE_LOG(*env_, kLogSend, kLevelError, "NULL POINTER..");
      return -1;
    }
    media[i] = p;
    p = p->prev;
  }
  NETATE_LOG(*env_, kLogSend, kLevelDebug, "SEC3Pack uiPktNum %u,uiFecNum %u,headsn %u", k, f, media[0]->seq());
  last_marker_ = 0;
  if (!TakeRepairSlots(pool, last, r)) {
    Withdraw(pool, last);
    return kNetATENoFreeSlot;
  }
  NetATEPack* fec[kSec3MaxRepair];
  p = last->next;
  for (int i = 0; i < r; ++i, p = p->next) fec[i] = p;

  // A media packet without payload ends the attempt here, before any parity is computed. The
  // longest payload sets the size of each parity packet.
  uint32_t longest = 0;
  for (uint32_t s = 0; s < k; ++s) {
    NetATEPack* m = media[s];
    if (m->headerLength >= m->length) {
      Withdraw(pool, last);
      return -1;
    }
    longest = std::max(longest, m->length - m->headerLength);
  }
  ovx_rtp::ReedSolomon rs(r);
  uint8_t* payload_parity[ovx_rtp::kRsMaxParity];
  uint8_t* length_parity[ovx_rtp::kRsMaxParity];
  uint8_t* marker_parity[ovx_rtp::kRsMaxParity];
  // Three codes share one repair packet: the payload parity in data, the length parity at the
  // start of parity and the marker parity from its byte 4 on.
  for (int i = 0; i < r; ++i) {
    payload_parity[i] = fec[i]->data;
    length_parity[i] = fec[i]->parity;
    marker_parity[i] = fec[i]->parity + 4;
    fec[i]->length = longest;
  }
  for (uint32_t s = 0; s < k; ++s) {
    NetATEPack* m = media[s];
    uint8_t* payload = m->data + m->headerLength;
    const uint32_t length = m->length - m->headerLength;
    // These changes to the last payload must come before Feed, so that the parity covers the bytes
    // as changed.
    if (s + 1 == k) {
      if (h265()) {
        // Layer id 63 on the group's last packet marks the group's end for the peer.
        if (length >= 2) {
          payload[0] |= 0x01;
          payload[1] |= 0xF8;
        }
      } else {
        // Kept for BuildRSPacket, which writes it into the trailer of the group's repair packets.
        last_nri_ = (payload[0] >> 5) & 3;
      }
    }
    // The parity has `longest` columns whatever this payload's own length. A rebuilt payload
    // therefore comes back padded, and the separately coded length tells where to cut it.
    rs.Feed(std::span<const uint8_t>(payload, length), longest, payload_parity);
    const uint8_t len_le[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0};
    rs.Feed(len_le, 4, length_parity);
    const uint8_t marker_le[4] = {static_cast<uint8_t>(m->marker() ? 1 : 0), 0, 0, 0};
    rs.Feed(marker_le, 4, marker_parity);
    if (m->marker()) last_marker_ = 1;
  }
  // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): r is at least 2, so fec[0] is set
  if (BuildRSPacket(r, static_cast<int>(f), static_cast<int>(k), fec[0], false) != 0) {
    Withdraw(pool, last);
    return -1;
  }
  // Every FEC packet of the group that is sent counts, not only the first.
  for (uint32_t i = 0; i < f; ++i) fec_bytes_ += fec[i]->length;
  if (f & 1) {
    // The code has r symbols; an odd count sends one fewer.
    std::lock_guard lock(pool->lock);
    PackListUnlink(pool->filled, fec[r - 1]);
    OVX_NetATE_PacketPool_ReleasePack(fec[r - 1]);
  }
  return 0;
}

// Codes whole packets from the first RTP header byte, so a rebuilt one brings its own sequence
// number, time stamp and marker. Here, too, last must be the tail of the filled list, and m is
// also limited by the slots of the work area.
int32_t OVXVideoNATEErrCorrect::SEC5Pack(NetATEPacketPool* pool, NetATEPack* last, uint32_t k, uint32_t m) {
  if (pool == nullptr || last == nullptr) return 33;
  if (k == 0 || m == 0) return 0;
  if (k > kSec5MaxBlocks || m > kSec5MaxBlocks || k + m > kSec5MaxBlocks || m > kSec5WorkSlots || !ssse3_) {
    NETATE_LOG(*env_, kLogSend, kLevelError, "uiPktNum(%u) or uiFecNum (%u) is invalid.", k, m);
    return kNetATEBadParameter;
  }
  ErasureBlock blocks[kSec5MaxBlocks];
  ErasureBlock length_blocks[kSec5MaxBlocks];
  uint8_t lengths[kSec5MaxBlocks][4];
  NetATEPack* p = last;
  uint32_t longest = 0;
  for (int j = static_cast<int>(k) - 1; j >= 0; --j) {
    if (p == nullptr) return -1;
    blocks[j] = {p->data, static_cast<uint8_t>(j)};
    PutU32(lengths[j], 0);
    lengths[j][0] = static_cast<uint8_t>(p->length);
    lengths[j][1] = static_cast<uint8_t>(p->length >> 8);
    length_blocks[j] = {lengths[j], static_cast<uint8_t>(j)};
    // The encoder reads this many bytes from every block, past the end of shorter packets.
    // Decoding therefore depends on those trailing bytes being the same on both sides.
    longest = std::max(longest, p->length);
    p = p->prev;
  }
  if (!TakeRepairSlots(pool, last, static_cast<int>(m))) {
    Withdraw(pool, last);
    return kNetATENoFreeSlot;
  }
  NETATE_LOG(*env_, kLogSend, kLevelDebug, "SEC5Pack uiPktNum %u,uiFecNum %u,headsn %u,uiMaxLen %u", k, m,
             GetU16(blocks[0].data + 2), longest);
  uint8_t length_recovery[kSec5MaxBlocks * 4];
  // Recovery blocks land in work_ at a stride of `longest`, not kWorkSlotBytes, and the copy below
  // uses the same stride. The lengths are coded on their own as 4-byte blocks.
  if (!ErasureEncode(static_cast<int>(k), static_cast<int>(m), static_cast<int>(longest), blocks, work_) ||
      !ErasureEncode(static_cast<int>(k), static_cast<int>(m), 4, length_blocks, length_recovery)) {
    Withdraw(pool, last);
    return kNetATEBadParameter;
  }
  NetATEPack* first = last->next;
  p = first;
  for (uint32_t i = 0; i < m; ++i, p = p->next) {
    std::memcpy(p->data, work_ + i * longest, longest);
    std::memcpy(p->parity, length_recovery + i * 4, 4);
    p->length = longest;
  }
  if (BuildRSPacket(static_cast<int>(m), static_cast<int>(m), static_cast<int>(k), first, true) != 0) {
    Withdraw(pool, last);
    return kNetATEBadParameter;
  }
  // SEC5 sends every repair packet it builds; they count as SEC3's do.
  p = first;
  for (uint32_t i = 0; i < m; ++i, p = p->next) fec_bytes_ += p->length;
  return 0;
}

// Returns 1 for a usable repair packet, 0 for one that is no repair packet and -1 for a broken
// one. Where the sender escapes, the body is unescaped in place and *length shrinks, which gives
// StoredFecBody the plain form it expects.
int32_t OVXVideoNATEErrCorrect::IsFecPacket(uint8_t* packet, uint32_t* length, uint32_t header_length, FecInfo* info,
                                            bool* sec2, bool is_h265) {
  *info = FecInfo{};
  *sec2 = false;
  // The NAL header, one byte in H.264 and two in H.265, must be there before the type can be read.
  if (header_length + (is_h265 ? 2u : 1u) > *length) return 0;
  std::span<uint8_t> body(packet + header_length, *length - header_length);
  const int type = ovx_rtp::FecSeiPayloadType(is_h265, body);
  if (!is_h265 && type == ovx_rtp::kSec2SeiPayloadTypeH264) {
    NETATE_LOG(*env_, kLogRecv, kLevelInfo, "SEC2.0 packet!");
    *sec2 = true;
    return 0;
  }
  if (type != (is_h265 ? ovx_rtp::kFecSeiPayloadTypeH265 : ovx_rtp::kFecSeiPayloadTypeH264)) return 0;
  const bool sec5 = params_.eProtectType == static_cast<int32_t>(Protection::kSec5);
  if (!sec5 && params_.eProtectType != 13) {
    const size_t plain = ovx_bitstream::RemoveEmulationPrevention(body);
    *length = static_cast<uint32_t>(header_length + plain);
    body = body.first(plain);
  }
  info->bIsFec = 1;
  auto view = ovx_rtp::ParseFecSei(is_h265, body);
  // A body whose coded size disagrees with the packet, or whose trailer describes no sendable group, is
  // kept out of recovery: -1 tells the caller to drop it.
  if (!view) return -1;
  const uint8_t* t = view->trailer.data();
  const uint32_t k = t[6];
  const uint32_t index = t[2];
  const uint16_t seq = GetU16(packet + 2);
  uint32_t sent;
  if (sec5) {
    sent = t[1];
    if (k == 0 || sent == 0 || index >= sent || k + sent > kSec5MaxBlocks) return -1;
  } else {
    sent = t[1] & 0x0F;
    const uint32_t r = t[1] >> 4;
    // Accepts only what SEC3Pack produces: an even parity count, and a sent count equal to it or
    // one less. Of 4 parity symbols, 3 sent pass and 2 sent do not.
    if (k == 0 || k > kSec3MaxMedia || r < 2 || r > kSec3MaxRepair || (r & 1) || sent == 0 || sent > r ||
        sent + 1 < r || index >= sent || k + r > ovx_rtp::kRsMaxSymbols)
      return -1;
    info->uiParityNum = r;
  }
  info->uiMediaNum = k;
  info->uiGroupCounter = t[3] >> 4;
  // Repair packets follow the media directly in sequence. With k = 10, sent = 3, index = 1 and seq
  // = 111 the group runs from 100 to 112, its media from 100 to 109. The casts keep this right
  // across the wrap of the sequence number.
  info->usFirstSN = static_cast<uint16_t>(seq - k - index);
  info->usLastSN = static_cast<uint16_t>(seq + sent - index - 1);
  return 1;
}

// Returns 1 without a list or work area, 2 when the group contradicts itself or cannot be decoded,
// and 0 otherwise, which includes groups with nothing lost or too much lost.
int32_t OVXVideoNATEErrCorrect::SEC3Parse(const NetATEPackList& list, uint16_t first, uint16_t last, uint32_t k,
                                          uint32_t r, RecoveredPacketSink& sink, uint32_t* inferred_frames,
                                          bool group_h265) {
  *inferred_frames = 0;
  if (list.head == nullptr || work_ == nullptr) return 1;
  // The 16-bit cast keeps the count right across a wrap: first = 65530 and last = 5 give 12.
  const int n = static_cast<uint16_t>(last - first) + 1;
  const int m = n - static_cast<int>(k);
  if (n > ovx_rtp::kRsMaxSymbols || n <= static_cast<int>(k) || m > kSec3MaxRepair || r > kSec3MaxRepair || (r & 1) ||
      m > static_cast<int>(r) || m + 1 < static_cast<int>(r) || k + r > ovx_rtp::kRsMaxSymbols)
    return 2;
  GroupView group;
  CollectGroup(list, first, n, group);
  const int missing = n - group.received;
  // Each lost packet costs one parity symbol, and so does a symbol that was never sent. With r = 4
  // and m = 3, three losses and the unsent symbol use up all four.
  if (missing == 0 || missing > m) return 0;

  // Every repair packet of the group must describe the same code and carry the same number of columns.
  uint32_t columns = 0;
  bool have_repair = false;
  for (int s = static_cast<int>(k); s < n; ++s) {
    NetATEPack* p = group.at[s];
    if (p == nullptr) continue;
    auto view = StoredFecBody(p, group_h265);
    if (!view || view->trailer[6] != k || (view->trailer[1] >> 4) != r) return 2;
    if (have_repair && view->repair.size() != columns) return 2;
    columns = static_cast<uint32_t>(view->repair.size());
    have_repair = true;
  }
  if (!have_repair || columns == 0 || columns > kPackDataBytes) return 2;
  NETATE_LOG(*env_, kLogRecv, kLevelDebug, "sec3parse firstsn %u,lastsn %u", first, last);

  const int total = static_cast<int>(k + r);  // the unsent parity symbols are erasures too
  uint8_t* sym[ovx_rtp::kRsMaxSymbols];
  uint8_t len_sym[ovx_rtp::kRsMaxSymbols][2] = {};
  uint8_t marker_sym[ovx_rtp::kRsMaxSymbols][1] = {};
  int erasures[ovx_rtp::kRsMaxParity + 1];
  int erasure_count = 0;
  for (int s = 0; s < total; ++s) {
    sym[s] = work_ + static_cast<size_t>(s) * kWorkSlotBytes;
    // Zeros pad short payloads to the common column count and leave missing symbols blank for the
    // decoder.
    std::memset(sym[s], 0, columns);
    NetATEPack* p = s < n ? group.at[s] : nullptr;
    if (p == nullptr) {
      // Erasure positions count from the end of the codeword: with k = 10 and r = 4, media symbol
      // 0 is position 13 and the last parity symbol is position 0.
      erasures[erasure_count++] = total - 1 - s;
      continue;
    }
    if (s < static_cast<int>(k)) {
      // A repair packet in the media range, or a payload longer than the repair columns, shows
      // that the group's borders do not fit the stored packets.
      if (p->isFec || p->headerLength > p->length) return 2;
      const uint32_t len = p->length - p->headerLength;
      if (len > columns) return 2;
      std::memcpy(sym[s], p->data + p->headerLength, len);
      len_sym[s][0] = static_cast<uint8_t>(len);
      len_sym[s][1] = static_cast<uint8_t>(len >> 8);
      marker_sym[s][0] = p->marker() ? 1 : 0;
    } else {
      // This body was already parsed successfully in the check above, so the view holds a value.
      auto view = StoredFecBody(p, group_h265);
      std::memcpy(sym[s], view->repair.data(), columns);
      len_sym[s][0] = view->trailer[5];
      len_sym[s][1] = view->trailer[4];
      marker_sym[s][0] = view->trailer[0];
    }
  }
  if (erasure_count > static_cast<int>(r)) return 0;
  uint8_t* len_ptr[ovx_rtp::kRsMaxSymbols];
  uint8_t* marker_ptr[ovx_rtp::kRsMaxSymbols];
  for (int s = 0; s < total; ++s) {
    len_ptr[s] = len_sym[s];
    marker_ptr[s] = marker_sym[s];
  }
  // With every media packet there, only placeholders for the missing repair packets are made: the
  // decode, which would rebuild repair symbols nobody reads, is skipped.
  bool media_missing = false;
  for (uint32_t s = 0; s < k && !media_missing; ++s) media_missing = group.at[s] == nullptr;
  std::span<const int> erased(erasures, erasure_count);
  // Lengths, markers and payloads are separate codes over the same positions, so one erasure list
  // serves all three.
  if (media_missing && (!ovx_rtp::ReedSolomon::DecodeErasures(len_ptr, total, 2, static_cast<int>(r), erased) ||
                        !ovx_rtp::ReedSolomon::DecodeErasures(marker_ptr, total, 1, static_cast<int>(r), erased) ||
                        !ovx_rtp::ReedSolomon::DecodeErasures(sym, total, columns, static_cast<int>(r), erased)))
    return 2;

  // Time stamps are not protected: each rebuilt packet takes that of the frame it falls in, found from
  // the received packets between the frame ends (markers, received or rebuilt).
  const NetATEPack* any = nullptr;
  for (int s = 0; s < n && any == nullptr; ++s) any = group.at[s];
  if (any == nullptr) return 2;  // not reached: a repair packet of the group was found above
  int frame_of[kSec3MaxMedia];
  int frames = 0;
  // A marker closes its frame: with k = 5 and a marker on packet 1 only, frame_of becomes 0, 0, 1,
  // 1, 1.
  for (uint32_t s = 0; s < k; ++s) {
    frame_of[s] = frames;
    if (marker_sym[s][0] == 1) ++frames;
  }
  const int frame_slots = frames + 1;
  uint32_t frame_ts[kSec3MaxMedia + 1];
  bool known[kSec3MaxMedia + 1] = {};
  for (uint32_t s = 0; s < k; ++s) {
    if (group.at[s] != nullptr && !known[frame_of[s]]) {
      frame_ts[frame_of[s]] = group.at[s]->rtpTimestamp();
      known[frame_of[s]] = true;
    }
  }
  // A group that starts inside a frame shares its first frame with the packet before it.
  if (!known[0] && group.at[0] == nullptr) {
    for (NetATEPack* p = list.tail; p != nullptr; p = p->prev) {
      if (SeqDiff(p->seq(), first) == -1) {
        if (!p->isFec && !p->marker()) {
          frame_ts[0] = p->rtpTimestamp();
          known[0] = true;
        }
        break;
      }
      if (SeqDiff(p->seq(), first) < -1) break;
    }
  }
  constexpr uint32_t kGuessStep = 900;  // 100 ms at 90 kHz
  for (int f = 0; f < frame_slots; ++f) {
    if (known[f]) continue;
    // known stays false for a guessed frame, so a guess is measured from a received time stamp and
    // not from another guess. A later known frame is preferred to an earlier one.
    int before = f - 1, after = f + 1;
    while (before >= 0 && !known[before]) --before;
    while (after < frame_slots && !known[after]) ++after;
    if (after < frame_slots) {
      frame_ts[f] = frame_ts[after] - kGuessStep * static_cast<uint32_t>(after - f);
    } else if (before >= 0) {
      frame_ts[f] = frame_ts[before] + kGuessStep * static_cast<uint32_t>(f - before);
    } else {
      frame_ts[f] = any->rtpTimestamp();
    }
    ++*inferred_frames;
  }

  uint8_t rebuilt[kPackDataBytes];
  for (int s = 0; s < n; ++s) {
    if (group.at[s] != nullptr) continue;
    // The header is borrowed from a received packet of the group. 0x80 declares version 2 without
    // padding, extension or contributing sources, which fits the plain 12 bytes written here.
    std::memcpy(rebuilt, any->data, 12);
    rebuilt[0] = 0x80;
    PutU16(rebuilt + 2, static_cast<uint16_t>(first + s));
    if (s < static_cast<int>(k)) {
      const uint32_t len = len_sym[s][0] | uint32_t{len_sym[s][1]} << 8;
      // A packet whose decoded length or marker is implausible stays lost, while the others of the
      // group are still delivered.
      if (len == 0 || len > columns || len + 12 > kPackDataBytes || marker_sym[s][0] > 1) continue;
      rebuilt[1] = static_cast<uint8_t>((any->data[1] & 0x7F) | (marker_sym[s][0] ? 0x80 : 0));
      PutU32(rebuilt + 4, frame_ts[frame_of[s]]);
      std::memcpy(rebuilt + 12, sym[s], len);
      sink.InsertRecovered(rebuilt, len + 12, false);
    } else {
      // A lost repair packet is replaced by a 13-byte placeholder under its sequence number, with
      // the marker off so that it ends no frame.
      rebuilt[1] = any->data[1] & 0x7F;
      PutU32(rebuilt + 4, frame_ts[frames > 0 ? frames - 1 : 0]);
      rebuilt[12] = 0x66;
      sink.InsertRecovered(rebuilt, 13, true);
    }
  }
  return 0;
}

// Returns 0 once the group is handled, 1 when there is nothing to do or too little to do it with,
// and 2 when its packets disagree or decoding fails.
int32_t OVXVideoNATEErrCorrect::SEC5Parse(const NetATEPackList& list, uint16_t first, uint16_t last, uint32_t k,
                                          RecoveredPacketSink& sink, uint32_t* multi_ts, bool group_h265) {
  if (list.head == nullptr || work_ == nullptr || !ssse3_) return 1;
  const int n = static_cast<uint16_t>(last - first) + 1;
  const int m = n - static_cast<int>(k);
  if (k == 0 || m <= 0 || n > kSec5MaxBlocks) return 2;
  GroupView group;
  CollectGroup(list, first, n, group);
  int media = 0, repair = 0, lost_media = 0;
  for (int s = 0; s < n; ++s) {
    if (group.at[s] == nullptr) {
      if (s < static_cast<int>(k)) ++lost_media;
      continue;
    }
    (s < static_cast<int>(k) ? media : repair)++;
  }
  // As many packets as there were originals are enough, whichever they are, but at least one must
  // be a repair packet. A complete group needs neither decoding nor placeholders.
  if (media + repair < static_cast<int>(k) || repair == 0 || group.received == n) return 1;
  if (lost_media > kSec5WorkSlots) return 1;

  NetATEPack* tail_media = group.at[k - 1];
  if (lost_media > 0) {
    NETATE_LOG(*env_, kLogRecv, kLevelDebug, "sec5,%u %u,dif %d", first, last, n - 1);
    uint32_t block_bytes = 0;
    bool have = false;
    for (int s = static_cast<int>(k); s < n; ++s) {
      if (group.at[s] == nullptr) continue;
      auto view = StoredFecBody(group.at[s], group_h265);
      if (!view || view->trailer[6] != k || view->trailer[1] != m) return 2;
      if (have && view->repair.size() != block_bytes) return 2;
      block_bytes = static_cast<uint32_t>(view->repair.size());
      have = true;
    }
    if (block_bytes < 12 || block_bytes > kPackDataBytes) return 2;
    ErasureBlock blocks[kSec5MaxBlocks];
    ErasureBlock length_blocks[kSec5MaxBlocks];
    uint8_t lengths[kSec5MaxBlocks][4] = {};
    int next_repair = static_cast<int>(k);
    int slot = 0;
    // The decoder wants exactly k blocks, so the next unused repair packet takes the place of each
    // lost original. With k = 4, packets 1 and 3 lost and repair packets 4 and 5 received, the
    // block indices are 0, 4, 2, 5.
    for (int j = 0; j < static_cast<int>(k); ++j) {
      NetATEPack* p = group.at[j];
      if (p != nullptr) {
        if (p->isFec || p->length > block_bytes) return 2;
        blocks[j] = {p->data, static_cast<uint8_t>(j)};
        lengths[j][0] = static_cast<uint8_t>(p->length);
        lengths[j][1] = static_cast<uint8_t>(p->length >> 8);
      } else {
        while (next_repair < n && group.at[next_repair] == nullptr) ++next_repair;
        if (next_repair >= n) return 1;
        auto view = StoredFecBody(group.at[next_repair], group_h265);
        uint8_t* work = work_ + static_cast<size_t>(slot) * kWorkSlotBytes;
        // Decoding overwrites a recovery block in place, so it gets a copy and the stored packet
        // stays as received.
        std::memcpy(work, view->repair.data(), block_bytes);
        blocks[j] = {work, static_cast<uint8_t>(next_repair)};
        lengths[j][0] = view->trailer[5];
        lengths[j][1] = view->trailer[4];
        ++slot;
        ++next_repair;
      }
      length_blocks[j] = {lengths[j], blocks[j].index};
    }
    if (!ErasureDecode(static_cast<int>(k), m, static_cast<int>(block_bytes), blocks) ||
        !ErasureDecode(static_cast<int>(k), m, 4, length_blocks))
      return 2;
    const uint32_t first_ts = [&] {
      for (int j = 0; j < static_cast<int>(k); ++j)
        if (group.at[j]) return group.at[j]->rtpTimestamp();
      return uint32_t{0};
    }();
    bool rebuilt_other_ts = false;
    bool received_multi_ts = false;
    for (int j = 0; j < static_cast<int>(k); ++j)
      if (group.at[j] && group.at[j]->rtpTimestamp() != first_ts) received_multi_ts = true;
    for (int i = 0; i < slot; ++i) {
      // After decoding, block j holds original j in the buffer it was given.
      int j = -1;
      // The buffer address tells which block came from slot i, and its index then names the
      // original rebuilt there.
      for (int b = 0; b < static_cast<int>(k); ++b) {
        if (blocks[b].data == work_ + static_cast<size_t>(i) * kWorkSlotBytes) {
          j = blocks[b].index;
          break;
        }
      }
      if (j < 0 || j >= static_cast<int>(k)) continue;
      const uint8_t* data = work_ + static_cast<size_t>(i) * kWorkSlotBytes;
      uint32_t len = 0;
      // The length blocks were decoded by a separate call, so the matching one is looked up by
      // index and not assumed to be at the same place.
      for (int b = 0; b < static_cast<int>(k); ++b) {
        if (length_blocks[b].index == j) {
          const uint8_t* l = length_blocks[b].data;
          len = l[0] | uint32_t{l[1]} << 8;
          break;
        }
      }
      // A rebuilt packet must be a whole RTP packet of this group, inside the block it came from.
      if (len < 12 || len > block_bytes) continue;
      auto header = ovx_rtp::ParseRtpHeader(std::span<const uint8_t>(data, len));
      if (!header || header->sequence_number != static_cast<uint16_t>(first + j)) continue;
      if (header->timestamp != first_ts) rebuilt_other_ts = true;
      sink.InsertRecovered(data, len, false);
      if (j == static_cast<int>(k) - 1) tail_media = nullptr;  // looked up again below
    }
    // Set only when one of the two sets, received or rebuilt, shows a time stamp other than
    // first_ts and the other does not. It is not cleared here, so the caller must preset it.
    if (received_multi_ts != rebuilt_other_ts) *multi_ts = 1;
    // A rebuilt last packet can be found here only if the sink has put it into this same list.
    if (tail_media == nullptr) {
      for (NetATEPack* p = list.tail; p != nullptr; p = p->prev) {
        if (p->seq() == static_cast<uint16_t>(first + k - 1)) {
          tail_media = p;
          break;
        }
        if (SeqDiff(p->seq(), first) < 0) break;
      }
    }
  }
  if (tail_media == nullptr) {
    NETATE_LOG(*env_, kLogRecv, kLevelWarning, "pdataTail is NULL");
    return 0;
  }
  // Placeholders for lost repair packets reuse the header of the last media packet, and with it
  // the time stamp. The marker is cleared so that they do not end the frame again.
  uint8_t placeholder[12];
  std::memcpy(placeholder, tail_media->data, 12);
  placeholder[1] &= 0x7F;
  for (int i = 0; i < m; ++i) {
    if (group.at[k + i] != nullptr) continue;
    PutU16(placeholder + 2, static_cast<uint16_t>(first + k + i));
    sink.InsertRecovered(placeholder, 12, true);
  }
  return 0;
}

// Uses fixed steps in QRL mode, a table of the loss left after retries for type 30, and smoothed
// steps for the other types. The last two then pass through the hold at the end, while QRL mode
// returns before it.
void OVXVideoNATEErrCorrect::UpdateRedRate(float loss_percent, uint32_t rtt_ms, bool force) {
  const float p = loss_percent;
  loss_rate_ = static_cast<int32_t>(p);
  if (params_.bECAutoCtrl == 0 || params_.eProtectType == 20) return;
  if (qrl_connect_mode_) {
    red_rate_ = p <= 2 ? 20 : p < 5 ? 50 : p < 10 ? 75 : 100;
    return;
  }
  if (params_.eProtectType == 30) {
    const int budget = (params_.bDataChannel && !h265()) ? 600 : 200;
    // a grows as the round trip gets shorter, and q is the chance that a independent tries all
    // fail. With a budget of 200, an rtt of 140 and 20 % loss, a is 200 / 200 + 1 = 2, q is 0.04
    // and the table gives 30.
    const int a = (budget / static_cast<int>(rtt_ms + 60)) % 256 + 1;
    const double q = std::pow(p / 100.0, a);
    int rate;
    if (q < 0.01) {
      rate = (rtt_ms > 300 && p >= 10) ? 20 : (rtt_ms > 200 && p >= 5) ? 15 : (rtt_ms > 100 && p > 0) ? 10 : 0;
    } else {
      static constexpr struct {
        double bound;
        int rate;
      } kSteps[] = {{0.015, 10}, {0.02, 20}, {0.05, 30}, {0.08, 40}, {0.1, 50}, {0.15, 66}};
      rate = 100;
      for (const auto& s : kSteps) {
        if (q <= s.bound) {
          rate = s.rate;
          break;
        }
      }
    }
    rate += rtt_ms > 2000 ? 60 : rtt_ms > 1000 ? 40 : rtt_ms > 300 ? 20 : 0;
    red_rate_ = std::min(rate, 100);
    NETATE_LOG(*env_, kLogSend, kLevelDebug, "rtt %u, _iRedRate:%d", rtt_ms, red_rate_);
  } else {
    const int b = p == 0 ? 0 : p < 1 ? 10 : p < 5 ? 50 : p < 10 ? 75 : 100;
    // A rise counts at once, a fall is gradual. On the way from 100 to 0, t takes the values 80,
    // 64, 52 and 42, which gives 100, 75, 75 and 50 before the hold. With force the first step
    // already leads to 49.
    if (b >= red_rate_) {
      red_rate_ = tmp_red_rate_ = b;
    } else {
      int t = tmp_red_rate_;
      t = force ? t - (t - b) / 2 - 1 : t - (t - b) / 5;
      tmp_red_rate_ = t;
      // The integer step is zero once t is within 4 of b, so t stalls at 4 when b is 0. The lowest
      // band must include that value, or the rate would not get back to 0.
      red_rate_ = t <= 5 ? (b == 0 ? 0 : 10) : t <= 25 ? 25 : t <= 50 ? 50 : t <= 75 ? 75 : 100;
    }
  }
  // Hold decreases for a while: losses come in bursts.
  const uint32_t now = env_->NetAdaptTimeInMs();
  // A lower rate waits 10 s at the old value and 10 s at the average before it is accepted: with
  // 100 held and 25 computed the result is 100, then 62, then 25. The unsigned age stays right
  // when the clock wraps.
  if (held_rate_ > red_rate_) {
    const uint32_t age = now - held_time_;
    if (age < 10000) {
      red_rate_ = held_rate_;
    } else if (age < 20000) {
      red_rate_ = (held_rate_ + red_rate_) / 2;
    } else {
      held_rate_ = red_rate_;
      held_time_ = now;
    }
  } else {
    held_rate_ = red_rate_;
    held_time_ = now;
  }
  NETATE_LOG(*env_, kLogSend, kLevelDebug, "iLossRate %f, _iTmpRedRate %d, iRedRate %d, bForceAdjust:%d", p,
             tmp_red_rate_, red_rate_, force ? 1 : 0);
}

// Chooses the rate by how often and how long losses occur. loss_rate matters only in QRL mode, and
// rtt_ms goes only into the log.
void OVXVideoNATEErrCorrect::UpdateRedRateEx(uint32_t lost_times, uint32_t lost_size, uint32_t loss_rate,
                                             uint32_t rtt_ms) {
  if (params_.bECAutoCtrl == 0 || params_.eProtectType == 20 || params_.eProtectType == 23) return;
  if (qrl_connect_mode_) {
    red_rate_ = loss_rate > 2 ? 100 : 20;
    return;
  }
  // lost_times = 20 with lost_size = 3 gives 75, whereas a lost_times of 13 or less gives 0
  // whatever the size.
  const int b = lost_times <= 13 ? 0 : lost_size <= 1 ? 25 : lost_size == 2 ? 50 : lost_size <= 4 ? 75 : 100;
  if (b > red_rate_) {
    red_rate_ = tmp_red_rate_ = b;
  } else {
    // Falls by a fifth of the gap as in UpdateRedRate, but with no forced step and no hold
    // afterwards. The stall at 4 lies in the band that yields 0.
    const int t = tmp_red_rate_ - (tmp_red_rate_ - b) / 5;
    tmp_red_rate_ = t;
    red_rate_ = t <= 8 ? 0 : t <= 25 ? 25 : t <= 50 ? 50 : t <= 75 ? 75 : 100;
  }
  NETATE_LOG(*env_, kLogSend, kLevelDebug, "rtt:%u,lostTimes:%u,lostSize:%u,_iTmpRedRate:%d,_iRedRate:%d", rtt_ms,
             lost_times, lost_size, tmp_red_rate_, red_rate_);
}

}  // namespace ovx_v_netate

#include "netate/packet/packetizer.h"

#include <algorithm>
#include <cstring>

#include "netate/packet/h264_sps.h"
#include "rtp_common/ceil_div.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::CeilDiv;
using ovx_rtp::PutU16;
using ovx_rtp::PutU32;

constexpr uint32_t kSingleNalLimit = 1372;  // largest unit of single NAL unit mode

}  // namespace

void OVXVideoNetATEDivide::Init(const NetATEEnv* env, OVXVideoNATEErrCorrect* fec, PoolGrower* grower, uint32_t ssrc,
                                uint16_t seq) {
  env_ = env;
  fec_ = fec;
  grower_ = grower;
  ssrc_ = ssrc;
  seq_ = seq;
  mtu_ = 1350;
  payload_type_ = 122;
  crop_ = 1;
  queued_bytes_ = 0;
}

int32_t OVXVideoNetATEDivide::SetParams(bool h265, const PacsiRecord& pacsi, uint32_t max_packet_length, uint32_t mode,
                                        uint32_t multi_frame, uint32_t protect_type, uint32_t stream_mode) {
  if (max_packet_length < 255 || mode >= 3) return kNetATEBadParameter;
  const uint32_t mtu = std::min<uint32_t>(max_packet_length, kMaxRtpPacketBytes);
  pacsi_ = pacsi;
  mode_[h265 ? 1 : 0] = mode;
  mtu_ = h265 ? mtu - 150 : std::min<uint32_t>(mtu, 1350);
  multi_frame_ = multi_frame;
  protect_type_ = protect_type;
  stream_mode_ = stream_mode;
  if (stream_mode == 1 || stream_mode == 2) ssrc_ = pacsi.ssrc ? pacsi.ssrc : ssrc_;
  return kNetATEOk;
}

size_t OVXVideoNetATEDivide::HeaderLength(uint32_t mask, bool marker) {
  if (mask == kExtNone) return 12;
  if (mask == kExtCvo) return marker ? 20 : 12;
  size_t n = 16;
  if ((mask & kExtCvo) && marker) n += 4;
  if (mask & kExtHarq) n += 12;
  if (mask & kExtStreamTag) n += 4;
  if (mask & kExtFlag) n += 4;
  if (mask & kExtStreamId) n += 12;
  return n;
}

size_t OVXVideoNetATEDivide::AddCVOHeader(uint8_t* b) const {
  b[0] = static_cast<uint8_t>(cvo_id_ << 4 | 2);
  b[1] = static_cast<uint8_t>(camera_ << 3 | flip_ << 2 | (rotation_ % 360) / 90);
  b[2] = b[3] = 0;
  return 4;
}

size_t OVXVideoNetATEDivide::AddHARQHeader(uint8_t* b, uint32_t nri) const {
  std::memset(b, 0, 12);
  b[0] = static_cast<uint8_t>(harq_id_ << 4 | 10);
  b[1] = stream_mode_ == 2 ? static_cast<uint8_t>(nri << 4 | 2) : 0;
  return 12;
}

size_t OVXVideoNetATEDivide::AddStreamIdHeader(uint8_t* b) const {
  b[0] = static_cast<uint8_t>(stream_id_element_ << 4 | 10);
  for (int i = 0; i < 8; ++i) b[1 + i] = static_cast<uint8_t>(stream_id_ >> (56 - 8 * i));
  b[9] = b[10] = b[11] = 0;
  return 12;
}

size_t OVXVideoNetATEDivide::WriteRtpHeader(uint8_t* b, bool marker, uint32_t timestamp, uint32_t mask, uint32_t nri) {
  b[0] = 0x80;
  b[1] = static_cast<uint8_t>(payload_type_ | (marker ? 0x80 : 0));
  PutU16(b + 2, seq_);
  PutU32(b + 4, timestamp);
  PutU32(b + 8, ssrc_);
  ++seq_;
  const bool extension = mask != kExtNone && (mask != kExtCvo || marker);
  if (!extension) return 12;
  b[0] = 0x90;
  b[12] = 0xBE;
  b[13] = 0xDE;
  size_t pos = 16;
  if ((mask & kExtCvo) && marker) pos += AddCVOHeader(b + pos);
  if (mask & kExtHarq) pos += AddHARQHeader(b + pos, nri);
  if (mask & kExtStreamTag) {
    b[pos] = 0x22;
    PutU16(b + pos + 1, stream_tag_);
    b[pos + 3] = 0;
    pos += 4;
  }
  if (mask & kExtFlag) {
    b[pos] = 0x32;
    b[pos + 1] = 0x01;
    b[pos + 2] = b[pos + 3] = 0;
    pos += 4;
  }
  if (mask & kExtStreamId) pos += AddStreamIdHeader(b + pos);
  PutU16(b + 14, static_cast<uint16_t>((pos - 16 + 3) / 4));
  return pos;
}

bool OVXVideoNetATEDivide::SkipUnit(bool h265, uint8_t type, bool key) const {
  if (h265) return false;
  // SEI and delimiters never travel; a delta frame's PPS is a repeat the decoder already has.
  return type == h264::kSei || type == h264::kAud || (type == h264::kPps && !key);
}

void OVXVideoNetATEDivide::PlanGroup(const NalTable& t, FrameProtection& p, uint32_t n, uint32_t cap, bool h265) {
  const uint32_t rate = p.red_rate;
  const bool key = p.frame_type == 3;
  const bool first_param = h265 ? t.type[0] == h265::kVps : t.type[0] == h264::kSps;
  if (protect_type_ == static_cast<uint32_t>(Protection::kSec5)) {
    group_size_ = p.plan_flag == 0 ? n : 2 * p.source_hint;
    fec_count_ = p.repair_hint;
    frame_left_ = n;
    return;
  }
  if (multi_frame_ == 0 || first_param) {
    group_size_ = std::min(n, cap);
    fec_count_ = CeilDiv(rate * group_size_, 100);
  }
  frame_left_ = n;
  if (!h265 && key && p.rtt_ms > 300 && p.loss_rate >= 10) p.red_rate = std::min(p.red_rate + 20, 100u);
  if (multi_frame_ != 0 && !key) {
    group_size_ = cap;
    fec_count_ = std::min(CeilDiv(rate * cap, 100), 12u);
  }
  if ((h265 ? multi_frame_ == 1 : p.plan_flag == 1)) {
    auto set = [&](uint32_t size) {
      group_size_ = size;
      fec_count_ = std::min(CeilDiv(p.red_rate * size, 100), 12u);
    };
    if (h265 && key) {
      group_size_ = std::min(n, cap);
      fec_count_ = std::min(CeilDiv(2 * rate * group_size_, 100), 12u);
      pair_counter_ = 0;
    } else if (p.red_rate > 66 && (h265 || p.height >= 270)) {
      if (pair_counter_ == 1) {
        set(std::min(carried_ + n, cap));
        pair_counter_ = 0;
      } else {
        set(cap);
      }
    } else {
      ++pair_counter_;
      if (pair_counter_ >= 2) {
        set(std::min(carried_ + n, cap));
        pair_counter_ = 0;
      } else if (n > cap) {
        set(cap);
        pair_counter_ = 0;
      } else {
        fec_count_ = 0;
        carried_ = n;
      }
    }
  }
}

template <typename IsParameterSet, typename IsUnsent>
uint32_t OVXVideoNetATEDivide::SplitUnits(const NalTable& t, bool key, uint32_t n, uint32_t minimum,
                                          IsParameterSet parameter_set, IsUnsent unsent, int& chosen) {
  for (int i = 0; i < t.count; ++i) {
    if (key && parameter_set(i)) {
      plan_.packets[i] = 1;
      plan_.fragment[i] = t.length[i] + 3;
      chosen = std::min(2, t.count - 1);
    } else if (unsent(i)) {
      plan_.packets[i] = 0;
      plan_.fragment[i] = 0;
    } else {
      const uint32_t k = std::max(1u, CeilDiv(t.length[i], mtu_));
      plan_.packets[i] = k;
      plan_.fragment[i] = t.length[i] / k + 4;
      if (t.length[i] > t.length[chosen]) chosen = i;
    }
    n += plan_.packets[i];
  }
  if (n >= minimum) return n;
  // Too few packets to protect: split the unit with the largest fragments once more, minimum - n times.
  auto splittable = [&](int i) { return !parameter_set(i) && !unsent(i); };
  for (uint32_t pass = 0; pass < minimum - n; ++pass) {
    for (int i = 0; i < t.count; ++i) {
      if (!splittable(i)) continue;
      if (plan_.fragment[i] > plan_.fragment[chosen] || !splittable(chosen)) chosen = i;
    }
    if (!splittable(chosen)) break;
    ++plan_.packets[chosen];
    plan_.fragment[chosen] = t.length[chosen] / plan_.packets[chosen] + 4;
  }
  return minimum;
}

void OVXVideoNetATEDivide::CalcH264MTU(const NalTable& t, FrameProtection& p, bool pacsi_sent) {
  const bool sec5 = protect_type_ == static_cast<uint32_t>(Protection::kSec5);
  const uint32_t cap = sec5 ? 140 : 24;
  uint32_t minimum = sec5                                     ? p.source_hint
                     : p.red_rate == 0                        ? 1
                     : data_channel_                          ? 6
                     : (p.red_rate >= 100 && p.height >= 270) ? 12
                     : p.red_rate >= 30                       ? 8
                                                              : 6;
  const bool key = p.frame_type == 3;
  auto parameter_set = [&](int i) { return t.type[i] == h264::kSps || t.type[i] == h264::kPps; };
  auto unsent = [&](int i) { return t.type[i] == h264::kSei || t.type[i] == h264::kAud; };
  int chosen = 0;
  uint32_t n = SplitUnits(t, key, pacsi_sent ? 1 : 0, minimum, parameter_set, unsent, chosen);
  if (n > cap && n % cap != 0 && !parameter_set(chosen) && !unsent(chosen)) {
    plan_.packets[chosen] = plan_.packets[chosen] - n % 12 + 12;
    plan_.fragment[chosen] = CeilDiv(t.length[chosen], plan_.packets[chosen]) + 3;
    n = n - n % 12 + 12;
  }
  PlanGroup(t, p, n, cap, false);
}

void OVXVideoNetATEDivide::CalcH265MTU(const NalTable& t, FrameProtection& p) {
  const bool sec5 = protect_type_ == static_cast<uint32_t>(Protection::kSec5);
  const uint32_t cap = sec5 ? 140 : 24;
  const uint32_t minimum = p.red_rate == 0     ? 4
                           : sec5              ? p.source_hint
                           : p.red_rate >= 100 ? 12
                           : p.red_rate >= 30  ? 8
                                               : 6;
  const bool key = p.frame_type == 3;
  auto parameter_set = [&](int i) { return t.type[i] >= h265::kVps && t.type[i] <= h265::kPps; };
  int chosen = 0;
  uint32_t n = SplitUnits(
      t, key, 0, minimum, parameter_set, [](int) { return false; }, chosen);
  if (n > cap && n % cap != 0 && !parameter_set(chosen)) {
    plan_.packets[chosen] = plan_.packets[chosen] - n % 12 + 12;
    plan_.fragment[chosen] = t.length[chosen] / plan_.packets[chosen] + 3;
    n = n - n % 12 + 12;
  }
  PlanGroup(t, p, n, cap, true);
  if (!sec5 && (multi_frame_ == 0 || t.type[0] == h265::kVps) && p.red_rate > 0) fec_count_ = std::max(fec_count_, 1u);
}

int32_t OVXVideoNetATEDivide::InputFrame(bool h265, NetATEPacketPool* pool, const uint8_t* data, uint32_t length,
                                         FrameProtection p, const FrameDesc& frame, uint32_t mask, uint32_t* nri) {
  // A frame is queued whole or not at all: a refused frame takes back the packets it queued and the sequence
  // numbers it used, so the peer never sees numbers of packets that were never sent, nor half a frame.
  const uint16_t seq = seq_;
  const uint32_t group_count = group_count_, frame_left = frame_left_;
  const uint16_t pair_counter = pair_counter_, donc = donc_;
  NetATEPack* tail = nullptr;
  if (pool != nullptr) {
    std::lock_guard lock(pool->lock);
    tail = pool->filled.count > 0 ? pool->filled.tail : nullptr;
  }
  const int32_t result = h265 ? EmitFrame<H265Information>(pool, data, length, p, frame, mask, nri)
                              : EmitFrame<H264Information>(pool, data, length, p, frame, mask, nri);
  if (result == 0 || pool == nullptr) return result;
  std::lock_guard lock(pool->lock);
  NetATEPackList& list = pool->filled;
  while (list.count > 0 && list.tail != tail) {
    NetATEPack* last = list.tail;
    list.tail = last->prev;
    if (list.tail != nullptr) list.tail->next = nullptr;
    if (--list.count == 0) list.head = nullptr;
    last->prev = last->next = nullptr;
    const uint32_t bytes = last->length;
    queued_bytes_ -= std::min<uint32_t>(bytes, queued_bytes_);
    OVX_NetATE_PacketPool_ReleasePack(last);
  }
  seq_ = seq;
  group_count_ = group_count;
  frame_left_ = frame_left;
  pair_counter_ = pair_counter;
  donc_ = donc;
  return result;
}

template <typename Information>
int32_t OVXVideoNetATEDivide::EmitFrame(NetATEPacketPool* pool, const uint8_t* data, uint32_t length, FrameProtection p,
                                        const FrameDesc& frame, uint32_t mask, uint32_t* nri) {
  constexpr bool h265 = Information::kIsH265;
  Information information;
  if (data == nullptr || !information.AnalyseFrame(std::span<const uint8_t>(data, length))) return -1;
  NalTable& table = information.table();
  const bool key = frame.frame_type == 3;
  if (!h265 && crop_) {
    // Sizes padded to whole macroblocks get their display size back through SPS cropping.
    for (int i = 0; i < table.count; ++i) {
      if (table.type[i] != h264::kSps) continue;
      if (auto cropped = CropPaddedSps(std::span<const uint8_t>(table.unit[i], table.length[i]))) {
        sps_rewrite_ = std::move(*cropped);
        table.unit[i] = sps_rewrite_.data();
        table.length[i] = static_cast<uint32_t>(sps_rewrite_.size());
      }
      break;
    }
  }
  const uint32_t first_nri = h265 ? 0 : (table.unit[0][0] >> 5) & 3;
  if (nri) *nri = first_nri;
  frame_nri_ = first_nri;
  fec_->fec_header_length_ = static_cast<uint16_t>(HeaderLength(mask, false));
  if (mask & kExtCvo) NETATE_LOG(*env_, kLogSend, kLevelDebug, "add CVOHeader,frameOrientation=%d", frame.rotation);
  rotation_ = frame.rotation;
  camera_ = frame.camera & 1;
  flip_ = frame.flip & 1;
  frame_timestamp_ = frame.timestamp;
  if (multi_frame_ == 0) group_count_ = 0;
  const uint32_t mode = mode_[h265 ? 1 : 0];
  if (!h265 && mode != 0) {
    p.nri = first_nri;
    p.plan_flag = multi_frame_;
    if (first_nri <= 1) {
      p.recv_red_rate = 0;
    } else {
      if (p.recv_red_rate != 0 && p.red_rate == 0) {
        p.plan_flag = 0;
        group_count_ = 0;
      }
      p.red_rate = std::min(std::max(p.recv_red_rate, p.red_rate), 100u);
    }
  }
  bool pacsi_sent = false;
  if (!h265) {
    const uint32_t now = env_ ? env_->NetAdaptTimeInMs() : 0;
    if (stream_mode_ == 1 && frame.frame_type == 8) {
      // A frame that only says the stream is alive: a PACSI now and then, no media.
      if (!pacsi_only_sent_ || now - last_pacsi_only_ms_ >= 10000) {
        if (const int32_t r = SendH264_PACSI_NAL(pool, frame, mask, key, now); r != 0) return r;
        donc_ = static_cast<uint16_t>(donc_ + table.count);
        last_pacsi_only_ms_ = now;
        pacsi_only_sent_ = true;
      }
      return 0;
    }
    if ((stream_mode_ == 1 || stream_mode_ == 2) && pacsi_.enable) {
      if (const int32_t r = SendH264_PACSI_NAL(pool, frame, mask, key, now); r != 0) return r;
      donc_ = static_cast<uint16_t>(donc_ + table.count);
      pacsi_sent = true;
    }
  }
  if (mode != 0) {
    if (h265) {
      CalcH265MTU(table, p);
    } else {
      CalcH264MTU(table, p, pacsi_sent);
    }
  } else {
    group_size_ = std::min<uint32_t>(table.count, 12);
    fec_count_ = CeilDiv(group_size_ * p.red_rate, 100);
    frame_left_ = static_cast<uint32_t>(table.count);
  }
  // The last unit that is sent ends the frame.
  int last_sent = -1;
  for (int i = 0; i < table.count; ++i)
    if (!SkipUnit(h265, table.type[i], key)) last_sent = i;
  for (int i = 0; i < table.count;) {
    if (SkipUnit(h265, table.type[i], key)) {
      ++i;
      continue;
    }
    int32_t result;
    if (mode == 0) {
      result = h265 ? SendH265_SingleMode(pool, table, i, i == last_sent, mask)
                    : SendH264_SingleMode(pool, table, i, i == last_sent, mask);
      ++i;
    } else {
      bool fragment = false;
      result = h265 ? SendH265_STAP_A(pool, table, i, last_sent, mask, key, fragment)
                    : SendH264_STAP_A(pool, table, i, last_sent, mask, key, fragment);
      if (result == 0 && fragment) {
        result = h265 ? SendH265_FU_A(pool, table, i, i == last_sent, mask)
                      : SendH264_FU_A(pool, table, i, i == last_sent, mask);
        ++i;
      }
    }
    if (result != 0) return result;
  }
  return 0;
}

int32_t OVXVideoNetATEDivide::SendNalUnitPacket(bool h265, NetATEPacketPool* pool, const NalTable& t, int i,
                                                bool last_unit, uint32_t mask) {
  uint8_t packet[kPackDataBytes];
  const uint8_t* unit = t.unit[i];
  const uint32_t length = t.length[i];
  const size_t hdr = WriteRtpHeader(packet, last_unit, frame_timestamp_, mask, frame_nri_);
  if (hdr + length > kPackDataBytes) return -3;
  std::memcpy(packet + hdr, unit, length);
  // An H.264 unit travels with F = 0 and the NRI bits of its importance.
  if (!h265) packet[hdr] = static_cast<uint8_t>((unit[0] & 0x1F) | t.importance[i]);
  return SendVideoPacket(pool, packet, static_cast<uint32_t>(hdr + length), last_unit, mask,
                         static_cast<uint32_t>(hdr));
}

int32_t OVXVideoNetATEDivide::SendSingleMode(bool h265, NetATEPacketPool* pool, const NalTable& t, int i,
                                             bool last_unit, uint32_t mask) {
  // H.264's single NAL unit mode has a limit of its own; H.265's units go whole while they fit a packet.
  if (!h265 && t.length[i] > kSingleNalLimit) return -3;
  return SendNalUnitPacket(h265, pool, t, i, last_unit, mask);
}

int32_t OVXVideoNetATEDivide::SendSTAP_A(bool h265, NetATEPacketPool* pool, const NalTable& t, int& i, int last_sent,
                                         uint32_t mask, bool key, bool& fragment) {
  // The first unit's planned fragment is the limit of the whole aggregate.
  const uint32_t limit = plan_.fragment[i];
  if (t.length[i] + 3 > limit) {
    fragment = true;
    return 0;
  }
  auto parameter_set = [&](uint8_t type) {
    return h265 ? (type >= h265::kVps && type <= h265::kPps) : (type == h264::kSps || type == h264::kPps);
  };
  if (mode_[h265 ? 1 : 0] == 2 && !parameter_set(t.type[i])) {
    // Aggregate what follows while it fits the limit; parameter sets always travel alone.
    int end = i + 1;
    uint32_t acc = t.length[i] + 2;
    while (end < t.count) {
      if (SkipUnit(h265, t.type[end], key)) {
        ++end;
        continue;
      }
      if (parameter_set(t.type[end]) || acc + t.length[end] > limit) break;
      acc += t.length[end] + 2;
      ++end;
    }
    int units = 0;
    for (int j = i; j < end; ++j)
      if (!SkipUnit(h265, t.type[j], key)) ++units;
    // An H.265 aggregation packet carries at least two units.
    if (!h265 || units > 1) {
      const bool frame_end = end > last_sent;
      uint8_t packet[kPackDataBytes];
      const size_t hdr = WriteRtpHeader(packet, frame_end, frame_timestamp_, mask, frame_nri_);
      size_t pos = hdr + (h265 ? 2 : 1);
      uint8_t nri_max = 0, f_bits = 0, layer_tid_min = 0xFF, tid_byte = 0;
      for (int j = i; j < end; ++j) {
        if (SkipUnit(h265, t.type[j], key)) continue;
        if (pos + 2 + t.length[j] > kPackDataBytes) return -1;
        PutU16(packet + pos, static_cast<uint16_t>(t.length[j]));
        std::memcpy(packet + pos + 2, t.unit[j], t.length[j]);
        pos += 2 + t.length[j];
        nri_max = std::max<uint8_t>(nri_max, t.unit[j][0] & 0x60);
        f_bits |= t.unit[j][0] & 0x80;
        if (h265) {
          const uint8_t lt = static_cast<uint8_t>(((t.unit[j][0] & 1) << 6) | (t.unit[j][1] >> 3));
          if (lt < layer_tid_min) {
            layer_tid_min = lt;
            tid_byte = t.unit[j][1];
          }
        }
      }
      if (h265) {
        packet[hdr] = static_cast<uint8_t>(f_bits | (h265::kAp << 1) | (layer_tid_min >> 6));
        packet[hdr + 1] = tid_byte;
      } else {
        packet[hdr] = static_cast<uint8_t>(nri_max | h264::kStapA);
      }
      i = end;
      return SendVideoPacket(pool, packet, static_cast<uint32_t>(pos), frame_end, mask, static_cast<uint32_t>(hdr));
    }
  }
  const int unit = i++;
  return SendNalUnitPacket(h265, pool, t, unit, unit == last_sent, mask);
}

int32_t OVXVideoNetATEDivide::SendFU_A(bool h265, NetATEPacketPool* pool, const NalTable& t, int i, bool last_unit,
                                       uint32_t mask) {
  const uint8_t* unit = t.unit[i];
  const uint32_t length = t.length[i];
  const uint32_t fragment = plan_.fragment[i] > 3 ? plan_.fragment[i] - 3 : 1;
  if (length <= fragment) return SendNalUnitPacket(h265, pool, t, i, last_unit, mask);
  // Fragmentation units: the NAL header moves into the FU header. The first fragment never ends the unit
  // (a fragmentation unit with both the start and the end bit is no packet a receiver has to take): a payload
  // that fits one fragment leaves an empty last one.
  const uint32_t header_bytes = h265 ? 2 : 1;
  uint8_t packet[kPackDataBytes];
  const uint8_t type = t.type[i];
  const uint8_t* payload = unit + header_bytes;
  uint32_t left = length - header_bytes;
  bool first = true;
  while (true) {
    const bool last_fragment = !first && left <= fragment;
    const uint32_t take = std::min(left, fragment);
    if (!last_fragment && left - take <= fragment && frame_left_ <= 1) {
      // The plan ran short: the group takes one more packet.
      ++group_size_;
      frame_left_ = 2;
    }
    const bool marker = last_unit && last_fragment;
    const size_t hdr = WriteRtpHeader(packet, marker, frame_timestamp_, mask, frame_nri_);
    size_t pos = hdr;
    if (h265) {
      packet[pos++] = h265::kFu << 1;
      packet[pos++] = unit[1] & 0x03;
      packet[pos++] = static_cast<uint8_t>((first ? 0x80 : 0) | (last_fragment ? 0x40 : 0) | type);
    } else {
      packet[pos++] = static_cast<uint8_t>(t.importance[i] | h264::kFuA);
      packet[pos++] = static_cast<uint8_t>((first ? 0x80 : 0) | (last_fragment ? 0x40 : 0) | type);
    }
    if (pos + take > kPackDataBytes) return -3;
    std::memcpy(packet + pos, payload, take);
    const int32_t result =
        SendVideoPacket(pool, packet, static_cast<uint32_t>(pos + take), marker, mask, static_cast<uint32_t>(hdr));
    if (result != 0) return result;
    payload += take;
    left -= take;
    first = false;
    if (last_fragment) return 0;
  }
}

int32_t OVXVideoNetATEDivide::SendH264_PACSI_NAL(NetATEPacketPool* pool, const FrameDesc& frame, uint32_t mask,
                                                 bool key, uint32_t now) {
  uint8_t packet[kPackDataBytes];
  const uint32_t nri = frame_nri_ & 3;
  const size_t hdr = WriteRtpHeader(packet, false, frame.timestamp, mask, frame_nri_);
  size_t pos = hdr;
  const uint8_t priority = pacsi_.priority_id & 0x3F;
  packet[pos++] = static_cast<uint8_t>((nri << 5) | h264::kPacsi);
  packet[pos++] = static_cast<uint8_t>(0x80 | (key ? 0x40 : 0) | priority);
  packet[pos++] = 0;
  const uint8_t temporal = nri == 1 ? 0x20 : nri == 0 ? 0x40 : 0;
  packet[pos++] = static_cast<uint8_t>(temporal | ((frame.frame_type == 4 || nri <= 1) ? 0x0F : 0x07));
  packet[pos++] = 0x22;  // decoding order present, first of the access unit
  PutU16(packet + pos, donc_);
  pos += 2;
  if (!layout_sent_ || now - last_layout_ms_ > 10000) {
    // Now and then the layout of the stream's layers travels along.
    static constexpr uint8_t kUuid[16] = {0x13, 0x9F, 0xB1, 0xA9, 0x44, 0x6A, 0x4D, 0xEC,
                                          0x8C, 0xBF, 0x65, 0xB1, 0xE1, 0x2D, 0x2C, 0xFD};
    packet[pos++] = 0x00;
    packet[pos++] = 0x2D;
    packet[pos++] = 0x06;
    packet[pos++] = 5;
    packet[pos++] = 42;
    std::memcpy(packet + pos, kUuid, sizeof(kUuid));
    pos += sizeof(kUuid);
    for (int i = 0; i < 8; ++i) packet[pos++] = i == priority / 8 ? 1 : 0;
    packet[pos++] = 0x01;
    packet[pos++] = 0x10;
    for (uint32_t v : {frame.width, frame.height, frame.width, frame.height}) {
      PutU16(packet + pos, static_cast<uint16_t>(v));
      pos += 2;
    }
    PutU32(packet + pos, pacsi_.rate);
    pos += 4;
    const uint32_t f = pacsi_.frame_rate;
    const uint8_t index = f < 8 ? 0 : f < 13 ? 1 : f < 16 ? 2 : f < 26 ? 3 : f < 31 ? 4 : f < 51 ? 5 : 6;
    packet[pos++] = static_cast<uint8_t>(index << 3);
    packet[pos++] = static_cast<uint8_t>(priority << 2);
    packet[pos++] = 0;
    packet[pos++] = 0;
    last_layout_ms_ = now;
    layout_sent_ = true;
  }
  return SendVideoPacket(pool, packet, static_cast<uint32_t>(pos), false, mask, static_cast<uint32_t>(hdr));
}

int32_t OVXVideoNetATEDivide::SendVideoPacket(NetATEPacketPool* pool, const uint8_t* packet, uint32_t length,
                                              bool frame_end, uint32_t mask, uint32_t header_length) {
  NetATEPack* slot = nullptr;
  if (OVX_NetATE_PacketPool_GetEmptyPack(pool, &slot) != 0) {
    if (grower_ == nullptr || !grower_->GrowPool(pool)) return kNetATENoMemory;
    NETATE_LOG(*env_, kLogSend, kLevelInfo, "Send list Add");
    if (OVX_NetATE_PacketPool_GetEmptyPack(pool, &slot) != 0) {
      NETATE_LOG(*env_, kLogSend, kLevelError, "SendVideoPacket GetEmptyPack err inum %d", pool->filled.count);
      return kNetATENoFreeSlot;
    }
  }
  std::memcpy(slot->data, packet, length);
  slot->importance = (packet[header_length] >> 5) & 3;
  // NRI 1 travels as 2: the peers treat both as reference pictures, 2 keeps them in the protected class.
  if (fec_ && !fec_->h265() && slot->importance == 1)
    slot->data[header_length] = (slot->data[header_length] & 0x9F) | 0x40;
  slot->length = length;
  slot->headerLength = static_cast<uint16_t>(header_length);
  slot->isFec = 0;
  queued_bytes_ += length;
  OVX_NetATE_PacketPool_PutSendPack(pool, slot);
  ++group_count_;
  if (frame_left_ > 0) --frame_left_;
  const bool sec5 = protect_type_ == static_cast<uint32_t>(Protection::kSec5);
  if (fec_count_ == 0 || fec_ == nullptr) {
    if (sec5) group_count_ = 0;
    return 0;
  }
  bool close;
  if (sec5 && multi_frame_ == 0) {
    close = frame_end || (group_count_ >= group_size_ && frame_left_ >= 4);
  } else if (sec5) {
    close = frame_end && group_count_ + 2 >= group_size_;
  } else {
    close = frame_end || group_count_ == group_size_;
  }
  if (!close) return 0;
  const uint32_t repair = std::min(fec_count_, group_count_);
  const uint32_t k = group_count_;
  group_count_ = 0;
  pair_counter_ = 0;
  const int32_t packed = sec5 ? fec_->SEC5Pack(pool, slot, k, repair) : fec_->SEC3Pack(pool, slot, k, repair);
  if (packed != 0) return 0;  // the group goes out unprotected
  std::lock_guard lock(pool->lock);
  for (NetATEPack* f = slot->next; f != nullptr; f = f->next) {
    const size_t hdr = WriteRtpHeader(f->data, false, slot->rtpTimestamp(), mask, frame_nri_);
    (void)hdr;
    f->headerLength = fec_->fec_header_length_;
    queued_bytes_ += f->length;
  }
  return 0;
}

}  // namespace ovx_v_netate

#include "netate/packet/packet_info.h"

#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "netate/common.h"
#include "rtp_common/sequence.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::TimeDiff;

// Slice headers are read from the first bytes of a payload; what the continuity rules need lies well
// inside them.
constexpr size_t kSliceHeaderBytes = 64;

std::vector<uint8_t> Rbsp(const uint8_t* begin, size_t length) {
  std::vector<uint8_t> out;
  ovx_bitstream::RemoveEmulationPrevention(std::span<const uint8_t>(begin, length), out);
  return out;
}

uint32_t H264SliceKind(uint8_t type, uint8_t nri) {
  if (type == 5) return kKindIdr;
  if (type == 1) return nri != 0 ? kKindRefSlice : kKindNonRefSlice;
  return kKindOther;
}

uint32_t H265ByTemporalBits(uint8_t second_byte) { return (second_byte & 3) == 3 ? kKindNonRefSlice : kKindRefSlice; }

struct H264SliceInfo {
  uint32_t first_mb = 0;
  int32_t frame_num = -1;
  uint32_t ref_operand = 0;
};

// H.264 7.3.3: the slice header up to the first reference-list modification.
std::optional<H264SliceInfo> ParseH264SliceHeader(std::span<const uint8_t> rbsp, uint8_t nal_type, const H264Sps& sps,
                                                  const H264Pps& pps) {
  ovx_bitstream::BitReader r(rbsp);
  H264SliceInfo s;
  s.first_mb = r.ReadUe();
  const uint32_t slice_type = r.ReadUe() % 5;
  if (slice_type > 4 || r.ReadUe() != pps.pps_id) return std::nullopt;
  s.frame_num = static_cast<int32_t>(r.ReadBits(static_cast<int>(sps.log2_max_frame_num_minus4 + 4)));
  if (nal_type == 5) r.ReadUe();  // idr_pic_id
  if (sps.poc_type == 0) {
    r.ReadBits(static_cast<int>(sps.log2_max_poc_lsb_minus4 + 4));
    if (pps.bottom_field_pic_order_present) r.ReadSe();
  } else if (sps.poc_type == 1 && !sps.delta_pic_order_always_zero) {
    r.ReadSe();
    if (pps.bottom_field_pic_order_present) r.ReadSe();
  }
  if (pps.redundant_pic_cnt_present) r.ReadUe();
  const bool b_slice = slice_type == 1;
  if (b_slice) r.ReadFlag();  // direct_spatial_mv_pred_flag
  if (slice_type == 0 || slice_type == 1 || slice_type == 3) {
    if (r.ReadFlag()) {  // num_ref_idx_active_override_flag
      r.ReadUe();
      if (b_slice) r.ReadUe();
    }
  }
  if (slice_type != 2 && slice_type != 4 && r.ReadFlag()) {
    const uint32_t idc = r.ReadUe();
    if (idc <= 2) s.ref_operand = r.ReadUe();
  }
  if (r.failed()) return std::nullopt;
  return s;
}

// H.265 7.3.1.2 and 7.3.3: skips a profile_tier_level structure.
void SkipProfileTierLevel(ovx_bitstream::BitReader& r, uint32_t max_sub_layers_minus1) {
  r.SkipBits(88 + 8);
  bool profile[8] = {}, level[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile[i] = r.ReadFlag();
    level[i] = r.ReadFlag();
  }
  if (max_sub_layers_minus1 > 0)
    for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) r.ReadBits(2);
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile[i]) r.SkipBits(88);
    if (level[i]) r.SkipBits(8);
  }
}

}  // namespace

uint32_t FrameClassOfKind(uint32_t kind) {
  switch (kind) {
    case kKindSps:
    case kKindPps:
    case kKindIdr:
    case kKindStapSps:
    case kKindVps:
      return 3;
    case kKindRefSlice:
      return 6;
    case kKindNonRefSlice:
      return 4;
    default:
      return 0;
  }
}

uint32_t GetH264PacketKind(const uint8_t* packet, uint32_t header_length, uint32_t length) {
  if (header_length >= length) return kKindOther;
  const uint8_t* p = packet + header_length;
  const uint32_t n = length - header_length;
  const uint8_t type = p[0] & 0x1F;
  const uint8_t nri = p[0] & 0x60;
  switch (type) {
    case 5:
      return kKindIdr;
    case 7:
      return kKindSps;
    case 8:
      return kKindPps;
    case 1:
      return H264SliceKind(type, nri);
    case 24: {
      if (n < 4) return kKindOther;
      const uint8_t inner = p[3] & 0x1F;
      if (inner == 7) return kKindStapSps;
      if (inner == 9) {
        // A delimiter and then an SPS still lead a key frame.
        const uint32_t next = 3 + ((uint32_t{p[1]} << 8) | p[2]);
        if (next + 2 < n && (p[next + 2] & 0x1F) == 7) return kKindStapSps;
        return kKindOther;
      }
      return H264SliceKind(inner, nri);
    }
    case 28:
      if (n < 2) return kKindOther;
      return H264SliceKind(p[1] & 0x1F, nri);
    default:
      return kKindOther;
  }
}

uint32_t GetH265PacketKind(const uint8_t* packet, uint32_t header_length, uint32_t length) {
  if (header_length + 2 > length) return kKindOther;
  const uint8_t* p = packet + header_length;
  const uint32_t n = length - header_length;
  const uint8_t type = (p[0] >> 1) & 0x3F;
  switch (type) {
    case 32:
      return kKindVps;
    case 33:
      return kKindSps;
    case 34:
      return kKindPps;
    case 19:
      return kKindIdr;
    case 48: {
      if (n < 5) return kKindOther;
      const uint8_t inner = (p[4] >> 1) & 0x3F;
      if (inner == 32) return kKindVps;
      if (inner == 33 || inner == 34 || inner == 19) return kKindIdr;
      return H265ByTemporalBits(p[1]);
    }
    case 49:
      if (n < 3) return kKindOther;
      if ((p[2] & 0x3F) == 19) return kKindIdr;
      return H265ByTemporalBits(p[1]);
    default:
      return H265ByTemporalBits(p[1]);
  }
}

std::optional<H264Pps> ParseH264Pps(std::span<const uint8_t> rbsp) {
  ovx_bitstream::BitReader r(rbsp);
  H264Pps p;
  p.pps_id = r.ReadUe();
  p.sps_id = r.ReadUe();
  r.ReadFlag();  // entropy_coding_mode_flag
  p.bottom_field_pic_order_present = r.ReadFlag();
  if (r.ReadUe() != 0) return std::nullopt;  // slice groups are not sent
  r.ReadUe();
  r.ReadUe();
  r.ReadFlag();
  r.ReadBits(2);
  r.ReadSe();
  r.ReadSe();
  r.ReadSe();
  r.ReadFlag();
  r.ReadFlag();
  p.redundant_pic_cnt_present = r.ReadFlag();
  if (r.failed() || p.pps_id > 255 || p.sps_id > 31) return std::nullopt;
  return p;
}

template <typename T>
void ParamSetCache<T>::Insert(const T& set, uint32_t timestamp) {
  for (int i = 0; i < 3; ++i) {
    Place& place = places[i];
    if (place.timestamp == 0) {
      place = Place{timestamp, set};
      return;
    }
    if (place.timestamp == timestamp) return;
    if (TimeDiff(timestamp, place.timestamp) > 0) {
      for (int j = 2; j > i; --j) places[j] = places[j - 1];
      place = Place{timestamp, set};
      return;
    }
  }
}

template <typename T>
const T* ParamSetCache<T>::Choose(uint32_t timestamp) const {
  for (const Place& place : places)
    if (place.timestamp != 0 && TimeDiff(timestamp, place.timestamp) >= 0) return &place.set;
  return nullptr;
}

template struct ParamSetCache<H264Sps>;
template struct ParamSetCache<H264Pps>;

namespace {

void CacheH264Sps(const uint8_t* nal, size_t length, uint32_t timestamp, H264ParamTables& tables,
                  const NetATEEnv* env) {
  tables.sps_seen = true;
  if (length < 2) return;
  const auto rbsp = Rbsp(nal + 1, length - 1);
  // A set that does not parse is not cached: an empty record would spoil every slice after it.
  if (auto sps = ParseH264Sps(rbsp))
    tables.sps.Insert(*sps, timestamp);
  else if (env)
    NETATE_LOG(*env, kLogRecv, kLevelWarning, "SPS,GetH264SPSNAL error:%d", -1);
}

void CacheH264Pps(const uint8_t* nal, size_t length, uint32_t timestamp, H264ParamTables& tables,
                  const NetATEEnv* env) {
  tables.pps_seen = true;
  if (length < 2 || tables.sps.empty()) return;
  const auto rbsp = Rbsp(nal + 1, length - 1);
  if (auto pps = ParseH264Pps(rbsp))
    tables.pps.Insert(*pps, timestamp);
  else if (env)
    NETATE_LOG(*env, kLogRecv, kLevelWarning, "PPS,GetH264PPSNAL error:%d", -1);
}

}  // namespace

int32_t SetH264PacketInfo(NetATEPack& slot, uint32_t kind, H264ParamTables& tables, const NetATEEnv* env) {
  slot.pictureStart = 0;
  slot.frameNum = 0;
  slot.refOperand = 0;
  if (uint32_t{slot.headerLength} >= slot.length) return -1;
  const uint8_t* p = slot.data + slot.headerLength;
  const uint32_t n = slot.length - slot.headerLength;
  const uint32_t ts = slot.timestamp;
  const uint8_t type = p[0] & 0x1F;
  switch (kind) {
    case kKindSps:
      CacheH264Sps(p, n, ts, tables, env);
      break;
    case kKindPps:
      CacheH264Pps(p, n, ts, tables, env);
      break;
    case kKindStapSps: {
      // Every aggregated parameter set, each bounded by the packet.
      for (uint32_t pos = 1; pos + 2 < n;) {
        const uint32_t size = (uint32_t{p[pos]} << 8) | p[pos + 1];
        pos += 2;
        if (size == 0 || size > n - pos) break;
        const uint8_t inner = p[pos] & 0x1F;
        if (inner == 7) CacheH264Sps(p + pos, size, ts, tables, env);
        if (inner == 8) CacheH264Pps(p + pos, size, ts, tables, env);
        pos += size;
      }
      break;
    }
    default:
      break;
  }
  if (kind == kKindSps || kind == kKindStapSps) {
    slot.pictureStart = 1;
    return 0;
  }
  if (kind == kKindPps || kind == kKindIdr) return 0;
  if (kind != kKindRefSlice && kind != kKindNonRefSlice) return -1;

  // Where the slice header begins.
  uint32_t offset = 0;
  uint8_t nal_type = type;
  if (type == 28) {
    if (n < 3 || (p[1] & 0x80) == 0) return -1;  // only the first fragment holds the header
    offset = 2;
    nal_type = p[1] & 0x1F;
  } else if (type == 24) {
    if (n < 5) return -1;
    offset = 4;
    nal_type = p[3] & 0x1F;
  } else {
    offset = 1;
  }
  if (offset >= n) return -1;
  const H264Sps* sps = tables.sps.Choose(ts);
  const H264Pps* pps = tables.pps.Choose(ts);
  H264SliceInfo slice;
  bool read = false;
  if (sps != nullptr && pps != nullptr) {
    const auto rbsp = Rbsp(p + offset, std::min<size_t>(n - offset, kSliceHeaderBytes));
    if (auto s = ParseH264SliceHeader(rbsp, nal_type, *sps, *pps)) {
      slice = *s;
      read = true;
    } else if (env) {
      NETATE_LOG(*env, kLogRecv, kLevelDebug, "PPS,GetH264SliceHeader error:%d", -1);
    }
  }
  // A slice header that was not read counts as the picture's first slice.
  if (slice.first_mb != 0) return -1;
  slot.pictureStart = 1;
  if (!read) {
    slot.frameNum = -1;  // a picture start whose number is unknown
    return -1;
  }
  slot.frameNum = slice.frame_num;
  slot.refOperand = slice.ref_operand;
  return slice.frame_num;
}

int32_t SetH265PacketInfo(NetATEPack& slot, uint32_t kind, H265ParamWords& w, const NetATEEnv* env) {
  slot.pictureStart = 0;
  slot.frameNum = 0;
  if (slot.headerLength + 2u > slot.length) return -1;
  const uint8_t* p = slot.data + slot.headerLength;
  const uint32_t n = slot.length - slot.headerLength;
  const uint8_t type = (p[0] >> 1) & 0x3F;

  auto read_sps = [&](const uint8_t* nal, size_t length) {
    w.sps_seen = true;
    if (length < 3) return;
    const auto rbsp = Rbsp(nal + 2, length - 2);
    ovx_bitstream::BitReader r(rbsp);
    r.ReadBits(4);
    const uint32_t max_sub_layers_minus1 = r.ReadBits(3);
    r.ReadFlag();
    if (max_sub_layers_minus1 > 6) return;
    SkipProfileTierLevel(r, max_sub_layers_minus1);
    r.ReadUe();
    const uint32_t chroma = r.ReadUe();
    const bool separate = chroma == 3 && r.ReadFlag();
    r.ReadUe();
    r.ReadUe();
    if (r.ReadFlag())
      for (int i = 0; i < 4; ++i) r.ReadUe();
    r.ReadUe();
    r.ReadUe();
    const uint32_t log2_poc = r.ReadUe() + 4;
    if (r.failed() || chroma > 3 || log2_poc > 16) {
      if (env) NETATE_LOG(*env, kLogRecv, kLevelWarning, "SPS,GetH265SPS error:%d", -1);
      return;
    }
    w.sps_valid = true;
    w.separate_colour_plane = separate;
    w.log2_max_poc_lsb = log2_poc;
    w.max_poc_lsb = 1u << log2_poc;
    if (env)
      NETATE_LOG(*env, kLogRecv, kLevelInfo,
                 "SPS,H265SPS_Info.separate_colour_plane_flag:%d,H265SPS_Info.log2_max_pic_order_cnt_lsb:%u,"
                 "_uH265maxFrameNum:%u",
                 separate ? 1 : 0, log2_poc, w.max_poc_lsb);
  };
  auto read_pps = [&](const uint8_t* nal, size_t length) {
    w.pps_seen = true;
    if (length < 3) return;
    const auto rbsp = Rbsp(nal + 2, length - 2);
    ovx_bitstream::BitReader r(rbsp);
    r.ReadUe();
    r.ReadUe();
    const bool dependent = r.ReadFlag();
    const bool output = r.ReadFlag();
    const uint32_t extra = r.ReadBits(3);
    if (r.failed()) {
      if (env) NETATE_LOG(*env, kLogRecv, kLevelWarning, "PPS,GetH265PPS error:%d", -1);
      return;
    }
    w.pps_valid = true;
    w.dependent_slices_enabled = dependent;
    w.output_flag_present = output;
    w.num_extra_slice_header_bits = extra;
  };

  if (kind == kKindSps) {
    read_sps(p, n);
    return 0;
  }
  if (kind == kKindPps) {
    read_pps(p, n);
    return 0;
  }
  if (kind == kKindVps) {
    if (type == 48) {
      // An aggregation packet led by a VPS may carry the SPS and PPS after it.
      uint32_t pos = 2;
      for (int unit = 0; unit < 3 && pos + 2 < n; ++unit) {
        const uint32_t size = (uint32_t{p[pos]} << 8) | p[pos + 1];
        pos += 2;
        if (size < 2 || size > n - pos) break;
        const uint8_t header = p[pos] & 0x7E;
        if (unit == 1 && header == 0x42) read_sps(p + pos, size);
        if (unit == 2 && header == 0x44) read_pps(p + pos, size);
        pos += size;
      }
    }
    slot.pictureStart = 1;
    return 0;
  }
  if (kind != kKindRefSlice && kind != kKindNonRefSlice) return -1;
  uint32_t offset = 0;
  uint8_t nal_type = type;
  if (type == 49) {
    if (n < 4 || (p[2] & 0x80) == 0) return -1;
    offset = 3;
    nal_type = p[2] & 0x3F;
  } else if (type == 1) {
    offset = 2;
  } else if (type == 48) {
    if (n < 7) return -1;
    offset = 6;
    nal_type = (p[4] >> 1) & 0x3F;
  } else {
    return -1;
  }
  if (!w.sps_valid || !w.pps_valid || offset >= n) return -1;
  const auto rbsp = Rbsp(p + offset, std::min<size_t>(n - offset, kSliceHeaderBytes));
  ovx_bitstream::BitReader r(rbsp);
  if (!r.ReadFlag()) return -1;  // not the picture's first slice segment
  if (nal_type >= 16 && nal_type <= 23) r.ReadFlag();
  r.ReadUe();
  r.ReadBits(static_cast<int>(w.num_extra_slice_header_bits));
  r.ReadUe();
  if (w.output_flag_present) r.ReadFlag();
  if (w.separate_colour_plane) r.ReadBits(2);
  int32_t poc = 0;
  if (nal_type != 19 && nal_type != 20) poc = static_cast<int32_t>(r.ReadBits(static_cast<int>(w.log2_max_poc_lsb)));
  if (r.failed()) {
    if (env) NETATE_LOG(*env, kLogRecv, kLevelDebug, "GetH265SliceHeader error:%d", -1);
    return -1;
  }
  slot.pictureStart = 1;
  slot.frameNum = poc;
  return poc;
}

}  // namespace ovx_v_netate

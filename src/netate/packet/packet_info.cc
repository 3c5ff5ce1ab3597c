#include "netate/packet/packet_info.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "netate/common.h"
#include "rtp_common/sequence.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::TimeDiff;

// Slice headers are read from the first bytes of a payload: the sender's headers, reference marking
// included, lie well inside them.
constexpr size_t kSliceHeaderBytes = 32;

// A unit's RBSP, unescaped on the stack rather than the heap, since the first packet of every slice comes
// here. No unit is longer than the packet that carries it.
class Rbsp {
 public:
  Rbsp(const uint8_t* begin, size_t length) {
    const size_t n = std::min(length, bytes_.size());
    std::memcpy(bytes_.data(), begin, n);
    size_ = ovx_bitstream::RemoveEmulationPrevention(std::span<uint8_t>(bytes_.data(), n));
  }
  operator std::span<const uint8_t>() const { return {bytes_.data(), size_}; }

 private:
  std::array<uint8_t, kPackDataBytes> bytes_;
  size_t size_ = 0;
};

uint32_t H264SliceKind(uint8_t type, uint8_t nri) {
  if (type == 5) return kKindIdr;
  if (type == 1) return nri != 0 ? kKindRefSlice : kKindNonRefSlice;
  return kKindOther;
}

uint32_t H265ByTemporalBits(uint8_t second_byte) { return (second_byte & 3) == 3 ? kKindNonRefSlice : kKindRefSlice; }

struct H264SliceInfo {
  uint32_t first_mb = 0;
  int32_t frame_num = -1;
  uint32_t poc_lsb = 0;
  bool long_term_reference = false;  // IDR pictures: long_term_reference_flag
  uint32_t first_modification = 3;   // modification_of_pic_nums_idc of the first operation, 3 none
  uint32_t ref_operand = 0;          // its abs_diff_pic_num_minus1 or long_term_pic_num
  bool marks_long_term = false;      // memory_management_control_operation 6 is among the operations
  uint32_t marked_long_term_frame_idx = 0;
};

// H.264 7.3.3 up to the decoded reference picture marking, for the P and I slices the sender produces.
std::optional<H264SliceInfo> ParseH264SliceHeader(std::span<const uint8_t> rbsp, uint8_t nal_type, uint8_t nri,
                                                  const H264Sps& sps, const H264Pps& pps) {
  ovx_bitstream::BitReader r(rbsp);
  H264SliceInfo s;
  s.first_mb = r.ReadUe();
  uint32_t slice_type = r.ReadUe();
  if (slice_type > 4) slice_type -= 5;
  if (slice_type != 0 && slice_type != 2) return std::nullopt;
  if (r.ReadUe() != pps.pps_id) return std::nullopt;
  const uint32_t log2_max_frame_num = sps.log2_max_frame_num_minus4 + 4;
  s.frame_num = static_cast<int32_t>(r.ReadBits(static_cast<int>(log2_max_frame_num)));
  const bool idr = nal_type == 5;
  if (idr) {
    if (s.frame_num != 0) return std::nullopt;
    r.ReadUe();  // idr_pic_id
  }
  if (sps.poc_type == 0) {
    s.poc_lsb = r.ReadBits(static_cast<int>(sps.log2_max_poc_lsb_minus4 + 4));
    if (pps.bottom_field_pic_order_present) r.ReadSe();
  } else if (sps.poc_type == 1 && !sps.delta_pic_order_always_zero) {
    if (r.ReadSe() < 0) return std::nullopt;
    if (pps.bottom_field_pic_order_present) r.ReadSe();
  }
  if (pps.redundant_pic_cnt_present && r.ReadUe() != 0) return std::nullopt;
  const bool p_slice = slice_type == 0;
  if (p_slice) {
    uint32_t l0 = pps.num_ref_idx_l0_default_minus1;
    if (r.ReadFlag()) l0 = r.ReadUe();  // num_ref_idx_active_override_flag
    if (l0 > 15 || pps.num_ref_idx_l1_default_minus1 > 15 || l0 + 1 > sps.max_num_ref_frames) return std::nullopt;
    // 7.3.3.1: the reference list modification of list 0.
    if (r.ReadFlag()) {
      const uint32_t max_frame_num = 1u << log2_max_frame_num;
      bool any = false;
      for (uint32_t n = 0;; ++n) {
        if (n >= l0 + 2 || r.failed()) return std::nullopt;
        const uint32_t idc = r.ReadUe();
        if (idc > 3) return std::nullopt;
        if (idc == 3) break;
        const uint32_t operand = r.ReadUe();
        if (idc <= 1 && operand >= max_frame_num) return std::nullopt;
        if (!any) {
          s.first_modification = idc;
          s.ref_operand = operand;
        }
        any = true;
      }
      if (!any) return std::nullopt;
    }
  }
  // 7.3.3.3: the decoded reference picture marking.
  if (nri != 0) {
    if (idr) {
      r.ReadFlag();  // no_output_of_prior_pics_flag
      s.long_term_reference = r.ReadFlag();
    } else if (r.ReadFlag()) {  // adaptive_ref_pic_marking_mode_flag
      constexpr int kMaxOperations = 64;
      bool ended = false;
      for (int n = 0; n < kMaxOperations && !r.failed(); ++n) {
        const uint32_t op = r.ReadUe();
        if (op > 6) return std::nullopt;
        if (op == 0) {
          ended = n < kMaxOperations - 1;
          break;
        }
        uint32_t long_term_frame_idx = 0;
        if (op == 1 || op == 3) r.ReadUe();  // difference_of_pic_nums_minus1
        if (op == 2) r.ReadUe();             // long_term_pic_num
        if (op == 3 || op == 6) long_term_frame_idx = r.ReadUe();
        if (op == 4) r.ReadUe();  // max_long_term_frame_idx_plus1
        // The operation that marks the picture long-term may follow others (unmarking a short-term picture,
        // setting MaxLongTermFrameIdx with operation 4).
        if (op == 6) {
          s.marks_long_term = true;
          s.marked_long_term_frame_idx = long_term_frame_idx;
        }
      }
      if (!ended) return std::nullopt;
    }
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

uint32_t H264StapUnitOffset(const uint8_t* payload, uint32_t length) {
  constexpr uint8_t kPrefixNal = 14;
  // A prefix unit (H.264 G.7.3.2.12) belongs to the unit behind it, which tells what the packet carries.
  for (uint32_t pos = 1; pos + 2 < length;) {
    const uint32_t size = (uint32_t{payload[pos]} << 8) | payload[pos + 1];
    if (size == 0 || size > length - pos - 2) break;
    if ((payload[pos + 2] & 0x1F) != kPrefixNal) return pos + 2;
    pos += 2 + size;
  }
  return 3;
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
      const uint32_t at = H264StapUnitOffset(p, n);
      const uint8_t inner = p[at] & 0x1F;
      if (inner == 7) return kKindStapSps;
      if (inner == 9) {
        // A delimiter and then an SPS still lead a key frame.
        const uint32_t next = at + ((uint32_t{p[at - 2]} << 8) | p[at - 1]);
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

std::optional<H264Pps> ParseH264Pps(std::span<const uint8_t> rbsp, uint32_t* error) {
  ovx_bitstream::BitReader r(rbsp);
  // A value read past the end is no value: the data ran out before it.
  auto refuse = [error, &r](uint32_t code) {
    if (error) *error = r.failed() ? kH264BadBitstream : code;
    return std::nullopt;
  };
  H264Pps p;
  p.pps_id = r.ReadUe();
  p.sps_id = r.ReadUe();
  r.ReadFlag();  // entropy_coding_mode_flag
  p.bottom_field_pic_order_present = r.ReadFlag();
  if (r.ReadUe() != 0) return refuse(kH264UnsupportedPps);  // slice groups are not sent
  p.num_ref_idx_l0_default_minus1 = r.ReadUe();
  p.num_ref_idx_l1_default_minus1 = r.ReadUe();
  if (p.num_ref_idx_l0_default_minus1 > 31 || p.num_ref_idx_l1_default_minus1 > 31) return refuse(kH264UnsupportedPps);
  // Weighted prediction is not followed; its tables would move every later slice header field.
  if (r.ReadFlag() || r.ReadBits(2) != 0) return refuse(kH264WeightedPrediction);
  const int32_t qp = r.ReadSe(), qs = r.ReadSe(), chroma_qp_offset = r.ReadSe();
  if (qp < -26 || qp > 25 || qs < -26 || qs > 25 || chroma_qp_offset < -12 || chroma_qp_offset > 12)
    return refuse(kH264UnsupportedPps);
  r.ReadFlag();  // deblocking_filter_control_present_flag
  r.ReadFlag();  // constrained_intra_pred_flag
  p.redundant_pic_cnt_present = r.ReadFlag();
  if (r.failed()) return refuse(kH264BadBitstream);
  if (p.pps_id > 255 || p.sps_id > 31) return refuse(kH264UnsupportedPps);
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
  uint32_t error = 0;
  if (auto sps = ParseH264Sps(rbsp, &error)) {
    tables.sps.Insert(*sps, timestamp);
    tables.max_frame_num = 1u << (sps->log2_max_frame_num_minus4 + 4);
    if (sps->poc_type == 0 && sps->log2_max_poc_lsb_minus4 != 0)
      tables.max_poc_lsb = 1u << (sps->log2_max_poc_lsb_minus4 + 4);
  } else if (env)
    NETATE_LOG(*env, kLogRecv, kLevelWarning, "SPS,GetH264SPSNAL error:%d", static_cast<int32_t>(error));
}

void CacheH264Pps(const uint8_t* nal, size_t length, uint32_t timestamp, H264ParamTables& tables,
                  const NetATEEnv* env) {
  tables.pps_seen = true;
  if (length < 2 || tables.sps.empty()) return;
  const auto rbsp = Rbsp(nal + 1, length - 1);
  uint32_t error = 0;
  if (auto pps = ParseH264Pps(rbsp, &error)) {
    tables.pps.Insert(*pps, timestamp);
  } else if (env) {
    NETATE_LOG(*env, kLogRecv, kLevelWarning, "PPS,GetH264PPSNAL error:%d", static_cast<int32_t>(error));
  }
}

}  // namespace

bool H264RefList::Insert(const H264RefRecord& record) {
  if (record.timestamp == 0) return false;
  if (records[0].empty() && records[0].timestamp == 0) {
    records[0] = record;
    return true;
  }
  for (const H264RefRecord& listed : records)
    if (!listed.empty() && listed.timestamp == record.timestamp) return false;
  for (int i = 0; i < kSize; ++i) {
    if (records[i].empty() || TimeDiff(record.timestamp, records[i].timestamp) > 0) {
      for (int j = kSize - 1; j > i; --j) records[j] = records[j - 1];
      records[i] = record;
      return true;
    }
  }
  return false;
}

H264RefList::Range H264RefList::RangeFor(uint32_t timestamp) const {
  Range range;
  bool found = false;
  for (int i = 0; i < kSize; ++i) {
    if (records[i].empty()) {
      range.first = i > 0 ? i - 1 : 0;
      break;
    }
    if (TimeDiff(timestamp, records[i].timestamp) > 0) {
      range.first = i;
      found = true;
      break;
    }
  }
  range.last = range.first;
  const H264RefRecord& first = records[range.first];
  if (found && first.frame_class == 3) return range;
  const uint32_t f = first.long_term_frame_idx;
  for (int c = range.first + 1; c < kSize; ++c) {
    const H264RefRecord& rec = records[c];
    if (rec.empty()) break;
    if (TimeDiff(rec.timestamp, timestamp) > 0) continue;
    const uint32_t cur = rec.long_term_frame_idx, prev = records[c - 1].long_term_frame_idx;
    if (cur == f) break;
    if (rec.frame_class == 3) {
      range.last = c;
      break;
    }
    // The indices run down from the first record, wrapping once at most: a turn ends the range.
    if ((cur > prev && f < prev) || (f > cur && (cur > prev || (prev > cur + 1 && f < prev)))) break;
    range.last = c;
  }
  return range;
}

H264RefList::Lookup H264RefList::FindLongTerm(uint32_t timestamp, uint64_t poc, uint32_t max_poc_lsb,
                                              uint32_t long_term_pic_num) const {
  Lookup result;
  const Range range = RangeFor(timestamp);
  int at = -1;
  for (int i = range.first; i <= range.last; ++i) {
    const H264RefRecord& rec = records[i];
    if (rec.empty()) break;
    if (TimeDiff(timestamp, rec.timestamp) > 0 && rec.long_term_frame_idx == long_term_pic_num) {
      at = i;
      break;
    }
  }
  if (at < 0) {
    // Not even the first candidate is the reference: nothing is known to be lost.
    result.gap = range.last > range.first;
    return result;
  }
  const double m = max_poc_lsb > 0 ? max_poc_lsb : 65536.0;
  const H264RefRecord& found = records[at];
  // A reference whose order count lies ahead of the picture, though not wrapped, belongs to a lost period.
  if (static_cast<double>(found.poc) > static_cast<double>(poc) && static_cast<double>(found.poc) < 0.8 * m &&
      static_cast<double>(poc) < 0.2 * m) {
    result.gap = true;
    return result;
  }
  for (int i = range.first; i < at; ++i) {
    const H264RefRecord& a = records[i];
    const H264RefRecord& b = records[i + 1];
    if (!a.long_term || !b.long_term) continue;
    const uint32_t ia = a.long_term_frame_idx, ib = b.long_term_frame_idx, l = long_term_pic_num;
    const bool outside = ia < ib ? (l < ia || l > ib) : (ia > ib + 1 && ib < l && l < ia);
    if (outside) result.gap = true;
  }
  result.found = &found;
  if (at > range.first && range.last - range.first >= 3 && at >= range.last - 1) result.oldest = true;
  return result;
}

namespace {

// Whether the picture of the slot follows the last reference picture received before it.
bool FollowsPreviousPicture(const NetATEPack& slot, uint32_t frame_num, uint32_t max_frame_num) {
  if (max_frame_num == 0) return false;
  for (const NetATEPack* q = slot.prev; q != nullptr; q = q->prev) {
    if (!q->pictureStart || q->frameClass == 4) continue;
    if (TimeDiff(slot.timestamp, q->timestamp) <= 0) continue;
    return frame_num == (static_cast<uint32_t>(q->frameNum) + 1) % max_frame_num;
  }
  return false;
}

// Both sets chosen for the slice are the newest, and they arrived apart or after another set: the stream
// may have been restarted, so what the reference list holds no longer applies.
bool ParametersChanged(const H264ParamTables& t, const H264Sps* sps, const H264Pps* pps, uint32_t ts) {
  const auto& s0 = t.sps.places[0];
  const auto& p0 = t.pps.places[0];
  if (sps != &s0.set || pps != &p0.set) return false;
  const bool apart = s0.timestamp != p0.timestamp || TimeDiff(t.last_param_timestamp, s0.timestamp) > 0 ||
                     TimeDiff(t.last_param_timestamp, p0.timestamp) > 0;
  return apart && TimeDiff(ts, t.last_param_timestamp) >= 0;
}

}  // namespace

int32_t SetH264PacketInfo(NetATEPack& slot, uint32_t kind, H264ParamTables& tables, const NetATEEnv* env) {
  slot.pictureStart = 0;
  slot.frameNum = 0;
  slot.refOperand = 0;
  tables.ref_list_changed = false;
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
  if (kind == kKindSps || kind == kKindPps || kind == kKindStapSps) tables.last_param_timestamp = ts;
  const bool slice = kind == kKindIdr || kind == kKindRefSlice || kind == kKindNonRefSlice;
  if (!slice && kind != kKindSps && kind != kKindPps && kind != kKindStapSps) return -1;

  H264RefRecord record;
  record.poc = 0;
  record.frame_class = slot.frameClass;

  // Where the slice header begins: only a picture's first fragment holds it.
  uint32_t offset = 0;
  uint8_t nal_type = type;
  uint8_t nri = p[0] & 0x60;
  bool start = slice;
  if (type == 28) {
    start = slice && n >= 3 && (p[1] & 0x80) != 0;
    offset = 2;
    nal_type = p[1] & 0x1F;
  } else if (type == 24) {
    const uint32_t at = H264StapUnitOffset(p, n);
    start = slice && n >= at + 2;
    offset = at + 1;
    nal_type = p[at] & 0x1F;
  } else {
    offset = 1;
  }
  const H264Sps* sps = tables.sps.Choose(ts);
  const H264Pps* pps = tables.pps.Choose(ts);
  H264SliceInfo info;
  bool read = false;
  if (start && offset < n && sps != nullptr && pps != nullptr) {
    const auto rbsp = Rbsp(p + offset, std::min<size_t>(n - offset, kSliceHeaderBytes));
    if (auto header = ParseH264SliceHeader(rbsp, nal_type, nri, *sps, *pps)) {
      info = *header;
      read = true;
      record.timestamp = ts;
    } else if (env) {
      const uint32_t error = n - offset < 5 ? kH264ShortSlice : kH264BadBitstream;
      NETATE_LOG(*env, kLogRecv, kLevelDebug, "PPS,GetH264SliceHeader error:%d", static_cast<int32_t>(error));
    }
  }

  if (!(kind == kKindRefSlice || kind == kKindNonRefSlice)) {
    // Parameter sets and IDR pictures: frame number 0, and no picture start for IDR slices.
    if (kind == kKindIdr && read && info.long_term_reference && tables.last_long_term_idr != ts) {
      if (tables.last_long_term_idr == 0 || TimeDiff(ts, tables.last_long_term_idr) > 0) tables.last_long_term_idr = ts;
      record.long_term = true;
      slot.longTermFrame = 1;
    }
    slot.pictureStart = kind == kKindSps || kind == kKindStapSps ? 1 : 0;
    slot.longTermRef = 0;
    if (tables.last_long_term_idr != 0 && TimeDiff(ts, tables.last_long_term_idr) >= 0) {
      record.long_term = true;
      slot.longTermFrame = 1;
    }
    record.long_term_frame_idx = 0;
    if (record.long_term && (slot.frameClass == 3 || slot.frameClass == 6))
      tables.ref_list_changed = tables.ref_list.Insert(record);
    return 0;
  }

  if (!start) return -1;
  // A slice header that was not read counts as the picture's first slice.
  if (info.first_mb != 0) return -1;
  slot.pictureStart = 1;
  if (!read) {
    slot.frameNum = -1;  // a picture start whose number is unknown
    return -1;
  }
  slot.frameNum = info.frame_num;
  // The continuity rule counts frames back by the operand of a short-term modification (idc 0); a long-term
  // one (idc 2) names a long_term_pic_num, no distance.
  slot.refOperand = info.first_modification == 0 ? info.ref_operand : 0;
  slot.pocLsb = static_cast<uint16_t>(info.poc_lsb);
  record.frame_num = static_cast<uint32_t>(info.frame_num);
  record.poc = info.poc_lsb;

  if (!ParametersChanged(tables, sps, pps, ts)) {
    if (info.marks_long_term) {
      record.long_term = true;
      record.long_term_frame_idx = info.marked_long_term_frame_idx;
      slot.longTermFrame = 1;
    }
    if (slot.frameClass == 6 && info.first_modification == 2) {
      // The picture predicts from a long-term picture: is that one here and intact?
      const uint32_t lt_pic_num = info.ref_operand;
      const H264RefList::Lookup lookup = tables.ref_list.FindLongTerm(ts, record.poc, tables.max_poc_lsb, lt_pic_num);
      const uint32_t max_frame_num = tables.max_frame_num;
      if (lookup.found != nullptr) {
        const H264RefRecord& ref = *lookup.found;
        const bool next_to_ref = max_frame_num != 0 && record.frame_num == (ref.frame_num + 1) % max_frame_num;
        if (!next_to_ref && TimeDiff(ts, ref.timestamp) > 0 && ref.long_term_frame_idx == lt_pic_num) {
          // A doubtful reference is named only behind the previous picture. Without that picture nothing is
          // claimed (see below).
          const bool doubtful = lookup.gap || lookup.oldest;
          if (!doubtful || FollowsPreviousPicture(slot, record.frame_num, max_frame_num)) {
            slot.longTermRef = 1;
            slot.refTimestamp = ref.timestamp;
          }
          record.recovery = true;
          record.long_term_pic_num_ref = lt_pic_num;
        }
      }
      // A reference not found behind a gap is not known to be gone either: the pictures of the gap, the one
      // that marked it among them, may still be on their way (a resend among them). Such a picture continues
      // the stream by its frame number as any other does, or not at all.
    }
  }
  if (record.long_term && (slot.frameClass == 3 || slot.frameClass == 6))
    tables.ref_list_changed = tables.ref_list.Insert(record);
  return info.frame_num;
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
    if (env) {
      NETATE_LOG(*env, kLogRecv, kLevelInfo,
                 "SPS,H265SPS_Info.separate_colour_plane_flag:%d,H265SPS_Info.log2_max_pic_order_cnt_lsb:%u,"
                 "_uH265maxFrameNum:%u",
                 separate ? 1 : 0, log2_poc, w.max_poc_lsb);
    }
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

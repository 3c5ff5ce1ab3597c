#pragma once
// What the receive side learns from each arriving packet's payload: its kind (parameter set, key or delta
// slice), the newest parameter sets by the RTP time stamp from which they apply, and for a packet that
// begins a picture its frame number (H.264 frame_num, H.265 picture order count) and its first
// reference-list operand. The jitter buffer judges continuity by these.
#include <cstdint>
#include <optional>

#include "netate/packet/h264_sps.h"
#include "netate/pool/packet_pool.h"

namespace ovx_v_netate {

// Packet kinds.
enum PacketKind : uint32_t {
  kKindOther = 0,
  kKindSps = 1,
  kKindPps = 2,
  kKindIdr = 3,
  kKindRefSlice = 4,
  kKindNonRefSlice = 5,
  kKindStapSps = 7,  // H.264 STAP-A led by an SPS (or a delimiter and an SPS)
  kKindVps = 9,      // H.265
};

uint32_t GetH264PacketKind(const uint8_t* packet, uint32_t header_length, uint32_t length);
// In an H.264 STAP-A (`payload` from its NAL header, `length` bytes): where the NAL header of the first
// aggregated unit that is not an SVC prefix unit lies. 3, the first unit's, when that is no prefix unit or the
// units run out.
uint32_t H264StapUnitOffset(const uint8_t* payload, uint32_t length);
uint32_t GetH265PacketKind(const uint8_t* packet, uint32_t header_length, uint32_t length);

// The frame class a kind gives its packet: 3 key or parameter set, 6 reference, 4 non-reference, 0 other.
uint32_t FrameClassOfKind(uint32_t kind);

struct H264Pps {
  uint32_t pps_id = 0;
  uint32_t sps_id = 0;
  bool bottom_field_pic_order_present = false;
  uint32_t num_ref_idx_l0_default_minus1 = 0;
  uint32_t num_ref_idx_l1_default_minus1 = 0;
  bool redundant_pic_cnt_present = false;
};
std::optional<H264Pps> ParseH264Pps(std::span<const uint8_t> rbsp, uint32_t* error = nullptr);

// Three places, newest first, each with the RTP time stamp of the packet that carried the set; a time
// stamp of 0 marks a free place.
template <typename T>
struct ParamSetCache {
  struct Place {
    uint32_t timestamp = 0;
    T set{};
  };
  Place places[3];
  // A set with a time stamp already cached is not stored twice; an older one than all three is dropped.
  void Insert(const T& set, uint32_t timestamp);
  // The newest set not newer than `timestamp`.
  const T* Choose(uint32_t timestamp) const;
  bool empty() const { return places[0].timestamp == 0; }
};

// A picture the receiver keeps track of as a possible long-term reference (H.264 8.2.5).
struct H264RefRecord {
  static constexpr uint64_t kNoPoc = ~uint64_t{0};
  bool long_term = false;
  bool recovery = false;  // the picture predicts from a long-term reference that was looked up
  uint32_t long_term_frame_idx = 0;
  uint32_t long_term_pic_num_ref = 0;  // the long_term_pic_num it predicts from
  uint32_t frame_num = 0;
  uint64_t poc = kNoPoc;  // pic_order_cnt_lsb; kNoPoc marks an empty place
  uint32_t timestamp = 0;
  uint32_t frame_class = 0;
  bool empty() const { return poc == kNoPoc; }
};

// The long-term reference pictures seen, newest first.
struct H264RefList {
  static constexpr int kSize = 20;
  H264RefRecord records[kSize];
  // False when the record is refused: time stamp 0 or already listed, or older than every listed one.
  bool Insert(const H264RefRecord& record);
  struct Range {
    int first = 0, last = 0;
  };
  // The records that may serve a picture of time stamp `timestamp` as long-term references: from the
  // newest one older than it back to the last key frame or to where the long-term indices stop running.
  Range RangeFor(uint32_t timestamp) const;
  struct Lookup {
    const H264RefRecord* found = nullptr;
    bool gap = false;     // a picture between the reference and now was lost
    bool oldest = false;  // the reference is one of the two oldest of a long range
  };
  Lookup FindLongTerm(uint32_t timestamp, uint64_t poc, uint32_t max_poc_lsb, uint32_t long_term_pic_num) const;
};

struct H264ParamTables {
  ParamSetCache<H264Sps> sps;
  ParamSetCache<H264Pps> pps;
  bool sps_seen = false;
  bool pps_seen = false;
  uint32_t last_param_timestamp = 0;  // time stamp of the last parameter-set packet
  uint32_t max_frame_num = 0;         // of the last SPS read, 0 before
  uint32_t max_poc_lsb = 0;           // of the last SPS read, 0 before
  H264RefList ref_list;
  uint32_t last_long_term_idr = 0;  // time stamp of the newest IDR picture marked long-term, 0 none
  bool ref_list_changed = false;    // the last packet put a record into the list
};

struct H265ParamWords {
  bool sps_seen = false, sps_valid = false, pps_seen = false, pps_valid = false;
  bool separate_colour_plane = false;
  uint32_t log2_max_poc_lsb = 0;
  uint32_t num_extra_slice_header_bits = 0;
  bool output_flag_present = false;
  bool dependent_slices_enabled = false;
  uint32_t max_poc_lsb = 0;  // 0 until an SPS was read
};

// Reads parameter sets and the slice header of one received H.264 media packet: caches good parameter
// sets, and for a packet that begins a picture sets the slot's picture-start flag, frame number and first
// reference-list operand. It also follows long-term reference pictures: a picture that predicts from one
// gets the slot's long-term reference flag and the reference's time stamp (1 when the reference cannot be
// trusted). The slot must be linked behind the packets received before it. Returns the frame number
// found, -1 when none.
int32_t SetH264PacketInfo(NetATEPack& slot, uint32_t kind, H264ParamTables& tables,
                          const struct NetATEEnv* env = nullptr);
// The same for H.265: the picture order count of a picture's first slice.
int32_t SetH265PacketInfo(NetATEPack& slot, uint32_t kind, H265ParamWords& words,
                          const struct NetATEEnv* env = nullptr);

}  // namespace ovx_v_netate

#pragma once
// The packetiser of a send object: turns one encoded H.264 (RFC 6184) or H.265 (RFC 7798) frame into RTP
// packets with NetATE header extensions on the send list, plans how many packets each NAL unit takes so
// that FEC groups have a useful size, and closes FEC groups with SEC3 or SEC5 repair packets.
#include <atomic>
#include <cstdint>
#include <vector>

#include "netate/common.h"
#include "netate/fec/error_correct.h"
#include "netate/packet/nal_units.h"
#include "netate/pool/packet_pool.h"

namespace ovx_v_netate {

// Extension mask bits of a frame.
enum ExtensionMask : uint32_t {
  kExtNone = 0x01,
  kExtHarq = 0x02,
  kExtCvo = 0x04,
  kExtStreamTag = 0x08,
  kExtFlag = 0x10,
  kExtStreamId = 0x20,
};

struct PacsiRecord {
  uint32_t enable = 0;
  uint32_t rate = 0;
  uint32_t frame_rate = 0;
  uint32_t ssrc = 0;
  uint8_t priority_id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The send object's plan for one frame.
struct FrameProtection {
  uint32_t frame_type = 0;
  uint32_t plan_flag = 0;    // SEC5: reuse of the previous plan; H.264 modes 1, 2: multi-frame flag
  uint32_t source_hint = 0;  // SEC5: media packets
  uint32_t repair_hint = 0;  // SEC5: repair packets
  uint32_t red_rate = 0;     // percent
  uint32_t loss_rate = 0;    // percent
  uint32_t height = 0;
  uint32_t rtt_ms = 0;
  uint32_t recv_red_rate = 0;  // base-layer redundancy asked for by the paired receive side (H.264)
  uint32_t nri = 0;
};

struct FrameDesc {
  uint32_t frame_type = 0;  // 3 key, 4 delta, 8 PACSI-only in stream mode 1
  uint32_t timestamp = 0;
  uint32_t width = 0, height = 0;
  uint16_t rotation = 0;
  uint8_t camera = 0, flip = 0;
};

class OVXVideoNetATEDivide {
 public:
  void Init(const NetATEEnv* env, OVXVideoNATEErrCorrect* fec, PoolGrower* grower, uint32_t ssrc, uint16_t seq);
  // 18 for a packet length outside 255..1500 (larger values are clamped) or a mode of 3 or more.
  int32_t SetH264Params(const PacsiRecord& pacsi, uint32_t max_packet_length, uint32_t mode, uint32_t multi_frame,
                        uint32_t protect_type, uint32_t stream_mode) {
    return SetParams(false, pacsi, max_packet_length, mode, multi_frame, protect_type, stream_mode);
  }
  int32_t SetH265Params(const PacsiRecord& pacsi, uint32_t max_packet_length, uint32_t mode, uint32_t multi_frame,
                        uint32_t protect_type, uint32_t stream_mode) {
    return SetParams(true, pacsi, max_packet_length, mode, multi_frame, protect_type, stream_mode);
  }
  // Both codecs keep the same settings; only the packetisation mode and the payload MTU are their own.
  int32_t SetParams(bool h265, const PacsiRecord& pacsi, uint32_t max_packet_length, uint32_t mode,
                    uint32_t multi_frame, uint32_t protect_type, uint32_t stream_mode);
  // 0, -1 when the frame cannot be split, -3 for a single-NAL-mode unit that fits no packet, 3 or 19
  // when no slot can be had. A refused frame leaves the send list and the sequence number as they were. `nri` receives
  // the NRI of the frame's first NAL unit.
  int32_t InputH264Frame(NetATEPacketPool* pool, const uint8_t* data, uint32_t length, FrameProtection protection,
                         const FrameDesc& frame, uint32_t mask, uint32_t* nri) {
    return InputFrame(false, pool, data, length, protection, frame, mask, nri);
  }
  int32_t InputH265Frame(NetATEPacketPool* pool, const uint8_t* data, uint32_t length, FrameProtection protection,
                         const FrameDesc& frame, uint32_t mask) {
    return InputFrame(true, pool, data, length, protection, frame, mask, nullptr);
  }
  // Both codecs share one road: they differ in how a frame is cut into NAL units and packets.
  int32_t InputFrame(bool h265, NetATEPacketPool* pool, const uint8_t* data, uint32_t length,
                     FrameProtection protection, const FrameDesc& frame, uint32_t mask, uint32_t* nri);

  // Writes the RTP header and extension for the current frame into `buffer`; returns its length.
  size_t WriteRtpHeader(uint8_t* buffer, bool marker, uint32_t timestamp, uint32_t mask, uint32_t nri);
  static size_t HeaderLength(uint32_t mask, bool marker);

  uint16_t next_seq() const { return seq_; }
  void set_next_seq(uint16_t seq) { seq_ = seq; }
  uint32_t ssrc() const { return ssrc_; }
  void set_ssrc(uint32_t ssrc) { ssrc_ = ssrc; }
  uint8_t payload_type_ = 122;
  uint8_t cvo_id_ = 7;
  uint8_t harq_id_ = 0;
  uint8_t stream_id_element_ = 0;
  uint64_t stream_id_ = 0;
  uint16_t stream_tag_ = 0xFFFF;
  uint32_t data_channel_ = 0;
  uint8_t crop_ = 1;
  std::atomic<uint32_t> queued_bytes_{0};

 private:
  struct Plan {
    uint32_t packets[kMaxFrameNalUnits];
    uint32_t fragment[kMaxFrameNalUnits];
  };
  // Packets and fragment size of each unit, counted on from n: a key frame's parameter sets go whole, units
  // that are not sent get none, the rest split at the MTU, and then the largest fragments split further until
  // the frame makes `minimum` packets. Returns the count; `chosen` is left at the unit split last.
  template <typename IsParameterSet, typename IsUnsent>
  uint32_t SplitUnits(const NalTable& t, bool key, uint32_t n, uint32_t minimum, IsParameterSet parameter_set,
                      IsUnsent unsent, int& chosen);
  // The road of one frame, the same for both codecs but for their analysis (H264Information, H265Information).
  template <typename Information>
  int32_t EmitFrame(NetATEPacketPool* pool, const uint8_t* data, uint32_t length, FrameProtection protection,
                    const FrameDesc& frame, uint32_t mask, uint32_t* nri);
  void CalcH264MTU(const NalTable& t, FrameProtection& p, bool pacsi_sent);
  void CalcH265MTU(const NalTable& t, FrameProtection& p);
  void PlanGroup(const NalTable& t, FrameProtection& p, uint32_t n, uint32_t cap, bool h265);
  // Emission steps of a frame's units. The two payload formats cut units alike and differ only in their payload
  // headers, so each step is one routine for both codecs, named after each. `last_unit`: the unit ends the frame.
  //
  // Single NAL unit mode (mode 0): -3 for an H.264 unit longer than 1372 bytes, or one that fits no packet.
  int32_t SendH264_SingleMode(NetATEPacketPool* pool, const NalTable& t, int i, bool last_unit, uint32_t mask) {
    return SendSingleMode(false, pool, t, i, last_unit, mask);
  }
  int32_t SendH265_SingleMode(NetATEPacketPool* pool, const NalTable& t, int i, bool last_unit, uint32_t mask) {
    return SendSingleMode(true, pool, t, i, last_unit, mask);
  }
  // Modes 1 and 2: sends unit `i` by itself, or in mode 2 with the small units after it in one aggregation
  // packet, and moves `i` past what it sent; or, when unit `i` is larger than its planned fragment, sends
  // nothing and sets `fragment`, for the caller to fragment it. `last_sent`: the unit that ends the frame.
  int32_t SendH264_STAP_A(NetATEPacketPool* pool, const NalTable& t, int& i, int last_sent, uint32_t mask, bool key,
                          bool& fragment) {
    return SendSTAP_A(false, pool, t, i, last_sent, mask, key, fragment);
  }
  int32_t SendH265_STAP_A(NetATEPacketPool* pool, const NalTable& t, int& i, int last_sent, uint32_t mask, bool key,
                          bool& fragment) {
    return SendSTAP_A(true, pool, t, i, last_sent, mask, key, fragment);
  }
  // Fragmentation units of unit `i` at its planned fragment size; a unit that fits goes whole.
  int32_t SendH264_FU_A(NetATEPacketPool* pool, const NalTable& t, int i, bool last_unit, uint32_t mask) {
    return SendFU_A(false, pool, t, i, last_unit, mask);
  }
  int32_t SendH265_FU_A(NetATEPacketPool* pool, const NalTable& t, int i, bool last_unit, uint32_t mask) {
    return SendFU_A(true, pool, t, i, last_unit, mask);
  }
  int32_t SendSingleMode(bool h265, NetATEPacketPool* pool, const NalTable& t, int i, bool last_unit, uint32_t mask);
  int32_t SendSTAP_A(bool h265, NetATEPacketPool* pool, const NalTable& t, int& i, int last_sent, uint32_t mask,
                     bool key, bool& fragment);
  int32_t SendFU_A(bool h265, NetATEPacketPool* pool, const NalTable& t, int i, bool last_unit, uint32_t mask);
  // One unit in one packet, its header as the codec sends it.
  int32_t SendNalUnitPacket(bool h265, NetATEPacketPool* pool, const NalTable& t, int i, bool last_unit, uint32_t mask);
  int32_t SendVideoPacket(NetATEPacketPool* pool, const uint8_t* packet, uint32_t length, bool frame_end, uint32_t mask,
                          uint32_t header_length);
  bool SkipUnit(bool h265, uint8_t type, bool key) const;
  // Header-extension elements of WriteRtpHeader, each written at `b`; they return the bytes they took.
  size_t AddCVOHeader(uint8_t* b) const;
  size_t AddHARQHeader(uint8_t* b, uint32_t nri) const;
  size_t AddStreamIdHeader(uint8_t* b) const;
  // The scalability information sent in front of a frame in stream modes 1 and 2.
  int32_t SendH264_PACSI_NAL(NetATEPacketPool* pool, const FrameDesc& frame, uint32_t mask, bool key, uint32_t now);

  const NetATEEnv* env_ = nullptr;
  OVXVideoNATEErrCorrect* fec_ = nullptr;
  PoolGrower* grower_ = nullptr;
  uint32_t mode_[2] = {1, 1};  // H.264, H.265
  uint32_t protect_type_ = 0;
  uint32_t mtu_ = 1350;
  uint32_t ssrc_ = 0;
  uint16_t seq_ = 0;
  uint32_t stream_mode_ = 0;
  uint32_t multi_frame_ = 0;
  PacsiRecord pacsi_{};
  uint16_t donc_ = 0;            // decoding order of the next PACSI
  uint32_t last_layout_ms_ = 0;  // the last PACSI with the stream-layout message
  uint32_t last_pacsi_only_ms_ = 0;
  bool layout_sent_ = false, pacsi_only_sent_ = false;
  uint32_t group_count_ = 0;
  uint32_t group_size_ = 0;
  uint32_t fec_count_ = 0;
  uint32_t frame_left_ = 0;
  uint32_t carried_ = 0;
  uint16_t pair_counter_ = 0;
  uint32_t frame_nri_ = 0;
  uint32_t frame_timestamp_ = 0;
  uint8_t camera_ = 0, flip_ = 0;
  uint16_t rotation_ = 0;
  Plan plan_{};
  std::vector<uint8_t> sps_rewrite_;
};

}  // namespace ovx_v_netate

#pragma once
// The jitter buffer of a receive object: received packets wait in the pool's filled list in sequence
// order (sequence numbers extended past wraps); complete frames are found at the head, rebuilt into
// Annex-B and handed to the decoder in order. A frame is complete when every sequence number from the end
// of the frame before it to its marker packet is present, the repair packets of known FEC groups aside.
// After a frame is given up the buffer waits for a key frame and asks for one.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "netate/common.h"
#include "netate/fec/error_correct.h"
#include "netate/packet/packet_pool.h"
#include "netate/packet/packetizer.h"
#include "rtp_common/sequence.h"

namespace ovx_v_netate {

constexpr int kMaxJitterFrames = 57;
constexpr int kNackHistoryLength = 450;
constexpr int kKnownFecGroups = 64;

struct FecGroupRecord {
  bool valid = false;
  bool attempted = false;
  int64_t first = 0;  // unwrapped
  int64_t last = 0;
  uint32_t media = 0;
  uint32_t parity = 0;
  uint32_t counter = 0;  // groups are counted modulo 16 by the sender
};

class OVXVNetATEJitterBuffer {
 public:
  OVXVNetATEJitterBuffer() = default;
  ~OVXVNetATEJitterBuffer();
  OVXVNetATEJitterBuffer(const OVXVNetATEJitterBuffer&) = delete;
  OVXVNetATEJitterBuffer& operator=(const OVXVNetATEJitterBuffer&) = delete;

  // `grower` adds slot blocks when the pool runs dry; may be null.
  void Init(const NetATEEnv* env, NetATEPacketPool* pool, class PoolGrower* grower = nullptr);
  void SetParams(uint32_t jb_option, uint32_t protect_type, uint32_t codec_type, uint32_t stream_mode,
                 uint32_t data_channel);
  void SetCVOID(uint8_t id) { cvo_id_ = id; }
  void SetBuildDelay(uint32_t ms) { build_delay_ms_ = ms; }
  void SetRtt(uint32_t rtt_ms) { rtt_ms_ = rtt_ms; }
  void RegisterJBIsFull(NetATEJBIsFull* callback) { full_callback_ = callback; }

  // Stores one packet (header already checked). 0 taken or harmlessly dropped, 3 no slot (the buffer is
  // re-initialised). `fec` describes the packet's group when it is a repair packet.
  int32_t PutPacket(const uint8_t* packet, uint32_t length, uint32_t header_length, uint32_t arrival_ms,
                    const FecInfo& fec, bool* key_start);
  // After a packet went in: the group that can now be rebuilt, if any (marked as attempted).
  bool TakeRecoverableGroup(FecGroupRecord* group);

  // Size of the next frame the decoder may have now, 0 when none; `fir_needed` when a key frame is
  // wanted.
  uint32_t GetFrameSize(bool* fir_needed);
  // Copies the frame found by GetFrameSize. Returns its length (0 when none or it does not fit).
  uint32_t GetFrame(uint8_t* buffer, uint32_t capacity, NetATEFrameOut* out);

  // Missing sequence numbers to ask for, ascending; at most `capacity`. Each number is asked for again
  // only after a round trip.
  // The count of numbers written, or -1 when too many are missing for one list.
  int CreateNackList(uint16_t* list, int capacity, uint32_t now_ms);
  // What the extended application block tells an older peer: the largest jump of sequence numbers, the
  // most packets of two and of three consecutive frames, and the received rate (kbit/s) since the last
  // read. False when read twice in one millisecond.
  struct ReportRecord {
    uint16_t zero = 0, lost_num = 0, in_2_frames = 0, in_3_frames = 0;
    uint32_t received = 0;  // bytes, counted in 32 bits; kbit/s when handed out
  };
  bool GetReportBlockInfo(ReportRecord* out, uint32_t now_ms);

  void ReInit();
  std::recursive_mutex& lock() { return mutex_; }
  NetATEPacketPool* pool() { return pool_; }

  // Statistics.
  uint64_t frames_complete_ = 0;
  void CountForReport(uint16_t seq, uint32_t timestamp, uint32_t length);
  uint64_t frames_dropped_ = 0;
  uint64_t reinit_count_ = 0;
  uint64_t dropped_bytes_ = 0;
  uint32_t expired_packets_ = 0;
  std::atomic<uint32_t> jitter_ms_{0};  // from the receive estimator

 private:
  struct Candidate {
    NetATEPack* first = nullptr;
    NetATEPack* last = nullptr;  // the marker packet (or the last packet of the time stamp)
    bool complete = false;
    bool key = false;
    bool reference = true;
    uint32_t bytes = 0;
  };
  bool ScanFrame(NetATEPack* from, Candidate* c);
  bool IsKeyStart(const NetATEPack* p) const;
  bool IsReference(const NetATEPack* p) const;
  bool StartsParameterSets(const NetATEPack* p) const;
  bool KnownParity(int64_t useq) const;
  NetATEPack* FirstPending();
  void DropThrough(int64_t useq);
  void ReleaseOld();
  uint32_t Assemble(const Candidate& c);
  void AppendUnit(const uint8_t* header, size_t header_len, const uint8_t* body, size_t len, bool start_code);
  void NoteGroup(const FecInfo& fec, int64_t useq_of_packet, uint16_t seq);
  bool Waited(const NetATEPack* first, uint32_t now) const;
  uint32_t WaitLimitMs() const;

  const NetATEEnv* env_ = nullptr;
  NetATEPacketPool* pool_ = nullptr;
  PoolGrower* grower_ = nullptr;
  std::recursive_mutex mutex_;
  ovx_rtp::SequenceUnwrapper unwrap_;
  bool h265_ = false;
  uint32_t protect_type_ = 0;
  uint32_t data_channel_ = 0;
  uint8_t cvo_id_ = 0xFF;
  uint32_t build_delay_ms_ = 500;
  std::atomic<uint32_t> rtt_ms_{0};
  NetATEJBIsFull* full_callback_ = nullptr;

  bool have_output_ = false;
  int64_t last_out_useq_ = 0;     // last sequence number of the frame handed out or given up
  bool last_out_marker_ = false;  // that frame ended with its marker
  bool need_key_ = true;
  bool fir_needed_ = true;
  int64_t highest_useq_ = 0;
  bool have_highest_ = false;
  uint32_t newest_ts_ = 0;
  ReportRecord report_;
  uint32_t report_time_ = 0;
  bool report_started_ = false;
  bool report_have_seq_ = false;
  uint16_t report_highest_ = 0;
  uint32_t recent_ts_[3] = {};
  uint32_t recent_count_[3] = {};
  int recent_frames_ = 0;
  bool have_newest_ts_ = false;
  uint32_t last_accept_ms_ = 0;

  FecGroupRecord groups_[kKnownFecGroups];
  int next_group_ = 0;

  // The frame ready for GetFrame.
  uint8_t* frame_ = nullptr;
  uint32_t frame_capacity_ = 0;
  uint32_t frame_length_ = 0;
  bool frame_ready_ = false;
  NetATEFrameOut frame_out_{};

  struct NackEntry {
    int64_t useq = -1;
    uint32_t time = 0;
  };
  NackEntry nack_[1024];
};

}  // namespace ovx_v_netate

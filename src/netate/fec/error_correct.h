#pragma once
// The FEC coder of a NetATE object: SEC3 (Reed-Solomon columns over payloads, up to 12 repair packets a
// group) and SEC5 (a Cauchy MDS erasure code over whole packets), both sent as SEI-dressed RTP packets
// on the media payload type, the repair packets directly after their group. Also the redundancy rate that
// the send side plans with.
#include <cstdint>
#include <span>
#include <vector>

#include "netate/common.h"
#include "netate/pool/packet_pool.h"

namespace ovx_v_netate {

struct OVX_V_NetATE_EC_PARAMS_STRU {
  int32_t eProtectType;
  int32_t eStreamMode;
  int32_t bDataChannel;
  int32_t bECAutoCtrl;
  uint32_t uiARQMaxStorePktCount;
  uint8_t ucKeyFrameFecRate;
  uint8_t ucNonKeyFrameFecRate;
  uint8_t ucPayloadType;
  uint8_t ucFecOption;
  int32_t eCodecType;
};

// The FEC description of one received packet.
struct FecInfo {
  uint32_t bIsFec = 0;
  uint16_t usFirstSN = 0;       // first media sequence number of the group
  uint16_t usLastSN = 0;        // last sequence number of the group, its last repair packet
  uint32_t uiMediaNum = 0;      // k
  uint32_t uiParityNum = 0;     // SEC3: parity symbols of the code
  uint32_t uiGroupCounter = 0;  // the sender's group count modulo 16
  uint32_t bCanRecover = 0;     // out of the jitter buffer: enough of the group is here to rebuild it
  uint32_t bInGroup = 0;        // out of the jitter buffer: the packet belongs to a known group
};

// Where recovered packets go: (packet, length, fec flag) -> 0 taken, non-zero refused.
class RecoveredPacketSink {
 public:
  virtual int32_t InsertRecovered(const uint8_t* packet, uint32_t length, bool fec) = 0;

 protected:
  ~RecoveredPacketSink() = default;
};

constexpr int kSec3MaxMedia = 40;
constexpr int kSec3MaxRepair = 12;
constexpr int kSec5MaxBlocks = 256;
constexpr int kSec5WorkSlots = 70;

class OVXVideoNATEErrCorrect {
 public:
  OVXVideoNATEErrCorrect() = default;
  ~OVXVideoNATEErrCorrect();
  OVXVideoNATEErrCorrect(const OVXVideoNATEErrCorrect&) = delete;
  OVXVideoNATEErrCorrect& operator=(const OVXVideoNATEErrCorrect&) = delete;

  // `ssse3` tells whether SEC5's erasure code can run on this processor. Returns false when the receive
  // work area cannot be allocated.
  bool Init(const NetATEEnv* env, bool ssse3, bool receive_side);
  // 0, 34 for an out-of-range store count or rate, 18 for SEC5 on a processor without SSSE3.
  int32_t SetParams(const OVX_V_NetATE_EC_PARAMS_STRU& params);
  const OVX_V_NetATE_EC_PARAMS_STRU& params() const { return params_; }

  // Send side: protect the k packets that end at `last` in the pool's filled list with `repair` packets
  // appended after it. On any failure the group's repair packets are withdrawn again.
  int32_t SEC3Pack(NetATEPacketPool* pool, NetATEPack* last, uint32_t k, uint32_t repair);
  int32_t SEC5Pack(NetATEPacketPool* pool, NetATEPack* last, uint32_t k, uint32_t repair);

  // Receive side. `is_h265` and `group_h265` tell the codec of the packet's own payload type (the group's):
  // across a codec switch packets of both codecs arrive, resends of the old one carried in reports among the
  // new one's, so the stream's codec need not be theirs.
  // 1 when the packet is FEC, filling `info`; a SEC3 body loses its emulation prevention in place
  // (`*length` shrinks). `sec2` is set for the retired SEC2.0 packets.
  int32_t IsFecPacket(uint8_t* packet, uint32_t* length, uint32_t header_length, FecInfo* info, bool* sec2,
                      bool is_h265);
  // Rebuild the lost packets of one group from the sorted packet list. 0 after handing packets over
  // (`inferred_frames` counts frames whose time stamps had to be guessed), 1 nothing to do, 2 bad group.
  int32_t SEC3Parse(const NetATEPackList& list, uint16_t first, uint16_t last, uint32_t k, uint32_t r,
                    RecoveredPacketSink& sink, uint32_t* inferred_frames, bool group_h265);
  int32_t SEC5Parse(const NetATEPackList& list, uint16_t first, uint16_t last, uint32_t k, RecoveredPacketSink& sink,
                    uint32_t* multi_ts, bool group_h265);

  // Redundancy rate from the measured loss (percent) and round-trip time, or from the peer's report.
  void UpdateRedRate(float loss_percent, uint32_t rtt_ms, bool force);
  void UpdateRedRateEx(uint32_t lost_times, uint32_t lost_size, uint32_t loss_rate, uint32_t rtt_ms);

  void SetQrlConnectMode() { qrl_connect_mode_ = 1; }
  // Where repair packets find slots when the pool runs dry.
  void SetPoolGrower(PoolGrower* grower) { grower_ = grower; }
  // The stream's codec: that of what is sent.
  bool h265() const { return params_.eCodecType == 2; }

  int32_t red_rate_ = 0;        // percent
  int32_t tmmbr_red_rate_ = 0;  // percent, from the peer's rate requests
  int32_t tmp_red_rate_ = 0;
  int32_t loss_rate_ = 0;            // percent, last given to UpdateRedRate
  uint16_t fec_header_length_ = 12;  // RTP header the packetiser writes in front of repair packets
  uint64_t fec_bytes_ = 0;           // of every repair packet built, SEC3 or SEC5

 private:
  int32_t BuildRSPacket(int parity, int count, int k, NetATEPack* first, bool sec5);
  void Withdraw(NetATEPacketPool* pool, NetATEPack* last);
  bool TakeRepairSlots(NetATEPacketPool* pool, NetATEPack* last, int count);

  const NetATEEnv* env_ = nullptr;
  bool ssse3_ = false;
  OVX_V_NetATE_EC_PARAMS_STRU params_{0, 0, 0, 0, 1000, 0, 0, 0, 0, 1};
  int32_t qrl_connect_mode_ = 0;
  int32_t held_rate_ = 0;
  uint32_t held_time_ = 0;
  uint8_t group_counter_ = 0;
  int32_t last_nri_ = 0;
  uint16_t last_marker_ = 0;
  uint8_t* work_ = nullptr;  // receive side: SEC3 symbols and SEC5 work slots
  // Send side: a repair packet's body before and after escaping, kept for their capacity. An object and not a
  // thread_local: MinGW's emulated thread storage is freed before a thread's destructors run.
  struct RepairBody {
    std::vector<uint8_t> plain, escaped;
  } repair_body_;
  PoolGrower* grower_ = nullptr;
};

}  // namespace ovx_v_netate

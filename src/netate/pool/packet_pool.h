#pragma once
// The packet slot and the pool of slots that every NetATE send and receive object owns. Slots are carved
// from caller-allocated blocks of 1000 and recycled, so the packet paths never allocate. The filled list is
// the send queue and retransmission history on the send side and the sorted packet list of the jitter
// buffer on the receive side.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "rtp_common/byte_reader.h"
#include "system_wrappers/recursive_mutex.h"

namespace ovx_v_netate {

constexpr size_t kPackDataBytes = 1500;
constexpr int kSlotsPerBlock = 1000;

struct NetATEPacketPool;

struct NetATEPack {
  uint8_t data[kPackDataBytes];  // the RTP packet: header, extensions and payload
  uint32_t length;               // bytes used in data
  uint8_t parity[8];             // a SEC3 FEC packet under construction: length and marker parity
  uint32_t frameClass;           // receive: 3 key or parameter set, 6 reference, 4 non-reference, 0 other
  uint32_t time;                 // send: last retransmission; receive: arrival
  uint32_t timestamp;            // receive: RTP time stamp in host order
  uint32_t isFec;
  uint8_t refMark;        // receive: reference mark given with the packet
  uint8_t assembled;      // receive: the packet went into an assembled frame
  uint8_t pictureStart;   // receive: the packet begins a picture whose slice header was read
  uint8_t longTermFrame;  // receive: the picture is (or follows) a long-term reference picture (H.264)
  int32_t frameNum;       // receive: frame_num (H.264) or picture order count (H.265) of that picture
  uint32_t refOperand;    // receive: the picture's first reference-list operand (H.264)
  // Receive, H.264: the picture predicts from a long-term reference; `refTimestamp` is the RTP time stamp
  // of that reference, or 1 when the reference is known to be unusable.
  uint32_t longTermRef;
  uint32_t refTimestamp;
  int64_t unwrappedSeq;   // receive: sequence number extended past wraps, the list order
  uint16_t sendPosition;  // send: sequence number handed out just before this one last went out
  uint16_t headerLength;  // RTP header with CSRCs and extension
  uint16_t importance;    // NAL reference importance 0 to 3
  uint16_t pocLsb;        // receive, H.264: pic_order_cnt_lsb of the picture
  NetATEPacketPool* owner;
  uint32_t lastNackTime;
  uint32_t firstSendTime;
  NetATEPack* next;
  NetATEPack* prev;

  uint16_t seq() const { return ovx_rtp::GetU16(data + 2); }
  uint32_t rtpTimestamp() const { return ovx_rtp::GetU32(data + 4); }
  bool marker() const { return (data[1] & 0x80) != 0; }
};

struct NetATEPackList {
  NetATEPack* head = nullptr;
  NetATEPack* tail = nullptr;
  int32_t count = 0;
};

struct NetATEPacketPool {
  NetATEPackList empty;
  NetATEPackList filled;
  ovx_engine::RecursiveMutex lock;
};

// 0 or -1, as the C interface of the pool has it.
int32_t OVX_NetATE_PacketPool_Create(NetATEPacketPool** out, int32_t count, NetATEPacketPool* pool, void* block);
int32_t OVX_NetATE_PacketPool_AddPacks(NetATEPacketPool* pool, void* block);
int32_t OVX_NetATE_PacketPool_AddPacks(NetATEPacketPool* pool, void* block, int32_t count);
int32_t OVX_NetATE_PacketPool_GetEmptyPack(NetATEPacketPool* pool, NetATEPack** out);
int32_t OVX_NetATE_PacketPool_PutSendPack(NetATEPacketPool* pool, NetATEPack* pack);
int32_t OVX_NetATE_PacketPool_GetSendPack(NetATEPacketPool* pool, NetATEPack** out);
int32_t OVX_NetATE_PacketPool_GetSendPackNum(NetATEPacketPool* pool, int32_t* count);
void OVX_NetATE_PacketPool_ReleasePack(NetATEPack* pack);
void OVX_NetATE_PacketPool_Destroy(NetATEPacketPool* pool);
void OVX_NetATE_PacketPool_ReleaseList(NetATEPackList* list);

// List steps for the users that walk the filled list themselves; the caller holds the pool's lock.
void PackListAppend(NetATEPackList& list, NetATEPack* pack);
void PackListUnlink(NetATEPackList& list, NetATEPack* pack);
void PackListInsertAfter(NetATEPackList& list, NetATEPack* after, NetATEPack* pack);  // after null: head

constexpr size_t kSlotBytes = 1600;
static_assert(sizeof(NetATEPack) <= kSlotBytes, "a slot must fit its 1600-byte place in a block");
constexpr size_t kSlotBlockBytes = kSlotBytes * kSlotsPerBlock;

// Adds a block of slots to a pool that ran dry; false when no block can be had.
class PoolGrower {
 public:
  virtual bool GrowPool(NetATEPacketPool* pool) = 0;

 protected:
  ~PoolGrower() = default;
};

}  // namespace ovx_v_netate

/*
 * Keeps fixed-size packet slots, carved from blocks the caller supplies, on two intrusive lists:
 * empty slots and filled ones. A slot leaves the empty list for a user, who holds it on neither
 * list, then goes onto the filled list or straight back by release. The pool functions take the
 * pool's lock, except creation; the bare list steps and the list release leave locking of the list
 * to the caller. No memory is allocated or freed here.
 */
#include "netate/pool/packet_pool.h"

#include <cstring>
#include <new>

namespace ovx_v_netate {
namespace {

// Slots lie kSlotBytes apart, not sizeof(NetATEPack): index 2 starts at byte 3200. The block must
// therefore hold 1600 bytes per slot.
NetATEPack* PrepareSlot(void* block, int index, NetATEPacketPool* pool) {
  void* place = static_cast<uint8_t*>(block) + static_cast<size_t>(index) * kSlotBytes;
  std::memset(place, 0, kSlotBytes);
  auto* pack = new (place) NetATEPack{};
  pack->owner = pool;
  return pack;
}

}  // namespace

void PackListAppend(NetATEPackList& list, NetATEPack* pack) {
  pack->next = nullptr;
  pack->prev = list.tail;
  if (list.head == nullptr) {
    list.head = pack;
    pack->prev = nullptr;
  } else {
    list.tail->next = pack;
  }
  list.tail = pack;
  ++list.count;
}

// The pack must be on this very list: at either end the list's own head or tail is rewritten, and
// count drops without a check.
void PackListUnlink(NetATEPackList& list, NetATEPack* pack) {
  if (pack->prev) {
    pack->prev->next = pack->next;
  } else {
    list.head = pack->next;
  }
  if (pack->next) {
    pack->next->prev = pack->prev;
  } else {
    list.tail = pack->prev;
  }
  pack->next = pack->prev = nullptr;
  --list.count;
}

void PackListInsertAfter(NetATEPackList& list, NetATEPack* after, NetATEPack* pack) {
  if (after == nullptr) {
    pack->prev = nullptr;
    pack->next = list.head;
    if (list.head) {
      list.head->prev = pack;
    } else {
      list.tail = pack;
    }
    list.head = pack;
  } else {
    pack->prev = after;
    pack->next = after->next;
    if (after->next) {
      after->next->prev = pack;
    } else {
      list.tail = pack;
    }
    after->next = pack;
  }
  ++list.count;
}

int32_t OVX_NetATE_PacketPool_Create(NetATEPacketPool** out, int32_t count, NetATEPacketPool* pool, void* block) {
  // Cleared before the checks, so a refused call leaves the caller a null pool, not a stale
  // pointer.
  if (out) *out = nullptr;
  if (out == nullptr || pool == nullptr || block == nullptr || count < 0) return -1;
  pool->empty = {};
  pool->filled = {};
  for (int i = 0; i < count; ++i) PackListAppend(pool->empty, PrepareSlot(block, i, pool));
  *out = pool;
  return 0;
}

int32_t OVX_NetATE_PacketPool_AddPacks(NetATEPacketPool* pool, void* block) {
  return OVX_NetATE_PacketPool_AddPacks(pool, block, kSlotsPerBlock);
}

int32_t OVX_NetATE_PacketPool_AddPacks(NetATEPacketPool* pool, void* block, int32_t count) {
  if (pool == nullptr || block == nullptr || count < 0) return -1;
  std::lock_guard lock(pool->lock);
  for (int i = 0; i < count; ++i) PackListAppend(pool->empty, PrepareSlot(block, i, pool));
  return 0;
}

int32_t OVX_NetATE_PacketPool_GetEmptyPack(NetATEPacketPool* pool, NetATEPack** out) {
  if (pool == nullptr || out == nullptr) return -1;
  std::lock_guard lock(pool->lock);
  NetATEPack* pack = pool->empty.head;
  // A dry pool gives -1 and leaves `out` untouched; growing it is up to the caller.
  if (pack == nullptr) return -1;
  PackListUnlink(pool->empty, pack);
  *out = pack;
  return 0;
}

int32_t OVX_NetATE_PacketPool_PutSendPack(NetATEPacketPool* pool, NetATEPack* pack) {
  if (pool == nullptr || pack == nullptr) return -1;
  std::lock_guard lock(pool->lock);
  // The pack must be on no list by now, since appending overwrites both its links.
  PackListAppend(pool->filled, pack);
  return 0;
}

int32_t OVX_NetATE_PacketPool_GetSendPack(NetATEPacketPool* pool, NetATEPack** out) {
  if (pool == nullptr || out == nullptr) return -1;
  std::lock_guard lock(pool->lock);
  NetATEPack* pack = pool->filled.head;
  if (pack == nullptr) return -1;
  PackListUnlink(pool->filled, pack);
  *out = pack;
  return 0;
}

int32_t OVX_NetATE_PacketPool_GetSendPackNum(NetATEPacketPool* pool, int32_t* count) {
  if (pool == nullptr || count == nullptr) return -1;
  std::lock_guard lock(pool->lock);
  *count = pool->filled.count;
  return 0;
}

// Unlink the pack first, as the append below overwrites its links. The fields time, timestamp,
// sendPosition, headerLength, importance and firstSendTime keep their old values until the slot's
// next user writes them.
void OVX_NetATE_PacketPool_ReleasePack(NetATEPack* pack) {
  if (pack == nullptr || pack->owner == nullptr) return;
  NetATEPacketPool* pool = pack->owner;
  std::lock_guard lock(pool->lock);
  std::memset(pack->data, 0, sizeof(pack->data));
  pack->length = 0;
  std::memset(pack->parity, 0, sizeof(pack->parity));
  pack->frameClass = 0;
  pack->isFec = 0;
  pack->assembled = 0;
  pack->pictureStart = 0;
  pack->frameNum = 0;
  pack->refOperand = 0;
  pack->longTermFrame = 0;
  pack->longTermRef = 0;
  pack->refTimestamp = 0;
  pack->pocLsb = 0;
  pack->refMark = 0;
  pack->lastNackTime = 0;
  pack->unwrappedSeq = 0;
  PackListAppend(pool->empty, pack);
}

void OVX_NetATE_PacketPool_ReleaseList(NetATEPackList* list) {
  if (list == nullptr) return;
  while (NetATEPack* pack = list->head) {
    PackListUnlink(*list, pack);
    // Each pack returns to its own owner's empty list, whichever list it was on.
    OVX_NetATE_PacketPool_ReleasePack(pack);
  }
}

void OVX_NetATE_PacketPool_Destroy(NetATEPacketPool* pool) {
  if (pool == nullptr) return;
  // The lock has to be recursive: releasing the filled packs takes it again on this thread.
  std::lock_guard lock(pool->lock);
  // Filled slots go first, so that they land on the empty list and the loop below clears their
  // owner too.
  OVX_NetATE_PacketPool_ReleaseList(&pool->filled);
  while (NetATEPack* pack = pool->empty.head) {
    PackListUnlink(pool->empty, pack);
    pack->owner = nullptr;
  }
  pool->empty = {};
  pool->filled = {};
}

}  // namespace ovx_v_netate

#include "udp_transport/windows/io_context_pool.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "system_wrappers/aligned_malloc.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {
constexpr ULONG_PTR kStatusPending = 0x103;
}

IoContextPool::~IoContextPool() {
  Free();
  if (size_ != 0) OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "_size.Value() != 0");
  AlignedFree16(head_);
}

int32_t IoContextPool::Init() {
  if (head_) return 0;
  static_assert(MEMORY_ALLOCATION_ALIGNMENT <= 16);
  head_ = static_cast<SLIST_HEADER*>(AlignedMalloc16(sizeof(SLIST_HEADER)));
  if (!head_) return -1;
  InitializeSListHead(head_);
  return 0;
}

IoContextPool::Item* IoContextPool::ItemOf(IoContext* context) {
  return reinterpret_cast<Item*>(reinterpret_cast<char*>(context) - offsetof(Item, context));
}

void IoContextPool::FreeItem(Item* item) { AlignedFree16(item); }

IoContext* IoContextPool::PopIoContext() {
  if (!head_) return nullptr;
  auto* item = reinterpret_cast<Item*>(InterlockedPopEntrySList(head_));
  if (!item) {
    void* block = AlignedMalloc16(sizeof(Item));
    if (!block) return nullptr;
    std::memset(block, 0, sizeof(Item));
    item = new (block) Item;
    ++size_;
  }
  ++in_use_;
  return &item->context;
}

int32_t IoContextPool::PushIoContext(IoContext* context) {
  if (!context) return -1;
  Item* item = ItemOf(context);
  const ULONG_PTR status = context->overlapped.Internal;
  const int32_t in_use = --in_use_;
  const int32_t idle = size_ - in_use;
  if (idle < 0) {
    FreeItem(item);
    return -1;
  }
  if (static_cast<uint32_t>(idle) >= static_cast<uint32_t>(size_) / 2 && status != kStatusPending) {
    FreeItem(item);
    --size_;
    return 0;
  }
  InterlockedPushEntrySList(head_, &item->entry);
  return 0;
}

int32_t IoContextPool::Free() {
  if (!head_) return 0;
  int32_t freed = 0;
  while (auto* item = reinterpret_cast<Item*>(InterlockedPopEntrySList(head_))) {
    FreeItem(item);
    --size_;
    ++freed;
  }
  return freed;
}

}  // namespace ovx_engine

#include "h265_decoder/api/memory_pool.h"

#include <cstring>
#include <limits>
#include <new>

namespace ovx_h265d {
namespace {

// Sizes go to the allocator as signed 32-bit counts of bytes.
constexpr size_t kMaxRequest = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// The block of AllocAligned, not zeroed.
uint8_t* AllocAlignedUncleared(IH265D_MALLOC_FXN malloc_fn, void* context, size_t size, size_t alignment) {
  if (size > kMaxRequest - alignment) return nullptr;
  auto* block = static_cast<uint8_t*>(malloc_fn(context, static_cast<uint32_t>(size + alignment)));
  if (!block) return nullptr;
  // At least one byte in front of the result, for the distance back to the allocator's block.
  const size_t shift = alignment - reinterpret_cast<uintptr_t>(block) % alignment;
  block[shift - 1] = static_cast<uint8_t>(shift);
  return block + shift;
}

}  // namespace

uint8_t* MemoryPool::Allocate(size_t size) {
  if (!ok_ || size > kMaxRequest - kAlignment || count_ == kMaxBlocks) {
    ok_ = false;
    return nullptr;
  }
  void* block = malloc_(context_, static_cast<uint32_t>(size + kAlignment));
  if (!block) {
    ok_ = false;
    return nullptr;
  }
  std::memset(block, 0, size + kAlignment);
  blocks_[static_cast<size_t>(count_++)] = block;
  const auto address = reinterpret_cast<uintptr_t>(block);
  return static_cast<uint8_t*>(block) + ((kAlignment - address % kAlignment) % kAlignment);
}

void MemoryPool::FreeAll() {
  for (int i = 0; i < count_; ++i) {
    void*& block = blocks_[static_cast<size_t>(i)];
    if (block) free_(context_, block);
    block = nullptr;
  }
  count_ = 0;
}

// The containers initialise what they use, so the blocks are not cleared here.
void* CallerMemory::do_allocate(size_t bytes, size_t alignment) {
  // The distance back to the allocator's block is kept in one byte.
  if (alignment > 128) throw std::bad_alloc();
  void* block = AllocAlignedUncleared(malloc_, context_, bytes, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

void CallerMemory::do_deallocate(void* block, size_t, size_t) { FreeAligned(free_, context_, block); }

void* AllocAligned(IH265D_MALLOC_FXN malloc_fn, void* context, size_t size, size_t alignment) {
  uint8_t* block = AllocAlignedUncleared(malloc_fn, context, size, alignment);
  if (block) std::memset(block, 0, size);
  return block;
}

void FreeAligned(IH265D_FREE_FXN free_fn, void* context, void* block) {
  if (!block) return;
  auto* p = static_cast<uint8_t*>(block);
  free_fn(context, p - p[-1]);
}

}  // namespace ovx_h265d

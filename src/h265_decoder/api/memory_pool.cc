/*
 * Serves memory from the caller's allocation functions in two ways. PoolAlloc records each zeroed
 * block in a table that PoolFreeAll empties in one go. CallerMemory backs containers: small
 * requests are carved from chunks under a lock and recycled through lists by size, larger ones go
 * to the allocator singly. Carved memory returns to the caller only in the destructor, so the
 * containers must be done with it by then.
 */
#include "h265_decoder/api/memory_pool.h"

#include <cstring>
#include <limits>
#include <new>

#include "system_wrappers/large_block.h"

namespace ovx_h265d {
namespace {

// Sizes go to the allocator as signed 32-bit counts of bytes.
constexpr size_t kMaxRequest = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// The block of AllocAligned, not zeroed.
uint8_t* AllocAlignedUncleared(IH265D_MALLOC_FXN malloc_fn, void* context, size_t size, size_t alignment) {
  // Subtracting on the limit's side keeps size + alignment from wrapping before the test.
  if (size > kMaxRequest - alignment) return nullptr;
  auto* block = static_cast<uint8_t*>(malloc_fn(context, static_cast<uint32_t>(size + alignment)));
  if (!block) return nullptr;
  // At least one byte in front of the result, for the distance back to the allocator's block.
  const size_t shift = alignment - reinterpret_cast<uintptr_t>(block) % alignment;
  // With alignment 64, a block at address 1040 gives 64 - 16 = 48 and one at 1024 the full 64,
  // which the extra bytes requested cover.
  block[shift - 1] = static_cast<uint8_t>(shift);
  return block + shift;
}

}  // namespace

uint8_t* H265D_MEM_POOL::PoolAlloc(size_t size) {
  if (!bAllocOk || size > kMaxRequest - kAlignment || iBlockNum == kMaxBlocks) {
    bAllocOk = false;
    return nullptr;
  }
  void* block = malloc_(context_, static_cast<uint32_t>(size + kAlignment));
  if (!block) {
    bAllocOk = false;
    return nullptr;
  }
  std::memset(block, 0, size + kAlignment);
  // The address as the allocator gave it, since free_ must get that one back, not the aligned one.
  blocks_[static_cast<size_t>(iBlockNum++)] = block;
  const auto address = reinterpret_cast<uintptr_t>(block);
  return static_cast<uint8_t*>(block) + ((kAlignment - address % kAlignment) % kAlignment);
}

void H265D_MEM_POOL::PoolFreeAll() {
  for (int i = 0; i < iBlockNum; ++i) {
    void*& block = blocks_[static_cast<size_t>(i)];
    if (block) free_(context_, block);
    block = nullptr;
  }
  // bAllocOk stays as it is, so a pool that failed once refuses even after this.
  iBlockNum = 0;
}

namespace {

// Allocation and release both ask this with the same arguments, which sends a block back the way
// it came.
bool Carved(size_t bytes, size_t alignment) {
  return bytes <= CallerMemory::kLargestCarvedBlock && alignment <= CallerMemory::kGrain;
}

// Zero bytes take one grain, so that the count less one is a valid index into spare_; 65 bytes
// take 2 and 65536 take 1024, the last list.
size_t GrainsOf(size_t bytes) { return bytes == 0 ? 1 : (bytes + CallerMemory::kGrain - 1) / CallerMemory::kGrain; }

}  // namespace

CallerMemory::~CallerMemory() {
  while (chunks_) {
    void* chunk = chunks_;
    std::memcpy(&chunks_, chunk, sizeof(chunks_));
    ovx_engine::MarkReachable(chunk, kChunkBytes);
    FreeAligned(free_, context_, chunk);
  }
}

// Needs lock_ held, as it changes the lists and the current chunk.
void* CallerMemory::Carve(size_t bytes) {
  const size_t grains = GrainsOf(bytes);
  if (void* spare = spare_[grains - 1]) {
    ovx_engine::MarkReachable(spare, bytes);
    std::memcpy(&spare_[grains - 1], spare, sizeof(void*));
    return spare;
  }
  const size_t step = grains * kGrain + ovx_engine::CarvedGapBytes();
  // What is left of the old chunk stays unused until the destructor.
  if (step > left_) {
    // The chunk's first grain links it to the one before.
    auto* chunk = static_cast<uint8_t*>(AllocAlignedUncleared(malloc_, context_, kChunkBytes, kGrain));
    if (!chunk) return nullptr;
    std::memcpy(chunk, &chunks_, sizeof(chunks_));
    chunks_ = chunk;
    next_ = chunk + kGrain;
    left_ = kChunkBytes - kGrain;
    ovx_engine::MarkUnreachable(next_, left_);
  }
  uint8_t* block = next_;
  next_ += step;
  left_ -= step;
  ovx_engine::MarkReachable(block, bytes);
  return block;
}

// The containers initialise what they use, so the blocks are not cleared here.
void* CallerMemory::do_allocate(size_t bytes, size_t alignment) {
  void* block = nullptr;
  if (Carved(bytes, alignment)) {
    std::lock_guard hold(lock_);
    block = Carve(bytes);
  } else {
    // The distance back to the allocator's block is kept in one byte.
    if (alignment > 128) throw std::bad_alloc();
    block = AllocAlignedUncleared(malloc_, context_, bytes, alignment);
  }
  if (!block) throw std::bad_alloc();
  return block;
}

void CallerMemory::do_deallocate(void* block, size_t bytes, size_t alignment) {
  if (!Carved(bytes, alignment)) {
    FreeAligned(free_, context_, block);
    return;
  }
  std::lock_guard hold(lock_);
  void*& spare = spare_[GrainsOf(bytes) - 1];
  ovx_engine::MarkReachable(block, sizeof(void*));
  std::memcpy(block, &spare, sizeof(void*));
  ovx_engine::MarkUnreachable(static_cast<uint8_t*>(block) + sizeof(void*), GrainsOf(bytes) * kGrain - sizeof(void*));
  spare = block;
}

void* AllocAligned(IH265D_MALLOC_FXN malloc_fn, void* context, size_t size, size_t alignment) {
  uint8_t* block = AllocAlignedUncleared(malloc_fn, context, size, alignment);
  if (block) std::memset(block, 0, size);
  return block;
}

void FreeAligned(IH265D_FREE_FXN free_fn, void* context, void* block) {
  if (!block) return;
  auto* p = static_cast<uint8_t*>(block);
  // Fits only blocks of AllocAlignedUncleared; the pool's blocks have no distance byte.
  free_fn(context, p - p[-1]);
}

}  // namespace ovx_h265d

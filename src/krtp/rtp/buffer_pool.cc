#include "krtp/rtp/buffer_pool.h"

#include <algorithm>
#include <new>

#include "system_wrappers/large_block.h"

namespace krtp {

struct BufferSlab {
  uint32_t count = 0;
  uint32_t idle = 0;
  bool external = false;  // taken with the engine's allocation function, so it goes back to its release one
  BufferWrapper* wrappers = nullptr;
  RtpPacket* records = nullptr;
};

namespace {

constexpr size_t RoundUp(size_t n) { return (n + 15) / 16 * 16; }
static_assert(alignof(BufferSlab) <= 16 && alignof(BufferWrapper) <= 16 && alignof(RtpPacket) <= 16);

}  // namespace

void BufferWrapper::AddRef() {
  CriticalSectionScoped guard(lock);
  ++refCount;
}

void BufferWrapper::Release() {
  BufferPool* owner = pool;
  CriticalSectionScoped guard(lock);
  if (--refCount < 1) {
    refCount = 0;
    owner->ReleaseBuffer(this);
  }
}

BufferPool::BufferPool() { Grow(initialCount); }

BufferPool::~BufferPool() {
  if (allocatedCount_ != idleCount_) {
    KRTP_LOG(kLogError, "lost %u packets!!!", static_cast<unsigned>(allocatedCount_ - idleCount_));
  }
  // A block with a packet still out stays: that packet's holder would write into freed memory otherwise.
  for (BufferSlab* slab : slabs_) {
    if (slab->idle == slab->count) FreeSlab(slab);
  }
}

void BufferPool::Grow(uint32_t count) {
  if (count == 0) return;
  const size_t wrappersAt = RoundUp(sizeof(BufferSlab));
  const size_t recordsAt = wrappersAt + RoundUp(count * sizeof(BufferWrapper));
  const size_t size = recordsAt + count * sizeof(RtpPacket);
  // The test for external memory is made per block, and the block remembers the answer: a block of the
  // engine's allocation function goes back through its release function, never to the system, and the
  // other way round.
  // The block's entry first: once the block is taken nothing may fail before the pool owns it, or it is lost.
  try {
    slabs_.reserve(slabs_.size() + 1);
  } catch (const std::bad_alloc&) {
    KRTP_LOG(kLogInfo, "no memory for a buffer block");
    return;
  }
  const bool external = ExternalMemoryInUse();
  // (At most initialCount packets at once, so the size is well inside the allocation function's range.)
  void* block = external ? ExtMalloc(static_cast<uint32_t>(size)) : ovx_engine::LargeBlockAlloc(size);
  if (block == nullptr) {
    KRTP_LOG(kLogInfo, "m_buffer is NULL");
    return;
  }
  auto* bytes = static_cast<unsigned char*>(block);
  auto* slab = new (block) BufferSlab;
  slab->count = count;
  slab->external = external;
  slab->wrappers = reinterpret_cast<BufferWrapper*>(bytes + wrappersAt);
  slab->records = reinterpret_cast<RtpPacket*>(bytes + recordsAt);
  slabs_.push_back(slab);
  for (uint32_t i = 0; i < count; ++i) {
    auto* wrapper = new (&slab->wrappers[i]) BufferWrapper;
    wrapper->m_buffer = new (&slab->records[i]) RtpPacket;
    wrapper->pool = this;
    wrapper->slab = slab;
    PushIdle(wrapper);
    ++allocatedCount_;
  }
}

void BufferPool::FreeSlab(BufferSlab* slab) {
  for (uint32_t i = 0; i < slab->count; ++i) {
    slab->records[i].~RtpPacket();
    slab->wrappers[i].~BufferWrapper();
  }
  const bool external = slab->external;
  slab->~BufferSlab();
  if (external) {
    ExtFree(slab);
  } else {
    ovx_engine::LargeBlockFree(slab);
  }
}

void BufferPool::PushIdle(BufferWrapper* wrapper) {
  wrapper->nextIdle = nullptr;
  wrapper->prevIdle = idleTail_;
  if (idleTail_ != nullptr) {
    idleTail_->nextIdle = wrapper;
  } else {
    idleHead_ = wrapper;
  }
  idleTail_ = wrapper;
  ++idleCount_;
  if (++wrapper->slab->idle == wrapper->slab->count) ++idleSlabs_;
}

void BufferPool::Unlink(BufferWrapper* wrapper) {
  if (wrapper->prevIdle != nullptr) {
    wrapper->prevIdle->nextIdle = wrapper->nextIdle;
  } else {
    idleHead_ = wrapper->nextIdle;
  }
  if (wrapper->nextIdle != nullptr) {
    wrapper->nextIdle->prevIdle = wrapper->prevIdle;
  } else {
    idleTail_ = wrapper->prevIdle;
  }
  wrapper->prevIdle = wrapper->nextIdle = nullptr;
  --idleCount_;
  if (wrapper->slab->idle-- == wrapper->slab->count) --idleSlabs_;
}

BufferWrapper* BufferPool::PopIdleFront() {
  BufferWrapper* wrapper = idleHead_;
  if (wrapper != nullptr) Unlink(wrapper);
  return wrapper;
}

BufferWrapper* BufferPool::PopIdleBack() {
  BufferWrapper* wrapper = idleTail_;
  if (wrapper != nullptr) Unlink(wrapper);
  return wrapper;
}

CriticalSection* BufferPool::StreamLock(uint32_t slot) {
  if (slot >= kMaxStreams) return nullptr;
  CriticalSectionScoped guard(this);
  if (!streamLocks_[slot]) streamLocks_[slot] = std::make_unique<CriticalSection>();
  return streamLocks_[slot].get();
}

void BufferPool::SetMaxCount(uint32_t count) {
  CriticalSectionScoped guard(this);
  maxCount_ = count;
}

uint32_t BufferPool::freeCount() {
  CriticalSectionScoped guard(this);
  return idleCount_;
}

void BufferPool::GetHoldings(KrtpHoldings& holdings) {
  CriticalSectionScoped guard(this);
  holdings.poolAllocated = allocatedCount_;
  holdings.poolFree = idleCount_;
  holdings.poolCapacity = maxCount_;
}

BufferWrapper* BufferPool::AcquireBuffer(uint32_t slot) {
  CriticalSection* slotLock = StreamLock(slot);
  if (slotLock == nullptr) return nullptr;
  CriticalSectionScoped guard(this);
  if (idleCount_ == 0) {
    if (allocatedCount_ >= maxCount_) {
      KRTP_LOG(kLogError, "No enough buffer");
      return nullptr;
    }
    Grow(std::min(maxCount_ - allocatedCount_, growStep));
    if (idleCount_ == 0) {
      KRTP_LOG(kLogError, "ExtMalloc failed");
      return nullptr;
    }
  }
  BufferWrapper* wrapper = PopIdleFront();
  wrapper->m_buffer->Reset();
  wrapper->lock = slotLock;
  wrapper->refCount = 0;
  return wrapper;
}

PacketRef BufferPool::Acquire(uint32_t slot) { return PacketRef(AcquireBuffer(slot)); }

void BufferPool::ReleaseBuffer(BufferWrapper* wrapper) {
  CriticalSectionScoped guard(this);
  PushIdle(wrapper);
  if (idleCount_ <= 2 * initialCount) return;
  // Too many idle: the newest block whose packets are all back goes to its allocator.
  if (idleSlabs_ == 0) return;
  for (size_t i = slabs_.size(); i-- > 0;) {
    BufferSlab* slab = slabs_[i];
    if (slab->idle != slab->count) continue;
    for (uint32_t k = 0; k < slab->count; ++k) Unlink(&slab->wrappers[k]);
    allocatedCount_ -= slab->count;
    slabs_.erase(slabs_.begin() + static_cast<ptrdiff_t>(i));
    FreeSlab(slab);
    return;
  }
}

}  // namespace krtp

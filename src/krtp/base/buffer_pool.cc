/*
 * Lends packet records from a doubly linked idle list: they leave at the front and come back at
 * the tail. Records live either in slabs, one block holding many, or singly in external memory,
 * and a wrapper's slab pointer tells the two apart. The list and the counts are guarded by the
 * pool's own lock, while a reference count is guarded by its stream's lock. The last Release takes
 * the pool lock while holding the stream lock, so code holding the pool lock must not wait for a
 * stream lock.
 */
#include "krtp/base/buffer_pool.h"

#include <algorithm>
#include <new>

#include "system_wrappers/large_block.h"

namespace krtp {

// Header at the start of a block; the wrappers and then the records follow it. When idle equals
// count no packet of the block is out, and only then may it be freed.
struct BufferSlab {
  uint32_t count = 0;
  uint32_t idle = 0;
  BufferWrapper* wrappers = nullptr;
  RtpPacket* records = nullptr;
};

namespace {

// Rounds up to a multiple of 16, so 17 gives 32 and 16 stays 16. The assertion below makes that
// enough for each part of a slab.
constexpr size_t RoundUp(size_t n) { return (n + 15) / 16 * 16; }
static_assert(alignof(BufferSlab) <= 16 && alignof(BufferWrapper) <= 16 && alignof(RtpPacket) <= 16);

}  // namespace

void BufferWrapper::AddRef() {
  CriticalSectionScoped guard(lock);
  ++refCount;
}

// ReleaseBuffer may free this very wrapper, so no member is touched after it. The guard still
// unlocks correctly because the lock belongs to the pool, not to the wrapper.
void BufferWrapper::Release() {
  BufferPool* owner = pool;
  CriticalSectionScoped guard(lock);
  if (--refCount < 1) {
    refCount = 0;
    owner->ReleaseBuffer(this);
  }
}

BufferPool::BufferPool() { Grow(kInitialCount); }

BufferPool::~BufferPool() {
  if (allocatedCount_ != idleCount_) {
    KRTP_LOG(kLogError, "lost %u packets!!!", static_cast<unsigned>(allocatedCount_ - idleCount_));
  }
  for (BufferWrapper* wrapper = idleHead_; wrapper != nullptr;) {
    // Read before FreeWrapper, which deletes the node holding the link.
    BufferWrapper* next = wrapper->nextIdle;
    if (wrapper->slab == nullptr) FreeWrapper(wrapper);
    wrapper = next;
  }
  // A block with a packet still out stays: that packet's holder would write into freed memory otherwise.
  for (BufferSlab* slab : slabs_) {
    if (slab->idle == slab->count) FreeSlab(slab);
  }
}

// Adds up to count idle wrappers; outside the constructor the caller holds the pool lock. External
// records come one by one, and those made before a failure are kept, whereas a slab comes whole or
// not at all. The mode is chosen on each call, so one pool can hold both kinds.
void BufferPool::Grow(uint32_t count) {
  if (ExternalMemoryInUse()) {
    for (uint32_t i = 0; i < count; ++i) {
      BufferWrapper* wrapper = NewWrapper();
      if (wrapper == nullptr) break;
      PushIdle(wrapper);
      ++allocatedCount_;
    }
    return;
  }
  if (count == 0) return;
  const size_t wrappersAt = RoundUp(sizeof(BufferSlab));
  const size_t recordsAt = wrappersAt + RoundUp(count * sizeof(BufferWrapper));
  void* block = ovx_engine::LargeBlockAlloc(recordsAt + count * sizeof(RtpPacket));
  if (block == nullptr) {
    KRTP_LOG(kLogInfo, "m_buffer is NULL");
    return;
  }
  auto* bytes = static_cast<unsigned char*>(block);
  auto* slab = new (block) BufferSlab;
  slab->count = count;
  slab->wrappers = reinterpret_cast<BufferWrapper*>(bytes + wrappersAt);
  slab->records = reinterpret_cast<RtpPacket*>(bytes + recordsAt);
  slabs_.push_back(slab);
  for (uint32_t i = 0; i < count; ++i) {
    auto* wrapper = new (&slab->wrappers[i]) BufferWrapper;
    wrapper->m_buffer = new (&slab->records[i]) RtpPacket;
    wrapper->pool = this;
    // Must be set before PushIdle, which counts the wrapper into its slab; the last push brings
    // idle up to count and marks the slab as wholly idle.
    wrapper->slab = slab;
    PushIdle(wrapper);
    ++allocatedCount_;
  }
}

// The wrappers must be off the idle list, or the list itself finished with, since its links run
// through this block.
void BufferPool::FreeSlab(BufferSlab* slab) {
  for (uint32_t i = 0; i < slab->count; ++i) {
    slab->records[i].~RtpPacket();
    slab->wrappers[i].~BufferWrapper();
  }
  slab->~BufferSlab();
  ovx_engine::LargeBlockFree(slab);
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
  // Only the push that completes the slab counts: with 100 wrappers, idle going from 99 to 100
  // adds one to idleSlabs_.
  if (BufferSlab* slab = wrapper->slab; slab != nullptr && ++slab->idle == slab->count) ++idleSlabs_;
}

// Works at any position in the list, which lets ReleaseBuffer pull out a slab's wrappers wherever
// they lie.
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
  // Compares the value before the decrement, so only the first wrapper to leave a full slab lowers
  // idleSlabs_.
  if (BufferSlab* slab = wrapper->slab; slab != nullptr && slab->idle-- == slab->count) --idleSlabs_;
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

// Both the wrapper and its record come from one allocator; a wrapper whose record cannot be had is not made,
// so no wrapper with a null buffer is ever handed out.
BufferWrapper* BufferPool::NewWrapper() {
  const bool external = ExternalMemoryInUse();
  void* block = external ? ExtMalloc(sizeof(RtpPacket)) : ::operator new(sizeof(RtpPacket), std::nothrow);
  if (block == nullptr) {
    KRTP_LOG(kLogInfo, "m_buffer is NULL");
    return nullptr;
  }
  auto* wrapper = new (std::nothrow) BufferWrapper;
  if (wrapper == nullptr) {
    if (external) {
      ExtFree(block);
    } else {
      ::operator delete(block);
    }
    return nullptr;
  }
  // Built only once both allocations have succeeded, so the failure path above has raw memory to
  // return and no destructor to run.
  wrapper->m_buffer = new (block) RtpPacket;
  wrapper->pool = this;
  wrapper->external = external;
  return wrapper;
}

// For wrappers without a slab only. The flag stored at creation picks the matching deallocator,
// even if the memory functions have changed since.
void BufferPool::FreeWrapper(BufferWrapper* wrapper) {
  wrapper->m_buffer->~RtpPacket();
  if (wrapper->external) {
    ExtFree(wrapper->m_buffer);
  } else {
    ::operator delete(wrapper->m_buffer);
  }
  delete wrapper;
}

// Null for a slot of kMaxStreams or above. Once made, a lock stays for the pool's life, because
// wrappers keep a plain pointer to it.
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
    // The cap may have been lowered below the allocated count, so this tests >=; it also keeps the
    // subtraction below from wrapping. With 4950 allocated and a cap of 5000, Grow is asked for
    // 50, not 100.
    if (allocatedCount_ >= maxCount_) {
      KRTP_LOG(kLogError, "No enough buffer");
      return nullptr;
    }
    Grow(std::min(maxCount_ - allocatedCount_, kGrowStep));
    if (idleCount_ == 0) {
      KRTP_LOG(kLogError, "ExtMalloc failed");
      return nullptr;
    }
  }
  BufferWrapper* wrapper = PopIdleFront();
  wrapper->m_buffer->Reset();
  // Set at each handout, since a record may serve another stream next time. The count starts at
  // zero, and the caller must add the first reference, as Acquire does through PacketRef.
  wrapper->lock = slotLock;
  wrapper->refCount = 0;
  return wrapper;
}

PacketRef BufferPool::Acquire(uint32_t slot) { return PacketRef(AcquireBuffer(slot)); }

// Trims once more than 1000 wrappers are idle. The returned wrapper may be among those freed, so
// the caller must not use it afterwards.
void BufferPool::ReleaseBuffer(BufferWrapper* wrapper) {
  CriticalSectionScoped guard(this);
  PushIdle(wrapper);
  if (idleCount_ <= 2 * kInitialCount) return;
  // Too many idle: a block whose packets are all back goes to the system; external records go a step at a time.
  if (idleSlabs_ > 0) {
    // Searches from the newest slab and frees at most one per call. With 1001 idle, dropping a
    // slab of 100 leaves 901.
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
  for (uint32_t i = 0; i < kGrowStep; ++i) {
    BufferWrapper* idle = idleTail_;
    // Stops at a slab's wrapper, whose memory can only go with its whole block.
    if (idle == nullptr || idle->slab != nullptr) break;
    Unlink(idle);
    FreeWrapper(idle);
    --allocatedCount_;
  }
}

}  // namespace krtp

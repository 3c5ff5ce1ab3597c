#include "krtp/base/buffer_pool.h"

#include <new>

namespace krtp {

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

BufferPool::BufferPool() {
  for (uint32_t i = 0; i < kInitialCount; ++i) {
    BufferWrapper* wrapper = NewWrapper();
    if (wrapper == nullptr) break;
    freeList_.push_back(wrapper);
    ++allocatedCount_;
  }
}

BufferPool::~BufferPool() {
  if (allocatedCount_ != freeList_.size()) {
    KRTP_LOG(kLogError, "lost %u packets!!!", static_cast<unsigned>(allocatedCount_ - freeList_.size()));
  }
  for (BufferWrapper* wrapper : freeList_) FreeWrapper(wrapper);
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
  wrapper->m_buffer = new (block) RtpPacket;
  wrapper->pool = this;
  wrapper->external = external;
  return wrapper;
}

void BufferPool::FreeWrapper(BufferWrapper* wrapper) {
  wrapper->m_buffer->~RtpPacket();
  if (wrapper->external) {
    ExtFree(wrapper->m_buffer);
  } else {
    ::operator delete(wrapper->m_buffer);
  }
  delete wrapper;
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
  return static_cast<uint32_t>(freeList_.size());
}

void BufferPool::GetHoldings(KrtpHoldings& holdings) {
  CriticalSectionScoped guard(this);
  holdings.poolAllocated = allocatedCount_;
  holdings.poolFree = static_cast<uint32_t>(freeList_.size());
  holdings.poolCapacity = maxCount_;
}

BufferWrapper* BufferPool::AcquireBuffer(uint32_t slot) {
  CriticalSection* slotLock = StreamLock(slot);
  if (slotLock == nullptr) return nullptr;
  CriticalSectionScoped guard(this);
  if (freeList_.empty()) {
    if (allocatedCount_ >= maxCount_) {
      KRTP_LOG(kLogError, "No enough buffer");
      return nullptr;
    }
    const uint32_t grow = std::min(maxCount_ - allocatedCount_, kGrowStep);
    for (uint32_t i = 0; i < grow; ++i) {
      BufferWrapper* wrapper = NewWrapper();
      if (wrapper == nullptr) break;
      freeList_.push_back(wrapper);
      ++allocatedCount_;
    }
    if (freeList_.empty()) {
      KRTP_LOG(kLogError, "ExtMalloc failed");
      return nullptr;
    }
  }
  BufferWrapper* wrapper = freeList_.front();
  freeList_.pop_front();
  wrapper->m_buffer->Reset();
  wrapper->lock = slotLock;
  wrapper->refCount = 0;
  return wrapper;
}

PacketRef BufferPool::Acquire(uint32_t slot) { return PacketRef(AcquireBuffer(slot)); }

void BufferPool::ReleaseBuffer(BufferWrapper* wrapper) {
  CriticalSectionScoped guard(this);
  freeList_.push_back(wrapper);
  if (freeList_.size() > 2 * kInitialCount) {
    for (uint32_t i = 0; i < kGrowStep && !freeList_.empty(); ++i) {
      FreeWrapper(freeList_.back());
      freeList_.pop_back();
      --allocatedCount_;
    }
  }
}

}  // namespace krtp

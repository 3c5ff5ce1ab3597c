#include "krtp/base/buffer_pool.h"

#include <algorithm>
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
    PushIdle(wrapper);
    ++allocatedCount_;
  }
}

BufferPool::~BufferPool() {
  if (allocatedCount_ != idleCount_) {
    KRTP_LOG(kLogError, "lost %u packets!!!", static_cast<unsigned>(allocatedCount_ - idleCount_));
  }
  while (BufferWrapper* wrapper = PopIdleFront()) FreeWrapper(wrapper);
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
}

BufferWrapper* BufferPool::PopIdleFront() {
  BufferWrapper* wrapper = idleHead_;
  if (wrapper == nullptr) return nullptr;
  idleHead_ = wrapper->nextIdle;
  if (idleHead_ != nullptr) {
    idleHead_->prevIdle = nullptr;
  } else {
    idleTail_ = nullptr;
  }
  wrapper->nextIdle = nullptr;
  --idleCount_;
  return wrapper;
}

BufferWrapper* BufferPool::PopIdleBack() {
  BufferWrapper* wrapper = idleTail_;
  if (wrapper == nullptr) return nullptr;
  idleTail_ = wrapper->prevIdle;
  if (idleTail_ != nullptr) {
    idleTail_->nextIdle = nullptr;
  } else {
    idleHead_ = nullptr;
  }
  wrapper->prevIdle = nullptr;
  --idleCount_;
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
  return idleCount_;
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
    const uint32_t grow = std::min(maxCount_ - allocatedCount_, kGrowStep);
    for (uint32_t i = 0; i < grow; ++i) {
      BufferWrapper* wrapper = NewWrapper();
      if (wrapper == nullptr) break;
      PushIdle(wrapper);
      ++allocatedCount_;
    }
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
  if (idleCount_ > 2 * kInitialCount) {
    for (uint32_t i = 0; i < kGrowStep; ++i) {
      BufferWrapper* idle = PopIdleBack();
      if (idle == nullptr) break;
      FreeWrapper(idle);
      --allocatedCount_;
    }
  }
}

}  // namespace krtp

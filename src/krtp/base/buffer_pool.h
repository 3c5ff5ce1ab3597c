#pragma once
// The connection's pool of packet records. Every layer shares a packet through its BufferWrapper, whose
// reference count is guarded by the lock of the stream that took it; the last reference gives it back.
// External memory (when the engine sets it) changes only where the records come from: reuse and the cap
// are the same either way.
#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "krtp/base/holdings.h"
#include "krtp/base/krtp_base.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp {

constexpr int kMaxStreams = 64;

class BufferPool;

class BufferWrapper {
 public:
  RtpPacket* m_buffer = nullptr;
  BufferPool* pool = nullptr;
  CriticalSection* lock = nullptr;
  int32_t refCount = 0;
  bool external = false;  // the record came from the external allocator

  // Takes one reference.
  void AddRef();
  // Drops one reference; the last one returns the wrapper to its pool.
  void Release();
};

// One counted reference on a wrapper, dropped when the holder goes.
class PacketRef {
 public:
  PacketRef() = default;
  explicit PacketRef(BufferWrapper* wrapper) : wrapper_(wrapper) {
    if (wrapper_ != nullptr) wrapper_->AddRef();
  }
  PacketRef(PacketRef&& other) noexcept : wrapper_(std::exchange(other.wrapper_, nullptr)) {}
  PacketRef& operator=(PacketRef&& other) noexcept {
    if (this != &other) {
      reset();
      wrapper_ = std::exchange(other.wrapper_, nullptr);
    }
    return *this;
  }
  PacketRef(const PacketRef&) = delete;
  PacketRef& operator=(const PacketRef&) = delete;
  ~PacketRef() { reset(); }

  void reset() {
    if (wrapper_ != nullptr) std::exchange(wrapper_, nullptr)->Release();
  }
  BufferWrapper* get() const { return wrapper_; }
  RtpPacket& operator*() const { return *wrapper_->m_buffer; }
  RtpPacket* operator->() const { return wrapper_->m_buffer; }
  explicit operator bool() const { return wrapper_ != nullptr; }

 private:
  BufferWrapper* wrapper_ = nullptr;
};

// Packets in sequence order, each held by one reference.
using PacketList = std::vector<PacketRef>;

class BufferPool : public CriticalSection {
 public:
  static constexpr uint32_t kInitialCount = 500;
  static constexpr uint32_t kGrowStep = 100;
  static constexpr uint32_t kDefaultMaxCount = 5000;
  static constexpr uint32_t kPerStreamCount = 5000;

  BufferPool();
  ~BufferPool() override;

  // A wrapper with no reference and the slot's lock, or null when the pool is at its cap or memory ran out.
  BufferWrapper* AcquireBuffer(uint32_t slot);
  // Acquires and takes the caller's reference in one step.
  PacketRef Acquire(uint32_t slot);
  void ReleaseBuffer(BufferWrapper* wrapper);

  // Creates the slot's lock when the slot is first taken by a stream.
  CriticalSection* StreamLock(uint32_t slot);
  void SetMaxCount(uint32_t count);

  uint32_t allocatedCount() const { return allocatedCount_; }
  uint32_t maxCount() const { return maxCount_; }
  uint32_t freeCount();
  // The counts and the cap, read together.
  void GetHoldings(KrtpHoldings& holdings);

 private:
  BufferWrapper* NewWrapper();
  void FreeWrapper(BufferWrapper* wrapper);

  std::list<BufferWrapper*> freeList_;
  std::unique_ptr<CriticalSection> streamLocks_[kMaxStreams];
  uint32_t allocatedCount_ = 0;
  uint32_t maxCount_ = kDefaultMaxCount;
};

}  // namespace krtp

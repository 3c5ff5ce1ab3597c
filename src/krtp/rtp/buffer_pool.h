#pragma once
// The connection's pool of packet records. Every layer shares a packet through its BufferWrapper, whose
// reference count is guarded by the lock of the stream that took it; the last reference gives it back.
// Records and their wrappers come in blocks, one allocation per growth step: from the engine's allocator when
// it has set one, else from the system. A block goes back, to the allocator it came from, once all its packets
// are idle and the pool holds too many idle ones; reuse and the cap are the same either way.
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "krtp/base/holdings.h"
#include "krtp/base/krtp_base.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp {

constexpr int kMaxStreams = 64;

class BufferPool;
struct BufferSlab;

class BufferWrapper {
 public:
  RtpPacket* m_buffer = nullptr;
  BufferPool* pool = nullptr;
  CriticalSection* lock = nullptr;
  int32_t refCount = 0;
  BufferSlab* slab = nullptr;  // the block this wrapper and its record sit in
  // Links of the pool's idle list, so that handing a packet back and out again takes no memory.
  BufferWrapper* prevIdle = nullptr;
  BufferWrapper* nextIdle = nullptr;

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
// A run of a list's packets, looked at in place.
using PacketSpan = std::span<const PacketRef>;

class BufferPool : public CriticalSection {
 public:
  static constexpr uint32_t initialCount = 500;
  static constexpr uint32_t growStep = 100;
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
  // Adds up to `count` idle packets in one block of wrappers and records, taken with one allocation.
  void Grow(uint32_t count);
  // Gives back a block whose packets are all idle, to the allocator it came from.
  void FreeSlab(BufferSlab* slab);
  void PushIdle(BufferWrapper* wrapper);
  void Unlink(BufferWrapper* wrapper);
  BufferWrapper* PopIdleFront();
  BufferWrapper* PopIdleBack();

  // Blocks of packets, each taken whole: a connection's packets are made and freed on the threads of its
  // streams, and one by one they would stay spread over those threads' arenas.
  std::vector<BufferSlab*> slabs_;
  uint32_t idleSlabs_ = 0;  // blocks none of whose packets is out

  // Idle wrappers, oldest first.
  BufferWrapper* idleHead_ = nullptr;
  BufferWrapper* idleTail_ = nullptr;
  uint32_t idleCount_ = 0;
  std::unique_ptr<CriticalSection> streamLocks_[kMaxStreams];
  uint32_t allocatedCount_ = 0;
  uint32_t maxCount_ = kDefaultMaxCount;
};

}  // namespace krtp

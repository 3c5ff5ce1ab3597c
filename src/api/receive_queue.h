#pragma once
// The receive queue of an external-receive decoder: the application's packet call copies the packet into
// a ring of fixed buffers and returns at once; the receive thread hands the packets to the engine, RTCP
// before RTP. One producer (the application, under the API lock) and one consumer at a time. The
// "RecvingThread" threads serve every running queue of the process in turn: one while deliveries are short,
// another for the rest while one queue's delivery is held (an application hook, a lock of its channel).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "system_wrappers/large_block.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/serving_threads.h"

namespace ovx_engine {
class ViENetwork;
}  // namespace ovx_engine

namespace ovx_api {

inline constexpr int32_t kQueueThreadCreateFailed = static_cast<int32_t>(0xFFF00001u);
inline constexpr int32_t kQueueThreadStartFailed = static_cast<int32_t>(0xFFF00002u);
inline constexpr int32_t kQueueNotRunning = static_cast<int32_t>(0xFFF00003u);
inline constexpr int32_t kQueueNotStarted = static_cast<int32_t>(0xFFF00004u);
inline constexpr int32_t kQueueRtpOnRtcpOnly = static_cast<int32_t>(0xFFF00005u);
inline constexpr int32_t kQueueClosing = static_cast<int32_t>(0xFFF00006u);

// Repeated RTP delivery failures, counted for the whole process so that a stream the engine keeps refusing
// writes a line now and then instead of one a packet. A new result is written at once and starts the count at
// 1; the same result again raises the count, and the count line is written at most once every 3 ms.
class RepeatedFailureLog {
 public:
  enum class Line { kNone, kFirst, kCount };
  static constexpr int64_t kCountLineIntervalMs = 3;

  // Notes one failure at now_ms; count receives the repetitions of this result so far.
  Line Note(int32_t result, int64_t now_ms, uint32_t& count);

 private:
  int32_t last_ = 0;
  uint32_t count_ = 0;
  bool counted_line_ = false;
  int64_t last_count_line_ms_ = 0;
};

class ViENetworkInputImpl : private ovx_engine::ServingThreads::Member {
 public:
  static constexpr uint32_t kPacketBytes = 2000;
  static constexpr uint32_t kRtcpItems = 30;
  static constexpr uint32_t kInitialRtpItems = 256;
  // The RTP ring counts kInitialRtpItems from the start but commits its buffers from a block of this many,
  // adding blocks as packets wait in it: a queue that its thread keeps empty needs no more than these.
  static constexpr uint32_t kFirstRtpBlockItems = 16;
  static constexpr uint32_t kGrowthItems = 128;
  static constexpr uint32_t kMaxRtpItems = 2000;

  // owner is the decoder handle, named in the log lines.
  ViENetworkInputImpl(const void* owner, int32_t channel_id, bool rtcp_only, ovx_engine::ViENetwork* network);
  ~ViENetworkInputImpl();
  ViENetworkInputImpl(const ViENetworkInputImpl&) = delete;
  ViENetworkInputImpl& operator=(const ViENetworkInputImpl&) = delete;

  // A delivery held this long lets the other queues' packets go on another thread.
  static constexpr uint32_t kStalledDeliveryMs = 50;

  // Empties the rings and joins the queues that the receive threads serve, starting the first thread for
  // the first one; 0 when the queue is started already.
  int32_t Start();
  // Leaves the receive threads once this queue's own delivery in progress has ended (never another's); the
  // last queue to leave stops them.
  int32_t Stop();
  // Copies one packet (at most kPacketBytes, checked by the caller) into its ring. A ring that has to be
  // emptied restarts the queue; when that fails the packet is refused with the start's code.
  int32_t InputPkt(const uint8_t* data, uint32_t length, bool rtcp);

  // Started by its owner: served, or waiting for the restart that the next packet tries again.
  bool running() const { return running_.load() || restart_pending_.load(); }
  // Packets whose delivery threw, dropped so that the queue goes on.
  uint64_t dropped() const { return dropped_.load(); }
  // Whether a receive thread runs, which one does while any queue is started.
  static bool thread_running();
  static size_t threads();
  // Items the RTP ring counts, and those of them with a buffer; read by the application's thread.
  uint32_t rtp_items() const { return rtp_.size(); }
  uint32_t rtp_committed() const { return rtp_.committed(); }

 private:
  struct Item {
    uint8_t* buffer = nullptr;  // kPacketBytes in its block's store
    uint32_t length = 0;
    std::atomic<bool> occupied{false};
    std::atomic<Item*> next{nullptr};
  };
  // The items of one allocation step and their packet stores, each in one block: a ring is made on the
  // application's thread and freed on another, and its store is taken from the system and given back to it
  // whole, so that no arena keeps hundreds of small blocks of a deleted decoder.
  struct Block {
    struct FreeStore {
      void operator()(uint8_t* store) const { ovx_engine::LargeBlockFree(store); }
    };
    explicit Block(uint32_t count);  // throws std::bad_alloc
    std::unique_ptr<Item[]> items;
    std::unique_ptr<uint8_t[], FreeStore> store;
    uint32_t count;
  };
  class Ring {
   public:
    // A ring of `items`, of which the first `committed` have their buffers at once.
    Ring(uint32_t items, uint32_t committed);
    // Items the ring counts, whose buffers may not all be committed yet.
    uint32_t size() const { return size_; }
    uint32_t committed() const { return committed_; }
    // Full when the producer would write onto what the consumer has not read. The RTCP ring uses every item:
    // the producer's item is free once the consumer has let it go, whatever position the consumer is seen at.
    bool FullForRtcp() const {
      return write_.load(std::memory_order_relaxed)->occupied.load(std::memory_order_acquire);
    }
    // The RTP ring keeps one item free, so that growth can go in after the producer's item: the item in front
    // of the consumer's position is free.
    bool FullForRtp() const {
      return write_.load(std::memory_order_relaxed)->next.load(std::memory_order_acquire) ==
             read_.load(std::memory_order_acquire);
    }
    void Put(const uint8_t* data, uint32_t length);
    Item* Peek() const {
      Item* read = read_.load(std::memory_order_relaxed);
      return read->occupied.load(std::memory_order_acquire) ? read : nullptr;
    }
    void Pop();
    // Inserts up to `count` new items after the producer's position; the number added (0 when memory is out).
    // The count grows only past what it counted already.
    uint32_t Grow(uint32_t count);
    void Reset();

   private:
    Item* first() const { return &blocks_.front().items[0]; }

    std::vector<Block> blocks_;
    uint32_t size_ = 0;
    uint32_t committed_ = 0;
    std::atomic<Item*> write_;  // moved by the producer
    std::atomic<Item*> read_;   // moved by the consumer
  };

  Round Serve() override;  // one round: no work when both rings were empty; no timed work
  // Hands one packet to the engine; an exception drops it (counted) rather than retrying it forever.
  int32_t Deliver(const Item& item, bool rtcp);
  int32_t RestartLocked();
  int32_t StartLocked();
  void StopLocked();

  const void* const owner_;
  const int32_t channel_id_;
  const bool rtcp_only_;
  ovx_engine::ViENetwork* const network_;
  ovx_engine::Mutex control_;  // start, stop and growth
  ovx_engine::Mutex input_;    // packet input and destruction
  Ring rtp_;
  Ring rtcp_;
  std::atomic<bool> running_{false};          // served by the receive threads
  std::atomic<bool> restart_pending_{false};  // a restart could not start the queue again
  std::atomic<uint64_t> dropped_{0};
  bool closing_ = false;
};

}  // namespace ovx_api

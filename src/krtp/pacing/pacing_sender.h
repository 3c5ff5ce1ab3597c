#pragma once
// The connection's pacer: five priority queues, each drained once a millisecond within the bandwidth of the
// streams of its priority, checked over the last 10 ms, the last 100 ms windows and the last second. Every
// packet it hands out gets the bandwidth element's send time and byte count stamped in, and every first
// transmission goes on to the NACK store for later resends.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "krtp/base/holdings.h"
#include "krtp/base/krtp_base.h"
#include "krtp/base/ring.h"
#include "krtp/krtp_interface.h"
#include "krtp/rtp/buffer_pool.h"

// The status record of NotifyPacingStatus: the connection's target bandwidth and queued bytes, and per
// enabled stream in slot order its id, bandwidth and queued bytes.
constexpr uint32_t kKrtpMaxStreams = 64;

struct KrtpPacingStreamStatus {
  uint32_t streamId = 0;
  uint32_t bandwidth = 0;
  uint32_t cachedBytes = 0;
};

struct KrtpPacingStatus {
  uint32_t connectionId = 0;
  uint32_t targetBandwidth = 0;
  uint32_t cachedDataBytes = 0;
  uint32_t count = 0;
  KrtpPacingStreamStatus entries[kKrtpMaxStreams];
};

// The record of NotifyStreamCacheCleared.
struct KrtpStreamClearedInfo {
  uint32_t streamId = 0;
  uint32_t cleared = 0;
};

namespace krtp {

// Called by the pacer after it has sent a packet for the first time, so the stream can keep it for resends.
// The callee takes its own reference when it keeps one.
class NackPacketEnqueueCallback {
 public:
  virtual ~NackPacketEnqueueCallback() = default;
  virtual void EnqueueNackPacket(BufferWrapper* packet) = 0;
};

constexpr uint32_t kPacingPriorities = 5;
constexpr uint32_t kDefaultStreamPriority = 2;

// The pacer's figures of one stream.
struct PacerStreamRates {
  uint32_t sendBitrate = 0;
  uint32_t inNormal = 0;
  uint32_t inFec = 0;
  uint32_t inRetransmit = 0;
  uint32_t outNormal = 0;
  uint32_t outFec = 0;
  uint32_t outRetransmitted = 0;
  uint32_t cachedBytes = 0;
};
struct PacerStreamFrames {
  uint32_t frameRate = 0;
  uint32_t totalFrames = 0;
  uint32_t keyFrames = 0;
  uint32_t layer1Frames = 0;
  uint32_t layer0Frames = 0;
  uint32_t reserved = 0;
  uint64_t maxDelay = 0;
  uint64_t avgDelay = 0;
};

// What a queue's budget tests read; the pacer owns it under its lock and hands each tick a copy.
struct PacingQueueConfig {
  bool enabled = false;
  bool main = true;
  bool bandwidthReached = true;
  uint32_t mode = 1;
  uint32_t bandwidth = 2500;
  float ratio10 = 1.0f;
  float ratio100 = 1.0f;
  float ratio1000 = 1.0f;
  float IDRratio = 1.0f;
};

class PacingSender;

class PriorityQueue {
 public:
  static constexpr uint32_t kMaxHistory = 200;
  static constexpr uint64_t kSampleMs = 10;

  explicit PriorityQueue(PacingSender& owner) : owner_(owner) {}
  PriorityQueue(const PriorityQueue&) = delete;
  PriorityQueue& operator=(const PriorityQueue&) = delete;

  void AppendNormal(PacketRef packet);
  void AppendRetransmission(PacketRef packet);
  // Sends from the queue until its budget or its lists are exhausted.
  void Process(const PacingQueueConfig& config);
  // Takes out the packets of `slot`; with `spareTimestamp`, those of that frame stay. The removed
  // packets are returned so that their references are dropped outside the queue locks.
  // The caller holds both list locks.
  void RemoveSlotPacketsLocked(uint32_t slot, bool spare, uint32_t spareTimestamp, std::vector<PacketRef>& removed);
  void LockLists() {
    lock1_.Lock();
    lock0_.Lock();
  }
  void UnlockLists() {
    lock0_.Unlock();
    lock1_.Unlock();
  }

  // Packets in both lists.
  size_t queuedCount();

  // Budget state, for tests.
  float rate() const { return rate_; }
  size_t historySize() const { return history_.size(); }

 private:
  struct Sample {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t bytes = 0;
  };
  // The newest kMaxHistory samples, newest first, in fixed room: a new one takes the place of the oldest.
  class SampleRing {
   public:
    class Iterator {
     public:
      Iterator(const SampleRing& history, uint32_t index) : history_(&history), index_(index) {}
      const Sample& operator*() const { return history_->samples_[(history_->newest_ + index_) % kMaxHistory]; }
      Iterator& operator++() {
        ++index_;
        return *this;
      }
      bool operator!=(const Iterator& other) const { return index_ != other.index_; }

     private:
      const SampleRing* history_;
      uint32_t index_;
    };
    void push_front(const Sample& sample) {
      newest_ = (newest_ + kMaxHistory - 1) % kMaxHistory;
      samples_[newest_] = sample;
      if (size_ < kMaxHistory) ++size_;
    }
    const Sample& front() const { return samples_[newest_]; }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, size_); }

   private:
    std::array<Sample, kMaxHistory> samples_{};
    uint32_t newest_ = 0;
    uint32_t size_ = 0;
  };

  void SampleHistory(uint64_t now);
  void UpdateRate(const PacingQueueConfig& config, uint64_t now, bool isKey);
  bool IsOverBudget(const PacingQueueConfig& config, uint64_t now, bool isKey);
  bool IsOverWindowBudget(uint32_t windowMs, float rate, float ratio100) const;
  PacketRef PopCandidate(bool* fromRetransmission, uint32_t* generation);
  void PushBack(PacketRef packet, bool fromRetransmission);

  PacingSender& owner_;
  CriticalSection lock0_;  // the normal list
  CriticalSection lock1_;  // the retransmission list
  Ring<PacketRef> normal_;
  Ring<PacketRef> retransmission_;
  // Touched by the process thread only.
  uint64_t lastSampleTime_ = 0;
  uint32_t sampleBytes_ = 0;
  float rate_ = 2500.0f;
  int32_t previousRate_ = 0;
  uint64_t rateRefTime_ = 0;
  SampleRing history_;
};

class PacingSender {
 public:
  PacingSender(uint32_t connectionId, NackPacketEnqueueCallback* nackStore, const Clock& clock);
  ~PacingSender();
  PacingSender(const PacingSender&) = delete;
  PacingSender& operator=(const PacingSender&) = delete;

  void SetInitParam(const KrtpPacingParams& params);
  void SetPacingPriorityParams(uint32_t priority, const KrtpPacingPriorityParams& params);
  int32_t RegisterOutputCallback(ConnectionOutputCallback* callback) {
    output_.store(callback);
    return 0;
  }
  void RegisterNotifyCallback(ConnectionNotifyCallback* callback) { notify_.store(callback); }

  // Brings a slot in or out. Whatever the slot still has queued is dropped either way, so that a deleted
  // stream's packets neither go out nor count against the stream that takes the slot next.
  void SetStreamEnabled(uint32_t slot, const KrtpPacketIds& ids, bool enabled);
  void SetStreamBandwidth(uint32_t slot, uint32_t bandwidth);
  void SetStreamPriority(uint32_t slot, int32_t priority, bool isMain);

  void InputPacket(BufferWrapper* wrapper);
  void EnqueuePacket(BufferWrapper* wrapper);
  void SendPacketDirectly(BufferWrapper* wrapper);
  void ClearStreamCache(uint32_t slot, bool clearCache, bool clearStream);

  // One pacing tick.
  void Process();

  void GetStreamStatistics(uint32_t slot, PacerStreamRates& rates, PacerStreamFrames& frames);
  // Totals of the whole connection into the first words of its send record; the rest is left alone.
  void GetSendStatistics(KrtpSendNetInfo& info);
  // Adds the queued packets and the cached bytes.
  void GetHoldings(KrtpHoldings& holdings);

  uint32_t connectionId() const { return connectionId_; }
  PriorityQueue& queue(uint32_t priority) { return *queues_[priority]; }

 private:
  friend class PriorityQueue;

  struct Slot {
    bool enabled = false;
    uint32_t connectionId = kNoId;
    uint32_t streamId = kNoId;
    uint32_t bandwidth = 0;
    uint32_t cachedBytes = 0;
    bool clearStream = false;
    bool clearCache = false;
    std::atomic<uint32_t> sendingTimestamp{0};
    uint32_t priority = kDefaultStreamPriority;
    uint32_t generation = 0;  // counts SetStreamEnabled calls; a packet taken out before one is stale
    uint32_t framesInPeriod = 0;
    uint32_t delaySum = 0;
    uint32_t sendBitrate = 0;
    uint32_t frameRate = 0;
    uint32_t totalFrames = 0;
    uint32_t keyFrames = 0;
    uint32_t layer1Frames = 0;
    uint32_t layer0Frames = 0;
    uint64_t periodStart = 0;
    uint64_t maxDelay = 0;
    uint64_t avgDelay = 0;
    // Cumulative.
    uint32_t inNormal = 0;
    uint32_t inFec = 0;
    uint32_t inRetransmit = 0;
    uint32_t outNormal = 0;
    uint32_t outFec = 0;
    uint32_t outRetransmitted = 0;
    // Reset by every statistics record.
    uint32_t periodInNormal = 0;
    uint32_t periodInFec = 0;
    uint32_t periodBytes = 0;
  };

  void UpdateQueueBandwidths();
  PacingQueueConfig QueueConfig(uint32_t priority);
  uint32_t SlotGeneration(uint32_t slot);
  void SubtractCached(uint32_t slot, uint32_t length, bool fromSlot);
  void SendRtpPacket(PacketRef packet, bool fromRetransmission, uint32_t generation);
  void StampBandwidthElement(RtpPacket& packet, uint64_t now);
  void UpdateSendStatistics(const RtpPacket& packet, bool fromRetransmission, uint64_t now);
  void UpdateFrameDelayStatistics(Slot& slot, uint8_t layerId, uint64_t delay, uint64_t now);
  void RecordStatistics(uint64_t now);
  void NotifyProcess();
  void ClearStreamPackets(uint32_t slot, bool spareHead);

  const uint32_t connectionId_;
  NackPacketEnqueueCallback* const nackStore_;
  const Clock& clock_;
  const LogContext context_;
  std::atomic<ConnectionOutputCallback*> output_{nullptr};
  std::atomic<ConnectionNotifyCallback*> notify_{nullptr};

  // The pacer lock: slots, totals, queue configurations and statistics. Taken after a queue lock.
  CriticalSection lock_;
  std::array<Slot, kMaxStreams> slots_;
  std::array<PacingQueueConfig, kPacingPriorities> queueConfigs_;
  std::atomic<bool> pacingEnabled_{true};
  uint32_t pacingBandwidth_ = 0;
  uint32_t notifyInterval_ = 500;
  uint64_t lastNotifyTime_ = 0;
  uint32_t totalBandwidth_ = 0;
  uint32_t cachedBytesTotal_ = 0;
  uint64_t bweByteCounter_ = 0;
  uint32_t bweSequence_ = 0;
  uint32_t packetsSent_ = 0;
  uint64_t totalBytesSent_ = 0;
  uint32_t sendBitrate_ = 0;
  uint32_t bytesSinceBitrate_ = 0;
  uint64_t lastBitrateTime_ = 0;
  uint64_t lastStatisticsTime_ = 0;

  std::array<std::unique_ptr<PriorityQueue>, kPacingPriorities> queues_;
};

// Offset in `packet` of the bandwidth element's first data byte, found by walking the one-byte extension
// block; 0 when the packet carries none.
uint32_t FindBandwidthElementData(const RtpPacket& packet);

}  // namespace krtp

#pragma once
// The sending stream's store of what it sent, and its answer to the peer's NACKs: each requested packet is
// resent when it can still help, no sooner than a round trip after its last resend, within a share of the
// bandwidth and within a share of what the stream first sent over the last second that the loss the peer
// reports sets.
//
// Threads: InputPacket on the process thread as the pacer sends; ResendArqPacket on the RTCP receive path.
// The incoming list and the history have a lock each and are never held together: the send path only
// appends, so it never waits for a request being served.
#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <mutex>
#include <random>
#include <unordered_map>

#include "krtp/base/krtp_base.h"
#include "krtp/base/ring.h"
#include "krtp/krtp_interface.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/raw_packet.h"
#include "rtp_common/resend_budget.h"
#include "system_wrappers/mutex.h"

namespace krtp {

struct NackResponseCounters {
  uint32_t requestCount = 0;
  uint32_t resendCount = 0;
  uint32_t staleCount = 0;  // kept in the statistics' layout; no request is refused as stale
  uint32_t notFoundCount = 0;
  uint32_t timeoutCount = 0;
  uint32_t tooManyCount = 0;
  uint32_t tooSoonCount = 0;
};

class NackResponse {
 public:
  static constexpr uint32_t kDefaultTimeoutMs = 1000;

  NackResponse(LogContext context, const Clock& clock, uint32_t randomSeed);
  ~NackResponse();
  NackResponse(const NackResponse&) = delete;
  NackResponse& operator=(const NackResponse&) = delete;

  void SetDeliverCallback(PacketDeliverCallback* callback) { deliver_ = callback; }
  int32_t SetParams(uint32_t timeoutMs, uint32_t streamType);
  void UpdateRtt(uint32_t rttMs, uint32_t availBwKbps);
  // Keeps a reference on a packet that has just been sent.
  void InputPacket(BufferWrapper* packet);
  // The peer's report about our stream: what it lost of it opens the resend budget.
  void NoteReport(uint8_t fractionLost);
  // Serves one request; 0 when every number listed was served, -1 when one could not be (no longer held, too
  // old to help) or the resend budget stopped the request.
  int32_t ResendArqPacket(const uint16_t* list, uint32_t count, float lossRate, bool useLtrf, uint64_t ltrfRefMs,
                          ovx_rtp::ResendBudget::Asker asker = ovx_rtp::ResendBudget::Asker::kPeer);
  NackResponseCounters GetStatistics() const;
  // Packets held for resends, those not yet moved into the history included.
  uint32_t storedCount() const;
  uint32_t timeoutMs() const { return timeoutMs_; }

 private:
  void MoveAndTrim(uint64_t now);
  bool BeDropped(const RtpPacket& packet, float lossRate, bool useLtrf, uint64_t ltrfRefMs, uint64_t now);
  // -1: the budget stops the request; -2: this packet is too old to help; otherwise *resend tells whether it
  // goes again.
  int32_t ChooseToResendArqPkt(const RtpPacket& packet, bool* resend, uint64_t now);
  void RecordStatistics(uint64_t now);

  LogContext context_;
  const Clock& clock_;
  PacketDeliverCallback* deliver_ = nullptr;

  mutable ovx_engine::Mutex incomingLock_;
  Ring<PacketRef> incoming_;
  mutable ovx_engine::Mutex historyLock_;
  Ring<PacketRef> history_;
  // What the incoming list held, taken over in one swap; its store goes back to the incoming list the next time.
  Ring<PacketRef> moving_;
  // The index's nodes come from a pool of its own, so that a packet sent costs no memory once the history has
  // been as long as it gets; the pool is kept until the stream goes.
  std::pmr::unsynchronized_pool_resource indexPool_;
  std::pmr::unordered_map<uint16_t, BufferWrapper*> index_{&indexPool_};

  std::atomic<uint32_t> timeoutMs_{kDefaultTimeoutMs};
  std::atomic<uint32_t> rttMs_{0};
  std::atomic<uint32_t> availBwKbps_{0};
  std::atomic<uint32_t> streamType_{1};
  // A key frame went out at this time: the budget window restarts there (applied by the request path).
  std::atomic<uint64_t> budgetRestartMs_{0};
  // Resends within what was first sent over the last second; a leaf lock of its own, since first
  // sends come in under neither list lock.
  mutable ovx_engine::Mutex budgetLock_;
  ovx_rtp::ResendBudget sendRateBudget_;
  uint32_t arqBytes_ = 0;
  uint64_t arqWindowStartMs_ = 0;
  uint64_t lastStatsMs_ = 0;
  NackResponseCounters counters_;
  std::minstd_rand random_;
};

}  // namespace krtp

#pragma once
// Measures the path from received RTP packets: arrival against send intervals give a relative one-way
// delay and a delay-variation jitter, sequence gaps a map of losses with their repair, and the bits a
// receive rate and (through the sender's byte counter) the sender's rate. Per-packet work goes into rings
// of 50 ms samples; every half second to second an update period condenses them into 24-entry histories
// (index 0 newest) that the bandwidth estimation reads.
//
// With the stream flag set packets are ordered by their RTP sequence number; without it by the sequence
// of the bandwidth element, which the sending pacer stamps on every packet of the connection.
#include <array>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <span>
#include <vector>

#include "krtp/base/krtp_base.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp {

constexpr int kHistoryLength = 24;

template <class T>
using History = std::array<T, kHistoryLength>;

// What the receive statistics of a stream show of its path.
struct NetStatisticsRecord {
  uint64_t totalBits = 0;
  uint32_t totalPackets = 0;
  uint32_t recvBitrate = 0;
  uint32_t lostRate = 0;
  uint32_t jitter = 0;
  uint32_t totalLost = 0;
  uint32_t maxGapInSecond = 0;
};

class NetStatistics {
 public:
  static constexpr uint32_t kSampleMs = 50;
  static constexpr uint32_t kSamples = 300;
  static constexpr uint32_t kRateWindows = 30;
  static constexpr uint32_t kMaxNetJitterMs = 5000;
  // A gap lists at most its newest kMaxGapEntries missing packets, and the map holds at most
  // kMaxLossEntries, so that a peer's sequence jumps cost bounded time and memory.
  static constexpr size_t kMaxGapEntries = 1024;
  static constexpr size_t kMaxLossEntries = 4096;

  NetStatistics(const Clock& clock, LogContext context, bool isStream);
  virtual ~NetStatistics();
  NetStatistics(const NetStatistics&) = delete;
  NetStatistics& operator=(const NetStatistics&) = delete;

  virtual void IncomingPacket(uint64_t arrivalMs, const RtpHeader& header);
  // Closes an update period when one is due; true when it did.
  virtual bool Process();
  virtual void Reinit();

  void SetDataChannel(bool on);
  uint32_t GetJitter();
  void GetNetStatistics(NetStatisticsRecord& record);
  // Passes on the candidates a NACK may ask for: a fresh loss is held back until it is older than the
  // net jitter (at most 300 ms), so that reordering does not cause resends.
  void FilterNackList(std::span<const uint16_t> candidates, std::vector<uint16_t>& out);

  // State for tests and the estimators.
  const History<int32_t>& aveDelayHistory() const { return aveDelay_; }
  const History<uint32_t>& lostRateHistory() const { return lostRate_; }
  const History<uint32_t>& recvBRHistory() const { return recvBR_; }
  const History<uint32_t>& sendBRHistory() const { return sendBR_; }
  size_t lossEntryCount();
  bool abnormal() const { return abnormal_; }

 protected:
  struct LossEntry {
    uint16_t sequence = 0;
    uint8_t nackCount = 0;
    uint32_t lastSequence = 0;
    uint32_t detectTime = 0;
    uint32_t lastNackTime = 0;
    uint32_t sendTime = 0;
    bool nacked = false;
  };

  virtual void ResetHistory();
  virtual void ResetAbnormal();
  virtual void UpdateNetStatistics();
  virtual void ShiftHistory();
  bool IsNeedUpdate(uint64_t now);

  uint64_t Now() const { return NowMs(clock_); }
  // Loss entries detected within the loss window; `notNacked` those never repaired by a resend.
  uint32_t CountLostInWindow(uint32_t* notNacked);

  const Clock& clock_;
  const LogContext context_;
  const bool isStream_;
  CriticalSection lockA_;  // the packet path, the update decision and the histories
  CriticalSection lockB_;  // the loss map

  // Newest in-order packet.
  uint32_t lastSendTime_ = 0;
  uint32_t lastArrivalTime_ = 0;
  uint16_t lastSequence_ = 0;
  int64_t lastExtSequence_ = 0;  // the same, unwrapped: the loss map's key
  int32_t relativeDelay_ = 0;
  bool started_ = false;

  uint64_t totalBits_ = 0;
  uint32_t totalPackets_ = 0;
  uint64_t periodBits_ = 0;
  uint32_t periodPackets_ = 0;
  uint32_t periodLost_ = 0;
  uint32_t updateInterval_ = 0;
  uint64_t lastUpdateTime_ = 0;

  // 50 ms sampler and its rings.
  uint32_t lastSampleTime_ = 0;
  uint32_t samplePackets_ = 0;
  int64_t sampleDelaySum_ = 0;
  int64_t sampleClippedSum_ = 0;
  uint32_t samplePosition_ = 0;
  std::array<uint32_t, kSamples> ringPackets_{};
  std::array<uint32_t, kSamples> ringDuration_{};
  std::array<int64_t, kSamples> ringDelaySum_{};
  std::array<int64_t, kSamples> ringClippedSum_{};
  std::array<uint32_t, kSamples> ringByteCounter_{};
  std::array<uint32_t, kSamples> ringSendTime_{};

  bool bwePresent_ = false;
  uint32_t newestSendTime_ = 0;
  uint32_t newestByteCounter_ = 0;
  uint32_t lossWindowMs_ = 0;
  uint32_t receivedInLossWindow_ = 0;

  // Net jitter.
  uint32_t jitterLastSend_ = 0;
  uint32_t jitterLastArrival_ = 0;
  uint32_t jitterPeriodStart_ = 0;
  uint32_t jitterMax_ = 0;
  uint32_t jitterSmoothed_ = 0;
  uint32_t netJitter_ = 0;
  std::array<uint32_t, 50> variations_{};
  uint32_t variationPosition_ = 0;
  std::array<uint32_t, 100> spreads_{};
  uint32_t spreadPosition_ = 0;

  // Receive-rate windows.
  uint64_t windowBits_ = 0;
  uint32_t windowPackets_ = 0;
  uint32_t windowStart_ = 0;
  uint32_t windowLast_ = 0;
  std::array<uint32_t, kRateWindows> windowRates_{};
  std::array<uint32_t, kRateWindows> windowTimes_{};
  uint32_t periodRecvRate_ = 0;
  uint32_t maxRecvRate_ = 50000;

  // Update histories.
  History<uint32_t> jitter_{};
  History<int32_t> aveDelay_{};
  History<int32_t> curdelay_{};
  History<uint32_t> receivedPackets_{};
  History<uint32_t> lostPackets_{};
  History<uint64_t> receivedBits_{};
  History<uint32_t> interval_{};
  History<uint32_t> lostRate_{};
  History<uint32_t> longTermLostRate_{};
  History<uint32_t> sendBR_{};
  History<uint32_t> recvBR_{};
  History<uint32_t> maxRecvBR_{};

  bool abnormal_ = false;
  uint32_t abnormalCount_ = 0;
  bool dataChannel_ = false;
  bool stickyDataChannel_ = false;

  uint32_t totalLost_ = 0;
  uint32_t maxGapInSecond_ = 0;
  uint64_t gapSecondStart_ = 0;

  // Keyed by the unwrapped sequence, newest first. Entries are made on the network thread and may be dropped on
  // the one that reads the statistics: their nodes come from this object's own pool and go back to it, so that
  // no thread's arena keeps them. Its chunks stay under the C library's mapping threshold, which a larger
  // chunk freed would raise for the whole process.
  std::pmr::unsynchronized_pool_resource lossNodes_{std::pmr::pool_options{.max_blocks_per_chunk = 1024}};
  std::pmr::map<int64_t, LossEntry, std::greater<int64_t>> lossMap_{&lossNodes_};

 private:
  void IncomingFirstPacket(uint64_t arrivalMs, const RtpHeader& header, uint16_t sequence);
  void ClearSampler();
  void ClearJitter();
  void UpdateRecvRateWindow(uint32_t arrival, uint32_t bits);
  bool UpdateLostPacketMap(uint32_t arrival, const RtpHeader& header, uint16_t sequence, int32_t interval);
  void UpdateDelaySample(uint32_t arrival, const RtpHeader& header, uint16_t sequence, int32_t interval,
                         bool retransmission);
  void UpdateNetJitter(uint32_t arrival, uint32_t sendTime, bool retransmission);
  void UpdateDelayStatistics();
  void UpdateLossStatistics();
  void UpdateRateStatistics(uint64_t now);
  uint32_t CountReceivedInWindow();
  uint32_t CalcSendBitrate() const;
  uint32_t SampleIndex(uint32_t back) const { return (samplePosition_ + kSamples - 1 - back) % kSamples; }
};

// One receiving stream's path statistics, with the RFC 3550 receiver-report figures.
class NetAnalysis : public NetStatistics {
 public:
  NetAnalysis(const Clock& clock, LogContext context);
  ~NetAnalysis() override;

  void IncomingPacket(uint64_t arrivalMs, const RtpHeader& header) override;
  bool Process() override;
  void Reinit() override;

  // Fraction lost scaled to 255, cumulative lost, extended highest sequence number, interarrival jitter.
  void GetRtcpStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedHighest, uint32_t* jitter);
  bool statisticsValid() const { return statisticsValid_; }
  uint32_t lossPercent() const { return lossPercent_; }

 private:
  void UpdateRtcpStatistics(uint64_t now);
  void ClearRtcpState();

  uint64_t lastRtcpTime_ = 0;
  uint32_t lossPercent_ = 0;
  uint32_t cumulativeLost_ = 0;
  uint32_t extendedHighest_ = 0;
  uint32_t interarrivalJitter_ = 0;
  bool firstPacket_ = true;
  uint64_t lastArrival_ = 0;
  uint32_t lastTimestamp_ = 0;
  uint32_t baseExtended_ = 0;
  uint16_t maxSequence_ = 0;
  uint32_t received_ = 0;
  uint32_t cycles_ = 0;
  int64_t jitterAccumulator_ = 0;  // 16 x jitter in RTP time stamp units
  bool statisticsValid_ = false;
};

}  // namespace krtp

#pragma once
// What a connection and its streams need of the pacing sender, the network analysis and the bandwidth
// estimators, as small interfaces, and the factory that makes them, so that a test can run a connection
// with any of them left out. A connection without a pacer sends every packet the moment it is handed over;
// a stream without network analysis reports no receive figures and asks for every gap its jitter buffer
// lists.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "krtp/base/holdings.h"
#include "krtp/bwe/bandwidth_estimator.h"
#include "krtp/bwe/net_statistics.h"
#include "krtp/krtp_interface.h"
#include "krtp/pacing/pacing_sender.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp {

// Spaces a connection's outgoing packets. Slots are stream indices 0 to 63; packets carry theirs.
class PacingSenderInterface {
 public:
  virtual ~PacingSenderInterface() = default;
  virtual void SetInitParam(const KrtpPacingParams& params) = 0;
  virtual void SetPacingPriorityParams(uint32_t priority, const KrtpPacingPriorityParams& params) = 0;
  virtual int32_t RegisterOutputCallback(ConnectionOutputCallback* callback) = 0;
  virtual void RegisterNotifyCallback(ConnectionNotifyCallback* callback) = 0;
  virtual void SetStreamEnabled(uint32_t slot, const KrtpPacketIds& ids, bool enabled) = 0;
  virtual void SetStreamBandwidth(uint32_t slot, uint32_t kbps) = 0;
  virtual void SetStreamPriority(uint32_t slot, int32_t priority, bool isMain) = 0;
  // A media or FEC packet for its first transmission; the pacer takes its own reference.
  virtual void InputPacket(BufferWrapper* packet) = 0;
  // A packet to send again.
  virtual void EnqueuePacket(BufferWrapper* packet) = 0;
  // Out at once, past the queues (RTCP).
  virtual void SendPacketDirectly(BufferWrapper* packet) = 0;
  virtual void ClearStreamCache(uint32_t slot, bool clearCache, bool clearStream) = 0;
  virtual void Process() = 0;
  virtual void GetStreamStatistics(uint32_t slot, PacerStreamRates& rates, PacerStreamFrames& frames) = 0;
  // Fills the pacer's own fields of the record (bytes, packets, rates, cached bytes) and leaves the rest.
  virtual void GetSendStatistics(KrtpSendNetInfo& info) = 0;
  // Adds the packets it queues and the bytes it counts as cached.
  virtual void GetHoldings(KrtpHoldings& holdings) = 0;
};

// A receiving stream's view of its network: loss, jitter, rates, and which gaps are worth a NACK yet.
class NetAnalysisInterface {
 public:
  virtual ~NetAnalysisInterface() = default;
  virtual void IncomingPacket(uint64_t arrivalMs, const RtpHeader& header) = 0;
  virtual void Process() = 0;
  virtual void Reinit() = 0;
  virtual void SetDataChannel(bool dataChannel) = 0;
  virtual uint32_t GetJitter() = 0;
  virtual void GetNetStatistics(NetStatisticsRecord& record) = 0;
  virtual void FilterNackList(const std::vector<uint16_t>& candidates, std::vector<uint16_t>& out) = 0;
  virtual void GetRtcpStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedHighestSeq,
                                 uint32_t* jitter) = 0;
  // Gaps it tracks.
  virtual size_t lossEntryCount() = 0;
};

// The receive connection's estimate of the path, from every RTP datagram it sees.
class BandwidthEstimatorInterface {
 public:
  virtual ~BandwidthEstimatorInterface() = default;
  virtual void SetParams(const KrtpBweParams& params) = 0;
  // `extensionId` 0 means the configured one.
  virtual int32_t IncomingPacket(const uint8_t* data, uint32_t length, uint32_t extensionId, uint64_t arrivalMs,
                                 bool dataChannel) = 0;
  virtual void Process(uint64_t nowMs) = 0;
  virtual void GetStatistics(KrtpRecvNetInfo& info) = 0;
};

// The learned bandwidth step.
class RlInferInterface {
 public:
  virtual ~RlInferInterface() = default;
  virtual int32_t InferBandWidth(const uint8_t* block, uint32_t* bandwidth) = 0;  // block: 10 bytes
  virtual int32_t SetModel(const uint8_t* model, uint32_t length) = 0;
  virtual void SetParams(const KrtpBweParams& params) = 0;
};

// How a connection makes its components; an empty function makes none.
struct KrtpComponentFactory {
  std::function<std::unique_ptr<PacingSenderInterface>(uint32_t connectionId, NackPacketEnqueueCallback* nack,
                                                       const Clock& clock)>
      pacer;
  std::function<std::unique_ptr<BandwidthEstimatorInterface>(uint32_t connectionId, BweChangedCallback* callback,
                                                             const Clock& clock)>
      bandwidthEstimator;
  std::function<std::unique_ptr<RlInferInterface>()> rlInfer;
  std::function<std::unique_ptr<NetAnalysisInterface>(const Clock& clock, LogContext context)> netAnalysis;
};

// The stack's own pacer, network analysis and estimators, used by CreateKrtpConnection.
const KrtpComponentFactory& DefaultKrtpComponents();

}  // namespace krtp

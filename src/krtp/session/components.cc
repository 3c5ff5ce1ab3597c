// The stack's own components behind the connection's interfaces.
#include "krtp/session/components.h"

namespace krtp {
namespace {

// An adapter: it holds a PacingSender by value and passes each call on with the arguments
// unchanged, so it adds no state, locking or checks. Slot ranges and null packets are for the
// caller or the wrapped object to deal with. The nack callback goes in at construction, while the
// output and notify callbacks are registered later.
class Pacer final : public PacingSenderInterface {
 public:
  Pacer(uint32_t connectionId, NackPacketEnqueueCallback* nack, const Clock& clock)
      : pacer_(connectionId, nack, clock) {}
  void SetInitParam(const KrtpPacingParams& params) override { pacer_.SetInitParam(params); }
  void SetPacingPriorityParams(uint32_t priority, const KrtpPacingPriorityParams& params) override {
    pacer_.SetPacingPriorityParams(priority, params);
  }
  int32_t RegisterOutputCallback(ConnectionOutputCallback* callback) override {
    return pacer_.RegisterOutputCallback(callback);
  }
  void RegisterNotifyCallback(ConnectionNotifyCallback* callback) override { pacer_.RegisterNotifyCallback(callback); }
  void SetStreamEnabled(uint32_t slot, const KrtpPacketIds& ids, bool enabled) override {
    pacer_.SetStreamEnabled(slot, ids, enabled);
  }
  void SetStreamBandwidth(uint32_t slot, uint32_t kbps) override { pacer_.SetStreamBandwidth(slot, kbps); }
  void SetStreamPriority(uint32_t slot, int32_t priority, bool isMain) override {
    pacer_.SetStreamPriority(slot, priority, isMain);
  }
  void InputPacket(BufferWrapper* packet) override { pacer_.InputPacket(packet); }
  void EnqueuePacket(BufferWrapper* packet) override { pacer_.EnqueuePacket(packet); }
  void SendPacketDirectly(BufferWrapper* packet) override { pacer_.SendPacketDirectly(packet); }
  void ClearStreamCache(uint32_t slot, bool clearCache, bool clearStream) override {
    pacer_.ClearStreamCache(slot, clearCache, clearStream);
  }
  void Process() override { pacer_.Process(); }
  void GetStreamStatistics(uint32_t slot, PacerStreamRates& rates, PacerStreamFrames& frames) override {
    pacer_.GetStreamStatistics(slot, rates, frames);
  }
  void GetSendStatistics(KrtpSendNetInfo& info) override { pacer_.GetSendStatistics(info); }
  void GetHoldings(KrtpHoldings& holdings) override { pacer_.GetHoldings(holdings); }

 private:
  PacingSender pacer_;
};

// One of these is made per stream rather than per connection, which is why it takes a log context
// where the other adapters take a connection id. Loss and jitter figures therefore never mix
// between streams.
class StreamNetAnalysis final : public NetAnalysisInterface {
 public:
  StreamNetAnalysis(const Clock& clock, LogContext context) : analysis_(clock, context) {}
  void IncomingPacket(uint64_t arrivalMs, const RtpHeader& header) override {
    analysis_.IncomingPacket(arrivalMs, header);
  }
  void Process() override { analysis_.Process(); }
  void Reinit() override { analysis_.Reinit(); }
  void SetDataChannel(bool dataChannel) override { analysis_.SetDataChannel(dataChannel); }
  uint32_t GetJitter() override { return analysis_.GetJitter(); }
  void GetNetStatistics(NetStatisticsRecord& record) override { analysis_.GetNetStatistics(record); }
  void FilterNackList(const std::vector<uint16_t>& candidates, std::vector<uint16_t>& out) override {
    analysis_.FilterNackList(candidates, out);
  }
  void GetRtcpStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedHighestSeq,
                         uint32_t* jitter) override {
    analysis_.GetRtcpStatistics(fractionLost, cumulativeLost, extendedHighestSeq, jitter);
  }
  size_t lossEntryCount() override { return analysis_.lossEntryCount(); }

 private:
  NetAnalysis analysis_;
};

class Estimator final : public BandwidthEstimatorInterface {
 public:
  // The wrapped estimator has no constructor argument for the callback, so it is registered here,
  // before the object can be handed any packet. The callback must outlive this object; the
  // connection passes itself and resets its estimator in its own destructor.
  Estimator(uint32_t connectionId, BweChangedCallback* callback, const Clock& clock) : estimator_(connectionId, clock) {
    estimator_.RegisterCallback(callback);
  }
  void SetParams(const KrtpBweParams& params) override { estimator_.SetParams(params); }
  // The extension id is passed on as it is, 0 included, so the choice of the configured id happens
  // behind this call.
  int32_t IncomingPacket(const uint8_t* data, uint32_t length, uint32_t extensionId, uint64_t arrivalMs,
                         bool dataChannel) override {
    return estimator_.IncomingPacket(data, length, extensionId, arrivalMs, dataChannel);
  }
  void Process(uint64_t nowMs) override { estimator_.Process(nowMs); }
  void GetStatistics(KrtpRecvNetInfo& info) override { estimator_.GetStatistics(info); }

 private:
  BandwidthEstimator estimator_;
};

// Needs no id, clock or callback: the result comes back through the out parameter and the return
// value, and the connection decides whom to tell.
class RlInfer final : public RlInferInterface {
 public:
  // No length travels with the block, so the caller must have made sure that it holds 10 bytes.
  // InputBweRlData does this by refusing any other length.
  int32_t InferBandWidth(const uint8_t* block, uint32_t* bandwidth) override {
    return infer_.InferBandWidth(block, bandwidth);
  }
  int32_t SetModel(const uint8_t* model, uint32_t length) override { return infer_.SetModel(model, length); }
  void SetParams(const KrtpBweParams& params) override { infer_.SetParams(params); }

 private:
  RlInferBandWidth infer_;
};

}  // namespace

const KrtpComponentFactory& DefaultKrtpComponents() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for connections made from it; the language makes that first initialisation thread-safe. The
  // four functions are matched to the fields by position: pacer, bandwidthEstimator, rlInfer,
  // netAnalysis. A new field in the struct needs its function at the same place here. None is left
  // empty, so a connection using this factory gets every component that its direction asks for.
  static const KrtpComponentFactory factory{
      [](uint32_t id, NackPacketEnqueueCallback* nack, const Clock& clock) -> std::unique_ptr<PacingSenderInterface> {
        return std::make_unique<Pacer>(id, nack, clock);
      },
      [](uint32_t id, BweChangedCallback* callback, const Clock& clock)
          -> std::unique_ptr<BandwidthEstimatorInterface> { return std::make_unique<Estimator>(id, callback, clock); },
      []() -> std::unique_ptr<RlInferInterface> { return std::make_unique<RlInfer>(); },
      [](const Clock& clock, LogContext context) -> std::unique_ptr<NetAnalysisInterface> {
        return std::make_unique<StreamNetAnalysis>(clock, context);
      },
  };
  return factory;
}

}  // namespace krtp

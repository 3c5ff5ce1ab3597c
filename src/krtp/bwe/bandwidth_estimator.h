#pragma once
// The receiving connection's bandwidth estimation: every received packet feeds the media or the data
// channel's receiver estimator; each closed update period merges their net states and, in estimation
// mode, lets the sender estimator decide the bandwidth to ask of the peer. In the learned modes each
// period yields a feature record instead, which RlInferBandWidth maps to a bandwidth.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "krtp/bwe/receiver_estimator.h"
#include "krtp/bwe/sender_estimator.h"
#include "krtp/krtp_interface.h"

namespace krtp {

constexpr uint32_t kRlFeatureBytes = 10;

// One period's features for the learned estimation; travels as 10 little-endian bytes.
struct RlFeature {
  uint16_t sendBR = 0;
  uint16_t recvBR = 0;
  uint16_t lostRate = 0;
  int16_t jitter4RL = 0;
  int16_t rtt4RL = 0;
};

void PackRlFeature(const RlFeature& feature, uint8_t out[kRlFeatureBytes]);
RlFeature UnpackRlFeature(const uint8_t in[kRlFeatureBytes]);

// Where new bandwidths leave the estimation: the connection implements it.
class BweChangedCallback {
 public:
  virtual ~BweChangedCallback() = default;
  virtual void OnBweChanged(uint32_t bandwidth) = 0;
  virtual void OnRlBweParamPrepared(const uint8_t* block) = 0;  // kRlFeatureBytes
};

// What the receive statistics of the connection show of the estimation.
struct BweStatistics {
  uint32_t netState = 0;
  uint32_t lostRate = 0;
  uint32_t longTermLostRate = 0;
  int32_t aveDelay = 0;
  uint32_t jitter = 0;
  uint32_t recvBR = 0;
  uint32_t currentBandwidth = 0;
};

class BandwidthEstimator {
 public:
  static constexpr uint64_t kMinCutSpacingMs = 2000;

  BandwidthEstimator(uint32_t connectionId, const Clock& clock);
  ~BandwidthEstimator();
  BandwidthEstimator(const BandwidthEstimator&) = delete;
  BandwidthEstimator& operator=(const BandwidthEstimator&) = delete;

  void RegisterCallback(BweChangedCallback* callback) { callback_.store(callback); }
  void SetParams(const KrtpBweParams& params);
  // One received datagram. `extId` 0 means the configured bandwidth element id. 0, or -1 when the header
  // cannot be parsed.
  int32_t IncomingPacket(const uint8_t* data, uint32_t length, uint32_t extId, uint64_t arrivalMs, bool isDataChannel);
  void Process(uint64_t nowMs);
  // Fills the estimation's words of the connection's receive record.
  void GetStatistics(KrtpRecvNetInfo& info);
  void GetStatistics(BweStatistics& statistics);

  uint32_t currentBandwidth();

 private:
  static void Combine(KrtpNetState& into, const KrtpNetState& other);
  bool MergeStates(bool media, bool data, KrtpNetState& merged);

  const uint32_t connectionId_;
  const LogContext context_;
  const Clock& clock_;
  std::atomic<BweChangedCallback*> callback_{nullptr};
  std::unique_ptr<ReceiverEstimator> media_;
  std::unique_ptr<ReceiverEstimator> data_;
  std::unique_ptr<SenderEstimator> sender_;
  std::atomic<bool> dataChannel_{false};
  std::atomic<bool> packetSeen_{false};
  std::atomic<uint32_t> extId_{0};

  CriticalSection lock_;  // the rest: parameters, the estimate and its statistics
  KrtpNetState lastDataState_{};
  bool senderKnowsDataChannel_ = false;
  uint32_t currentBandwidth_ = 0;
  uint32_t lastNotified_ = 0;
  uint32_t minBw_ = 64;
  uint32_t maxBw_ = 50000;
  uint64_t lastCutTime_ = 0;
  int32_t type_ = 0;
  BweStatistics statistics_{};
};

// The learned estimation's step: a normalised sequence of the last eight feature records, and the model's
// output y in [-1, 1] mapped to a bandwidth change of up to half the current bandwidth either way.
class RlInferBandWidth {
 public:
  static constexpr uint32_t kSteps = 8;
  static constexpr uint32_t kFeatures = 5;

  RlInferBandWidth();
  ~RlInferBandWidth();

  // 0 with the new bandwidth, or -1 without a model.
  int32_t InferBandWidth(const RlFeature& feature, uint32_t* bandwidth);
  // The same from the record's kRlFeatureBytes wire form.
  int32_t InferBandWidth(const uint8_t* block, uint32_t* bandwidth) {
    return InferBandWidth(UnpackRlFeature(block), bandwidth);
  }
  // The model arrives scrambled behind a key byte. 0, or -1 for an empty model.
  int32_t SetModel(const uint8_t* model, uint32_t length);
  void SetParams(const KrtpBweParams& params);

  const std::vector<uint8_t>& modelForTest() const { return model_; }
  // The sequences of the last inference, [feature][step], step 7 the newest.
  const float (&featuresForTest() const)[kFeatures][kSteps] { return features_; }

  static void Scramble(uint8_t key, std::vector<uint8_t>& bytes);

 private:
  struct Record {
    uint16_t sendBR;
    uint16_t recvBR;
    int16_t jitter4RL;
    uint16_t lostRate;
    float output;
  };

  float ModelStep() const;

  CriticalSection lock_;
  std::deque<Record> records_;  // oldest first
  std::vector<uint8_t> model_;
  float features_[kFeatures][kSteps] = {};
  uint32_t minBw_ = 64;
  uint32_t maxBw_ = 50000;
  uint32_t currentBw_ = 64;
};

}  // namespace krtp

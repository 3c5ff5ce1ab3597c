#pragma once
// Turns a receiving connection's path statistics into a net state: 0 keep, 1 clean (the rate may rise),
// 2 hold, and cuts of 10, 15 or 20 percent when the delay or the loss shows congestion. The tests look at
// slopes of the histories and compare the delay with its running minimum; after a cut the state holds
// until the path has cleared.
#include <cstdint>
#include <optional>

#include "krtp/bwe/net_statistics.h"

// The net state of one update period, as the sender estimator reads it.
struct KrtpNetState {
  uint32_t netState = 0;
  uint32_t stateType = 0;  // 0 none, 1 loss cut, 2 delay cut, 3 abnormal, 4 no packets
  uint16_t lostRate = 0;
  uint16_t recvBR = 0;
  uint16_t sendBR = 0;
  uint16_t maxRecvData = 0;
  uint16_t longTermLostRate = 0;
  uint16_t lostTimes = 0;
  uint16_t lostSize = 0;
  uint16_t jitter = 0;
  int16_t aveDelay = 0;
  int16_t jitter4RL = 0;
  int16_t rtt4RL = 0;
  uint8_t delayHigh = 0;
  uint16_t maxRecvBR = 0;
  uint32_t recvBR500ms = 0;
};

namespace krtp {

enum NetStateValue : uint32_t { kNetKeep = 0, kNetClean = 1, kNetHold = 2, kNetCut = 5 };
enum NetStateType : uint32_t { kStateNone = 0, kStateLoss = 1, kStateDelay = 2, kStateAbnormal = 3, kStateIdle = 4 };

class BaseEstimator {
 public:
  explicit BaseEstimator(uint32_t connectionId) : connectionId_(connectionId) {}
  virtual ~BaseEstimator() = default;

  // Least-squares slope of the `count` newest of `values` (index 0 newest, so a positive slope means
  // growth toward the present). With `normalise` and a mean below 1200, the values are first taken as
  // per-mille deviations from their mean. Fails (-1, slope untouched) for a count above `size` or a
  // degenerate fit.
  template <class T>
  static int32_t LinearRegressionSlope(const T* values, int size, int count, bool normalise, float* slope);

 protected:
  const uint32_t connectionId_;
  uint32_t reserved_ = 0xFFFFFFFF;
};

template <class T>
int32_t BaseEstimator::LinearRegressionSlope(const T* values, int size, int count, bool normalise, float* slope) {
  if (count > size || count < 1) return -1;
  double y[kHistoryLength * 2];
  if (count > static_cast<int>(sizeof(y) / sizeof(y[0]))) return -1;
  double mean = 0;
  for (int i = 0; i < count; ++i) {
    y[i] = static_cast<double>(values[i]);
    mean += y[i];
  }
  mean /= count;
  // A zero mean has no per-mille deviation; its values are left as they are.
  if (normalise && mean < 1200.0 && mean > 0.0) {
    double renormalised = 0;
    for (int i = 0; i < count; ++i) {
      y[i] = static_cast<double>(static_cast<int64_t>((y[i] - mean) * 1000 / mean));
      renormalised += y[i];
    }
    mean = renormalised / count;
  }
  double xMean = 0;
  for (int i = 0; i < count; ++i) xMean += size - i;
  xMean /= count;
  double numerator = 0;
  double denominator = 0;
  for (int i = 0; i < count; ++i) {
    const double dx = (size - i) - xMean;
    numerator += (y[i] - mean) * dx;
    denominator += dx * dx;
  }
  if (denominator == 0) return -1;
  *slope = static_cast<float>(numerator / denominator);
  return 0;
}

class ReceiverEstimator : public NetStatistics, public BaseEstimator {
 public:
  ReceiverEstimator(uint32_t connectionId, const Clock& clock);
  ~ReceiverEstimator() override;

  void GetCurrentNetState(KrtpNetState& state);
  void SetEstimateRate(uint32_t rate);

 protected:
  void ResetHistory() override;
  void ResetAbnormal() override {}
  void UpdateNetStatistics() override;
  void ShiftHistory() override;

 private:
  uint32_t EstimateNetState();
  uint32_t EstimatorByDelay();
  uint32_t EstimatorByLost();
  bool GetSetBitDelaySlope();
  bool GetSetBitLostSlope();
  bool RecvRateSmooth();
  void UpdateLostSlope();
  void UpdateMinDelay();
  void DelayCut(uint32_t* state);
  uint32_t WetherCacheIsEmpty(uint32_t result);

  uint32_t maxBitrate_ = 50000;
  History<float> shortDelaySlope_{};
  History<float> longDelaySlope_{};
  History<float> shortSendBRSlope_{};
  History<float> longSendBRSlope_{};
  History<float> shortRecvBRSlope_{};
  History<float> longRecvBRSlope_{};
  History<float> lostSlope_{};
  int32_t countAfterSetBit_ = 0;
  History<uint32_t> estimateRate_{};
  History<int32_t> aveDelayInter_{};  // signed: the delays are relative to the first packet's
  History<uint32_t> aveLostInter_{};
  int32_t countLastReduceByDelay_ = 0;
  int32_t countLastReduceByLost_ = 0;
  int32_t countThreshold_ = 0;
  int32_t minAveDelay_ = 0;
  int32_t minJitter_ = 40;
  uint32_t maxRecvData_ = 50000;
  int32_t formerAveLongTermLostRate_ = 0;
  // What the last cut remembers.
  uint32_t cacheTimeout_ = 0;
  int32_t delayReference_ = 0;
  uint64_t reduceTime_ = 0;
  int32_t lossReference_ = 0;
  uint32_t lossRateMean_ = 0;
  uint32_t recvRateMean_ = 0;
  uint32_t reduceType_ = 0;
  bool waiting_ = false;
  bool lastCutByDelay_ = false;
  // Flags of the last evaluation.
  bool delayHigh_ = false;
  bool lostSlopeRise_ = false;
  bool longDelaySlopeFlag_ = false;
  uint32_t stateType_ = 0;
  uint32_t hasPackets_ = 0;
};

}  // namespace krtp

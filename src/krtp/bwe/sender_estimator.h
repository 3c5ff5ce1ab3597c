#pragma once
// Turns the receiver's net states into the bandwidth to ask of the peer: cut on congestion to a share of
// what actually arrived, raised in measured steps otherwise, under a ceiling that remembers where the
// congestion began and opens again after the rate has sat at it for a while.
#include <array>
#include <cstdint>
#include <optional>

#include "krtp/bwe/receiver_estimator.h"

namespace krtp {

class SenderEstimator : public BaseEstimator {
 public:
  explicit SenderEstimator(uint32_t connectionId);
  ~SenderEstimator() override;

  void SetSendBitrate(uint32_t curBitrate, uint32_t minBitrate, uint32_t maxBitrate);
  void SetDataChannel(bool on) { dataChannel_ = on; }
  void EstimateBandWidth(const KrtpNetState& state);
  uint32_t GetCurBitrate() const { return curBitrate_; }

  uint32_t ceilingMaxBitrate() const { return ceilingMaxBitrate_; }
  int32_t riseCount() const { return riseCount_; }

 private:
  struct Ceiling {
    uint32_t value = 50000;
    uint32_t type = 0;
  };
  enum Position { kBelow = 0, kNear = 1, kAbove = 2 };

  void UpdateRecvNetStateList(const KrtpNetState& state);
  uint32_t GetReferenceRate();
  void UpdateCeilingList(uint32_t type, uint32_t value);
  void EstimateToReduce(uint32_t reference, uint32_t percent, uint32_t stateType);
  void EstimateToRise(uint32_t reference, uint32_t maxRecvData, bool delayHigh, uint32_t stateType);
  void CalCurrentBitRate(Position position, uint32_t maxRecvData, bool delayHigh, uint32_t last);
  std::optional<uint32_t> LongTermLossCheck(bool strict) const;
  void UpdateAveMaxRecv();

  const LogContext context_;
  History<uint32_t> netState_{};
  History<uint32_t> stateType_{};
  History<uint32_t> recvBR_{};
  History<uint32_t> maxRecvBR_{};
  History<uint32_t> lostRate_{};
  History<uint32_t> sendBR_{};
  History<uint32_t> longTermLostRate_{};
  History<int32_t> aveDelay_{};
  uint32_t curBitrate_ = 64;
  uint32_t minBitrate_ = 64;
  uint32_t maxBitrate_ = 50000;
  int32_t riseCount_ = 4;
  uint32_t ceilingMaxBitrate_ = 50000;
  int32_t ceilingMaxBitrateCount_ = 0;
  std::array<Ceiling, 4> ceilingList_{};
  bool stable_ = false;
  std::array<uint32_t, 3> aveMaxRecvRing_{};
  uint32_t aveMaxRecv_ = 0;
  bool aveMaxRecvValid_ = false;
  int32_t overCount_ = 0;
  int32_t updateCounter_ = 0;
  bool dataChannel_ = false;
};

}  // namespace krtp

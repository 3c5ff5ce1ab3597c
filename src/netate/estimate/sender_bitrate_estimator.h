#pragma once
// Turns a stream of net states into a target bit rate (kbit/s): it reduces at once on a reducing state,
// rises in steps after a number of quiet states, keeps a ceiling below which rises stay until it is
// released, and detects a link that is constrained by the rate it carries.
#include <cstdint>

#include "netate/common.h"
#include "netate/estimate/slope.h"

namespace ovx_v_netate {

class SenderBitrateEstimator {
 public:
  SenderBitrateEstimator() = default;
  // The engine's variant: no starved-stream guard, its own rise counts and caps.
  explicit SenderBitrateEstimator(bool engine);
  void SetEnv(const NetATEEnv* env) { env_ = env; }
  void SetSendBitrate(int32_t current, int32_t minimum, int32_t maximum);
  void SetSendBitrate(int32_t current);
  void SetDataChannel(uint32_t flag);
  void ReceiveNetState(uint16_t net_state, uint16_t state_type, uint16_t lost_rate, uint16_t long_term_loss_rate,
                       int32_t avg_delay, uint16_t cur_recv_br, uint16_t cur_rec_bitrate_data, uint16_t max_recv_br,
                       uint16_t send_br, bool constrained);
  void ReceiveNetState(uint16_t net_state, uint16_t lost_rate, uint16_t cur_recv_br, uint16_t max_recv_br,
                       uint16_t send_br);
  int32_t curBitrate() const { return curBitrate_; }
  int32_t ceiling() const { return ceilingMaxBitrate_; }
  int32_t rise_count() const { return riseCount_; }

  uint32_t bEnableTmmbr = 0;
  uint32_t connect_mode = 0;
  uint32_t protect_type = 0;
  uint32_t qrl = 0;  // the engine's variant: no cap by the averaged receive maximum in QRL mode

 private:
  void updateCeilingList(int type, int32_t value);
  void ceilingMaxBitrate_WIFI(int net_state);
  bool getLongTermLossRate(int32_t* out, bool largest) const;
  void detectConstrainedNet();
  int PositionType(int32_t ref) const;

  const NetATEEnv* env_ = nullptr;
  bool engine_ = false;
  int32_t net_state_[kHistoryWindows] = {};
  int32_t netRecvBRList_[kHistoryWindows] = {};
  int32_t lost_rate_[kHistoryWindows] = {};
  int32_t netSendBRList_[kHistoryWindows] = {};
  int32_t long_term_loss_[kHistoryWindows] = {};
  int32_t rec_bitrate_data_[kHistoryWindows] = {};
  int32_t avg_delay_[kHistoryWindows] = {};
  int32_t curBitrate_ = 0, minBitrate_ = 0, maxBitrate_ = 0;
  int32_t riseCount_ = 0;
  int32_t ceilingMaxBitrate_ = 0;
  int32_t ceilingMaxBitrateCount_ = 0;
  int32_t ceilingList_[4] = {};
  int32_t ceilingType_[4] = {};
  bool bconstranedNet_ = false;
  uint32_t bDataChannel_ = 0;
  // Constrained-link detector.
  int32_t detect_count_ = 0;
  int32_t remembered_[4] = {};
  bool detect_constrained_ = false;
  int32_t avgnetRecvBRmax_ = 0;
  int32_t hold_count_ = 0;
};

}  // namespace ovx_v_netate

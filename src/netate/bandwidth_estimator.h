#pragma once
// The engine's bandwidth estimator of the NetATE mode: one per engine, run on the module process thread
// every 500 ms. It turns the delay and loss of every received RTP packet into a TMMBR rate and reports
// changes to the registered callback. Built on the same receive and send estimators as the NetATE
// objects.
#include <cstdint>
#include <memory>

#include "system_wrappers/clock.h"

namespace ovx_v_netate {
struct RecvPacketInfo;
}

namespace ovx_engine {

// Told on the module process thread whenever the estimate changes.
class BWEChangedCallback {
 public:
  virtual ~BWEChangedCallback() = default;
  // New TMMBR rate in kbit/s and the joined text of the last 12 net states.
  virtual void OnBWEChanged(uint32_t tmmbr_kbps, const char* net_states) = 0;
};

struct NetATEBweParams {
  uint32_t bQRLMode;
  uint32_t uiBWEBitRate;     // kbit/s
  uint32_t uiBWEMinBitRate;  // kbit/s
  uint32_t uiBWEMaxBitRate;  // kbit/s
};

struct NetATEBweStatistics {
  uint32_t uiNetState;
  uint32_t uiLossRate;
  uint32_t uiLongTermLossRate;
  uint32_t uiAverageDelay;
  uint32_t uiRecvRate;
};

// Reads what the estimator measures of one RTP packet: source, sequence number and send time, from the sender's
// send-information element (`harq_id`) where the packet has a readable one, else from the RTP header (time stamp
// / 90). An element with `skip_id` is never taken for it. Returns the length of the header (fixed part, CSRC list
// and extension), or -1 for a packet too short for the header it announces.
int32_t ParseRtpPacket(const uint8_t* packet, uint32_t length, ovx_v_netate::RecvPacketInfo* info, uint8_t skip_id,
                       uint8_t harq_id, bool* harq);

class OVXBandwidthEstimator {
 public:
  // `log` as the NetATE log function; may be null.
  explicit OVXBandwidthEstimator(const Clock& clock,
                                 void (*log)(const char*, int, const char*, int, int, int, const char*, ...) = nullptr);
  ~OVXBandwidthEstimator();
  OVXBandwidthEstimator(const OVXBandwidthEstimator&) = delete;
  OVXBandwidthEstimator& operator=(const OVXBandwidthEstimator&) = delete;

  // Milliseconds until the next round; 0 or less means due.
  int64_t TimeUntilNextProcess();
  int32_t Process();

  int32_t RegisterBWEChangedCallback(BWEChangedCallback* callback);
  int32_t SetParams(const NetATEBweParams& params);
  int32_t SetDataChannelStatus(uint32_t on);
  // 0, or -1 for a rejected packet.
  int32_t IncomingPacket(const uint8_t* packet, uint32_t length, uint8_t skip_extension_id, uint8_t harq_extension_id,
                         uint32_t data_channel);
  void SetConnectMode(uint32_t mode);
  void GetStatistics(NetATEBweStatistics* statistics);
  void SetDataChannelTMMBRandmaxBR(uint32_t assigned_tmmbr_kbps, uint32_t max_bitrate_kbps);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovx_engine

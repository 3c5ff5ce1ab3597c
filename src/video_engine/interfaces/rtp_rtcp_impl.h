#pragma once
#include "video_engine/interfaces/ref_counted_impl.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"

namespace ovx_engine {

class ViERTP_RTCPImpl : public RefCountedImpl<ViERTP_RTCP> {
 public:
  explicit ViERTP_RTCPImpl(ViESharedData& shared);
  ~ViERTP_RTCPImpl() override;

  int32_t SetLocalSSRC(int32_t channel_id, uint32_t rtp_ssrc, uint32_t rtcp_ssrc) override;
  int32_t SetRTCPCName(int32_t channel_id, const char* cname) override;
  int32_t SetNACKStatus(int32_t channel_id, bool enable, int32_t store_time_ms) override;
  int32_t SetFECStatus(int32_t channel_id, bool enable, uint8_t red_payload_type, uint8_t fec_payload_type) override;
  int32_t SetSECStatus(int32_t channel_id, bool enable, int32_t fec_method, bool multi_frame) override;
  int32_t SetFECLossRate(int32_t channel_id, int32_t fec_method, float loss_rate, int32_t rate_per_frame) override;
  int32_t GetSentRTCPStatistics(int32_t channel_id, RtcpStatistics& stats) override;
  int32_t GetSendNetStatus(int32_t channel_id, int32_t status_type, NetStatus& status) override;
  int32_t GetRecvNetStatus(int32_t channel_id, int32_t status_type, NetStatus& status) override;
  int32_t GetChrSndRTPRTCPStatistics(int32_t channel_id, ChrSendStatistics& stats) override;
  int32_t GetChrRcvRtpRtcpStatistics(int32_t channel_id, ChrReceiveStatistics* stats) override;
  int32_t RegisterIDRRequestRec(int32_t channel_id, ViEIDRRequestReceive* receiver) override;
  int32_t DeRegisterIDRRequestRec(int32_t channel_id) override;
  int32_t RegisterJBIsFull(int32_t channel_id, ViEJitterBufferIsFull* callback) override;
  int32_t DeRegisterJBIsFull(int32_t channel_id) override;

 private:
  template <class Fn>
  int32_t OnChannel(int32_t channel_id, Fn&& fn);
};

}  // namespace ovx_engine

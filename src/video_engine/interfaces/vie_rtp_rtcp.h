#pragma once
// RTP/RTCP interface: SSRCs, CNAME, NACK and FEC protection, RTCP and network statistics, IDR-request and
// jitter-buffer notifications of a channel.
#include <cstdint>

#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class VideoEngine;

enum RtpRtcpError : int32_t {
  kViERtpRtcpInvalidChannelId = 12600,
  kViERtpRtcpUnknownError = 12606,
};

class ViERTP_RTCP {
 public:
  static ViERTP_RTCP* GetInterface(VideoEngine* engine);
  virtual int32_t Release() = 0;

  virtual int32_t SetLocalSSRC(int32_t channel_id, uint32_t rtp_ssrc, uint32_t rtcp_ssrc) = 0;
  virtual int32_t SetRTCPCName(int32_t channel_id, const char* cname) = 0;
  virtual int32_t SetNACKStatus(int32_t channel_id, bool enable, int32_t store_time_ms) = 0;
  virtual int32_t SetFECStatus(int32_t channel_id, bool enable, uint8_t red_payload_type, uint8_t fec_payload_type) = 0;
  virtual int32_t SetSECStatus(int32_t channel_id, bool enable, int32_t fec_method, bool multi_frame) = 0;
  virtual int32_t SetFECLossRate(int32_t channel_id, int32_t fec_method, float loss_rate, int32_t rate_per_frame) = 0;
  virtual int32_t GetSentRTCPStatistics(int32_t channel_id, RtcpStatistics& stats) = 0;
  virtual int32_t GetSendNetStatus(int32_t channel_id, int32_t status_type, NetStatus& status) = 0;
  virtual int32_t GetRecvNetStatus(int32_t channel_id, int32_t status_type, NetStatus& status) = 0;
  virtual int32_t GetChrSndRTPRTCPStatistics(int32_t channel_id, ChrSendStatistics& stats) = 0;
  virtual int32_t GetChrRcvRtpRtcpStatistics(int32_t channel_id, ChrReceiveStatistics* stats) = 0;
  virtual int32_t RegisterIDRRequestRec(int32_t channel_id, ViEIDRRequestReceive* receiver) = 0;
  // Once it returns the channel no longer calls the receiver, which the caller may then delete.
  virtual int32_t DeRegisterIDRRequestRec(int32_t channel_id) = 0;
  virtual int32_t RegisterJBIsFull(int32_t channel_id, ViEJitterBufferIsFull* callback) = 0;
  virtual int32_t DeRegisterJBIsFull(int32_t channel_id) = 0;

 protected:
  virtual ~ViERTP_RTCP() = default;
};

}  // namespace ovx_engine

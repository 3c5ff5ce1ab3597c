#include "video_engine/interfaces/rtp_rtcp_impl.h"

#include "video_coding/video_coding.h"
#include "video_engine/channel/decode_road.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/interfaces/channel_call.h"

namespace ovx_engine {

ViERTP_RTCPImpl::ViERTP_RTCPImpl(ViESharedData& shared) : RefCountedImpl("ViERTP_RTCP", shared) {
  VIE_LOG(kInfo, shared.TraceId(), "ViERTP_RTCPImpl::ViERTP_RTCPImpl() Ctor");
}

ViERTP_RTCPImpl::~ViERTP_RTCPImpl() { VIE_LOG(kInfo, shared().TraceId(), "ViERTP_RTCPImpl::~ViERTP_RTCPImpl() Dtor"); }

template <class Fn>
int32_t ViERTP_RTCPImpl::OnChannel(int32_t channel_id, Fn&& fn) {
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViERtpRtcpInvalidChannelId, "Channel %d doesn't exist");
  return channel == nullptr ? -1 : fn(*channel, call);
}

// The SSRCs are NetATE's own; the channel accepts the values without effect.
int32_t ViERTP_RTCPImpl::SetLocalSSRC(int32_t channel_id, uint32_t rtp_ssrc, uint32_t rtcp_ssrc) {
  return OnChannel(channel_id, [&](ViEChannel& c, ChannelCall&) {
    ChannelTransport* transport = c.transport();
    if (transport == nullptr) return 0;
    if (transport->SetLocalSSRC(rtp_ssrc, rtcp_ssrc) != 0) {
      VIE_LOG(kError, TraceId(channel_id), "SeLocaltSSRC failed. RTP_SSRC: %u, RTCP_SSRC: %u", rtp_ssrc, rtcp_ssrc);
      return -1;
    }
    if (transport->SetRemoteSSRC(rtp_ssrc, rtcp_ssrc) != 0) {
      VIE_LOG(kError, TraceId(channel_id), "SeRemoteSSRC failed. RTP_SSRC: %u, RTCP_SSRC: %u", rtp_ssrc, rtcp_ssrc);
      return -1;
    }
    return 0;
  });
}

int32_t ViERTP_RTCPImpl::SetRTCPCName(int32_t channel_id, const char* cname) {
  return OnChannel(channel_id, [&](ViEChannel& c, ChannelCall&) {
    if (c.SetRTCPCName(cname) != 0) {
      VIE_LOG(kError, TraceId(channel_id), "SetRTCPCName failed.");
      shared().SetLastError(kViERtpRtcpUnknownError);
      return -1;
    }
    return 0;
  });
}

namespace {
// The caller's FEC methods 1, 2 and 3 are the protection types 1, 31 and 32; anything else is none.
int32_t FecTypeOf(int32_t method) {
  switch (method) {
    case 1:
      return 1;
    case 2:
      return 31;
    case 3:
      return 32;
    default:
      return 0;
  }
}

// The receive-side NACK protection of a channel's decoding coding module.
int32_t SetReceiveNack(ViEChannel& channel, bool enable) {
  DecodeRoad* road = channel.decode_road();
  VideoCodingModule* module = road != nullptr ? road->decoder().module() : nullptr;
  if (module == nullptr) return 0;
  return module->SetVideoProtection(kProtectionNackAll, enable ? 1 : 0) == 0 ? 0 : -1;
}
}  // namespace

int32_t ViERTP_RTCPImpl::SetNACKStatus(int32_t channel_id, bool enable, int32_t) {
  return OnChannel(channel_id, [&](ViEChannel& c, ChannelCall& call) {
    if (SetReceiveNack(c, enable) != 0) {
      VIE_LOG(kError, TraceId(channel_id), " failed for channel %d", channel_id);
      shared().SetLastError(kViERtpRtcpUnknownError);
      return -1;
    }
    // The setting stays with the channel even when the id has no encoder to report it to.
    if (call.Encoder(channel_id, kViERtpRtcpUnknownError, " Could not get encoder for channel %d") == nullptr) {
      return -1;
    }
    return 0;
  });
}

int32_t ViERTP_RTCPImpl::SetFECStatus(int32_t channel_id, bool enable, uint8_t, uint8_t) {
  return OnChannel(channel_id, [&](ViEChannel& c, ChannelCall& call) {
    // FEC on the receive side switches the decoder's NACK protection off.
    if (enable) SetReceiveNack(c, false);
    ViEEncoder* encoder = call.Encoder(channel_id, kViERtpRtcpUnknownError, " Could not get encoder for channel %d");
    if (encoder == nullptr) return -1;
    if (enable) encoder->WithModule([](VideoCodingModule& m) { return m.SetFecType(1); }, 0);
    return 0;
  });
}

int32_t ViERTP_RTCPImpl::SetSECStatus(int32_t channel_id, bool enable, int32_t fec_method, bool multi_frame) {
  return OnChannel(channel_id, [&](ViEChannel&, ChannelCall& call) {
    ViEEncoder* encoder = call.Encoder(channel_id, kViERtpRtcpUnknownError, "Could not get encoder for channel %d");
    if (encoder == nullptr) return -1;
    if (!enable) return 0;
    encoder->WithModule(
        [&](VideoCodingModule& m) {
          m.SetFecType(FecTypeOf(fec_method));
          return m.EnableMultiFrameSEC(multi_frame ? 1 : 0);
        },
        0);
    return 0;
  });
}

int32_t ViERTP_RTCPImpl::SetFECLossRate(int32_t channel_id, int32_t fec_method, float loss_rate,
                                        int32_t rate_per_frame) {
  ChannelCall call(shared());
  ViEEncoder* encoder = call.Encoder(channel_id, kViERtpRtcpUnknownError, " Could not get encoder for channel %d");
  if (encoder == nullptr) return -1;
  return encoder->WithModule(
      [&](VideoCodingModule& m) { return m.SetFECLossRate(FecTypeOf(fec_method), loss_rate, rate_per_frame); }, 0);
}

int32_t ViERTP_RTCPImpl::GetSentRTCPStatistics(int32_t channel_id, RtcpStatistics& stats) {
  return OnChannel(channel_id, [&](ViEChannel& c, ChannelCall&) {
    if (!c.transport() || c.transport()->GetSentRTCPStatistics(stats) != 0) {
      VIE_LOG(kError, TraceId(channel_id), "GetSendRtcpStatistics failed.");
      shared().SetLastError(kViERtpRtcpUnknownError);
      return -1;
    }
    return 0;
  });
}

int32_t ViERTP_RTCPImpl::GetSendNetStatus(int32_t channel_id, int32_t status_type, NetStatus& status) {
  return OnChannel(channel_id, [&](ViEChannel& c, ChannelCall&) {
    return c.transport() ? c.transport()->GetSendStatus(status_type, status) : -1;
  });
}

int32_t ViERTP_RTCPImpl::GetRecvNetStatus(int32_t channel_id, int32_t status_type, NetStatus& status) {
  return OnChannel(channel_id, [&](ViEChannel& c, ChannelCall&) {
    return c.transport() ? c.transport()->GetRecvNetStatus(status_type, status) : -1;
  });
}

int32_t ViERTP_RTCPImpl::GetChrSndRTPRTCPStatistics(int32_t channel_id, ChrSendStatistics& stats) {
  return OnChannel(channel_id, [&](ViEChannel& c, ChannelCall& call) {
    stats = c.sender().Statistics();
    if (c.transport()) c.transport()->AddChrSendStatistics(stats, call.Encoder(channel_id, 0, nullptr));
    return 0;
  });
}

int32_t ViERTP_RTCPImpl::GetChrRcvRtpRtcpStatistics(int32_t channel_id, ChrReceiveStatistics* stats) {
  if (stats == nullptr) {
    VIE_LOG(kError, TraceId(channel_id), "pstChrStatistics == NULL");
    return -1;
  }
  return OnChannel(channel_id, [&](ViEChannel& c, ChannelCall&) {
    const ReceiveLossStatistics loss = c.receiver().GetRecvStatistics();
    stats->packets_received = loss.packets;
    stats->bytes_received = loss.bytes;
    stats->net_lost_packets = loss.lost;
    stats->packets_lost = loss.lost_not_recovered;
    stats->packets_refused = loss.abnormal_packets;
    stats->unprotect_failures = loss.srtp_failures;
    if (c.transport()) c.transport()->AddChrReceiveStatistics(*stats);
    return 0;
  });
}

int32_t ViERTP_RTCPImpl::RegisterIDRRequestRec(int32_t channel_id, ViEIDRRequestReceive* receiver) {
  return OnChannel(channel_id, [&](ViEChannel& c, ChannelCall&) {
    return c.transport() ? c.transport()->RegisterIDRRequestRec(receiver) : -1;
  });
}

int32_t ViERTP_RTCPImpl::DeRegisterIDRRequestRec(int32_t channel_id) {
  // Succeeds for a missing channel too: the caller deletes its receiver next.
  shared().channel_manager().WithChannel(
      channel_id, [](ViEChannel& c) { return c.transport() ? c.transport()->RegisterIDRRequestRec(nullptr) : 0; });
  return 0;
}

int32_t ViERTP_RTCPImpl::RegisterJBIsFull(int32_t channel_id, ViEJitterBufferIsFull* callback) {
  return OnChannel(channel_id, [&](ViEChannel& c, ChannelCall&) {
    return c.transport() ? c.transport()->RegisterJBIsFull(callback) : -1;
  });
}

int32_t ViERTP_RTCPImpl::DeRegisterJBIsFull(int32_t channel_id) {
  return OnChannel(channel_id, [&](ViEChannel& c, ChannelCall&) {
    return c.transport() ? c.transport()->RegisterJBIsFull(nullptr) : -1;
  });
}

}  // namespace ovx_engine

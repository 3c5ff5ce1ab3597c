#include "video_engine/interfaces/network_impl.h"

#include "video_engine/channel/vie_channel.h"
#include "video_engine/interfaces/channel_call.h"
#include "video_engine/managers/channel_manager.h"

namespace ovx_engine {

ViENetworkImpl::ViENetworkImpl(ViESharedData& shared) : RefCountedImpl("ViENetwork", shared) {
  VIE_LOG(kInfo, shared.TraceId(), "ViENetworkImpl::ViENetworkImpl() Ctor");
}

ViENetworkImpl::~ViENetworkImpl() { VIE_LOG(kInfo, shared().TraceId(), "ViENetworkImpl::~ViENetworkImpl() Dtor"); }

template <class Fn>
int32_t ViENetworkImpl::OnChannel(int32_t channel_id, bool check_init, const char* failure, int32_t error, Fn&& fn) {
  if (check_init && !CheckInitialized()) return -1;
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViENetworkInvalidChannelId, "Channel doesn't exist: %d");
  if (channel == nullptr) return -1;
  const int32_t result = fn(*channel);
  if (failure != nullptr && result != 0) {
    VIE_LOG(kError, TraceId(channel_id), "%s", failure);
    shared().SetLastError(error);
    return -1;
  }
  return result;
}

int32_t ViENetworkImpl::SetLocalReceiver(int32_t channel_id, uint16_t rtp_port, uint16_t rtcp_port, const char* ip) {
  if (!CheckInitialized()) return -1;
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViENetworkInvalidChannelId, "Channel doesn't exist: %d");
  if (channel == nullptr) return -1;
  if (channel->IsSocketReceiving()) {
    VIE_LOG(kError, TraceId(channel_id), "Network Already Receiving");
    shared().SetLastError(kViENetworkAlreadyReceiving);
    return -1;
  }
  if (channel->SetLocalReceiver(rtp_port, rtcp_port, ip) != 0) {
    VIE_LOG(kError, TraceId(channel_id), "SetLocalReceiver failed.");
    shared().SetLastError(kViENetworkUnknownError);
    return -1;
  }
  return 0;
}

int32_t ViENetworkImpl::GetLocalReceiver(int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip) {
  return OnChannel(channel_id, false, "GetLocalReceiver failed.", kViENetworkLocalReceiverNotSet,
                   [&](ViEChannel& c) { return c.GetLocalReceiver(rtp_port, rtcp_port, ip); });
}

int32_t ViENetworkImpl::SetSendDestination(int32_t channel_id, const char* ip, const char* local_ip, uint16_t rtp_port,
                                           uint16_t rtcp_port, uint16_t source_rtp_port, uint16_t source_rtcp_port) {
  return OnChannel(channel_id, true, "SetSendDestination failed", kViENetworkUnknownError, [&](ViEChannel& c) {
    return c.SetSendDestination(ip, local_ip, rtp_port, rtcp_port, source_rtp_port, source_rtcp_port);
  });
}

int32_t ViENetworkImpl::RegisterSendTransport(int32_t channel_id, PacketTransport& transport) {
  return OnChannel(channel_id, true, "RegisterSendTransport failed.", kViENetworkUnknownError,
                   [&](ViEChannel& c) { return c.RegisterSendTransport(transport); });
}

int32_t ViENetworkImpl::DeregisterSendTransport(int32_t channel_id) {
  return OnChannel(channel_id, false, "DeregisterSendTransport failed.", kViENetworkUnknownError,
                   [&](ViEChannel& c) { return c.DeregisterSendTransport(); });
}

int32_t ViENetworkImpl::CloseDestSender(int32_t channel_id) {
  return OnChannel(channel_id, true, nullptr, 0, [&](ViEChannel& c) { return c.CloseDestSender(); });
}

int32_t ViENetworkImpl::ReceivedRTPPacket(int32_t channel_id, const uint8_t* data, int32_t length) {
  ChannelTransportFactory& mode = shared().channel_manager().transport_mode();
  return OnChannel(channel_id, true, nullptr, 0,
                   [&](ViEChannel& c) { return mode.ReceivedRTPPacket(c, data, length); });
}

int32_t ViENetworkImpl::ReceivedRTCPPacket(int32_t channel_id, const uint8_t* data, int32_t length) {
  VIE_LOG(kDebug, TraceId(channel_id), "(channel: %d, data: -, length: %d)", channel_id, length);
  ChannelTransportFactory& mode = shared().channel_manager().transport_mode();
  return OnChannel(channel_id, true, nullptr, 0, [&](ViEChannel& c) {
    return mode.ReceivedRTCPPacket(c, data, length, c.data_type() != ChannelDataType::kRtpAndRtcp);
  });
}

int32_t ViENetworkImpl::SetReceiveType(int32_t channel_id, int32_t receive_type, int32_t) {
  return OnChannel(channel_id, true, nullptr, 0, [&](ViEChannel& c) { return c.SetReceiveType(receive_type); });
}

int32_t ViENetworkImpl::GetSourceInfo(int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip,
                                      uint32_t ip_length) {
  return OnChannel(channel_id, false, "GetSourceInfo failed.", kViENetworkUnknownError, [&](ViEChannel& c) {
    return ip == nullptr || ip_length < 64 ? -1 : c.GetSourceInfo(rtp_port, rtcp_port, ip);
  });
}

int32_t ViENetworkImpl::EnableIPv6(int32_t channel_id) {
  return OnChannel(channel_id, false, "EnableIPv6 failed", kViENetworkUnknownError,
                   [&](ViEChannel& c) { return c.EnableIPv6(); });
}

int32_t ViENetworkImpl::DisableIPv6(int32_t channel_id) {
  return OnChannel(channel_id, false, "DisableIPv6 failed", kViENetworkUnknownError,
                   [&](ViEChannel& c) { return c.DisableIPv6(); });
}

int32_t ViENetworkImpl::IsIPv6Enabled(int32_t channel_id) {
  const int32_t result =
      OnChannel(channel_id, false, nullptr, 0, [&](ViEChannel& c) { return c.IsIPv6Enabled() ? 1 : 0; });
  return result < 0 ? 0 : result;
}

int32_t ViENetworkImpl::SetSourceFilter(int32_t channel_id, uint16_t rtp_port, uint16_t rtcp_port, const char* ip,
                                        bool enable) {
  return OnChannel(channel_id, false, "SetSourceFilter failed.", kViENetworkUnknownError,
                   [&](ViEChannel& c) { return c.SetSourceFilter(rtp_port, rtcp_port, ip, enable); });
}

int32_t ViENetworkImpl::GetSourceFilter(int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip) {
  return OnChannel(channel_id, false, "GetSourceFilter failed", kViENetworkUnknownError,
                   [&](ViEChannel& c) { return c.GetSourceFilter(rtp_port, rtcp_port, ip); });
}

int32_t ViENetworkImpl::SetSendToS(int32_t channel_id, int32_t dscp, bool use_set_sock_opt) {
  return OnChannel(channel_id, false, "NetworkUnknownError", kViENetworkUnknownError,
                   [&](ViEChannel& c) { return c.SetToS(dscp, use_set_sock_opt); });
}

int32_t ViENetworkImpl::GetSendToS(int32_t channel_id, int32_t& dscp, bool& use_set_sock_opt) {
  return OnChannel(channel_id, false, "GetToS failed", kViENetworkUnknownError,
                   [&](ViEChannel& c) { return c.GetToS(dscp, use_set_sock_opt); });
}

int32_t ViENetworkImpl::RegisterSendDataHook(int32_t channel_id, DataHook* hook) {
  return OnChannel(channel_id, true, nullptr, 0, [&](ViEChannel& c) {
    c.sender().send_hook().Set(hook);
    return 0;
  });
}

int32_t ViENetworkImpl::DeregisterSendDataHook(int32_t channel_id) {
  return OnChannel(channel_id, true, nullptr, 0, [&](ViEChannel& c) {
    c.sender().send_hook().Clear();
    return 0;
  });
}

int32_t ViENetworkImpl::RegisterRecvDataHook(int32_t channel_id, DataHook* hook) {
  return OnChannel(channel_id, true, nullptr, 0, [&](ViEChannel& c) {
    c.receiver().recv_hook().Set(hook);
    return 0;
  });
}

int32_t ViENetworkImpl::DeregisterRecvDataHook(int32_t channel_id) {
  return OnChannel(channel_id, false, nullptr, 0, [&](ViEChannel& c) {
    c.receiver().recv_hook().Clear();
    return 0;
  });
}

int32_t ViENetworkImpl::SetSendPreRecord(int32_t channel_id, DataHook* record) {
  return OnChannel(channel_id, false, nullptr, 0, [&](ViEChannel& c) {
    c.sender().send_pre_record().Set(record);
    return 0;
  });
}

int32_t ViENetworkImpl::SetRecvPreRecord(int32_t channel_id, DataHook* record) {
  return OnChannel(channel_id, true, nullptr, 0, [&](ViEChannel& c) {
    c.receiver().recv_pre_record().Set(record);
    return 0;
  });
}

// The engine-wide receive estimator belongs to the transport mode, which takes its own locks.
int32_t ViENetworkImpl::IncomingPacket(const uint8_t* packet, int32_t length, int32_t skip_extension_id,
                                       int32_t bandwidth_extension_id, bool data_channel) {
  shared().channel_manager().transport_mode().IncomingPacket(packet, length, skip_extension_id, bandwidth_extension_id,
                                                             data_channel);
  return 0;
}

}  // namespace ovx_engine

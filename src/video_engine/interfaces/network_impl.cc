#include "video_engine/interfaces/network_impl.h"

#include "video_engine/channel/vie_channel.h"
#include "video_engine/interfaces/channel_call.h"
#include "video_engine/managers/channel_manager.h"

namespace ovx_engine {

ViENetworkImpl::ViENetworkImpl(ViESharedData& shared) : RefCountedImpl("ViENetwork", shared) {
  VIE_LOG(kInfo, shared.TraceId(), "ViENetworkImpl::ViENetworkImpl() Ctor");
}

ViENetworkImpl::~ViENetworkImpl() { VIE_LOG(kInfo, shared().TraceId(), "ViENetworkImpl::~ViENetworkImpl() Dtor"); }

namespace {
// The refusals of an engine that is not initialised, by kind of operation.
constexpr const char* kNotInitialized = " - ViE instance %d not initialized";
constexpr const char* kHookNotInitialized = "ViE instance %d not initialized";
constexpr const char* kCloseNotInitialized = "- ViE instance %d not initialized";
// The lines of an unknown channel; the last takes the channel id.
constexpr const char* kMissing = "Channel doesn't exist";
constexpr const char* kMissingSpaced = " Channel doesn't exist";
constexpr const char* kHookMissing = "Channel(%d) doesn't exist";
}  // namespace

template <class Fn>
int32_t ViENetworkImpl::OnChannel(int32_t channel_id, const Row& row, Fn&& fn) {
  if (row.not_initialized != nullptr && !CheckInitialized(row.not_initialized)) return -1;
  ChannelCall call(shared());
  ViEChannel* channel = call.Channel(channel_id, kViENetworkInvalidChannelId, row.missing);
  if (channel == nullptr) return -1;
  const int32_t result = fn(*channel);
  if (row.failure != nullptr && result != 0) {
    VIE_LOG(kError, TraceId(channel_id), "%s", row.failure);
    shared().SetLastError(row.error);
    return -1;
  }
  return result;
}

int32_t ViENetworkImpl::SetLocalReceiver(int32_t channel_id, uint16_t rtp_port, uint16_t rtcp_port, const char* ip) {
  return OnChannel(channel_id, {kNotInitialized, kMissing, nullptr, 0}, [&](ViEChannel& c) {
    if (c.IsSocketReceiving()) {
      VIE_LOG(kError, TraceId(channel_id), "Network Already Receiving");
      shared().SetLastError(kViENetworkAlreadyReceiving);
      return -1;
    }
    if (c.SetLocalReceiver(rtp_port, rtcp_port, ip) != 0) {
      VIE_LOG(kError, TraceId(channel_id), "SetLocalReceiver failed.");
      shared().SetLastError(kViENetworkUnknownError);
      return -1;
    }
    return 0;
  });
}

int32_t ViENetworkImpl::GetLocalReceiver(int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip) {
  VIE_LOG(kInfo, TraceId(channel_id), "(channel: %d)", channel_id);
  return OnChannel(channel_id, {nullptr, kMissing, "GetLocalReceiver failed.", kViENetworkLocalReceiverNotSet},
                   [&](ViEChannel& c) { return c.GetLocalReceiver(rtp_port, rtcp_port, ip); });
}

int32_t ViENetworkImpl::SetSendDestination(int32_t channel_id, const char* ip, const char* local_ip, uint16_t rtp_port,
                                           uint16_t rtcp_port, uint16_t source_rtp_port, uint16_t source_rtcp_port) {
  return OnChannel(channel_id, {kNotInitialized, kMissingSpaced, "SetSendDestination failed", kViENetworkUnknownError},
                   [&](ViEChannel& c) {
                     return c.SetSendDestination(ip, local_ip, rtp_port, rtcp_port, source_rtp_port, source_rtcp_port);
                   });
}

int32_t ViENetworkImpl::RegisterSendTransport(int32_t channel_id, PacketTransport& transport) {
  VIE_LOG(kInfo, TraceId(channel_id), "(channel: %d)", channel_id);
  return OnChannel(channel_id,
                   {kNotInitialized, kMissingSpaced, "RegisterSendTransport failed.", kViENetworkUnknownError},
                   [&](ViEChannel& c) { return c.RegisterSendTransport(transport); });
}

int32_t ViENetworkImpl::DeregisterSendTransport(int32_t channel_id) {
  return OnChannel(channel_id, {nullptr, kMissingSpaced, "DeregisterSendTransport failed.", kViENetworkUnknownError},
                   [&](ViEChannel& c) { return c.DeregisterSendTransport(); });
}

int32_t ViENetworkImpl::CloseDestSender(int32_t channel_id) {
  VIE_LOG(kInfo, TraceId(channel_id), "channel: %d", channel_id);
  return OnChannel(channel_id, {kCloseNotInitialized, kMissingSpaced, nullptr, 0},
                   [&](ViEChannel& c) { return c.CloseDestSender(); });
}

int32_t ViENetworkImpl::ReceivedRTPPacket(int32_t channel_id, const uint8_t* data, int32_t length) {
  ChannelTransportFactory& mode = shared().channel_manager().transport_mode();
  return OnChannel(channel_id, {kNotInitialized, kMissing, nullptr, 0},
                   [&](ViEChannel& c) { return mode.ReceivedRTPPacket(c, data, length); });
}

int32_t ViENetworkImpl::ReceivedRTCPPacket(int32_t channel_id, const uint8_t* data, int32_t length) {
  OVX_TRACE(kModuleRecv, VieLevel_kDebug, TraceId(channel_id), "(channel: %d, data: -, length: %d)", channel_id,
            length);
  ChannelTransportFactory& mode = shared().channel_manager().transport_mode();
  return OnChannel(channel_id, {kNotInitialized, kMissing, nullptr, 0}, [&](ViEChannel& c) {
    return mode.ReceivedRTCPPacket(c, data, length, c.data_type() != ChannelDataType::kRtpAndRtcp);
  });
}

int32_t ViENetworkImpl::SetReceiveType(int32_t channel_id, int32_t receive_type, int32_t) {
  VIE_LOG(kInfo, TraceId(channel_id), "(channel: %d, receiveType: %d)", channel_id, receive_type);
  return OnChannel(channel_id, {kNotInitialized, kMissing, nullptr, 0},
                   [&](ViEChannel& c) { return c.SetReceiveType(receive_type); });
}

int32_t ViENetworkImpl::GetSourceInfo(int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip,
                                      uint32_t ip_length) {
  VIE_LOG(kInfo, TraceId(channel_id), "(channel: %d)", channel_id);
  return OnChannel(channel_id, {nullptr, kMissing, nullptr, 0}, [&](ViEChannel& c) {
    // The channel writes up to 64 bytes of address text.
    if (ip != nullptr && ip_length >= 64 && c.GetSourceInfo(rtp_port, rtcp_port, ip) == 0) return 0;
    VIE_LOG(kError, TraceId(channel_id), "GetSourceInfo failed. ipAddressLength: %d", static_cast<int>(ip_length));
    shared().SetLastError(kViENetworkUnknownError);
    return -1;
  });
}

int32_t ViENetworkImpl::EnableIPv6(int32_t channel_id) {
  VIE_LOG(kInfo, TraceId(channel_id), "(channel: %d)", channel_id);
  return OnChannel(channel_id, {nullptr, kMissing, "EnableIPv6 failed", kViENetworkUnknownError},
                   [&](ViEChannel& c) { return c.EnableIPv6(); });
}

int32_t ViENetworkImpl::DisableIPv6(int32_t channel_id) {
  VIE_LOG(kInfo, TraceId(channel_id), "%s", "");
  return OnChannel(channel_id, {nullptr, kMissing, "DisableIPv6 failed", kViENetworkUnknownError},
                   [&](ViEChannel& c) { return c.DisableIPv6(); });
}

int32_t ViENetworkImpl::IsIPv6Enabled(int32_t channel_id) {
  VIE_LOG(kInfo, TraceId(channel_id), "(channel: %d)", channel_id);
  const int32_t result =
      OnChannel(channel_id, {nullptr, kMissing, nullptr, 0}, [&](ViEChannel& c) { return c.IsIPv6Enabled() ? 1 : 0; });
  return result < 0 ? 0 : result;
}

int32_t ViENetworkImpl::SetSourceFilter(int32_t channel_id, uint16_t rtp_port, uint16_t rtcp_port, const char* ip,
                                        bool enable) {
  VIE_LOG(kInfo, TraceId(channel_id), "(channel: %d)", channel_id);
  return OnChannel(channel_id, {nullptr, kMissing, "SetSourceFilter failed.", kViENetworkUnknownError},
                   [&](ViEChannel& c) { return c.SetSourceFilter(rtp_port, rtcp_port, ip, enable); });
}

int32_t ViENetworkImpl::GetSourceFilter(int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip) {
  VIE_LOG(kInfo, TraceId(channel_id), "(channel: %d)", channel_id);
  return OnChannel(channel_id, {nullptr, kMissing, "GetSourceFilter failed", kViENetworkUnknownError},
                   [&](ViEChannel& c) { return c.GetSourceFilter(rtp_port, rtcp_port, ip); });
}

int32_t ViENetworkImpl::SetSendToS(int32_t channel_id, int32_t dscp, bool use_set_sock_opt) {
  VIE_LOG(kInfo, TraceId(channel_id), "(channel: %d, DSCP: %d, useSetSockOpt: %d)", channel_id, dscp,
          use_set_sock_opt ? 1 : 0);
  return OnChannel(channel_id, {nullptr, kMissing, "NetworkUnknownError", kViENetworkUnknownError},
                   [&](ViEChannel& c) { return c.SetToS(dscp, use_set_sock_opt); });
}

int32_t ViENetworkImpl::GetSendToS(int32_t channel_id, int32_t& dscp, bool& use_set_sock_opt) {
  VIE_LOG(kInfo, TraceId(channel_id), "(channel: %d)", channel_id);
  return OnChannel(channel_id, {nullptr, kMissing, "GetToS failed", kViENetworkUnknownError},
                   [&](ViEChannel& c) { return c.GetToS(dscp, use_set_sock_opt); });
}

// The hook and dump operations log their entry under the engine's own trace id.
int32_t ViENetworkImpl::RegisterSendDataHook(int32_t channel_id, DataHook* hook) {
  VIE_LOG(kInfo, TraceId(), "%s", "");
  return OnChannel(channel_id, {kHookNotInitialized, kHookMissing, nullptr, 0}, [&](ViEChannel& c) {
    c.sender().send_hook().Set(hook);
    return 0;
  });
}

int32_t ViENetworkImpl::DeregisterSendDataHook(int32_t channel_id) {
  VIE_LOG(kInfo, TraceId(), "%s", "");
  return OnChannel(channel_id, {kHookNotInitialized, kHookMissing, nullptr, 0}, [&](ViEChannel& c) {
    c.sender().send_hook().Clear();
    return 0;
  });
}

int32_t ViENetworkImpl::RegisterRecvDataHook(int32_t channel_id, DataHook* hook) {
  VIE_LOG(kInfo, TraceId(), "%s", "");
  return OnChannel(channel_id, {kHookNotInitialized, kHookMissing, nullptr, 0}, [&](ViEChannel& c) {
    c.receiver().recv_hook().Set(hook);
    return 0;
  });
}

int32_t ViENetworkImpl::DeregisterRecvDataHook(int32_t channel_id) {
  VIE_LOG(kInfo, TraceId(), "%s", "");
  return OnChannel(channel_id, {nullptr, kHookMissing, nullptr, 0}, [&](ViEChannel& c) {
    c.receiver().recv_hook().Clear();
    return 0;
  });
}

int32_t ViENetworkImpl::SetSendPreRecord(int32_t channel_id, DataHook* record) {
  VIE_LOG(kInfo, TraceId(), "%s", "");
  return OnChannel(channel_id, {nullptr, kHookMissing, nullptr, 0}, [&](ViEChannel& c) {
    c.sender().send_pre_record().Set(record);
    return 0;
  });
}

int32_t ViENetworkImpl::SetRecvPreRecord(int32_t channel_id, DataHook* record) {
  VIE_LOG(kInfo, TraceId(), "%s", "");
  return OnChannel(channel_id, {kHookNotInitialized, kHookMissing, nullptr, 0}, [&](ViEChannel& c) {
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

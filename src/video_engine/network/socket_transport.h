#pragma once
// The UDP socket transport a channel owns, as the channel uses it: receive and send sockets, source ports,
// IPv6, the sender filter and ToS marking. Its datagrams go to the channel's receiver; the sender writes
// through it as a PacketTransport.
#include <cstdint>
#include <memory>

#include "video_engine/network/packet_io.h"

namespace ovx_engine {

class ViEReceiver;

class SocketTransport : public PacketTransport {
 public:
  virtual int32_t InitializeReceiveSockets(ViEReceiver& receiver, uint16_t rtp_port, const char* ip,
                                           uint16_t rtcp_port) = 0;
  virtual bool ReceiveSocketsInitialized() const = 0;
  virtual int32_t StartReceiving(uint32_t buffers) = 0;
  virtual int32_t StopReceiving() = 0;
  virtual bool Receiving() const = 0;
  virtual int32_t ReceiveSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port) = 0;
  virtual int32_t InitializeSendSockets(const char* ip, uint16_t rtp_port, uint16_t rtcp_port) = 0;
  virtual bool SendSocketsInitialized() const = 0;
  virtual int32_t InitializeSourcePorts(const char* ip, uint16_t rtp_port, uint16_t rtcp_port) = 0;
  virtual int32_t RemoteSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port) = 0;
  virtual int32_t ReleaseSendSockets() = 0;
  virtual int32_t EnableIpV6() = 0;
  virtual int32_t DisableIpV6() = 0;
  virtual bool IpV6Enabled() const = 0;
  virtual bool IsIpAddressValid(const char* ip, bool ipv6) const = 0;
  virtual int32_t EnableFilter(bool enable) = 0;
  virtual int32_t SetFilterIP(const char* ip) = 0;
  virtual int32_t SetFilterPorts(uint16_t rtp_port, uint16_t rtcp_port) = 0;
  virtual int32_t FilterIP(char* ip) const = 0;
  virtual int32_t FilterPorts(uint16_t& rtp_port, uint16_t& rtcp_port) const = 0;
  virtual int32_t SetToS(int32_t dscp, bool use_set_sock_opt) = 0;
  virtual int32_t ToS(int32_t& dscp, bool& use_set_sock_opt) const = 0;
  virtual int32_t LastError() const = 0;
};

// Makes the socket transport of a new channel; null when the platform has none.
using SocketTransportFactory = std::unique_ptr<SocketTransport> (*)(int32_t engine_id, int32_t channel_id);

}  // namespace ovx_engine

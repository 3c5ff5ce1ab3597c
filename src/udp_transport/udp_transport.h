#pragma once
// The UDP transport of one channel: an RTP and an RTCP receive socket, optionally an RTP and an RTCP send
// socket bound to chosen source ports, the destination, the last sender and a receive filter on sender address
// and port. Received datagrams are delivered on the process's one UDP worker thread.
#include <cstdint>
#include <memory>

#include "udp_transport/socket_address.h"
#include "udp_transport/transport.h"
#include "utility/module.h"

namespace ovx_engine {

// LastError values.
enum UdpTransportError : int32_t {
  kNoSocketError = 0,
  kBindFailed = 1,
  kIpAddressInvalid = 2,
  kSocketInvalid = 4,
  kPortZero = 5,
  kTosRejected = 6,
  kMulticastSetupFailed = 7,
  kQosFailure = 8,
  kFilterAddressInvalid = 11,
  kNoReceiveSocket = 12,
  kTosNotApplied = 16,
};

// The largest datagram the transport sends or receives.
inline constexpr size_t kMaxUdpDatagramBytes = 1600;
// Size of the address text buffers handed to receivers and filled by the information operations.
inline constexpr size_t kIpTextBytes = 64;

class UdpTransport : public Module, public Transport {
 public:
  // `socket_threads` asks for a number of worker threads and receives the running manager's number.
  static std::unique_ptr<UdpTransport> Create(int32_t trace_id, uint8_t& socket_threads);
  ~UdpTransport() override = default;

  // Operations answer 0 or -1 unless stated.
  virtual int32_t InitializeSendSockets(const char* ip, uint16_t rtp_port, uint16_t rtcp_port = 0) = 0;
  virtual int32_t InitializeReceiveSockets(UdpTransportData* receiver, uint16_t rtp_port, const char* ip = nullptr,
                                           const char* multicast_ip = nullptr, uint16_t rtcp_port = 0) = 0;
  virtual int32_t RegisterTranportCallBack(UdpTransportData* receiver) = 0;
  virtual int32_t InitializeSourcePorts(const char* ip, uint16_t rtp_port, uint16_t rtcp_port = 0) = 0;
  virtual int32_t EffectiveSourcePorts(uint16_t& rtp_port, uint16_t& rtcp_port) const = 0;
  // Address buffers hold kIpTextBytes; either may be null.
  virtual int32_t ReceiveSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port,
                                           char* multicast_ip) const = 0;
  // The most recently accepted sender.
  virtual int32_t RemoteSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port) const = 0;

  virtual int32_t SetQoS(bool enable, int32_t service_type, uint32_t max_bitrate_kbps, int32_t override_dscp,
                         bool audio) = 0;
  virtual int32_t QoS(bool& enabled, int32_t& service_type, int32_t& override_dscp) const = 0;
  // DSCP 0 to 63. With use_setsockopt the ToS byte is set on the sockets; without, by the system's traffic
  // control where it has one.
  virtual int32_t SetToS(int32_t dscp, bool use_setsockopt) = 0;
  virtual int32_t ToS(int32_t& dscp, bool& use_setsockopt) const = 0;
  virtual int32_t SetPCP(int32_t pcp) = 0;
  virtual int32_t PCP(int32_t& pcp) const = 0;

  virtual int32_t EnableIpV6() = 0;
  virtual int32_t DisableIpV6() = 0;
  virtual bool IpV6Enabled() const = 0;

  virtual int32_t EnableFilter(bool enable) = 0;
  // Null removes the address filter. In an IPv6 filter, zero 32-bit words match any sender.
  virtual int32_t SetFilterIP(const char* ip) = 0;
  virtual int32_t FilterIP(char* ip) const = 0;
  // 0 accepts any port.
  virtual int32_t SetFilterPorts(uint16_t rtp_port, uint16_t rtcp_port) = 0;
  virtual int32_t FilterPorts(uint16_t& rtp_port, uint16_t& rtcp_port) const = 0;

  virtual int32_t StartReceiving(uint32_t receive_buffers) = 0;
  virtual int32_t StopReceiving() = 0;
  virtual bool Receiving() const = 0;
  virtual bool SendSocketsInitialized() const = 0;
  virtual bool SourcePortsInitialized() const = 0;
  virtual bool ReceiveSocketsInitialized() const = 0;

  // Bytes sent, or -1.
  virtual int32_t SendRaw(const uint8_t* data, size_t length, bool rtcp) = 0;
  virtual int32_t SendRTPPacketTo(const uint8_t* data, size_t length, const SocketAddress& to) = 0;
  virtual int32_t SendRTPPacketTo(const uint8_t* data, size_t length, uint16_t port) = 0;
  virtual int32_t SendRTCPPacketTo(const uint8_t* data, size_t length, const SocketAddress& to) = 0;
  virtual int32_t SendRTCPPacketTo(const uint8_t* data, size_t length, uint16_t port) = 0;

  // 0, or kIpAddressInvalid (2) for a text that does not parse.
  virtual int32_t SetSendIP(const char* ip) = 0;
  virtual int32_t SetSendPorts(uint16_t rtp_port, uint16_t rtcp_port = 0) = 0;
  virtual int32_t LastError() const = 0;
  virtual void ReleaseSendSockets() = 0;
  virtual void ReleaseReceiveSockets() = 0;

  // Helpers the channel uses as well.
  static bool IsIpAddressValid(const char* ip, bool ipv6);
  // Copies the 4- or 16-byte address into `out`; -1 for another family or a text that does not parse.
  static int32_t InetPresentationToNumeric(AddressFamily family, const char* ip, uint8_t* out);
  // The address as text (no port) into `ip` of `ip_size` bytes, which receives the text length; and the port.
  static int32_t IPAddress(const SocketAddress& address, char* ip, uint32_t& ip_size, uint16_t& port);
};

}  // namespace ovx_engine

#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "system_wrappers/critical_section_wrapper.h"
#include "system_wrappers/rw_lock_wrapper.h"
#include "udp_transport/udp_socket_wrapper.h"
#include "udp_transport/udp_transport.h"

namespace ovx_engine {

// Lock order: the main lock, then the receive-socket lock. The receive path takes the filter lock (with the
// address cache's lock inside it) and, after leaving it, the receiver lock; it never takes the main lock.
class UdpTransportImpl final : public UdpTransport {
 public:
  // Makes the transport's sockets; UdpSocketWrapper::CreateSocket unless a test puts its own in between.
  using SocketFactory =
      std::function<std::unique_ptr<UdpSocketWrapper>(int32_t trace_id, UdpSocketManager* manager, void* object,
                                                      IncomingSocketCallback callback, bool ipv6, bool disable_qos)>;

  UdpTransportImpl(int32_t trace_id, uint8_t& socket_threads, SocketFactory factory = &UdpSocketWrapper::CreateSocket);
  ~UdpTransportImpl() override;

  int32_t TimeUntilNextProcess() override { return 1000; }
  int32_t Process() override { return 0; }

  int32_t InitializeSendSockets(const char* ip, uint16_t rtp_port, uint16_t rtcp_port) override;
  int32_t InitializeReceiveSockets(UdpTransportData* receiver, uint16_t rtp_port, const char* ip,
                                   const char* multicast_ip, uint16_t rtcp_port) override;
  int32_t RegisterTranportCallBack(UdpTransportData* receiver) override;
  int32_t InitializeSourcePorts(const char* ip, uint16_t rtp_port, uint16_t rtcp_port) override;
  int32_t EffectiveSourcePorts(uint16_t& rtp_port, uint16_t& rtcp_port) const override;
  int32_t ReceiveSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port,
                                   char* multicast_ip) const override;
  int32_t RemoteSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port) const override;

  int32_t SetQoS(bool enable, int32_t service_type, uint32_t max_bitrate_kbps, int32_t override_dscp,
                 bool audio) override;
  int32_t QoS(bool& enabled, int32_t& service_type, int32_t& override_dscp) const override;
  int32_t SetToS(int32_t dscp, bool use_setsockopt) override;
  int32_t ToS(int32_t& dscp, bool& use_setsockopt) const override;
  int32_t SetPCP(int32_t pcp) override;
  int32_t PCP(int32_t& pcp) const override;

  int32_t EnableIpV6() override;
  int32_t DisableIpV6() override;
  bool IpV6Enabled() const override;

  int32_t EnableFilter(bool enable) override;
  int32_t SetFilterIP(const char* ip) override;
  int32_t FilterIP(char* ip) const override;
  int32_t SetFilterPorts(uint16_t rtp_port, uint16_t rtcp_port) override;
  int32_t FilterPorts(uint16_t& rtp_port, uint16_t& rtcp_port) const override;

  int32_t StartReceiving(uint32_t receive_buffers) override;
  int32_t StopReceiving() override;
  bool Receiving() const override { return receiving_; }
  bool SendSocketsInitialized() const override;
  bool SourcePortsInitialized() const override;
  bool ReceiveSocketsInitialized() const override;

  int32_t SendRaw(const uint8_t* data, size_t length, bool rtcp) override;
  int32_t SendRTPPacketTo(const uint8_t* data, size_t length, const SocketAddress& to) override;
  int32_t SendRTPPacketTo(const uint8_t* data, size_t length, uint16_t port) override;
  int32_t SendRTCPPacketTo(const uint8_t* data, size_t length, const SocketAddress& to) override;
  int32_t SendRTCPPacketTo(const uint8_t* data, size_t length, uint16_t port) override;

  int32_t SetSendIP(const char* ip) override;
  int32_t SetSendPorts(uint16_t rtp_port, uint16_t rtcp_port) override;
  int32_t LastError() const override { return last_error_; }
  void ReleaseSendSockets() override;
  void ReleaseReceiveSockets() override;

  int32_t SendPacket(int32_t channel, const void* data, size_t length, int32_t reserved, uint32_t info,
                     int32_t flags) override;
  int32_t SendRTCPPacket(int32_t channel, const void* data, size_t length) override;

  // The sender as text through a one-entry cache; 0 or -1.
  int32_t IPAddressCached(const SocketAddress& address, char* ip, uint32_t& ip_size, uint16_t& port);

 private:
  enum class Kind { kRtp, kRtcp };

  static void IncomingRtp(void* self, const uint8_t* data, size_t length, const SocketAddress& from);
  static void IncomingRtcp(void* self, const uint8_t* data, size_t length, const SocketAddress& from);
  void Incoming(Kind kind, const uint8_t* data, size_t length, const SocketAddress& from);
  bool FilterIPAddress(const SocketAddress& from) const;

  AddressFamily Family() const { return ipv6_ ? AddressFamily::kIpv6 : AddressFamily::kIpv4; }
  std::unique_ptr<UdpSocketWrapper> MakeReceiveSocket(Kind kind, bool disable_qos = false);
  // The receive sockets bound to the local address and ports (and the multicast group joined); a socket error
  // code. BindLocalSocket is what the two share.
  int32_t BindLocalRTPSocket() { return BindLocalSocket(Kind::kRtp); }
  int32_t BindLocalRTCPSocket() { return BindLocalSocket(Kind::kRtcp); }
  int32_t BindLocalSocket(Kind kind);
  // After a failed bind of a receive socket: binds once more to the address as the system's resolver gives it.
  bool BindResolved(Kind kind, UdpSocketWrapper& socket, uint16_t port);
  // The send sockets bound to the source address and ports; a socket error code.
  int32_t BindRTPSendSocket() { return BindSendSocket(Kind::kRtp); }
  int32_t BindRTCPSendSocket() { return BindSendSocket(Kind::kRtcp); }
  int32_t BindSendSocket(Kind kind);
  // The remote records from the destination address and its RTP and RTCP ports.
  void BuildRemoteRTPAddr() { BuildRemoteAddr(Kind::kRtp); }
  void BuildRemoteRTCPAddr() { BuildRemoteAddr(Kind::kRtcp); }
  void BuildRemoteAddr(Kind kind);
  UdpSocketWrapper* SocketFor(Kind kind) const;
  // The RTP and RTCP sockets that QoS is set on, or false after logging which one is not yet created. Called
  // under lock_.
  bool QosSockets(UdpSocketWrapper*& rtp, UdpSocketWrapper*& rtcp) const;
  int32_t SendOn(Kind kind, const uint8_t* data, size_t length, const SocketAddress& to);
  // To the remote address of the kind, on another port.
  int32_t SendToPort(Kind kind, const uint8_t* data, size_t length, uint16_t port);
  int32_t SendToDestination(Kind kind, const void* data, size_t length);
  std::string AnyAddress() const;
  // Copies at most 16 bytes of an IPv4 text or 64 of an IPv6 one.
  std::string Bounded(const char* ip) const;

  const int32_t trace_id_;
  const SocketFactory make_socket_;
  mutable CriticalSectionWrapper lock_;  // sockets, addresses, ports, IPv6, QoS and ToS
  mutable CriticalSectionWrapper filter_lock_;
  mutable CriticalSectionWrapper receiver_lock_;
  CriticalSectionWrapper receive_socket_lock_;
  UdpSocketManager* manager_ = nullptr;
  std::atomic<int32_t> last_error_{kNoSocketError};

  uint16_t dest_rtp_port_ = 0, dest_rtcp_port_ = 0;
  uint16_t local_rtp_port_ = 0, local_rtcp_port_ = 0;
  uint16_t src_rtp_port_ = 0, src_rtcp_port_ = 0;
  std::string src_local_ip_ = "0.0.0.0";
  uint16_t last_rtp_port_ = 0, last_rtcp_port_ = 0;
  std::string last_ip_;
  std::string dest_ip_;
  std::string _localIP;
  std::string _localMulticastIP;

  std::unique_ptr<UdpSocketWrapper> rtp_socket_, rtcp_socket_;            // receive, and send when alone
  std::unique_ptr<UdpSocketWrapper> send_rtp_socket_, send_rtcp_socket_;  // bound to the source ports
  SocketAddress remote_rtp_, remote_rtcp_;

  int32_t tos_ = 0;
  bool use_setsockopt_ = false;
  bool qos_ = false;
  int32_t pcp_ = 0;
  int32_t service_type_ = 0;
  int32_t override_dscp_ = 0;
  uint32_t max_bitrate_ = 0;
  std::atomic<bool> ipv6_{false};
  std::atomic<bool> receiving_{false};

  RWLockWrapper cache_lock_;
  SocketAddress cached_address_;
  std::string cached_ip_;
  uint16_t cached_port_ = 0;

  std::atomic<bool> filter_enabled_{false};
  SocketAddress filter_address_;
  uint16_t filter_rtp_port_ = 0, filter_rtcp_port_ = 0;

  UdpTransportData* receiver_ = nullptr;
};

}  // namespace ovx_engine

/*
 * Adapts the UDP transport to the SocketTransport interface: nearly every method forwards to the
 * one UdpTransport owned here and returns its status unchanged. The object is also that
 * transport's callback target, so arriving datagrams enter through the private overrides and leave
 * through the receiver pointer. InitializeReceiveSockets has to come before StartReceiving, since
 * it supplies both the callback and the receiver.
 */
#pragma once
// A channel's sockets over the system services' UDP transport: datagrams it accepts go to the channel's
// receiver; the sender writes through it.
#include <cstdint>
#include <memory>

#include "udp_transport/udp_transport.h"
#include "video_engine/network/socket_transport.h"

namespace ovx_engine {

class UdpSocketTransport : public SocketTransport, private UdpTransportData {
 public:
  // Null when the UDP transport cannot be created, so an existing object always has one and the
  // methods use it unchecked.
  static std::unique_ptr<SocketTransport> Create(int32_t engine_id, int32_t channel_id);
  ~UdpSocketTransport() override;

  int32_t SendRtp(int32_t channel_id, const uint8_t* packet, uint32_t length) override;
  int32_t SendRtcp(int32_t channel_id, const uint8_t* packet, uint32_t length) override;
  int32_t UnsentPacketCount() override { return udp_->GetUnsentPktCount(); }

  // Keeps the receiver's address without owning it: the receiver must stay alive until receiving
  // has stopped or this object is destroyed.
  int32_t InitializeReceiveSockets(ViEReceiver& receiver, uint16_t rtp_port, const char* ip,
                                   uint16_t rtcp_port) override;
  bool ReceiveSocketsInitialized() const override { return udp_->ReceiveSocketsInitialized(); }
  int32_t StartReceiving(uint32_t buffers) override { return udp_->StartReceiving(buffers); }
  int32_t StopReceiving() override { return udp_->StopReceiving(); }
  bool Receiving() const override { return udp_->Receiving(); }
  int32_t ReceiveSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port) override {
    return udp_->ReceiveSocketInformation(ip, rtp_port, rtcp_port, nullptr);
  }
  int32_t InitializeSendSockets(const char* ip, uint16_t rtp_port, uint16_t rtcp_port) override {
    return udp_->InitializeSendSockets(ip, rtp_port, rtcp_port);
  }
  bool SendSocketsInitialized() const override { return udp_->SendSocketsInitialized(); }
  int32_t InitializeSourcePorts(const char* ip, uint16_t rtp_port, uint16_t rtcp_port) override {
    return udp_->InitializeSourcePorts(ip, rtp_port, rtcp_port);
  }
  int32_t RemoteSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port) override {
    return udp_->RemoteSocketInformation(ip, rtp_port, rtcp_port);
  }
  // Always 0: the outcome of the release is not reported to the caller.
  int32_t ReleaseSendSockets() override {
    udp_->ReleaseSendSockets();
    return 0;
  }
  int32_t EnableIpV6() override { return udp_->EnableIpV6(); }
  int32_t DisableIpV6() override { return udp_->DisableIpV6(); }
  bool IpV6Enabled() const override { return udp_->IpV6Enabled(); }
  // Asks a static function, so the answer does not depend on the state of this channel's sockets.
  bool IsIpAddressValid(const char* ip, bool ipv6) const override { return UdpTransport::IsIpAddressValid(ip, ipv6); }
  int32_t EnableFilter(bool enable) override { return udp_->EnableFilter(enable); }
  int32_t SetFilterIP(const char* ip) override { return udp_->SetFilterIP(ip); }
  int32_t SetFilterPorts(uint16_t rtp_port, uint16_t rtcp_port) override {
    return udp_->SetFilterPorts(rtp_port, rtcp_port);
  }
  int32_t FilterIP(char* ip) const override { return udp_->FilterIP(ip); }
  int32_t FilterPorts(uint16_t& rtp_port, uint16_t& rtcp_port) const override {
    return udp_->FilterPorts(rtp_port, rtcp_port);
  }
  int32_t SetToS(int32_t dscp, bool use_set_sock_opt) override { return udp_->SetToS(dscp, use_set_sock_opt); }
  int32_t ToS(int32_t& dscp, bool& use_set_sock_opt) const override { return udp_->ToS(dscp, use_set_sock_opt); }
  int32_t LastError() const override { return udp_->LastError(); }

 private:
  explicit UdpSocketTransport(std::unique_ptr<UdpTransport> udp) : udp_(std::move(udp)) {}
  // Called by the UDP transport, not by holders of a SocketTransport. The result is true only when
  // the receiver took the packet; without a receiver, or for a datagram above
  // kMaxUdpDatagramBytes, it is false.
  bool IncomingRTPPacket(const uint8_t* data, size_t length, const char*, size_t, uint16_t) override;
  bool IncomingRTCPPacket(const uint8_t* data, size_t length, const char*, size_t, uint16_t) override;

  // Destroyed after the destructor's body has stopped receiving and released the sockets.
  std::unique_ptr<UdpTransport> udp_;
  // Null until InitializeReceiveSockets; a later call replaces it. Stopping reception does not
  // clear it.
  ViEReceiver* receiver_ = nullptr;
};

}  // namespace ovx_engine

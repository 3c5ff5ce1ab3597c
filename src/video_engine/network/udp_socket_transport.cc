/*
 * Builds and tears down the socket transport of one channel and carries packets both ways.
 * Outgoing RTP and RTCP go straight to the UDP transport, whose status is returned. Arriving
 * datagrams come back through the two Incoming callbacks, which pass them to the receiver given to
 * InitializeReceiveSockets.
 */
#include "video_engine/network/udp_socket_transport.h"

#include "video_engine/network/vie_receiver.h"

namespace ovx_engine {

std::unique_ptr<SocketTransport> UdpSocketTransport::Create(int32_t engine_id, int32_t channel_id) {
  uint8_t threads = 1;
  // Engine in the upper 16 bits, channel added below: engine 1, channel 2 gives 65538. The shift
  // is done unsigned because a large engine id would overflow a signed one.
  std::unique_ptr<UdpTransport> udp =
      UdpTransport::Create(static_cast<int32_t>((static_cast<uint32_t>(engine_id) << 16) + channel_id), threads);
  if (!udp) return nullptr;
  return std::unique_ptr<SocketTransport>(new UdpSocketTransport(std::move(udp)));
}

UdpSocketTransport::~UdpSocketTransport() {
  // No datagram reaches the receiver once the sockets are closed.
  udp_->StopReceiving();
  udp_->ReleaseReceiveSockets();
  udp_->ReleaseSendSockets();
}

int32_t UdpSocketTransport::SendRtp(int32_t channel_id, const uint8_t* packet, uint32_t length) {
  return udp_->SendPacket(channel_id, packet, length, 0, 0, 0);
}

int32_t UdpSocketTransport::SendRtcp(int32_t channel_id, const uint8_t* packet, uint32_t length) {
  return udp_->SendRTCPPacket(channel_id, packet, length);
}

int32_t UdpSocketTransport::InitializeReceiveSockets(ViEReceiver& receiver, uint16_t rtp_port, const char* ip,
                                                     uint16_t rtcp_port) {
  // Set before the transport is handed `this`, so a callback never finds the sockets open and the
  // receiver still null.
  receiver_ = &receiver;
  return udp_->InitializeReceiveSockets(this, rtp_port, ip, nullptr, rtcp_port);
}

bool UdpSocketTransport::IncomingRTPPacket(const uint8_t* data, size_t length, const char*, size_t, uint16_t) {
  if (receiver_ == nullptr || length > kMaxUdpDatagramBytes) return false;
  return receiver_->IncomingRTPPacket(data, static_cast<uint32_t>(length));
}

bool UdpSocketTransport::IncomingRTCPPacket(const uint8_t* data, size_t length, const char*, size_t, uint16_t) {
  if (receiver_ == nullptr || length > kMaxUdpDatagramBytes) return false;
  bool taken = false;
  // The status is dropped: `taken` stays false unless the packet passed the receiver's checks.
  receiver_->InsertRTCPPacket(data, static_cast<uint32_t>(length), &taken);
  return taken;
}

}  // namespace ovx_engine

#pragma once
// Network interface: sockets, destinations, the application's transport, packets from the application,
// source filters, ToS marking and packet hooks of a channel.
#include <cstdint>

#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class VideoEngine;

enum NetworkError : int32_t {
  kViENetworkInvalidChannelId = 12500,
  kViENetworkAlreadyReceiving = 12501,
  kViENetworkLocalReceiverNotSet = 12502,
  kViENetworkUnknownError = 12511,
};

class ViENetwork {
 public:
  static ViENetwork* GetInterface(VideoEngine* engine);
  virtual int32_t Release() = 0;

  virtual int32_t SetLocalReceiver(int32_t channel_id, uint16_t rtp_port, uint16_t rtcp_port,
                                   const char* ip_address) = 0;
  virtual int32_t GetLocalReceiver(int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address) = 0;
  virtual int32_t SetSendDestination(int32_t channel_id, const char* ip_address, const char* local_ip,
                                     uint16_t rtp_port, uint16_t rtcp_port, uint16_t source_rtp_port,
                                     uint16_t source_rtcp_port) = 0;
  // The application's transport carries the channel's packets instead of its sockets.
  virtual int32_t RegisterSendTransport(int32_t channel_id, PacketTransport& transport) = 0;
  virtual int32_t DeregisterSendTransport(int32_t channel_id) = 0;
  virtual int32_t CloseDestSender(int32_t channel_id) = 0;

  // Packets the application received itself.
  virtual int32_t ReceivedRTPPacket(int32_t channel_id, const uint8_t* data, int32_t length) = 0;
  virtual int32_t ReceivedRTCPPacket(int32_t channel_id, const uint8_t* data, int32_t length) = 0;
  virtual int32_t SetReceiveType(int32_t channel_id, int32_t receive_type, int32_t reserved) = 0;

  virtual int32_t GetSourceInfo(int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address,
                                uint32_t ip_address_length) = 0;
  virtual int32_t EnableIPv6(int32_t channel_id) = 0;
  virtual int32_t DisableIPv6(int32_t channel_id) = 0;
  virtual int32_t IsIPv6Enabled(int32_t channel_id) = 0;
  virtual int32_t SetSourceFilter(int32_t channel_id, uint16_t rtp_port, uint16_t rtcp_port, const char* ip_address,
                                  bool enable) = 0;
  virtual int32_t GetSourceFilter(int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address) = 0;
  virtual int32_t SetSendToS(int32_t channel_id, int32_t dscp, bool use_set_sock_opt) = 0;
  virtual int32_t GetSendToS(int32_t channel_id, int32_t& dscp, bool& use_set_sock_opt) = 0;

  // Packet hooks and dump objects.
  virtual int32_t RegisterSendDataHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterSendDataHook(int32_t channel_id) = 0;
  virtual int32_t RegisterRecvDataHook(int32_t channel_id, DataHook* hook) = 0;
  virtual int32_t DeregisterRecvDataHook(int32_t channel_id) = 0;
  virtual int32_t SetSendPreRecord(int32_t channel_id, DataHook* record) = 0;
  virtual int32_t SetRecvPreRecord(int32_t channel_id, DataHook* record) = 0;

  // The engine's receive-side bandwidth estimator.
  virtual int32_t IncomingPacket(const uint8_t* packet, int32_t length, int32_t skip_extension_id,
                                 int32_t bandwidth_extension_id, bool data_channel) = 0;

 protected:
  virtual ~ViENetwork() = default;
};

}  // namespace ovx_engine

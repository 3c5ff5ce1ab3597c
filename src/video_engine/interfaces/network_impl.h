#pragma once
#include "video_engine/interfaces/ref_counted_impl.h"
#include "video_engine/interfaces/vie_network.h"

namespace ovx_engine {

class ViENetworkImpl : public RefCountedImpl<ViENetwork> {
 public:
  explicit ViENetworkImpl(ViESharedData& shared);
  ~ViENetworkImpl() override;

  int32_t SetLocalReceiver(int32_t channel_id, uint16_t rtp_port, uint16_t rtcp_port, const char* ip_address) override;
  int32_t GetLocalReceiver(int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address) override;
  int32_t SetSendDestination(int32_t channel_id, const char* ip_address, const char* local_ip, uint16_t rtp_port,
                             uint16_t rtcp_port, uint16_t source_rtp_port, uint16_t source_rtcp_port) override;
  int32_t RegisterSendTransport(int32_t channel_id, PacketTransport& transport) override;
  int32_t DeregisterSendTransport(int32_t channel_id) override;
  int32_t CloseDestSender(int32_t channel_id) override;
  int32_t ReceivedRTPPacket(int32_t channel_id, const uint8_t* data, int32_t length) override;
  int32_t ReceivedRTCPPacket(int32_t channel_id, const uint8_t* data, int32_t length) override;
  int32_t SetReceiveType(int32_t channel_id, int32_t receive_type, int32_t reserved) override;
  int32_t GetSourceInfo(int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address,
                        uint32_t ip_address_length) override;
  int32_t EnableIPv6(int32_t channel_id) override;
  int32_t DisableIPv6(int32_t channel_id) override;
  int32_t IsIPv6Enabled(int32_t channel_id) override;
  int32_t SetSourceFilter(int32_t channel_id, uint16_t rtp_port, uint16_t rtcp_port, const char* ip_address,
                          bool enable) override;
  int32_t GetSourceFilter(int32_t channel_id, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address) override;
  int32_t SetSendToS(int32_t channel_id, int32_t dscp, bool use_set_sock_opt) override;
  int32_t GetSendToS(int32_t channel_id, int32_t& dscp, bool& use_set_sock_opt) override;
  int32_t RegisterSendDataHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterSendDataHook(int32_t channel_id) override;
  int32_t RegisterRecvDataHook(int32_t channel_id, DataHook* hook) override;
  int32_t DeregisterRecvDataHook(int32_t channel_id) override;
  int32_t SetSendPreRecord(int32_t channel_id, DataHook* record) override;
  int32_t SetRecvPreRecord(int32_t channel_id, DataHook* record) override;
  int32_t IncomingPacket(const uint8_t* packet, int32_t length, int32_t skip_extension_id,
                         int32_t bandwidth_extension_id, bool data_channel) override;

 private:
  // One per-channel operation's texts: the engine must be initialised when not_initialized is set (the line
  // logged otherwise), missing is logged for an unknown channel, and a failure text turns a non-zero answer
  // into -1 with error stored.
  struct Row {
    const char* not_initialized;
    const char* missing;
    const char* failure;
    int32_t error;
  };
  // Looks the channel up and runs fn on it; a missing channel stores 12500. Without a failure text the
  // channel's answer is returned unchanged.
  template <class Fn>
  int32_t OnChannel(int32_t channel_id, const Row& row, Fn&& fn);
};

}  // namespace ovx_engine

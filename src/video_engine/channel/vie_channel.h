#pragma once
// One video stream of the engine: an encoder channel sends what its encoder produces, a decoder channel
// receives, decodes and hands pictures to its renderers. The channel is a small owner of collaborating
// objects: the packet sender and receiver, the socket transport, the transport mode's state, the SRTP
// contexts, the decoding road and the delivery to renderers.
//
// Locks: the callback lock serialises the socket, transport and start/stop operations; the decode lock the
// decoding thread's start and stop. The sender's and receiver's own locks come after both.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "system_wrappers/callback_slot.h"
#include "video_coding/video_coding.h"
#include "video_engine/channel/channel_transport.h"
#include "video_engine/channel/decoded_path.h"
#include "video_engine/channel/decoder_recording.h"
#include "video_engine/common/activity_signal.h"
#include "video_engine/interfaces/vie_types.h"
#include "video_engine/network/socket_transport.h"
#include "video_engine/network/vie_receiver.h"
#include "video_engine/network/vie_sender.h"

namespace ovx_engine {

class Clock;
class ViEEncoder;
class DecodeRoad;

struct ChannelConfig {
  int32_t channel_id = 0;
  int32_t engine_id = 0;
  int32_t number_of_cores = 1;
  bool decoder = false;
  ChannelDataType data_type = ChannelDataType::kRtpAndRtcp;
};

class ViEChannel {
 public:
  ViEChannel(const ChannelConfig& config, Clock& clock, SocketTransportFactory sockets);
  virtual ~ViEChannel();
  ViEChannel(const ViEChannel&) = delete;
  ViEChannel& operator=(const ViEChannel&) = delete;

  int32_t Init();

  int32_t channel_id() const { return config_.channel_id; }
  bool decoder() const { return config_.decoder; }
  ChannelDataType data_type() const { return config_.data_type; }
  int32_t TraceId() const;

  // Transport mode state, set by the channel manager before Init.
  void SetTransport(std::unique_ptr<ChannelTransport> transport);
  ChannelTransport* transport() const { return transport_.get(); }

  // The encoder whose settings and key frames the receive side's feedback reaches.
  void RegisterSendEncoder(ViEEncoder* encoder);
  ViEEncoder* send_encoder() const;

  // Sending.
  int32_t StartSend(ChannelDataType data_type);
  int32_t StopSend();
  bool Sending() const { return sender_.SendThreadRunning(); }
  int32_t SetSendCodecRates(uint32_t start_kbps, uint32_t max_kbps, uint32_t min_kbps, bool bandwidth_switch);
  int32_t SetRTCPCName(const char* cname);

  // Receiving and decoding.
  int32_t StartReceive();
  int32_t StopReceive();
  int32_t StartDecode();
  int32_t StopDecode();
  bool IsDecodeThreadAlive() const;
  int32_t ReceivedRTPPacket(const uint8_t* data, int32_t length);
  int32_t ReceivedRTCPPacket(const uint8_t* data, int32_t length);
  void SetDecodeRoad(std::unique_ptr<DecodeRoad> road);
  DecodeRoad* decode_road() const { return decode_road_.get(); }
  int32_t FrameTypeRequest(int32_t frame_type);
  // The application's object told when the decoder needs a key frame; null removes it, waiting for a call in
  // progress.
  void SetDecoderIdrRequest(ViEDecoderIDRRequest* request) { idr_request_.user.Set(request); }

  // Recording of the received coded frames into the recorder's slot (null unbinds it).
  int32_t InitRecordParams(RecordFrameSlot* frames);
  int32_t StartRecord(bool external_source);
  int32_t PauseRecord();
  int32_t StopRecord();

  // The profile of the stream being decoded, as the decoder read it; -1 without a decoder that knows one.
  int32_t GetVideoProfile(uint16_t& profile);

  // Sockets and the application's transport.
  int32_t SetLocalReceiver(uint16_t rtp_port, uint16_t rtcp_port, const char* ip);
  int32_t GetLocalReceiver(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip);
  int32_t SetSendDestination(const char* ip, const char* source_ip, uint16_t rtp_port, uint16_t rtcp_port,
                             uint16_t source_rtp_port, uint16_t source_rtcp_port);
  int32_t GetSourceInfo(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip);
  int32_t StartSocketReceive();
  int32_t StopSocketReceive();
  int32_t CloseDestSender();
  int32_t EnableIPv6();
  int32_t DisableIPv6();
  bool IsIPv6Enabled();
  int32_t SetSourceFilter(uint16_t rtp_port, uint16_t rtcp_port, const char* ip, bool enable);
  int32_t GetSourceFilter(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip);
  int32_t SetToS(int32_t dscp, bool use_set_sock_opt);
  int32_t GetToS(int32_t& dscp, bool& use_set_sock_opt);
  int32_t SetReceiveType(int32_t receive_type);
  bool IsSocketReceiving();
  int32_t RegisterSendTransport(PacketTransport& transport);
  int32_t DeregisterSendTransport();

  // SRTP. Enabling an active context replaces it; a channel's contexts die with it.
  int32_t EnableSRTP(const SrtpParams& params);
  int32_t DisableSRTP(bool rtp, bool sender);
  int32_t EnableSRTPMKI(bool rtp, std::span<const uint8_t> mki, bool sender);
  int32_t DisableSRTPMKI(bool rtp, bool sender);

  // Application notifications of the decoding side: decoded size and stream changes.
  void SetDecodedSizeNotify(const EngineNotify& notify);
  void SetStreamChangeNotify(const EngineNotify& notify);

  // Decoded pictures: hooks, size events and the renderers' provider.
  DecodedPicturePath& decoded() { return decoded_; }

  ViESender& sender() { return sender_; }
  ViEReceiver& receiver() { return receiver_; }

 private:
  bool ExternalTransportRegistered() const;
  // Runs fn on the decoder's coding module; -1 without one.
  template <class Fn>
  int32_t WithCodingModule(Fn&& fn);

  const ChannelConfig config_;
  SocketTransportFactory socket_factory_;

  // Destroyed last: every thread that uses it has stopped by then.
  std::unique_ptr<ChannelTransport> transport_;
  // Wakes the decoding thread; outlives the receiver and the road.
  ActivitySignal rtp_arrivals_;
  // Registered with every decode road's coding module; outlives them.
  struct DecoderIdrRequest : VCMDecoderIDRRequest {
    int32_t RequestIdr() override;
    CallbackSlot<ViEDecoderIDRRequest> user;
  };
  DecoderIdrRequest idr_request_;
  std::unique_ptr<SocketTransport> sockets_;
  ViESender sender_;
  ViEReceiver receiver_;
  DecodedPicturePath decoded_;
  // Outlives the road, whose thread pumps it.
  DecoderRecording recording_;
  std::unique_ptr<DecodeRoad> decode_road_;

  mutable std::mutex callback_lock_;
  std::mutex decode_lock_;
  PacketTransport* external_transport_ = nullptr;
  std::unique_ptr<PacketTransport> external_adapter_;
  std::atomic<int32_t> receive_type_{0};
  std::atomic<bool> external_receiving_{false};

  mutable std::mutex notify_lock_;
  EngineNotify stream_change_notify_;

  mutable std::mutex encoder_lock_;
  ViEEncoder* send_encoder_ = nullptr;
};

}  // namespace ovx_engine

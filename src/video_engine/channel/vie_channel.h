#pragma once
// One video stream of the engine: an encoder channel sends what its encoder produces, a decoder channel
// receives, decodes and hands pictures to its renderers. The channel is a small owner of collaborating
// objects: the packet sender and receiver, the socket transport, the transport mode's state, the SRTP
// contexts, the decoding road and the delivery to renderers.
//
// Locks: the callback lock serialises the socket, transport and start/stop operations; the decode lock the
// decoding thread's start and stop. The sender's and receiver's own locks come after both.
//
// vie_channel.cc holds its set-up, sending, receiving and decoding; channel_network.cc the sockets, the
// application's transport and SRTP; ChannelEvents the application's decoding events.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "system_wrappers/callback_slot.h"
#include "system_wrappers/mutex.h"
#include "video_coding/video_coding.h"
#include "video_engine/channel/channel_events.h"
#include "video_engine/channel/channel_transport.h"
#include "video_engine/channel/decoded_path.h"
#include "video_engine/channel/decoder_idr_request.h"
#include "video_engine/channel/decoding_data_relay.h"
#include "video_engine/common/activity_signal.h"
#include "video_engine/common/vie_types.h"
#include "video_engine/network/socket_transport.h"
#include "video_engine/network/vie_receiver.h"
#include "video_engine/network/vie_sender.h"

namespace ovx_engine {

class Clock;
class ViEEncoder;
class DecodeRoad;
class StreamMemoryRecord;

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
  // Turns the transport state's RTCP on or off; -1 without a transport state.
  int32_t EnableRTCP(bool enable);

  // The encoder whose settings and key frames the receive side's feedback reaches. Changing it waits for a
  // call through WithSendEncoder in progress, so the encoder can be deleted once it is unpaired.
  void RegisterSendEncoder(ViEEncoder* encoder);
  ViEEncoder* send_encoder() const;
  // fn(encoder) with the pairing held; -1 without a paired encoder.
  template <class Fn>
  int32_t WithSendEncoder(Fn&& fn) {
    std::lock_guard lock(encoder_lock_);
    return send_encoder_ != nullptr ? fn(*send_encoder_) : -1;
  }

  // Sending.
  int32_t StartSend(ChannelDataType data_type);
  int32_t StopSend();
  // The send object's sending flag alone, without the sending thread: set, and cleared (with the goodbye its
  // next report then carries).
  int32_t StartSending();
  int32_t StopSending();
  bool Sending() const { return sender_.SendThreadRunning(); }
  // The send codec's rates for the transport and the sender; RED and ULPFEC are no send codecs (-1).
  int32_t SetSendCodec(const VideoCodec& codec, bool bandwidth_switch);
  // Writes the sender's byte counter of the kind (0 to 3; 0 for any other kind) and answers it, so that a
  // counter holding 0xFFFFFFFF answers -1.
  int32_t GetBytesLeft(int32_t kind, uint32_t& value) const;
  int32_t SetRTCPCName(const char* cname);

  // Receiving and decoding.
  int32_t StartReceive();
  int32_t StopReceive();
  int32_t StartDecode();
  int32_t StopDecode();
  bool IsDecodeThreadAlive() const;
  int32_t ReceivedRTPPacket(const uint8_t* data, int32_t length);
  int32_t ReceivedRTCPPacket(const uint8_t* data, int32_t length);
  // Registers a codec the channel may receive with its decoder and tells the transport which codec packets of
  // its payload type carry. RED and ULPFEC are taken without a decoder.
  int32_t SetReceiveCodec(const VideoCodec& codec);
  void SetDecodeRoad(std::unique_ptr<DecodeRoad> road);
  DecodeRoad* decode_road() const { return decode_road_.get(); }
  // The decoding coding module's frame rate of the given kind; the rate of pictures coming out of the
  // decoder when there is no coding module.
  int32_t GetDecFrameRate(uint32_t kind, uint32_t& frame_rate);
  // Whether the channel decodes at all (an encoder's channel does not).
  bool HasDecoder();
  int32_t FrameTypeRequest(int32_t frame_type);
  // The application's object told when the decoder needs a key frame; null removes it, waiting for a call in
  // progress.
  void SetDecoderIdrRequest(ViEDecoderIDRRequest* request) { idr_request_.SetUser(request); }
  // The application's objects told of a decoding stall and of a change of the received codec; null removes
  // one, waiting for a call in progress.
  void SetDecoderFreeze(ViEDecoderFreeze* freeze) { freeze_relay_.user.Set(freeze); }
  // The dump of the coded frames as they enter the decoder; null removes it, waiting for a call in progress.
  void SetDecInPreRecord(DataHook* record) { dec_in_relay_.user.Set(record); }
  // The hook that sees, and may rewrite in place, each coded frame about to be decoded; null removes it,
  // waiting for a call in progress.
  void SetDecodingDataHook(DataHook* hook) { decoding_relay_.user.Set(hook); }
  void SetDecoderPtChange(ViEDecoderPTChange* change) { pt_change_relay_.user.Set(change); }

  // Recording of the received coded frames into the recorder's shared record, which the coding module
  // writes in place (null unbinds it).
  int32_t InitRecordParams(StreamMemoryRecord* record);
  int32_t StartRecord(bool external_source);
  int32_t PauseRecord();
  int32_t StopRecord();

  // The sizes of the pictures decoded so far; before the first one, the size the decoder knows of the stream.
  int32_t GetDecodedSize(DecodedSizeKind kind, uint32_t& width, uint32_t& height);
  // The decoder's own counters (frames, key frames, errors, delays); -1 on a channel that does not decode.
  int32_t GetDecoderStatistics(VCMDecoderStatistics& stats);
  // The decoding coding module's freeze and decode-time thresholds; the next decode applies them.
  void SetChrDecoderParams(const ChrDecoderParams& params);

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

  // Application notifications of the decoding side: decoded size and stream changes, and the stream id that
  // the sender's header extension carries.
  void SetDecodedSizeNotify(const EngineNotify& notify) { events_.SetDecodedSizeNotify(notify); }
  void SetStreamChangeNotify(const EngineNotify& notify) { events_.SetStreamChangeNotify(notify); }
  void SetStreamIdChangeNotify(const EngineNotify& notify) { events_.SetStreamIdChangeNotify(notify); }
  // The decoder reports a new picture size (or the first one of a decoding run): raises the size event, and
  // the stream event when the stream id changed since the last report. Runs on the decoding thread.
  void DecoderFrameChange(uint32_t width, uint32_t height) { events_.FrameChange(width, height); }
  // The transport saw a new stream id (on its receive thread); `context` is the channel.
  static void StreamIdChangeCallback(void* context, uint64_t user_id, uint32_t message, const uint64_t* stream_id);
  void RecvStreamIdChangeCB(uint64_t user_id, uint32_t message, uint64_t stream_id);
  std::optional<uint64_t> TellStreamId(uint32_t message, uint64_t stream_id) {
    return events_.TellStreamId(message, stream_id);
  }
  // The application names the stream it now expects; that change is not reported back.
  int32_t SetStreamIDLastest(uint64_t stream_id);

  // Decoded pictures: hooks, size events and the renderers' provider.
  DecodedPicturePath& decoded() { return decoded_; }

  ViESender& sender() { return sender_; }
  ViEReceiver& receiver() { return receiver_; }

 private:
  bool ExternalTransportRegistered() const;
  // Starts the receive sockets, under the callback lock; a socket set that already receives is left as it is.
  enum class SocketStart { kStarted, kAlreadyReceiving, kFailed };
  SocketStart StartSocketsLocked();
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
  DecoderIDRRequestImpl idr_request_;
  struct FreezeRelay : DecoderFreezeCallback {
    int32_t OnDecoderFreeze(int32_t zero, int32_t freeze_ms) override;
    CallbackSlot<ViEDecoderFreeze> user;
  };
  FreezeRelay freeze_relay_;
  struct PtChangeRelay : DecoderPTChangedCallback {
    int32_t OnDecoderPTChanged(int32_t zero, int32_t codec_type, int32_t payload_type) override;
    CallbackSlot<ViEDecoderPTChange> user;
  };
  PtChangeRelay pt_change_relay_;
  struct FrameChangeRelay : DecodedFrameChangedCallback {
    explicit FrameChangeRelay(ViEChannel& owner) : channel(owner) {}
    int32_t OnDecodeFrameChanged(int32_t zero, int32_t width, int32_t height) override;
    ViEChannel& channel;
  };
  FrameChangeRelay frame_change_relay_{*this};
  struct DecInRelay : VCMDecInPreRecord {
    int32_t OnDecoderInput(const uint8_t* buffer, uint32_t size, uint32_t length) override;
    CallbackSlot<DataHook> user;
  };
  DecInRelay dec_in_relay_;
  DecodingDataHookImpl decoding_relay_;
  std::unique_ptr<SocketTransport> _socketTransport;
  ViESender sender_;
  ViEReceiver receiver_;
  DecodedPicturePath decoded_;
  std::unique_ptr<DecodeRoad> decode_road_;

  mutable ovx_engine::Mutex callback_lock_;
  ovx_engine::Mutex decode_lock_;
  PacketTransport* external_transport_ = nullptr;
  std::unique_ptr<PacketTransport> external_adapter_;
  std::atomic<int32_t> receive_type_{0};
  std::atomic<bool> external_receiving_{false};

  ChannelEvents events_;

  mutable ovx_engine::Mutex encoder_lock_;
  ViEEncoder* send_encoder_ = nullptr;
};

}  // namespace ovx_engine

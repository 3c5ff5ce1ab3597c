/*
 * Joins a channel's sending, receiving, decoding and application callbacks, and fixes the order in
 * which they start and stop. Packets handed in go to receiver_, which shares the rtp_arrivals_
 * signal with the decode road; the coding module's events come back through small relay objects to
 * the application or to the channel. The transport and the decode road are set separately and may
 * be absent, in which case the calls that need them return -1 or do nothing. callback_lock_ covers
 * starting and stopping of traffic and decode_lock_ covers the decode road; where both are held,
 * callback_lock_ is taken first.
 */
#include "video_engine/channel/vie_channel.h"

#include <algorithm>
#include <utility>

#include "system_wrappers/clock.h"
#include "video_coding/video_coding.h"
#include "video_engine/channel/decode_road.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {

ViEChannel::ViEChannel(const ChannelConfig& config, Clock& clock, SocketTransportFactory sockets)
    : config_(config),
      socket_factory_(sockets),
      idr_request_(clock),
      sender_(config.engine_id, config.channel_id, clock),
      receiver_(config.engine_id, config.channel_id, clock),
      decoded_(config.channel_id, config.engine_id, clock),
      events_(ViETraceId(config.engine_id, config.channel_id), config.channel_id) {
  // SetDecodeRoad hands the same rtp_arrivals_ to the decode road, so what arrives here can prompt
  // decoding; the sender's work signal does the same for sending.
  receiver_.SetArrivalSignals(&rtp_arrivals_, &sender_.work_signal());
}

ViEChannel::~ViEChannel() {
  // Stop everything that can call in before the objects it uses go: the decoding thread, the sockets and
  // their callbacks, the sending thread. Only then is the transport state released.
  if (decode_road_ && decode_road_->Running()) decode_road_->StopDecodeThread();
  decoded_.StopDelivery();
  receiver_.SetReceiving(false);
  if (_socketTransport) {
    _socketTransport->StopReceiving();
    _socketTransport->ReleaseSendSockets();
  }
  if (sender_.SendThreadRunning()) sender_.StopSendThread();
  // Sender and receiver give up their pointers into the transport before transport_ is released
  // below, or they would be left pointing at a destroyed object.
  sender_.SetSendNetATE(nullptr);
  receiver_.SetRecvNetATE(nullptr);
  _socketTransport.reset();
  // Released by hand rather than in member order, while the relays and the request object
  // registered with its coding module still exist.
  decode_road_.reset();
  transport_.reset();
}

int32_t ViEChannel::TraceId() const { return ViETraceId(config_.engine_id, config_.channel_id); }

int32_t ViEChannel::EnableRTCP(bool enable) {
  VIE_LOG(kInfo, TraceId(), "[OPS]enable rtcp:%d", enable ? 1 : 0);
  return transport_ ? transport_->EnableRTCP(enable) : -1;
}

// May run before or after SetTransport, which makes the same connections itself. Sockets exist
// only when a factory was given, and renderers get pictures only on a decoder channel that is not
// RTCP-only.
int32_t ViEChannel::Init() {
  if (socket_factory_ != nullptr) _socketTransport = socket_factory_(config_.engine_id, config_.channel_id);
  if (transport_) {
    sender_.SetSendNetATE(transport_->send_source());
    receiver_.SetRecvNetATE(transport_->receive_sink());
  }
  if (config_.decoder && config_.data_type != ChannelDataType::kRtcpOnly) decoded_.StartDelivery();
  return 0;
}

void ViEChannel::SetTransport(std::unique_ptr<ChannelTransport> transport) {
  transport_ = std::move(transport);
  sender_.SetSendNetATE(transport_ ? transport_->send_source() : nullptr);
  receiver_.SetRecvNetATE(transport_ ? transport_->receive_sink() : nullptr);
}

// A running decode thread is stopped before its road is replaced, because it works on the road
// about to be destroyed. Passing null just removes the old road.
void ViEChannel::SetDecodeRoad(std::unique_ptr<DecodeRoad> road) {
  std::lock_guard lock(decode_lock_);
  if (decode_road_ && decode_road_->Running()) decode_road_->StopDecodeThread();
  decode_road_ = std::move(road);
  if (!decode_road_) return;
  decode_road_->SetTraceId(TraceId());
  decode_road_->SetPacketSignal(&rtp_arrivals_);
  if (VideoCodingModule* module = decode_road_->decoder().module()) {
    // The module receives pointers to members of this channel and does not own them, so the road
    // must not outlive the channel.
    module->RegisterDecoderIDRRequest(&idr_request_);
    module->RegisterDecoderFreezeCallback(&freeze_relay_);
    module->RegisterDecoderPTChangedCallback(&pt_change_relay_);
    module->RegisterDecodeFrameChangedCallback(&frame_change_relay_);
    module->SetDecInPreRecord(&dec_in_relay_);
    module->RegisterDecodingDataHook(&decoding_relay_);
  }
}

bool ViEChannel::HasDecoder() {
  std::lock_guard lock(decode_lock_);
  return decode_road_ != nullptr;
}

// Holds decode_lock_ for the whole of fn, so SetDecodeRoad cannot destroy the module while fn uses
// it. A missing road or module gives -1, which a caller cannot tell from an fn that returns -1
// itself.
template <class Fn>
int32_t ViEChannel::WithCodingModule(Fn&& fn) {
  std::lock_guard lock(decode_lock_);
  VideoCodingModule* module = decode_road_ ? decode_road_->decoder().module() : nullptr;
  return module != nullptr ? fn(*module) : -1;
}

int32_t ViEChannel::GetDecFrameRate(uint32_t kind, uint32_t& frame_rate) {
  frame_rate = decoded_.decoded_frame_rate();
  WithCodingModule([&](VideoCodingModule& module) {
    float rate = 0.0f;
    // The rate counted in decoded_ stays as the answer unless the module succeeds with a rate that
    // is not negative. Adding 0.5 before the cast rounds to the nearest whole number: 24.6 gives
    // 25 and 24.4 gives 24.
    if (module.GetDecFrameRate(static_cast<int32_t>(kind), &rate) == 0 && rate >= 0.0f) {
      frame_rate = static_cast<uint32_t>(rate + 0.5f);
    }
    return 0;
  });
  return 0;
}

int32_t ViEChannel::InitRecordParams(StreamMemoryRecord* record) {
  return WithCodingModule([&](VideoCodingModule& module) { return module.InitRecordParams(record); });
}

int32_t ViEChannel::StartRecord(bool external_source) {
  return WithCodingModule([&](VideoCodingModule& module) { return module.StartRecord(external_source ? 1 : 0); });
}

int32_t ViEChannel::PauseRecord() {
  return WithCodingModule([](VideoCodingModule& module) { return module.PauseRecord(); });
}

int32_t ViEChannel::StopRecord() {
  return WithCodingModule([](VideoCodingModule& module) { return module.StopRecord(); });
}

int32_t ViEChannel::DecInRelay::OnDecoderInput(const uint8_t* buffer, uint32_t size, uint32_t length) {
  DataHookFrameInfo info;
  // Only dump objects attach here, and they only read the frame.
  info.data = const_cast<uint8_t*>(buffer);
  info.buffer_size = size;
  info.length = length;
  user.Invoke([&](DataHook& record) { record.OnHookData(&info); });
  return 0;
}

int32_t ViEChannel::FreezeRelay::OnDecoderFreeze(int32_t, int32_t freeze_ms) {
  user.Invoke([&](ViEDecoderFreeze& freeze) { freeze.OnDecoderFreeze(freeze_ms); });
  return 0;
}

int32_t ViEChannel::PtChangeRelay::OnDecoderPTChanged(int32_t, int32_t, int32_t payload_type) {
  user.Invoke([&](ViEDecoderPTChange& change) { change.OnPayloadTypeChange(payload_type); });
  return 0;
}

int32_t ViEChannel::FrameChangeRelay::OnDecodeFrameChanged(int32_t, int32_t width, int32_t height) {
  // Goes to the channel itself, where the relays above call a registered user.
  channel.DecoderFrameChange(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  return 0;
}

void ViEChannel::RegisterSendEncoder(ViEEncoder* encoder) {
  std::lock_guard lock(encoder_lock_);
  send_encoder_ = encoder;
}

// The lock covers only the reading of the pointer. Whoever registered the encoder must keep it
// alive while callers use the result.
ViEEncoder* ViEChannel::send_encoder() const {
  std::lock_guard lock(encoder_lock_);
  return send_encoder_;
}

void ViEChannel::StreamIdChangeCallback(void* context, uint64_t user_id, uint32_t message, const uint64_t* stream_id) {
  if (context == nullptr || stream_id == nullptr) {
    VIE_LOG(kError, -1, "RecvStreamIdChangeCB _curVieChannel is NULL!");
    return;
  }
  // The cast is unchecked, so the context registered with this callback has to be the ViEChannel
  // pointer itself. The id is copied out here, and nothing keeps the caller's pointer.
  static_cast<ViEChannel*>(context)->RecvStreamIdChangeCB(user_id, message, *stream_id);
}

void ViEChannel::RecvStreamIdChangeCB(uint64_t user_id, uint32_t message, uint64_t stream_id) {
  events_.StreamIdChange(user_id, message, stream_id);
}

int32_t ViEChannel::SetStreamIDLastest(uint64_t stream_id) {
  // The id is recorded even when there is no transport and the call then returns -1.
  events_.SetLatestStreamId(stream_id);
  VIE_LOG(kInfo, TraceId(), "[netate]set _streamIdLastest:%llu", static_cast<unsigned long long>(stream_id));
  return transport_ ? transport_->SetStreamIDLastest(stream_id) : -1;
}

// ---- Sending

int32_t ViEChannel::StartSend(ChannelDataType data_type) {
  std::lock_guard lock(callback_lock_);
  // With an external transport the channel needs no sockets of its own; without one they must
  // already be initialized.
  if (external_transport_ == nullptr && (!_socketTransport || !_socketTransport->SendSocketsInitialized())) {
    VIE_LOG(kError, TraceId(), "send sockets not initialized");
    return -1;
  }
  // The thread is started first, so that a failure leaves the transport not marked as sending.
  if (sender_.StartSendThread() != 0) {
    VIE_LOG(kError, TraceId(), "Could not start sending thread");
    return -1;
  }
  // An RTCP-only channel sends receiver reports: its send object does not announce itself as a sender.
  if (data_type != ChannelDataType::kRtcpOnly) StartSending();
  return 0;
}

int32_t ViEChannel::StartSending() {
  if (transport_) transport_->SetSending(true);
  return 0;
}

int32_t ViEChannel::StopSend() {
  std::lock_guard lock(callback_lock_);
  // Done whether or not a sending thread runs, so the transport has left the sending state even
  // when this call returns -1.
  StopSending();
  VIE_LOG(kWarning, TraceId(), "begine StopSend thread...");
  // A channel that is not sending has no thread to stop: the caller learns that it was not started.
  if (sender_.StopSendThread() != 0) {
    VIE_LOG(kError, TraceId(), "Could not stop sending thread");
    return -1;
  }
  VIE_LOG(kInfo, TraceId(), "end StopSend thread...");
  return 0;
}

int32_t ViEChannel::StopSending() {
  // A send object that was sending says goodbye in its next report.
  if (transport_) transport_->SetSending(false);
  return 0;
}

int32_t ViEChannel::SetReceiveCodec(const VideoCodec& codec) {
  VIE_LOG(kInfo, TraceId(), "SetMaxDecoderSize w:%u h:%u", static_cast<uint32_t>(codec.width),
          static_cast<uint32_t>(codec.height));
  // RED and ULPFEC carry redundancy for other payloads and are not pictures to decode, so they are
  // accepted without registering a decoder.
  if (codec.codecType == kVideoCodecRed || codec.codecType == kVideoCodecUlpfec) return 0;
  {
    std::lock_guard lock(decode_lock_);
    if (!decode_road_ || decode_road_->decoder().RegisterReceiveCodec(codec) != 0) {
      VIE_LOG(kError, TraceId(), "Could not register decoder");
      return -1;
    }
  }
  // A codec the stream switches to later is known by its payload type before its first packet comes.
  if (transport_ && (InH264Family(codec.codecType) || InH265Family(codec.codecType))) {
    // Reached only after the decoder was registered, so the transport does not learn of a payload
    // type that cannot be decoded. Codecs outside the two families are registered for decoding but
    // not announced here.
    transport_->SetPayloadCodec(codec.plType, InH265Family(codec.codecType) ? 2 : 1);
  }
  return 0;
}

int32_t ViEChannel::SetSendCodec(const VideoCodec& codec, bool bandwidth_switch) {
  VIE_LOG(kInfo, TraceId(), "codecType: %d", static_cast<int>(codec.codecType));
  if (codec.codecType == kVideoCodecRed || codec.codecType == kVideoCodecUlpfec) {
    VIE_LOG(kError, TraceId(), "codecType: %d is not a valid send codec.", static_cast<int>(codec.codecType));
    return -1;
  }
  if (transport_) transport_->ApplySendCodec(codec);
  // Widened to 64 bits first, as a 32-bit product would wrap from a startBitrate of 4294968. A
  // value of 800 gives 800000 bits per second: 400000 goes to the bandwidth parameters on a
  // switch, and 100000 bytes per second becomes the sender's target.
  const uint64_t start_bps = static_cast<uint64_t>(codec.startBitrate) * 1000;
  if (bandwidth_switch) sender_.SetBandWidthParams(static_cast<uint32_t>(start_bps / 2), true);
  sender_.SetTargetByterate(static_cast<uint32_t>(start_bps / 8));
  return 0;
}

int32_t ViEChannel::GetBytesLeft(int32_t kind, uint32_t& value) const {
  value = sender_.ByteCounter(kind);
  return static_cast<int32_t>(value);
}

int32_t ViEChannel::SetRTCPCName(const char* cname) {
  if (transport_ && cname != nullptr) transport_->SetCName(cname);
  return 0;
}

// ---- Receiving and decoding

int32_t ViEChannel::StartReceive() {
  std::lock_guard lock(callback_lock_);
  const bool socket_path = receive_type_.load() == 0;
  if (socket_path && external_transport_ == nullptr) {
    const SocketStart started = StartSocketsLocked();
    // Sockets that already receive count as success, and the running decode thread and receiver
    // are left as they are.
    if (started != SocketStart::kStarted) return started == SocketStart::kAlreadyReceiving ? 0 : -1;
  } else if (!socket_path && external_receiving_.load()) {
    VIE_LOG(kWarning, TraceId(), "already receiving");
    return 0;
  }
  std::lock_guard decode(decode_lock_);
  // Reset before the decode thread starts, so that a size reported by the new thread is not wiped
  // afterwards.
  events_.ResetReportedSize();
  if (decode_road_ && config_.data_type != ChannelDataType::kRtcpOnly && decode_road_->StartDecodeThread() != 0) {
    VIE_LOG(kError, TraceId(), "could not start decoder thread");
    // Takes back the socket start made above, so a failed call does not leave sockets receiving
    // with no thread to decode.
    if (socket_path && _socketTransport) _socketTransport->StopReceiving();
    receiver_.SetReceiving(false);
    return -1;
  }
  // Opened only once the decode thread is running, where there is one.
  receiver_.SetReceiving(true);
  // Set only after everything started, so that a failed attempt is not taken for a running one at
  // the next call.
  if (!socket_path) external_receiving_.store(true);
  if (transport_) transport_->ReInitJitterBuffer();
  return 0;
}

int32_t ViEChannel::StopReceive() {
  receiver_.SetReceiving(false);
  // Called before callback_lock_ is taken, so that lock is not held while the decode thread comes
  // to its end.
  StopDecode();
  std::lock_guard lock(callback_lock_);
  if (external_transport_ != nullptr) return 0;
  if (receive_type_.load() == 0) {
    if (_socketTransport && _socketTransport->Receiving()) _socketTransport->StopReceiving();
  } else {
    external_receiving_.store(false);
  }
  return 0;
}

int32_t ViEChannel::StartDecode() {
  std::lock_guard lock(decode_lock_);
  // A channel with nothing to decode reports success, so callers need not know its type.
  if (!decode_road_ || config_.data_type == ChannelDataType::kRtcpOnly) return 0;
  events_.ResetReportedSize();
  if (decode_road_->StartDecodeThread() != 0) {
    VIE_LOG(kError, TraceId(), "could not start decoder thread");
    return -1;
  }
  return 0;
}

int32_t ViEChannel::StopDecode() {
  std::lock_guard lock(decode_lock_);
  if (decode_road_) {
    // The thread stops before the decoder is reset, so that no decoding pass is using the decoder
    // during the reset.
    decode_road_->StopDecodeThread();
    decode_road_->decoder().ResetDecoder();
  }
  events_.ResetReportedSize();
  return 0;
}

int32_t ViEChannel::GetVideoProfile(uint16_t& profile) {
  std::lock_guard lock(decode_lock_);
  VideoCodingModule* module = decode_road_ ? decode_road_->decoder().module() : nullptr;
  return module != nullptr ? module->GetVideoProfile(&profile) : -1;
}

int32_t ViEChannel::GetDecodedSize(DecodedSizeKind kind, uint32_t& width, uint32_t& height) {
  uint32_t last_width = 0, last_height = 0;
  decoded_.DecodedSize(DecodedSizeKind::kLast, last_width, last_height);
  // Until a picture has been tracked, the module is asked for its size, and that one answer serves
  // for whichever kind was requested. If there is no module or it fails, the tracked values are
  // returned as they stand, possibly zero.
  if (last_width == 0 || last_height == 0) {
    int32_t w = 0, h = 0;
    if (WithCodingModule([&](VideoCodingModule& module) { return module.GetDecodedSize(&w, &h); }) == 0) {
      // A negative size becomes 0; cast directly, -1 would turn into 4294967295.
      width = static_cast<uint32_t>(std::max(0, w));
      height = static_cast<uint32_t>(std::max(0, h));
      return 0;
    }
  }
  decoded_.DecodedSize(kind, width, height);
  return 0;
}

int32_t ViEChannel::GetDecoderStatistics(VCMDecoderStatistics& stats) {
  return WithCodingModule([&](VideoCodingModule& module) { return module.GetChrDecoderStatistics(&stats); });
}

void ViEChannel::SetChrDecoderParams(const ChrDecoderParams& params) {
  VCMChrDecoderParams record;
  record.longFreezeMs = params.decode_over_time_ms;
  record.decoderWord = params.decode_delay_over_time_ms;
  WithCodingModule([&](VideoCodingModule& module) { return module.SetChrDecoderParams(&record); });
}

bool ViEChannel::IsDecodeThreadAlive() const { return decode_road_ && decode_road_->Running(); }

int32_t ViEChannel::ReceivedRTPPacket(const uint8_t* data, int32_t length) {
  // Refused before the cast, since a negative length would become a huge unsigned one.
  if (data == nullptr || length <= 0) return -1;
  return receiver_.ReceivedRTPPacket(data, static_cast<uint32_t>(length));
}

int32_t ViEChannel::ReceivedRTCPPacket(const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return -1;
  return receiver_.ReceivedRTCPPacket(data, static_cast<uint32_t>(length));
}

int32_t ViEChannel::FrameTypeRequest(int32_t frame_type) {
  VIE_LOG(kInfo, TraceId(), "(frameType: %d)", frame_type);
  // Checked before TakePending, which removes the stored picture: a request that cannot be sent
  // leaves it for the next one.
  if (!transport_ || !transport_->HasReceive()) return -1;
  // The frame type is only logged, and each request that gets here asks for a key frame. Passed on
  // 200 ms after the decoder's own request, it carries that picture's timestamp if there was one;
  // after 1500 ms, past kPendingMs, it carries none.
  transport_->RequestKeyFrameFromPeer(idr_request_.TakePending());
  return 0;
}

}  // namespace ovx_engine

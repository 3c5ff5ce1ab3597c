#include "video_engine/channel/vie_channel.h"

#include <algorithm>

#include "system_wrappers/clock.h"
#include "video_coding/video_coding.h"
#include "video_engine/channel/decode_road.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {
constexpr uint32_t kReceiveBuffers = 500;
}  // namespace

ViEChannel::ViEChannel(const ChannelConfig& config, Clock& clock, SocketTransportFactory sockets)
    : config_(config),
      socket_factory_(sockets),
      sender_(config.engine_id, config.channel_id, clock),
      receiver_(config.engine_id, config.channel_id, clock),
      decoded_(config.channel_id, config.engine_id, clock) {
  receiver_.SetArrivalSignals(&rtp_arrivals_, &sender_.work_signal());
}

ViEChannel::~ViEChannel() {
  // Stop everything that can call in before the objects it uses go: the decoding thread, the sockets and
  // their callbacks, the sending thread. Only then is the transport state released.
  if (decode_road_) decode_road_->Stop();
  decoded_.StopDelivery();
  receiver_.SetReceiving(false);
  if (sockets_) {
    sockets_->StopReceiving();
    sockets_->ReleaseSendSockets();
  }
  sender_.StopSendThread();
  sender_.SetSource(nullptr);
  receiver_.SetSink(nullptr);
  sockets_.reset();
  decode_road_.reset();
  transport_.reset();
}

int32_t ViEChannel::TraceId() const { return ViETraceId(config_.engine_id, config_.channel_id); }

int32_t ViEChannel::EnableRTCP(bool enable) {
  VIE_LOG(kInfo, TraceId(), "[OPS]enable rtcp:%d", enable ? 1 : 0);
  return transport_ ? transport_->EnableRTCP(enable) : -1;
}

int32_t ViEChannel::Init() {
  if (socket_factory_ != nullptr) sockets_ = socket_factory_(config_.engine_id, config_.channel_id);
  if (transport_) {
    sender_.SetSource(transport_->send_source());
    receiver_.SetSink(transport_->receive_sink());
  }
  if (config_.decoder && config_.data_type != ChannelDataType::kRtcpOnly) decoded_.StartDelivery();
  return 0;
}

void ViEChannel::SetTransport(std::unique_ptr<ChannelTransport> transport) {
  transport_ = std::move(transport);
  sender_.SetSource(transport_ ? transport_->send_source() : nullptr);
  receiver_.SetSink(transport_ ? transport_->receive_sink() : nullptr);
}

void ViEChannel::SetDecodeRoad(std::unique_ptr<DecodeRoad> road) {
  std::lock_guard lock(decode_lock_);
  if (decode_road_) decode_road_->Stop();
  decode_road_ = std::move(road);
  if (!decode_road_) return;
  decode_road_->SetPacketSignal(&rtp_arrivals_);
  decode_road_->SetAfterDecode([this] { recording_.Pump(); });
  if (VideoCodingModule* module = decode_road_->decoder().module()) {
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
    if (module.GetDecFrameRate(static_cast<int32_t>(kind), &rate) == 0 && rate >= 0.0f) {
      frame_rate = static_cast<uint32_t>(rate + 0.5f);
    }
    return 0;
  });
  return 0;
}

int32_t ViEChannel::InitRecordParams(RecordFrameSlot* frames) {
  return WithCodingModule([&](VideoCodingModule& module) {
    // The module lets go of the old record before the hand-over forgets it.
    if (frames == nullptr) module.InitRecordParams(nullptr);
    VCMRecordParams* record = recording_.Bind(frames);
    return record != nullptr ? module.InitRecordParams(record) : 0;
  });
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

int32_t ViEChannel::DecoderIdrRequest::RequestIdr() {
  int32_t result = -1;
  user.Invoke([&](ViEDecoderIDRRequest& request) { result = request.OnIdrRequest(); });
  return result;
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
  channel.DecoderFrameChange(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  return 0;
}

void ViEChannel::RegisterSendEncoder(ViEEncoder* encoder) {
  std::lock_guard lock(encoder_lock_);
  send_encoder_ = encoder;
}

ViEEncoder* ViEChannel::send_encoder() const {
  std::lock_guard lock(encoder_lock_);
  return send_encoder_;
}

bool ViEChannel::ExternalTransportRegistered() const {
  std::lock_guard lock(callback_lock_);
  return external_transport_ != nullptr;
}

void ViEChannel::SetDecodedSizeNotify(const EngineNotify& notify) {
  std::lock_guard lock(notify_lock_);
  size_notify_ = notify;
}

void ViEChannel::SetStreamChangeNotify(const EngineNotify& notify) {
  std::lock_guard lock(notify_lock_);
  stream_change_notify_ = notify;
}

void ViEChannel::SetStreamIdChangeNotify(const EngineNotify& notify) {
  std::lock_guard lock(notify_lock_);
  stream_id_notify_ = notify;
}

void ViEChannel::DecoderFrameChange(uint32_t width, uint32_t height) {
  EngineNotify size, stream;
  DecodedSizeEvent size_event, stream_event;
  uint64_t previous_stream = 0;
  uint32_t previous_width = 0, previous_height = 0;
  {
    std::lock_guard lock(notify_lock_);
    previous_width = reported_width_;
    previous_height = reported_height_;
    if (size_notify_ && (width != reported_width_ || height != reported_height_)) {
      size = size_notify_;
      size_event = {stream_id_latest_, width, height};
    }
    reported_width_ = width;
    reported_height_ = height;
    if (stream_id_latest_ != stream_id_reported_ && stream_change_notify_) {
      stream = stream_change_notify_;
      stream_event = {stream_id_latest_, width, height};
      previous_stream = stream_id_reported_;
      stream_id_reported_ = stream_id_latest_;
    }
  }
  if (size) {
    size.fn(size.handle, size.user_id, kDecodedSizeChangeEvent, &size_event);
    VIE_LOG(kInfo, TraceId(), "[NETATE]CallbackDecodeSizeChange, channel(%d) before (%u*%u) now (%u*%u) streamId: %llu",
            channel_id(), previous_width, previous_height, width, height,
            static_cast<unsigned long long>(size_event.stream_id));
  }
  if (stream) {
    stream.fn(stream.handle, stream.user_id, kStreamChangeEvent, &stream_event);
    VIE_LOG(kInfo, TraceId(),
            "[NETATE]CallbackStreamChange, channel(%d) streamId1 :%llu streamId2 :%llu resolution (%u*%u)",
            channel_id(), static_cast<unsigned long long>(stream_event.stream_id),
            static_cast<unsigned long long>(previous_stream), width, height);
  }
}

void ViEChannel::StreamIdChangeCallback(void* context, uint64_t user_id, uint32_t message, const uint64_t* stream_id) {
  if (context == nullptr || stream_id == nullptr) {
    VIE_LOG(kError, -1, "RecvStreamIdChangeCB _curVieChannel is NULL!");
    return;
  }
  static_cast<ViEChannel*>(context)->RecvStreamIdChangeCB(user_id, message, *stream_id);
}

void ViEChannel::RecvStreamIdChangeCB(uint64_t user_id, uint32_t message, uint64_t stream_id) {
  EngineNotify notify;
  {
    std::lock_guard lock(notify_lock_);
    stream_id_latest_ = stream_id;
    notify = stream_id_notify_;
  }
  VIE_LOG(kInfo, TraceId(), "[NETATE]RecvStreamIdChange uiUserID(%llu) eMsg %u streamId:%llu",
          static_cast<unsigned long long>(user_id), message, static_cast<unsigned long long>(stream_id));
  if (!notify) return;
  // The application learns the new id at once; the stream change waits for the next decoded picture.
  notify.fn(notify.handle, notify.user_id, static_cast<int32_t>(message), &stream_id);
  VIE_LOG(kInfo, TraceId(), "[NETATE]CallBackStreamIdChange,uiUserID(%llu) eMsg %u streamId:%llu",
          static_cast<unsigned long long>(notify.user_id), message, static_cast<unsigned long long>(stream_id));
}

int32_t ViEChannel::SetStreamIDLastest(uint64_t stream_id) {
  {
    std::lock_guard lock(notify_lock_);
    if (stream_id != stream_id_latest_) stream_id_latest_ = stream_id_reported_ = stream_id;
  }
  VIE_LOG(kInfo, TraceId(), "[netate]set _streamIdLastest:%llu", static_cast<unsigned long long>(stream_id));
  return transport_ ? transport_->SetStreamIDLastest(stream_id) : -1;
}

void ViEChannel::ResetReportedSize() {
  std::lock_guard lock(notify_lock_);
  reported_width_ = reported_height_ = 0;
}

// ---- Sending

int32_t ViEChannel::StartSend(ChannelDataType data_type) {
  std::lock_guard lock(callback_lock_);
  if (external_transport_ == nullptr && (!sockets_ || !sockets_->SendSocketsInitialized())) {
    VIE_LOG(kError, TraceId(), "send sockets not initialized");
    return -1;
  }
  if (sender_.StartSendThread() != 0) {
    VIE_LOG(kError, TraceId(), "Could not start sending thread");
    return -1;
  }
  if (data_type != ChannelDataType::kRtcpOnly && transport_) transport_->SetSending(true);
  return 0;
}

int32_t ViEChannel::StopSend() {
  std::lock_guard lock(callback_lock_);
  if (transport_) transport_->SetSending(false);
  sender_.StopSendThread();
  return 0;
}

int32_t ViEChannel::SetSendCodec(const VideoCodec& codec, bool bandwidth_switch) {
  VIE_LOG(kInfo, TraceId(), "codecType: %d", static_cast<int>(codec.codecType));
  if (codec.codecType == kVideoCodecRed || codec.codecType == kVideoCodecUlpfec) {
    VIE_LOG(kError, TraceId(), "codecType: %d is not a valid send codec.", static_cast<int>(codec.codecType));
    return -1;
  }
  if (transport_) transport_->ApplySendBitrates(codec.startBitrate, codec.maxBitrate, codec.minBitrate);
  const uint64_t start_bps = static_cast<uint64_t>(codec.startBitrate) * 1000;
  if (bandwidth_switch) sender_.SetBandWidthParams(static_cast<uint32_t>(start_bps / 2), true);
  sender_.SetTargetByterate(static_cast<uint32_t>(start_bps / 8));
  return 0;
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
    if (started != SocketStart::kStarted) return started == SocketStart::kAlreadyReceiving ? 0 : -1;
  } else if (!socket_path && external_receiving_.load()) {
    VIE_LOG(kWarning, TraceId(), "already receiving");
    return 0;
  }
  std::lock_guard decode(decode_lock_);
  ResetReportedSize();
  if (decode_road_ && config_.data_type != ChannelDataType::kRtcpOnly && decode_road_->Start() != 0) {
    VIE_LOG(kError, TraceId(), "could not start decoder thread");
    if (socket_path && sockets_) sockets_->StopReceiving();
    receiver_.SetReceiving(false);
    return -1;
  }
  receiver_.SetReceiving(true);
  if (!socket_path) external_receiving_.store(true);
  if (transport_) transport_->ReInitJitterBuffer();
  return 0;
}

int32_t ViEChannel::StopReceive() {
  receiver_.SetReceiving(false);
  StopDecode();
  std::lock_guard lock(callback_lock_);
  if (external_transport_ != nullptr) return 0;
  if (receive_type_.load() == 0) {
    if (sockets_ && sockets_->Receiving()) sockets_->StopReceiving();
  } else {
    external_receiving_.store(false);
  }
  return 0;
}

int32_t ViEChannel::StartDecode() {
  std::lock_guard lock(decode_lock_);
  if (!decode_road_ || config_.data_type == ChannelDataType::kRtcpOnly) return 0;
  ResetReportedSize();
  if (decode_road_->Start() != 0) {
    VIE_LOG(kError, TraceId(), "could not start decoder thread");
    return -1;
  }
  return 0;
}

int32_t ViEChannel::StopDecode() {
  std::lock_guard lock(decode_lock_);
  if (decode_road_) decode_road_->Stop();
  ResetReportedSize();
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
  if (last_width == 0 || last_height == 0) {
    int32_t w = 0, h = 0;
    if (WithCodingModule([&](VideoCodingModule& module) { return module.GetDecodedSize(&w, &h); }) == 0) {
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
  if (data == nullptr || length <= 0) return -1;
  return receiver_.ReceivedRTPPacket(data, static_cast<uint32_t>(length));
}

int32_t ViEChannel::ReceivedRTCPPacket(const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return -1;
  return receiver_.ReceivedRTCPPacket(data, static_cast<uint32_t>(length));
}

int32_t ViEChannel::FrameTypeRequest(int32_t frame_type) {
  VIE_LOG(kInfo, TraceId(), "(frameType: %d)", frame_type);
  if (!transport_ || !transport_->HasReceive()) return -1;
  transport_->RequestKeyFrameFromPeer();
  return 0;
}

// ---- Sockets and the application's transport

#define VIE_SOCKETS_OR_FAIL(line)                   \
  if (ExternalTransportRegistered() || !sockets_) { \
    VIE_LOG(kError, TraceId(), line);               \
    return -1;                                      \
  }

int32_t ViEChannel::SetLocalReceiver(uint16_t rtp_port, uint16_t rtcp_port, const char* ip) {
  VIE_SOCKETS_OR_FAIL("external transport registered");
  if (sockets_->Receiving()) {
    VIE_LOG(kError, TraceId(), "already receiving");
    return -1;
  }
  if (sockets_->InitializeReceiveSockets(receiver_, rtp_port, ip, rtcp_port) != 0) {
    VIE_LOG(kError, TraceId(), "could not initialize receive sockets. Socket error: %d", sockets_->LastError());
    return -1;
  }
  return 0;
}

int32_t ViEChannel::GetLocalReceiver(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip) {
  VIE_SOCKETS_OR_FAIL("external transport registered");
  if (!sockets_->ReceiveSocketsInitialized()) {
    VIE_LOG(kError, TraceId(), "receive sockets not initialized");
    return -1;
  }
  if (sockets_->ReceiveSocketInformation(ip, rtp_port, rtcp_port) != 0) {
    VIE_LOG(kError, TraceId(), "could not get receive socket information. Socket error: %d", sockets_->LastError());
    return -1;
  }
  return 0;
}

int32_t ViEChannel::SetSendDestination(const char* ip, const char* source_ip, uint16_t rtp_port, uint16_t rtcp_port,
                                       uint16_t source_rtp_port, uint16_t source_rtcp_port) {
  VIE_SOCKETS_OR_FAIL("external transport registered");
  const bool ipv6 = sockets_->IpV6Enabled();
  if (ip == nullptr || !sockets_->IsIpAddressValid(ip, ipv6)) return -1;
  // Source ports first: setting them up again resets the destination, which is therefore set last.
  if (source_rtp_port != 0) {
    uint16_t local_rtp = 0, local_rtcp = 0;
    if (sockets_->ReceiveSocketInformation(nullptr, local_rtp, local_rtcp) != 0) {
      VIE_LOG(kError, TraceId(), "could not get receive port information. Socket error: %d", sockets_->LastError());
      return -1;
    }
    if (source_rtp_port != local_rtp &&
        sockets_->InitializeSourcePorts(source_ip, source_rtp_port, source_rtcp_port) != 0) {
      VIE_LOG(kError, TraceId(), "could not set source ports. Socket error: %d", sockets_->LastError());
      return -1;
    }
  }
  if (sockets_->InitializeSendSockets(ip, rtp_port, rtcp_port) != 0) {
    VIE_LOG(kError, TraceId(), "could not initialize send socket. Socket error: %d", sockets_->LastError());
    return -1;
  }
  if (!sender_.HasTransport()) sender_.RegisterSendTransport(sockets_.get());
  return 0;
}

int32_t ViEChannel::GetSourceInfo(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip) {
  VIE_SOCKETS_OR_FAIL("external transport registered");
  return sockets_->RemoteSocketInformation(ip, rtp_port, rtcp_port);
}

int32_t ViEChannel::StartSocketReceive() {
  std::lock_guard lock(callback_lock_);
  if (receive_type_.load() != 0 || external_transport_ != nullptr) return 0;
  return StartSocketsLocked() == SocketStart::kFailed ? -1 : 0;
}

ViEChannel::SocketStart ViEChannel::StartSocketsLocked() {
  if (!sockets_) return SocketStart::kFailed;
  if (sockets_->Receiving()) {
    VIE_LOG(kWarning, TraceId(), "already receiving");
    return SocketStart::kAlreadyReceiving;
  }
  if (!sockets_->ReceiveSocketsInitialized()) {
    VIE_LOG(kError, TraceId(), "receive sockets not initialized");
    return SocketStart::kFailed;
  }
  if (sockets_->StartReceiving(kReceiveBuffers) != 0) {
    VIE_LOG(kError, TraceId(), "could not get receive socket information. Socket error:%d", sockets_->LastError());
    return SocketStart::kFailed;
  }
  return SocketStart::kStarted;
}

int32_t ViEChannel::StopSocketReceive() {
  std::lock_guard lock(callback_lock_);
  if (receive_type_.load() == 0 && sockets_) sockets_->StopReceiving();
  return 0;
}

int32_t ViEChannel::CloseDestSender() {
  if (sockets_) sockets_->ReleaseSendSockets();
  return 0;
}

int32_t ViEChannel::EnableIPv6() {
  VIE_SOCKETS_OR_FAIL("External transport registered");
  if (sockets_->IpV6Enabled()) {
    VIE_LOG(kWarning, TraceId(), "IPv6 already enabled");
    return -1;
  }
  return sockets_->EnableIpV6();
}

int32_t ViEChannel::DisableIPv6() {
  VIE_SOCKETS_OR_FAIL("External transport registered");
  if (sockets_->IpV6Enabled()) sockets_->DisableIpV6();
  return 0;
}

bool ViEChannel::IsIPv6Enabled() {
  if (ExternalTransportRegistered() || !sockets_) return false;
  return sockets_->IpV6Enabled();
}

int32_t ViEChannel::SetSourceFilter(uint16_t rtp_port, uint16_t rtcp_port, const char* ip, bool enable) {
  VIE_SOCKETS_OR_FAIL("External transport registered");
  if (sockets_->EnableFilter(enable) != 0) return -1;
  if (!enable) return 0;
  if (sockets_->SetFilterIP(ip) != 0) return -1;
  if (sockets_->SetFilterPorts(rtp_port, rtcp_port) != 0) return -1;
  return 0;
}

int32_t ViEChannel::GetSourceFilter(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip) {
  VIE_SOCKETS_OR_FAIL("External transport registered");
  if (sockets_->FilterIP(ip) != 0) return -1;
  if (sockets_->FilterPorts(rtp_port, rtcp_port) != 0) return -1;
  return 0;
}

int32_t ViEChannel::SetToS(int32_t dscp, bool use_set_sock_opt) {
  VIE_SOCKETS_OR_FAIL("External transport registered");
  if (sockets_->SetToS(dscp, use_set_sock_opt) != 0) {
    VIE_LOG(kError, TraceId(), "Socket error: %d", sockets_->LastError());
    return -1;
  }
  return 0;
}

int32_t ViEChannel::GetToS(int32_t& dscp, bool& use_set_sock_opt) {
  VIE_SOCKETS_OR_FAIL("External transport registered");
  return sockets_->ToS(dscp, use_set_sock_opt);
}

#undef VIE_SOCKETS_OR_FAIL

int32_t ViEChannel::SetReceiveType(int32_t receive_type) {
  receive_type_.store(receive_type);
  return 0;
}

bool ViEChannel::IsSocketReceiving() {
  if (receive_type_.load() != 0) return external_receiving_.load();
  return sockets_ && sockets_->Receiving();
}

int32_t ViEChannel::RegisterSendTransport(PacketTransport& transport) {
  if (sockets_ && (sockets_->SendSocketsInitialized() || sockets_->ReceiveSocketsInitialized())) {
    VIE_LOG(kError, TraceId(), "socket transport already initialized");
    return -1;
  }
  std::lock_guard lock(callback_lock_);
  if (external_transport_ != nullptr) {
    VIE_LOG(kError, TraceId(), "transport already registered");
    return -1;
  }
  if (sender_.RegisterSendTransport(&transport) != 0) return -1;
  external_transport_ = &transport;
  return 0;
}

int32_t ViEChannel::DeregisterSendTransport() {
  std::lock_guard lock(callback_lock_);
  if (external_transport_ == nullptr) {
    VIE_LOG(kWarning, TraceId(), "no transport registered");
    return -1;
  }
  // Waits for a packet the sending thread is handing to it.
  sender_.DeregisterSendTransport();
  external_transport_ = nullptr;
  return 0;
}

// ---- SRTP

int32_t ViEChannel::EnableSRTP(const SrtpParams& params) {
  VIE_LOG(kInfo, TraceId(), "srtp_version_new:%s!", SrtpLibraryVersion());
  int32_t error = 0;
  std::unique_ptr<SrtpSession> session = SrtpSession::Create(params, error);
  if (!session) {
    VIE_LOG(kError, TraceId(), "srtp_create failed with error code:%d!", error);
    return -1;
  }
  // An active context is replaced; the old one is released once no packet uses it.
  if (params.sender) {
    sender_.SetSrtpSession(params.rtp, std::move(session));
  } else {
    receiver_.SetSrtpSession(params.rtp, std::move(session));
  }
  return 0;
}

int32_t ViEChannel::DisableSRTP(bool rtp, bool sender) {
  if (sender) {
    sender_.SetSrtpSession(rtp, nullptr);
    VIE_LOG(kInfo, TraceId(), "SRTP Disabled for sending");
  } else {
    receiver_.SetSrtpSession(rtp, nullptr);
    VIE_LOG(kInfo, TraceId(), "SRTP Disabled for receiving");
  }
  return 0;
}

int32_t ViEChannel::EnableSRTPMKI(bool rtp, std::span<const uint8_t> mki, bool sender) {
  const bool stored = sender ? sender_.SetMki(rtp, mki) : receiver_.SetMki(rtp, mki);
  return stored ? 0 : -1;
}

int32_t ViEChannel::DisableSRTPMKI(bool rtp, bool sender) {
  VIE_LOG(kInfo, TraceId(), "bIsSrtp %d, isSender %d", rtp ? 1 : 0, sender ? 1 : 0);
  if (sender) {
    sender_.ClearMki(rtp);
  } else {
    receiver_.ClearMki(rtp);
  }
  return 0;
}

}  // namespace ovx_engine

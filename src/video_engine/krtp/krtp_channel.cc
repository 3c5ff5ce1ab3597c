#include "video_engine/krtp/krtp_channel.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "system_wrappers/clock.h"
#include "video_coding/video_codec.h"
#include "video_coding/video_coding.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/encoder/vie_encoder.h"

namespace ovx_engine {
namespace {
constexpr uint8_t kReferenceExtensionId = 4;
// How a protection type of the network-adaptation records maps to the stack's FEC and ARQ.
struct ProtectionRow {
  uint32_t first, last;
  KrtpProtection protection;
};
constexpr ProtectionRow kProtectionRows[] = {
    {0, 0, {0, false}},
    {10, 12, {kKrtpFecSec3, false}},
    {20, 23, {0, true}},
    {40, 40, {kKrtpFecRers, true}},
};

int32_t KrtpFrameTypeOf(uint32_t engine_frame_type) {
  switch (engine_frame_type) {
    case kVideoFrameKey:
      return kKrtpFrameKey;
    case kVideoFrameDelta:
      return kKrtpFrameNonRef;
    case kVideoFrameRefDelta:
      return kKrtpFrameRef;
    default:
      return kKrtpFrameUnknown;
  }
}
}  // namespace

KrtpProtection MapProtection(uint32_t protect_type) {
  for (const ProtectionRow& row : kProtectionRows) {
    if (protect_type >= row.first && protect_type <= row.last) return row.protection;
  }
  return {kKrtpFecSec3, true};
}

KrtpChannelTransport* KrtpChannelRegistry::Find(int32_t channel_id) const {
  auto it = channels_.find(channel_id);
  return it != channels_.end() ? it->second : nullptr;
}

void KrtpChannelRegistry::Add(int32_t channel_id, KrtpChannelTransport* channel) {
  std::lock_guard lock(lock_);
  channels_[channel_id] = channel;
}

void KrtpChannelRegistry::Remove(KrtpChannelTransport* channel) {
  std::lock_guard lock(lock_);
  std::erase_if(channels_, [&](const auto& entry) { return entry.second == channel; });
}

KrtpChannelTransport::KrtpChannelTransport(ViEChannel& channel, bool decoder, ChannelDataType data_type,
                                           const Clock& clock, ConnectionTable& connections,
                                           KrtpChannelRegistry& registry)
    : channel_(channel),
      decoder_(decoder),
      data_type_(data_type),
      clock_(clock),
      connections_(connections),
      registry_(registry) {
  registry_.Add(channel_.channel_id(), this);
  rate_window_start_ms_ = clock_.NowMs();
  last_key_frame_ms_ = clock_.NowMs();
  // The peer's stream type arrives as padding id 2 and decides the decoder's freeze measurement.
  padding_.SetChangeCallback(kPaddingStreamType, [this](int32_t, std::span<const uint8_t> data) {
    const uint32_t type = data.empty() ? 0 : data[0];
    if (type > 2) {
      VIE_LOG(kError, channel_.TraceId(), "streamType out of range:%u", type);
      return;
    }
    VIE_LOG(kInfo, channel_.TraceId(), "change _streamType:%u to streamType:%u, len:%zu", stream_type_.load(), type,
            data.size());
    stream_type_.store(type);
    UpdateFreezeCalc();
  });
}

KrtpChannelTransport::~KrtpChannelTransport() {
  registry_.Remove(this);
  // A channel deleted with its stream still connected takes the stream with it, before its sender goes.
  if (stream_key_.load() != 0) {
    if (auto connection = Connection(static_cast<ConnectionType>(connection_type_.load()))) {
      connection->ChannelGone(*this);
    }
  }
  DetachStream();
}

std::shared_ptr<ViEConnection> KrtpChannelTransport::Connection(ConnectionType type) const {
  const uint32_t id = connection_id_.load();
  return id != 0 ? connections_.Get(type, id) : nullptr;
}

KrtpStream* KrtpChannelTransport::stream() const {
  std::shared_lock lock(stream_lock_);
  return stream_;
}

void KrtpChannelTransport::AttachStream(KrtpStream* stream, uint32_t connection_id, ConnectionType type, uint32_t key,
                                        bool configure) {
  {
    std::unique_lock lock(stream_lock_);
    stream_ = stream;
    stream_key_.store(key);
    connection_id_.store(connection_id);
    connection_type_.store(static_cast<int32_t>(type));
  }
  if (!configure) return;
  std::lock_guard params(params_lock_);
  PushAllLocked();
}

void KrtpChannelTransport::DetachStream() {
  std::unique_lock lock(stream_lock_);
  if (stream_ != nullptr && events_registered_) stream_->RegisterEventCallback(KrtpStreamEventMask{}, nullptr);
  events_registered_ = false;
  events_stream_.store(nullptr);
  stream_ = nullptr;
  stream_key_.store(0);
}

void KrtpChannelTransport::RegisterStreamEvents() {
  std::unique_lock lock(stream_lock_);
  if (stream_ == nullptr) return;
  KrtpStreamEventMask mask;
  mask.idrNotify = 1;
  mask.ltrNotify = 1;
  mask.bitrateNotify = 1;
  mask.serviceStreamIdNotify = 1;
  VIE_LOG(kWarning, channel_.TraceId(), "RegisterEventCallback");
  events_stream_.store(stream_);
  stream_->RegisterEventCallback(mask, &events_);
  events_registered_ = true;
}

void KrtpChannelTransport::DeregisterStreamEvents() {
  std::unique_lock lock(stream_lock_);
  if (stream_ == nullptr || !events_registered_) return;
  VIE_LOG(kInfo, channel_.TraceId(), "DeregisterEventCallback");
  stream_->RegisterEventCallback(KrtpStreamEventMask{}, nullptr);
  events_registered_ = false;
  events_stream_.store(nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Parameters.

void KrtpChannelTransport::PushAllLocked() {
  VIE_LOG(kWarning, channel_.TraceId(), "arqTimeoutThreshold: %u enableArq : %d fecType : %d",
          error_correction_.arqTimeoutThres, error_correction_.enableArq, error_correction_.fecType);
  ConfigE2EELocked();
  PushRtpLocked();
  PushCodecLocked();
  PushErrorCorrectionLocked();
  PushJitterBufferLocked();
  WithStream([&](KrtpStream& stream) {
    if (local_ssrc_.rtpSsrc != 0xFFFF || local_ssrc_.rtcpSsrc != 0xFFFF) {
      VIE_LOG(kInfo, channel_.TraceId(), "localSsrc: %x %x", local_ssrc_.rtpSsrc, local_ssrc_.rtcpSsrc);
      stream.SetSendSsrc(local_ssrc_);
    }
    if (remote_ssrc_.rtpSsrc != 0 || remote_ssrc_.rtcpSsrc != 0) stream.SetReceiveSsrc(remote_ssrc_);
    stream.SetSendBandwidth(bandwidth_kbps_);
    return 0;
  });
  PushAttrLocked();
}

void KrtpChannelTransport::PublishSendFieldsLocked() {
  stream_id_element_.store(rtp_.enableServiceStreamId != 0);
  stream_id_extension_.store(rtp_.serviceStreamId);
  stream_id_value_.store(rtp_.serviceStreamIdVal);
}

void KrtpChannelTransport::PushRtpLocked() {
  PublishSendFieldsLocked();
  WithStream([&](KrtpStream& stream) {
    VIE_LOG(kInfo, channel_.TraceId(),
            "Send payloadType:%d enableCvoExt:%d cvoExtId:%d enableReferenceExt:%d referenceExtId:%d enableBweExt:%d "
            "bweExtId:%d rtpInitSeq:%d maxDivideLen:%u",
            rtp_.payloadType, rtp_.enableCvoExt, rtp_.cvoExtId, rtp_.enableReferenceExt, rtp_.referenceExtId,
            rtp_.enableBweExt, rtp_.bweExtId, rtp_.rtpInitSeq, rtp_.maxDivideLen);
    return stream.SetRtpParams(rtp_);
  });
}

void KrtpChannelTransport::PushCodecLocked() {
  WithStream([&](KrtpStream& stream) {
    VIE_LOG(kInfo, channel_.TraceId(), "[KRTP]Set codec params: enableE2EE:%d bitRate:%u codecType:%d enableLtrf:%d",
            codec_.enableE2EE, codec_.bitRate, codec_.codecType, codec_.enableLtrf);
    return codec_.codecType != 0 ? stream.SetCodecParams(codec_) : 0;
  });
}

void KrtpChannelTransport::PushErrorCorrectionLocked() {
  WithStream([&](KrtpStream& stream) { return stream.SetErrorCorrectionParams(error_correction_); });
}

void KrtpChannelTransport::PushJitterBufferLocked() {
  WithStream([&](KrtpStream& stream) {
    VIE_LOG(kInfo, channel_.TraceId(), "checkPolicy: %d timeoutThresHold : %d", jitter_.checkPolicy, jitter_.threshold);
    return stream.SetJitterBufferParams(jitter_);
  });
}

void KrtpChannelTransport::PushAttrLocked() {
  const bool data_channel = recv_params_.bDataChannel == 1 || send_params_.bDataChannel == 1;
  KrtpStreamAttr attr;
  attr.priority = data_channel ? 1 : 2;
  attr.isMain = data_channel ? 0 : 1;
  VIE_LOG(kInfo, channel_.TraceId(), data_channel ? "data channel" : "not data channel");
  WithStream([&](KrtpStream& stream) { return stream.SetAttr(attr); });
}

void KrtpChannelTransport::ConfigE2EELocked() {
  const bool on = encrypting_.load() || decrypting_.load();
  rtp_.enableReferenceExt = on ? 1 : 0;
  codec_.enableE2EE = on ? 1 : 0;
  VIE_LOG(kInfo, channel_.TraceId(), "config KRTP params: enableE2EE:%d enableReferenceExt:%d", codec_.enableE2EE,
          rtp_.enableReferenceExt);
}

void KrtpChannelTransport::ApplyProtectionLocked(uint32_t protect_type, bool send_side, uint32_t arq_timeout_ms) {
  const KrtpProtection protection = MapProtection(protect_type);
  error_correction_.fecType = protection.fec_type;
  error_correction_.enableArq = protection.arq ? 1 : 0;
  if (protection.arq) error_correction_.arqTimeoutThres = send_side ? arq_timeout_ms : kReceiveArqTimeoutMs;
}

int32_t KrtpChannelTransport::SetSendParams(const OVX_V_NetATE_SEND_PARAMS_STRU& params) {
  if (data_type_ == ChannelDataType::kRtcpOnly) return 0;
  std::lock_guard lock(params_lock_);
  const bool sending = sending_.load();
  rtp_.payloadType = params.ucPayloadType;
  rtp_.maxDivideLen = std::clamp<uint32_t>(params.uiMaxPktLen, 255, 1350);
  rtp_.enableCvoExt = 0;
  rtp_.cvoExtId = 0;
  rtp_.referenceExtId = kReferenceExtensionId;
  if (!sending) PushRtpLocked();
  ApplyProtectionLocked(params.eProtectType, true, kSendArqTimeoutMs);
  if (!sending) {
    error_correction_.redRate = params.ucKeyFrameFecRate != 0 ? params.ucKeyFrameFecRate : error_correction_.redRate;
    error_correction_.init = 1;
    PushErrorCorrectionLocked();
  }
  PushJitterBufferLocked();
  send_params_ = params;
  has_send_params_ = true;
  // The record names the channel's own SSRCs.
  if (params.uiLocalRtpSSRC != 0 || params.uiLocalRtcpSSRC != 0) {
    local_ssrc_ = KrtpSsrcPair{params.uiLocalRtpSSRC, params.uiLocalRtcpSSRC};
    WithStream([&](KrtpStream& stream) { return stream.SetSendSsrc(local_ssrc_); });
  }
  PushAttrLocked();
  codec_.enableLtrf = params.bEnableLtrf != 0 ? 1 : 0;
  if (!decoder_ && data_type_ == ChannelDataType::kRtpAndRtcp) {
    codec_.codecType = params.eCodecType == kKrtpCodecH265 ? kKrtpCodecH265 : kKrtpCodecH264;
    PushCodecLocked();
  }
  VIE_LOG(kInfo, channel_.TraceId(),
          "[KRTP]Set send param payloadType:%d eProtectType:%u maxDivideLen:%u checkPolicy:%d timeoutThresHold:%d",
          rtp_.payloadType, params.eProtectType, rtp_.maxDivideLen, jitter_.checkPolicy, jitter_.threshold);
  return 0;
}

int32_t KrtpChannelTransport::GetSendParams(OVX_V_NetATE_SEND_PARAMS_STRU& params) {
  std::lock_guard lock(params_lock_);
  params = send_params_;
  return 0;
}

int32_t KrtpChannelTransport::SetRecvParams(const OVX_V_NetATE_RECV_PARAMS_STRU& params) {
  if (data_type_ == ChannelDataType::kRtcpOnly) return 0;
  std::lock_guard lock(params_lock_);
  payload_codecs_[params.uiPayloadType] = params.eCodecType;
  VIE_LOG(kInfo, channel_.TraceId(), "pstParams->uiPayloadType:%u,pstParams->eCodecType:%u", params.uiPayloadType,
          params.eCodecType);
  rtp_.payloadType = static_cast<uint8_t>(params.uiPayloadType);
  rtp_.enableCvoExt = 0;
  rtp_.cvoExtId = 0;
  rtp_.referenceExtId = kReferenceExtensionId;
  PushRtpLocked();
  ApplyProtectionLocked(params.eProtectType, false, 0);
  PushErrorCorrectionLocked();
  codec_.codecType = params.eCodecType == kKrtpCodecH265 ? kKrtpCodecH265 : kKrtpCodecH264;
  codec_.bitRate = params.uiCurBitRate;
  codec_.enableLtrf = 1;
  VIE_LOG(kInfo, channel_.TraceId(), "decode codecType [%d] bitRate [%u] enableLtrf [%d]", codec_.codecType,
          codec_.bitRate, codec_.enableLtrf);
  PushCodecLocked();
  recv_params_ = params;
  PushAttrLocked();
  return 0;
}

int32_t KrtpChannelTransport::GetRecvParams(OVX_V_NetATE_RECV_PARAMS_STRU& params) {
  std::lock_guard lock(params_lock_);
  params = recv_params_;
  return 0;
}

int32_t KrtpChannelTransport::SetJBParam(int32_t, int32_t timeout_ms) {
  std::lock_guard lock(params_lock_);
  jitter_.threshold = timeout_ms;
  VIE_LOG(kInfo, channel_.TraceId(), "decode jb checkPolicy: %d timeoutThresHold:%d", jitter_.checkPolicy,
          jitter_.threshold);
  PushJitterBufferLocked();
  return 0;
}

int32_t KrtpChannelTransport::EnableRTCP(bool enable) {
  EnableRcvRemoteStream(enable);
  return 0;
}

int32_t KrtpChannelTransport::SetSendBandwidth(uint32_t kbps) {
  std::lock_guard send(send_lock_);
  std::lock_guard lock(params_lock_);
  bandwidth_kbps_ = kbps;
  // While sending the stream keeps the rate its bandwidth estimation gives; the value waits for the next
  // stream.
  if (!sending_.load()) {
    WithStream([&](KrtpStream& stream) {
      VIE_LOG(kInfo, channel_.TraceId(), "m_bandwidth: %u", kbps);
      stream.SetSendBandwidth(kbps);
      return 0;
    });
  }
  return 0;
}

void KrtpChannelTransport::ApplySendBitrates(uint32_t start_kbps, uint32_t, uint32_t) {
  {
    std::lock_guard lock(params_lock_);
    codec_.bitRate = start_kbps;
    PushCodecLocked();
  }
  SetSendBandwidth(start_kbps);
}

int32_t KrtpChannelTransport::SetFlowCtrlBitrate(uint32_t kbps) {
  if (kbps != 0 && stream() != nullptr) {
    detect_.store(true);
    WithStream([&](KrtpStream& stream) {
      stream.SetSendBandwidth(kbps);
      return 0;
    });
  }
  VIE_LOG(kError, channel_.TraceId(), "setflowctrlbitrate:%u _enableBandwidthDetect:%d this:%p", kbps,
          detect_.load() ? 1 : 0, static_cast<void*>(this));
  return 0;
}

int32_t KrtpChannelTransport::SetStreamIDLastest(uint64_t stream_id) {
  std::lock_guard lock(params_lock_);
  if (stream_id_latest_.exchange(stream_id) == stream_id) return 0;
  VIE_LOG(kInfo, channel_.TraceId(), "[krtp] set m_krtpStreamIdLastest to %llu",
          static_cast<unsigned long long>(stream_id));
  WithStream([&](KrtpStream& stream) { return stream.SetServiceStreamID(stream_id); });
  return 0;
}

int32_t KrtpChannelTransport::SetRTPExtHeadHARQID(int32_t, int32_t id) {
  std::lock_guard send(send_lock_);
  std::lock_guard lock(params_lock_);
  rtp_.bweExtId = static_cast<uint8_t>(id);
  VIE_LOG(kInfo, channel_.TraceId(), "SetNetATERTPExtHeadHARQID channelId:%d rtpheadextID:%d", channel_.channel_id(),
          id);
  if (!sending_.load()) PushRtpLocked();
  return 0;
}

int32_t KrtpChannelTransport::SetRecvRTPExtHeadHARQID(int32_t, int32_t id) {
  std::lock_guard lock(params_lock_);
  rtp_.bweExtId = static_cast<uint8_t>(id);
  rtp_.enableBweExt = 1;
  PushRtpLocked();
  return 0;
}

int32_t KrtpChannelTransport::SetRecvRTPExtHeadStreamID(int32_t, int32_t id) {
  std::lock_guard lock(params_lock_);
  rtp_.serviceStreamId = static_cast<uint8_t>(id);
  rtp_.enableServiceStreamId = 1;
  PushRtpLocked();
  return 0;
}

int32_t KrtpChannelTransport::SetRTPExtHeadStreamID(int32_t, int32_t id, uint64_t stream_id) {
  std::lock_guard lock(params_lock_);
  rtp_.serviceStreamId = static_cast<uint8_t>(id);
  rtp_.serviceStreamIdVal = stream_id;
  rtp_.enableServiceStreamId = 1;
  // The stream takes it with the next hand-over; the packets carry it from now on.
  PublishSendFieldsLocked();
  return 0;
}

int32_t KrtpChannelTransport::SetSendRtpSeq(uint16_t sequence) {
  std::lock_guard send(send_lock_);
  std::lock_guard lock(params_lock_);
  rtp_.rtpInitSeq = sequence;
  VIE_LOG(kInfo, channel_.TraceId(), "SetNetATESendRtpSeq channelId:%d uiSeq:%u", channel_.channel_id(), sequence);
  if (!sending_.load()) PushRtpLocked();
  return 0;
}

int32_t KrtpChannelTransport::SetRtpExtHeader(bool enable) {
  std::lock_guard send(send_lock_);
  std::lock_guard lock(params_lock_);
  rtp_.enableBweExt = enable ? 1 : 0;
  if (!sending_.load()) PushRtpLocked();
  return 0;
}

int32_t KrtpChannelTransport::SetFirRespondInterval(int32_t interval_ms) {
  std::lock_guard lock(key_frame_lock_);
  fir_respond_ms_ = static_cast<uint32_t>(std::max(0, interval_ms));
  VIE_LOG(kInfo, channel_.TraceId(), "SetNetATEFirRespondInterval:%u", fir_respond_ms_);
  return 0;
}

int32_t KrtpChannelTransport::SetRecvTMMBR(int32_t, uint32_t kbps) {
  WithStream([&](KrtpStream& stream) {
    VIE_LOG(kInfo, channel_.TraceId(), "set stream Bandwidth:%u streamId:%u", kbps, stream_key_.load());
    stream.SetSendBandwidth(kbps);
    if (kbps == 0) stream.ClearStreamCache(0, 1);
    return 0;
  });
  return 0;
}

int32_t KrtpChannelTransport::SetSendNetChrParams(int32_t slow_input_ms) {
  std::lock_guard lock(statistics_lock_);
  slow_input_ms_ = static_cast<uint32_t>(std::max(0, slow_input_ms));
  return 0;
}

void KrtpChannelTransport::SetLocalSsrc(const KrtpSsrcPair& pair) {
  std::lock_guard lock(params_lock_);
  VIE_LOG(kInfo, channel_.TraceId(), "(Local RTP_SSRC: %u, RTCP_SSRC: %u)", pair.rtpSsrc, pair.rtcpSsrc);
  local_ssrc_ = pair;
  WithStream([&](KrtpStream& stream) { return stream.SetSendSsrc(pair); });
}

void KrtpChannelTransport::SetRemoteSsrc(const KrtpSsrcPair& pair) {
  std::lock_guard lock(params_lock_);
  VIE_LOG(kInfo, channel_.TraceId(), "(Remote RTP_SSRC: %u, RTCP_SSRC: %u)", pair.rtpSsrc, pair.rtcpSsrc);
  remote_ssrc_ = pair;
  WithStream([&](KrtpStream& stream) { return stream.SetReceiveSsrc(pair); });
}

KrtpSsrcPair KrtpChannelTransport::local_ssrc() const {
  std::lock_guard lock(params_lock_);
  return local_ssrc_;
}
KrtpRtpParams KrtpChannelTransport::rtp_params() const {
  std::lock_guard lock(params_lock_);
  return rtp_;
}
KrtpCodecParams KrtpChannelTransport::codec_params() const {
  std::lock_guard lock(params_lock_);
  return codec_;
}
KrtpErrorCorrectionParams KrtpChannelTransport::error_correction_params() const {
  std::lock_guard lock(params_lock_);
  return error_correction_;
}

int32_t KrtpChannelTransport::SetEncryptHook(DataHook* hook) {
  encrypt_hook_.Set(hook);
  encrypting_.store(hook != nullptr);
  VIE_LOG(kInfo, channel_.TraceId(),
          hook != nullptr ? "RegisterEncryptAfterEncoderDataHook " : "DeRegisterEncryptAfterEncoderDataHook ");
  std::lock_guard lock(params_lock_);
  ConfigE2EELocked();
  return 0;
}

int32_t KrtpChannelTransport::SetDecryptHook(DataHook* hook) {
  decrypt_hook_.Set(hook);
  decrypting_.store(hook != nullptr);
  VIE_LOG(kInfo, channel_.TraceId(),
          hook != nullptr ? "RegisterDecryptBeforeDecoderDataHook " : "DeregisterDecryptBeforeDecoderDataHook ");
  std::lock_guard lock(params_lock_);
  ConfigE2EELocked();
  return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Send road.

void KrtpChannelTransport::SetSending(bool sending) {
  // Detection ends first, so a burst in progress lets go of the send lock within one step.
  if (!sending) detect_.store(false);
  std::lock_guard lock(send_lock_);
  sending_.store(sending);
}

int32_t KrtpChannelTransport::PutFrame(const uint8_t* data, uint32_t length, const EncodedFrameInfo& info, bool& drop) {
  drop = false;
  if (!sending_.load()) {
    VIE_LOG(kWarning, channel_.TraceId(), "Paused, don't send this packet");
    return 0;
  }
  if (data == nullptr || length == 0) return -1;
  std::lock_guard lock(send_lock_);
  KrtpRtpParams rtp;
  KrtpCodecParams codec;
  {
    std::lock_guard params(params_lock_);
    rtp = rtp_;
    codec = codec_;
  }
  KrtpFrameInfo frame;
  frame.data = const_cast<uint8_t*>(data);
  frame.bufSize = length;
  frame.length = length;
  frame.timestamp = info.time_stamp;
  frame.rotation = info.rotation;
  frame.engineDescriptor0 = info.camera;
  frame.engineDescriptor1 = info.flip;
  frame.payloadType = rtp.payloadType;
  frame.frameType = KrtpFrameTypeOf(info.frame_type);
  frame.width = info.width;
  frame.height = info.height;
  frame.isMarkLtrf = info.mark_ltrf ? 1 : 0;
  frame.isUseLtrf = info.use_ltrf ? 1 : 0;

  // The analyser follows the stream's codec: a codec change makes a new one.
  const int32_t codec_type = codec.codecType == kKrtpCodecH265 ? kKrtpCodecH265 : kKrtpCodecH264;
  if (!analysis_ || analysis_codec_ != codec_type) {
    analysis_.reset(CreateKrtpFrameAnalysis(codec_type));
    analysis_codec_ = codec_type;
    if (!analysis_) {
      VIE_LOG(kError, channel_.TraceId(), "new KrtpFrameAnalysis failed");
      return 0;
    }
  }
  if (rtp.enableReferenceExt == 1 || codec.enableLtrf != 0) {
    KrtpFrameRefResult result;
    const int32_t analysed = analysis_->Analysis(frame, result);
    if (analysed < 0) {
      const int32_t asked = channel_.WithSendEncoder([](ViEEncoder& encoder) { return encoder.SendKeyFrame(); });
      if (asked != -1 || channel_.send_encoder() != nullptr) {
        VIE_LOG(kError, channel_.TraceId(), "krtp analysis frame failed:%d. Request to encode keyframe", analysed);
        return -1;
      }
    } else {
      frame.refFrameTs = result.refTs;
      frame.nri = result.layer;
      VIE_LOG(kDebug, channel_.TraceId(), "enter krtp SendData, before dividing, ts:%u, refts:%u", frame.timestamp,
              frame.refFrameTs);
    }
  }

  if (encrypting_.load()) {
    // The hook encrypts a copy in a buffer that grows to fit the frame (it may add its own bytes, up to a
    // picture's I420 size); a frame the hook cannot take is dropped, never sent in clear.
    const uint32_t need = std::max<uint32_t>(length, info.width * info.height * 3 / 2);
    if (encrypt_buffer_.size() < need) encrypt_buffer_.resize(need);
    std::memcpy(encrypt_buffer_.data(), data, length);
    DataHookFrameInfo hook;
    hook.raw_video_type = kHookRawI420;
    hook.codec_type = kHookCodecRaw;
    hook.width = static_cast<int32_t>(info.width);
    hook.height = static_cast<int32_t>(info.height);
    hook.data = encrypt_buffer_.data();
    hook.buffer_size = static_cast<uint32_t>(encrypt_buffer_.size());
    hook.length = length;
    bool ran = false;
    encrypt_hook_.Invoke([&](DataHook& callback) {
      callback.OnHookData(&hook);
      ran = true;
    });
    // Removed between the check and the call, or a length past the buffer: nothing goes out.
    if (!ran || hook.length == 0 || hook.length > encrypt_buffer_.size()) {
      VIE_LOG(kError, channel_.TraceId(), "encryption hook left length %u, frame dropped", hook.length);
      return -1;
    }
    frame.data = encrypt_buffer_.data();
    frame.bufSize = hook.length;
    frame.length = hook.length;
  }
  VIE_LOG(kDebug, channel_.TraceId(),
          "InputFrame:streamId[%u] bufSize[%u] length[%u] timestamp[%u] refFrameTs[%u] frameType[%d] width[%u] "
          "height[%u] nri[%d]",
          stream_key_.load(), frame.bufSize, frame.length, frame.timestamp, frame.refFrameTs, frame.frameType,
          frame.width, frame.height, frame.nri);
  return InputFrame(frame, data);
}

// Under the send lock.
int32_t KrtpChannelTransport::InputFrame(KrtpFrameInfo& frame, const uint8_t*) {
  if (!sending_.load()) return -1;
  if (detect_.load() && frame.frameType == kKrtpFrameKey) {
    const int32_t burst = BandwidthDetectBurst(frame);
    if (burst != 1) return burst;
    // A key frame too large for a probe goes out as it is.
  }
  const int64_t start = clock_.NowMs();
  const int32_t result = WithStream([&](KrtpStream& stream) { return stream.InputFrame(frame); }, -1);
  const int64_t end = clock_.NowMs();
  if (result == -1 && stream() == nullptr) return -1;
  CountInput(start, end, frame.length);
  CountFramesSent();
  return result;
}

// Probes the link with the key frame padded to a fixed size, once every step, until detection ends.
// -2 after a burst, 1 when the frame cannot be a probe and goes out normally.
int32_t KrtpChannelTransport::BandwidthDetectBurst(const KrtpFrameInfo& frame) {
  if (frame.length > kDetectFrameBytes) {
    // Ends detection rather than losing every large key frame.
    detect_.store(false);
    VIE_LOG(kWarning, channel_.TraceId(), "key frame of %u bytes: bandwidth detection ended", frame.length);
    return 1;
  }
  // The probe carries the bytes that would have been sent: with encryption, the encrypted frame.
  std::vector<uint8_t> probe(kDetectFrameBytes, 0);
  std::memcpy(probe.data(), frame.data, frame.length);
  KrtpFrameInfo copy = frame;
  copy.data = probe.data();
  copy.bufSize = kDetectFrameBytes;
  copy.length = kDetectFrameBytes;
  VIE_LOG(kInfo, channel_.TraceId(), "Start BandwidthDetect");
  // The caller holds the send lock; it is let go between the steps so setters and StopSend get through.
  send_lock_.unlock();
  while (detect_.load() && sending_.load()) {
    copy.timestamp += kDetectTimestampStep;
    int32_t result;
    {
      std::lock_guard lock(send_lock_);
      result = WithStream([&](KrtpStream& stream) { return stream.InputFrame(copy); }, -1);
    }
    if (result < 0) {
      VIE_LOG(kError, channel_.TraceId(), "BandwidthDetect InputFrame err:%d", result);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kDetectStepMs));
  }
  send_lock_.lock();
  WithStream([](KrtpStream& stream) { return stream.ClearStreamCache(0, 1); });
  VIE_LOG(kInfo, channel_.TraceId(), "Stop BandwidthDetect.And clear pacing success");
  detect_.store(false);
  return -2;
}

void KrtpChannelTransport::CountInput(int64_t start_ms, int64_t end_ms, uint32_t length) {
  std::lock_guard lock(statistics_lock_);
  const uint32_t duration = static_cast<uint32_t>(std::max<int64_t>(0, end_ms - start_ms));
  input_.min_ms = input_.frames == 0 ? duration : std::min(input_.min_ms, duration);
  ++input_.frames;
  input_.bytes += length;
  input_.last_ms = duration;
  input_.max_ms = std::max(input_.max_ms, duration);
  input_.total_ms += duration;
  if (slow_input_ms_ != 0 && duration > slow_input_ms_) ++input_.slow_inputs;
  if (average_window_start_ms_ < 0) average_window_start_ms_ = end_ms;
  window_total_ms_ += duration;
  ++window_frames_;
  if (end_ms - average_window_start_ms_ > 1000) {
    input_.average_ms = static_cast<uint32_t>((window_total_ms_ + window_frames_ / 2) / window_frames_);
    average_window_start_ms_ = end_ms;
    window_total_ms_ = 0;
    window_frames_ = 0;
  }
  ++rate_counter_;
  const int64_t elapsed = end_ms - rate_window_start_ms_;
  if (elapsed >= 1000) {
    input_.frame_rate = static_cast<uint32_t>(rate_counter_ * 1000 / elapsed);
    rate_counter_ = 0;
    rate_window_start_ms_ = end_ms;
  }
}

KrtpInputStatistics KrtpChannelTransport::input_statistics() const {
  std::lock_guard lock(statistics_lock_);
  return input_;
}

void KrtpChannelTransport::SetFramesSentNotify(const EngineNotify& notify) {
  std::lock_guard lock(frames_sent_lock_);
  frames_sent_notify_ = notify;
  frames_sent_count_ = 0;
}

void KrtpChannelTransport::CountFramesSent() {
  EngineNotify notify;
  uint32_t count = 0;
  {
    std::lock_guard lock(frames_sent_lock_);
    if (!frames_sent_notify_) return;
    count = ++frames_sent_count_;
    if (count > kFramesBeforeSentNotice) {
      notify = frames_sent_notify_;
      frames_sent_notify_ = EngineNotify{};
      frames_sent_count_ = 0;
    }
  }
  uint32_t ssrc = local_ssrc().rtpSsrc;
  if (!notify) {
    VIE_LOG(kInfo, channel_.TraceId(), "no_stream frames sent %u, ssrc:%u", count, ssrc);
    return;
  }
  VIE_LOG(kInfo, channel_.TraceId(), "OVX_V_MSG_FRAMES_SENT_CALLBACK_MCU, ssrc:%u", ssrc);
  notify.fn(notify.handle, notify.user_id, kMsgFramesSent, &ssrc);
}

int32_t KrtpChannelTransport::SendPackets(const uint8_t* data, uint32_t length, bool rtcp, bool key_frame) {
  if (data == nullptr || length == 0 || length > kKrtpMaxPacketBytes) {
    VIE_LOG(kError, channel_.TraceId(), "memcpy_s failed");
    return -1;
  }
  std::array<uint8_t, kKrtpMaxPacketBytes> out;
  uint32_t out_length = 0;
  if (!rtcp && key_frame && stream_id_element_.load()) {
    const uint64_t value = stream_id_value_.load();
    out_length = InsertStreamIdElement(std::span<const uint8_t>(data, length), stream_id_extension_.load(), value, out);
    std::array<uint8_t, 8> bytes;
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    padding_.Set(kPaddingStreamId, bytes.data(), 8);
  }
  if (out_length == 0) {
    // Not rewritten, or a packet the element would not fit: it goes as the stack wrote it.
    std::memcpy(out.data(), data, length);
    out_length = length;
  }
  if (!rtcp) out_length = padding_.Append(out.data(), out_length, kKrtpMaxPacketBytes, key_frame);
  return channel_.sender().SendPackets(out.data(), out_length, rtcp);
}

uint32_t KrtpChannelTransport::EncoderFrameRate() {
  uint32_t rate = 0;
  channel_.WithSendEncoder([&](ViEEncoder& encoder) {
    VideoCodec codec;
    if (encoder.CachedCodec(codec)) rate = codec.maxFramerate;
    return 0;
  });
  return rate;
}

void KrtpChannelTransport::AskDropNextFrame() {
  // The encoder asks its channel's transport before each picture; the request waits there.
  channel_.WithSendEncoder([](ViEEncoder& encoder) {
    if (ViEChannel* channel = encoder.channel()) {
      if (auto* transport = dynamic_cast<KrtpChannelTransport*>(channel->transport())) {
        transport->drop_next_.store(true);
      }
    }
    return 0;
  });
}

bool KrtpChannelTransport::DropNextFrame() { return drop_next_.exchange(false); }

// ---------------------------------------------------------------------------------------------------------
// Receive road.

int32_t KrtpChannelTransport::PutRtp(const uint8_t* packet, uint32_t length, uint32_t) {
  if (packet == nullptr || length < 12) return -1;
  const uint8_t payload_type = packet[1] & 0x7F;
  if (payload_type != last_payload_type_.load()) {
    int32_t codec = -1;
    {
      std::lock_guard lock(params_lock_);
      auto it = payload_codecs_.find(payload_type);
      if (it != payload_codecs_.end()) codec = static_cast<int32_t>(it->second);
      VIE_LOG(kWarning, channel_.TraceId(), "Payload type changed from %d to %u, current codec type: %d",
              last_payload_type_.load(), payload_type, codec);
      if (codec != -1) {
        codec_.codecType = codec == kKrtpCodecH265 ? kKrtpCodecH265 : kKrtpCodecH264;
        PushCodecLocked();
      }
    }
    if (codec == -1) {
      unknown_payload_types_.fetch_add(1);
    } else {
      last_payload_type_.store(payload_type);
    }
  }
  ParsePaddingTrailer(std::span<const uint8_t>(packet, length), padding_);
  auto connection = Connection(ConnectionType::kReceive);
  if (!connection) {
    VIE_LOG(kError, channel_.TraceId(), "connection(id:%u, type:%d) is null", connection_id_.load(), 1);
    return -1;
  }
  return connection->InputPacket(nullptr, packet, length, false);
}

int32_t KrtpChannelTransport::PutRtcp(const uint8_t* packet, uint32_t length) {
  if (packet == nullptr || length == 0) return -1;
  // The decoder side of an upstream stream hears the peer's reports on the send connection.
  const ConnectionType type =
      data_type_ == ChannelDataType::kRtpAndRtcp ? ConnectionType::kReceive : ConnectionType::kSend;
  auto connection = Connection(type);
  if (!connection) {
    VIE_LOG(kError, channel_.TraceId(), "connection(id:%u, type:%d) is null", connection_id_.load(),
            static_cast<int32_t>(type));
    return -1;
  }
  std::shared_lock lock(stream_lock_);
  if (stream_ == nullptr) {
    VIE_LOG(kError, channel_.TraceId(), "krtpStream is null");
    return -1;
  }
  return connection->InputPacket(stream_, packet, length, true);
}

int32_t KrtpChannelTransport::GetFrame(uint8_t* buffer, uint32_t capacity, KrtpFrameInfo& frame) {
  frame = KrtpFrameInfo{};
  frame.data = buffer;
  frame.bufSize = capacity;
  // The stack's frame output reads the jitter buffer's policy and depacketiser without the stream's lock,
  // while a codec or jitter-buffer setting replaces them: the two never overlap.
  std::lock_guard params(params_lock_);
  return WithStream([&](KrtpStream& stream) { return stream.GetFrame(frame); }, -1);
}

uint32_t KrtpChannelTransport::DecryptFrame(uint8_t* buffer, uint32_t capacity, uint32_t length) {
  if (!decrypting_.load()) return length;
  DataHookFrameInfo hook;
  hook.raw_video_type = kHookRawCoded;
  hook.codec_type = kHookCodecRaw;
  hook.data = buffer;
  hook.buffer_size = capacity;
  hook.length = length;
  decrypt_hook_.Invoke([&](DataHook& callback) { callback.OnHookData(&hook); });
  // A length past the buffer is refused: the decoder sees the frame as it came.
  return hook.length <= capacity ? hook.length : length;
}

int32_t KrtpChannelTransport::RequestKeyFrameFromPeer() {
  return WithStream(
      [](KrtpStream& stream) {
        stream.RequestKeyFrame();
        return 0;
      },
      -1);
}

void KrtpChannelTransport::SetRemoteStreamStatus(int32_t status) {
  remote_stream_status_.store(status);
  VIE_LOG(kInfo, channel_.TraceId(), "set _remoteStreamStatus:%d", status);
  UpdateFreezeCalc();
}

void KrtpChannelTransport::EnableRcvRemoteStream(bool enable) {
  receive_remote_stream_.store(enable);
  VIE_LOG(kInfo, channel_.TraceId(), "set _enableRcvRemoteStream:%d", enable ? 1 : 0);
  UpdateFreezeCalc();
}

void KrtpChannelTransport::UpdateFreezeCalc() {
  const bool calc = stream_type_.load() == 0 && remote_stream_status_.load() == 0 && receive_remote_stream_.load();
  freeze_calc_.store(calc);
  VIE_LOG(kInfo, channel_.TraceId(), "freeze decode calc:%d, %s:%u, %s:%d, %s:%d", calc ? 1 : 0, "_streamType",
          stream_type_.load(), "_remoteStreamStatus", remote_stream_status_.load(), "_enableRcvRemoteStream",
          receive_remote_stream_.load() ? 1 : 0);
}

int32_t KrtpChannelTransport::RegisterIDRRequestRec(ViEIDRRequestReceive* receiver) {
  idr_receiver_.Set(receiver);
  return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Statistics.

int32_t KrtpChannelTransport::GetSentRTCPStatistics(RtcpStatistics& stats) {
  return WithStream([&](KrtpStream& stream) {
    KrtpSendStatistics send;
    if (stream.GetSendStatistics(send) != 0) return 0;
    stats.fraction_lost = static_cast<uint8_t>(std::min<uint32_t>(send.remoteLostRate, 255));
    stats.cumulative_lost = send.remoteReportField1;
    stats.extended_max_sequence = send.remoteReportField2;
    stats.jitter = send.remoteJitter * 90;
    stats.rtt_ms = send.rtt;
    stats.packets_sent = send.totalPacketNum;
    return 0;
  });
}

void KrtpChannelTransport::AddChrSendStatistics(ChrSendStatistics& stats) {
  // The sender counts the packets; frames are counted where they enter the stream.
  const KrtpInputStatistics input = input_statistics();
  stats.frames_sent = static_cast<uint32_t>(input.frames);
  stats.sent_frame_rate = input.frame_rate;
}

void KrtpChannelTransport::AddChrReceiveStatistics(ChrReceiveStatistics& stats) {
  // Packets of a payload type without a codec never reach the stream.
  stats.packets_refused += unknown_payload_types_.load();
  WithStream([&](KrtpStream& stream) {
    KrtpReceiveStatistics receive;
    if (stream.GetReceiveStatistics(receive) != 0) return 0;
    stats.packets_received = receive.totalPacketNum;
    stats.bytes_received = receive.totalBits / 8;
    stats.packets_lost = receive.totalLost;
    stats.jitter = receive.jitter;
    return 0;
  });
}

int32_t KrtpChannelTransport::GetSendNetStatus(int32_t, NetStatus& status) {
  return WithStream([&](KrtpStream& stream) {
    KrtpSendStatistics send;
    if (stream.GetSendStatistics(send) != 0) return 0;
    status.bitrate_kbps = send.sendBitrate;
    status.loss_permille = send.redRate * 10;
    status.rtt_ms = send.rtt;
    return 0;
  });
}

int32_t KrtpChannelTransport::GetRecvNetStatus(int32_t, NetStatus& status) {
  return WithStream([&](KrtpStream& stream) {
    KrtpReceiveStatistics receive;
    if (stream.GetReceiveStatistics(receive) != 0) return 0;
    status.bitrate_kbps = receive.recvBitrate;
    status.loss_permille = receive.lostRate * 10;
    status.rtt_ms = receive.rtt;
    status.jitter_ms = receive.jitter;
    return 0;
  });
}

// ---------------------------------------------------------------------------------------------------------
// Stream events: the stack calls these on its threads, never after the events are deregistered.

void KrtpChannelTransport::StreamEvents::NotifyIdrRequest(const KrtpPacketIds& ids) {
  KrtpChannelTransport& o = owner_;
  std::lock_guard lock(o.key_frame_lock_);
  const int64_t now = o.clock_.NowMs();
  bool sent = false;
  o.channel_.WithSendEncoder([&](ViEEncoder& encoder) {
    if (now - o.last_key_frame_ms_ < static_cast<int64_t>(o.fir_respond_ms_)) return 0;
    encoder.SendKeyFrame();
    o.last_key_frame_ms_ = now;
    sent = true;
    return 0;
  });
  if (!sent) return;
  VIE_LOG(kWarning, o.channel_.TraceId(), "IDRRequestReceive streamId:%u ", ids.streamId);
  o.idr_receiver_.Invoke([](ViEIDRRequestReceive& receiver) { receiver.OnIdrRequestReceived(); });
}

void KrtpChannelTransport::StreamEvents::NotifyLtrEvent(const KrtpPacketIds&, const KrtpLtrEvent& event) {
  KrtpChannelTransport& o = owner_;
  VIE_LOG(kInfo, o.channel_.TraceId(), "LTRF frameTs: %u, rtt: %u, useLtrf: %u", event.frameTs, event.rtt,
          event.useLtrf);
  o.channel_.WithSendEncoder([&](ViEEncoder& encoder) {
    return encoder.WithModule(
        [&](VideoCodingModule& module) {
          return module.SetLtrfInfo(event.frameTs, event.rtt, static_cast<uint8_t>(event.useLtrf), nullptr);
        },
        -1);
  });
}

void KrtpChannelTransport::StreamEvents::NotifyBitrate(const KrtpPacketIds& ids, uint32_t stream_kbps,
                                                       uint32_t fec_kbps, uint32_t arq_kbps) {
  KrtpChannelTransport& o = owner_;
  // The stack raises this from its periodic work with the stream in hand; the stream pointer stays valid
  // while the events are registered.
  KrtpStream* stream = o.events_stream_.load();
  if (stream == nullptr) return;
  KrtpSendStatistics send;
  stream->GetSendStatistics(send);
  uint32_t frame_rate = 0;
  o.channel_.WithSendEncoder([&](ViEEncoder& encoder) {
    VideoCodec codec;
    if (!encoder.CachedCodec(codec) || codec.width == 0) return -1;
    frame_rate = codec.maxFramerate;
    return encoder.SetEncoderCb(stream_kbps, codec.maxFramerate, codec.width, codec.height, send.packetRate);
  });
  if (frame_rate != 0) stream->SetLtrfLossAnalysisParam(frame_rate);
  VIE_LOG(kInfo, o.channel_.TraceId(),
          "id: %u, streamBitrate: %u, fecBitrate: %u, arqBitrate: %u, packetRate: %u, frameRate:%u", ids.streamId,
          stream_kbps, fec_kbps, arq_kbps, send.packetRate, frame_rate);
}

void KrtpChannelTransport::StreamEvents::NotifyServiceStreamIdChanged(const uint64_t* stream_id) {
  if (stream_id == nullptr) return;
  KrtpChannelTransport& o = owner_;
  // Raised with the stack's lock held: no parameter lock here.
  o.stream_id_latest_.store(*stream_id);
  VIE_LOG(kInfo, o.channel_.TraceId(), "[KRTP]serviceStreamId: %llu", static_cast<unsigned long long>(*stream_id));
  // The application hears it with user id 0.
  ViEChannel::StreamIdChangeCallback(&o.channel_, 0, 411, stream_id);
}

}  // namespace ovx_engine

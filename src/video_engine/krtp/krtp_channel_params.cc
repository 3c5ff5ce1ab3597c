/*
 * Keeps a channel's KRTP settings in member structures and hands them to the current stream
 * through WithStream. Setters for stream parameters change the kept copy under params_lock_, and
 * the helpers ending in Locked expect that lock to be held already. Since the copies stay in the
 * channel, PushAllLocked can hand the set over again. Some send-side setters only store the value
 * while sending_ is true, and those that need both locks take send_lock_ before params_lock_.
 * SetRecvParams shares payload_codecs_ and the late-packet state with PutRtp, which switches codec
 * when a new payload type arrives.
 */
#include "video_engine/krtp/krtp_channel.h"

#include <algorithm>

#include "video_coding/video_codec.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {
constexpr uint8_t kReferenceExtensionId = 4;
// How a protection type of the network-adaptation records maps to the stack's FEC and ARQ.
struct ProtectionRow {
  // Both ends are inclusive.
  uint32_t first, last;
  KrtpProtection protection;
};
// The ranges do not overlap, so the order of the rows does not matter. A new row must keep it so,
// because MapProtection takes the first match.
constexpr ProtectionRow kProtectionRows[] = {
    {0, 0, {0, false}},
    {10, 12, {kKrtpFecSec3, false}},
    {20, 23, {0, true}},
    {40, 40, {kKrtpFecRers, true}},
};
}  // namespace

// Type 11 falls in 10 to 12 and gives FEC without ARQ, 22 gives ARQ without FEC, and 40 gives
// both.
KrtpProtection MapProtection(uint32_t protect_type) {
  for (const ProtectionRow& row : kProtectionRows) {
    if (protect_type >= row.first && protect_type <= row.last) return row.protection;
  }
  // A type in no row, such as 5 or 30, gets FEC and ARQ together rather than no protection. Only
  // type 0 turns both off.
  return {kKrtpFecSec3, true};
}

void ViEKrtpChannel::PushAllLocked() {
  VIE_LOG(kWarning, channel_.TraceId(), "arqTimeoutThreshold: %u enableArq : %d fecType : %d",
          error_correction_.arqTimeoutThres, error_correction_.enableArq, error_correction_.fecType);
  // Must come before the RTP and codec pushes: it writes enableReferenceExt and enableE2EE into
  // the structures those two hand over.
  ConfigE2EEParams();
  PushRtpLocked();
  PushCodecLocked();
  PushErrorCorrectionLocked();
  PushJitterBufferLocked();
  WithStream([&](KrtpStream& stream) {
    // 0xFFFF in both fields marks a local pair nobody has set, while the remote pair uses 0 for
    // that. One field that differs is enough to push the whole pair.
    if (local_ssrc_.rtpSsrc != 0xFFFF || local_ssrc_.rtcpSsrc != 0xFFFF) {
      VIE_LOG(kInfo, channel_.TraceId(), "localSsrc: %x %x", local_ssrc_.rtpSsrc, local_ssrc_.rtcpSsrc);
      stream.SetSendSsrc(local_ssrc_);
    }
    if (remote_ssrc_.rtpSsrc != 0 || remote_ssrc_.rtcpSsrc != 0) stream.SetReceiveSsrc(remote_ssrc_);
    stream.SetSendBandwidth(bandwidth_kbps_);
    stream.SetCropPaddedSize(crop_16bit_ ? 1 : 0);
    return 0;
  });
  // Runs outside the lambda above because it enters WithStream itself.
  SetKrtpAttr();
}

// Copies the stream id settings out of rtp_ into members of their own, so that a reader of these
// does not need params_lock_. Call it after each change to those three fields.
void ViEKrtpChannel::PublishSendFieldsLocked() {
  stream_id_element_.store(rtp_.enableServiceStreamId != 0);
  stream_id_extension_.store(rtp_.serviceStreamId);
  stream_id_value_.store(rtp_.serviceStreamIdVal);
}

void ViEKrtpChannel::PushRtpLocked() {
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

void ViEKrtpChannel::PushCodecLocked() {
  WithStream([&](KrtpStream& stream) {
    VIE_LOG(kInfo, channel_.TraceId(), "[KRTP]Set codec params: enableE2EE:%d bitRate:%u codecType:%d enableLtrf:%d",
            codec_.enableE2EE, codec_.bitRate, codec_.codecType, codec_.enableLtrf);
    // A codecType of 0 means no codec has been chosen yet. The stream is then left alone and the
    // call counts as a success.
    return codec_.codecType != 0 ? stream.SetCodecParams(codec_) : 0;
  });
}

void ViEKrtpChannel::PushErrorCorrectionLocked() {
  WithStream([&](KrtpStream& stream) { return stream.SetErrorCorrectionParams(error_correction_); });
}

void ViEKrtpChannel::PushJitterBufferLocked() {
  WithStream([&](KrtpStream& stream) {
    VIE_LOG(kInfo, channel_.TraceId(), "checkPolicy: %d timeoutThresHold : %d", jitter_.checkPolicy,
            jitter_.timeoutThreshold);
    return stream.SetJitterBufferParams(jitter_);
  });
}

void ViEKrtpChannel::SetKrtpAttr() {
  // One direction marked as data is enough. Both kept records are read here, so a caller has to
  // store its new record before calling.
  const bool data_channel = recv_params_.bDataChannel == 1 || send_params_.bDataChannel == 1;
  KrtpStreamAttr attr;
  attr.priority = data_channel ? 1 : 2;
  attr.isMain = data_channel ? 0 : 1;
  VIE_LOG(kInfo, channel_.TraceId(), data_channel ? "data channel" : "not data channel");
  WithStream([&](KrtpStream& stream) { return stream.SetAttr(attr); });
}

// Either hook turns both flags on, and they go off only when neither is set. This changes the kept
// structures alone; PushRtpLocked and PushCodecLocked carry the flags to the stream.
void ViEKrtpChannel::ConfigE2EEParams() {
  const bool on = encrypting_.load() || decrypting_.load();
  rtp_.enableReferenceExt = on ? 1 : 0;
  codec_.enableE2EE = on ? 1 : 0;
  VIE_LOG(kInfo, channel_.TraceId(), "config KRTP params: enableE2EE:%d enableReferenceExt:%d", codec_.enableE2EE,
          rtp_.enableReferenceExt);
}

void ViEKrtpChannel::ApplyProtectionLocked(uint32_t protect_type, bool send_side, uint32_t arq_timeout_ms) {
  const KrtpProtection protection = MapProtection(protect_type);
  error_correction_.fecType = protection.fec_type;
  error_correction_.enableArq = protection.arq ? 1 : 0;
  // Without ARQ the earlier timeout stays in place. The receive side uses its own constant and
  // ignores arq_timeout_ms, which is why SetRecvParams can pass 0.
  if (protection.arq) error_correction_.arqTimeoutThres = send_side ? arq_timeout_ms : kReceiveArqTimeoutMs;
}

int32_t ViEKrtpChannel::SetSendParams(const OVX_V_NetATE_SEND_PARAMS_STRU& params) {
  // A channel that carries only RTCP reports success but keeps nothing of the record, so
  // GetSendParams goes on returning the earlier one.
  if (_iDataType == ChannelDataType::kRtcpOnly) return 0;
  std::lock_guard lock(params_lock_);
  // Read once, so that the RTP and the error-correction steps below take the same branch even if
  // the state changes in between. While sending, both changes stay in the kept copies; the jitter
  // buffer, SSRC and attribute steps go to the stream either way.
  const bool sending = sending_.load();
  rtp_.payloadType = params.ucPayloadType;
  // A length of 0 becomes 255, 1200 stays as it is, and 1500 becomes 1350.
  rtp_.maxDivideLen = std::clamp<uint32_t>(params.uiMaxPktLen, 255, 1350);
  rtp_.enableCvoExt = 0;
  rtp_.cvoExtId = 0;
  rtp_.referenceExtId = kReferenceExtensionId;
  if (!sending) PushRtpLocked();
  ApplyProtectionLocked(params.eProtectType, true, kSendArqTimeoutMs);
  if (!sending) {
    // A rate of 0 in the record means no new value: the rate already kept is used again.
    error_correction_.redRate = params.ucKeyFrameFecRate != 0 ? params.ucKeyFrameFecRate : error_correction_.redRate;
    error_correction_.init = 1;
    PushErrorCorrectionLocked();
  }
  PushJitterBufferLocked();
  send_params_ = params;
  has_send_params_ = true;
  // The record names the channel's own SSRCs.
  if (params.uiLocalRtpSSRC != 0 || params.uiLocalRtcpSSRC != 0) {
    // One non-zero SSRC replaces the whole pair, so the other field may become 0.
    local_ssrc_ = KrtpSsrcPair{params.uiLocalRtpSSRC, params.uiLocalRtcpSSRC};
    WithStream([&](KrtpStream& stream) { return stream.SetSendSsrc(local_ssrc_); });
  }
  // Reads send_params_, so it has to follow the assignment above.
  SetKrtpAttr();
  codec_.enableLtrf = params.bEnableLtrf != 0 ? 1 : 0;
  // Only an encoder channel takes its codec from this record; a decoder channel gets it from
  // SetRecvParams and PutRtp. Every value other than H.265 counts as H.264.
  if (!decoder_ && _iDataType == ChannelDataType::kRtpAndRtcp) {
    codec_.codecType = params.eCodecType == kKrtpCodecH265 ? kKrtpCodecH265 : kKrtpCodecH264;
    PushCodecLocked();
  }
  VIE_LOG(kInfo, channel_.TraceId(),
          "[KRTP]Set send param payloadType:%d eProtectType:%u maxDivideLen:%u checkPolicy:%d timeoutThresHold:%d",
          rtp_.payloadType, params.eProtectType, rtp_.maxDivideLen, jitter_.checkPolicy, jitter_.timeoutThreshold);
  return 0;
}

int32_t ViEKrtpChannel::Set16BitCrop(bool enable) {
  std::lock_guard lock(params_lock_);
  crop_16bit_ = enable;
  VIE_LOG(kInfo, channel_.TraceId(), "[KRTP]crop padded size:%d", enable ? 1 : 0);
  return WithStream([&](KrtpStream& stream) { return stream.SetCropPaddedSize(enable ? 1 : 0); });
}

int32_t ViEKrtpChannel::GetSendParams(OVX_V_NetATE_SEND_PARAMS_STRU& params) {
  std::lock_guard lock(params_lock_);
  params = send_params_;
  return 0;
}

void ViEKrtpChannel::SetPayloadCodec(uint8_t payload_type, uint32_t codec) {
  std::lock_guard lock(params_lock_);
  // A later call for the same payload type replaces its codec. PutRtp looks here when a packet's
  // type differs from the last one.
  payload_codecs_[payload_type] = codec;
}

int32_t ViEKrtpChannel::SetRecvParams(const OVX_V_NetATE_RECV_PARAMS_STRU& params) {
  if (_iDataType == ChannelDataType::kRtcpOnly) return 0;
  std::lock_guard lock(params_lock_);
  payload_codecs_[params.uiPayloadType] = params.eCodecType;
  // A codec the application names starts the late-packet rule again: the sender may come with it under a
  // numbering of its own.
  if (const int32_t named = params.uiPayloadType <= 0x7F ? static_cast<int32_t>(params.uiPayloadType) : -1;
      named != expected_payload_type_) {
    // A type above 127 has become -1, which no packet can match, since PutRtp masks the type to
    // seven bits. Naming the same type again does not get here, so the sequence tracking carries
    // on undisturbed.
    expected_payload_type_ = named;
    // Passing true remembers the type now on the wire and its newest sequence, so its resends
    // still count as late. The newest sequence itself goes back to -1, so the new codec may start
    // at any number.
    ResetLatePacketRuleLocked(true);
  }
  VIE_LOG(kInfo, channel_.TraceId(), "pstParams->uiPayloadType:%u,pstParams->eCodecType:%u", params.uiPayloadType,
          params.eCodecType);
  // A receiver told of the next codec before the sender switches goes on taking the packets that still come
  // with the old payload type apart by their own codec; the new one takes over with the first packet of its type.
  uint32_t payload_type = params.uiPayloadType;
  uint32_t codec_type = params.eCodecType;
  // A negative value means no packet has set the type yet. Say the application names 98 for H.265
  // while 96 still arrives and is mapped to H.264: 96 and H.264 are pushed now, and PutRtp moves
  // to H.265 at the first 98. If 96 has no entry, the new pair is used at once.
  if (const int32_t wire = last_payload_type_.load(); wire >= 0 && static_cast<uint32_t>(wire) != payload_type) {
    if (auto it = payload_codecs_.find(static_cast<uint32_t>(wire)); it != payload_codecs_.end()) {
      payload_type = static_cast<uint32_t>(wire);
      codec_type = it->second;
    }
  }
  rtp_.payloadType = static_cast<uint8_t>(payload_type);
  rtp_.enableCvoExt = 0;
  rtp_.cvoExtId = 0;
  rtp_.referenceExtId = kReferenceExtensionId;
  PushRtpLocked();
  ApplyProtectionLocked(params.eProtectType, false, 0);
  PushErrorCorrectionLocked();
  codec_.codecType = codec_type == kKrtpCodecH265 ? kKrtpCodecH265 : kKrtpCodecH264;
  codec_.bitRate = params.uiCurBitRate;
  codec_.enableLtrf = 1;
  VIE_LOG(kInfo, channel_.TraceId(), "decode codecType [%d] bitRate [%u] enableLtrf [%d]", codec_.codecType,
          codec_.bitRate, codec_.enableLtrf);
  PushCodecLocked();
  // Keeps the record as the application gave it, not the payload type and codec that may have
  // replaced its own above, so GetRecvParams returns what was asked for.
  recv_params_ = params;
  SetKrtpAttr();
  return 0;
}

int32_t ViEKrtpChannel::GetRecvParams(OVX_V_NetATE_RECV_PARAMS_STRU& params) {
  std::lock_guard lock(params_lock_);
  params = recv_params_;
  return 0;
}

int32_t ViEKrtpChannel::SetJBParam(int32_t, int32_t timeout_ms) {
  std::lock_guard lock(params_lock_);
  // The first argument is not used; checkPolicy keeps its value and is pushed along with the new
  // timeout.
  jitter_.timeoutThreshold = timeout_ms;
  VIE_LOG(kInfo, channel_.TraceId(), "decode jb checkPolicy: %d timeoutThresHold:%d", jitter_.checkPolicy,
          jitter_.timeoutThreshold);
  PushJitterBufferLocked();
  return 0;
}

int32_t ViEKrtpChannel::EnableRTCP(bool enable) {
  // No stream setting changes here. The flag is one of three inputs that
  // UpdateDecodeFreezeCalcStatus combines to decide whether decode freezes are counted.
  EnableRcvRemoteStream(enable);
  return 0;
}

int32_t ViEKrtpChannel::SetSendBandwidth(uint32_t kbps) {
  // Lock order: send_lock_ first, then params_lock_, as in the other setters that need both. The
  // reverse order in one place could deadlock against them.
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

void ViEKrtpChannel::ApplySendCodec(const VideoCodec& codec) {
  {
    std::lock_guard lock(params_lock_);
    // The encoder codes with this codec from its next picture on: the stream cuts and labels frames by it from
    // now, not only once the application hands the network parameters again.
    codec_.codecType = IsH265Type(codec.codecType) ? kKrtpCodecH265 : kKrtpCodecH264;
    codec_.bitRate = codec.startBitrate;
    // Each frame carries the payload type to the stack: the new codec's frames go under the new codec's type.
    if (codec.plType != 0 && codec.plType <= 0x7F) rtp_.payloadType = codec.plType;
    PushCodecLocked();
  }
  // Called after the block has released params_lock_, because SetSendBandwidth takes send_lock_
  // first and then params_lock_ itself.
  SetSendBandwidth(codec.startBitrate);
}

int32_t ViEKrtpChannel::SetFlowCtrlBitrate(uint32_t kbps) {
  // Unlike SetSendBandwidth, this reaches the stream during sending too, and the rate is not
  // stored in bandwidth_kbps_, so PushAllLocked will not repeat it. A rate of 0, or no stream,
  // changes nothing and still returns 0.
  if (kbps != 0 && GetKrtpStream() != nullptr) {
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

int32_t ViEKrtpChannel::SetStreamIDLastest(uint64_t stream_id) {
  // The channel keeps the latest id with its events; the stream compares the id with the one it last heard
  // from the peer, which it then takes for known.
  VIE_LOG(kInfo, channel_.TraceId(), "[krtp] set m_krtpStreamIdLastest to %llu",
          static_cast<unsigned long long>(stream_id));
  WithStream([&](KrtpStream& stream) { return stream.SetServiceStreamID(stream_id); });
  return 0;
}

int32_t ViEKrtpChannel::SetRTPExtHeadHARQID(int32_t, int32_t id) {
  std::lock_guard send(send_lock_);
  std::lock_guard lock(params_lock_);
  rtp_.bweExtId = static_cast<uint8_t>(id);
  VIE_LOG(kInfo, channel_.TraceId(), "SetNetATERTPExtHeadHARQID channelId:%d rtpheadextID:%d", channel_.channel_id(),
          id);
  // While sending, the id waits in rtp_ for a later push.
  if (!sending_.load()) PushRtpLocked();
  return 0;
}

int32_t ViEKrtpChannel::SetRecvRTPExtHeadHARQID(int32_t, int32_t id) {
  std::lock_guard lock(params_lock_);
  rtp_.bweExtId = static_cast<uint8_t>(id);
  // The receive side switches the extension on together with its id and pushes at once, whereas on
  // the send side SetRtpExtHeader does the switching.
  rtp_.enableBweExt = 1;
  PushRtpLocked();
  return 0;
}

int32_t ViEKrtpChannel::SetRecvRTPExtHeadStreamID(int32_t, int32_t id) {
  std::lock_guard lock(params_lock_);
  rtp_.serviceStreamId = static_cast<uint8_t>(id);
  rtp_.enableServiceStreamId = 1;
  PushRtpLocked();
  return 0;
}

int32_t ViEKrtpChannel::SetRTPExtHeadStreamID(int32_t, int32_t id, uint64_t stream_id) {
  std::lock_guard lock(params_lock_);
  rtp_.serviceStreamId = static_cast<uint8_t>(id);
  rtp_.serviceStreamIdVal = stream_id;
  rtp_.enableServiceStreamId = 1;
  // The stream takes it with the next hand-over; the packets carry it from now on.
  PublishSendFieldsLocked();
  return 0;
}

int32_t ViEKrtpChannel::SetSendRtpSeq(uint16_t sequence) {
  std::lock_guard send(send_lock_);
  std::lock_guard lock(params_lock_);
  rtp_.rtpInitSeq = sequence;
  VIE_LOG(kInfo, channel_.TraceId(), "SetNetATESendRtpSeq channelId:%d uiSeq:%u", channel_.channel_id(), sequence);
  if (!sending_.load()) PushRtpLocked();
  return 0;
}

int32_t ViEKrtpChannel::SetRtpExtHeader(bool enable) {
  std::lock_guard send(send_lock_);
  std::lock_guard lock(params_lock_);
  rtp_.enableBweExt = enable ? 1 : 0;
  if (!sending_.load()) PushRtpLocked();
  return 0;
}

int32_t ViEKrtpChannel::SetFirRespondInterval(int32_t interval_ms) {
  std::lock_guard lock(key_frame_lock_);
  // A negative interval becomes 0, which is still a set value and not the same as an empty
  // optional. NotifyIdrRequest reads it under the same lock to space out its key frames.
  fir_respond_ms_ = static_cast<uint32_t>(std::max(0, interval_ms));
  VIE_LOG(kInfo, channel_.TraceId(), "SetNetATEFirRespondInterval:%u", *fir_respond_ms_);
  return 0;
}

int32_t ViEKrtpChannel::SetRecvTMMBR(int32_t, uint32_t kbps) {
  WithStream([&](KrtpStream& stream) {
    VIE_LOG(kInfo, channel_.TraceId(), "set stream Bandwidth:%u streamId:%u", kbps, stream_key_.load());
    stream.SetSendBandwidth(kbps);
    // A rate of 0 also clears the stream's cache. The rate is not kept for a later stream.
    if (kbps == 0) stream.ClearStreamCache(0, 1);
    return 0;
  });
  return 0;
}

int32_t ViEKrtpChannel::SetSendNetChrParams(int32_t slow_input_ms) {
  std::lock_guard lock(statistics_lock_);
  slow_input_ms_ = static_cast<uint32_t>(std::max(0, slow_input_ms));
  return 0;
}

void ViEKrtpChannel::SetLocalSsrc(const KrtpSsrcPair& pair) {
  std::lock_guard lock(params_lock_);
  VIE_LOG(kInfo, channel_.TraceId(), "(Local RTP_SSRC: %u, RTCP_SSRC: %u)", pair.rtpSsrc, pair.rtcpSsrc);
  local_ssrc_ = pair;
  // Pushed under the same lock that guards the kept pair, so two callers at once cannot leave the
  // stream with one pair and the channel with the other.
  WithStream([&](KrtpStream& stream) { return stream.SetSendSsrc(pair); });
}

void ViEKrtpChannel::SetRemoteSsrc(const KrtpSsrcPair& pair) {
  std::lock_guard lock(params_lock_);
  VIE_LOG(kInfo, channel_.TraceId(), "(Remote RTP_SSRC: %u, RTCP_SSRC: %u)", pair.rtpSsrc, pair.rtcpSsrc);
  remote_ssrc_ = pair;
  WithStream([&](KrtpStream& stream) { return stream.SetReceiveSsrc(pair); });
}

KrtpSsrcPair ViEKrtpChannel::GetLocalSSRC() const {
  // The getters return copies made under the lock, so the caller sees one consistent structure
  // that later setters do not touch.
  std::lock_guard lock(params_lock_);
  return local_ssrc_;
}
KrtpRtpParams ViEKrtpChannel::rtp_params() const {
  std::lock_guard lock(params_lock_);
  return rtp_;
}
KrtpCodecParams ViEKrtpChannel::GetCodecParams() const {
  std::lock_guard lock(params_lock_);
  return codec_;
}
KrtpErrorCorrectionParams ViEKrtpChannel::error_correction_params() const {
  std::lock_guard lock(params_lock_);
  return error_correction_;
}

int32_t ViEKrtpChannel::SetEncryptHook(DataHook* hook) {
  // The hook is set before the flag, so whoever sees the flag turn on finds the hook already in
  // place.
  encrypt_hook_.Set(hook);
  encrypting_.store(hook != nullptr);
  VIE_LOG(kInfo, channel_.TraceId(),
          hook != nullptr ? "RegisterEncryptAfterEncoderDataHook " : "DeRegisterEncryptAfterEncoderDataHook ");
  std::lock_guard lock(params_lock_);
  ConfigE2EEParams();
  return 0;
}

int32_t ViEKrtpChannel::SetDecryptHook(DataHook* hook) {
  decrypt_hook_.Set(hook);
  decrypting_.store(hook != nullptr);
  VIE_LOG(kInfo, channel_.TraceId(),
          hook != nullptr ? "RegisterDecryptBeforeDecoderDataHook " : "DeregisterDecryptBeforeDecoderDataHook ");
  std::lock_guard lock(params_lock_);
  // Removing this hook leaves the end-to-end flags on as long as the encrypt hook is still set,
  // because both are worked out from the two together.
  ConfigE2EEParams();
  return 0;
}

}  // namespace ovx_engine

#include "video_engine/krtp/krtp_channel.h"

#include <optional>
#include <utility>

#include "rtp_common/key_frame_answer.h"
#include "rtp_common/sequence.h"
#include "system_wrappers/clock.h"
#include "video_coding/video_codec.h"
#include "video_coding/video_coding.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/encoder/vie_encoder.h"

namespace ovx_engine {

int32_t ViEKrtpChannel::PutRtp(const uint8_t* packet, uint32_t length, uint32_t) {
  if (packet == nullptr || length < 12) return -1;
  const uint8_t payload_type = packet[1] & 0x7F;
  // The codec follows the newest packets. A resend of the old codec's packets that comes after a switch
  // must not switch the stream back: each switch hands the stream a new frame builder, and the new codec's
  // frames would then be parsed by the old one's.
  const auto sequence = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
  const bool known = payload_type == last_payload_type_.load();
  bool late = IsBehind(sequence, newest_sequence_.load());
  if (!known) {
    int32_t codec = -1;
    {
      std::lock_guard lock(params_lock_);
      auto it = payload_codecs_.find(payload_type);
      if (it != payload_codecs_.end()) codec = static_cast<int32_t>(it->second);
      // Again under the lock: a codec the application named meanwhile has started the rule again.
      late = IsBehind(sequence, newest_sequence_.load());
      if (payload_type == previous_payload_type_ && IsBehind(sequence, previous_newest_sequence_)) {
        // The codec the stream left: its resends may be numbered ahead of the new packets after a switch to a
        // new numbering. This holds first, also when the codec left is the one the application named last.
        late = true;
      } else if (payload_type == expected_payload_type_) {
        // The codec the application named last is the one it waits for: its packets are the new stream even
        // when the sender started a new numbering behind the old one.
        late = false;
      }
      if (!late || codec == -1) {
        VIE_LOG(kWarning, channel_.TraceId(), "Payload type changed from %d to %u, current codec type: %d",
                last_payload_type_.load(), payload_type, codec);
      }
      if (codec != -1 && !late) {
        codec_.codecType = codec == kKrtpCodecH265 ? kKrtpCodecH265 : kKrtpCodecH264;
        PushCodecLocked();
        // The codec left behind, unless nothing of it came since the application named this one.
        if (const int32_t left_newest = newest_sequence_.load(); left_newest >= 0) {
          previous_payload_type_ = last_payload_type_.load();
          previous_newest_sequence_ = left_newest;
        }
        // Under the lock, so that a codec the application names meanwhile sees the stream's codec and its
        // numbering together.
        last_payload_type_.store(payload_type);
        newest_sequence_.store(sequence);
      }
    }
    // A stray packet of no codec says nothing of the stream's numbering.
    if (codec == -1) unknown_payload_types_.fetch_add(1);
  } else if (!late) {
    newest_sequence_.store(sequence);
  }
  ParseRTPPadding(std::span<const uint8_t>(packet, length), padding_);
  auto connection = Connection(ConnectionType::kReceive);
  if (!connection) {
    VIE_LOG(kError, channel_.TraceId(), "connection(id:%u, type:%d) is null", connection_id_.load(), 1);
    return -1;
  }
  return connection->InputPacket(nullptr, packet, length, false);
}

bool ViEKrtpChannel::IsBehind(uint16_t sequence, int32_t newest) {
  if (newest < 0) return false;
  const int32_t behind = ovx_rtp::SeqDiff(sequence, static_cast<uint16_t>(newest));
  return behind <= 0 && behind > -kLatePacketSpan;
}

void ViEKrtpChannel::ResetLatePacketRuleLocked(bool keep_codec) {
  // The codec on the wire keeps its resends late after the switch the application announces.
  previous_payload_type_ = keep_codec ? last_payload_type_.load() : -1;
  previous_newest_sequence_ = keep_codec ? newest_sequence_.load() : -1;
  newest_sequence_.store(-1);
}

int32_t ViEKrtpChannel::PutRtcp(const uint8_t* packet, uint32_t length) {
  if (packet == nullptr || length == 0) return -1;
  // The decoder side of an upstream stream hears the peer's reports on the send connection.
  const ConnectionType type =
      _iDataType == ChannelDataType::kRtpAndRtcp ? ConnectionType::kReceive : ConnectionType::kSend;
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

int32_t ViEKrtpChannel::GetFrame(uint8_t* buffer, uint32_t capacity, KrtpFrameInfo& frame,
                                 std::function<uint8_t*(uint32_t)> grow) {
  frame = KrtpFrameInfo{};
  frame.data = buffer;
  frame.bufSize = capacity;
  frame.grow = std::move(grow);
  // The stack's frame output reads the jitter buffer's policy and depacketiser without the stream's lock,
  // while a codec or jitter-buffer setting replaces them: the two never overlap.
  std::lock_guard params(params_lock_);
  const int32_t got = WithStream([&](KrtpStream& stream) { return stream.GetFrame(frame); }, -1);
  // The stream hands out whole frames only.
  if (got == 1 && frame.frameType == kKrtpFrameKey) {
    std::lock_guard lock(complete_key_lock_);
    complete_key_ts_ = frame.timestamp;
  }
  return got;
}

uint32_t ViEKrtpChannel::DecryptFrame(uint8_t* buffer, uint32_t capacity, uint32_t length) {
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

int32_t ViEKrtpChannel::RequestKeyFrameFromPeer(std::optional<uint32_t> picture_ts) {
  // A request for a picture older than a key frame that came whole is answered by that key frame; asking
  // again would only bring another one. A key frame far newer than the picture is of another stream (the
  // peer started again), and answers nothing.
  if (picture_ts) {
    std::lock_guard lock(complete_key_lock_);
    const int32_t newer_by = complete_key_ts_ ? ovx_rtp::TimeDiff(*complete_key_ts_, *picture_ts) : 0;
    if (newer_by > 0 && newer_by < kKeyFrameAnswerSpanTicks) {
      VIE_LOG(kInfo, channel_.TraceId(), "key frame request for ts %u answered by key frame %u", *picture_ts,
              *complete_key_ts_);
      return 0;
    }
  }
  return WithStream(
      [](KrtpStream& stream) {
        stream.RequestKeyFrame();
        return 0;
      },
      -1);
}

void ViEKrtpChannel::SetRemoteStreamStatus(int32_t status) {
  remote_stream_status_.store(status);
  VIE_LOG(kInfo, channel_.TraceId(), "set _remoteStreamStatus:%d", status);
  UpdateDecodeFreezeCalcStatus();
}

void ViEKrtpChannel::EnableRcvRemoteStream(bool enable) {
  receive_remote_stream_.store(enable);
  VIE_LOG(kInfo, channel_.TraceId(), "set _enableRcvRemoteStream:%d", enable ? 1 : 0);
  UpdateDecodeFreezeCalcStatus();
}

void ViEKrtpChannel::UpdateDecodeFreezeCalcStatus() {
  const bool calc = stream_type_.load() == 0 && remote_stream_status_.load() == 0 && receive_remote_stream_.load();
  freeze_calc_.store(calc);
  VIE_LOG(kInfo, channel_.TraceId(), "freeze decode calc:%d, %s:%u, %s:%d, %s:%d", calc ? 1 : 0, "_streamType",
          stream_type_.load(), "_remoteStreamStatus", remote_stream_status_.load(), "_enableRcvRemoteStream",
          receive_remote_stream_.load() ? 1 : 0);
}

int32_t ViEKrtpChannel::RegisterIDRRequestRec(ViEIDRRequestReceive* receiver) {
  VIE_LOG(kInfo, channel_.TraceId(), "&RequestIDRReceive:%p", static_cast<void*>(receiver));
  idr_receiver_.SetIDRRequestRec(receiver);
  return 0;
}

int32_t ViEKrtpChannel::RegisterPaddingDataChangeNotifyCallback(int32_t id, PaddingDataChangeNotifyCallback* callback) {
  if (id < 1 || id >= static_cast<int32_t>(kPaddingIds)) {
    VIE_LOG(kError, channel_.TraceId(), "padding id invalid");
    return -1;
  }
  // An encoder channel receives no media, so no padding data of a peer.
  if (!decoder_) {
    VIE_LOG(kInfo, channel_.TraceId(), "channel type:%d no need register padding callback", 0);
    return 0;
  }
  padding_.SetChangeCallback(id, callback);
  VIE_LOG(kInfo, channel_.TraceId(), "channel type:%d register padding callback", 1);
  return 0;
}

int32_t ViEKrtpChannel::DeRegisterPaddingDataChangeNotifyCallback(int32_t id) {
  if (id < 1 || id >= static_cast<int32_t>(kPaddingIds)) {
    VIE_LOG(kError, channel_.TraceId(), "padding id invalid");
    return -1;
  }
  if (!decoder_) {
    VIE_LOG(kInfo, channel_.TraceId(), "channel type:%d no need deregister padding callback", 0);
    return 0;
  }
  padding_.SetChangeCallback(id, nullptr);
  VIE_LOG(kInfo, channel_.TraceId(), "channel type:%d deregister padding callback", 1);
  return 0;
}

void ViEKrtpChannel::PaddingDataChangeNotify(int32_t id, const uint8_t* data, uint32_t length) {
  if (id != kPaddingStreamType) {
    VIE_LOG(kError, channel_.TraceId(), "padding data changed, unknown id:%d", id);
    return;
  }
  // An emptied slot (the peer stopped sending the type) reads as the main stream, 0.
  const uint32_t type = data != nullptr ? data[0] : 0;
  if (type > 2) {
    VIE_LOG(kError, channel_.TraceId(), "streamType out of range:%u", type);
    return;
  }
  VIE_LOG(kInfo, channel_.TraceId(), "change _streamType:%u to streamType:%u, len:%u, ", stream_type_.load(), type,
          length);
  stream_type_.store(type);
  UpdateDecodeFreezeCalcStatus();
}

bool ViEKrtpChannel::RecvStreamIdChangeCallback(const EngineNotify& notify) {
  channel_.SetStreamIdChangeNotify(notify);
  VIE_LOG(kInfo, channel_.TraceId(), "[KRTP]StreamIdChangeCallback registered succ, fxnCallback: %p",
          reinterpret_cast<void*>(notify.fn));
  return true;
}

void ViEKrtpChannel::KrtpStreamIdChangeCB(void* channel, uint64_t user_id, uint32_t message,
                                          const uint64_t* stream_id) {
  if (channel == nullptr) {
    VIE_LOG(kError, -1, "[KRTP]Recv KrtpStreamIdChangeCB but VieChannel is NULL!");
    return;
  }
  static_cast<ViEKrtpChannel*>(channel)->RecvKrtpStreamIdChangeCB(user_id, message, stream_id);
}

void ViEKrtpChannel::RecvKrtpStreamIdChangeCB(uint64_t user_id, uint32_t message, const uint64_t* stream_id) {
  if (stream_id == nullptr) return;
  const uint64_t id = *stream_id;
  VIE_LOG(kWarning, channel_.TraceId(), "[KRTP]RecvKrtpStreamIdChange uiUserID(%llu) eMsg %u streamId:%llu",
          static_cast<unsigned long long>(user_id), message, static_cast<unsigned long long>(id));
  // The id becomes the channel's latest, for the stream change reported with the next decoded picture; the
  // application hears its own user id, as in the other transport mode.
  const std::optional<uint64_t> told = channel_.TellStreamId(message, id);
  if (!told) {
    VIE_LOG(kError, channel_.TraceId(), "[KRTP]RecvKrtpStreamIdChange but m_krtpStreamIdChangeCb is NULL!");
    return;
  }
  VIE_LOG(kInfo, channel_.TraceId(), "[KRTP]CallBackStreamIdChange uiUserID(%llu) eMsg %u streamId:%llu",
          static_cast<unsigned long long>(*told), message, static_cast<unsigned long long>(id));
}

// ---------------------------------------------------------------------------------------------------------
// Stream events: the stack calls these on its threads, never after the events are deregistered.

void ViEKrtpChannel::StreamNotifyImpl::NotifyIdrRequest(const KrtpPacketIds& ids) {
  ViEKrtpChannel& o = owner_;
  const uint32_t stream_id = ids.streamId;
  bool sent = false;
  {
    std::lock_guard lock(o.key_frame_lock_);
    const int64_t now = o.clock_.NowMs();
    o.channel_.WithSendEncoder([&](ViEEncoder& encoder) {
      const uint32_t interval = ovx_rtp::KeyFrameAnswerIntervalMs(o.fir_respond_ms_, o.rtt_ms_.load());
      if (o.key_frame_answered_ && now - o.last_key_frame_ms_ < static_cast<int64_t>(interval)) return 0;
      encoder.SendKeyFrame();
      o.last_key_frame_ms_ = now;
      o.key_frame_answered_ = true;
      sent = true;
      return 0;
    });
  }
  if (!sent) return;
  VIE_LOG(kWarning, o.channel_.TraceId(), "IDRRequestReceive streamId:%u ", stream_id);
  o.idr_receiver_.IDRRequestRec();
}

void ViEKrtpChannel::StreamNotifyImpl::NotifyLtrEvent(const KrtpPacketIds&, const KrtpLtrEvent& event) {
  ViEKrtpChannel& o = owner_;
  VIE_LOG(kInfo, o.channel_.TraceId(), "LTRF frameTs: %u, rtt: %u, useLtrf: %u", event.frameTs, event.rtt,
          event.useLtrf);
  o.channel_.WithSendEncoder([&](ViEEncoder& encoder) {
    return encoder.WithModule(
        [&](VideoCodingModule& module) {
          return module.SetLtrfInfo(event.frameTs - o.timestamp_offset_.load(), event.rtt,
                                    static_cast<uint8_t>(event.useLtrf), nullptr);
        },
        -1);
  });
}

void ViEKrtpChannel::StreamNotifyImpl::NotifyBitrate(const KrtpPacketIds& ids, uint32_t stream_kbps, uint32_t fec_kbps,
                                                     uint32_t arq_kbps) {
  ViEKrtpChannel& o = owner_;
  // The stack raises this from its periodic work with the stream in hand; the stream pointer stays valid
  // while the events are registered.
  KrtpStream* stream = o.events_stream_.load();
  if (stream == nullptr) return;
  KrtpSendStatistics send;
  stream->GetSendStatistics(send);
  if (send.rtt != 0) o.rtt_ms_.store(send.rtt);
  uint32_t frame_rate = 0;
  o.channel_.WithSendEncoder([&](ViEEncoder& encoder) {
    // The encoder picks size and frame rate for the rate from its ladder; without one the codec's stay.
    const int32_t result = encoder.SetBitrate(stream_kbps, send.packetRate);
    frame_rate = encoder.selected_frame_rate();
    VideoCodec codec;
    if (frame_rate == 0 && encoder.CachedCodec(codec)) frame_rate = codec.maxFramerate;
    return result;
  });
  if (frame_rate != 0) stream->SetLtrfLossAnalysisParam(frame_rate);
  VIE_LOG(kInfo, o.channel_.TraceId(),
          "id: %u, streamBitrate: %u, fecBitrate: %u, arqBitrate: %u, packetRate: %u, frameRate:%u", ids.streamId,
          stream_kbps, fec_kbps, arq_kbps, send.packetRate, frame_rate);
}

int32_t ViEKrtpChannel::StreamNotifyImpl::RegisterServiceStreamIdCallBack(ViEKrtpChannel* channel) {
  std::lock_guard lock(service_stream_id_lock_);
  service_stream_id_cb_ = &ViEKrtpChannel::KrtpStreamIdChangeCB;
  service_stream_id_user_ = 0;
  m_vieChannel = channel;
  VIE_LOG(kInfo, owner_.channel_.TraceId(), "[KRTP]StreamNotifyImpl::RegisterServiceStreamIdCallBack m_vieChannel:%p",
          static_cast<void*>(channel));
  return 0;
}

bool ViEKrtpChannel::StreamNotifyImpl::HasServiceStreamIdCallBack() const {
  std::lock_guard lock(service_stream_id_lock_);
  return service_stream_id_cb_ != nullptr;
}

void ViEKrtpChannel::StreamNotifyImpl::NotifyServiceStreamIdChanged(const uint64_t* stream_id) {
  if (stream_id == nullptr) return;
  StreamIdChangeFn callback = nullptr;
  ViEKrtpChannel* channel = nullptr;
  uint64_t user = 0;
  {
    std::lock_guard lock(service_stream_id_lock_);
    callback = service_stream_id_cb_;
    channel = m_vieChannel;
    user = service_stream_id_user_;
  }
  if (callback == nullptr || channel == nullptr) return;
  VIE_LOG(kInfo, owner_.channel_.TraceId(), "[KRTP]serviceStreamId: %llu", static_cast<unsigned long long>(*stream_id));
  // Told outside the channel's own lock, so that a connect asking whether the callback is set never waits on
  // the application.
  callback(channel, user, kMsgStreamIdChange, stream_id);
}

}  // namespace ovx_engine

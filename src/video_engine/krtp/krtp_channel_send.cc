#include "video_engine/krtp/krtp_channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "rtp_common/sequence.h"
#include "system_wrappers/clock.h"
#include "video_coding/video_codec.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/encoder/vie_encoder.h"

namespace ovx_engine {
namespace {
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

void ViEKrtpChannel::SetSending(bool sending) {
  // Detection ends first, so a probe in progress stops at its next step.
  if (!sending) {
    detect_.store(false);
    WakeBandwidthProbe();
  }
  {
    std::lock_guard lock(send_lock_);
    sending_.store(sending);
  }
  if (!sending) StopBandwidthProbe();
}

int32_t ViEKrtpChannel::PutFrame(const uint8_t* data, uint32_t length, const EncodedFrameInfo& info, bool& drop) {
  drop = false;
  if (!sending_.load()) {
    VIE_LOG(kWarning, channel_.TraceId(), "Paused, don't send this packet");
    return 0;
  }
  if (data == nullptr || length == 0) return -1;
  std::lock_guard lock(send_lock_);
  // While the link is probed no frame goes in (nor through the analyser): the stream sees the probe's
  // frames as the encoder's own. A frame coded before the encoder was held back is lost here, and the pictures
  // after it would refer to it: the first one coded after the probe is a key frame.
  if (probing_.load()) {
    channel_.WithSendEncoder([](ViEEncoder& encoder) {
      encoder.SendResyncKeyFrame();
      return 0;
    });
    return -2;
  }
  if (probe_stamp_pending_) {
    probe_stamp_pending_ = false;
    const uint32_t stamp = info.time_stamp + timestamp_offset_.load();
    if (!ovx_rtp::TimeNewer(stamp, probe_last_ts_)) {
      const int64_t since_ms = std::max<int64_t>(1, clock_.NowMs() - probe_last_ms_);
      const uint32_t next = probe_last_ts_ + static_cast<uint32_t>(std::min<int64_t>(since_ms, 1000) * 90);
      timestamp_offset_.fetch_add(next - stamp);
    }
  }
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
  frame.timestamp = info.time_stamp + timestamp_offset_.load();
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
    if (_pEncryptAfterEncoderBuf.size() < need) _pEncryptAfterEncoderBuf.resize(need);
    std::memcpy(_pEncryptAfterEncoderBuf.data(), data, length);
    DataHookFrameInfo hook;
    hook.raw_video_type = kHookRawI420;
    hook.codec_type = kHookCodecRaw;
    hook.width = static_cast<int32_t>(info.width);
    hook.height = static_cast<int32_t>(info.height);
    hook.data = _pEncryptAfterEncoderBuf.data();
    hook.buffer_size = static_cast<uint32_t>(_pEncryptAfterEncoderBuf.size());
    hook.length = length;
    bool ran = false;
    encrypt_hook_.Invoke([&](DataHook& callback) {
      callback.OnHookData(&hook);
      ran = true;
    });
    // Removed between the check and the call, or a length past the buffer: nothing goes out.
    if (!ran || hook.length == 0 || hook.length > _pEncryptAfterEncoderBuf.size()) {
      VIE_LOG(kError, channel_.TraceId(), "encryption hook left length %u, frame dropped", hook.length);
      return -1;
    }
    frame.data = _pEncryptAfterEncoderBuf.data();
    frame.bufSize = hook.length;
    frame.length = hook.length;
  }
  VIE_LOG(kDebug, channel_.TraceId(),
          "InputFrame:streamId[%u] bufSize[%u] length[%u] timestamp[%u] refFrameTs[%u] frameType[%d] width[%u] "
          "height[%u] nri[%d]",
          stream_key_.load(), frame.bufSize, frame.length, frame.timestamp, frame.refFrameTs, frame.frameType,
          frame.width, frame.height, frame.nri);
  return InputFrameToKrtp(frame);
}

// Under the send lock.
int32_t ViEKrtpChannel::InputFrameToKrtp(KrtpFrameInfo& frame) {
  if (!sending_.load()) return -1;
  if (detect_.load() && frame.frameType == kKrtpFrameKey) {
    if (frame.length <= kDetectFrameBytes) return StartBandwidthDetect(frame);
    // Ends detection rather than losing every large key frame: this one goes out as it is.
    detect_.store(false);
    VIE_LOG(kWarning, channel_.TraceId(), "key frame of %u bytes: bandwidth detection ended", frame.length);
  }
  const int64_t start = clock_.NowMs();
  uint64_t before_bits = 0, after_bits = 0;
  uint32_t bandwidth_kbps = 0;
  const int32_t result = WithStream(
      [&](KrtpStream& stream) {
        // A frame is counted as the pacer holds it: with the headers and the protection it took.
        KrtpSendStatistics before, after;
        stream.GetSendStatistics(before);
        const int32_t put = stream.InputFrame(frame);
        stream.GetSendStatistics(after);
        before_bits = before.totalBits;
        after_bits = after.totalBits;
        bandwidth_kbps = after.sendBandwidth;
        return put;
      },
      -1);
  const int64_t end = clock_.NowMs();
  if (result == -1 && GetKrtpStream() == nullptr) return -1;
  if (result >= 0) {
    // With what the stream handed its pacer since the last frame: resends and late protection queue alike. A
    // count that went back belongs to a new stream: the frame alone then.
    const uint64_t since = put_total_bits_ && *put_total_bits_ <= before_bits ? *put_total_bits_ : before_bits;
    const uint64_t bytes = std::max<uint64_t>(frame.length, (after_bits - std::min(since, after_bits)) / 8);
    put_total_bits_ = after_bits;
    // The pacer's drop rule allows for what these frames still hold of the link (BacklogAllowance).
    std::lock_guard lock(put_frames_lock_);
    put_frames_[put_frames_next_] = {start, static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)),
                                     bandwidth_kbps};
    put_frames_next_ = (put_frames_next_ + 1) % kPutFrameRecords;
  }
  CountInput(start, end, frame.length);
  CountFramesSent();
  return result;
}

// Probes the link with the key frame padded to a fixed size, once every step, until detection ends. The key
// frame itself is not sent. Under the send lock, on the encoder's thread: -2 once the probe runs.
int32_t ViEKrtpChannel::StartBandwidthDetect(const KrtpFrameInfo& frame) {
  std::lock_guard lock(probe_lock_);
  // A probe that ended has left its thread finishing, with no lock held: it is gone at once.
  if (probe_thread_) {
    probe_thread_->Stop();
    probe_thread_.reset();
  }
  // The probe carries the bytes that would have been sent: with encryption, the encrypted frame.
  probe_data_.assign(kDetectFrameBytes, 0);
  std::memcpy(probe_data_.data(), frame.data, frame.length);
  probe_frame_ = frame;
  probe_frame_.data = probe_data_.data();
  probe_frame_.bufSize = kDetectFrameBytes;
  probe_frame_.length = kDetectFrameBytes;
  VIE_LOG(kInfo, channel_.TraceId(), "Start BandwidthDetect");
  // The flag is set once the thread object exists: an allocation that fails leaves no probe marked running.
  probe_thread_ =
      std::make_unique<ThreadWrapper>([this] { return BandwidthProbeStep(); }, kNormalPriority, "KrtpBandwidthProbe");
  probing_.store(true);
  if (!probe_thread_->Start()) {
    probe_thread_.reset();
    probing_.store(false);
    detect_.store(false);
    VIE_LOG(kError, channel_.TraceId(), "bandwidth probe thread start failed");
    return -1;
  }
  return -2;
}

// One step of the probe thread; false once the probe has ended.
bool ViEKrtpChannel::BandwidthProbeStep() {
  if (!detect_.load() || !sending_.load()) {
    FinishBandwidthProbe();
    return false;
  }
  probe_frame_.timestamp += kDetectTimestampStep;
  int32_t result;
  {
    std::lock_guard lock(send_lock_);
    result = WithStream([&](KrtpStream& stream) { return stream.InputFrame(probe_frame_); }, -1);
    if (result >= 0) {
      probe_stamp_pending_ = true;
      probe_last_ts_ = probe_frame_.timestamp;
      probe_last_ms_ = clock_.NowMs();
    }
  }
  if (result < 0) {
    VIE_LOG(kError, channel_.TraceId(), "BandwidthDetect InputFrame err:%d", result);
    FinishBandwidthProbe();
    return false;
  }
  std::unique_lock wait(probe_wait_lock_);
  probe_wake_.wait_for(wait, std::chrono::milliseconds(kDetectStepMs),
                       [this] { return !detect_.load() || !sending_.load(); });
  return true;
}

void ViEKrtpChannel::FinishBandwidthProbe() {
  WithStream([](KrtpStream& stream) { return stream.ClearStreamCache(0, 1); });
  VIE_LOG(kInfo, channel_.TraceId(), "Stop BandwidthDetect.And clear pacing success");
  detect_.store(false);
  // Last: frames go in again from here on.
  probing_.store(false);
}

void ViEKrtpChannel::WakeBandwidthProbe() {
  std::lock_guard wait(probe_wait_lock_);
  probe_wake_.notify_all();
}

// Waits for the probe thread; detection or sending has been ended first. Never under the send lock.
void ViEKrtpChannel::StopBandwidthProbe() {
  std::unique_ptr<ThreadWrapper> thread;
  {
    std::lock_guard lock(probe_lock_);
    thread = std::move(probe_thread_);
  }
  if (!thread) return;
  thread->Stop();
  // Stopped between two steps, the probe has not cleared up after itself.
  if (probing_.load()) FinishBandwidthProbe();
}

void ViEKrtpChannel::CountInput(int64_t start_ms, int64_t end_ms, uint32_t length) {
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
  if (input_.first_ms < 0) input_.first_ms = start_ms;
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

KrtpInputStatistics ViEKrtpChannel::input_statistics() const {
  std::lock_guard lock(statistics_lock_);
  return input_;
}

void ViEKrtpChannel::SetFramesSentNotify(const EngineNotify& notify) {
  std::lock_guard lock(frames_sent_lock_);
  _krtpFramesSentCallBack = notify;
  frames_sent_count_ = 0;
}

void ViEKrtpChannel::CountFramesSent() {
  EngineNotify notify;
  uint32_t count = 0;
  {
    std::lock_guard lock(frames_sent_lock_);
    if (!_krtpFramesSentCallBack) return;
    count = ++frames_sent_count_;
    if (count > kFramesBeforeSentNotice) {
      notify = _krtpFramesSentCallBack;
      _krtpFramesSentCallBack = EngineNotify{};
      frames_sent_count_ = 0;
    }
  }
  uint32_t ssrc = GetLocalSSRC().rtpSsrc;
  if (!notify) {
    VIE_LOG(kInfo, channel_.TraceId(), "no_stream frames sent %u, ssrc:%u", count, ssrc);
    return;
  }
  VIE_LOG(kInfo, channel_.TraceId(), "OVX_V_MSG_FRAMES_SENT_CALLBACK_MCU, ssrc:%u", ssrc);
  notify.fn(notify.handle, notify.user_id, kMsgFramesSent, &ssrc);
}

int32_t ViEKrtpChannel::SendPackets(const uint8_t* data, uint32_t length, bool rtcp, bool key_frame) {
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
    padding_.SetPaddingData(kPaddingStreamId, bytes.data(), 8);
  }
  if (out_length == 0) {
    // Not rewritten, or a packet the element would not fit: it goes as the stack wrote it.
    std::memcpy(out.data(), data, length);
    out_length = length;
  }
  if (!rtcp) out_length = padding_.AddPaddingData(out.data(), out_length, kKrtpMaxPacketBytes, key_frame);
  return channel_.sender().SendPackets(out.data(), out_length, rtcp);
}

uint32_t ViEKrtpChannel::GetEncoderRate() {
  uint32_t rate = 0;
  channel_.WithSendEncoder([&](ViEEncoder& encoder) {
    VideoCodec codec;
    if (encoder.CachedCodec(codec)) rate = codec.maxFramerate;
    return 0;
  });
  return rate;
}

void ViEKrtpChannel::SetNextDropAnswer() {
  // The encoder asks its channel's transport before each picture; the request waits there.
  channel_.WithSendEncoder([](ViEEncoder& encoder) {
    if (ViEChannel* channel = encoder.channel()) {
      if (auto* transport = dynamic_cast<ViEKrtpChannel*>(channel->transport())) {
        transport->drop_next_.store(true);
      }
    }
    return 0;
  });
}

uint32_t ViEKrtpChannel::BacklogAllowance(uint32_t bandwidth_kbps, uint32_t frame_rate) {
  uint64_t backlog = 0;
  channel_.WithSendEncoder([&](ViEEncoder& encoder) {
    ViEChannel* channel = encoder.channel();
    auto* transport = channel != nullptr ? dynamic_cast<ViEKrtpChannel*>(channel->transport()) : nullptr;
    if (transport == nullptr) return 0;
    const int64_t now = clock_.NowMs();
    std::lock_guard lock(transport->put_frames_lock_);
    // A link of the stream's bandwidth fed what the stream put in since the horizon, oldest first, a frame over
    // its share by no more than the share itself counting only its share: such a frame is an encoder running over
    // its rate, and what it keeps adding is a backlog. A larger one is a burst and counts whole. kbit/s are bits
    // per millisecond.
    int64_t at = now - kBacklogHorizonMs;
    uint32_t rate_kbps = 0;
    auto drain = [&](int64_t until) {
      const uint64_t carried = static_cast<uint64_t>(std::max<int64_t>(0, until - at)) * rate_kbps / 8;
      backlog -= std::min(backlog, carried);
      at = std::max(at, until);
    };
    for (size_t k = 0; k < kPutFrameRecords; ++k) {
      const PutFrameRecord& put = transport->put_frames_[(transport->put_frames_next_ + k) % kPutFrameRecords];
      if (put.bytes == 0 || put.in_ms < at || put.in_ms > now) continue;
      drain(put.in_ms);
      rate_kbps = put.bandwidth_kbps != 0 ? put.bandwidth_kbps : bandwidth_kbps;
      const uint64_t share = uint64_t{rate_kbps} * 1000 / 8 / std::max<uint32_t>(frame_rate, 1);
      backlog += put.bytes > 2 * share ? put.bytes : std::min<uint64_t>(put.bytes, share);
    }
    rate_kbps = bandwidth_kbps;
    drain(now);
    return 0;
  });
  return static_cast<uint32_t>(std::min<uint64_t>(backlog, UINT32_MAX));
}

bool ViEKrtpChannel::DropNextFrame() {
  // While the link is probed the encoder codes nothing: a picture coded now could not go out, and the
  // pictures after the probe would then refer to one the peer never had. The first picture after the probe
  // refers to the probe's key frame, which the peer has.
  if (probing_.load()) return true;
  return drop_next_.exchange(false);
}

}  // namespace ovx_engine

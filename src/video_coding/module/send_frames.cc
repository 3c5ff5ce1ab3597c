// Send side: pictures handed in for encoding, frame-type requests and the input counters.
#include "video_coding/video_coding_impl.h"

#include <algorithm>

#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"
#include "video_coding/module/codec_kinds.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

constexpr int64_t kInputRateWindowMs = 1000;
constexpr uint32_t kDataConfFirstIntervalMs = 500;
constexpr uint32_t kDataConfMaxIntervalMs = 1000;

}  // namespace

int32_t VideoCodingModuleImpl::AddFrame(uint32_t width, uint32_t height, bool texture, const auto& encode) {
  std::lock_guard<RecursiveMutex> send(send_lock_);
  if (encoder_ == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "Not initaialized");
    return kVcmUninitialized;
  }
  ++frames_added_;
  {
    std::lock_guard<ovx_engine::Mutex> frame_type(frame_type_lock_);
    if (next_frame_type_ == kFrameEmpty) {
      VcmLog(texture ? VcmLogLevel::kInfo : VcmLogLevel::kWarning, id_, "_nextFrameType == kFrameEmpty");
      return 0;
    }
  }
  const int64_t now = clock_.NowMs();
  ++input_frame_count_;
  if (now - input_window_start_ms_ >= kInputRateWindowMs) {
    input_frame_rate_ = static_cast<uint32_t>(input_frame_count_ * 1000 / (now - input_window_start_ms_));
    input_frame_count_ = 0;
    input_window_start_ms_ = now;
  }
  media_.UpdateIncomingFrameRate();
  last_width_ = width;
  last_height_ = height;

  bool drop = false;
  if (external_stream_ctrl_ == 0) {
    VCMPacketizationCallback* transport = encoded_callback_.transport();
    if (transport != nullptr) {
      uint32_t shaping = 0;
      transport->TrafficShapingDrop(&shaping);
      drop = shaping != 0;
      if (drop) {
        ++traffic_shaping_drops_;
        VcmLog(VcmLogLevel::kInfo, id_, " netATE:Drop frame due to TrafficShaping");
      }
    }
    if (IsH265Type(send_codec_type_) && data_conf_flag_ == 1) {
      uint32_t interval = kDataConfFirstIntervalMs;
      if (last_data_conf_drop_ms_ != 0) {
        interval = static_cast<uint32_t>(std::min<int64_t>(now - last_data_conf_drop_ms_, kDataConfMaxIntervalMs));
      }
      if (transport != nullptr && transport->DataConfDrop(static_cast<uint32_t>(now), interval) != 0) drop = true;
      if (drop) {
        last_data_conf_drop_ms_ = now;
        VcmLog(VcmLogLevel::kWarning, id_, "id(%d) netATE:Drop frame DataConf", id_);
      }
    } else if (media_.TakeDropRequest()) {
      drop = true;
      VcmLog(VcmLogLevel::kWarning, id_, "id(%d) netATE:Drop frame due to bitrate", id_);
    }
  }
  if (drop && empty_frame_ == 0) return 0;
  media_.EnableQM(true);
  FrameType requested = kVideoFrameDelta;
  {
    std::lock_guard<ovx_engine::Mutex> frame_type(frame_type_lock_);
    if (!drop) {
      requested = next_frame_type_;
      next_frame_type_ = kVideoFrameDelta;
    }
  }
  const FrameType consumed = requested;
  const int32_t result = encode(&requested, drop ? 1 : 0);
  if (result < 0) {
    // The type this frame took is asked for again with the next one, unless a request came in while it was
    // being coded: that request is newer, and a key frame asked for then must not turn back into a delta.
    std::lock_guard<ovx_engine::Mutex> frame_type(frame_type_lock_);
    if (!drop && next_frame_type_ == kVideoFrameDelta) next_frame_type_ = consumed;
    VcmLog(VcmLogLevel::kError, id_, "Encode error: %d", result);
    return result;
  }
  return 0;
}

int32_t VideoCodingModuleImpl::AddVideoFrame(const VideoFrame& frame, const CodecSpecificInfo* info) {
  RawImage input;
  input.width = static_cast<uint32_t>(frame.Width());
  input.height = static_cast<uint32_t>(frame.Height());
  input.time_stamp = frame.TimeStamp();
  input.buffer = frame.Buffer();
  input.length = frame.Length();
  input.size = frame.Size();
  input.orientation = frame.stage_word16;
  input.orientation_aux1 = frame.local_byte;
  input.orientation_aux2 = frame.stage_byte;
  input.orientation_extra = frame.local_word;
  input.encode_width = frame.stage_words[0] != 0 ? static_cast<uint32_t>(frame.stage_words[0]) : input.width;
  input.encode_height = frame.stage_words[1] != 0 ? static_cast<uint32_t>(frame.stage_words[1]) : input.height;
  input.capture_time_ms = static_cast<int64_t>(frame.CaptureTimeMs());
  return AddFrame(input.width, input.height, false, [&](FrameType* type, int32_t drop) {
    VcmLogTo(kModuleSend, VcmLogLevel::kInfo, id_, "[enc_frame]id(%d) ts(%u) orientation(%d)", id_, input.time_stamp,
             input.orientation);
    return encoder_->Encode(input, info, type, drop);
  });
}

int32_t VideoCodingModuleImpl::AddVideoTextureFrame(const VideoTextureFrame& frame, const CodecSpecificInfo* info) {
  return AddFrame(frame.width, frame.height, true,
                  [&](FrameType* type, int32_t drop) { return encoder_->EncodeTexture(frame, info, type, drop); });
}

int32_t VideoCodingModuleImpl::AddVideoCodedFrame(const EncodedImage& frame, const CodecSpecificInfo* info) {
  media_.UpdateIncomingFrameRate();
  last_width_ = frame._width;
  last_height_ = frame._height;
  VCMGenericEncoder* encoder = database_.encoder();
  if (encoder == nullptr) return 0;
  FrameType type;
  {
    std::lock_guard<ovx_engine::Mutex> guard(frame_type_lock_);
    type = next_frame_type_;
  }
  const int32_t result = encoder->EncodeCoded(frame, info, &type);
  {
    std::lock_guard<ovx_engine::Mutex> guard(frame_type_lock_);
    next_frame_type_ = type;
  }
  if (result < 0) {
    VcmLog(VcmLogLevel::kError, id_, "Encode error: %d", result);
    return result;
  }
  return 0;
}

int32_t VideoCodingModuleImpl::FrameTypeRequest(FrameType frame_type) {
  VcmLog(VcmLogLevel::kDebug, id_, "frameType:%d", frame_type);
  // Requests come from the transport's feedback threads, which hold their own locks, and from inside the
  // encoder's output callback, which holds the encoder's lock. The configuration lock is held while an
  // encoder is (re)initialised, which takes the encoder's lock, so it must not be taken here: the request
  // is only a flag that the next AddFrame hands to the encoder. No encoder of ours takes its pictures
  // from an internal source, so there is no encoder to call out to.
  std::lock_guard<ovx_engine::Mutex> guard(frame_type_lock_);
  next_frame_type_ = frame_type;
  return 0;
}

int32_t VideoCodingModuleImpl::ResyncKeyFrameRequest() {
  VcmLog(VcmLogLevel::kInfo, id_, "resync key frame");
  {
    std::lock_guard<RecursiveMutex> send(send_lock_);
    if (encoder_ != nullptr) encoder_->ForgetLastKeyFrame();
  }
  return FrameTypeRequest(kVideoFrameKey);
}

int32_t VideoCodingModuleImpl::GetChrEncoderStatistics(EncoderStatistics* stats) {
  if (stats == nullptr) return kVcmBadArgument;
  std::lock_guard<RecursiveMutex> send(send_lock_);
  *stats = EncoderStatistics{};
  if (encoder_ == nullptr) return 0;
  stats->encFrameCounts = encoder_->encoded_frames();
  stats->sndFirFrameCount = encoder_->key_frames();
  stats->framesAdded = frames_added_;
  stats->trafficShapingDrops = traffic_shaping_drops_;
  stats->inputFrameRate = input_frame_rate_;
  encoder_->GetEncoderStatistics(stats);
  if (stats->imageWidth == 0 || stats->imageHeight == 0) {
    stats->imageWidth = last_width_;
    stats->imageHeight = last_height_;
  }
  return 0;
}

int32_t VideoCodingModuleImpl::GetInputFrameSize(int32_t* width, int32_t* height) const {
  if (width != nullptr) *width = static_cast<int32_t>(last_width_);
  if (height != nullptr) *height = static_cast<int32_t>(last_height_);
  return 0;
}

int32_t VideoCodingModuleImpl::GetLastEncodedCodecType(int32_t* codec_type) const {
  if (codec_type != nullptr) *codec_type = static_cast<int32_t>(media_.last_frame_codec_type());
  return 0;
}

}  // namespace ovx_engine

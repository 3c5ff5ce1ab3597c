#include "video_coding/video_coding_impl.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <thread>

#include "netate/netate.h"
#include "system_wrappers/clock.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

constexpr int64_t kInputRateWindowMs = 1000;
constexpr uint32_t kDataConfFirstIntervalMs = 500;
constexpr uint32_t kDataConfMaxIntervalMs = 1000;
constexpr int32_t kNetAteKeyFrameType = 7;
constexpr int32_t kForceFirResult = -404;
constexpr int32_t kSkipKeyRequestResult = -12;
constexpr uint32_t kProbeSize = 96;
constexpr int kMaxPerSecondFrames = 2;
constexpr int64_t kEmptyCheckMinMs = 150;
constexpr std::chrono::milliseconds kIdleSleep{2};
constexpr std::chrono::milliseconds kRecorderPoll{5};
constexpr int kRecorderPollLimit = 200;  // one second at most behind a recorder that does not let go

bool IsH265Type(uint32_t type) {
  return type == kVideoCodecH265Soft || type == kVideoCodecH265Hard || type == kVideoCodecH265Auto;
}
bool SelfTimedType(uint32_t type) { return type == kVideoCodecH264 || IsH265Type(type); }

}  // namespace

std::unique_ptr<VideoCodingModule> VideoCodingModule::Create(int32_t id, VcmChannelType channel_type,
                                                             const Clock& clock) {
  return std::make_unique<VideoCodingModuleImpl>(id, channel_type, clock);
}

VideoCodingModuleImpl::VideoCodingModuleImpl(int32_t id, VcmChannelType channel_type, const Clock& clock)
    : clock_(clock),
      id_(id),
      channel_type_(channel_type),
      timing_(clock, id),
      second_timing_(clock, id, &timing_),
      decoded_callback_(clock, timing_, id),
      media_(clock, id),
      encoded_callback_(id, &media_),
      database_(clock, id),
      status_timer_{kStatusPeriodMs, clock.NowMs()},
      statistics_timer_{kStatisticsPeriodMs, clock.NowMs()} {
  const int64_t now = clock_.NowMs();
  input_window_start_ms_ = now;
  window_start_ms_ = now;
  decoded_callback_.SetFrameSink(this);
  decoded_callback_.SetInfoCallback(this);
}

VideoCodingModuleImpl::~VideoCodingModuleImpl() {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  database_.Reset();
  encoder_ = nullptr;
  decoder_ = nullptr;
}

// ---- Periodic work ----

int64_t VideoCodingModuleImpl::TimeUntilNextProcess() {
  const int64_t now = clock_.NowMs();
  return std::min(status_timer_.Remaining(now), statistics_timer_.Remaining(now));
}

int32_t VideoCodingModuleImpl::Process() {
  const int64_t now = clock_.NowMs();
  if (status_timer_.Remaining(now) == 0) {
    status_timer_.last_ms = now;
    if (channel_type_ == kVcmSendChannel) {
      ProcessSendStatus();
    } else {
      ProcessReceiveStatus(now);
    }
  }
  if (statistics_timer_.Remaining(now) == 0) {
    statistics_timer_.last_ms = now;
    if (channel_type_ == kVcmSendChannel) {
      std::lock_guard<std::recursive_mutex> send(send_lock_);
      if (encoder_ != nullptr) media_.PeriodicStatistics();
    }
  }
  if (channel_type_ == kVcmReceiveChannel) {
    std::lock_guard<std::recursive_mutex> receive(receive_lock_);
    if (decoder_ != nullptr && decoded_width_ != 0 && decoded_height_ != 0) decoder_->UpdateDecodeFrameRate();
  }
  return 0;
}

void VideoCodingModuleImpl::ProcessSendStatus() {
  uint32_t bitrate = 0, key = 0, delta = 0, width = 0, height = 0;
  VCMSendStatisticsCallback* statistics = nullptr;
  {
    std::lock_guard<std::recursive_mutex> send(send_lock_);
    width = media_.codec_width();
    height = media_.codec_height();
    int32_t interval = 0;
    bitrate = static_cast<uint32_t>(media_.GetStatisticsInterval(&interval, 0) + 0.5f);
    key = media_.key_frame_count();
    delta = media_.delta_frame_count();
    const uint32_t frames = key + delta;
    frames_last_second_ = frames - encoded_total_at_status_;
    encoded_total_at_status_ = frames;
    statistics = send_statistics_;
  }
  const uint32_t frame_rate = frames_last_second_.load();
  VcmLog(VcmLogLevel::kInfo, id_,
         "[Enc_Status]id(%x) codecType(%u) codecW(%u) codecH(%u) W(%u) H(%u) EncbitRate(%u) EncframeRate(%u) "
         "EncodeKeyFrames(%u) EncodedNonKeyFrames(%u)",
         id_ & 0xFFFF, send_codec_type_.load(), width, height, last_width_.load(), last_height_.load(), bitrate,
         frame_rate, key, delta);
  if (statistics != nullptr) statistics->SendStatistics(bitrate, frame_rate);
}

void VideoCodingModuleImpl::ProcessReceiveStatus(int64_t now) {
  uint64_t bytes = 0;
  uint32_t frames = 0;
  {
    std::lock_guard<std::mutex> record(record_lock_);
    bytes = decoded_bytes_last_second_;
    frames = decoded_frames_last_second_;
  }
  if (reported_width_ != 0 && reported_height_ != 0) {
    VcmLog(VcmLogLevel::kInfo, id_,
           "[Dec_Status]id(%x) codecType(%2u) W(%4u) H(%4u) bitRate(%7" PRIu64 ") frameRate(%2u)", id_ & 0xFFFF,
           ReceiveCodecType(), reported_width_.load(), reported_height_.load(), bytes * 8, frames);
  }
  if (reported_width_ == 0 || reported_height_ == 0 || (bytes == 0 && frames == 0)) {
    if (now - last_empty_check_ms_ <= kEmptyCheckMinMs) return;
    ++empty_status_seconds_;
  }
  last_empty_check_ms_ = now;
}

// ---- Send side ----

int32_t VideoCodingModuleImpl::InitializeSender() {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  database_.ResetSender();
  encoder_ = nullptr;
  encoded_callback_.SetTransport(nullptr);
  hard_error_callback_.SetNotify(nullptr);
  media_.SetEncodingData(kVideoCodecUnknown, 0, 0, 0, 0, 0, 0, 0);
  media_.SetMultiLayer(0, 0);
  media_.Reset();
  return 0;
}

int32_t VideoCodingModuleImpl::ResetEncoder() {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  std::lock_guard<std::recursive_mutex> config(config_lock_);
  return encoder_ == nullptr ? 0 : encoder_->Reset();
}

int32_t VideoCodingModuleImpl::ConfigEncoder(VideoCodec* codec) {
  VCMGenericEncoder* encoder = nullptr;
  for (;;) {
    std::lock_guard<std::recursive_mutex> config(config_lock_);
    VcmLog(VcmLogLevel::kInfo, id_, "ConfigEncoder");
    encoder = database_.SetEncoder(codec, &encoded_callback_, &hard_error_callback_, &motion_callback_);
    if (encoder == nullptr && codec->codecType == kVideoCodecH264Intel) {
      VcmLog(VcmLogLevel::kWarning, id_, "===hardware encoder create failed,now switch to create software encoder!");
      codec->codecType = kVideoCodecH264;
      continue;
    }
    break;
  }
  encoder_ = encoder;
  if (encoder == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "Failed to initialize encoder");
    return kVcmEncoderNotCreated;
  }
  if (chr_encoder_params_.encodeOverTimeMs != chr_encoder_applied_.encodeOverTimeMs ||
      chr_encoder_params_.encodeDelayOverTimeMs != chr_encoder_applied_.encodeDelayOverTimeMs) {
    SetEncodeIntervalThreshold(chr_encoder_params_.encodeOverTimeMs);
    if (SelfTimedType(codec->codecType) && encoder->encoder() != nullptr) {
      encoder->encoder()->SetEncodeTimeThreshold(&chr_encoder_params_.encodeDelayOverTimeMs);
    }
    chr_encoder_applied_ = chr_encoder_params_;
  }
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  if (!encoder->InternalSource() && encoder->encoder() != nullptr && complexity_qp_ != 0) {
    encoder->encoder()->EnableH264ComplexityControlQP(static_cast<uint32_t>(complexity_qp_));
  }
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterSendCodec(VideoCodec* codec, uint32_t number_of_cores,
                                                 uint32_t max_payload_size) {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  VcmLog(VcmLogLevel::kInfo, id_, "RegisterSendCodec()");
  if (codec == nullptr) return kVcmBadArgument;
  const int32_t registered = database_.RegisterSendCodec(codec, number_of_cores, max_payload_size);
  if (registered < 0) {
    VcmLog(VcmLogLevel::kError, id_,
           "RegisterSendCodec failed. CodecType: %d numberOfCores: %u maxPayloadSize: %u ret: %d", codec->codecType,
           number_of_cores, max_payload_size, registered);
    return registered;
  }
  int32_t configured = 0;
  if (started_ == 0) {
    VcmLog(VcmLogLevel::kInfo, id_, "Encoder is not started,save params");
  } else {
    const uint32_t requested_type = codec->codecType;
    configured = ConfigEncoder(codec);
    // A hardware encoder that could not be made was replaced by software: keep the record in step.
    if (codec->codecType != requested_type) database_.RegisterSendCodec(codec, number_of_cores, max_payload_size);
  }
  send_codec_type_ = codec->codecType;
  VcmLog(VcmLogLevel::kInfo, id_, "bUsing360p: %u", codec->bUsing360p);
  media_.SetEncodingData(send_codec_type_, codec->maxBitrate, codec->maxFramerate, codec->startBitrate, codec->width,
                         codec->height, codec->effectPriority, codec->bUsing360p);
  // The codec-specific words at the places of the H.264 scalePNum and reservedMode switch multi-layer
  // protection whatever the codec type.
  const uint32_t multi_layer = codec->codecSpecific.H264.scalePNum;
  const uint32_t layers = codec->codecSpecific.H264.reservedMode;
  media_.SetMultiLayer(multi_layer != 0 ? 1 : 0, multi_layer != 0 ? static_cast<uint8_t>(layers) : 0);
  VcmLog(VcmLogLevel::kInfo, id_, "#slice_header# codectype %d  enableMultilayer %u  multilayer number %u",
         codec->codecType, multi_layer, layers);
  media_.SetMaxPayloadSize(max_payload_size);
  resolution_scope_.SetCurrent(codec->width, codec->height);
  // A started session must not report success without an encoder.
  return configured;
}

uint32_t VideoCodingModuleImpl::SendCodec() const {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  return database_.SendCodec();
}

int32_t VideoCodingModuleImpl::SendCodec(VideoCodec* out) const {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  if (out == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "currentSendCodec == NULL");
    return kVcmBadArgument;
  }
  return database_.SendCodec(out);
}

uint32_t VideoCodingModuleImpl::Bitrate() const {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  if (encoder_ == nullptr) {
    VcmLog(VcmLogLevel::kInfo, id_, "failed");
    return 0;
  }
  return encoder_->BitRate();
}

int32_t VideoCodingModuleImpl::RegisterTransportCallback(VCMPacketizationCallback* callback) {
  VcmLog(VcmLogLevel::kInfo, id_, "RegisterTransportCallback()");
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  encoded_callback_.SetTransport(callback);
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) {
  VcmLog(VcmLogLevel::kInfo, id_, "RegisterSendStatisticsCallback()");
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  send_statistics_ = callback;
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterVideoQMCallback(VCMQMSettingsCallback* callback) {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  resolution_scope_.SetCallback(callback);
  media_.RegisterQMCallback(callback);
  media_.EnableQM(callback != nullptr);
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterProtectionCallback(VCMProtectionCallback* callback) {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  VcmLog(VcmLogLevel::kInfo, id_, "#fec# RegisterProtectionCallback!");
  media_.RegisterProtectionCallback(callback);
  media_.SetEncoderSettingCallback(callback != nullptr ? this : nullptr);
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterHardEncoderErrorCallback(VCMHardEncoderErrorNotify* notify) {
  VcmLog(VcmLogLevel::kInfo, id_, "RegisterHardEncoderErrorCallback:%p", static_cast<void*>(notify));
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  hard_error_callback_.SetNotify(notify);
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterMotionCallback(VCMEncoderMotionNotify* notify) {
  VcmLog(VcmLogLevel::kInfo, id_, "RegisterMotionCallback:%p", static_cast<void*>(notify));
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  motion_callback_.SetNotify(notify);
  return 0;
}

int32_t VideoCodingModuleImpl::SetFecType(int32_t fec_type) {
  VcmLog(VcmLogLevel::kInfo, id_, "fecType: %d", fec_type);
  if (fec_type == 31 || fec_type == 32) media_.EnableProtectionMethod(true, VCMProtectionMethodEnum::kFec);
  return 0;
}

int32_t VideoCodingModuleImpl::EnableMultiFrameSEC(int32_t enable) {
  VcmLog(VcmLogLevel::kInfo, id_, "EnableMultiFrameSEC: %d", enable);
  return 0;
}

int32_t VideoCodingModuleImpl::SetVideoProtection(int32_t method, int32_t enable) {
  VcmLog(VcmLogLevel::kInfo, id_, "videoProtection: %d  enable: %d", method, enable);
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  switch (method) {
    case kProtectionNackAll:
      SetVideoProtection(kProtectionNackSender, enable);
      return SetVideoProtection(kProtectionNackReceiver, enable);
    case kProtectionNackSender:
      media_.EnableProtectionMethod(enable != 0, VCMProtectionMethodEnum::kNack);
      break;
    case kProtectionNackReceiver:
      break;
    case kProtectionFec:
      media_.EnableProtectionMethod(enable != 0, VCMProtectionMethodEnum::kFec);
      break;
    case kProtectionNackFec:
      media_.EnableProtectionMethod(enable != 0, VCMProtectionMethodEnum::kNackFec);
      break;
    default:
      VcmLog(VcmLogLevel::kError, id_, "failed.");
      return kVcmBadArgument;
  }
  return 0;
}

int32_t VideoCodingModuleImpl::SetInitFecFactor(uint8_t key, uint8_t delta, uint8_t nrd) {
  const int32_t result = media_.SetInitFecFactor(key, delta, nrd);
  VcmLog(VcmLogLevel::kInfo, id_, "set init fec factor!iRet %d key %u(/255) delta %u(/255) NRD %u(/255)", result, key,
         delta, nrd);
  return result;
}

int32_t VideoCodingModuleImpl::SetFECLossRate(int32_t fec_type, float loss_percent, int32_t frame_size) {
  media_.SetInitLossRate(static_cast<uint32_t>(fec_type), static_cast<uint32_t>(std::max(frame_size, 0)), loss_percent);
  return 0;
}

int32_t VideoCodingModuleImpl::AddFrame(uint32_t width, uint32_t height, bool texture, const auto& encode) {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  if (encoder_ == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "Not initaialized");
    return kVcmUninitialized;
  }
  ++frames_added_;
  {
    std::lock_guard<std::mutex> frame_type(frame_type_lock_);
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
    std::lock_guard<std::mutex> frame_type(frame_type_lock_);
    if (!drop) {
      requested = next_frame_type_;
      next_frame_type_ = kVideoFrameDelta;
    }
  }
  const FrameType consumed = requested;
  const int32_t result = encode(&requested, drop ? 1 : 0);
  if (result < 0) {
    // A requested key frame is asked for again with the next frame.
    std::lock_guard<std::mutex> frame_type(frame_type_lock_);
    if (!drop) next_frame_type_ = consumed;
    VcmLog(VcmLogLevel::kError, id_, "Encode error: %d", result);
    return result;
  }
  return 0;
}

int32_t VideoCodingModuleImpl::AddVideoFrame(const VideoFrame& frame, const CodecSpecificInfo* info) {
  RawImage input;
  input._width = static_cast<uint32_t>(frame.Width());
  input._height = static_cast<uint32_t>(frame.Height());
  input._timeStamp = frame.TimeStamp();
  input._buffer = frame.Buffer();
  input._length = frame.Length();
  input._size = frame.Size();
  input._orientation = frame.stage_word16;
  input._orientationAux1 = frame.local_byte;
  input._orientationAux2 = frame.stage_byte;
  input._orientationExtra = frame.local_word;
  input._encodeWidth = frame.stage_words[0] != 0 ? static_cast<uint32_t>(frame.stage_words[0]) : input._width;
  input._encodeHeight = frame.stage_words[1] != 0 ? static_cast<uint32_t>(frame.stage_words[1]) : input._height;
  input._captureTimeMs = static_cast<int64_t>(frame.CaptureTimeMs());
  return AddFrame(input._width, input._height, false, [&](FrameType* type, int32_t drop) {
    VcmLog(VcmLogLevel::kDebug, id_, "[enc_frame]id(%d) ts(%u) orientation(%d)", id_, input._timeStamp,
           input._orientation);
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
    std::lock_guard<std::mutex> guard(frame_type_lock_);
    type = next_frame_type_;
  }
  const int32_t result = encoder->EncodeCoded(frame, info, &type);
  {
    std::lock_guard<std::mutex> guard(frame_type_lock_);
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
  std::lock_guard<std::recursive_mutex> config(config_lock_);
  {
    std::lock_guard<std::mutex> guard(frame_type_lock_);
    next_frame_type_ = frame_type;
  }
  if (encoder_ != nullptr && encoder_->InternalSource()) {
    VcmLog(VcmLogLevel::kInfo, id_, "Enter InternalSource ...");
    if (encoder_->RequestFrame(frame_type) == 0) {
      std::lock_guard<std::mutex> guard(frame_type_lock_);
      next_frame_type_ = kVideoFrameDelta;
    } else {
      VcmLog(VcmLogLevel::kError, id_, "RequestFrame fail in FrameTypeRequest!, _nextFrameType:%d ", frame_type);
    }
  }
  return 0;
}

int32_t VideoCodingModuleImpl::GetChrEncoderStatistics(EncoderStatistics* stats) {
  if (stats == nullptr) return kVcmBadArgument;
  std::lock_guard<std::recursive_mutex> send(send_lock_);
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

int32_t VideoCodingModuleImpl::SetChrEncoderParams(const VCMChrEncoderParams* params) {
  if (params == nullptr) return kVcmBadArgument;
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  chr_encoder_params_ = *params;
  if (encoder_ == nullptr) {
    chr_encoder_applied_ = {0xFFFFFFFF, 0xFFFFFFFF};
    return 0;
  }
  SetEncodeIntervalThreshold(params->encodeOverTimeMs);
  if (SelfTimedType(encoder_->codec_type()) && encoder_->encoder() != nullptr) {
    encoder_->encoder()->SetEncodeTimeThreshold(&chr_encoder_params_.encodeDelayOverTimeMs);
  }
  chr_encoder_applied_ = chr_encoder_params_;
  return 0;
}

int32_t VideoCodingModuleImpl::EnableEmptyFrame(int32_t enable) {
  empty_frame_ = enable;
  return 0;
}

int32_t VideoCodingModuleImpl::EnableProtectionType(int32_t enable) {
  VcmLog(VcmLogLevel::kInfo, id_, "_enableProtectionType %d", enable);
  return 0;
}

int32_t VideoCodingModuleImpl::SetARSFramerateRange(uint32_t max_fps, uint32_t min_fps) {
  media_.WithQm([&](VCMQmResolution& qm) {
    if (qm.frame_rate_control() && min_fps != 0 && min_fps <= max_fps) qm.SetFrameRateRange(max_fps, min_fps);
    return 0;
  });
  return 0;
}

int32_t VideoCodingModuleImpl::SetARSFramesizeRange(uint32_t count, const uint32_t* widths, const uint32_t* heights,
                                                    const uint32_t* min_frame_rates, const uint32_t* max_frame_rates) {
  if (widths == nullptr || heights == nullptr || min_frame_rates == nullptr || max_frame_rates == nullptr) {
    return kVcmBadArgument;
  }
  VCMResolutionScope scope;
  scope.listSize = static_cast<uint8_t>(std::min<uint32_t>(count, kMaxScopeEntries));
  for (int i = 0; i < scope.listSize; ++i) {
    scope.widthList[i] = static_cast<uint16_t>(widths[i]);
    scope.heigthList[i] = static_cast<uint16_t>(heights[i]);
    scope.minFrameRate[i] = static_cast<uint16_t>(min_frame_rates[i]);
    scope.maxFrameRate[i] = static_cast<uint16_t>(max_frame_rates[i]);
  }
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  resolution_scope_.SetScope(scope);
  return 0;
}

int32_t VideoCodingModuleImpl::EnableARSCtrlFrameSize(int32_t enable) {
  VcmLog(VcmLogLevel::kDebug, id_, "---ARS-currently,size-changed not allowed! 2012-3-24");
  media_.WithQm([&](VCMQmResolution& qm) {
    qm.EnableFrameSize(enable);
    return 0;
  });
  return 0;
}

int32_t VideoCodingModuleImpl::EnableARSCtrlFrameRate(int32_t enable) {
  VcmLog(VcmLogLevel::kInfo, id_, "---ARS--- EnableARSCtrlFrameRate %d!", enable);
  media_.WithQm([&](VCMQmResolution& qm) {
    qm.EnableFrameRate(enable);
    return 0;
  });
  return 0;
}

int32_t VideoCodingModuleImpl::EnableComplementVideoARS(int32_t enable) {
  media_.WithQm([&](VCMQmResolution& qm) {
    qm.EnableComplementVideo(enable);
    return 0;
  });
  return 0;
}

int32_t VideoCodingModuleImpl::GetCurrentSendRates(int32_t kind, int32_t* frame_rate, int32_t* bitrate_kbps,
                                                   int32_t* interval_ms) {
  const float kbps = media_.GetStatisticsInterval(interval_ms, kind);
  if (bitrate_kbps != nullptr) *bitrate_kbps = static_cast<int32_t>(kbps + 0.5f);
  if (frame_rate != nullptr) *frame_rate = static_cast<int32_t>(frames_last_second_);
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

int32_t VideoCodingModuleImpl::GetEncoderBitrate(int32_t* bitrate_kbps) const {
  if (bitrate_kbps != nullptr) *bitrate_kbps = static_cast<int32_t>(Bitrate());
  return 0;
}

int32_t VideoCodingModuleImpl::GetEncResizeResolution(uint32_t width, uint32_t height, uint8_t resize_times,
                                                      uint32_t* out_width, uint32_t* out_height) {
  if (out_width == nullptr || out_height == nullptr) return kVcmBadArgument;
  *out_width = 0;
  *out_height = 0;
  if (resize_times == 0) {
    *out_width = width;
    *out_height = height;
    VcmLog(VcmLogLevel::kWarning, id_, "#fec# resizeTimes is 0!!!set taget resolution to initial width %u height %u",
           width, height);
    return kVcmError;
  }
  VCMGenericEncoder* encoder = database_.encoder();
  if (encoder != nullptr) {
    const int32_t result = encoder->GetResizeResolution(width, height, resize_times, out_width, out_height);
    if (result < 0) {
      *out_width = width / resize_times;
      *out_height = height / resize_times;
      VcmLog(VcmLogLevel::kWarning, id_,
             "#fec# GetEncResizeResolution failed!set taget resolution to width %u height %u", *out_width, *out_height);
    }
    return result;
  }
  *out_width = width / resize_times;
  *out_height = height / resize_times;
  VcmLog(VcmLogLevel::kWarning, id_, "#fec# encoder is NUll!!!set taget resolution to width %u height %u", *out_width,
         *out_height);
  return kVcmError;
}

int32_t VideoCodingModuleImpl::GetEncoderMotionInfo(double* a, double* b) {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  if (encoder_ != nullptr && encoder_->encoder() != nullptr) encoder_->encoder()->GetMotionInfo(a, b);
  return 0;
}

int32_t VideoCodingModuleImpl::GetEncodingFpsAndRate(uint32_t interval_ms, uint8_t* fps, uint16_t* rate_kbps) {
  media_.GetEncodingFpsAndRate(interval_ms, fps, rate_kbps);
  VcmLog(VcmLogLevel::kInfo, id_, "senderTimeInterval %u ucTxFps %d, usTxBrRaw %d", interval_ms, fps ? *fps : 0,
         rate_kbps ? *rate_kbps : 0);
  return 0;
}

int32_t VideoCodingModuleImpl::SetSessionStarting(int32_t starting) {
  VcmLog(VcmLogLevel::kInfo, id_, "isStarting:%d _channelType:%d", starting, channel_type_);
  if (channel_type_ != kVcmSendChannel) return kVcmError;
  started_ = starting;
  if (starting == 0) return 0;
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  const VideoCodec* registered = database_.RegisteredSendCodec();
  if (registered == nullptr || registered->width == 0 || registered->height == 0) return 0;
  VideoCodec codec = *registered;
  const int32_t result = ConfigEncoder(&codec);
  if (result != 0) {
    VcmLog(VcmLogLevel::kError, id_, "ConfigEncoder failed");
    return result;
  }
  if (codec.codecType != registered->codecType) database_.RegisterSendCodec(&codec, 2, 0);
  return 0;
}

int32_t VideoCodingModuleImpl::SetSendCodec(const VideoCodec* codec) {
  if (codec == nullptr) return kVcmBadArgument;
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  VcmLog(VcmLogLevel::kDebug, id_, "sendSendCodec height: %u, width: %u, FPS: %u", codec->height, codec->width,
         codec->targetFramerate);
  if (encoder_ == nullptr) return kVcmError;
  const VideoCodec* registered = database_.RegisteredSendCodec();
  VideoCodec updated = registered != nullptr ? *registered : *codec;
  updated.width = codec->width;
  updated.height = codec->height;
  updated.maxFramerate = codec->maxFramerate;
  updated.startBitrate = codec->sendBitrate;
  const int32_t result = encoder_->SetRates(codec->sendBitrate, codec->maxFramerate);
  if (result == 0) {
    database_.RegisterSendCodec(&updated, 2, 1024);
    media_.SetEncodingData(send_codec_type_, updated.maxBitrate, updated.maxFramerate, updated.startBitrate,
                           updated.width, updated.height, updated.effectPriority, updated.bUsing360p);
  }
  return result;
}

int32_t VideoCodingModuleImpl::EnableH264ComplexityControlQP(int32_t value) {
  complexity_qp_ = value;
  if (started_ == 0) return 0;
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  if (encoder_ == nullptr || encoder_->encoder() == nullptr) return kVcmError;
  if (encoder_->InternalSource()) return 0;
  return encoder_->encoder()->EnableH264ComplexityControlQP(static_cast<uint32_t>(value));
}

int32_t VideoCodingModuleImpl::SetDataConfFlag(int32_t flag) {
  data_conf_flag_ = flag;
  return 0;
}

int32_t VideoCodingModuleImpl::ReleaseEncoder() {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  if (VCMGenericEncoder* encoder = database_.encoder()) encoder->Release();
  return 0;
}

int32_t VideoCodingModuleImpl::SetEncoderOption(int32_t value) {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  if (encoder_ != nullptr && encoder_->encoder() != nullptr) encoder_->encoder()->SetEncoderOption(value);
  return 0;
}

int32_t VideoCodingModuleImpl::ResetEncoderOption() {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  if (encoder_ != nullptr && encoder_->encoder() != nullptr) encoder_->encoder()->ResetEncoderOption();
  return 0;
}

int32_t VideoCodingModuleImpl::SetExternalStreamCtrl(int32_t flag) {
  external_stream_ctrl_ = flag;
  return 0;
}

int32_t VideoCodingModuleImpl::SetLtrfInfo(uint32_t time_stamp, uint32_t rtt_ms, uint8_t use, uint16_t* mark_interval) {
  std::lock_guard<std::recursive_mutex> send(send_lock_);
  if (encoder_ != nullptr && encoder_->encoder() != nullptr) {
    encoder_->encoder()->SetLtrfInfo(time_stamp, rtt_ms, use, mark_interval);
  }
  return 0;
}

int32_t VideoCodingModuleImpl::SetKeyFramePeriodAtLowBitrate(int32_t enable) {
  VcmLog(VcmLogLevel::kInfo, id_, "bKeyFramePeriod: %d", enable);
  VCMGenericEncoder* encoder = database_.encoder();
  if (encoder == nullptr || encoder->encoder() == nullptr) return 0;
  const int32_t period = enable != 0 ? 5 : VideoEncoder::kRestoreDefault;
  const int32_t result = encoder->encoder()->SetKeyFramePeriod(period);
  if (result < 0) {
    VcmLog(VcmLogLevel::kWarning, id_, "#fec# SetKeyFramePeriod failed! period %u Error: %d", enable ? 5u : 0u, result);
  }
  return result;
}

int32_t VideoCodingModuleImpl::SetCodecHighQuality(int32_t enable) {
  VCMGenericEncoder* encoder = database_.encoder();
  if (encoder == nullptr || encoder->encoder() == nullptr) return 0;
  const int32_t quality = enable != 0 ? 2 : VideoEncoder::kRestoreDefault;
  const int32_t result = encoder->encoder()->SetCodecQuality(quality);
  if (result < 0) {
    VcmLog(VcmLogLevel::kWarning, id_, "#fec# SetCodecHighQuality failed! quality %d Error:%d", quality, result);
  }
  return result;
}

// ---- Receive side ----

int32_t VideoCodingModuleImpl::InitializeReceiver() {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  database_.ResetReceiver();
  timing_.Reset();
  decoder_ = nullptr;
  decoded_callback_.SetReceiveCallback(nullptr);
  frame_type_callback_ = nullptr;
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterReceiveCodec(const VideoCodec* codec, int32_t number_of_cores,
                                                    int32_t require_key_frame) {
  VcmLog(VcmLogLevel::kInfo, id_, "receiveCodec: 0x%p numberOfCores: %d requireKeyFrame: %d",
         static_cast<const void*>(codec), number_of_cores, require_key_frame);
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  if (codec == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "receiveCodec == NULL");
    return kVcmBadArgument;
  }
  receive_codec_ = *codec;
  has_receive_codec_ = true;
  return database_.RegisterReceiveCodec(codec, number_of_cores, require_key_frame);
}

int32_t VideoCodingModuleImpl::RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type,
                                                       int32_t internal_render_timing) {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  if (decoder == nullptr) {
    decoder_ = nullptr;
    return database_.DeRegisterExternalDecoder(payload_type);
  }
  return database_.RegisterExternalDecoder(decoder, payload_type, internal_render_timing);
}

int32_t VideoCodingModuleImpl::RegisterReceiveCallback(VCMReceiveCallback* callback) {
  VcmLog(VcmLogLevel::kInfo, id_, "receiveCallback: 0x%p", static_cast<void*>(callback));
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  decoded_callback_.SetReceiveCallback(callback);
  return 0;
}

int32_t VideoCodingModuleImpl::SetThreadStopFlag(int32_t stop) {
  VcmLog(VcmLogLevel::kInfo, id_, "bStopFlag: %d", stop);
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  decoded_callback_.SetStopFlag(stop != 0);
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) {
  VcmLog(VcmLogLevel::kInfo, id_, "RegisterFrameTypeCallback()");
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  frame_type_callback_ = callback;
  return 0;
}

void VideoCodingModuleImpl::UpdatePerSecondWindow(int64_t now) {
  if (now - window_start_ms_ <= 1000) return;
  std::lock_guard<std::mutex> record(record_lock_);
  decoded_frames_last_second_ = decoded_frames_this_second_;
  decoded_bytes_last_second_ = decoded_bytes_this_second_;
  decoded_frames_this_second_ = 0;
  decoded_bytes_this_second_ = 0;
  window_start_ms_ = now;
}

bool VideoCodingModuleImpl::NetAteReady() const {
  if (net_ate_ == nullptr || net_ate_companion_ == nullptr) return false;
  // The receive object's parameters change on the network thread under its own lock.
  std::lock_guard<std::recursive_mutex> net(net_ate_->RecvLock());
  return net_ate_->IsNetATEEnabled() != 0;
}

int32_t VideoCodingModuleImpl::Decode(uint32_t) {
  int64_t now = clock_.NowMs();
  UpdatePerSecondWindow(now);
  {
    std::lock_guard<std::recursive_mutex> receive(receive_lock_);
    if (decoder_ != nullptr && decoded_width_ != kProbeSize && decoded_height_ != kProbeSize) {
      decoder_->PeriodCheckFreezeTimeStatInfo();
    }
  }
  if (!NetAteReady()) return kVcmBadArgument;
  if (first_decode_call_) {
    first_decode_call_ = false;
    last_decode_ms_ = window_start_ms_ = now;
  }
  uint32_t size = 0;
  uint32_t hint = 0;
  {
    // The size query reads the receive statistics, which the network thread updates under this lock.
    std::lock_guard<std::recursive_mutex> net(net_ate_->RecvLock());
    net_ate_->Recv_GetFrameSize(&size, static_cast<int32_t>(net_ate_hint_), &hint);
  }
  bool got_frame = false;
  if (size != 0) {
    std::vector<uint8_t> buffer(static_cast<size_t>(size) + 4, 0);
    uint32_t length = size;
    ovx_v_netate::NetATEFrameOut out{};
    net_ate_->Recv_GetFrame(buffer.data(), &length, &out, static_cast<uint32_t>(id_ & 0xFFFF));
    if (out.uiFirNeeded != 0) {
      VcmLog(VcmLogLevel::kInfo, id_, "DecoderIDRRequest");
      if (idr_request_ != nullptr) idr_request_->RequestIdr();
    }
    if (out.uiOk == 1 && length != 0 && length <= size) {
      EncodedImage image(buffer.data(), length, length);
      image._timeStamp = out.uiTimeStamp;
      image._completeFrame = 1;
      image._frameType =
          out.uiFrameType == kNetAteKeyFrameType ? kEncRefDeltaFrame : static_cast<int32_t>(out.uiFrameType) - 3;
      auto frame = std::make_unique<VCMFrameBuffer>(image);
      frame->render_time_ms = now;
      frame->payload_type = out.ucPayloadType;
      frame->_payloadType = out.ucPayloadType;
      frame->_orientation = out.usRotation;
      frame->_length = length;
      decode_queue_.push_back({now, std::move(frame)});
      got_frame = true;
    }
  }
  int32_t result = 1;  // no frame decoded
  if (!decode_queue_.empty() && decode_queue_.front().due_ms <= now) {
    QueuedFrame entry = std::move(decode_queue_.front());
    decode_queue_.pop_front();
    if (entry.frame == nullptr) return kVcmNoFrameTimeout;
    result = DecodeFrame(*entry.frame, static_cast<uint8_t>(hint), true);
    if (result < 0) {
      if (idr_request_ != nullptr) idr_request_->RequestIdr();
      if (result == kForceFirResult) net_ate_->Recv_ForceFir();
    }
    std::lock_guard<std::recursive_mutex> receive(receive_lock_);
    if (decoder_ != nullptr) net_ate_hint_ = decoder_->decoder_arg();
  }
  if (size == 0) std::this_thread::sleep_for(kIdleSleep);
  now = clock_.NowMs();
  if (now - last_decode_ms_ > kDecodeTimeoutMs && !got_frame) return kVcmNoFrameTimeout;
  if (result == 0) {
    last_decode_ms_ = now;
    std::lock_guard<std::mutex> record(record_lock_);
    if (decoded_frames_last_second_ > kMaxPerSecondFrames) return kVcmTooManyFrames;
  }
  return 0;
}

int32_t VideoCodingModuleImpl::Decode(int32_t have_frame, const EncodedImage* image, int32_t* need_key_frame) {
  if (need_key_frame != nullptr) *need_key_frame = 0;
  int64_t now = clock_.NowMs();
  UpdatePerSecondWindow(now);
  {
    std::lock_guard<std::recursive_mutex> receive(receive_lock_);
    if (decoder_ != nullptr) decoder_->PeriodCheckFreezeTimeStatInfo();
  }
  if (first_decode_call_) {
    first_decode_call_ = false;
    last_decode_ms_ = window_start_ms_ = now;
  }
  int32_t result = 1;
  if (have_frame == 0 || image == nullptr) {
    std::this_thread::sleep_for(kIdleSleep);
  } else {
    VCMFrameBuffer frame(*image);
    frame.render_time_ms = now;
    frame._length = image->_length;
    frame.payload_type = image->_payloadType;
    result = DecodeFrame(frame, 0, false);
    if (result < 0) {
      VcmLog(VcmLogLevel::kError, id_, "decode err");
      if (idr_request_ != nullptr) idr_request_->RequestIdr();
      if (result == kForceFirResult && need_key_frame != nullptr) *need_key_frame = 1;
    }
    std::lock_guard<std::recursive_mutex> receive(receive_lock_);
    if (decoder_ != nullptr) net_ate_hint_ = decoder_->decoder_arg();
  }
  now = clock_.NowMs();
  if (now - last_decode_ms_ > kDecodeTimeoutMs && have_frame == 0) return kVcmNoFrameTimeout;
  if (result == 0) {
    last_decode_ms_ = now;
    std::lock_guard<std::mutex> record(record_lock_);
    if (decoded_frames_last_second_ > kMaxPerSecondFrames) return kVcmTooManyFrames;
  }
  return 0;
}

int32_t VideoCodingModuleImpl::DecodeFrame(VCMFrameBuffer& frame, uint8_t decoder_arg, bool check_decodability) {
  VCMGenericDecoder* decoder = nullptr;
  const int32_t render_timing_before = database_.RenderTiming();
  {
    std::lock_guard<std::recursive_mutex> receive(receive_lock_);
    decoder_ = database_.SetDecoder(frame.payload_type, &decoded_callback_, pt_changed_callback_.get());
    decoder = decoder_;
    if (decoder != nullptr && (chr_decoder_params_.longFreezeMs != chr_decoder_applied_.longFreezeMs ||
                               chr_decoder_params_.decoderWord != chr_decoder_applied_.decoderWord)) {
      decoder->SetLongFreezeThreshold(chr_decoder_params_.longFreezeMs);
      if (has_receive_codec_ && receive_codec_.codecType == kVideoCodecH264Dec && decoder->decoder() != nullptr) {
        decoder->decoder()->SetDecodeTimeThreshold(&chr_decoder_params_.decoderWord);
      }
      chr_decoder_applied_ = chr_decoder_params_;
    }
  }
  decoding_ = 1;
  if (database_.RenderTiming() != render_timing_before) timing_.ResetDecodeTime();
  const uint32_t codec_type = has_receive_codec_ ? receive_codec_.codecType : kVideoCodecUnknown;
  if (decoding_hook_ != nullptr && frame._length != 0) {
    VCMDecodingData data;
    data.codecType = codec_type;
    data.buffer = frame._buffer;
    data.size = frame._size;
    data.length = frame._length;
    decoding_hook_->OnDecodingData(&data);
    if (data.length <= frame._size) frame._length = data.length;
  }
  if (pre_record_hook_ != nullptr && frame._length != 0) {
    pre_record_hook_->OnDecoderInput(frame._buffer, frame._size, frame._length);
  }
  {
    std::lock_guard<std::mutex> record(record_lock_);
    if (record_state_ == 1 && record_ != nullptr) {
      // The recorder holds the record while it reads it; wait for it, but not forever.
      for (int i = 0; i < kRecorderPollLimit && record_->state.load() == 3; ++i) {
        std::this_thread::sleep_for(kRecorderPoll);
      }
      if (record_->state.load() != 3) {
        record_->state = 1;
        bool keep = true;
        if (raw_mode_ == 0) {
          if (record_needs_key_frame_ && frame.frame_type() != kVideoFrameKey) {
            RequestKeyFrame();
            record_->state = 0;
            VcmLog(VcmLogLevel::kInfo, id_, "Wait for keyfram, just give up this frame data!");
            keep = false;
          }
          // A frame larger than the recorder's buffer is skipped, never copied past it.
          if (keep && (record_->buffer == nullptr || frame._length > record_->capacity)) {
            record_->state = 0;
            keep = false;
          }
          if (keep) {
            // The recording starts with the first key frame actually written.
            if (frame.frame_type() == kVideoFrameKey) record_needs_key_frame_ = false;
            record_->codec = receive_codec_;
            record_->length = frame._length;
            std::memcpy(record_->buffer, frame._buffer, frame._length);
            record_->frameType = frame.frame_type();
            record_->timeStamp = frame._timeStamp;
          }
        }
      }
    }
  }
  if (decoder == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "decoder has not created for some reason!");
    decoding_ = 0;
    std::lock_guard<std::mutex> record(record_lock_);
    if (record_state_ == 1 && record_ != nullptr && record_->state.load() == 1) record_->state = 0;
    return kVcmError;
  }
  DecodedSizeInfo info;
  const int32_t result = decoder->Decode(frame, &info, decoder_arg, check_decodability);
  const int64_t t = clock_.NowMs();
  if (previous_decode_done_ms_ != 0 && t - previous_decode_done_ms_ > kFreezeGapMs) {
    if (freeze_callback_ != nullptr) {
      freeze_callback_->notifyDecoderFreeze(static_cast<int32_t>(t - previous_decode_done_ms_));
    }
    VcmLog(VcmLogLevel::kWarning, id_, "Dec_Freeze: diftime %4" PRId64 ", _LastVcmDecodeTime %" PRId64,
           t - previous_decode_done_ms_, previous_decode_done_ms_);
  }
  previous_decode_done_ms_ = t;
  decoding_ = 0;
  if (result < 0) {
    VcmLog(VcmLogLevel::kError, id_, "[Dec Err]id(%d) %s %s Dec framets(%u) err!ret:%d ", id_, "Dfx_1_Bs_Dec",
           "Dfx_1_NotSmth_Net", frame._timeStamp, result);
    {
      std::lock_guard<std::mutex> record(record_lock_);
      if (record_state_ == 1 && record_ != nullptr && record_->state.load() == 1) record_->state = 0;
    }
    if (result != kSkipKeyRequestResult && !NetAteReady()) RequestKeyFrame();
    return result;
  }
  std::lock_guard<std::mutex> record(record_lock_);
  if (result == 2) {
    if (record_state_ == 1 && record_ != nullptr && record_->state.load() == 1) record_->state = 0;
    return result;
  }
  if (result == 0) {
    decoded_bytes_this_second_ += frame._length;
    ++decoded_frames_this_second_;
    if (record_state_ == 1 && record_ != nullptr && record_->state.load() == 1) {
      const RawImage* picture = decoder->decoder() != nullptr ? decoder->decoder()->GetLastDecodedImage() : nullptr;
      if (raw_mode_ != 0 && picture != nullptr && picture->_buffer != nullptr) {
        const uint32_t bytes = picture->_width * picture->_height * 3 / 2;
        if (record_->buffer != nullptr && bytes <= record_->capacity) {
          record_->codec = receive_codec_;
          std::memcpy(record_->buffer, picture->_buffer, bytes);
          record_->length = bytes;
          record_->timeStamp = picture->_timeStamp;
        }
      }
      if (picture != nullptr) {
        record_->codec.width = static_cast<uint16_t>(picture->_width);
        record_->codec.height = static_cast<uint16_t>(picture->_height);
      }
      record_->state = 2;
    }
  }
  return result;
}

int32_t VideoCodingModuleImpl::RequestKeyFrame() {
  VcmLog(VcmLogLevel::kInfo, id_, "_pDecoderIdrRequest:0x%p _frameTypeCallback:0x%p", static_cast<void*>(idr_request_),
         static_cast<void*>(frame_type_callback_));
  if (idr_request_ != nullptr) idr_request_->RequestIdr();
  if (frame_type_callback_ == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "%s %s %s No frame type request callback registered!", "Dfx_1_Bs_Enc",
           "Dfx_1_NotSmth_Dec", "Dfx_1_Jam_RcvRkt");
    return 1;
  }
  const int32_t result = frame_type_callback_->RequestKeyFrame(kVideoFrameKey);
  if (result < 0) {
    VcmLog(VcmLogLevel::kError, id_, "%s %s Failed to request key frame in VideoCodingModuleImpl::RequestKeyFrame!",
           "Dfx_1_Bs_Enc", "Dfx_1_NotSmth_Dec");
    return result;
  }
  return 0;
}

int32_t VideoCodingModuleImpl::GetDecFrameRate(int32_t kind, float* out) {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  if (out == nullptr) return kVcmBadArgument;
  *out = 0.0f;
  if (decoder_ != nullptr) decoder_->GetDecFrameRate(kind, out);
  return 0;
}

int32_t VideoCodingModuleImpl::ResetDecoder() {
  VcmLog(VcmLogLevel::kInfo, id_, "ResetDecoder()");
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  decoded_width_ = decoded_height_ = 0;
  if (decoder_ == nullptr) return 0;
  timing_.Reset();
  return decoder_->Reset();
}

int32_t VideoCodingModuleImpl::SetRenderDelay(uint32_t delay_ms) {
  VcmLog(VcmLogLevel::kInfo, id_, "SetRenderDelay(%u)", delay_ms);
  timing_.SetRenderDelay(delay_ms);
  return 0;
}

int32_t VideoCodingModuleImpl::GetChrDecoderStatistics(VCMDecoderStatistics* stats) {
  if (stats == nullptr) return kVcmBadArgument;
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  *stats = VCMDecoderStatistics{};
  if (decoder_ != nullptr) {
    decoder_->GetStatistics(stats);
    if (has_receive_codec_ && receive_codec_.codecType == kVideoCodecH264Dec && decoder_->decoder() != nullptr) {
      DecoderAdapterStatistics adapter;
      decoder_->decoder()->GetDecoderStatistics(&adapter);
      stats->maxDecodeDelay = adapter.maxDecodeTime;
      stats->minDecodeDelay = adapter.minDecodeTime;
      stats->meanDecodeDelay = adapter.avgDecodeTime;
      stats->currentDecodeDelay = adapter.currentAvgDecodeTime;
      stats->decDelayOverTimeCnt = adapter.slowDecodeCount;
    }
  }
  stats->noDecDataCnt = empty_status_seconds_;
  return 0;
}

int32_t VideoCodingModuleImpl::SetChrDecoderParams(const VCMChrDecoderParams* params) {
  if (params == nullptr) return kVcmBadArgument;
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  chr_decoder_params_ = *params;
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterDecodingDataHook(VCMDecodingDataHook* hook) {
  decoding_hook_ = hook;
  return 0;
}

int32_t VideoCodingModuleImpl::DeregisterDecodingDataHook() {
  decoding_hook_ = nullptr;
  return 0;
}

int32_t VideoCodingModuleImpl::SetDecInPreRecord(VCMDecInPreRecord* hook) {
  pre_record_hook_ = hook;
  return 0;
}

int32_t VideoCodingModuleImpl::InitRecordParams(VCMRecordParams* record) {
  std::lock_guard<std::mutex> guard(record_lock_);
  record_ = record;
  return 0;
}

int32_t VideoCodingModuleImpl::StartRecord(int32_t raw_mode) {
  std::lock_guard<std::mutex> guard(record_lock_);
  record_state_ = 1;
  raw_mode_ = raw_mode;
  record_needs_key_frame_ = true;
  return 0;
}

int32_t VideoCodingModuleImpl::PauseRecord() {
  std::lock_guard<std::mutex> guard(record_lock_);
  record_state_ = 2;
  return 0;
}

int32_t VideoCodingModuleImpl::StopRecord() {
  std::lock_guard<std::mutex> guard(record_lock_);
  record_state_ = 3;
  record_needs_key_frame_ = false;
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterDecoderIDRRequest(VCMDecoderIDRRequest* callback) {
  VcmLog(VcmLogLevel::kInfo, id_, "&DecIdrRequest:0x%p", static_cast<void*>(callback));
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  idr_request_ = callback;
  return 0;
}

int32_t VideoCodingModuleImpl::DeregisterDecoderIDRReq() {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  idr_request_ = nullptr;
  return 0;
}

int32_t VideoCodingModuleImpl::ForceIdrRequest() {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  if (RequestKeyFrame() != 0) {
    VcmLog(VcmLogLevel::kError, id_, "ForceIdrRequest failed");
    return kVcmError;
  }
  return 0;
}

int32_t VideoCodingModuleImpl::SetRecvNetATE(ovx_v_netate::OVXVideoRecvNetATE* recv, void* companion) {
  net_ate_ = recv;
  net_ate_companion_ = companion;
  return 0;
}

int32_t VideoCodingModuleImpl::GetVideoProfile(uint16_t* profile) {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  if (profile == nullptr) return kVcmBadArgument;
  if (decoder_ == nullptr) {
    *profile = video_profile_;
    return kVcmError;
  }
  video_profile_ = decoder_->video_profile();
  VcmLog(VcmLogLevel::kInfo, id_, "GetVideoProfile _videoProfile:%u", video_profile_);
  *profile = video_profile_;
  return 0;
}

int32_t VideoCodingModuleImpl::GetDecodedSize(int32_t* width, int32_t* height) {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  if (decoder_ == nullptr) return 0;
  if (width != nullptr) *width = static_cast<int32_t>(decoded_width_);
  if (height != nullptr) *height = static_cast<int32_t>(decoded_height_);
  return 0;
}

int32_t VideoCodingModuleImpl::SetCaculateFreezeTimeFlag(int32_t flag) {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  if (decoder_ != nullptr) decoder_->SetCountFreezeInfo(flag != 0);
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterDecodeFrameChangedCallback(VCMDecodeFrameChangedNotify* callback) {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  frame_changed_callback_ = std::make_unique<VCMDecodeFrameChangedCallback>(callback);
  return 0;
}

int32_t VideoCodingModuleImpl::DeregisterDecodeFrameChangedCallback() {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  frame_changed_callback_.reset();
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterDecoderFreezeCallback(VCMDecoderFreezeNotify* callback) {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  freeze_callback_ = std::make_unique<VCMDecoderFreezeCallback>(callback);
  return 0;
}

int32_t VideoCodingModuleImpl::DeregisterDecoderFreezeCallback() {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  freeze_callback_.reset();
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterDecoderPTChangedCallback(VCMDecoderPTChangedNotify* callback) {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  pt_changed_callback_ = std::make_unique<VCMDecoderPTChangedCallback>(callback);
  return 0;
}

int32_t VideoCodingModuleImpl::DeregisterDecoderPTChangedCallback() {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  pt_changed_callback_.reset();
  return 0;
}

uint32_t VideoCodingModuleImpl::ReceiveCodecType() {
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  return has_receive_codec_ ? receive_codec_.codecType : kVideoCodecUnknown;
}

int32_t VideoCodingModuleImpl::DecodedDataInfo(uint32_t width, uint32_t height, uint32_t time_stamp) {
  if (width == 0 || height == 0) {
    VcmLog(VcmLogLevel::kWarning, id_, "[Dec Err]w: %u, h: %u ts: %u decodeAsyn: %d, _VCMCallback: %p", width, height,
           time_stamp, 0, static_cast<void*>(decoded_callback_.receive_callback()));
  } else {
    const uint32_t type = decoder_ != nullptr ? decoder_->codec_type() : kVideoCodecUnknown;
    if (frame_changed_callback_ != nullptr && type != kVideoCodecH264DecHard2 && type != kVideoCodecH265DecHard &&
        (width != decoded_width_ || height != decoded_height_)) {
      frame_changed_callback_->notifyDecodeFrameChanged(static_cast<int32_t>(width), static_cast<int32_t>(height));
    }
    decoded_width_ = width;
    decoded_height_ = height;
  }
  reported_width_ = width;
  reported_height_ = height;
  return 0;
}

int32_t VideoCodingModuleImpl::Deliver(RawImage& image, int64_t render_time_ms) {
  VCMReceiveCallback* receive = decoded_callback_.receive_callback();
  if (receive == nullptr || image._buffer == nullptr || image._length == 0) return 0;
  // The decoder keeps its picture buffer, so the picture is copied into the frame the channel is handed.
  if (render_frame_.VerifyAndAllocate(image._length) != 0) return kVcmNoMemory;
  std::memcpy(render_frame_.Buffer(), image._buffer, image._length);
  render_frame_.SetLength(image._length);
  render_frame_.SetWidth(static_cast<int32_t>(image._width));
  render_frame_.SetHeight(static_cast<int32_t>(image._height));
  render_frame_.SetTimeStamp(image._timeStamp);
  render_frame_.SetRenderTime(render_time_ms);
  render_frame_.stage_word16 = image._orientation;
  render_frame_.SetCaptureTime(static_cast<uint64_t>(image._captureTimeMs));
  return receive->FrameToRender(render_frame_);
}

}  // namespace ovx_engine

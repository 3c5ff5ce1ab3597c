// Send side: the send codec, the encoder it makes and the settings handed on to it.
#include "video_coding/video_coding_impl.h"

#include <algorithm>

#include "system_wrappers/recursive_mutex.h"
#include "video_coding/module/codec_kinds.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {

int32_t VideoCodingModuleImpl::InitializeSender() {
  std::lock_guard<RecursiveMutex> send(send_lock_);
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
  std::lock_guard<RecursiveMutex> send(send_lock_);
  std::lock_guard<RecursiveMutex> config(config_lock_);
  return encoder_ == nullptr ? 0 : encoder_->Reset();
}

int32_t VideoCodingModuleImpl::ConfigEncoder(VideoCodec* codec) {
  VCMGenericEncoder* encoder = nullptr;
  for (;;) {
    std::lock_guard<RecursiveMutex> config(config_lock_);
    VcmLog(VcmLogLevel::kInfo, id_, "ConfigEncoder");
    encoder = database_.SetEncoder(codec, &encoded_callback_, &hard_error_callback_, &motion_callback_);
    if (encoder == nullptr && codec->codecType == kVideoCodecH264Intel) {
      VcmLog(VcmLogLevel::kWarning, id_, "===hardware encoder create failed,now switch to create software encoder!");
      codec->codecType = kVideoCodecH264;
      continue;
    }
    break;
  }
  if (encoder == nullptr) {
    // The database keeps the encoder that ran before, when there was one.
    encoder_ = database_.encoder();
    VcmLog(VcmLogLevel::kError, id_, "Failed to initialize encoder");
    return kVcmEncoderNotCreated;
  }
  encoder_ = encoder;
  if (chr_encoder_params_.encodeOverTimeMs != chr_encoder_applied_.encodeOverTimeMs ||
      chr_encoder_params_.encodeDelayOverTimeMs != chr_encoder_applied_.encodeDelayOverTimeMs) {
    SetEncodeIntervalThreshold(chr_encoder_params_.encodeOverTimeMs);
    if (SelfTimedType(codec->codecType) && encoder->encoder() != nullptr) {
      encoder->encoder()->SetEncodeTimeThreshold(&chr_encoder_params_.encodeDelayOverTimeMs);
    }
    chr_encoder_applied_ = chr_encoder_params_;
  }
  std::lock_guard<RecursiveMutex> send(send_lock_);
  if (!encoder->InternalSource() && encoder->encoder() != nullptr && complexity_qp_ != 0) {
    encoder->encoder()->EnableH264ComplexityControlQP(static_cast<uint32_t>(complexity_qp_));
  }
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterSendCodec(VideoCodec* codec, uint32_t number_of_cores,
                                                 uint32_t max_payload_size) {
  std::lock_guard<RecursiveMutex> send(send_lock_);
  VcmLog(VcmLogLevel::kInfo, id_, "RegisterSendCodec()");
  if (codec == nullptr) return kVcmBadArgument;
  const VCMCodecDataBase::SendRegistration previous = database_.send_registration();
  const int32_t registered = database_.RegisterSendCodec(codec, number_of_cores, max_payload_size);
  if (registered < 0) {
    VcmLog(VcmLogLevel::kError, id_,
           "RegisterSendCodec failed. CodecType: %d numberOfCores: %u maxPayloadSize: %u ret: %d", codec->codecType,
           number_of_cores, max_payload_size, registered);
    return registered;
  }
  if (started_ == 0 && (codec->width == 0 || codec->height == 0)) {
    VcmLog(VcmLogLevel::kInfo, id_, "Encoder is not started,save params");
  } else if (started_ == 0) {
    VcmLog(VcmLogLevel::kInfo, id_, "Encoder is not started,save params");
    // The encoder is made at the start, but settings it cannot be made for are refused now: the start must
    // go on with those taken before. They are tried on the way a running session takes them; a module that
    // had no encoder gives the trial one up again.
    const bool had_encoder = database_.encoder() != nullptr;
    VideoCodec trial = *codec;
    if (const int32_t configured = ConfigEncoder(&trial); configured != 0) {
      database_.RestoreSendRegistration(previous);
      return configured;
    }
    if (!had_encoder) {
      std::lock_guard<RecursiveMutex> config(config_lock_);
      database_.ResetSender();
      encoder_ = nullptr;
      chr_encoder_applied_ = {0xFFFFFFFF, 0xFFFFFFFF};
    }
  } else {
    const uint32_t requested_type = codec->codecType;
    const int32_t configured = ConfigEncoder(codec);
    if (configured != 0) {
      // A started session must not report success without an encoder; the one that ran goes on with the
      // registration it ran with.
      database_.RestoreSendRegistration(previous);
      return configured;
    }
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
  return 0;
}

uint32_t VideoCodingModuleImpl::SendCodec() const {
  std::lock_guard<RecursiveMutex> send(send_lock_);
  return database_.SendCodec();
}

int32_t VideoCodingModuleImpl::SendCodec(VideoCodec* out) const {
  std::lock_guard<RecursiveMutex> send(send_lock_);
  if (out == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "currentSendCodec == NULL");
    return kVcmBadArgument;
  }
  return database_.SendCodec(out);
}

uint32_t VideoCodingModuleImpl::Bitrate() const {
  std::lock_guard<RecursiveMutex> send(send_lock_);
  if (encoder_ == nullptr) {
    VcmLog(VcmLogLevel::kInfo, id_, "failed");
    return 0;
  }
  return encoder_->BitRate();
}

int32_t VideoCodingModuleImpl::RegisterTransportCallback(VCMPacketizationCallback* callback) {
  VcmLog(VcmLogLevel::kInfo, id_, "RegisterTransportCallback()");
  std::lock_guard<RecursiveMutex> send(send_lock_);
  encoded_callback_.SetTransport(callback);
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) {
  VcmLog(VcmLogLevel::kInfo, id_, "RegisterSendStatisticsCallback()");
  std::lock_guard<RecursiveMutex> send(send_lock_);
  send_statistics_ = callback;
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterVideoQMCallback(VCMQMSettingsCallback* callback) {
  std::lock_guard<RecursiveMutex> send(send_lock_);
  resolution_scope_.SetCallback(callback);
  media_.RegisterQMCallback(callback);
  media_.EnableQM(callback != nullptr);
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterProtectionCallback(VCMProtectionCallback* callback) {
  std::lock_guard<RecursiveMutex> send(send_lock_);
  VcmLog(VcmLogLevel::kInfo, id_, "#fec# RegisterProtectionCallback!");
  media_.RegisterProtectionCallback(callback);
  media_.SetEncoderSettingCallback(callback != nullptr ? this : nullptr);
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterHardEncoderErrorCallback(VCMHardEncoderErrorNotify* notify) {
  VcmLog(VcmLogLevel::kInfo, id_, "RegisterHardEncoderErrorCallback:%p", static_cast<void*>(notify));
  std::lock_guard<RecursiveMutex> send(send_lock_);
  hard_error_callback_.SetNotify(notify);
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterMotionCallback(VCMEncoderMotionNotify* notify) {
  VcmLog(VcmLogLevel::kInfo, id_, "RegisterMotionCallback:%p", static_cast<void*>(notify));
  std::lock_guard<RecursiveMutex> send(send_lock_);
  motion_callback_.SetNotify(notify);
  return 0;
}

int32_t VideoCodingModuleImpl::SetChrEncoderParams(const VCMChrEncoderParams* params) {
  if (params == nullptr) return kVcmBadArgument;
  std::lock_guard<RecursiveMutex> send(send_lock_);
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
  std::lock_guard<RecursiveMutex> send(send_lock_);
  if (encoder_ != nullptr && encoder_->encoder() != nullptr) encoder_->encoder()->GetMotionInfo(a, b);
  return 0;
}

int32_t VideoCodingModuleImpl::SetSessionStarting(int32_t starting) {
  VcmLog(VcmLogLevel::kInfo, id_, "isStarting:%d _channelType:%d", starting, channel_type_);
  if (channel_type_ != kVcmSendChannel) return kVcmError;
  started_ = starting;
  if (starting == 0) return 0;
  std::lock_guard<RecursiveMutex> send(send_lock_);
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
  std::lock_guard<RecursiveMutex> send(send_lock_);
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
  std::lock_guard<RecursiveMutex> send(send_lock_);
  if (encoder_ == nullptr || encoder_->encoder() == nullptr) return kVcmError;
  if (encoder_->InternalSource()) return 0;
  return encoder_->encoder()->EnableH264ComplexityControlQP(static_cast<uint32_t>(value));
}

int32_t VideoCodingModuleImpl::SetDataConfFlag(int32_t flag) {
  data_conf_flag_ = flag;
  return 0;
}

int32_t VideoCodingModuleImpl::ReleaseEncoder() {
  std::lock_guard<RecursiveMutex> send(send_lock_);
  if (VCMGenericEncoder* encoder = database_.encoder()) encoder->Release();
  return 0;
}

int32_t VideoCodingModuleImpl::SetEncoderOption(int32_t value) {
  std::lock_guard<RecursiveMutex> send(send_lock_);
  if (encoder_ != nullptr && encoder_->encoder() != nullptr) encoder_->encoder()->SetEncoderOption(value);
  return 0;
}

int32_t VideoCodingModuleImpl::ResetEncoderOption() {
  std::lock_guard<RecursiveMutex> send(send_lock_);
  if (encoder_ != nullptr && encoder_->encoder() != nullptr) encoder_->encoder()->ResetEncoderOption();
  return 0;
}

int32_t VideoCodingModuleImpl::SetExternalStreamCtrl(int32_t flag) {
  external_stream_ctrl_ = flag;
  return 0;
}

int32_t VideoCodingModuleImpl::SetLtrfInfo(uint32_t time_stamp, uint32_t rtt_ms, uint8_t use, uint16_t* mark_interval) {
  std::lock_guard<RecursiveMutex> send(send_lock_);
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

}  // namespace ovx_engine

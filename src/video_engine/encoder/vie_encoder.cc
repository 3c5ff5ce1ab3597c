#include "video_engine/encoder/vie_encoder.h"

#include <vector>

#include "video_coding/video_coding.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {

ViEEncoder::ViEEncoder(int32_t engine_id, int32_t channel_id, int32_t number_of_cores, Clock& clock,
                       ViEChannel* channel)
    : engine_id_(engine_id), channel_id_(channel_id), channel_(channel) {
  VIE_LOG(kInfo, TraceId(), "(engineId: %d) 0x%p - Constructor", engine_id, static_cast<void*>(this));
}

ViEEncoder::~ViEEncoder() {
  VIE_LOG(kInfo, TraceId(), "ViEEncoder Destructor 0x%p, engineId: %d", static_cast<void*>(this), engine_id_);
}

int32_t ViEEncoder::TraceId() const { return ViETraceId(engine_id_, channel_id_); }

int32_t ViEEncoder::SendKeyFrame() {
  VIE_LOG(kInfo, TraceId(), "SendKeyFrame()");
  // Key-frame requests come from transport callbacks that hold the transport's locks; the request is taken
  // up by the next picture on the encoding side instead of waiting for the coding lock here.
  key_frame_requested_.store(true);
  return 0;
}

void ViEEncoder::SetCodingModule(std::unique_ptr<EncoderCoding> coding) {
  std::lock_guard lock(coding_lock_);
  coding_ = std::move(coding);
}

void ViEEncoder::DeliverFrame(int32_t, const Picture& picture, int32_t*) {
  if (paused_.load()) return;
  frames_delivered_.fetch_add(1);
  std::lock_guard lock(coding_lock_);
  const Picture* input = &picture;
  if (!input_hook_.Empty() || !input_pre_record_.Empty()) {
    // The hooks may change the picture, so they get a copy of their own.
    hooked_.CopyFrom(picture);
    RunPictureHook(input_hook_, hooked_, kHookRawI420, hook_scratch_);
    RunPictureHook(input_pre_record_, hooked_, kHookRawI420, hook_scratch_);
    input = &hooked_;
  }
  if (!coding_) return;
  if (key_frame_requested_.exchange(false)) coding_->RequestKeyFrame();
  ApplyPendingSettings();
  coding_->Encode(*input);
}

void ViEEncoder::ApplyPendingSettings() {
  PendingSettings settings;
  {
    std::lock_guard lock(settings_lock_);
    if (!pending_settings_) return;
    settings = *pending_settings_;
    pending_settings_.reset();
  }
  VideoCodingModule* module = coding_->module();
  if (module == nullptr) return;
  VideoCodec codec;
  if (module->SendCodec(&codec) != 0) return;
  if (settings.bitrate_kbps != 0) codec.startBitrate = settings.bitrate_kbps;
  if (settings.frame_rate != 0 && settings.frame_rate <= 0xFF)
    codec.maxFramerate = static_cast<uint8_t>(settings.frame_rate);
  if (settings.width != 0 && settings.height != 0 && settings.width <= 0xFFFF && settings.height <= 0xFFFF) {
    codec.width = static_cast<uint16_t>(settings.width);
    codec.height = static_cast<uint16_t>(settings.height);
  }
  if (module->SetSendCodec(&codec) == 0) {
    std::lock_guard lock(settings_lock_);
    cached_codec_ = codec;
  }
}

int32_t ViEEncoder::StopEncoding() {
  std::lock_guard lock(coding_lock_);
  return coding_ ? coding_->StopEncoding() : 0;
}

int32_t ViEEncoder::SetEncoder(const VideoCodec& codec) {
  VIE_LOG(kInfo, TraceId(), "CodecType: %u, width: %u, height: %u, FPS: %u", codec.codecType, codec.width, codec.height,
          codec.maxFramerate);
  std::lock_guard lock(coding_lock_);
  if (!coding_) return -1;
  VideoCodec copy = codec;
  if (coding_->RegisterSendCodec(copy) != 0) {
    VIE_LOG(kError, TraceId(), "Could not register send codec");
    return -1;
  }
  std::lock_guard settings(settings_lock_);
  cached_codec_ = copy;
  return 0;
}

int32_t ViEEncoder::GetEncoder(VideoCodec& codec) {
  std::lock_guard lock(coding_lock_);
  if (!coding_) return 0;
  const int32_t result = coding_->SendCodec(codec);
  if (result == -7) {
    VIE_LOG(kWarning, TraceId(), "encoder has not created!");
    return 0;
  }
  if (result != 0) {
    VIE_LOG(kError, TraceId(), "Could not get VCM send codec");
    return -1;
  }
  return 0;
}

int32_t ViEEncoder::SetEncoderCb(uint32_t bitrate_kbps, uint32_t frame_rate, uint32_t width, uint32_t height) {
  std::lock_guard lock(settings_lock_);
  if (!cached_codec_) return -1;
  pending_settings_ = PendingSettings{bitrate_kbps, frame_rate, width, height};
  return 0;
}

bool ViEEncoder::CachedCodec(VideoCodec& codec) const {
  std::lock_guard lock(settings_lock_);
  if (!cached_codec_) return false;
  codec = *cached_codec_;
  return true;
}

void ViEEncoder::Pause() { paused_.store(true); }
void ViEEncoder::Restart() { paused_.store(false); }

void ViEEncoder::AttachChannel(ViEChannel* channel, ChannelTransport* transport) {
  std::lock_guard lock(channel_lock_);
  channel_ = channel;
  transport_ = transport;
}

void ViEEncoder::DetachChannel(const ViEChannel* channel) {
  std::lock_guard lock(channel_lock_);
  if (channel_ != channel) return;
  channel_ = nullptr;
  transport_ = nullptr;
}

ViEChannel* ViEEncoder::channel() const {
  std::lock_guard lock(channel_lock_);
  return channel_;
}

void ViEEncoder::InitRecordParams(void* params) {
  std::lock_guard lock(record_lock_);
  record_params_ = params;
}

int32_t ViEEncoder::StartRecord(bool external_source) {
  std::lock_guard lock(record_lock_);
  // An external source is recorded into the record the application set up; without one there is nothing to
  // write into.
  if (external_source && record_params_ == nullptr) return -1;
  record_external_ = external_source;
  record_state_ = RecordState::kRecording;
  wait_for_key_frame_ = true;
  return 0;
}

void ViEEncoder::PauseRecord() {
  std::lock_guard lock(record_lock_);
  record_state_ = RecordState::kPaused;
}

void ViEEncoder::StopRecord() {
  std::lock_guard lock(record_lock_);
  record_state_ = RecordState::kStopped;
  wait_for_key_frame_ = false;
}

RecordState ViEEncoder::record_state() const {
  std::lock_guard lock(record_lock_);
  return record_state_;
}

bool ViEEncoder::DropNextFrame() {
  std::lock_guard lock(channel_lock_);
  return transport_ != nullptr && transport_->DropNextFrame();
}

int32_t ViEEncoder::SendData(const uint8_t* data, uint32_t length, const EncodedFrameInfo& frame) {
  if (data == nullptr || length == 0) return -1;
  // The output hooks may shorten the frame in a copy of their own; the coding module's buffer stays intact.
  std::vector<uint8_t> hooked;
  if (!output_hook_.Empty() || !output_pre_record_.Empty()) {
    hooked.assign(data, data + length);
    DataHookFrameInfo info;
    info.raw_video_type = kHookRawCoded;
    info.codec_type = 0;
    info.width = frame.width;
    info.height = frame.height;
    info.data = hooked.data();
    info.buffer_size = length;
    info.length = length;
    if (auto result = output_hook_.Run(info)) length = result->length;
    info.length = length;
    output_pre_record_.Run(info);
    data = hooked.data();
  }
  std::lock_guard lock(channel_lock_);
  if (transport_ == nullptr) return -1;
  bool drop = false;
  const int32_t result = transport_->PutFrame(data, length, frame, drop);
  if (result == 0) frames_sent_.fetch_add(1);
  // The frame's packets wait in the transport for the channel's sending thread.
  if (channel_ != nullptr) channel_->sender().work_signal().Notify();
  return result;
}

}  // namespace ovx_engine

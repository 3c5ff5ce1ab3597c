#include "video_engine/encoder/vie_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "media_file/stream_memory_record.h"
#include "netate/netate.h"
#include "video_coding/codec_database.h"
#include "video_coding/codec_interface.h"
#include "video_coding/video_coding.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {
constexpr int64_t kRtpClockPerMs = 90;
// Repeat mode sends its picture this often (and advances its time stamp by only 90: peers rely on it).
constexpr uint32_t kRepeatIntervalMs = 50;
}  // namespace

ViEEncoder::ViEEncoder(int32_t engine_id, int32_t channel_id, int32_t number_of_cores, Clock& clock,
                       ViEChannel* channel)
    : engine_id_(engine_id),
      channel_id_(channel_id),
      clock_(clock),
      channel_(channel),
      selector_(clock),
      processing_(VideoProcessingModule::Create(ViETraceId(engine_id, channel_id), true, clock)),
      notifications_(ViETraceId(engine_id, channel_id)) {
  VIE_LOG(kInfo, TraceId(), "(engineId: %d) 0x%p - Constructor", engine_id, static_cast<void*>(this));
}

ViEEncoder::~ViEEncoder() {
  VIE_LOG(kInfo, TraceId(), "ViEEncoder Destructor 0x%p, engineId: %d", static_cast<void*>(this), engine_id_);
  StopRepeatThread();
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

void ViEEncoder::DeliverFrame(int32_t, const VideoFrame& picture, int32_t* motion_slot) {
  if (!need_to_encode_.load() || stopped_.load() || paused_.load()) return;
  frames_delivered_.fetch_add(1);
  std::lock_guard lock(coding_lock_);
  if (!coding_) return;
  const uint32_t time_stamp = static_cast<uint32_t>(picture.RenderTimeMs() * kRtpClockPerMs);
  const int64_t start = clock_.NowMs();
  const VideoFrame* answer = nullptr;
  const int32_t result = processing_->PreprocessFrame(&picture, &answer, resize_mode_.load());
  const int64_t elapsed = clock_.NowMs() - start;
  CountPreprocessTime(elapsed);
  if (result == 1) {
    VIE_LOG(kInfo, -1, "id(%d) drop", channel_id_);
    return;
  }
  if (result != 0) {
    VIE_LOG(kError, TraceId(), "Error preprocessing id(%d) frame %u, ret  [%d]", channel_id_, time_stamp, result);
    return;
  }
  if (answer == nullptr) {
    VIE_LOG(kError, TraceId(), "err: decimatedFrame == NULL");
    return;
  }
  if (elapsed > 10) {
    VIE_LOG(kInfo, 0, "[encPro_time]id(%d) difftime(%lld) ts(%lu)", channel_id_, static_cast<long long>(elapsed),
            static_cast<unsigned long>(time_stamp));
  }
  // A picture passed through untouched belongs to the capturer and its other sinks, and is handed on read-only.
  // The hooks may change pixels in place, so they get a copy; without hooks the encoder shows the picture's
  // pixels under a description of its own, which it stamps. Any other answer is the processing module's
  // working frame, the encoder's to stamp and change.
  const bool hooks = !input_hook_.Empty() || !input_pre_record_.Empty();
  std::optional<PictureView> lent;
  VideoFrame* processed = nullptr;
  if (answer != &picture) {
    processed = processing_->WorkingFrame();
  } else if (hooks) {
    CopyPicture(passed_, picture);
    processed = &passed_;
  } else {
    processed = &lent.emplace(picture).frame();
  }
  processed->SetTimeStamp(time_stamp);
  processed->SetRenderTime(picture.RenderTimeMs());
  processed->stage_word16 = picture.stage_word16;
  processed->SetRawVideoType(0);
  // The hooks work on the processing module's own picture or the copy; a lent one is never shown to them.
  if (!lent) {
    // The input hook may change the picture in place, its size and length included, within the buffer.
    if (std::optional<HookResult> hooked = RunPictureHook(input_hook_, *processed, kHookRawI420, hook_scratch_)) {
      processed->SetLength(hooked->length);
      processed->SetWidth(static_cast<int32_t>(hooked->width));
      processed->SetHeight(static_cast<int32_t>(hooked->height));
    }
    RunPictureHook(input_pre_record_, *processed, kHookRawI420, hook_scratch_);
  }
  AddMotion(*processed, motion_slot);
  if (repeat_mode_.load()) {
    // Only the first picture after the start is kept; the repeat thread sends it.
    if (!frame_stored_.load()) {
      CopyPicture(stored_, *processed);
      if (stored_.Length() != 0) frame_stored_.store(true);
    }
    return;
  }
  if (picture.CaptureTimeMs() != 0) {
    const int64_t now = clock_.NowMs();
    capture_to_encode_ms_.store(static_cast<int32_t>(now - static_cast<int64_t>(picture.CaptureTimeMs())));
    processed->SetCaptureTime(static_cast<uint64_t>(now));
  } else {
    processed->SetCaptureTime(0);
  }
  EncodeProcessed(*processed);
}

void ViEEncoder::RegisterControlVideoSourceCB(ControlVideoSourceCallback* callback) {
  std::lock_guard lock(coding_lock_);
  processing_->RegisterControlVideoSourceCB(callback);
}

void ViEEncoder::ProviderDestroyed(int32_t) { RegisterControlVideoSourceCB(nullptr); }

int32_t ViEEncoder::GetPreferedFrameSettings(uint32_t& width, uint32_t& height, uint32_t& frame_rate) {
  // Asked by the source under its provider lock: the codec as last set answers, without the coding lock.
  VideoCodec codec;
  if (!CachedCodec(codec)) {
    VIE_LOG(kError, TraceId(), "Could not get VCM send codec");
    return -1;
  }
  width = codec.width;
  height = codec.height;
  frame_rate = codec.maxFramerate;
  return 0;
}

std::optional<uint32_t> ViEEncoder::SendDataType() const {
  std::lock_guard lock(settings_lock_);
  if (!cached_codec_) return std::nullopt;
  return cached_codec_->dataType;
}

void ViEEncoder::DeliverTextureFrame(int32_t, const CaptureTextureFrame& frame, int32_t*) {
  if (!need_to_encode_.load() || stopped_.load()) return;
  if (SendDataType() != kVideoCodecDataTexture) {
    VIE_LOG(kError, TraceId(), "codec.dataType != kVideoCodecDataTexture");
    return;
  }
  if (paused_.load()) return;
  frames_delivered_.fetch_add(1);
  const uint32_t time_stamp = static_cast<uint32_t>(frame.render_time_ms * kRtpClockPerMs);
  // Texture words: handle, texture id, format flag, width, height, texture parameter.
  TextureFrame in;
  in.texture = frame.words[1];
  in.handle = frame.words[0];
  in.width = frame.words[3];
  in.height = frame.words[4];
  TextureFrame sized;
  std::lock_guard lock(coding_lock_);
  if (!coding_) return;
  const int32_t result = processing_->PreprocessTextureFrame(&in, &sized);
  if (result == 1) return;  // dropped by the decimator
  if (result != 0) {
    VIE_LOG(kError, TraceId(), "Error preprocessing id(%d) texture %u, ret  [%d]", channel_id_, time_stamp, result);
    return;
  }
  VideoTextureFrame texture;
  texture.handle = static_cast<uint32_t>(frame.words[0]);
  texture.sharedHandle = static_cast<uint32_t>(frame.words[1]);
  texture.format = static_cast<uint32_t>(frame.words[2]);
  texture.width = static_cast<uint32_t>(sized.width);
  texture.height = static_cast<uint32_t>(sized.height);
  texture.subresource = static_cast<uint32_t>(frame.words[5]);
  texture.timeStamp = time_stamp;
  RequestPendingKeyFrame();
  ApplyPendingSettings();
  if (coding_->EncodeTexture(texture) != 0) VIE_LOG(kError, TraceId(), "Error encoding frame");
}

void ViEEncoder::DeliverCodedFrame(int32_t, const CodedFrameHolder& frame) {
  if (!need_to_encode_.load() || stopped_.load() || SendDataType() != kVideoCodecDataCoded || paused_.load()) {
    return;
  }
  if (frame.data.empty()) return;
  // The coding module may keep what it is given for the call only: it gets a copy of its own.
  std::vector<uint8_t> copy(frame.data);
  const auto length = static_cast<uint32_t>(copy.size());
  EncodedImage image(copy.data(), length, length);
  image._width = frame.width;
  image._height = frame.height;
  image._timeStamp = frame.time_stamp;
  image._frameType = frame.frame_type == kCodedKeyFrame ? kEncKeyFrame : kEncDeltaFrame;
  image._completeFrame = 1;
  std::lock_guard lock(coding_lock_);
  if (!coding_) return;
  // Key frames asked for since the last frame reach the coding module here too, which hands the request on
  // with the frame to the source that codes.
  RequestPendingKeyFrame();
  if (coding_->EncodeCoded(image) != 0) VIE_LOG(kError, TraceId(), "Error encoding frame");
}

void ViEEncoder::AddMotion(const VideoFrame& picture, int32_t* motion_slot) {
  if (motion_slot == nullptr || !motion_detect_.load()) return;
  if (*motion_slot == -1) {
    *motion_slot = motion_.MotionAnalyze(picture, [&](double& a, double& b) {
      if (VideoCodingModule* module = coding_->module()) module->GetEncoderMotionInfo(&a, &b);
    });
  }
  std::lock_guard lock(channel_lock_);
  if (transport_ != nullptr) transport_->AddMotionValue(static_cast<uint32_t>(*motion_slot));
}

void ViEEncoder::RequestPendingKeyFrame() {
  // Both flags are taken: a resync key frame also answers a plain request.
  const bool requested = key_frame_requested_.exchange(false);
  if (resync_requested_.exchange(false)) {
    coding_->RequestResyncKeyFrame();
  } else if (requested) {
    coding_->RequestKeyFrame();
  }
}

void ViEEncoder::EncodeProcessed(const VideoFrame& picture) {
  RequestPendingKeyFrame();
  ApplyPendingSettings();
  if (coding_->Encode(picture) != 0) VIE_LOG(kError, TraceId(), "Error encoding frame %u", picture.TimeStamp());
}

int32_t ViEEncoder::StartDeliverLastFrame() {
  std::lock_guard lock(repeat_lock_);
  if (repeat_thread_) {
    VIE_LOG(kInfo, 0, "ViEDeliverLastFrameThread already started");
    return 0;
  }
  repeat_thread_ = std::make_unique<ThreadWrapper>([this] { return RepeatDeliverLastFrameProcess(); }, kLowPriority,
                                                   "ViEDeliverLastFrameThread");
  frame_stored_.store(false);
  repeat_mode_.store(true);
  uint32_t thread_id = 0;
  if (!repeat_thread_->Start(thread_id)) {
    repeat_mode_.store(false);
    repeat_thread_.reset();
    VIE_LOG(kError, 0, "deliver last frame thread start failed!!!");
    return -1;
  }
  VIE_LOG(kInfo, 0, "deliver last frame thread started: 0x%x", thread_id);
  return 0;
}

bool ViEEncoder::RepeatDeliverLastFrameProcess() {
  repeat_wake_.Wait(kRepeatIntervalMs);
  if (!repeat_mode_.load() || !frame_stored_.load() || stopped_.load()) return true;
  std::lock_guard lock(coding_lock_);
  if (!coding_) return true;
  stored_.SetRenderTime(stored_.RenderTimeMs() + 1);
  stored_.SetTimeStamp(static_cast<uint32_t>(stored_.RenderTimeMs() * kRtpClockPerMs));
  if (coding_->Encode(stored_) == 0) {
    VIE_LOG(kInfo, 0, "renderTimeStamp:%lld", static_cast<long long>(stored_.RenderTimeMs()));
  } else {
    VIE_LOG(kError, TraceId(), "Error encoding frame %u", stored_.TimeStamp());
  }
  return true;
}

void ViEEncoder::StopRepeatThread() {
  std::unique_ptr<ThreadWrapper> thread;
  {
    std::lock_guard lock(repeat_lock_);
    thread = std::move(repeat_thread_);
    repeat_mode_.store(false);
  }
  if (thread) {
    thread->SetNotAlive();
    repeat_wake_.Set();
    thread->Stop();
    VIE_LOG(kInfo, 0, "success to stop ViEDeliverLastFrameThread");
  }
  frame_stored_.store(false);
}

void ViEEncoder::CountPreprocessTime(int64_t elapsed_ms) {
  const uint64_t elapsed = elapsed_ms > 0 ? static_cast<uint64_t>(elapsed_ms) : 0;
  std::lock_guard lock(timing_lock_);
  if (elapsed > timing_.maximum_ms) timing_.maximum_ms = static_cast<uint16_t>(std::min<uint64_t>(elapsed, 0xFFFF));
  preprocess_sum_ms_ += elapsed;
  timing_.count += 1;
  timing_.average_ms = static_cast<uint16_t>(preprocess_sum_ms_ / timing_.count);
}

ViEEncoder::PreprocessTiming ViEEncoder::preprocess_timing() const {
  std::lock_guard lock(timing_lock_);
  return timing_;
}

void ViEEncoder::GetChrEncoderStatistics(ChrEncoderStatistics& stats) {
  stats.frames_delivered = frames_delivered_.load();
  const PreprocessTiming timing = preprocess_timing();
  stats.preprocess_avg_ms = timing.average_ms;
  stats.preprocess_max_ms = timing.maximum_ms;
  stats.capture_to_encode_ms = static_cast<uint32_t>(capture_to_encode_ms_.load());
  VideoCodec codec;
  const bool have_codec = CachedCodec(codec);
  std::lock_guard lock(coding_lock_);
  VideoCodingModule* module = coding_ ? coding_->module() : nullptr;
  if (module == nullptr) return;
  EncoderStatistics coded;
  if (module->GetChrEncoderStatistics(&coded) == 0) {
    stats.encode_width = coded.imageWidth;
    stats.encode_height = coded.imageHeight;
    stats.frames_encoded = static_cast<uint32_t>(coded.encFrameCounts);
    stats.key_frames = coded.sndFirFrameCount;
    stats.frame_rate = coded.inputFrameRate;
    stats.max_encode_delay_ms = coded.maxEncodeDelay;
    stats.min_encode_delay_ms = coded.minEncodeDelay;
    stats.mean_encode_delay_ms = coded.meanEncodeDelay;
    stats.current_encode_delay_ms = coded.currentEncodeDelay;
    stats.encode_over_time = coded.encOverTimeCnt;
    stats.encode_delay_over_time = coded.encDelayOverTimeCnt;
    stats.frames_after_preprocess = coded.framesAdded;
  }
  int32_t current_kbps = 0;
  module->GetEncoderBitrate(&current_kbps);
  stats.current_bitrate_kbps = static_cast<uint32_t>(std::max(current_kbps, 0));
  stats.bit_rate_kbps = stats.current_bitrate_kbps;
  if (have_codec) {
    stats.max_bitrate_kbps = codec.maxBitrate;
    stats.min_bitrate_kbps = std::min(codec.minBitrate, stats.current_bitrate_kbps);
  }
}

int32_t ViEEncoder::GetCurCodecType() {
  int32_t codec_type = kVideoCodecUnknown;
  WithModule([&](VideoCodingModule& m) { return m.GetLastEncodedCodecType(&codec_type); }, 0);
  // Stand-in coders without a coding module report the screen-content type once they have sent, as callers
  // expect of any software frame.
  if (codec_type == static_cast<int32_t>(kVideoCodecUnknown) && frames_sent() != 0) codec_type = 6;
  return codec_type;
}

void ViEEncoder::SetEnable16BitCrop(bool enable) {
  std::lock_guard lock(coding_lock_);
  processing_->SetEnable16BitCrop(enable);
}

int32_t ViEEncoder::SetImageScaleType(int32_t mode) {
  std::lock_guard lock(coding_lock_);
  processing_->SetResamplingMode(mode);
  return 0;
}

void ViEEncoder::SetUpResampleCallback(ViEUpResample* callback) {
  std::lock_guard lock(coding_lock_);
  if (callback == nullptr) {
    processing_->SetUpResampleCallback(nullptr);
  } else {
    processing_->SetUpResampleCallback([callback] { callback->OnUpResample(1); });
  }
}

void ViEEncoder::ApplyPendingSettings() {
  PendingSettings settings;
  {
    std::lock_guard lock(settings_lock_);
    if (!pending_settings_) return;
    settings = *pending_settings_;
    pending_settings_.reset();
  }
  // Chosen for a codec or a ladder that has been replaced since.
  if (settings.generation != choice_generation_.load()) return;
  VideoCodingModule* module = coding_->module();
  if (module == nullptr) return;
  VideoCodec codec;
  if (module->SendCodec(&codec) != 0) return;
  // The coding module takes the new rate from the send rate field. The network may offer more than the
  // application allows the encoder (the KRTP stream starts from its own default): the codec's maximum holds.
  if (settings.bitrate_kbps != 0) {
    const uint32_t rate =
        codec.maxBitrate != 0 ? std::min(settings.bitrate_kbps, codec.maxBitrate) : settings.bitrate_kbps;
    codec.startBitrate = codec.sendBitrate = rate;
  }
  if (settings.frame_rate != 0 && settings.frame_rate <= 0xFF)
    codec.maxFramerate = static_cast<uint8_t>(settings.frame_rate);
  if (settings.width != 0 && settings.height != 0 && settings.width <= 0xFFFF && settings.height <= 0xFFFF) {
    codec.width = static_cast<uint16_t>(settings.width);
    codec.height = static_cast<uint16_t>(settings.height);
  }
  if (module->SetSendCodec(&codec) == 0) {
    processing_->SetTargetResolution(codec.width, codec.height, codec.maxFramerate);
    std::lock_guard lock(settings_lock_);
    cached_codec_ = codec;
  }
}

int32_t ViEEncoder::StopEncoding() {
  // The repeat thread encodes under the coding lock: it is stopped first.
  StopRepeatThread();
  std::lock_guard lock(coding_lock_);
  return coding_ ? coding_->StopEncoding() : 0;
}

void ViEEncoder::SetChrEncoderParams(const ChrEncoderParams& params) {
  VCMChrEncoderParams record;
  record.encodeOverTimeMs = params.encode_over_time_ms;
  record.encodeDelayOverTimeMs = params.encode_delay_over_time_ms;
  WithModule([&](VideoCodingModule& module) { return module.SetChrEncoderParams(&record); }, 0);
}

int32_t ViEEncoder::SetEncoder(const VideoCodec& codec) {
  VIE_LOG(kInfo, TraceId(), "CodecType: %u, width: %u, height: %u, FPS: %u", codec.codecType, codec.width, codec.height,
          codec.maxFramerate);
  std::lock_guard lock(coding_lock_);
  if (!coding_) return -1;
  VideoCodingModule* module = coding_->module();
  // The coding module may encode a smaller picture than the codec's (its resolution ladder): the processing
  // module resamples to that size.
  auto encode_size = [module](const VideoCodec& c, uint32_t& width, uint32_t& height) {
    width = c.width, height = c.height;
    if (module != nullptr) module->GetEncResizeResolution(c.width, c.height, 1, &width, &height);
    if (width == 0 || height == 0) width = c.width, height = c.height;
  };
  auto apply = [&](const VideoCodec& c) {
    processing_->EnableMirrorLeftRight(c.bMirrorY != 0);
    processing_->SetResampleFlag(static_cast<int32_t>(c.bExternalResample));
    external_resample_ = c.bExternalResample != 0;
    if (module != nullptr) module->SetExternalStreamCtrl(static_cast<int32_t>(c.bExternalStreamCtrl));
  };
  // Settings the coding module refuses leave its running encoder as it was: so must they leave the pre-processing
  // that feeds it.
  std::optional<VideoCodec> previous;
  {
    std::lock_guard settings(settings_lock_);
    previous = cached_codec_;
  }
  auto restore = [&] {
    if (!previous) return;
    apply(*previous);
    uint32_t width = 0, height = 0;
    encode_size(*previous, width, height);
    processing_->SetTargetResolution(width, height, previous->maxFramerate);
  };
  if (processing_->SetTargetResolution(codec.width, codec.height, codec.maxFramerate) != 0) {
    VIE_LOG(kError, TraceId(), "Could not set VPM target dimensions");
    restore();
    return -1;
  }
  apply(codec);
  VideoCodec copy = codec;
  if (coding_->RegisterSendCodec(copy) != 0) {
    VIE_LOG(kError, TraceId(), "Could not register send codec");
    restore();
    return -1;
  }
  uint32_t width = 0, height = 0;
  encode_size(copy, width, height);
  if (processing_->SetTargetResolution(width, height, copy.maxFramerate) != 0) {
    VIE_LOG(kError, TraceId(), "Could not set VPM target dimensions. width: %d height: %d maxFramerate: %d",
            static_cast<int>(width), static_cast<int>(height), static_cast<int>(copy.maxFramerate));
    return -1;
  }
  processing_->SetTargetCodecType(static_cast<int32_t>(copy.codecType));
  // Hardware H.264 encoding grades motion with the pre-analyser, made for the size the encoder codes.
  if (copy.codecType == kVideoCodecH264Intel && VCMCodecDataBase::IsSupportHardCodecWindows() != 0) {
    motion_.Rebuild(width, height);
  }
  codec_frame_rate_.store(copy.maxFramerate);
  std::lock_guard settings(settings_lock_);
  cached_codec_ = copy;
  // A size or rate chosen for the codec before this one is not for this one.
  pending_settings_.reset();
  choice_generation_.fetch_add(1);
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

uint32_t EncoderRateAfterOverhead(uint32_t bitrate_kbps, uint32_t packet_rate, bool header_extension,
                                  ChannelDataType send_mode) {
  constexpr uint32_t kMinBitrateKbps = 16;
  const uint64_t packets = send_mode == ChannelDataType::kRtcpOnly ? 0 : packet_rate;
  const uint64_t overhead_kbps = packets * (header_extension ? 224 : 96) / 1000;
  const uint64_t deduction = std::min<uint64_t>(overhead_kbps, uint64_t{bitrate_kbps} * 20 / 100);
  return std::max<uint32_t>(static_cast<uint32_t>(bitrate_kbps - deduction), kMinBitrateKbps);
}

int32_t ViEEncoder::SetEncoderCb(uint32_t bitrate_kbps, uint32_t frame_rate, uint32_t width, uint32_t height,
                                 uint32_t packet_rate) {
  return SetPendingSettings(bitrate_kbps, frame_rate, width, height, packet_rate, choice_generation_.load());
}

int32_t ViEEncoder::SetPendingSettings(uint32_t bitrate_kbps, uint32_t frame_rate, uint32_t width, uint32_t height,
                                       uint32_t packet_rate, uint64_t generation) {
  VIE_LOG(kInfo, TraceId(), "width: %u, height: %u, bitRate: %u, FPS: %u", width, height, bitrate_kbps, frame_rate);
  const uint32_t rate = EncoderRateAfterOverhead(bitrate_kbps, packet_rate, rtp_extension_.load(),
                                                 static_cast<ChannelDataType>(send_mode_.load()));
  std::lock_guard lock(settings_lock_);
  if (!cached_codec_) return -1;
  pending_settings_ = PendingSettings{rate, frame_rate, width, height, generation};
  return 0;
}

void ViEEncoder::SetScope(const OVX_V_NetATE_SEND_PARAMS_STRU& params) {
  VIE_LOG(kDebug, TraceId(), "SetScope width:%u height:%u", params.uiWidth, params.uiHeight);
  const int count = static_cast<int>(std::min<uint32_t>(params.uiResolutionLevel, SelectResolution::kMaxRungs));
  std::array<ResolutionRung, SelectResolution::kMaxRungs> rungs{};
  for (int i = 0; i < count; ++i) {
    const auto& level = params.stResolutionArch[i];
    VIE_LOG(kDebug, TraceId(), "%d streamBitrate: %u %u %u %u %u %u", i, level.uiWidth, level.uiHeight,
            level.uiMinFrameRate, level.uiMaxFrameRate, level.uiMinQmRate, level.uiMaxQmRate);
    rungs[i] = ResolutionRung{level.uiWidth,        level.uiHeight,    level.uiMinFrameRate,
                              level.uiMaxFrameRate, level.uiMinQmRate, level.uiMaxQmRate};
  }
  std::lock_guard lock(selector_lock_);
  selector_.SetScope(params.uiWidth, params.uiHeight, rungs.data(), count);
  // Entries chosen from the ladder before are not this ladder's.
  choice_generation_.fetch_add(1);
}

void ViEEncoder::SetSelectorCodec(uint32_t codec_type) {
  std::lock_guard lock(selector_lock_);
  selector_.SetH265(IsH265Type(codec_type));
  selector_.SetStepDown(0);
}

std::pair<bool, uint32_t> ViEEncoder::selector_flags() {
  std::lock_guard lock(selector_lock_);
  return {selector_.h265(), selector_.step_down()};
}

void ViEEncoder::JudgeNeedToDeliverFrameToEncode(uint32_t bitrate_kbps) {
  const bool encode = bitrate_kbps != 0;
  if (!need_to_encode_.exchange(encode) && encode) {
    VIE_LOG(kInfo, TraceId(), "Recover deliver frame to encode channelId(%d)", channel_id_);
    SendKeyFrame();
  }
}

int32_t ViEEncoder::SetBitrate(uint32_t bitrate_kbps, uint32_t packet_rate) {
  // The encoder never codes above the codec's maximum, however much the stream offers: the ladder chooses for
  // the rate the encoder gets.
  {
    std::lock_guard lock(settings_lock_);
    if (cached_codec_ && cached_codec_->maxBitrate != 0)
      bitrate_kbps = std::min(bitrate_kbps, cached_codec_->maxBitrate);
  }
  ResolutionChoice choice;
  uint64_t generation = 0;
  {
    // The entry's highest rate caps the rate from here on.
    std::lock_guard lock(selector_lock_);
    choice = selector_.SelectByBitrate(&bitrate_kbps, false);
    generation = choice_generation_.load();
  }
  // The pictures come at the codec's frame rate at most: an encoder told more would spread its rate over
  // pictures that never come.
  if (const uint32_t asked = codec_frame_rate_.load(); asked != 0 && choice.frameRate > asked) {
    choice.frameRate = asked;
  }
  selected_frame_rate_.store(choice.frameRate);
  JudgeNeedToDeliverFrameToEncode(bitrate_kbps);
  VIE_LOG(kInfo, TraceId(), "output sendBitrate:%u height:%u width:%u maxFramerate:%u _needToEncode:%d", bitrate_kbps,
          choice.height, choice.width, choice.frameRate, bitrate_kbps != 0 ? 1 : 0);
  return SetPendingSettings(bitrate_kbps, choice.frameRate & 0xFF, choice.width & 0xFFFF, choice.height & 0xFFFF,
                            packet_rate, generation);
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

ViEChannel* ViEEncoder::channel() const { return channel_.load(); }

void ViEEncoder::InitRecordParams(StreamMemoryRecord* record) {
  std::lock_guard lock(record_lock_);
  record_ = record;
}

int32_t ViEEncoder::StartRecord(bool external_source) {
  std::lock_guard lock(record_lock_);
  // Nothing can fill a record of an external source, so such a recording would stay empty.
  if (external_source) return -1;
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

bool ViEEncoder::GetDropNextFrame() {
  std::lock_guard lock(channel_lock_);
  return transport_ != nullptr && transport_->DropNextFrame();
}

bool ViEEncoder::DropFrameByBitrate(uint32_t now_ms, uint32_t frame_interval_ms) {
  std::lock_guard lock(channel_lock_);
  return transport_ != nullptr && transport_->DropFrameByBitrate(now_ms, frame_interval_ms);
}

int32_t ViEEncoder::SendData(const uint8_t* data, uint32_t length, const EncodedFrameInfo& frame, bool* drop_next) {
  if (drop_next != nullptr) *drop_next = false;
  if (data == nullptr || length == 0) return -1;
  // While paused (the send state or the send codec is changing) coded frames go nowhere; the coding module
  // counts them as sent.
  if (paused_.load()) {
    VIE_LOG(kWarning, TraceId(), "Paused, don't send this packet");
    // The encoder runs behind its input, so a frame it codes during a pause is lost although the pictures
    // after it refer to it; the peer sees no packet missing and may ask for nothing. The first picture
    // after the pause is coded as a key frame even when the last one is less than a second old.
    resync_requested_.store(true);
    return 0;
  }
  // The output hooks may shorten the frame in a copy of their own; the coding module's buffer stays intact.
  // Frames come from the coder's own thread and from callers that hand in coded frames, so the copy's store
  // is taken from a short list of kept ones and given back once the transport has the frame; no lock is held
  // while the hooks run.
  LargeBlockVector<uint8_t> hooked;
  if (!output_hook_.Empty() || !output_pre_record_.Empty()) {
    {
      std::lock_guard lock(hooked_stores_lock_);
      if (!hooked_stores_.empty()) {
        hooked = std::move(hooked_stores_.back());
        hooked_stores_.pop_back();
      }
    }
    hooked.assign(data, data + length);
    DataHookFrameInfo info;
    info.raw_video_type = kHookRawCoded;
    VideoCodec codec;
    info.codec_type = CachedCodec(codec) ? static_cast<int32_t>(codec.codecType) : 0;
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
  const int32_t result = SendToTransport(data, length, frame, drop_next);
  if (hooked.capacity() != 0) {
    std::lock_guard lock(hooked_stores_lock_);
    if (hooked_stores_.size() < kKeptHookStores) hooked_stores_.push_back(std::move(hooked));
  }
  return result;
}

int32_t ViEEncoder::SendToTransport(const uint8_t* data, uint32_t length, const EncodedFrameInfo& frame,
                                    bool* drop_next) {
  if (RecordEncodedData(data, length, frame) != 0) {
    VIE_LOG(kError, TraceId(), "RecordEncodedData(frameType:%u payloadType:%d timeStamp:%u payloadSize:%u  failed)",
            frame.frame_type, 0, frame.time_stamp, length);
  }
  std::lock_guard lock(channel_lock_);
  if (transport_ == nullptr) return -1;
  bool drop = false;
  const int32_t result = transport_->PutFrame(data, length, frame, drop);
  if (result == 0) frames_sent_.fetch_add(1);
  if (drop_next != nullptr) *drop_next = drop;
  // The frame's packets wait in the transport for the channel's sending thread.
  if (ViEChannel* channel = channel_.load()) channel->sender().work_signal().Notify();
  return result;
}

int32_t ViEEncoder::RecordEncodedData(const uint8_t* data, uint32_t length, const EncodedFrameInfo& frame) {
  std::lock_guard lock(record_lock_);
  if (record_state_ != RecordState::kRecording || record_ == nullptr) return 0;
  const bool key_frame = frame.frame_type == kEncodedKeyFrame;
  // A recording starts with a key frame, and so does it again after a lost frame.
  if (wait_for_key_frame_ && !key_frame) {
    VIE_LOG(kInfo, TraceId(), "This frame is not keyframe, give up this frame data");
    return 0;
  }
  RecordVideoCodec codec;
  codec.width = static_cast<uint16_t>(frame.width);
  codec.height = static_cast<uint16_t>(frame.height);
  // The name decides the file's video handler: an H.265 stream must not be labelled H.264.
  VideoCodec send;
  if (CachedCodec(send) && send.plName[0] != '\0') {
    constexpr size_t kName = std::min(sizeof(codec.plName), sizeof(send.plName)) - 1;
    std::memcpy(codec.plName, send.plName, kName);
    codec.plName[kName] = '\0';
  }
  // Waits while the recorder writes the record's previous frame into the file.
  wait_for_key_frame_ = !record_->Offer(data, length, key_frame, codec);
  return 0;
}

}  // namespace ovx_engine

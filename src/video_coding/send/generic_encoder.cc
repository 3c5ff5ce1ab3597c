/*
 * Pictures take one shared path, EncodeWith, which settles key or delta, calls the encoder adapter
 * through a lambda and then updates the timing and key-frame counters. RequestFrame bypasses that
 * path and goes straight to the adapter. Encoded images come back through
 * VCMEncodedFrameCallback::Encoded, which hands them to the transport first and reports to media
 * optimisation only after a successful send. InitEncode has to run before encoding: the periodic
 * key-frame interval is 0 until then, which would make each picture a key frame.
 */
#include "video_coding/send/generic_encoder.h"

#include <algorithm>

#include "system_wrappers/clock.h"
#include "video_coding/media_opt/media_optimization.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {
// Read afresh on each encode, so a new value takes effect with the next picture.
std::atomic<uint32_t> g_encode_interval_threshold_ms{0};
}  // namespace

void SetEncodeIntervalThreshold(uint32_t threshold_ms) { g_encode_interval_threshold_ms.store(threshold_ms); }
uint32_t EncodeIntervalThreshold() { return g_encode_interval_threshold_ms.load(); }

// Both limits are inclusive and only the width selects class 2: 360x480 gives 1, 144x176 gives 2,
// 176x144 gives 1 and 640x360 gives 0.
uint32_t FrameSizeClass(uint32_t width, uint32_t height) {
  if (width > 360 || height > 480) return 0;
  return width == 144 ? 2 : 1;
}

int32_t VCMEncodedFrameCallback::Encoded(EncodedImage& image, const CodecSpecificInfo*, const FragmentationHeader*) {
  const FrameType frame_type = ToFrameType(image._frameType);
  // Loaded once, so a SetTransport(nullptr) on another thread cannot turn the checked pointer into
  // null before the call. The transport object must still outlive a send in progress.
  VCMPacketizationCallback* transport = transport_.load();
  if (transport == nullptr) {
    VcmLog(VcmLogLevel::kError, owner_id_, "VCM_UNINITIALIZED");
    return kVcmUninitialized;
  }
  uint32_t drop_request = 0;
  const int32_t sent = transport->SendData(
      frame_type, payload_type_.load(), image._timeStamp, image._extensionFlag, image._isMarkLtrf, image._isUseLtrf,
      image._buffer, image._orientation, image._orientationAux1, image._orientationAux2, image._length,
      FrameSizeClass(image._width, image._height), 0, &drop_request, image._size, image._width, image._height);
  if (sent < 0) {
    VcmLog(VcmLogLevel::kError, owner_id_, "SendData failed. Error: %d", sent);
    return sent;
  }
  // Without media optimisation the work ends with the send, and last_length_ keeps its earlier
  // value.
  if (media_ == nullptr) return 0;
  if (drop_request != 0) {
    VcmLog(VcmLogLevel::kInfo, owner_id_, "bNeedDropFrame = %d", drop_request);
    media_->RaiseDropRequest();
  }
  last_length_.store(image._length);
  media_->UpdateWithEncodedData(image._length, frame_type,
                                image._codecVariant != 0 ? kVideoCodecH265Hard : kVideoCodecH265Soft);
  // Any drop request and the size of this image are already with media optimisation when DropFrame
  // is asked; its answer becomes the return value.
  if (drop_check_.load()) {
    VcmLog(VcmLogLevel::kDebug, owner_id_, "Signal to encoder to drop next frame");
    return media_->DropFrame();
  }
  return 0;
}

VCMGenericEncoder::VCMGenericEncoder(const Clock& clock, VideoEncoder* encoder, int32_t owner_id, bool drop_check)
    : clock_(clock), owner_id_(owner_id), encoder_(encoder), drop_check_(drop_check) {}

// Only these three counts restart. The timing totals, encode_calls_, key_frames_ and
// long_interval_count_ run on for the life of the object.
void VCMGenericEncoder::ClearResettable() {
  frames_since_reset_ = 0;
  frames_since_reset2_ = 0;
  key_frames_since_reset_ = 0;
}

int32_t VCMGenericEncoder::InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size) {
  VcmLog(VcmLogLevel::kInfo, owner_id_, "InitEncode");
  if (encoder_ == nullptr || settings == nullptr) return kVcmError;
  codec_type_ = settings->codecType;
  bit_rate_ = settings->startBitrate;
  frame_rate_ = settings->maxFramerate;
  ClearResettable();
  if (callback_ != nullptr) callback_->SetCodecType(codec_type_);
  // The interval is given in seconds; 0 asks for key frames only.
  const uint32_t product = settings->keyFrameInterval * 1000u;
  // A setting of 2 becomes 2000 ms. kNoPeriodicKeyFrames, 0x7FFFFFFF, wraps in 32 bits to
  // 4294966296, and the cap brings it back to 0x7FFFFFFF ms, nearly 25 days.
  key_frame_interval_ms_ = std::min<uint32_t>(std::max(settings->keyFrameInterval, product), 0x7FFFFFFF);
  // Zero stands for no encode yet, so the pause before the first picture is not counted as a long
  // interval.
  last_encode_ms_ = 0;
  max_bitrate_ = settings->maxBitrate;
  min_bitrate_ = settings->minBitrate;
  return encoder_->InitEncode(settings, number_of_cores, max_payload_size, 0);
}

template <typename Call>
int32_t VCMGenericEncoder::EncodeWith(FrameType* frame_type, int64_t capture_time_ms, Call&& call) {
  const int64_t now = clock_.NowMs();
  // With a key frame made at 10000, a request at 10400 becomes a delta frame and is held; the
  // first picture at 11000 or later is then the key frame.
  if (rationing_.Ration(frame_type, now)) {
    VcmLog(VcmLogLevel::kInfo, owner_id_, "keyFrameTimeInterval is less than %d, encode kVideoFrameDelta",
           static_cast<int>(kMinKeyFrameSpacingMs));
  }
  const uint32_t threshold = EncodeIntervalThreshold();
  if (last_encode_ms_ > 0 && threshold > 0 && now - last_encode_ms_ > threshold) ++long_interval_count_;
  last_encode_ms_ = now;
  // Has to follow Ration, which sets the key time on the first picture; before that the difference
  // would be the whole clock value. An interval of 0 makes this true each time, even for a picture
  // just rationed to delta.
  if (now - rationing_.last_key_ms() >= key_frame_interval_ms_) *frame_type = kVideoFrameKey;

  int32_t encoder_type = ToEncoderFrameType(*frame_type);
  const int32_t result = call(&encoder_type, now, capture_time_ms);

  ++encode_calls_;
  const uint32_t elapsed = static_cast<uint32_t>(clock_.NowMs() - now);
  total_encode_ms_ += elapsed;
  last_encode_duration_ms_ = elapsed;
  max_encode_ms_ = std::max(max_encode_ms_, elapsed);
  min_encode_ms_ = std::min(min_encode_ms_, elapsed);
  ++frames_since_reset_;
  ++frames_since_reset2_;
  avg_encode_ms_ = static_cast<uint32_t>(total_encode_ms_ / encode_calls_);
  // The adapter gets a pointer to the type and can change it, so key frames are counted by its
  // value after the call. KeyFrameEncoded restarts the spacing and the periodic interval and
  // clears a held request.
  if (encoder_type == kEncKeyFrame) {
    ++key_frames_;
    ++key_frames_since_reset_;
    rationing_.KeyFrameEncoded(now);
  }
  return result;
}

int32_t VCMGenericEncoder::Encode(const RawImage& frame, const CodecSpecificInfo* info, FrameType* frame_type,
                                  int32_t extra) {
  if (encoder_ == nullptr) return kVcmError;
  return EncodeWith(frame_type, frame.capture_time_ms, [&](int32_t* type, int64_t now, int64_t capture_ms) {
    RawImage input = frame;
    input.frame_state = 0;
    input.reserved[0] = input.reserved[1] = 0;
    input.encode_start_time_ms = now;
    // A picture captured at 5000 and handed over at 5012 records a delay of 12 and goes on with
    // capture time 5012. A capture time of 0 leaves the last delay standing.
    if (capture_ms != 0) {
      const int64_t handover = clock_.NowMs();
      encode_delay_ms_ = static_cast<uint32_t>(handover - capture_ms);
      input.capture_time_ms = handover;
    }
    return encoder_->Encode(input, info, type, extra);
  });
}

int32_t VCMGenericEncoder::EncodeTexture(const VideoTextureFrame& frame, const CodecSpecificInfo* info,
                                         FrameType* frame_type, int32_t extra) {
  if (encoder_ == nullptr) return kVcmError;
  return EncodeWith(frame_type, 0, [&](int32_t* type, int64_t, int64_t) {
    return encoder_->EncodeTextureFrame(frame, info, type, extra);
  });
}

int32_t VCMGenericEncoder::EncodeCoded(const EncodedImage& frame, const CodecSpecificInfo* info,
                                       FrameType* frame_type) {
  if (encoder_ == nullptr) return kVcmError;
  int32_t encoder_type = kEncDeltaFrame;
  const int32_t result = EncodeWith(frame_type, 0, [&](int32_t* type, int64_t, int64_t) {
    EncodedImage input(frame._buffer, frame._length, frame._size);
    input._width = frame._width;
    input._height = frame._height;
    input._timeStamp = frame._timeStamp;
    input._frameType = frame._orientation != 0 ? kEncDeltaFrame : kEncKeyFrame;
    const int32_t r = encoder_->EncodeCodedFrame(input, info, type);
    // EncodeWith keeps the encoder-side type to itself, so it is copied out for the test after the
    // call.
    encoder_type = *type;
    return r;
  });
  if (encoder_type == kEncKeyFrame) *frame_type = kVideoFrameDelta;
  return result;
}

// Passes an empty picture directly to the adapter, so neither the rationing nor the counters see
// this request.
int32_t VCMGenericEncoder::RequestFrame(FrameType frame_type) {
  if (encoder_ == nullptr) return kVcmError;
  int32_t encoder_type = ToEncoderFrameType(frame_type);
  return encoder_->Encode(RawImage{}, nullptr, &encoder_type, 0);
}

int32_t VCMGenericEncoder::SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) {
  VcmLog(VcmLogLevel::kInfo, owner_id_, "newBitRate: %d frameRate: %d", bitrate_kbps, frame_rate);
  if (encoder_ == nullptr) return kVcmError;
  const int32_t result = encoder_->SetRates(bitrate_kbps, frame_rate);
  if (result < 0) {
    VcmLog(VcmLogLevel::kError, owner_id_, "SetRates failed. error: %d", result);
    return result;
  }
  // Stored only once the adapter has accepted them, so a failed call leaves the previous rates
  // readable.
  bit_rate_ = bitrate_kbps;
  frame_rate_ = frame_rate;
  last_set_bitrate_ = bitrate_kbps;
  return 0;
}

int32_t VCMGenericEncoder::GetResizeResolution(uint32_t width, uint32_t height, uint8_t resize_times,
                                               uint32_t* out_width, uint32_t* out_height) {
  // The outputs are filled with the unchanged size even though an error is returned; without an
  // encoder they are left untouched.
  if (resize_times == 0) {
    *out_width = width;
    *out_height = height;
    VcmLog(VcmLogLevel::kWarning, owner_id_, "#fec# resize time is zero!!!!");
    return kVcmError;
  }
  if (encoder_ == nullptr) return kVcmError;
  return encoder_->GetResizeResolution(width, height, resize_times, out_width, out_height);
}

int32_t VCMGenericEncoder::RegisterEncodeCallback(VCMEncodedFrameCallback* callback) {
  VcmLog(VcmLogLevel::kInfo, owner_id_, "encoder:%p, VCMencodedFrameCallback:%p", static_cast<void*>(encoder_),
         static_cast<void*>(callback));
  callback_ = callback;
  // The callback is set up before the adapter learns of it, so the first image already meets the
  // right drop setting.
  if (callback != nullptr) {
    callback->SetCodecType(codec_type_);
    callback->SetDropCheck(drop_check_);
  }
  if (encoder_ == nullptr) return kVcmError;
  return encoder_->RegisterEncodeCompleteCallback(callback);
}

int32_t VCMGenericEncoder::Reset() {
  VcmLog(VcmLogLevel::kInfo, owner_id_, "Reset");
  bit_rate_ = 0;
  frame_rate_ = 0;
  ClearResettable();
  // InitEncode cannot pass on the codec type again until RegisterEncodeCallback has been called
  // anew.
  callback_ = nullptr;
  return encoder_ == nullptr ? 0 : encoder_->Reset();
}

int32_t VCMGenericEncoder::Release() {
  VcmLog(VcmLogLevel::kInfo, owner_id_, "Release");
  bit_rate_ = 0;
  frame_rate_ = 0;
  ClearResettable();
  callback_ = nullptr;
  VcmLog(VcmLogLevel::kInfo, owner_id_, "Release: rates, counters and callback cleared");
  // The encoder pointer stays set after this; ClearEncoder is what drops it.
  return encoder_ == nullptr ? 0 : encoder_->Release();
}

int32_t VCMGenericEncoder::GetEncoderStatistics(EncoderStatistics* stats) {
  if (stats == nullptr) return 0;
  switch (codec_type_) {
    case kVideoCodecH264:
    case kVideoCodecH264Intel:
      if (encoder_ != nullptr) encoder_->GetEncoderStatistics(stats);
      break;
    case kVideoCodecH265Hard:
    case kVideoCodecH265Auto:
      // The adapter fills the record first, because the two bit rates below must replace whatever
      // it wrote there.
      if (encoder_ != nullptr) encoder_->GetEncoderStatistics(stats);
      stats->currentBitRate = last_set_bitrate_;
      stats->configuredBitRate = max_bitrate_;
      break;
    default:
      stats->currentBitRate = last_set_bitrate_;
      stats->configuredBitRate = max_bitrate_;
      stats->encFrameCounts = frames_since_reset2_;
      stats->sndFirFrameCount = key_frames_since_reset_;
      stats->maxEncodeDelay = stats->minEncodeDelay = stats->meanEncodeDelay = stats->currentEncodeDelay = 0;
      stats->encOverTimeCnt = 0;
      break;
  }
  stats->encDelayOverTimeCnt = long_interval_count_;
  stats->encodeDelayFromCapture = encode_delay_ms_;
  return 0;
}

}  // namespace ovx_engine

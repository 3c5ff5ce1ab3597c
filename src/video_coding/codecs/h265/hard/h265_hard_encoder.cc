/*
 * Forwards the public encoder calls to an implementation object that holds all state, and decides
 * which lock each call runs under. Calls that configure, encode or tear down are serialised by
 * api_lock_, while statistics use stats_lock_ and the callback setters, the time threshold and the
 * size query take neither. Shutdown signals the two pools before it asks for api_lock_.
 */
#include "video_coding/codecs/h265/hard/h265_hard_encoder.h"

#include "video_coding/codecs/h265/hard/h265_hard_encoder_impl.h"
#include "video_coding/codecs/h265/msdk/msdk_log.h"

namespace ovx_engine {
namespace h265_hard {

// One threshold for the process, whatever the number of encoders.
std::atomic<uint32_t> g_slow_encode_ms{0};

}  // namespace h265_hard

using namespace h265_hard;

H265HardEncoder::H265HardEncoder(const Clock& clock, int32_t id, MsdkPlatform* platform)
    : impl_(std::make_unique<Impl>(clock, id, platform != nullptr ? *platform : MsdkPlatform::Process())) {
  // A failed lookup is only logged and construction carries on, as a constructor has no status to
  // return.
  EncParamsProvider* provider = impl_->platform_.providers().GetDefaultEncProvider(SYSTEM_MEMORY);
  if (provider == nullptr || provider->IsSuccess() == 0) OVX_MSDK_LOG(kLevelError, "error get default enc provider");
}

H265HardEncoder::~H265HardEncoder() {
  OVX_MSDK_LOG(kLevelInfo, "dying");
  // The flag and both wakes come before the lock, so that they reach a thread still inside a call
  // that holds api_lock_; taking the lock first would mean waiting for that call unsignalled.
  // Unlike in Release(), nothing is cleared afterwards, because the object is going away.
  impl_->stopping_ = true;
  impl_->enc_pool_.Wake();
  impl_->vpp_pool_.Wake();
  std::lock_guard lock(impl_->api_lock_);
  impl_->Release(true);
}

int32_t H265HardEncoder::InitEncode(const VideoCodec* settings, int32_t, uint32_t, uint32_t) {
  std::lock_guard lock(impl_->api_lock_);
  return impl_->InitEncode(settings);
}

int32_t H265HardEncoder::Encode(const RawImage& frame, const CodecSpecificInfo*, int32_t* frame_type, int32_t extra) {
  std::lock_guard lock(impl_->api_lock_);
  return impl_->Encode(frame, frame_type, extra);
}

int32_t H265HardEncoder::EncodeWithPvcInfo(const RawImage& frame, const CodecSpecificInfo* info, int32_t* frame_type,
                                           int32_t extra, int32_t key_frame_request, int32_t qp) {
  // Held across both writes and the nested Encode, so no other caller can slip in between and have
  // its picture coded with this request and QP. Encode locks api_lock_ again on the same thread,
  // so the mutex has to be a recursive one.
  std::lock_guard lock(impl_->api_lock_);
  impl_->pvc_key_frame_request_ = key_frame_request;
  impl_->pvc_qp_ = qp;
  return Encode(frame, info, frame_type, extra);
}

int32_t H265HardEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  impl_->callback_ = callback;
  return 0;
}

int32_t H265HardEncoder::GetEncoderStatistics(EncoderStatistics* stats) {
  if (stats == nullptr) return kBadArgument;
  // Taking stats_lock_ instead of api_lock_ means a reader need not wait for an encode call in
  // progress to return.
  std::lock_guard lock(impl_->stats_lock_);
  const EncodeTimeStats& s = impl_->stats_;
  stats->encFrameCounts = impl_->counts_.frames();
  stats->bufferData = impl_->counts_.bytes();
  stats->currentEncodeDelay = s.current;
  stats->maxEncodeDelay = s.maximum;
  stats->minEncodeDelay = s.minimum;
  stats->meanEncodeDelay = s.overall;
  stats->sndFirFrameCount = static_cast<uint32_t>(impl_->counts_.key_frames());
  stats->encOverTimeCnt = s.slow_frames;
  return 0;
}

int32_t H265HardEncoder::Release() {
  impl_->stopping_ = true;
  impl_->enc_pool_.Wake();
  impl_->vpp_pool_.Wake();
  std::lock_guard lock(impl_->api_lock_);
  const int32_t result = impl_->Release(false);
  // Runs whatever the result, after a failed release too, so the stop signal does not linger into
  // later calls. It happens under api_lock_, before the next serialised call can start.
  impl_->enc_pool_.ClearWake();
  impl_->vpp_pool_.ClearWake();
  impl_->stopping_ = false;
  return result;
}

int32_t H265HardEncoder::Reset() {
  std::lock_guard lock(impl_->api_lock_);
  return impl_->Reset();
}

int32_t H265HardEncoder::SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) {
  std::lock_guard lock(impl_->api_lock_);
  return impl_->SetRates(bitrate_kbps, frame_rate);
}

int32_t H265HardEncoder::SetEncodeTimeThreshold(const uint32_t* threshold_ms) {
  // Null leaves the threshold unchanged and still returns 0.
  if (threshold_ms != nullptr) g_slow_encode_ms = *threshold_ms;
  return 0;
}

int32_t H265HardEncoder::GetCodecResolution(uint32_t* width, uint32_t* height) {
  if (width == nullptr || height == nullptr) {
    OVX_MSDK_LOG(kLevelError, "width[%p] or height[%p] is null!", static_cast<void*>(width),
                 static_cast<void*>(height));
    return kBadArgument;
  }
  *width = impl_->ctrl_width_;
  *height = impl_->ctrl_height_;
  return 0;
}

void H265HardEncoder::SetEncodeChrCallback(EncodeChrCallback* callback) { impl_->chr_callback_ = callback; }

}  // namespace ovx_engine

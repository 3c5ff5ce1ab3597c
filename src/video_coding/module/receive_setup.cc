// Receive side: codecs, callbacks, key-frame requests, statistics and the decoded-picture hand-on.
#include "video_coding/video_coding_impl.h"

#include <algorithm>
#include <cstring>

#include "netate/netate.h"
#include "system_wrappers/recursive_mutex.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {

int32_t VideoCodingModuleImpl::InitializeReceiver() {
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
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
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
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
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  if (decoder == nullptr) {
    decoder_ = nullptr;
    return database_.DeRegisterExternalDecoder(payload_type);
  }
  return database_.RegisterExternalDecoder(decoder, payload_type, internal_render_timing);
}

int32_t VideoCodingModuleImpl::RegisterReceiveCallback(VCMReceiveCallback* callback) {
  VcmLog(VcmLogLevel::kInfo, id_, "receiveCallback: 0x%p", static_cast<void*>(callback));
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  decoded_callback_.SetReceiveCallback(callback);
  return 0;
}

int32_t VideoCodingModuleImpl::SetThreadStopFlag(int32_t stop) {
  VcmLog(VcmLogLevel::kInfo, id_, "bStopFlag: %d", stop);
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  decoded_callback_.SetStopFlag(stop != 0);
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) {
  VcmLog(VcmLogLevel::kInfo, id_, "RegisterFrameTypeCallback()");
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  frame_type_callback_ = callback;
  return 0;
}

int32_t VideoCodingModuleImpl::RequestKeyFrame() {
  VcmLog(VcmLogLevel::kInfo, id_, "_pDecoderIdrRequest:0x%p _frameTypeCallback:0x%p", static_cast<void*>(idr_request_),
         static_cast<void*>(frame_type_callback_));
  if (idr_request_ != nullptr) idr_request_->RequestIdr(std::nullopt);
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
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  if (out == nullptr) return kVcmBadArgument;
  *out = 0.0f;
  if (decoder_ != nullptr) decoder_->GetDecFrameRate(kind, out);
  return 0;
}

int32_t VideoCodingModuleImpl::ResetDecoder() {
  VcmLog(VcmLogLevel::kInfo, id_, "ResetDecoder()");
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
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
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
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
  stats->noDecDataCnt = empty_status_seconds_.load();
  return 0;
}

int32_t VideoCodingModuleImpl::SetChrDecoderParams(const VCMChrDecoderParams* params) {
  if (params == nullptr) return kVcmBadArgument;
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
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

int32_t VideoCodingModuleImpl::RegisterDecoderIDRRequest(VCMDecoderIDRRequest* callback) {
  VcmLog(VcmLogLevel::kInfo, id_, "&DecIdrRequest:0x%p", static_cast<void*>(callback));
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  idr_request_ = callback;
  return 0;
}

int32_t VideoCodingModuleImpl::DeregisterDecoderIDRReq() {
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  idr_request_ = nullptr;
  return 0;
}

int32_t VideoCodingModuleImpl::ForceIdrRequest() {
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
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
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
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
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  if (decoder_ == nullptr) return 0;
  if (width != nullptr) *width = static_cast<int32_t>(decoded_width_);
  if (height != nullptr) *height = static_cast<int32_t>(decoded_height_);
  return 0;
}

int32_t VideoCodingModuleImpl::SetCaculateFreezeTimeFlag(int32_t flag) {
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  if (decoder_ != nullptr) decoder_->SetCountFreezeInfo(flag != 0);
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterDecodeFrameChangedCallback(DecodedFrameChangedCallback* callback) {
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  frame_changed_callback_ = std::make_unique<VCMDecodeFrameChangedCallback>(callback);
  return 0;
}

int32_t VideoCodingModuleImpl::DeregisterDecodeFrameChangedCallback() {
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  frame_changed_callback_.reset();
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterDecoderFreezeCallback(DecoderFreezeCallback* callback) {
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  freeze_callback_ = std::make_unique<VCMDecoderFreezeCallback>(callback);
  return 0;
}

int32_t VideoCodingModuleImpl::DeregisterDecoderFreezeCallback() {
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  freeze_callback_.reset();
  return 0;
}

int32_t VideoCodingModuleImpl::RegisterDecoderPTChangedCallback(DecoderPTChangedCallback* callback) {
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  pt_changed_callback_ = std::make_unique<VCMDecoderPTChangedCallback>(callback);
  return 0;
}

int32_t VideoCodingModuleImpl::DeregisterDecoderPTChangedCallback() {
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  pt_changed_callback_.reset();
  return 0;
}

uint32_t VideoCodingModuleImpl::ReceiveCodecType() {
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  return has_receive_codec_ ? receive_codec_.codecType : kVideoCodecUnknown;
}

int32_t VideoCodingModuleImpl::UpdateDecodedInfo(uint32_t width, uint32_t height, uint32_t time_stamp) {
  if (width == 0 || height == 0) {
    VcmLog(VcmLogLevel::kWarning, id_, "[Dec Err]w: %u, h: %u ts: %u decodeAsyn: %d, _VCMCallback: %p", width, height,
           time_stamp, 0, static_cast<void*>(decoded_callback_.receive_callback()));
  } else {
    std::lock_guard<RecursiveMutex> receive(receive_lock_);
    const uint32_t type = decoder_ != nullptr ? decoder_->codec_type() : kVideoCodecUnknown;
    // Every decoded picture is reported, not only a new size: the channel raises its size event on a change
    // of size itself, and its stream-change event with the first picture after a new stream id, which may
    // come at the same size.
    if (frame_changed_callback_ != nullptr && type != kVideoCodecH264DecHard2 && type != kVideoCodecH265DecHard) {
      frame_changed_callback_->notifyDecodeFrameChanged(static_cast<int32_t>(width), static_cast<int32_t>(height));
    }
    decoded_width_ = width;
    decoded_height_ = height;
  }
  reported_width_ = width;
  reported_height_ = height;
  return 0;
}

int32_t VideoCodingModuleImpl::Deliver(RawImage& image, VideoFrame* owner, int64_t render_time_ms) {
  VCMReceiveCallback* receive = decoded_callback_.receive_callback();
  if (receive == nullptr || image.buffer == nullptr || image.length == 0) return 0;
  // The channel may keep the frame it is handed, so it gets the decoder's buffer and the decoder the frame's
  // previous one. A decoder that keeps its buffer, or a raw recording that is still to copy the picture
  // from the decoder, leaves the picture where it is: it is copied.
  const bool swapped =
      owner != nullptr && owner->Buffer() == image.buffer && owner->Size() >= image.length && !RawRecordingWaits();
  if (swapped) {
    render_frame_.SwapFrame(*owner);
  } else {
    if (render_frame_.VerifyAndAllocate(image.length) != 0) return kVcmNoMemory;
    std::memcpy(render_frame_.Buffer(), image.buffer, image.length);
  }
  render_frame_.SetLength(image.length);
  render_frame_.SetWidth(static_cast<int32_t>(image.width));
  render_frame_.SetHeight(static_cast<int32_t>(image.height));
  render_frame_.SetTimeStamp(image.time_stamp);
  render_frame_.SetRenderTime(render_time_ms);
  render_frame_.stage_word16 = image.orientation;
  render_frame_.SetCaptureTime(static_cast<uint64_t>(image.capture_time_ms));
  const int32_t result = receive->FrameToRender(render_frame_);
  // What the channel did not keep goes back to the decoder, which decodes its next picture into it: a
  // decoder without a renderer then needs one picture buffer, not two that take turns.
  if (swapped) render_frame_.SwapFrame(*owner);
  return result;
}

}  // namespace ovx_engine

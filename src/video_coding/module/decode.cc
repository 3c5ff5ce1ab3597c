// Receive side: taking frames from the transport and decoding them.
#include "video_coding/video_coding_impl.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <new>
#include <thread>
#include <vector>

#include "netate/netate.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"
#include "video_coding/module/netate_frame_type.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

constexpr int32_t kForceFirResult = -404;
// The decoder's answer for a picture it cannot decode before a key frame (a lost reference, a missing key
// frame): the sender is asked for one.
constexpr int32_t kKeyFrameNeededResult = kVcmEncoderNotCreated;
constexpr int32_t kSkipKeyRequestResult = -12;
constexpr uint32_t kProbeSize = 96;
constexpr int kMaxPerSecondFrames = 2;
constexpr std::chrono::milliseconds kIdleSleep{2};

}  // namespace

void VideoCodingModuleImpl::UpdatePerSecondWindow(int64_t now) {
  if (now - window_start_ms_ <= 1000) return;
  std::lock_guard<ovx_engine::Mutex> record(record_lock_);
  decoded_frames_last_second_ = decoded_frames_this_second_;
  decoded_bytes_last_second_ = decoded_bytes_this_second_;
  decoded_frames_this_second_ = 0;
  decoded_bytes_this_second_ = 0;
  window_start_ms_ = now;
}

bool VideoCodingModuleImpl::NetAteReady() const {
  if (net_ate_ == nullptr || net_ate_companion_ == nullptr) return false;
  // The receive object's parameters change on the network thread under its own lock.
  std::lock_guard<RecursiveMutex> net(net_ate_->RecvLock());
  return net_ate_->IsNetATEEnabled() != 0;
}

int32_t VideoCodingModuleImpl::Decode(uint32_t) {
  int64_t now = clock_.NowMs();
  UpdatePerSecondWindow(now);
  {
    std::lock_guard<RecursiveMutex> receive(receive_lock_);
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
    std::lock_guard<RecursiveMutex> net(net_ate_->RecvLock());
    net_ate_->Recv_GetFrameSize(&size, static_cast<int32_t>(net_ate_hint_), &hint);
  }
  bool got_frame = false;
  if (size != 0) {
    // The frame is received straight into a frame buffer; decoded ones come back to be used again.
    std::unique_ptr<VCMFrameBuffer> frame = TakeFrameBuffer();
    if (frame == nullptr || !frame->Renew(size)) {
      // NetATE keeps the frame it was not asked for: it is taken on a later call, once memory is back.
      VcmLog(VcmLogLevel::kError, id_, "no memory for a received frame of %u bytes", size);
      // A frame taken from the spares goes back where it came from, which needs no memory.
      if (frame != nullptr && spare_frames_.size() < spare_frames_.capacity())
        spare_frames_.push_back(std::move(frame));
      return kVcmNoMemory;
    }
    uint32_t length = size;
    ovx_v_netate::NetATEFrameOut out{};
    net_ate_->Recv_GetFrame(frame->_buffer, &length, &out, static_cast<uint32_t>(id_ & 0xFFFF));
    if (out.uiFirNeeded != 0) {
      VcmLog(VcmLogLevel::kInfo, id_, "DecoderIDRRequest");
      if (idr_request_ != nullptr) idr_request_->RequestIdr(out.uiTimeStamp);
    }
    if (out.uiOk == 1 && length != 0 && length <= size) {
      frame->SetReceived(length);
      frame->_timeStamp = out.uiTimeStamp;
      frame->_completeFrame = 1;
      frame->_frameType = EncoderTypeOfNetAteFrame(out.uiFrameType);
      frame->render_time_ms = now;
      frame->payload_type = out.ucPayloadType;
      frame->_payloadType = out.ucPayloadType;
      frame->_orientation = out.usRotation;
      frame->_skipDecodabilityCheck = out.uiFromLongTerm;
      decode_queue_.push_back({now, std::move(frame)});
      got_frame = true;
    } else {
      spare_frames_.push_back(std::move(frame));
    }
  }
  int32_t result = 1;  // no frame decoded
  if (!decode_queue_.empty() && decode_queue_.front().due_ms <= now) {
    QueuedFrame entry = std::move(decode_queue_.front());
    decode_queue_.erase(decode_queue_.begin());
    if (entry.frame == nullptr) return kVcmNoFrameTimeout;
    const uint32_t picture_ts = entry.frame->_timeStamp;
    result = DecodeAndKeep(std::move(entry.frame), static_cast<uint8_t>(hint), true);
    if (result < 0) {
      if (idr_request_ != nullptr) idr_request_->RequestIdr(picture_ts);
      // NetATE asks by itself only for what its jitter buffer sees missing; pictures that never left the
      // sender (a pause, a refused change) leave no gap there. The request stays pending, paced by NetATE,
      // until a key frame arrives, so asking again for every picture that cannot be decoded costs nothing.
      if (result == kForceFirResult || result == kKeyFrameNeededResult) net_ate_->Recv_ForceFir(picture_ts);
    }
  }
  if (size == 0) std::this_thread::sleep_for(kIdleSleep);
  return EndDecodeRound(got_frame, result);
}

int32_t VideoCodingModuleImpl::Decode(int32_t have_frame, const EncodedImage* image, int32_t* need_key_frame) {
  if (need_key_frame != nullptr) *need_key_frame = 0;
  int64_t now = clock_.NowMs();
  UpdatePerSecondWindow(now);
  {
    std::lock_guard<RecursiveMutex> receive(receive_lock_);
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
    // The transport's frame is copied into a kept frame buffer, which goes back once decoded.
    std::unique_ptr<VCMFrameBuffer> frame = TakeFrameBuffer();
    if (frame == nullptr) return kVcmNoMemory;
    frame->Assign(*image);
    frame->render_time_ms = now;
    frame->_length = image->_length;
    frame->payload_type = image->_payloadType;
    const uint32_t picture_ts = frame->_timeStamp;
    result = DecodeAndKeep(std::move(frame), 0, false);
    if (result < 0) {
      VcmLog(VcmLogLevel::kError, id_, "decode err");
      if (idr_request_ != nullptr) idr_request_->RequestIdr(picture_ts);
      if (result == kForceFirResult && need_key_frame != nullptr) *need_key_frame = 1;
    }
  }
  return EndDecodeRound(have_frame != 0, result);
}

std::unique_ptr<VCMFrameBuffer> VideoCodingModuleImpl::TakeFrameBuffer() {
  if (spare_frames_.empty()) return std::unique_ptr<VCMFrameBuffer>(new (std::nothrow) VCMFrameBuffer());
  std::unique_ptr<VCMFrameBuffer> frame = std::move(spare_frames_.back());
  spare_frames_.pop_back();
  return frame;
}

int32_t VideoCodingModuleImpl::DecodeAndKeep(std::unique_ptr<VCMFrameBuffer> frame, uint8_t decoder_arg,
                                             bool check_decodability) {
  const int32_t result = DecodeFrame(*frame, decoder_arg, check_decodability);
  if (spare_frames_.size() < kSpareFrames) spare_frames_.push_back(std::move(frame));
  // The decoder's frame-number width tells NetATE how to read the next frame's slice headers.
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  if (decoder_ != nullptr) net_ate_hint_ = static_cast<uint32_t>(decoder_->log2_max_frame_num());
  return result;
}

// A stall when no frame came and none was decoded for the time-out; a busy second after a decoded frame.
int32_t VideoCodingModuleImpl::EndDecodeRound(bool frame_came, int32_t result) {
  const int64_t now = clock_.NowMs();
  if (now - last_decode_ms_ > kDecodeTimeoutMs && !frame_came) return kVcmNoFrameTimeout;
  if (result == 0) {
    last_decode_ms_ = now;
    std::lock_guard<ovx_engine::Mutex> record(record_lock_);
    if (decoded_frames_last_second_ > kMaxPerSecondFrames) return kVcmTooManyFrames;
  }
  return 0;
}

int32_t VideoCodingModuleImpl::DecodeFrame(VCMFrameBuffer& frame, uint8_t decoder_arg, bool check_decodability) {
  VCMGenericDecoder* decoder = nullptr;
  // The receive codec and the codec database change under the receive lock on the application's threads.
  int32_t render_timing_before = 0, render_timing_after = 0;
  uint32_t codec_type = kVideoCodecUnknown;
  // The recorder is handed the receive codec as it stood for this frame: it may change meanwhile.
  VideoCodec received_codec;
  {
    std::lock_guard<RecursiveMutex> receive(receive_lock_);
    received_codec = receive_codec_;
    render_timing_before = database_.RenderTiming();
    // A change of payload type frees the current decoder before the next is made: should anything in between
    // throw, the module holds no pointer to the freed one.
    decoder_ = nullptr;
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
    render_timing_after = database_.RenderTiming();
    if (has_receive_codec_) codec_type = receive_codec_.codecType;
  }
  decoding_ = 1;
  if (render_timing_after != render_timing_before) timing_.ResetDecodeTime();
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
  RecordCodedFrame(frame, received_codec);
  if (decoder == nullptr) {
    VcmLog(VcmLogLevel::kError, id_, "decoder has not created for some reason!");
    decoding_ = 0;
    ReleaseRecordSlot();
    return kVcmError;
  }
  DecodedSizeInfo info;
  const int32_t result = decoder->Decode(frame, &info, decoder_arg, check_decodability);
  const int64_t t = clock_.NowMs();
  if (previous_decode_done_ms_ != 0 && t - previous_decode_done_ms_ > kFreezeGapMs) {
    {
      // Held across the call, so a deregistration never frees the wrapper under it.
      std::lock_guard<RecursiveMutex> receive(receive_lock_);
      if (freeze_callback_ != nullptr) {
        freeze_callback_->notifyDecoderFreeze(static_cast<int32_t>(t - previous_decode_done_ms_));
      }
    }
    VcmLog(VcmLogLevel::kWarning, id_, "Dec_Freeze: diftime %4" PRId64 ", _LastVcmDecodeTime %" PRId64,
           t - previous_decode_done_ms_, previous_decode_done_ms_);
  }
  previous_decode_done_ms_ = t;
  decoding_ = 0;
  if (result < 0) {
    VcmLog(VcmLogLevel::kError, id_, "[Dec Err]id(%d) %s %s Dec framets(%u) err!ret:%d ", id_, "Dfx_1_Bs_Dec",
           "Dfx_1_NotSmth_Net", frame._timeStamp, result);
    ReleaseRecordSlot();
    if (result != kSkipKeyRequestResult && !NetAteReady()) RequestKeyFrame();
    return result;
  }
  if (result == 2) {
    ReleaseRecordSlot();
    return result;
  }
  if (result == 0) {
    {
      std::lock_guard<ovx_engine::Mutex> record(record_lock_);
      decoded_bytes_this_second_ += frame._length;
      ++decoded_frames_this_second_;
    }
    RecordDecodedPicture();
  }
  return result;
}

}  // namespace ovx_engine

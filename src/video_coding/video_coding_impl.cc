// The coding module: construction and the periodic status and statistics work of both sides.
#include "video_coding/video_coding_impl.h"

#include <algorithm>
#include <cinttypes>

#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"
#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

constexpr int64_t kEmptyCheckMinMs = 150;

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
  std::lock_guard<RecursiveMutex> send(send_lock_);
  std::lock_guard<RecursiveMutex> receive(receive_lock_);
  database_.Reset();
  encoder_ = nullptr;
  decoder_ = nullptr;
}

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
      std::lock_guard<RecursiveMutex> send(send_lock_);
      if (encoder_ != nullptr) media_.PeriodicStatistics();
    }
  }
  if (channel_type_ == kVcmReceiveChannel) {
    std::lock_guard<RecursiveMutex> receive(receive_lock_);
    if (decoder_ != nullptr && decoded_width_ != 0 && decoded_height_ != 0) decoder_->UpdateDecodeFrameRate();
  }
  return 0;
}

void VideoCodingModuleImpl::ProcessSendStatus() {
  uint32_t bitrate = 0, key = 0, delta = 0, width = 0, height = 0;
  VCMSendStatisticsCallback* statistics = nullptr;
  {
    std::lock_guard<RecursiveMutex> send(send_lock_);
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
    std::lock_guard<ovx_engine::Mutex> record(record_lock_);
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

}  // namespace ovx_engine

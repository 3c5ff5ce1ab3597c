/*
 * Measures the sender's incoming frame rate and encoded bit rate and feeds them to the frame
 * dropper, the loss protection and the quality-mode selector. UpdateIncomingFrameRate() stamps a
 * captured frame, DropFrame() turns the stamps into a rate and asks the dropper, and
 * UpdateWithEncodedData() reports the size of the encoded result. PeriodicStatistics() folds the
 * current rates into minimum, maximum and mean. Public methods hold lock_ throughout, while
 * ProcessIncomingFrameRate(), UpdateBitrate() and UpdateFrameDropperRates() rely on the caller
 * holding it.
 */
#include "video_coding/media_opt/media_optimization.h"

#include <algorithm>

#include "system_wrappers/clock.h"
#include "system_wrappers/recursive_mutex.h"
#include "video_coding/vcm_log.h"
#include "video_coding/video_coding.h"

namespace ovx_engine {
namespace {
// Highest stamp index the rate loop looks at; it must stay below kFrameHistory. At a steady 60 fps
// the two-second window would need 120 stamps, but 88 intervals over about 1467 ms still give 60,
// because the real span is the divisor.
constexpr int kMaxCountedFrames = 88;
}  // namespace

VCMMediaOptimization::VCMMediaOptimization(const Clock& clock, int32_t owner_id)
    : clock_(clock), owner_id_(owner_id), frame_dropper_(owner_id), protection_(clock, owner_id) {
  // The stamp and delta-size arrays have no initialiser in the class and would hold indeterminate
  // values without these fills. A stamp of -1 marks an empty slot, where the rate loop stops.
  incoming_frame_times_.fill(-1);
  encoded_history_.fill(EncodedSample{});
  ref_delta_sizes_.fill(-1);
  delta_sizes_.fill(-1);
  statistics_start_ms_ = clock_.NowMs();
}

VCMMediaOptimization::~VCMMediaOptimization() = default;

int32_t VCMMediaOptimization::Reset() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  const int64_t now = clock_.NowMs();
  // The stamps go first: with none left, the next call computes a rate of 0, and that is the value
  // the dropper and the protection logic receive below. The callbacks, the codec geometry and a
  // pending drop request survive the reset.
  incoming_frame_times_.fill(-1);
  ProcessIncomingFrameRate(now, false);
  frame_dropper_.Reset();
  frame_dropper_.SetRates(0.0f, incoming_frame_rate_);
  protection_.Reset();
  protection_.UpdateFrameRate(incoming_frame_rate_);
  content_.Reset();
  qm_resolution_.Reset();
  target_bitrate_ = target_bitrate_last_ = 0.0f;
  key_frame_count_ = 0;
  delta_frame_count_ = 0;
  last_frame_codec_type_ = kVideoCodecUnknown;
  encoded_history_.fill(EncodedSample{});
  encoded_bitrate_bps_ = 0.0f;
  VcmLog(VcmLogLevel::kInfo, owner_id_, "---ARS---mediaOpt reset!----");
  statistics_start_ms_ = now;
  return 0;
}

void VCMMediaOptimization::SetEncodingData(uint32_t codec_type, uint32_t max_bitrate_kbps, uint32_t frame_rate,
                                           uint32_t target_bitrate_kbps, uint16_t width, uint16_t height,
                                           uint32_t codec_word, uint32_t using_360p) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  content_.Reset();
  // Must follow Reset(), which zeroes the frame rate. It also derives the smoothing factor: at 30
  // fps it is 1000 / (5000 * 30) = 1/150.
  content_.UpdateFrameRate(frame_rate);
  // Compared before the members are overwritten further down; after that the test could not see a
  // change.
  const bool geometry_changed = width != codec_width_ || height != codec_height_ || codec_type != codec_type_;
  max_bitrate_ = max_bitrate_kbps;
  codec_word_ = codec_word;
  codec_type_ = codec_type;
  target_bitrate_ = target_bitrate_initial_ = target_bitrate_last_ = static_cast<float>(target_bitrate_kbps);
  protection_.UpdateBitRate(static_cast<float>(target_bitrate_kbps));
  protection_.UpdateFrameRate(static_cast<float>(frame_rate));
  protection_.UpdateFrameSize(width, height);
  // A change of rate alone keeps the dropper's state. The rates are set after the reset so that
  // they apply to the fresh state.
  if (geometry_changed) frame_dropper_.Reset();
  UpdateFrameDropperRates(static_cast<float>(target_bitrate_kbps), static_cast<float>(frame_rate));
  codec_width_ = width;
  codec_height_ = height;
  user_frame_rate_ = static_cast<float>(frame_rate);
  frame_rate_u8_ = static_cast<uint8_t>(frame_rate);
  VcmLog(VcmLogLevel::kInfo, owner_id_,
         "#fec# _targetBitRate %d, _userFrameRate %f, _codecWidth %d, _codecHeight %d, bUsing360p %d",
         target_bitrate_kbps, user_frame_rate_, width, height, using_360p);
  // Runs last because it reads the target bit rate and the user frame rate stored above.
  qm_resolution_.Initialize(width, height, codec_word, using_360p, target_bitrate_, user_frame_rate_);
}

void VCMMediaOptimization::UpdateFrameDropperRates(float bitrate_kbps, float frame_rate) {
  frame_dropper_.SetRates(bitrate_kbps, frame_rate);
}

int32_t VCMMediaOptimization::EnableProtectionMethod(bool enable, VCMProtectionMethodEnum method) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  bool changed = false;
  if (enable) {
    std::unique_ptr<VCMProtectionMethod> created;
    // Every enumerator needs a case here, since created is dereferenced straight after the switch.
    switch (method) {
      case VCMProtectionMethodEnum::kNack:
        created = std::make_unique<VCMNackMethod>(owner_id_);
        break;
      case VCMProtectionMethodEnum::kFec:
        created = std::make_unique<VCMFecMethod>(owner_id_, 0, true, 3);
        break;
      case VCMProtectionMethodEnum::kNackFec:
        created = std::make_unique<VCMNackFecMethod>(owner_id_);
        break;
    }
    // Hands over the hooks registered so far, possibly null. A later SetEncoderSettingCallback()
    // goes through the protection logic instead.
    created->SetEncoderSettingCallback(encoder_setting_);
    changed = protection_.AddMethod(std::move(created));
  } else {
    changed = protection_.RemoveMethod(method);
  }
  // A duplicate type, or the removal of one that was not listed, leaves the selection alone. The
  // caller gets 0 either way.
  if (changed) protection_.UpdateMethod();
  return 0;
}

int32_t VCMMediaOptimization::SetInitLossRate(uint32_t fec_scheme, uint32_t frame_size, float loss_percent) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // Loss and frame size change places between this method's parameters and the call.
  protection_.SetIniteLossRate(fec_scheme, loss_percent, frame_size);
  const VCMProtectionMethod* method = protection_.SelectedMethod();
  // Nothing may have registered for the factors yet.
  if (method != nullptr && protection_callback_ != nullptr) {
    const uint32_t nack = method->Type() != VCMProtectionMethodEnum::kFec ? 1 : 0;
    // The order is delta, NRD, key, unlike SetInitFecFactor(), and the bytes would convert
    // silently if swapped. The callback runs with lock_ held, so it must not wait for another
    // thread that needs this object.
    protection_callback_->ProtectionRequest(method->factorD(), method->factorNRD(), method->factorKey(), nack);
  }
  return 0;
}

int32_t VCMMediaOptimization::SetInitFecFactor(uint8_t key, uint8_t delta, uint8_t nrd) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  protection_.SetInitFecFactors(key, delta, nrd);
  return 0;
}

int32_t VCMMediaOptimization::DropFrame() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // The stamps have to be evaluated first because Leak() takes the resulting rate. The cast
  // truncates: 29.97 fps is passed as 29, and a source with no earlier stamp in the window as 0.
  ProcessIncomingFrameRate(clock_.NowMs(), false);
  frame_dropper_.Leak(static_cast<uint32_t>(incoming_frame_rate_));
  return frame_dropper_.DropFrame();
}

int32_t VCMMediaOptimization::UpdateWithEncodedData(uint32_t length, FrameType frame_type, uint32_t codec_type) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // Runs even for an empty frame: a length of 0 adds no sample but lets old ones age out of the
  // bit rate. The return below then keeps the frame out of the dropper, the filters and the
  // counts.
  UpdateBitrate(length, clock_.NowMs());
  if (length == 0) return 0;
  // Golden frames count as key frames from here on: for the dropper, the packet filter, the key
  // frame size and the frame counter.
  const bool key = frame_type == kVideoFrameKey || frame_type == kVideoFrameGolden;
  frame_dropper_.Fill(length, !key);
  if (frame_type == kVideoFrameRefDelta) {
    // Rings of ten sizes, one for each delta kind: after index 9 the next write replaces index 0.
    // Key and golden frames enter neither.
    ref_delta_sizes_[ref_delta_index_] = static_cast<int32_t>(length);
    ref_delta_index_ = (ref_delta_index_ + 1) % static_cast<int>(ref_delta_sizes_.size());
  } else if (frame_type == kVideoFrameDelta) {
    delta_sizes_[delta_index_] = static_cast<int32_t>(length);
    delta_index_ = (delta_index_ + 1) % static_cast<int>(delta_sizes_.size());
  }
  // Guards the division; a payload size of 0 also suspends the size updates of the quality-mode
  // selector.
  if (max_payload_size_ > 0) {
    const float packets = static_cast<float>(length) / static_cast<float>(max_payload_size_);
    if (key) {
      protection_.UpdatePacketsPerFrameKey(packets);
    } else {
      protection_.UpdatePacketsPerFrame(packets);
    }
    if (enable_qm_) qm_resolution_.UpdateEncodedSize(length);
  }
  if (key) {
    protection_.UpdateKeyFrameSize(length);
    ++key_frame_count_;
  } else {
    ++delta_frame_count_;
  }
  last_frame_codec_type_ = codec_type;
  encoded_bytes_total_ += static_cast<float>(length);
  return 0;
}

void VCMMediaOptimization::UpdateIncomingFrameRate() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  const int64_t now = clock_.NowMs();
  if (last_frame_time_ >= 0 && !freeze_history_) {
    // Shifts the stamps one slot up so that index 0 is the newest and the oldest drops out. The
    // ranges overlap towards higher indices, so the copy has to run from the back; a forward copy
    // would spread the first stamp over the whole array.
    std::copy_backward(incoming_frame_times_.begin(), incoming_frame_times_.end() - 1, incoming_frame_times_.end());
  }
  incoming_frame_times_[0] = now;
  last_frame_time_ = now;
  incoming_frames_total_ += 1.0f;
}

// Counts intervals, not frames. With now = 1000 and stamps 1000, 960, 920 followed by an empty
// slot, n ends at 2, the span is 80 ms and the rate is 2 * 1000 / 80 = 25 fps. Stamps are ordered
// newest first, so the first empty or expired one ends the search.
void VCMMediaOptimization::ProcessIncomingFrameRate(int64_t now, bool statistics) {
  int n = 0;
  for (int i = 1; i <= kMaxCountedFrames && i < kFrameHistory; ++i) {
    if (incoming_frame_times_[i] < 0 || now - incoming_frame_times_[i] > kFrameRateWindowMs) break;
    n = i;
  }
  if (n == 0) {
    incoming_frame_rate_ = 0.0f;
  } else {
    const int64_t span = now - incoming_frame_times_[n];
    // If all counted stamps fall in the current millisecond, the span is 0 and a rate of 1
    // replaces the division.
    incoming_frame_rate_ = span == 0 ? 1.0f : static_cast<float>(n * 1000.0 / static_cast<double>(span));
  }
  if (!statistics) return;
  // Idle samples never become the minimum; -1 means that none has been recorded yet.
  if (incoming_frame_rate_ != 0.0f && (incoming_min_ < 0.0f || incoming_frame_rate_ < incoming_min_)) {
    incoming_min_ = incoming_frame_rate_;
  }
  incoming_max_ = std::max(incoming_max_, incoming_frame_rate_);
  incoming_sum_ += static_cast<int64_t>(incoming_frame_rate_);
  // Zero samples before the first real one are left out of the mean, later ones count. Samples of
  // 0, 30 and 0 fps give a sum of 30 over a count of 2, so 15.
  if (incoming_sum_ != 0) {
    ++incoming_count_;
    // NOLINTNEXTLINE(bugprone-integer-division): the statistics keep an integer mean
    incoming_avg_ = static_cast<float>(incoming_sum_ / incoming_count_);
  }
}

uint32_t VCMMediaOptimization::InputFrameRate() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // Recomputed on every call, so the result falls once frames stop arriving and reaches 0 when the
  // second-newest stamp is over two seconds old.
  ProcessIncomingFrameRate(clock_.NowMs(), false);
  return static_cast<uint32_t>(incoming_frame_rate_);
}

// A positive length adds a frame, 0 and kRefresh only recompute the rate, and kStatisticsSample
// also updates the statistics. Slots fill from the last index down, so a lower index is always
// newer, and the scan from the end can stop at the first empty slot.
void VCMMediaOptimization::UpdateBitrate(int64_t length, int64_t now) {
  int64_t window_bytes = 0;
  bool have_window = false;
  int free_slot = -1;
  for (int i = kBitrateHistory - 1; i >= 0; --i) {
    if (encoded_history_[i].length < 0) {
      free_slot = i;
      break;
    }
    if (now - encoded_history_[i].time < kBitrateWindowMs) {
      window_bytes += encoded_history_[i].length;
      have_window = true;
    }
  }
  if (length > 0) {
    if (free_slot >= 0) {
      encoded_history_[free_slot] = {length, now};
    } else {
      // Once all slots are taken, the oldest sample falls off the end and the new one goes to
      // index 0, which keeps the same order.
      std::copy_backward(encoded_history_.begin(), encoded_history_.end() - 1, encoded_history_.end());
      encoded_history_[0] = {length, now};
    }
  }
  const int64_t added = length > 0 ? length : 0;
  // The window is one second long, so its bits already are bits per second: 10000 bytes in the
  // window plus a new frame of 2500 give 100000 bit/s.
  encoded_bitrate_bps_ = static_cast<float>(8 * (have_window ? window_bytes + added : added));
  if (length != kStatisticsSample) return;
  if (encoded_count_ == 0 && encoded_bitrate_bps_ == 0.0f) return;
  ++encoded_count_;
  // The first counted sample seeds the minimum, which would otherwise stay at its initial 0, and
  // restarts the interval that GetStatisticsInterval() reports.
  if (encoded_count_ == 1) {
    encoded_min_ = encoded_max_ = encoded_avg_ = encoded_bitrate_bps_;
    encoded_sum_ = static_cast<int64_t>(encoded_bitrate_bps_);
    statistics_start_ms_ = now;
    return;
  }
  encoded_min_ = std::min(encoded_min_, encoded_bitrate_bps_);
  encoded_max_ = std::max(encoded_max_, encoded_bitrate_bps_);
  encoded_sum_ += static_cast<int64_t>(encoded_bitrate_bps_);
  // NOLINTNEXTLINE(bugprone-integer-division): the statistics keep an integer mean
  encoded_avg_ = static_cast<float>(encoded_sum_ / encoded_count_);
}

int32_t VCMMediaOptimization::GetEncodingFpsAndRate(uint32_t interval_ms, uint8_t* fps, uint16_t* rate_kbps) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  if (interval_ms == 0) {
    VcmLog(VcmLogLevel::kError, owner_id_,
           "senderTimeInterval == 0, could not get the session info, _ucTxFps %d _usTxBrRaw %d", fps ? *fps : 0,
           rate_kbps ? *rate_kbps : 0);
    return -1;
  }
  const float tx_fps = incoming_frames_total_ * 1000.0f / static_cast<float>(interval_ms);
  // Bytes times 8 over milliseconds is kbit/s: 125000 bytes in 1000 ms are 1000. The clamps below
  // matter because converting a float outside the target type's range is undefined.
  const float tx_rate = encoded_bytes_total_ * 8.0f / static_cast<float>(interval_ms);
  if (fps != nullptr) *fps = static_cast<uint8_t>(std::min(tx_fps, 255.0f));
  if (rate_kbps != nullptr) *rate_kbps = static_cast<uint16_t>(std::min(tx_rate, 65535.0f));
  VcmLog(VcmLogLevel::kInfo, owner_id_, "_ucTxFps %f _usTxBrRaw %f senderTimeInterval:%d ucTxFps:%d usTxBrRaw:%d",
         tx_fps, tx_rate, interval_ms, fps ? *fps : 0, rate_kbps ? *rate_kbps : 0);
  return 0;
}

float VCMMediaOptimization::GetStatisticsInterval(int32_t* interval_ms, int32_t kind) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  const int64_t now = clock_.NowMs();
  float bps = 0.0f;
  switch (kind) {
    case 0:
      // Only the current rate is refreshed here. The other kinds return what the last periodic
      // sample left, and an unknown kind returns 0 without touching interval_ms.
      UpdateBitrate(kRefresh, now);
      if (interval_ms) *interval_ms = 1000;
      return encoded_bitrate_bps_ / 1000.0f;
    case 1:
      bps = encoded_avg_;
      break;
    case 2:
      bps = encoded_min_;
      break;
    case 3:
      bps = encoded_max_;
      break;
    default:
      return 0.0f;
  }
  if (interval_ms) *interval_ms = static_cast<int32_t>(now - statistics_start_ms_);
  return bps / 1000.0f;
}

void VCMMediaOptimization::PeriodicStatistics() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  const int64_t now = clock_.NowMs();
  // Both samples use the same time. The means weight each call equally, whatever time has passed
  // between calls.
  UpdateBitrate(kStatisticsSample, now);
  ProcessIncomingFrameRate(now, true);
}

void VCMMediaOptimization::RegisterProtectionCallback(VCMProtectionCallback* callback) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // Not owned. Null unregisters, since SetInitLossRate() tests the pointer before use.
  protection_callback_ = callback;
}

void VCMMediaOptimization::SetEncoderSettingCallback(VCMEncoderSettingCallback* callback) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // Kept for methods created later as well as passed on to the protection logic.
  encoder_setting_ = callback;
  protection_.SetEncoderSettingCallback(callback);
}

void VCMMediaOptimization::RegisterQMCallback(VCMQMSettingsCallback* callback) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  qm_callback_ = callback;
}

void VCMMediaOptimization::EnableQM(bool enable) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  enable_qm_ = enable;
}

void VCMMediaOptimization::SetMaxPayloadSize(uint32_t bytes) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  max_payload_size_ = bytes;
}

void VCMMediaOptimization::SetMultiLayer(uint32_t enable, uint8_t layers) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  protection_.UpdateMulRef(enable, layers);
}

void VCMMediaOptimization::RaiseDropRequest() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  drop_request_ = true;
}

bool VCMMediaOptimization::TakeDropRequest() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // Read and cleared under one lock, so a request raised in between cannot be lost. Several
  // requests before a take count as one.
  const bool raised = drop_request_;
  drop_request_ = false;
  return raised;
}

bool VCMMediaOptimization::DropRequestRaised() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return drop_request_;
}

// The getters lock because another thread may be writing these fields. Each call is consistent
// only by itself, so width and height are not guaranteed to be a matching pair.
uint16_t VCMMediaOptimization::codec_width() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return codec_width_;
}
uint16_t VCMMediaOptimization::codec_height() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return codec_height_;
}
uint32_t VCMMediaOptimization::key_frame_count() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return key_frame_count_;
}
uint32_t VCMMediaOptimization::delta_frame_count() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return delta_frame_count_;
}
uint32_t VCMMediaOptimization::last_frame_codec_type() const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return last_frame_codec_type_;
}
float VCMMediaOptimization::sent_bitrate_bps() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // Without the refresh the value would stay at the level of the last encoded frame after the
  // encoder stops.
  UpdateBitrate(kRefresh, clock_.NowMs());
  return encoded_bitrate_bps_;
}

}  // namespace ovx_engine

#pragma once
// Send-side bookkeeping of the coding module: encoding data, incoming frame rate, encoded bit rate, frame
// counts, the frame dropper, loss protection and the quality-mode selector. It has a lock of its own, taken
// last, because encoded frames reach it from the encoder's thread while the send side may be waiting for that
// thread to finish.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "system_wrappers/recursive_mutex.h"
#include "video_coding/encoded_image.h"
#include "video_coding/media_opt/frame_dropper.h"
#include "video_coding/media_opt/media_opt_util.h"
#include "video_coding/media_opt/qm_select.h"

namespace ovx_engine {

class Clock;
class VCMProtectionCallback;
class VCMQMSettingsCallback;

// Averages of the pre-processing content record over about five seconds.
class VCMContentMetricsProcessing {
 public:
  void Reset() {
    recursive_ = {};
    uniform_ = {};
    frame_rate_ = 0;
  }
  void UpdateFrameRate(uint32_t frame_rate) {
    frame_rate_ = frame_rate;
    recursive_factor_ = frame_rate == 0 ? 1.0f : 1000.0f / (5000.0f * frame_rate);
  }
  float recursive_factor() const { return recursive_factor_; }

 private:
  VideoContentMetrics recursive_;
  VideoContentMetrics uniform_;
  uint32_t frame_rate_ = 0;
  float recursive_factor_ = 1.0f / 150.0f;
};

class VCMMediaOptimization {
 public:
  static constexpr int kFrameHistory = 90;
  static constexpr int kBitrateHistory = 60;
  static constexpr int64_t kFrameRateWindowMs = 2000;
  static constexpr int64_t kBitrateWindowMs = 1000;
  // Lengths of the bare refresh and of the periodic statistics sample in UpdateBitrate.
  static constexpr int64_t kRefresh = -1;
  static constexpr int64_t kStatisticsSample = -2;

  VCMMediaOptimization(const Clock& clock, int32_t owner_id);
  ~VCMMediaOptimization();

  int32_t Reset();
  void SetEncodingData(uint32_t codec_type, uint32_t max_bitrate_kbps, uint32_t frame_rate,
                       uint32_t target_bitrate_kbps, uint16_t width, uint16_t height, uint32_t codec_word,
                       uint32_t using_360p);
  int32_t EnableProtectionMethod(bool enable, VCMProtectionMethodEnum method);
  int32_t SetInitLossRate(uint32_t fec_scheme, uint32_t frame_size, float loss_percent);
  int32_t SetInitFecFactor(uint8_t key, uint8_t delta, uint8_t nrd);
  // 1 when the next frame must be dropped.
  int32_t DropFrame();
  int32_t UpdateWithEncodedData(uint32_t length, FrameType frame_type, uint32_t codec_type);
  void UpdateIncomingFrameRate();
  uint32_t InputFrameRate();
  int32_t GetEncodingFpsAndRate(uint32_t interval_ms, uint8_t* fps, uint16_t* rate_kbps);
  // The encoded bit rate in kbit/s of the kind (0 current, 1 average, 2 minimum, 3 maximum); writes the
  // interval it covers for kinds 0 to 3.
  float GetStatisticsInterval(int32_t* interval_ms, int32_t kind);
  // The periodic statistics: encoded bit rate and incoming frame rate samples.
  void PeriodicStatistics();

  void RegisterProtectionCallback(VCMProtectionCallback* callback);
  void SetEncoderSettingCallback(VCMEncoderSettingCallback* callback);
  void RegisterQMCallback(VCMQMSettingsCallback* callback);
  void EnableQM(bool enable);
  void SetMaxPayloadSize(uint32_t bytes);
  void SetMultiLayer(uint32_t enable, uint8_t layers);

  void RaiseDropRequest();
  // Reads and clears the drop request raised by the packetiser.
  bool TakeDropRequest();
  bool DropRequestRaised() const;

  uint16_t codec_width() const;
  uint16_t codec_height() const;
  uint32_t key_frame_count() const;
  uint32_t delta_frame_count() const;
  uint32_t last_frame_codec_type() const;
  float sent_bitrate_bps();

  // Under the media optimisation's lock.
  template <typename F>
  auto WithQm(F&& f) {
    std::lock_guard<RecursiveMutex> guard(lock_);
    return f(qm_resolution_);
  }

 private:
  void ProcessIncomingFrameRate(int64_t now, bool statistics);
  void UpdateBitrate(int64_t length, int64_t now);
  void UpdateFrameDropperRates(float bitrate_kbps, float frame_rate);

  const Clock& clock_;
  int32_t owner_id_;
  mutable RecursiveMutex lock_;

  uint32_t codec_type_ = 23;
  uint32_t max_bitrate_ = 0;
  uint32_t codec_word_ = 0;
  uint32_t max_payload_size_ = 1440;
  uint16_t codec_width_ = 0;
  uint16_t codec_height_ = 0;
  float user_frame_rate_ = 0.0f;
  uint8_t frame_rate_u8_ = 0;
  float target_bitrate_ = 0.0f;
  float target_bitrate_initial_ = 100.0f;
  float target_bitrate_last_ = 0.0f;

  std::array<int64_t, kFrameHistory> incoming_frame_times_;
  int64_t last_frame_time_ = -1;
  float incoming_frame_rate_ = 0.0f;
  float incoming_min_ = -1.0f;
  float incoming_max_ = -1.0f;
  float incoming_avg_ = -1.0f;
  int64_t incoming_sum_ = 0;
  int64_t incoming_count_ = 0;
  float incoming_frames_total_ = 0.0f;

  struct EncodedSample {
    int64_t length = -1;
    int64_t time = -1;
  };
  std::array<EncodedSample, kBitrateHistory> encoded_history_;
  float encoded_bitrate_bps_ = 0.0f;
  float encoded_min_ = 0.0f;
  float encoded_max_ = 0.0f;
  float encoded_avg_ = 0.0f;
  int64_t encoded_sum_ = 0;
  int64_t encoded_count_ = 0;
  int64_t statistics_start_ms_ = 0;
  float encoded_bytes_total_ = 0.0f;

  uint32_t key_frame_count_ = 0;
  uint32_t delta_frame_count_ = 0;
  std::array<int32_t, 10> ref_delta_sizes_;
  int ref_delta_index_ = 0;
  std::array<int32_t, 10> delta_sizes_;
  int delta_index_ = 0;

  bool drop_request_ = false;
  bool freeze_history_ = false;
  uint32_t last_frame_codec_type_ = 23;
  bool enable_qm_ = false;
  VCMProtectionCallback* protection_callback_ = nullptr;
  VCMEncoderSettingCallback* encoder_setting_ = nullptr;
  VCMQMSettingsCallback* qm_callback_ = nullptr;

  VCMFrameDropper frame_dropper_;
  VCMLossProtectionLogic protection_;
  VCMContentMetricsProcessing content_;
  VCMQmResolution qm_resolution_;
};

}  // namespace ovx_engine

#pragma once
// Quality-mode classification: picture size and content (motion, spatial detail) give a bit-rate ratio and
// levels that the resolution selector and the protection methods read.
#include <array>
#include <cstdint>

#include "video_coding/video_coding.h"

namespace ovx_engine {

class VCMQMSettingsCallback;

// The pre-processing module's content record: motion magnitude first, then the spatial prediction error and
// its horizontal and vertical parts in the third to fifth places.
struct VideoContentMetrics {
  float motion_magnitude = 0.0f;
  float reserved1 = 0.0f;
  float spatial_pred_err = 0.0f;
  float spatial_pred_err_h = 0.0f;
  float spatial_pred_err_v = 0.0f;
  float reserved[7] = {};
};

enum QmLevel : uint8_t { kQmLow = 0, kQmHigh = 1, kQmDefault = 2 };

struct VCMContFeature {
  float value = 0.0f;
  uint8_t level = kQmDefault;
  void Reset() {
    value = 0.0f;
    level = kQmDefault;
  }
};

// Image type by pixel count, and the bit-rate factor of a size against its type's reference size.
uint8_t QmImageType(uint32_t width, uint32_t height);
float QmBitrateFactor(double ratio);

class VCMQmMethod {
 public:
  VCMQmMethod() = default;
  virtual ~VCMQmMethod() = default;
  virtual void Reset() = 0;

  uint8_t GetImageType(uint32_t width, uint32_t height);
  uint8_t UpdateBitrateRation(uint32_t width, uint32_t height);
  void MotionNFD();
  void Spatial();
  void UpdateContent(const VideoContentMetrics* metrics);

  float max_bitrate_ratio() const { return max_bitrate_ratio_; }
  const VCMContFeature& motion() const { return motion_; }
  const VCMContFeature& spatial() const { return spatial_; }

 protected:
  void ResetContent() {
    motion_.Reset();
    spatial_.Reset();
  }

  int32_t owner_id_ = 0;
  VideoContentMetrics content_;
  bool has_content_ = false;
  uint32_t native_width_ = 0;
  uint32_t native_height_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  float max_bitrate_ratio_ = 1.0f;
  float aspect_ratio_ = 0.0f;
  uint8_t image_type_ = 0;
  VCMContFeature motion_;
  VCMContFeature spatial_;
};

class VCMQmResolution : public VCMQmMethod {
 public:
  void Reset() override;
  int32_t Initialize(uint32_t width, uint32_t height, uint32_t codec_word, uint32_t using_360p, float bitrate_kbps,
                     float user_frame_rate);
  // After every encoded frame: the byte total, the buffer level and its under-run count.
  void UpdateEncodedSize(uint32_t length);

  void EnableFrameSize(int32_t enable);
  void EnableFrameRate(int32_t enable);
  void EnableComplementVideo(int32_t enable);
  bool frame_rate_control() const { return frame_rate_control_ != 0; }
  void SetFrameRateRange(uint32_t max_fps, uint32_t min_fps);
  uint32_t max_frame_rate() const { return max_frame_rate_; }
  uint32_t min_frame_rate() const { return min_frame_rate_; }
  float buffer_level() const { return buffer_level_; }
  uint32_t low_buffer_count() const { return low_buffer_count_; }
  bool initialized() const { return initialized_; }

 private:
  float bitrate_ = 0.0f;
  float user_frame_rate_ = 0.0f;
  float avg_frame_rate_ = 0.0f;
  float per_frame_bandwidth_ = 0.0f;
  float buffer_level_ = 0.0f;
  float target_per_frame_bandwidth_ = 0.0f;
  uint64_t sum_encoded_bytes_ = 0;
  uint32_t frame_count_ = 0;
  uint32_t low_buffer_count_ = 0;
  bool initialized_ = false;
  [[maybe_unused]] uint16_t scope_ones_[3] = {1, 1, 1};
  uint32_t scope_words_[2] = {};
  uint16_t frame_rate_u16_ = 0;
  uint32_t codec_word_ = 0;
  int32_t frame_size_control_ = 0;
  int32_t frame_rate_control_ = 0;
  int32_t complement_video_ = 0;
  uint32_t max_frame_rate_ = 30;
  uint32_t min_frame_rate_ = 1;
};

class VCMQmRobustness : public VCMQmMethod {
 public:
  void Reset() override;
  uint8_t AdjustFecFactor(uint8_t fec_factor, uint32_t rtt_ms, uint8_t loss_byte, float bitrate_kbps);

 private:
  float prev_bitrate_ = 0.0f;
  uint32_t prev_rtt_ = 0;
  uint8_t prev_loss_ = 0;
  uint8_t prev_fec_ = 0;
};

// The resolution ladder installed by the engine's encoder object.
struct VCMResolutionScope {
  uint16_t widthList[kMaxScopeEntries] = {};
  uint16_t heigthList[kMaxScopeEntries] = {};
  uint16_t minFrameRate[kMaxScopeEntries] = {};
  uint16_t maxFrameRate[kMaxScopeEntries] = {};
  uint8_t listSize = 0;
  uint8_t reserved = 0;
};

class VCMQmResolutionNew {
 public:
  void SetScope(const VCMResolutionScope& scope);
  void SetCurrent(uint32_t width, uint32_t height);
  void SetCallback(VCMQMSettingsCallback* callback) { callback_ = callback; }
  const VCMResolutionScope& scope() const { return scope_; }
  uint8_t current_index() const { return current_index_; }

 private:
  int32_t owner_id_ = 0;
  VCMResolutionScope scope_;
  uint8_t list_size_ = 0;
  uint8_t current_index_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  VCMQMSettingsCallback* callback_ = nullptr;
};

}  // namespace ovx_engine

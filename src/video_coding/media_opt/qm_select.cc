#include "video_coding/media_opt/qm_select.h"

#include <algorithm>

#include "video_coding/vcm_log.h"

namespace ovx_engine {
namespace {

struct ImageClass {
  uint32_t below_pixels;  // the class holds sizes with fewer pixels than this
  uint32_t reference_pixels;
};
constexpr std::array<ImageClass, 9> kQmImageClasses = {{{57600, 19200},
                                                        {137088, 76800},
                                                        {240000, 168960},
                                                        {356352, 307200},
                                                        {548352, 405504},
                                                        {806400, 691200},
                                                        {1152000, 921600},
                                                        {1920000, 1382400},
                                                        {UINT32_MAX, 2073600}}};

// Motion below 0.04 is low, above 0.075 high; spatial error below 0.025 low, above 0.035 high.
constexpr float kLowMotion = 0.04f;
constexpr float kHighMotion = 0.075f;
constexpr float kLowTexture = 0.025f;
constexpr float kHighTexture = 0.035f;

}  // namespace

uint8_t QmImageType(uint32_t width, uint32_t height) {
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  for (size_t type = 0; type < kQmImageClasses.size(); ++type) {
    if (pixels < kQmImageClasses[type].below_pixels) return static_cast<uint8_t>(type);
  }
  return static_cast<uint8_t>(kQmImageClasses.size() - 1);
}

float QmBitrateFactor(double ratio) {
  if (ratio > 1.1) return static_cast<float>(std::min(1.5, 0.9 * ratio));
  if (ratio >= 0.8) return 1.0f;
  return static_cast<float>(std::max(0.5, 1.2 * ratio));
}

uint8_t VCMQmMethod::GetImageType(uint32_t width, uint32_t height) {
  const uint8_t type = QmImageType(width, height);
  VcmLog(VcmLogLevel::kInfo, owner_id_, "---ARS--- native width %u height %u imagetype %u", width, height, type);
  return type;
}

uint8_t VCMQmMethod::UpdateBitrateRation(uint32_t width, uint32_t height) {
  const uint8_t type = GetImageType(width, height);
  const double ratio = static_cast<double>(width) * height / kQmImageClasses[type].reference_pixels;
  max_bitrate_ratio_ = QmBitrateFactor(ratio);
  VcmLog(VcmLogLevel::kInfo, owner_id_,
         "---ARS--- native width %u height %u imagetype %u resolution ratio %3.2f _MaxBitrateRatio change to %3.2f",
         width, height, type, ratio, max_bitrate_ratio_);
  return type;
}

void VCMQmMethod::UpdateContent(const VideoContentMetrics* metrics) {
  has_content_ = metrics != nullptr;
  if (metrics != nullptr) content_ = *metrics;
}

void VCMQmMethod::MotionNFD() {
  motion_.value = content_.motion_magnitude;
  if (motion_.value < kLowMotion) {
    motion_.level = kQmLow;
  } else if (motion_.value > kHighMotion) {
    motion_.level = kQmHigh;
  } else {
    motion_.level = kQmDefault;
  }
  VcmLog(VcmLogLevel::kDebug, owner_id_, "---ARS--MotionNFD---,_motion.value:%f,_motion.level:%d", motion_.value,
         motion_.level);
}

void VCMQmMethod::Spatial() {
  const float err = content_.spatial_pred_err;
  const float err_h = content_.spatial_pred_err_h;
  const float err_v = content_.spatial_pred_err_v;
  spatial_.value = (err + err_h + err_v) / 3.0f;
  // Large pictures look smoother at the same error.
  const float scale = image_type_ > 3 ? 0.9f : 1.0f;
  if (spatial_.value > scale * kHighTexture) {
    spatial_.level = kQmHigh;
  } else if (spatial_.value >= scale * kLowTexture) {
    spatial_.level = kQmDefault;
  } else {
    spatial_.level = kQmLow;
  }
  VcmLog(VcmLogLevel::kDebug, owner_id_,
         "---ARS--Spatial---,_spatial.value:%f,spatialErr:%f,spatialErrH:%f,spatialErrV:%f,_spatial.level:%d",
         spatial_.value, err, err_h, err_v, spatial_.level);
}

void VCMQmResolution::Reset() {
  bitrate_ = 0.0f;
  user_frame_rate_ = 0.0f;
  avg_frame_rate_ = 0.0f;
  buffer_level_ = 0.0f;
  per_frame_bandwidth_ = 0.0f;
  if (initialized_) {
    sum_encoded_bytes_ = 0;
    frame_count_ = 0;
    low_buffer_count_ = 0;
  }
  ResetContent();
}

int32_t VCMQmResolution::Initialize(uint32_t width, uint32_t height, uint32_t codec_word, uint32_t using_360p,
                                    float bitrate_kbps, float user_frame_rate) {
  if (width < 96 || width > 4096 || height < 96 || height > 2048 || user_frame_rate < 1.0f || user_frame_rate > 30.0f) {
    VcmLog(VcmLogLevel::kWarning, owner_id_, "---ARS--- paras error width:%d height:%d userFrameRate:%f _FirstIn %d",
           width, height, user_frame_rate, initialized_ ? 0 : 1);
    return kVcmBadArgument;
  }
  VcmLog(VcmLogLevel::kInfo, owner_id_, "---ARS--- enter bitRate:%f width:%u height:%u userFrameRate:%f bUsing360p:%u!",
         bitrate_kbps, width, height, user_frame_rate, using_360p);
  bitrate_ = bitrate_kbps;
  user_frame_rate_ = user_frame_rate;
  frame_rate_u16_ = static_cast<uint16_t>(user_frame_rate);
  codec_word_ = codec_word;
  native_width_ = width;
  native_height_ = height;
  aspect_ratio_ = static_cast<float>(width) / static_cast<float>(height);
  image_type_ = GetImageType(width, height);
  if (using_360p == 1) {
    scope_words_[0] = 1;
    scope_words_[1] = 1;
  }
  UpdateBitrateRation(width, height);
  width_ = native_width_;
  height_ = native_height_;
  buffer_level_ = 0.5f * bitrate_kbps;
  target_per_frame_bandwidth_ = bitrate_kbps / user_frame_rate;
  if (avg_frame_rate_ >= 1.0f) {
    per_frame_bandwidth_ = 0.5f * (bitrate_kbps / avg_frame_rate_ + bitrate_kbps / user_frame_rate);
  } else {
    avg_frame_rate_ = user_frame_rate;
    per_frame_bandwidth_ = bitrate_kbps / user_frame_rate;
  }
  initialized_ = true;
  sum_encoded_bytes_ = 0;
  frame_count_ = 0;
  low_buffer_count_ = 0;
  VcmLog(VcmLogLevel::kInfo, owner_id_, "---ARS-codec user set-----,bitRate:%f,width:%d,height:%d,userFrameRate%f",
         bitrate_kbps, width, height, user_frame_rate);
  return 0;
}

void VCMQmResolution::UpdateEncodedSize(uint32_t length) {
  sum_encoded_bytes_ += length;
  ++frame_count_;
  buffer_level_ += per_frame_bandwidth_ - static_cast<float>(length) * 8.0f / 1000.0f;
  if (buffer_level_ <= 0.06f * bitrate_) ++low_buffer_count_;
}

void VCMQmResolution::EnableFrameSize(int32_t enable) {
  frame_size_control_ = enable;
  VcmLog(VcmLogLevel::kInfo, owner_id_, "---ARS----EnableARSCtrlFrameSize:%d", enable);
}

void VCMQmResolution::EnableFrameRate(int32_t enable) {
  frame_rate_control_ = enable;
  VcmLog(VcmLogLevel::kInfo, owner_id_, "---ARS----EnableARSCtrlFrameRate:%d", enable);
}

void VCMQmResolution::EnableComplementVideo(int32_t enable) {
  complement_video_ = enable;
  VcmLog(VcmLogLevel::kInfo, owner_id_, "---ARS----EnableARSCtrComplementVideolFrameRate:%d", enable);
}

void VCMQmResolution::SetFrameRateRange(uint32_t max_fps, uint32_t min_fps) {
  if (max_fps != 0) max_frame_rate_ = max_fps;
  min_frame_rate_ = min_fps;
}

void VCMQmRobustness::Reset() {
  prev_bitrate_ = 0.0f;
  prev_rtt_ = 0;
  prev_loss_ = 0;
  prev_fec_ = 0;
  ResetContent();
}

uint8_t VCMQmRobustness::AdjustFecFactor(uint8_t fec_factor, uint32_t rtt_ms, uint8_t loss_byte, float bitrate_kbps) {
  if (!has_content_) return fec_factor;
  MotionNFD();
  Spatial();
  prev_rtt_ = rtt_ms;
  prev_loss_ = loss_byte;
  prev_bitrate_ = bitrate_kbps;
  prev_fec_ = fec_factor;
  return fec_factor;
}

void VCMQmResolutionNew::SetScope(const VCMResolutionScope& scope) {
  scope_ = scope;
  scope_.listSize = std::min<uint8_t>(scope.listSize, kMaxScopeEntries);
  list_size_ = scope_.listSize;
  VcmLog(VcmLogLevel::kInfo, owner_id_, "scope.listSize:%d,", scope_.listSize);
  for (int i = 0; i < scope_.listSize; ++i) {
    VcmLog(VcmLogLevel::kInfo, owner_id_,
           "i:%d, widthList[i]:%d, heigthList[i]:%d, minFrameRate[i]:%d, maxFrameRate[i]:%d", i, scope_.widthList[i],
           scope_.heigthList[i], scope_.minFrameRate[i], scope_.maxFrameRate[i]);
  }
}

void VCMQmResolutionNew::SetCurrent(uint32_t width, uint32_t height) {
  height_ = height;
  width_ = width;
  current_index_ = list_size_;
  VcmLog(VcmLogLevel::kInfo, owner_id_, "_heigth:%d, _width:%d", height, width);
}

}  // namespace ovx_engine

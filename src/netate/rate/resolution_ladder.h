#pragma once
// Chooses, for the bit rate the encoder is granted, one level of the application's ladder of
// resolutions and the frame rate to use there. It moves one level at a time with counters against
// flapping and can let low-motion content climb higher than the bit rate alone allows.
#include <cstdint>

#include "netate/common.h"

namespace ovx_v_netate {

constexpr int kLadderLevels = 11;

struct QmScope {
  uint32_t listSize = 0;
  uint16_t widthList[kLadderLevels] = {};
  uint16_t heigthList[kLadderLevels] = {};
  uint16_t minFrameRate[kLadderLevels] = {};
  uint16_t maxFrameRate[kLadderLevels] = {};
  uint16_t minQmRate[kLadderLevels] = {};
  uint16_t maxQmRate[kLadderLevels] = {};
};

class OVXVCMQmResolutionNew {
 public:
  void SetEnv(const NetATEEnv* env) { env_ = env; }
  void SetScope(const QmScope& scope, uint32_t scope_model);
  // What the send object sets after the scope: codec and stream mode, motion switch, input size.
  void Start(uint32_t codec_mode, uint32_t stream_mode, uint32_t motion);
  void SelectResolution(uint16_t bitrate_kbps, uint32_t* width, uint32_t* height, uint8_t* frame_rate, bool force);
  uint32_t GetFrameSizeByBitrate(uint32_t bitrate_kbps) const;
  void AddMotion(uint32_t value) {
    motion_sum_ += value;
    ++motion_samples_;
  }
  void InitCurListNO(uint32_t bitrate_kbps);
  uint8_t CalSuitableFrameRateNew(int level, uint32_t bitrate_kbps) const;
  uint8_t CalSuitableFrameRate(uint32_t width, uint32_t height, uint32_t bitrate_kbps) const;
  uint32_t GetBaseBitrate(uint32_t width, uint32_t height) const;
  static int GetSizeClass(uint32_t width, uint32_t height);

  uint32_t width() const { return chosen_width_; }
  uint32_t height() const { return chosen_height_; }
  uint32_t frame_rate() const { return chosen_frame_rate_; }
  int level() const { return cur_; }

 private:
  // The frame rate of level i for b (or for 0.9 b / 1.1 b given as tenths).
  uint32_t Fr(int level, uint32_t bitrate, int tenths) const;

  const NetATEEnv* env_ = nullptr;
  QmScope scope_;
  uint32_t scope_model_ = 0;
  int cur_ = 0;
  uint8_t raise_count_ = 0, reduce_count_ = 0;
  uint16_t input_height_ = 0, input_width_ = 0;
  uint32_t motion_sum_ = 0, motion_samples_ = 0;
  float raise_factor_ = 0, average_motion_ = 0;
  uint32_t motion_ = 0;
  uint8_t motion_counter_ = 0, motion_level_ = 0;
  uint32_t chosen_width_ = 0, chosen_height_ = 0, chosen_frame_rate_ = 0;
  uint32_t stream_mode_ = 0, codec_mode_ = 0;
};

}  // namespace ovx_v_netate

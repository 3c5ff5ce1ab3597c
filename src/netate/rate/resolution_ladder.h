#pragma once
// NetATE's resolution ladder: chooses, for the bit rate that NetATE's rate control grants the encoder, one
// level of the application's ladder of resolutions and the frame rate to use there. It moves one level at a
// time with counters against flapping and can let low-motion content climb higher than the bit rate alone
// allows. The KRTP mode has a ladder of its own in the coding module (video_coding/media_opt/
// select_resolution.h), with other base rates, a hold at an unchanged rate and upward probing instead of the
// motion climb; the two share only the size classes below.
#include <array>
#include <cstdint>

#include "netate/common.h"

namespace ovx_v_netate {

constexpr int kLadderLevels = 11;

// Picture-size classes by pixel count, each with the pixel count its base rates are given for; a size between
// the reference counts scales its class's base rate.
struct LadderSizeClass {
  uint32_t below_pixels;  // the class holds sizes with fewer pixels than this
  uint32_t reference_pixels;
};
inline constexpr std::array<LadderSizeClass, 9> kLadderSizeClasses = {{{90600, 56300},
                                                                       {175088, 130560},
                                                                       {260000, 225280},
                                                                       {356352, 307200},
                                                                       {548352, 405504},
                                                                       {806400, 691200},
                                                                       {1152000, 921600},
                                                                       {1920000, 1382400},
                                                                       {UINT32_MAX, 2073600}}};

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

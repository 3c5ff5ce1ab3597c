/*
 * Picks picture size and frame rate for a bit rate from a caller-supplied ladder of levels. A
 * level is judged by the frame rate the bit rate affords there, from built-in base rates or the
 * level's own rate range, against the level's minimum. SelectResolution keeps its level and vote
 * counts between calls and may lift the output further for content with little motion. SetScope
 * has to come before Start, which reads the input size from level 0, and Start before the first
 * selection.
 */
#include "netate/rate/resolution_ladder.h"

#include <algorithm>
#include <cmath>

namespace ovx_v_netate {
namespace {

constexpr uint32_t kBaseH265[9] = {240, 360, 480, 600, 885, 1200, 1440, 1800, 2400};
constexpr uint32_t kBaseStreamMode1[9] = {64, 128, 512, 600, 1000, 1300, 1500, 1900, 2700};
constexpr uint32_t kBaseOther[9] = {345, 495, 695, 810, 1600, 2100, 2400, 3000, 4300};

uint8_t ToFrameRate(double v) {
  // Written as a negation so that NaN also returns 0; converting NaN to an integer is undefined.
  if (!(v > 0)) return 0;
  return static_cast<uint8_t>(static_cast<uint32_t>(std::min(v, 4294967295.0)));
}

}  // namespace

void OVXVCMQmResolutionNew::SetScope(const QmScope& scope, uint32_t scope_model) {
  scope_ = scope;
  scope_.listSize = std::min<uint32_t>(scope.listSize, kLadderLevels);
  scope_model_ = scope_model;
  // One past the last level marks that no level is chosen yet; SelectResolution then calls
  // InitCurListNO.
  cur_ = static_cast<int>(scope_.listSize);
  if (!env_) return;
  NETATE_LOG(*env_, kLogSend, kLevelInfo, "scope.listSize:%u", scope_.listSize);
  for (uint32_t i = 0; i < scope_.listSize; ++i) {
    NETATE_LOG(*env_, kLogSend, kLevelInfo,
               "i:%u, widthList[i]:%u, heigthList[i]:%u, minFrameRate[i]:%u, maxFrameRate[i]:%u, minQmRate[i]:%u, "
               "maxQmRate[i]:%u",
               i, unsigned{scope_.widthList[i]}, unsigned{scope_.heigthList[i]}, unsigned{scope_.minFrameRate[i]},
               unsigned{scope_.maxFrameRate[i]}, unsigned{scope_.minQmRate[i]}, unsigned{scope_.maxQmRate[i]});
  }
}

void OVXVCMQmResolutionNew::Start(uint32_t codec_mode, uint32_t stream_mode, uint32_t motion) {
  codec_mode_ = codec_mode;
  stream_mode_ = stream_mode;
  motion_ = motion;
  input_width_ = scope_.listSize ? scope_.widthList[0] : 0;
  input_height_ = scope_.listSize ? scope_.heigthList[0] : 0;
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "_width:%u, _heigth:%u", unsigned{input_width_}, unsigned{input_height_});
  motion_sum_ = motion_samples_ = 0;
  raise_factor_ = 0;
  motion_counter_ = 0;
  motion_level_ = 0;
  chosen_width_ = chosen_height_ = chosen_frame_rate_ = 0;
  cur_ = static_cast<int>(scope_.listSize);
}

int OVXVCMQmResolutionNew::GetSizeClass(uint32_t w, uint32_t h) {
  const uint64_t p = uint64_t{w} * h;
  for (int c = 0; c + 1 < static_cast<int>(kLadderSizeClasses.size()); ++c) {
    if (p < kLadderSizeClasses[c].below_pixels) return c;
  }
  return static_cast<int>(kLadderSizeClasses.size()) - 1;
}

uint32_t OVXVCMQmResolutionNew::GetBaseBitrate(uint32_t w, uint32_t h) const {
  const int c = GetSizeClass(w, h);
  const uint32_t base = codec_mode_ == 2 ? kBaseH265[c] : stream_mode_ == 1 ? kBaseStreamMode1[c] : kBaseOther[c];
  const float ratio = static_cast<float>(static_cast<double>(uint64_t{w} * h) / kLadderSizeClasses[c].reference_pixels);
  float factor = 1.0f;
  // Sizes away from the reference scale the base rate less strongly than their pixel count, within
  // half and one and a half times. 3840x2160 in the last class has a ratio of 4, so 3.6 is capped
  // at 1.5 and a base of 4300 becomes 6450.
  if (ratio > 1.1f) {
    factor = std::min(ratio * 0.9f, 1.5f);
  } else if (ratio < 0.8f) {
    factor = std::max(ratio * 1.2f, 0.5f);
  }
  return static_cast<uint32_t>(factor * static_cast<float>(base));
}

uint8_t OVXVCMQmResolutionNew::CalSuitableFrameRate(uint32_t w, uint32_t h, uint32_t b) const {
  const uint32_t base = GetBaseBitrate(w, h);
  // p is the share of the base rate for each of 30 frames a second. The scarcer the rate, the more
  // each frame is given. At 1280x720 with a base of 2400, p is 80; 1200 kbps lies above 13 p, so p
  // becomes 100 and the result is 12, not 15.
  double p = std::max<uint32_t>(base / 30, 1);
  if (b <= 25 * p) {
    if (b > 22 * p) {
      p *= 1.05;
    } else if (b > 18 * p) {
      p *= 1.15;
    } else if (b > 13 * p) {
      p *= 1.25;
    } else if (b > 7 * p) {
      p *= 1.35;
    } else {
      p *= 1.4;
    }
  }
  return ToFrameRate(b / p + 0.5);
}

uint8_t OVXVCMQmResolutionNew::CalSuitableFrameRateNew(int i, uint32_t b) const {
  const double f1 = scope_.minFrameRate[i], f2 = scope_.maxFrameRate[i];
  const double q1 = scope_.minQmRate[i], q2 = scope_.maxQmRate[i];
  double per_frame = 0, rate;
  if (b < q1) {
    per_frame = f1 > 0 ? q1 / f1 : 0;
    rate = per_frame > 0 ? b / per_frame : 0;
  } else if (b > q2) {
    per_frame = f2 > 0 ? q2 / f2 : 0;
    rate = per_frame > 0 ? b / per_frame : f2;
  } else if (f1 == f2) {
    per_frame = f1 > 0 ? q1 / f1 : 0;
    rate = per_frame > 0 ? b / per_frame : f1;
  } else {
    // Interpolates between the two rates: 10 to 30 frames over 400 to 1200 kbps costs 40 kbps a
    // frame, so 600 kbps gives 15.
    per_frame = (q2 - q1) / (f2 - f1);
    rate = per_frame != 0 ? (b - q1) / per_frame + f1 : f2;
    // Climbing tests for more than the minimum, so at least one frame above it is returned;
    // otherwise a rate exactly at minQmRate would not qualify for its own level.
    rate = std::min(std::max(rate, f1 + 1), f2);
  }
  const uint8_t fr = ToFrameRate(rate);
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "index:%d, fPerFrameSize:%f,minFR:%u,maxFR:%u,nFrameRate:%u", i,
               per_frame, unsigned{scope_.minFrameRate[i]}, unsigned{scope_.maxFrameRate[i]}, unsigned{fr});
  }
  return fr;
}

uint32_t OVXVCMQmResolutionNew::Fr(int i, uint32_t b, int tenths) const {
  if (scope_model_) return CalSuitableFrameRateNew(i, b);
  return CalSuitableFrameRate(scope_.widthList[i], scope_.heigthList[i], b * tenths / 10);
}

// Climbs from level 0 while the next level's frame rate clears its minimum, without vote counts or
// margin, so the first selection can start anywhere on the ladder. Without an input size it stays
// at 0.
void OVXVCMQmResolutionNew::InitCurListNO(uint32_t b) {
  cur_ = 0;
  if (input_width_ == 0 || input_height_ == 0) return;
  while (cur_ + 1 < static_cast<int>(scope_.listSize) && Fr(cur_ + 1, b, 10) > scope_.minFrameRate[cur_ + 1]) ++cur_;
  if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "_curListNO:%d", cur_);
}

void OVXVCMQmResolutionNew::SelectResolution(uint16_t b, uint32_t* width, uint32_t* height, uint8_t* frame_rate,
                                             bool force) {
  const int n = static_cast<int>(scope_.listSize);
  if (n == 0) return;
  if (cur_ >= n) InitCurListNO(b);
  bool new_average = false;
  // An average is taken once 16 samples are in, and each new one moves the raise factor a step.
  // The bounds pull both ways: at an average of 1.2 a factor of 4 falls to 3.5, while 0 is lifted
  // to 1.
  if (motion_ && motion_samples_ > 15) {
    average_motion_ = static_cast<float>(motion_sum_) / static_cast<float>(motion_samples_);
    motion_sum_ = motion_samples_ = 0;
    new_average = true;
    float& r = raise_factor_;
    if (average_motion_ < 0.5f) {
      r = std::min(r + 0.4f, 4.0f);
    } else if (average_motion_ < 1.0f) {
      r = std::min(r + 0.3f, 3.0f);
    } else if (average_motion_ < 1.5f) {
      r = std::max(r - 0.5f, 1.0f);
    } else if (average_motion_ <= 2.0f) {
      r = std::max(r - 1.0f, 0.5f);
    } else {
      r = std::max(r - 2.0f, 0.0f);
    }
    if (env_) {
      NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "encBitrate %u,avemotion %f,raisecnt %f", unsigned{b},
                 static_cast<double>(average_motion_), static_cast<double>(r));
    }
  }
  int level = cur_;
  const int top = n - 1;
  // With the built-in base rates, staying is judged at 1.1 b and climbing at 0.9 b, so a rate near
  // a boundary can give neither vote. Such a call leaves both counts as they are.
  if (Fr(level, b, 11) < scope_.minFrameRate[level]) {
    ++reduce_count_;
    raise_count_ = 0;
  }
  if (level < top && Fr(level + 1, b, 9) > scope_.minFrameRate[level + 1]) {
    ++raise_count_;
    reduce_count_ = 0;
  }
  while (reduce_count_ > 6 && level > 0 && Fr(level, b, 11) < scope_.minFrameRate[level]) --level;
  // A drop may pass several levels in one call once seven reduce votes are in, but a climb takes
  // one. force skips the wait for raise votes, not the test of the rate.
  if (level < top && (raise_count_ > 6 || force) && Fr(level + 1, b, 9) > scope_.minFrameRate[level + 1]) {
    ++level;
    raise_count_ = 0;
  }
  cur_ = level;
  const uint32_t fr = std::clamp<uint32_t>(Fr(level, b, 10), scope_.minFrameRate[level], scope_.maxFrameRate[level]);
  // cur_ and the chosen_ values keep the choice made by rate alone; the motion step below does not
  // change them.
  chosen_width_ = scope_.widthList[level];
  chosen_height_ = scope_.heigthList[level];
  chosen_frame_rate_ = fr;
  *width = chosen_width_;
  *height = chosen_height_;
  *frame_rate = static_cast<uint8_t>(fr);
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelInfo,
               "bForceAdjust:%d, encBitrate:%5u, curListNO:%d, width:%u, height:%u, frameRate:%2u, riseCount:%u, "
               "reduceCount:%u",
               force ? 1 : 0, unsigned{b}, cur_, *width, *height, fr, unsigned{raise_count_}, unsigned{reduce_count_});
  }
  if (!motion_) return;
  // Still content may take a larger picture than the rate alone allows.
  const uint32_t boosted = static_cast<uint16_t>(static_cast<uint32_t>((raise_factor_ + 1.0f) * b));
  motion_level_ = static_cast<uint8_t>(std::max<int>(motion_level_, level));
  int decided = -1;
  // Finds the highest level that still holds the chosen frame rate at the boosted rate; -1 remains
  // when none does.
  for (int i = top; i >= level; --i) {
    if (Fr(i, boosted, 10) >= fr) {
      decided = i;
      break;
    }
  }
  // Climbing one level needs five new averages, so at least 80 motion samples. Going down happens
  // at once.
  if (decided > motion_level_) {
    if (new_average && ++motion_counter_ >= 5) {
      motion_level_ = static_cast<uint8_t>(std::min(motion_level_ + 1, top));
      motion_counter_ = 0;
    }
  } else if (decided == motion_level_) {
    motion_counter_ = 0;
  } else if (decided >= 0) {
    motion_level_ = static_cast<uint8_t>(decided);
    motion_counter_ = 0;
  } else {
    motion_level_ = static_cast<uint8_t>(level);
  }
  *width = scope_.widthList[motion_level_];
  *height = scope_.heigthList[motion_level_];
  *frame_rate = static_cast<uint8_t>(
      std::clamp<uint32_t>(fr, scope_.minFrameRate[motion_level_], scope_.maxFrameRate[motion_level_]));
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelInfo,
               "bForceAdjust:%d, encBitrate:%5u, curListNO:%d, width:%u, height:%u, frameRate:%2u, riseCount:%u",
               force ? 1 : 0, unsigned{b}, int{motion_level_}, *width, *height, unsigned{*frame_rate},
               unsigned{raise_count_});
  }
}

// Predicts the bytes in a frame by playing one round of voting on copies of the counts, so asking
// changes no state. One kbps is 125 bytes a second: 1200 kbps at 12 frames gives 12500 bytes.
uint32_t OVXVCMQmResolutionNew::GetFrameSizeByBitrate(uint32_t b) const {
  const int n = static_cast<int>(scope_.listSize);
  if (n == 0) return b * 125 / 30;
  auto fr = [&](int i, int tenths) {
    return uint32_t{CalSuitableFrameRate(scope_.widthList[i], scope_.heigthList[i], b * tenths / 10)};
  };
  int level = cur_;
  if (level >= n) {
    level = 0;
    if (input_width_ != 0 && input_height_ != 0)
      while (level + 1 < n && Fr(level + 1, b, 10) > scope_.minFrameRate[level + 1]) ++level;
  }
  uint32_t raise = raise_count_, reduce = reduce_count_;
  const int top = n - 1;
  if (fr(level, 11) < scope_.minFrameRate[level]) {
    ++reduce;
    raise = 0;
  }
  if (level < top && fr(level + 1, 9) > scope_.minFrameRate[level + 1]) {
    ++raise;
    reduce = 0;
  }
  while (reduce > 6 && level > 0 && fr(level, 11) < scope_.minFrameRate[level]) --level;
  if (level < top && raise > 6 && fr(level + 1, 9) > scope_.minFrameRate[level + 1]) ++level;
  while (level < top && raise >= 13 && fr(level + 1, 9) > scope_.minFrameRate[level + 1]) ++level;
  uint32_t rate = std::clamp<uint32_t>(fr(level, 10), scope_.minFrameRate[level], scope_.maxFrameRate[level]);
  // A level may have a minimum of 0, and the division below needs at least 1.
  if (rate == 0) rate = 1;
  return b * 125 / rate;
}

}  // namespace ovx_v_netate

/*
 * Blends each sample into a running average, taking the first one after construction or a reset
 * unblended, then applies the optional cap.
 */
#include "video_coding/media_opt/exp_filter.h"

#include <cmath>

namespace ovx_engine {

float VCMExpFilter::Apply(float exponent, float sample) {
  if (value_ == kEmpty) {
    value_ = sample;
  } else {
    const float a = exponent == 1.0f ? alpha_ : std::pow(alpha_, exponent);
    value_ = a * value_ + (1.0f - a) * sample;
  }
  if (max_ != kNoMax && value_ > max_) value_ = max_;
  return value_;
}

}  // namespace ovx_engine

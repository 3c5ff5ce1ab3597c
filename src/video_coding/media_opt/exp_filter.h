#pragma once

namespace ovx_engine {

// Exponential smoothing: value = a * value + (1 - a) * sample with a = alpha^exponent, optionally capped.
class VCMExpFilter {
 public:
  static constexpr float kEmpty = -1.0f;
  static constexpr float kNoMax = -1.0f;

  explicit VCMExpFilter(float alpha, float max = kNoMax) : alpha_(alpha), max_(max) {}
  virtual ~VCMExpFilter() = default;

  void Reset(float alpha) {
    alpha_ = alpha;
    value_ = kEmpty;
  }
  float Apply(float exponent, float sample);
  float Value() const { return value_; }
  void SetAlpha(float alpha) { alpha_ = alpha; }

 private:
  float alpha_;
  float value_ = kEmpty;
  float max_;
};

}  // namespace ovx_engine

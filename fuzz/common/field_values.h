#pragma once
// Values for the fields of a caller's record, drawn from fuzzer input: mostly near the range the field
// accepts (so that a sequence of calls gets past the checks and codes pictures), sometimes one of the values
// that break careless arithmetic (zero, -1, the extremes of the type, NaN) or any 32 bits at all. Input that
// runs out gives the low end of the range, so that a short input still makes records the checks accept.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace ovx_fuzz {

inline int32_t AnyInt(FuzzedDataProvider& in, int32_t low, int32_t high) {
  if (low > high) std::swap(low, high);
  static constexpr int32_t kEdges[] = {
      0, -1, 1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0x40000000, -0x40000000};
  const uint8_t how = in.ConsumeIntegral<uint8_t>();
  if (how < 240) return in.ConsumeIntegralInRange<int32_t>(low, high);
  if (how < 248) {
    const int64_t lo = static_cast<int64_t>(low) - 2, hi = static_cast<int64_t>(high) + 2;
    return static_cast<int32_t>(in.ConsumeIntegralInRange<int64_t>(lo, hi));
  }
  if (how < 254) return kEdges[how % (sizeof(kEdges) / sizeof(kEdges[0]))];
  return in.ConsumeIntegral<int32_t>();
}

// a + b as a caller's 32-bit arithmetic would wrap it, without the undefined behaviour.
inline int32_t WrappingSum(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Mostly a multiple of `multiple` (a power of two), as sizes must be.
inline int32_t AnySize(FuzzedDataProvider& in, int32_t low, int32_t high, int32_t multiple) {
  const int32_t v = AnyInt(in, low, high);
  return in.ConsumeBool() ? v : v & ~(multiple - 1);
}

inline int32_t AnyFlag(FuzzedDataProvider& in) { return AnyInt(in, 0, 1); }

inline float AnyFloat(FuzzedDataProvider& in, float low, float high) {
  static constexpr float kEdges[] = {0.0f,
                                     -1.0f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::max(),
                                     std::numeric_limits<float>::denorm_min()};
  const uint8_t how = in.ConsumeIntegral<uint8_t>();
  if (how < 240) return in.ConsumeFloatingPointInRange<float>(low, high);
  if (how < 248) return in.ConsumeFloatingPointInRange<float>(low - 1.0f, high + 1.0f);
  return kEdges[how % (sizeof(kEdges) / sizeof(kEdges[0]))];
}

}  // namespace ovx_fuzz

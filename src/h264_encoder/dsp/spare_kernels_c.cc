// Plain forms of the encoder's spare kernels.
#include <algorithm>

#include "h264_encoder/dsp/spare_kernels.h"

namespace ovx_h264e {

void AvcEncPackQ8Be_C(uint8_t* dst, const float* src, int count) {
  for (int i = 0; i < count; ++i) {
    const float t = src[i] * 256.0f;
    // Out of the 32-bit range, or not a number: the conversion's indefinite value, which saturates low.
    const int64_t q = t >= -2147483648.0f && t < 2147483648.0f ? static_cast<int64_t>(t) : INT32_MIN;
    const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::clamp<int64_t>(q, -32768, 32767)));
    dst[2 * i] = static_cast<uint8_t>(s >> 8);
    dst[2 * i + 1] = static_cast<uint8_t>(s);
  }
}

void AvcEncUnpackQ8Be_C(float* dst, const uint8_t* src, int count) {
  for (int i = 0; i < count; ++i) {
    const auto q = static_cast<int16_t>(static_cast<uint16_t>(src[2 * i] << 8 | src[2 * i + 1]));
    dst[i] = static_cast<float>(q) * 0.00390625f;
  }
}

}  // namespace ovx_h264e

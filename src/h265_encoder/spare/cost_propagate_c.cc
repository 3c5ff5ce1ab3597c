// The portable cost-propagation and 8.8 conversion kernels.
#include <cstdint>

#include "h265_encoder/spare/cost_propagate.h"

namespace ovx_h265e {

namespace {
// Truncation toward zero, INT32_MIN where no 32-bit integer exists (as the processor's conversion gives).
int32_t TruncateOrMin(double t) { return t > -2147483649.0 && t < 2147483648.0 ? static_cast<int32_t>(t) : INT32_MIN; }
}  // namespace

void PropagateCostC(int32_t* dst, const uint16_t* amounts, const int32_t* base, const uint16_t* second,
                    const int32_t* scale, const double* factor, int32_t count) {
  const double q = *factor * (1.0 / 256);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t b = base[i];
    // Multiplying as unsigned makes an overflowing product wrap modulo 2^32, where a signed
    // overflow would be undefined.
    const auto p = static_cast<int32_t>(static_cast<uint32_t>(b) * static_cast<uint32_t>(scale[i]));
    const int32_t c = second[i] & 0x3FFF;
    // A second cost at or above the base leaves n at 0, so nothing is passed on. With base 100,
    // second 40, scale 256, factor 1 and amount 50, n is 60 and the result is (100 + 50) * 60 /
    // 100 = 90.
    const int32_t n = b - (b < c ? b : c);
    double t = static_cast<double>(p) * q;
    t = t + static_cast<double>(amounts[i]);
    t = t * static_cast<double>(n);
    t = t / static_cast<double>(b);
    t = t + 0.5;
    dst[i] = TruncateOrMin(t);
  }
}

void DoubleToFixed88C(int16_t* dst, const double* src, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // 1.5 becomes 384 and 200.0 clamps from 51200 to 32767. A NaN or a product outside 32 bits
    // turns into INT32_MIN first, so it ends at -32768 whatever its sign.
    const int32_t v = TruncateOrMin(src[i] * 256);
    dst[i] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  }
}

void Fixed88ToDoubleC(double* dst, const int16_t* src, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<double>(src[i]) * (1.0 / 256);
}

}  // namespace ovx_h265e

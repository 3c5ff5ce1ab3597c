// Block statistics whose kernels are not templates over the block size, and the memory entries.
#include "bounds_check/bounds_check.h"
#include "h265_encoder/primitives/kernels_c.h"

namespace ovx_h265e {

// The pixels are read as one unbroken run of width * height bytes, so rows must be packed without
// a gap. Both dimensions must be positive, because the pixel count is the divisor.
int32_t MeanAbsDev_C(const uint8_t* pixels, int32_t width, int32_t height, int32_t mean) {
  const int32_t n = width * height;
  int32_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += std::abs(pixels[i] - mean);
  // Adding half the count rounds to nearest: with 64 pixels, a sum of 96 gives (96 + 32) / 64 = 2.
  return (sum + n / 2) / n;
}

// The windows added one after another, from 0.0.
float SsimEnd4_C(const ovx::simd::SsimRecord* sumsUpper, const ovx::simd::SsimRecord* sumsLower, int32_t count) {
  using ovx::simd::kSsimC1, ovx::simd::kSsimC2;
  float total = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    // Window i joins neighbours i and i + 1 of both rows, so each row must hold count + 1 records.
    const ovx::simd::SsimRecord r[4] = {sumsUpper[i], sumsUpper[i + 1], sumsLower[i], sumsLower[i + 1]};
    const int32_t a = r[0].sum1 + r[1].sum1 + r[2].sum1 + r[3].sum1;
    const int32_t b = r[0].sum2 + r[1].sum2 + r[2].sum2 + r[3].sum2;
    const int32_t q = r[0].sumSq + r[1].sumSq + r[2].sumSq + r[3].sumSq;
    const int32_t p = r[0].sumProd + r[1].sumProd + r[2].sumProd + r[3].sumProd;
    // Multiplying by 64, the pixels of a window, keeps variance and covariance in integers and
    // puts off any division to the float step.
    const int32_t var = 64 * q - a * a - b * b;
    const int32_t covar = 64 * p - a * b;
    const float num = static_cast<float>(2 * covar + kSsimC2) * static_cast<float>(2 * a * b + kSsimC1);
    const float den = static_cast<float>(var + kSsimC2) * static_cast<float>(a * a + b * b + kSsimC1);
    total += num / den;
  }
  // This is the sum over the windows, not their mean.
  return total;
}

int32_t MemSet_C(void* dst, size_t dst_size, int32_t value, size_t count) {
  // The status of the bounds-checked call is handed on as the result.
  return static_cast<int32_t>(ovx_bounds::memset_s(dst, dst_size, value, count));
}

int32_t MemCopy_C(void* dst, size_t dst_size, const void* src, size_t count) {
  return static_cast<int32_t>(ovx_bounds::memcpy_s(dst, dst_size, src, count));
}

}  // namespace ovx_h265e

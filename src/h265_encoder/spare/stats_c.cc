/*
 * Scalar loops that reduce the differences of two 8-bit blocks to a sum, a variance or per-channel
 * squared sums, the results the SIMD rows are paired with.
 */
#include "h265_encoder/spare/stats_variants.h"

namespace ovx_h265e {

uint32_t PixelSumDiffW8C(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b, int32_t height) {
  int32_t acc = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 8; ++x) acc += a[y * stride_a + x] - b[y * stride_b + x];
  // Differences of opposite sign have cancelled by here: +5 and -5 give 0, not 10.
  return static_cast<uint32_t>(acc < 0 ? -acc : acc);
}

template <int H>
uint32_t DiffVarC(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b, uint32_t* ssd) {
  // Holds only for H of 8 (64 pixels) or 16 (128).
  constexpr int kLog2Pixels = H == 8 ? 6 : 7;
  int32_t sum = 0;
  uint32_t sq = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < 8; ++x) {
      const int d = a[y * stride_a + x] - b[y * stride_b + x];
      sum += d;
      sq += static_cast<uint32_t>(d * d);
    }
  *ssd = sq;
  // The square fits 32 bits: at H = 16, |sum| is at most 128 * 255 = 32640. A constant difference
  // of 3 over 8x8 gives 576 - (192 * 192 >> 6) = 0.
  return sq - ((static_cast<uint32_t>(sum) * static_cast<uint32_t>(sum)) >> kLog2Pixels);
}

void SsdInterleavedUvC(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b, int32_t width,
                       int32_t height, uint64_t* ssd_u, uint64_t* ssd_v) {
  uint64_t sum[2] = {0, 0};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 2 * width; ++x) {
      const int d = a[y * stride_a + x] - b[y * stride_b + x];
      sum[x & 1] += static_cast<uint64_t>(d * d);
    }
  *ssd_u = sum[0];
  *ssd_v = sum[1];
}

// The template's body is visible only in this source, so another height needs its own
// instantiation here.
template uint32_t DiffVarC<8>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, uint32_t*);
template uint32_t DiffVarC<16>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, uint32_t*);

}  // namespace ovx_h265e

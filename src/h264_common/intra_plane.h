#pragma once
// The parameters of the plane prediction (H.264 8.3.3 and 8.3.4) of a 16x16 luma block or an 8x8
// (4:2:0) chroma block, from the row above it and the column to its left, the corner sample included:
// sample (x, y) of the prediction is clip((a + b (x - (N / 2 - 1)) + c (y - (N / 2 - 1)) + 16) >> 5).
// How the samples are formed and stored stays with the callers. A source compiled once per instruction
// set gets its own copy in an inline namespace named after the set, so that the linker can never hand one
// set's copy to another's callers.
#include <cstdint>

namespace ovx_h264 {
#if defined(OVX_SIMD_NS)
inline namespace OVX_SIMD_NS {
#else
inline namespace plain {
#endif

struct PlaneParams {
  int a, b, c;
};

// block: the block's first sample, rows `stride` bytes apart, its neighbours readable.
template <int N>
inline PlaneParams PlaneParameters(const uint8_t* block, int stride) {
  static_assert(N == 16 || N == 8, "luma 16x16 or 4:2:0 chroma 8x8");
  constexpr int kHalf = N / 2, kScale = N == 16 ? 5 : 34;
  const uint8_t* above = block - stride;
  int h = 0, v = 0;
#pragma GCC unroll 8
  for (int i = 0; i < kHalf; ++i) {
    h += (i + 1) * (above[kHalf + i] - above[kHalf - 2 - i]);
    v += (i + 1) * (block[(kHalf + i) * stride - 1] - block[(kHalf - 2 - i) * stride - 1]);
  }
  return {16 * (block[(N - 1) * stride - 1] + above[N - 1]), (kScale * h + 32) >> 6, (kScale * v + 32) >> 6};
}

}  // namespace OVX_SIMD_NS / plain
}  // namespace ovx_h264

#pragma once
// Sums of absolute differences of one source block against one to four candidate blocks, for any
// width that is 4, 8 or a multiple of 16 and any height that is a multiple of the rows one step takes
// (4 for 4-wide blocks, 2 for 8-wide, 1 otherwise; 2 in AVX2 builds for widths that are an odd multiple of 16). Sums
// are kept in the 64-bit halves that the byte SAD instruction leaves, so no block size can overflow them.
#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS {

template <int W, int H, int N>
inline void SadN(const uint8_t* src, ptrdiff_t src_stride, const uint8_t* const* ref, ptrdiff_t ref_stride,
                 int32_t* out) {
  static_assert(N >= 1 && N <= 4, "one to four candidates");
  static_assert(W == 4 || W == 8 || W % 16 == 0, "block width");
#if defined(__AVX2__)
  if constexpr (W % 16 == 0) {
    V256 acc[N];
    OVX_SIMD_UNROLL
    for (int n = 0; n < N; ++n) acc[n] = Zero256();
    if constexpr (W % 32 == 0) {
      OVX_SIMD_UNROLL
      for (int y = 0; y < H; ++y) {
        OVX_SIMD_UNROLL
        for (int x = 0; x < W; x += 32) {
          const V256 s = Load256(src + y * src_stride + x);
          OVX_SIMD_UNROLL
          for (int n = 0; n < N; ++n) acc[n] = Add32(acc[n], SadU8(s, Load256(ref[n] + y * ref_stride + x)));
        }
      }
    } else {
      // Widths of 32k + 16: the 32-column groups a row each, the last 16 columns of two rows in one vector.
      static_assert(H % 2 == 0, "AVX2 blocks of 32k + 16 columns take two rows a step");
      constexpr int kTail = W - 16;
      OVX_SIMD_UNROLL
      for (int y = 0; y < H; y += 2) {
        OVX_SIMD_UNROLL
        for (int r = y; r < y + 2; ++r) {
          OVX_SIMD_UNROLL
          for (int x = 0; x < kTail; x += 32) {
            const V256 s = Load256(src + r * src_stride + x);
            OVX_SIMD_UNROLL
            for (int n = 0; n < N; ++n) acc[n] = Add32(acc[n], SadU8(s, Load256(ref[n] + r * ref_stride + x)));
          }
        }
        const V256 s = Load128x2(src + y * src_stride + kTail, src + (y + 1) * src_stride + kTail);
        OVX_SIMD_UNROLL
        for (int n = 0; n < N; ++n) {
          const uint8_t* r = ref[n] + y * ref_stride + kTail;
          acc[n] = Add32(acc[n], SadU8(s, Load128x2(r, r + ref_stride)));
        }
      }
    }
    OVX_SIMD_UNROLL
    for (int n = 0; n < N; ++n) out[n] = HSumSad(acc[n]);
    return;
  }
#endif
  V128 acc[N];
  OVX_SIMD_UNROLL
  for (int n = 0; n < N; ++n) acc[n] = Zero128();
  if constexpr (W == 4) {
    static_assert(H % 4 == 0, "4-wide blocks take four rows a step");
    OVX_SIMD_UNROLL
    for (int y = 0; y < H; y += 4) {
      const V128 s = Load32x4(src + y * src_stride, src_stride);
      OVX_SIMD_UNROLL
      for (int n = 0; n < N; ++n) acc[n] = Add32(acc[n], SadU8(s, Load32x4(ref[n] + y * ref_stride, ref_stride)));
    }
  } else if constexpr (W == 8) {
    static_assert(H % 2 == 0, "8-wide blocks take two rows a step");
    OVX_SIMD_UNROLL
    for (int y = 0; y < H; y += 2) {
      const V128 s = Load64x2(src + y * src_stride, src + (y + 1) * src_stride);
      OVX_SIMD_UNROLL
      for (int n = 0; n < N; ++n) {
        const uint8_t* r = ref[n] + y * ref_stride;
        acc[n] = Add32(acc[n], SadU8(s, Load64x2(r, r + ref_stride)));
      }
    }
  } else {
    // One step holds about eight byte SADs of a single sum, or sixteen of several, kept as a loop: fully
    // unrolled, the adds of one sum are regrouped into a tree whose partial sums no longer fit the
    // registers.
    constexpr int kPerRow = W / 16 * N;
    constexpr int kPerStep = N == 1 ? 8 : 16;
    constexpr int kRows = kPerRow >= kPerStep ? 1 : (H % (kPerStep / kPerRow) == 0 ? kPerStep / kPerRow : 1);
#pragma GCC unroll 1
    for (int y0 = 0; y0 < H; y0 += kRows) {
      OVX_SIMD_UNROLL
      for (int y = y0; y < y0 + kRows; ++y) {
        OVX_SIMD_UNROLL
        for (int x = 0; x < W; x += 16) {
          const V128 s = Load128(src + y * src_stride + x);
          OVX_SIMD_UNROLL
          for (int n = 0; n < N; ++n) acc[n] = Add32(acc[n], SadU8(s, Load128(ref[n] + y * ref_stride + x)));
        }
      }
    }
  }
  OVX_SIMD_UNROLL
  for (int n = 0; n < N; ++n) out[n] = HSumSad(acc[n]);
}

template <int W, int H>
inline int32_t Sad(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b) {
  int32_t sum;
  SadN<W, H, 1>(a, stride_a, &b, stride_b, &sum);
  return sum;
}

}  // namespace ovx::simd::OVX_SIMD_NS

// Sixteen-wide averages of two predictions that honour the weight: a front per height, continuing in the
// plain rounded mean for the weight 32 and in the weighted mean (a * w + b * (64 - w) + 32) >> 6, clipped,
// for any other, whose weight bytes are the low byte of w and of 64 - w as signed bytes (exact for weights
// -63..127). Two rows a step.
#include <immintrin.h>

#include "h265_encoder/primitives/block_kernels.h"
#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "simd/average.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__AVX2__)

// The two bodies the fronts continue in, over the fronts' row count (even).
void PixelAvgCoreW16_Avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                          ptrdiff_t b_stride, int32_t rows) {
  ovx::simd::OVX_SIMD_NS::AverageCore<16, 16>(dst, dst_stride, a, a_stride, b, b_stride, rows);
}
void PixelAvgWeightCoreW16_Avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride,
                                const uint8_t* b, ptrdiff_t b_stride, int32_t weight, int32_t rows) {
  ovx::simd::OVX_SIMD_NS::WeightedCoreMadd<16>(dst, dst_stride, a, a_stride, b, b_stride, weight, rows);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kAverage16Kernels)

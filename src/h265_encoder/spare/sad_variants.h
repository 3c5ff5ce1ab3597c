#pragma once
// Single-block SADs in AVX2 forms that the encoder's kernel list lacks: the asymmetric sizes, 48x64 and the
// small blocks 8x8 and 4x8 (the sizes of the encoder's SAD table have their AVX2 and SSE2 forms there). Each takes the
// same arguments as the encoder's SAD kernels and returns the exact sum; no pointer or stride needs any alignment and
// nothing outside the two blocks is read.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"
#include "simd/kernel_rows.h"

namespace ovx_h265e {

namespace avx2 {
OVX_DECLARE_KERNEL(Sad32x8_Avx2, PixelCmpFn)
OVX_DECLARE_KERNEL(Sad32x24_Avx2, PixelCmpFn)
OVX_DECLARE_KERNEL(Sad48x64_Avx2, PixelCmpFn)
OVX_DECLARE_KERNEL(Sad64x16_Avx2, PixelCmpFn)
OVX_DECLARE_KERNEL(Sad64x48_Avx2, PixelCmpFn)
OVX_DECLARE_KERNEL(Sad8x8_Avx2, PixelCmpFn)
OVX_DECLARE_KERNEL(Sad4x8_Avx2, PixelCmpFn)
}  // namespace avx2
using avx2::Sad32x24_Avx2;
using avx2::Sad32x8_Avx2;
using avx2::Sad48x64_Avx2;
using avx2::Sad4x8_Avx2;
using avx2::Sad64x16_Avx2;
using avx2::Sad64x48_Avx2;
using avx2::Sad8x8_Avx2;

// The portable form of every size: the sum over the W x H block of |pix1 - pix2|. The asymmetric sizes
// 32x8, 32x24, 48x64, 64x16, 64x48 and 16x12 have no portable kernel in the encoder's table.
template <int W, int H>
uint32_t SadVariantC(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2);

}  // namespace ovx_h265e

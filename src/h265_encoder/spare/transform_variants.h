#pragma once
// The 4x4 core transforms of residual blocks in SSE2 and AVX2 forms that the encoder's tables do not hold:
// the inverse transform added to a prediction (one 4x4 block, four as an 8x8 block, or sixteen DC-only
// blocks of a 16x16 block) and the forward transform of a block difference.
//
// The inverse transforms saturate every sum of the butterflies and the rounding add at 16 bits, so a
// coefficient block beyond the range of real residuals gives the clipped result and never a wrapped one;
// for all other blocks the result is that of the exact transform. The 8x8 forms take the four 4x4
// coefficient blocks in the order top-left, top-right, bottom-left, bottom-right, 16 values each.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/spare/spare_kernels.h"
#include "simd/kernel_rows.h"

namespace ovx_h265e {

namespace sse2 {
OVX_DECLARE_KERNEL(AddIdct4x4_Sse2, AddIdctFn)
OVX_DECLARE_KERNEL(AddIdctInPlace4x4_Sse2, AddIdctInPlaceFn)
// The coefficients are the DC coefficients of the 4x4 blocks in raster order.
OVX_DECLARE_KERNEL(AddIdctDc16x16_Sse2, AddIdctFn)
}  // namespace sse2
namespace avx2 {
OVX_DECLARE_KERNEL(SubDct4x4_Avx2, SubDctFn)
OVX_DECLARE_KERNEL(SubDct8x8_Avx2, SubDctFn)
OVX_DECLARE_KERNEL(AddIdct4x4_Avx2, AddIdctFn)
OVX_DECLARE_KERNEL(AddIdctInPlace4x4_Avx2, AddIdctInPlaceFn)
OVX_DECLARE_KERNEL(AddIdct8x8_Avx2, AddIdctFn)
OVX_DECLARE_KERNEL(AddIdctInPlace8x8_Avx2, AddIdctInPlaceFn)
}  // namespace avx2
using avx2::AddIdct4x4_Avx2;
using avx2::AddIdct8x8_Avx2;
using avx2::AddIdctInPlace4x4_Avx2;
using avx2::AddIdctInPlace8x8_Avx2;
using avx2::SubDct4x4_Avx2;
using avx2::SubDct8x8_Avx2;
using sse2::AddIdct4x4_Sse2;
using sse2::AddIdctDc16x16_Sse2;
using sse2::AddIdctInPlace4x4_Sse2;

// Portable forms with the same saturation.
void AddIdctSat4x4_C(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                     const int16_t* coeffs);
void AddIdctSatInPlace4x4_C(uint8_t* dst, ptrdiff_t stride, const int16_t* coeffs);
void AddIdctSat8x8_C(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                     const int16_t* coeffs);
void AddIdctSatInPlace8x8_C(uint8_t* dst, ptrdiff_t stride, const int16_t* coeffs);
void AddIdctDcSat16x16_C(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                         const int16_t* dc);

}  // namespace ovx_h265e

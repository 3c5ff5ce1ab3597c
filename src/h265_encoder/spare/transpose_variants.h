#pragma once
// Byte transposes of square blocks in SSE2, which no table of the encoder holds: row j of the contiguous
// N x N destination is column j of the source. The 32x32 and 64x64 forms are made of the 16x16 step at
// their own destination stride. The 4x4 and 8x8 forms read the whole block before they write, so with a
// source stride of N they may transpose in place; the larger ones may not.
#include <cstddef>
#include <cstdint>

#include "simd/kernel_rows.h"

namespace ovx_h265e {

using TransposeFn = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride);

namespace sse2 {
OVX_DECLARE_KERNEL(Transpose4x4_Sse2, TransposeFn)
OVX_DECLARE_KERNEL(Transpose8x8_Sse2, TransposeFn)
OVX_DECLARE_KERNEL(Transpose16x16_Sse2, TransposeFn)
OVX_DECLARE_KERNEL(Transpose32x32_Sse2, TransposeFn)
OVX_DECLARE_KERNEL(Transpose64x64_Sse2, TransposeFn)
}  // namespace sse2
using sse2::Transpose16x16_Sse2;
using sse2::Transpose32x32_Sse2;
using sse2::Transpose4x4_Sse2;
using sse2::Transpose64x64_Sse2;
using sse2::Transpose8x8_Sse2;

// dst[j * N + i] = src[i * src_stride + j].
template <int N>
void TransposeVariantC(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride);

}  // namespace ovx_h265e

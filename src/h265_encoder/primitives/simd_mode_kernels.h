#pragma once
// The SSE2 forms of the mode decisions' gradient activity and of the unchecked memory fill and copy, and
// the three-phase vertical luma filters.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/mode_kernels.h"
#include "h265_encoder/primitives/primitives.h"

namespace ovx_h265e {

namespace sse2 {
// The gradient sums of the CU's 8x8 luma source, written to its LCU's maps as the portable form does. The
// record is read and written in portable code (mode_kernels.cc); the sums are the vector part.
int64_t GradientActivity8x8(CuRecord& cu);
Gradient8x8 GradientSums8x8(const uint8_t* src, ptrdiff_t stride);
// Fill or copy without looking at the destination size; the Mul8 forms move floor(count / 8) x 8 bytes.
int32_t MemSetMul8(void* dst, size_t dst_size, int32_t value, size_t count);
int32_t MemSet(void* dst, size_t dst_size, int32_t value, size_t count);
int32_t MemCopyMul8(void* dst, size_t dst_size, const void* src, size_t count);
int32_t MemCopy(void* dst, size_t dst_size, const void* src, size_t count);
}  // namespace sse2

// The three luma quarter-sample filters at once on a block of 16-bit intermediates: rows -3 to +4 around
// each output row, dst[k] gets phase k + 1 as (sum + 2048) >> 12, clipped to a byte.
using InterpVert3PhaseFn = void (*)(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst1, uint8_t* dst2,
                                    uint8_t* dst3, ptrdiff_t dst_stride, int32_t height);

namespace sse41 {
void InterpLumaVert3Phase8xN(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                             ptrdiff_t dst_stride, int32_t height);
void InterpLumaVert3Phase4xN(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                             ptrdiff_t dst_stride, int32_t height);
}  // namespace sse41

}  // namespace ovx_h265e

#pragma once
// Resizing of one 8-bit plane (rows packed one after the other, any address). Sizes are 16-bit values;
// a size above 65535 is refused. Source and destination must not overlap.
#include <cstdint>

#include "system_wrappers/cpu_info.h"

namespace ovx_engine {

// Exact ratios of 2, 4 and 8 in both directions go to their own kernels (box averages down, fixed-weight
// interpolation up); every other pair of sizes, equal sizes included, to the general bilinear kernel.
// 0, or -1 for a missing plane, a zero or oversized size, or a failed table allocation.
int32_t ResizeBilinear(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* dst, uint32_t dst_width,
                       uint32_t dst_height, const CpuInfo& cpu = DetectCpu());

// Bilinear interpolation at centre-aligned sample positions with 8-bit weights (always 1..255). The vector
// form (machines with SSE2) truncates its combined weights and result; the scalar form rounds them, so the
// two differ by design. 0, or -1 for a zero size or a failed table allocation.
int32_t ResizeBilinearGeneral(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* dst,
                              uint32_t dst_width, uint32_t dst_height, const CpuInfo& cpu = DetectCpu());

// The exact-ratio kernels. The reductions read factor x dst samples of each row; the 1:4 and 1:8
// enlargements need a source of at least 2 x 2 (ResizeBilinear sends smaller ones to the general kernel).
// Each kernel takes its vector rows where the processor has them; every tier gives the same bytes.
int32_t ResizeBilinearLower2x2(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* dst,
                               uint32_t dst_width, uint32_t dst_height, const CpuInfo& cpu = DetectCpu());
int32_t ResizeBilinearLower4x4(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* dst,
                               uint32_t dst_width, uint32_t dst_height, const CpuInfo& cpu = DetectCpu());
int32_t ResizeBilinearLower8x8(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* dst,
                               uint32_t dst_width, uint32_t dst_height, const CpuInfo& cpu = DetectCpu());
int32_t ResizeBilinearUpper2x2(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* dst,
                               uint32_t dst_width, uint32_t dst_height, const CpuInfo& cpu = DetectCpu());
int32_t ResizeBilinearUpper4x4(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* dst,
                               uint32_t dst_width, uint32_t dst_height, const CpuInfo& cpu = DetectCpu());
int32_t ResizeBilinearUpper8x8(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* dst,
                               uint32_t dst_width, uint32_t dst_height, const CpuInfo& cpu = DetectCpu());

// One destination column's or row's place in the source: the two samples and their weights (w0 + w1 = 256).
struct BilinearTap {
  uint16_t i0, i1, w0, w1;
};
// Destination index d of a dst-sized axis over a src-sized one (single-precision arithmetic throughout).
BilinearTap GeneralTap(uint32_t d, uint32_t src, float scale);

}  // namespace ovx_engine

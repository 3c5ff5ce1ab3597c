#pragma once
// Spare Hadamard-domain kernels of the H.264 encoder: SATD, SA8D and the Hadamard AC of a block. Like the
// other spare kernels they are linked by the kernel tests and benchmarks only; spare_rows.h lists them.
#include <cstdint>

#include "h264_encoder/spare/spare_rows.h"
#include "simd/kernel_rows.h"

namespace ovx_h264e {

// SATD: half the sum of the absolute 4x4 Hadamard coefficients of a - b over a W x H block. SA8D: the sum S
// of the absolute 8x8 coefficients, (S + 2) >> 2, rounded once for the whole block.
using HadamardCostFn = int (*)(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride);
template <int W, int H>
int AvcSatd_C(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride);
template <int W, int H>
int AvcSa8d_C(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride);

// The AC energy of a block: in the low 32 bits half the sum of the absolute AC coefficients of its 4x4
// Hadamard transforms, in the high 32 bits a quarter of that of its 8x8 transforms (each shift truncating
// once, over the whole block).
using HadamardAcFn = uint64_t (*)(const uint8_t* pix, int stride);
template <int W, int H>
uint64_t AvcHadamardAc_C(const uint8_t* pix, int stride);

#define H264E_DECLARE_SPARE_HADAMARD_COST(name, w, h, isa) OVX_DECLARE_ISA_KERNEL(isa, name, HadamardCostFn)
H264E_SPARE_SATD_ROWS(H264E_DECLARE_SPARE_HADAMARD_COST)
H264E_SPARE_SA8D_ROWS(H264E_DECLARE_SPARE_HADAMARD_COST)
#undef H264E_DECLARE_SPARE_HADAMARD_COST
#define H264E_DECLARE_SPARE_HADAMARD_AC(name, w, h, isa) OVX_DECLARE_ISA_KERNEL(isa, name, HadamardAcFn)
H264E_SPARE_HADAMARD_AC_ROWS(H264E_DECLARE_SPARE_HADAMARD_AC)
#undef H264E_DECLARE_SPARE_HADAMARD_AC

}  // namespace ovx_h264e

#pragma once
// The encoder's block kernels of the SAO difference and sign steps, the residual steps and the coefficient
// counters (simd_block_*.cc), declared once for every instruction set they are compiled for.
#include <cstddef>
#include <cstdint>

#define H265E_DECLARE_BLOCK_KERNELS(isa)                                                                           \
  namespace isa {                                                                                                  \
  template <int N>                                                                                                 \
  void SaoDiff(int16_t* diff, ptrdiff_t diff_stride, const uint8_t* src, const uint8_t* deblocked, int32_t size,   \
               ptrdiff_t deblocked_stride);                                                                        \
  void SaoSign(int8_t* signs, const uint8_t* a, const uint8_t* b, int32_t count);                                  \
  template <int N>                                                                                                 \
  void CalcResidual(const uint8_t* a, const uint8_t* b, int16_t* residual, ptrdiff_t a_stride, ptrdiff_t b_stride, \
                    ptrdiff_t residual_stride);                                                                    \
  template <int W, int H>                                                                                          \
  void AddResidual(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, const int16_t* residual,               \
                   ptrdiff_t pred_stride, ptrdiff_t residual_stride);                                              \
  }

namespace ovx_h265e {
H265E_DECLARE_BLOCK_KERNELS(sse2)
H265E_DECLARE_BLOCK_KERNELS(sse41)
H265E_DECLARE_BLOCK_KERNELS(avx2)
}  // namespace ovx_h265e

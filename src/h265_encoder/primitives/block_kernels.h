#pragma once
// The encoder's block kernels of the SAO difference and sign steps, the residual steps, the quantisers and
// the coefficient counters, the residual coding costs (simd_block_*.cc), declared once for every instruction set they
// are compiled for.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/cpu_flags.h"
#include "simd/block_costs_c.h"

namespace ovx_h265e {
// The population-count instruction, which the 4x4 AVX2 counter needs besides AVX2.
inline constexpr uint32_t kFlagPopcnt = H265E_CPU_POPCNT;

// The magnitudes of the quantised levels with the products |c| * scale, with one scale for every
// coefficient (the first entry of the row); within the quantisers' bounds the vector forms agree.
uint32_t QuantAbs_C(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,
                    int32_t add, int32_t count);

// The processor's identification instructions, for the feature probe: CPUID of a leaf at subleaf 0
// (EAX, EBX, ECX, EDX in that order; the caller checks the leaf against the highest one leaf 0 reports),
// and XGETBV of an extended control register, which only a processor whose leaf 1 reports OSXSAVE may run.
void CpuCpuid(uint32_t leaf, uint32_t* eax_out, uint32_t* ebx_out, uint32_t* ecx_out, uint32_t* edx_out);
void CpuXgetbv(uint32_t reg, uint32_t* lo_out, uint32_t* hi_out);
// Empties the MMX state. The encoder's MMX-slot kernels work in SSE2 registers and leave it empty, so
// this is never owed; it costs one instruction where x87 code is to follow foreign MMX code.
void CpuEmms();
}  // namespace ovx_h265e

#define H265E_DECLARE_BLOCK_KERNELS(isa)                                                                               \
  namespace isa {                                                                                                      \
  template <int N>                                                                                                     \
  void SaoDiff(int16_t* diff, ptrdiff_t diff_stride, const uint8_t* src, const uint8_t* deblocked, int32_t size,       \
               ptrdiff_t deblocked_stride);                                                                            \
  void SaoSign(int8_t* signs, const uint8_t* a, const uint8_t* b, int32_t count);                                      \
  template <int N>                                                                                                     \
  void CalcResidual(const uint8_t* a, const uint8_t* b, int16_t* residual, ptrdiff_t a_stride, ptrdiff_t b_stride,     \
                    ptrdiff_t residual_stride);                                                                        \
  template <int W, int H>                                                                                              \
  void AddResidual(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, const int16_t* residual,                   \
                   ptrdiff_t pred_stride, ptrdiff_t residual_stride);                                                  \
  int32_t QuantNoDeltaU(const int16_t* coeffs, const int32_t* scale, int16_t* magnitudes, int32_t qbits, int32_t add,  \
                        int32_t count);                                                                                \
  uint32_t QuantAbs(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,    \
                    int32_t add, int32_t count);                                                                       \
  uint32_t QuantSigned(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits, \
                       int32_t add, int32_t count);                                                                    \
  void DequantShift(const int16_t* levels, int16_t* coeffs, int32_t count, int32_t scale, int32_t shift);              \
  template <int N>                                                                                                     \
  uint32_t CountNonzeroBlock(const int16_t* coeffs);                                                                   \
  void SsimCore4x4x2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2,                   \
                     ovx::simd::SsimRecord sums[2]);                                                                   \
  float SsimEnd4(const ovx::simd::SsimRecord* sumsUpper, const ovx::simd::SsimRecord* sumsLower, int32_t count);       \
  int32_t ScanPosLast(const uint16_t* scan, const int16_t* coeffs, uint16_t* sign_masks, uint16_t* sig_masks,          \
                      uint8_t* counts, int32_t num_nonzero);                                                           \
  uint32_t CostCoeffNxN(const uint16_t* scan, const int16_t* coeffs, ptrdiff_t stride, uint16_t* magnitudes,           \
                        const uint8_t* sig_table_row, uint32_t sig_mask, uint8_t* sig_contexts, uint32_t ctx_offset,   \
                        uint32_t last_pos, uint32_t group_pos);                                                        \
  int32_t CostCoeffRemain(const uint16_t* magnitudes, int32_t count, int32_t first);                                   \
  uint32_t CostC1C2Flag(const uint16_t* magnitudes, int32_t count, uint8_t* contexts, int32_t greater2_distance);      \
  }

namespace ovx_h265e {
namespace avx2 {
// The bodies of the sixteen-wide averages, over an even row count: the rounded mean, and the weighted
// mean of the low byte of the weight and of 64 minus it.
void PixelAvgCoreW16_Avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                          ptrdiff_t b_stride, int32_t rows);
void PixelAvgWeightCoreW16_Avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride,
                                const uint8_t* b, ptrdiff_t b_stride, int32_t weight, int32_t rows);
// The front of a height: the plain rounded mean at the weight 32, the weighted mean at any other.
template <int H>
inline void PixelAvgW16(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                        ptrdiff_t b_stride, int32_t weight) {
  static_assert(H % 2 == 0, "two rows a step");
  if (weight == 32) {
    PixelAvgCoreW16_Avx2(dst, dst_stride, a, a_stride, b, b_stride, H);
  } else {
    PixelAvgWeightCoreW16_Avx2(dst, dst_stride, a, a_stride, b, b_stride, weight, H);
  }
}
}  // namespace avx2
H265E_DECLARE_BLOCK_KERNELS(sse2)
H265E_DECLARE_BLOCK_KERNELS(sse41)
H265E_DECLARE_BLOCK_KERNELS(avx)
H265E_DECLARE_BLOCK_KERNELS(avx2)
}  // namespace ovx_h265e

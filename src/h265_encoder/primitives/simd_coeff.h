/*
 * Declares one set of transform, scan, scoring and quantising signatures in a namespace per
 * instruction set, so a caller picks a build by qualifying the name.
 */
#pragma once
// The 4x4 coefficient tools of the skip test and the multiplier-table quantisers, declared once for every
// instruction set simd_coeff.cc is compiled for.
#include <cstddef>
#include <cstdint>

// The templates have no body here, so each N used, 4 or 8, must be instantiated where they are
// defined. Coefficient and level arrays need 16-byte alignment, since the 128-bit forms use
// aligned loads and stores; mf and bias tables hold eight entries, reused for every eight
// coefficients. Quantisers overwrite coeffs with levels.
#define H265E_DECLARE_COEFF_KERNELS(isa)                                                                              \
  namespace isa {                                                                                                     \
  template <int N>                                                                                                    \
  void SubDct(int16_t* coeffs, const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred, ptrdiff_t pred_stride); \
  int32_t Zigzag4x4(int16_t* out, const int16_t* in);                                                                 \
  uint32_t ZigzagAc4x4(int16_t* out, const int16_t* in);                                                              \
  uint32_t DecimateScore4x4(const int16_t* levels);                                                                   \
  template <int N>                                                                                                    \
  int32_t QuantMf(int16_t* coeffs, const uint16_t* mf, const uint16_t* bias);                                         \
  int32_t QuantMfDc4x4(int16_t* coeffs, int32_t mf, int32_t bias);                                                    \
  uint32_t QuantMf4x4x4(int16_t coeffs[4][16], const uint16_t* mf, const uint16_t* bias, uint32_t* maxima);           \
  }

namespace ovx_h265e {
// Declarations alone: calling a set whose kernels were not built and linked fails at link time.
H265E_DECLARE_COEFF_KERNELS(sse2)
H265E_DECLARE_COEFF_KERNELS(ssse3)
H265E_DECLARE_COEFF_KERNELS(avx2)
}  // namespace ovx_h265e

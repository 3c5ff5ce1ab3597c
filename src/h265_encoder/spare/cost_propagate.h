#pragma once
// Element-wise kernels over the lookahead's cost rows, in double precision: the share of each block's
// carried amount (plus its own scaled cost) that its second cost saves, and conversions between doubles
// and 8.8 fixed point. No table installs them; the portable forms define every result.
#include <cstdint>

namespace ovx_h265e {

// dst[i] = trunc(((p * f / 256 + amounts[i]) * (base - min(base, second & 0x3FFF))) / base + 0.5), with
// p = base * scale as a wrapping 32-bit product; a result without a 32-bit value (a base of 0 gives not a
// number) is INT32_MIN. The top two bits of a second cost word are flags and do not count.
using PropagateCostFn = void (*)(int32_t* dst, const uint16_t* amounts, const int32_t* base, const uint16_t* second,
                                 const int32_t* scale, const double* factor, int32_t count);
// dst[i] = src[i] * 256 truncated and narrowed to 16 bits with saturation.
using DoubleToFixed88Fn = void (*)(int16_t* dst, const double* src, int32_t count);
// dst[i] = src[i] / 256, exactly.
using Fixed88ToDoubleFn = void (*)(double* dst, const int16_t* src, int32_t count);

void PropagateCostC(int32_t* dst, const uint16_t* amounts, const int32_t* base, const uint16_t* second,
                    const int32_t* scale, const double* factor, int32_t count);
void DoubleToFixed88C(int16_t* dst, const double* src, int32_t count);
void Fixed88ToDoubleC(double* dst, const int16_t* src, int32_t count);

#define H265E_DECLARE_COST_KERNELS(isa)                                                                  \
  namespace isa {                                                                                        \
  template <bool kIntMoves>                                                                              \
  void PropagateCost(int32_t* dst, const uint16_t* amounts, const int32_t* base, const uint16_t* second, \
                     const int32_t* scale, const double* factor, int32_t count);                         \
  void DoubleToFixed88(int16_t* dst, const double* src, int32_t count);                                  \
  void Fixed88ToDouble(double* dst, const int16_t* src, int32_t count);                                  \
  }
H265E_DECLARE_COST_KERNELS(sse2)
H265E_DECLARE_COST_KERNELS(ssse3)
H265E_DECLARE_COST_KERNELS(avx)
H265E_DECLARE_COST_KERNELS(avx2)
#undef H265E_DECLARE_COST_KERNELS

}  // namespace ovx_h265e

// The kernels-only rows: the variant, its flags, its portable form, two unused sizes, the instruction set
// and the kernel. Two doubles a step with SSE2, four with AVX; the conversions 8 or 16 elements a group.
// clang-format off
#define H265E_COST_SPARE_ROWS(ROW) \
  ROW(PropagateCost_Sse2, kFlagSse2, (&PropagateCostC), 0, 0, sse2, PropagateCost<false>) \
  ROW(PropagateCost_Avx, kFlagAvx, (&PropagateCostC), 0, 0, avx, PropagateCost<false>) \
  ROW(PropagateCostIntMove_Avx, kFlagAvx, (&PropagateCostC), 0, 0, avx, PropagateCost<true>) \
  ROW(DoubleToFixed88_Sse2, kFlagSse2, (&DoubleToFixed88C), 0, 0, sse2, DoubleToFixed88) \
  ROW(DoubleToFixed88_Avx2, kFlagAvx2, (&DoubleToFixed88C), 0, 0, avx2, DoubleToFixed88) \
  ROW(Fixed88ToDouble_Ssse3, kFlagSsse3, (&Fixed88ToDoubleC), 0, 0, ssse3, Fixed88ToDouble) \
  ROW(Fixed88ToDouble_Avx2, kFlagAvx2, (&Fixed88ToDoubleC), 0, 0, avx2, Fixed88ToDouble)
// clang-format on

#pragma once
// Kernels of the encoder's families that no table installs: H.264-style 4x4 tools (non-zero counts, the
// difference and core transform on half registers, the inverse core transform added to a prediction), the
// chroma DC quantisers with their 2x2 transform, coefficient scaling, the scaled 4x4 DC Hadamard
// transform, coefficient denoising and the tallest and shortest sixteen-wide averages. They live in
// their own library, which only the kernel tests and the kernel benchmark link; each has a portable form
// here that defines its result.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/block_kernels.h"
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/primitives.h"

namespace ovx_h265e {

// SSE4.2, which the encoder's rows do not use.
inline constexpr uint32_t kFlagSse42 = H265E_CPU_SSE42;
// XOP, which the encoder's feature word does not report: a bit of the spare kernels' own.
inline constexpr uint32_t kFlagXop = 0x80000;
// The encoder's feature word with the XOP bit, where the processor has XOP and the word has AVX.
inline uint32_t SpareKernelFlags(const ovx_engine::CpuInfo& cpu) {
  const uint32_t flags = CpuDetect(cpu);
  return flags | (cpu.xop && (flags & kFlagAvx) ? kFlagXop : 0);
}

// (dst, dst stride, prediction, prediction stride, coefficients): dst = prediction + inverse transform.
using AddIdctFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, ptrdiff_t pred_stride,
                           const int16_t* coeffs);
// The same with dst as its own prediction.
using AddIdctInPlaceFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* coeffs);
// The DC coefficients of four 4x4 blocks (coeffs[0], [16], [32], [48]) through a 2x2 Hadamard transform
// and a quantiser with one bias and one multiplier (low 16 bits each): the number of non-zero levels.
using QuantDc2x2Fn = uint32_t (*)(int16_t* coeffs, int32_t bias, int32_t mf, int16_t* out1, int16_t* out2);
using QuantDcCount2x2Fn = uint32_t (*)(const int16_t* coeffs, int32_t bias, int32_t mf);
using CoeffMulFn = void (*)(int16_t* coeffs, const uint16_t* table);
using DcHadamardFn = void (*)(int16_t* coeffs, int32_t m);
using DenoiseDctFn = void (*)(int16_t* coeffs, uint32_t* sums, const uint16_t* offsets, int32_t count);

// Portable forms (the counters and the 4x4 difference transform have theirs in kernels_c.h).
void AddIdct4x4_C(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, ptrdiff_t pred_stride,
                  const int16_t* coeffs);
void AddIdct4x4InPlace_C(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* coeffs);
void AddIdct8x8_C(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, ptrdiff_t pred_stride,
                  const int16_t* coeffs);
uint32_t QuantDc2x2_C(int16_t* coeffs, int32_t bias, int32_t mf, int16_t* out1, int16_t* out2);
uint32_t QuantDcCount2x2_C(const int16_t* coeffs, int32_t bias, int32_t mf);
void CoeffMul4x4_C(int16_t* coeffs, const uint16_t* table);
void CoeffMul8x8_C(int16_t* coeffs, const uint16_t* table);
void DcHadamard4x4_C(int16_t* coeffs, int32_t m);
// Denoising in steps of kStep coefficients: the count is rounded down to a multiple of kStep.
// (q * scale + 2^(shift - 1)) >> shift, saturated to 16 bits, for count levels.
void DequantShift_C(const int16_t* levels, int16_t* coeffs, int32_t count, int32_t scale, int32_t shift);
using DequantShiftFn = void (*)(const int16_t* levels, int16_t* coeffs, int32_t count, int32_t scale, int32_t shift);
template <int kStep>
void DenoiseDctC(int16_t* coeffs, uint32_t* sums, const uint16_t* offsets, int32_t count);
// The weighted mean of two 16-wide predictions: the plain rounded mean at the weight 32, else with the low
// byte of the weight and of 64 minus it as signed weights, the sum saturated to 16 bits, rounded by 32 and
// shifted by 6, clipped to 0..255.
// Reconstruction of the blocks twice as tall as wide: prediction plus residual, clipped to a sample.
template <int W, int H>
void AddResidualRectC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, const int16_t* residual,
                      ptrdiff_t pred_stride, ptrdiff_t residual_stride);
inline constexpr AddResidualFn AddResidual4x8_C = &AddResidualRectC<4, 8>;
inline constexpr AddResidualFn AddResidual8x16_C = &AddResidualRectC<8, 16>;
inline constexpr AddResidualFn AddResidual16x32_C = &AddResidualRectC<16, 32>;
inline constexpr AddResidualFn AddResidual32x64_C = &AddResidualRectC<32, 64>;
inline constexpr VarFn Var32x32_C = &VarC<32, 32>;
inline constexpr VarFn Var64x64_C = &VarC<64, 64>;
// Three-mode intra costs with one DC value, (vertical, horizontal, DC): of a 4x4 or 16x16 block from its
// neighbourhood (stride 32), and the SAD of an 8x8 block from an edge array (left column bottom up in
// e[7..14], the row above in e[16..23]). The neighbourhood is only read.
void IntraSadX316x16_C(const uint8_t* src, uint8_t* edge, uint32_t res[3]);
void IntraSadX34x4_C(const uint8_t* src, uint8_t* edge, uint32_t res[3]);
void IntraSadX3Edge8x8_C(const uint8_t* src, uint8_t* edge, uint32_t res[3]);
void IntraSatdX34x4_C(const uint8_t* src, uint8_t* edge, uint32_t res[3]);
void IntraSatdX316x16_C(const uint8_t* src, uint8_t* edge, uint32_t res[3]);
// The 2-D Hadamard transform H S H^T of a 4x4 block of source samples (rows 64 apart), coefficient (v, u)
// at 4v + u: the body the three-mode SATD forms transform each source quarter with once.
inline constexpr int kHadamard4[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
using IntraSatdCoreFn = void (*)(const uint8_t* src, int16_t coeffs[16]);
void IntraSatdX3Core4x4_C(const uint8_t* src, int16_t coeffs[16]);
template <int H>
void PixelAvgWeight16C(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                       ptrdiff_t b_stride, int32_t weight);

}  // namespace ovx_h265e

#define H265E_DECLARE_SPARE_KERNELS(isa)                                                                               \
  namespace isa {                                                                                                      \
  uint32_t CountNonzero4x4Table(const int16_t* coeffs);                                                                \
  uint32_t CountNonzero4x4Popcnt(const int16_t* coeffs);                                                               \
  void SubDct4x4Half(int16_t* coeffs, const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred,                   \
                     ptrdiff_t pred_stride);                                                                           \
  template <int N>                                                                                                     \
  void AddIdct(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, ptrdiff_t pred_stride, const int16_t* coeffs); \
  void AddIdct4x4InPlace(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* coeffs);                                   \
  uint32_t QuantDc2x2(int16_t* coeffs, int32_t bias, int32_t mf, int16_t* out1, int16_t* out2);                        \
  uint32_t QuantDcCount2x2(const int16_t* coeffs, int32_t bias, int32_t mf);                                           \
  template <int N>                                                                                                     \
  void CoeffMul(int16_t* coeffs, const uint16_t* table);                                                               \
  void DcHadamard4x4(int16_t* coeffs, int32_t m);                                                                      \
  void DenoiseDct(int16_t* coeffs, uint32_t* sums, const uint16_t* offsets, int32_t count);                            \
  template <int W, int H>                                                                                              \
  void CopyBlock(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride);                        \
  template <int W, int H>                                                                                              \
  void CopySsBlock(int16_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride);                      \
  uint32_t Ssd16x16Alt(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);                    \
  uint32_t Ssd8x8Alt(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);                      \
  template <int N>                                                                                                     \
  uint32_t SsdHaddq(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);                       \
  template <int N>                                                                                                     \
  uint64_t VarHalves(const uint8_t* pixels, ptrdiff_t stride);                                                         \
  template <int N, bool kEdgeArray>                                                                                    \
  void IntraSadX3Single(const uint8_t* src, uint8_t* edge, uint32_t res[3]);                                           \
  void IntraSadX3Quad8x8(const uint8_t* src, uint8_t* edge, uint32_t res[3]);                                          \
  void IntraSatdX3Core4x4(const uint8_t* src, int16_t coeffs[16]);                                                     \
  template <int N>                                                                                                     \
  void IntraSatdX3Single(const uint8_t* src, uint8_t* edge, uint32_t res[3]);                                          \
  }

namespace ovx_h265e {
H265E_DECLARE_SPARE_KERNELS(sse2)
H265E_DECLARE_SPARE_KERNELS(ssse3)
H265E_DECLARE_SPARE_KERNELS(sse41)
H265E_DECLARE_SPARE_KERNELS(sse42)
H265E_DECLARE_SPARE_KERNELS(avx)
H265E_DECLARE_SPARE_KERNELS(xop)
H265E_DECLARE_SPARE_KERNELS(avx2)
}  // namespace ovx_h265e

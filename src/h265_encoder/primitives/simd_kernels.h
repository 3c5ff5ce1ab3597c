/*
 * Gives each instruction set's namespace an identical set of kernel declarations from one macro,
 * then binds a few instantiations to typed function-pointer constants. The templates have no
 * bodies here, so an includer can take an address such as sse2::Sad<16, 8>, but the linker finds
 * it only if a kernel source instantiated that size. Those sources do so through the array of
 * H265E_KEEP_ROW_KERNELS or by explicit instantiation lines. A changed signature must therefore
 * change here, in the kernel source and in the function-pointer type together.
 */
#pragma once
// The encoder's SIMD kernels, declared once for every instruction set they are compiled for. Each set's
// definitions live in the simd_<job>.cc sources, compiled once per set in that set's namespace; the kernel
// list (kernel_rows.h) names them as <set>::<kernel>.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"

// The forms with three or four candidates take no source stride: their bodies read src at
// kSourceStride (64), while the candidates share c_stride. CopySs strides count int16_t elements,
// not bytes. Var packs two results: the pixel sum in the low 32 bits and the sum of squares in the
// high 32, so an 8x8 block of 255s gives 16,320 low and 4,161,600 high. The default for kEvenOdd
// belongs here, since the definition may not repeat it. A line comment between the continued lines
// would swallow the rest of the macro.
#define H265E_DECLARE_SIMD_KERNELS(isa)                                                                          \
  namespace isa {                                                                                                \
  template <int W, int H>                                                                                        \
  uint32_t Sad(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);                      \
  template <int W, int H>                                                                                        \
  void SadX3(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, ptrdiff_t c_stride,    \
             int32_t scores[3]);                                                                                 \
  template <int W, int H>                                                                                        \
  void SadX4(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, const uint8_t* c3,     \
             ptrdiff_t c_stride, int32_t scores[4]);                                                             \
  template <int W, int H>                                                                                        \
  uint32_t Satd(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);                     \
  template <int W, int H>                                                                                        \
  void SatdX3(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, ptrdiff_t c_stride,   \
              int32_t scores[3]);                                                                                \
  template <int W, int H>                                                                                        \
  void SatdX4(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, const uint8_t* c3,    \
              ptrdiff_t c_stride, int32_t scores[4]);                                                            \
  template <int N, bool kEvenOdd = false>                                                                        \
  uint32_t Ssd(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);                      \
  template <int N>                                                                                               \
  uint64_t Var(const uint8_t* pixels, ptrdiff_t stride);                                                         \
  void IntraSadX38x8(const uint8_t* src, uint8_t* edge, uint32_t costs[3]);                                      \
  template <int N>                                                                                               \
  void IntraPlanarAboveLeft(const uint8_t* above, const uint8_t* left, ptrdiff_t dst_stride, uint8_t* dst);      \
  template <int N>                                                                                               \
  void IntraAngularAboveLeft(int32_t edge_filter_off, int32_t mode, const uint8_t* above, const uint8_t* left,   \
                             ptrdiff_t dst_stride, uint8_t* dst);                                                \
  void IntraSatdX38x8(const uint8_t* src, uint8_t* edge, uint32_t costs[3]);                                     \
  template <int W, int H>                                                                                        \
  void Copy(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride);                       \
  template <int W, int H>                                                                                        \
  void CopySs(int16_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride);                     \
  template <int W, int H>                                                                                        \
  void PixelAvg(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,      \
                ptrdiff_t b_stride, int32_t weight);                                                             \
  template <int N>                                                                                               \
  uint32_t CountNonzero(const int16_t* coeffs);                                                                  \
  void TransformSkip(const int16_t* residual, int32_t n, int16_t* coeffs);                                       \
  void InvTransformSkip(const int16_t* coeffs, int32_t n, int16_t* residual);                                    \
  template <int N>                                                                                               \
  void Dct(const int16_t* residual, int16_t* coeffs, ptrdiff_t stride);                                          \
  void Dst4x4(const int16_t* residual, int16_t* coeffs, ptrdiff_t stride);                                       \
  template <int N>                                                                                               \
  void Idct(const int16_t* coeffs, int16_t* residual, ptrdiff_t stride);                                         \
  void Idst4x4(const int16_t* coeffs, int16_t* residual, ptrdiff_t stride);                                      \
  uint32_t Quant(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits, \
                 int32_t add, int32_t count);                                                                    \
  int32_t Dequant(const int16_t* levels, const int32_t* scale, int16_t* coeffs, int32_t shift, int32_t add,      \
                  int32_t count);                                                                                \
  }

namespace ovx_h265e {
// A declaration in a set does not promise a body there: simd_intra.cc defines
// IntraAngularAboveLeft only where __SSSE3__ is set. Naming a kernel that its set lacks still
// compiles and fails only at link time.
H265E_DECLARE_SIMD_KERNELS(sse2)
H265E_DECLARE_SIMD_KERNELS(sse3)
H265E_DECLARE_SIMD_KERNELS(ssse3)
H265E_DECLARE_SIMD_KERNELS(sse41)
H265E_DECLARE_SIMD_KERNELS(avx)
H265E_DECLARE_SIMD_KERNELS(avx2)

// The SATD sizes of the MMX2 slot, on that family's tiling.
namespace sse2 {
// Sums stay in 16-bit lanes until the end, unlike Satd, which uses 32-bit lanes above 8x8. Each
// 8x4 piece adds at most 4,080 to a lane, so the eight pieces of a 16x16 block reach 32,640. The
// final widening is unsigned, which leaves room for sixteen pieces (65,280) and no more. Width 4
// goes to the shared transform instead.
template <int W, int H>
uint32_t SatdMmx2(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);
// Runs the SatdMmx2 block once per candidate, so scores[k] equals SatdMmx2 of src at stride 64
// against ck.
template <int W, int H>
void SatdX3Mmx2(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, ptrdiff_t c_stride,
                int32_t scores[3]);
// As the three-candidate form, with a fourth independent pass; scores needs room for four values.
template <int W, int H>
void SatdX4Mmx2(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, const uint8_t* c3,
                ptrdiff_t c_stride, int32_t scores[4]);
}  // namespace sse2

// Kernels of the per-encoder pixel record only (not rows of the list): two SAD forms and the three-mode
// 8x8 intra costs.

inline constexpr PixelCmpFn SadFpel16x8_Sse2 = &sse2::Sad<16, 8>;
// The name reads as X4 on 8x16, not 48x16. This size needs the explicit instantiation at the end
// of simd_pixel.cc, without which the address taken here would not resolve.
inline constexpr PixelCmpX4Fn SadX48x16_Ssse3 = &ssse3::SadX4<8, 16>;
// Points at the SSE2 build despite its suffix, so it needs SSE2 at run time.
inline constexpr IntraCostX3Fn IntraSadX38x8_Mmx2 = &sse2::IntraSadX38x8;
// Not a template, so it needs no instantiation line.
inline constexpr IntraCostX3Fn IntraSatdX38x8_Mmx2 = &sse2::IntraSatdX38x8;
// Same source body as the SSE2 form, compiled in another namespace so that both can be linked
// together. Whoever selects it must first know that the processor has SSSE3.
inline constexpr IntraCostX3Fn IntraSadX38x8_Ssse3 = &ssse3::IntraSadX38x8;
// Shares its type with the SSE2 constant, so either fits the same pointer slot.
inline constexpr IntraCostX3Fn IntraSatdX38x8_Ssse3 = &ssse3::IntraSatdX38x8;
}  // namespace ovx_h265e
#include "h265_encoder/primitives/simd_coeff.h"

/*
 * Lists the prediction kernels as macros that produce nothing until a caller passes in a ROW
 * macro, which is then expanded once per variant with the variant's label, the CPU flag it needs,
 * the table entry it fills, width, height, instruction-set namespace and kernel template. Compact
 * lists such as the averages go through helpers that build those arguments from a shared prefix
 * and a (label, width, height) tuple. H265E_PRED_ROWS joins the groups in storing order. The
 * second half declares the kernel templates once per instruction-set namespace, so that an
 * expanded row can name its kernel and take its address.
 */
#pragma once
// The prediction kernels' rows of the kernel list (see kernel_rows.h): interpolation in every form
// (interp_rows.h), intra prediction (intra_rows.h), bi-prediction averages and conversions, one row per
// variant. H265E_PRED_ROWS is their storing order: where several rows fill one entry the last that applies
// wins.

#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/interp_rows.h"
#include "h265_encoder/primitives/intra_rows.h"
#include "h265_encoder/primitives/row_helpers.h"

// clang-format off
// Bi-prediction averages (the luma record and the chroma record of the same block size) and conversions
// to intermediates.
#define H265E_AVERAGE_ROWS(ROW) \
  H265E_FOR_EACH_ROW(H265E_LUMA_CHROMA_ROWS, (ROW, AddAvg, kFlagAvx2, avx2, AverageIntermediates), \
    (AddAvg8x4_Avx2, 8, 4), (AddAvg8x8_Avx2, 8, 8), (AddAvg8x16_Avx2, 8, 16), (AddAvg16x8_Avx2, 16, 8), \
    (AddAvg16x16_Avx2, 16, 16), (AddAvg16x32_Avx2, 16, 32), (AddAvg32x16_Avx2, 32, 16), (AddAvg32x32_Avx2, 32, 32)) \
  H265E_FOR_EACH_ROW(H265E_LUMA_ROW, (ROW, AddAvg, kFlagAvx2, avx2, AverageIntermediates), \
    (AddAvg32x64_Avx2, 32, 64), (AddAvg64x32_Avx2, 64, 32), (AddAvg64x64_Avx2, 64, 64)) \
  H265E_FOR_EACH_ROW(H265E_LUMA_CHROMA_ROWS, (ROW, PixelToShort, kFlagAvx2, avx2, ConvertToIntermediates), \
    (PixelToShort16x16_Avx2, 16, 16), (PixelToShort32x32_Avx2, 32, 32), (PixelToShort16x8_Avx2, 16, 8), \
    (PixelToShort32x16_Avx2, 32, 16), (PixelToShort16x32_Avx2, 16, 32)) \
  H265E_FOR_EACH_ROW(H265E_LUMA_ROW, (ROW, PixelToShort, kFlagAvx2, avx2, ConvertToIntermediates), \
    (PixelToShort64x64_Avx2, 64, 64), (PixelToShort64x32_Avx2, 64, 32), (PixelToShort32x64_Avx2, 32, 64))


// Conversions to intermediates in 128-bit registers (the byte multiply-add with the 128 bias), two rows
// to a register below eight columns: the SSSE3 forms from eight columns on, the SSE4.1 forms (32-bit
// inserts) of the narrower blocks; the luma record of the block size and the chroma record whose chroma
// block it is.
#define H265E_CONVERT_ROWS(ROW) \
  ROW(PixelToShort2x4_Sse4, kFlagSse4, prim.ChromaPu[kPu4x8].PixelToShort, 2, 4, sse41, ConvertToIntermediates<2, 4>) \
  ROW(PixelToShort4x2_Sse4, kFlagSse4, prim.ChromaPu[kPu8x4].PixelToShort, 4, 2, sse41, ConvertToIntermediates<4, 2>) \
  H265E_FOR_EACH_ROW(H265E_LUMA_CHROMA_ROWS, (ROW, PixelToShort, kFlagSse4, sse41, ConvertToIntermediates), \
    (PixelToShort4x4_Sse4, 4, 4), (PixelToShort4x8_Sse4, 4, 8)) \
  H265E_FOR_EACH_ROW(H265E_LUMA_CHROMA_ROWS, (ROW, PixelToShort, kFlagSsse3, ssse3, ConvertToIntermediates), \
    (PixelToShort8x4_Ssse3, 8, 4), (PixelToShort8x8_Ssse3, 8, 8), (PixelToShort8x16_Ssse3, 8, 16), \
    (PixelToShort16x8_Ssse3, 16, 8), (PixelToShort16x16_Ssse3, 16, 16), (PixelToShort16x32_Ssse3, 16, 32), \
    (PixelToShort32x16_Ssse3, 32, 16), (PixelToShort32x32_Ssse3, 32, 32)) \
  H265E_FOR_EACH_ROW(H265E_LUMA_ROW, (ROW, PixelToShort, kFlagSsse3, ssse3, ConvertToIntermediates), \
    (PixelToShort32x64_Ssse3, 32, 64), (PixelToShort64x32_Ssse3, 64, 32), (PixelToShort64x64_Ssse3, 64, 64))

// Within a kernel family the wider instruction set has to come later, because a later row
// overwrites an earlier one. With both SSSE3 and AVX2 flags set, the 16x16 PixelToShort entry
// first gets PixelToShort16x16_Ssse3 from the convert rows and then PixelToShort16x16_Avx2 from
// the average rows; 8x8 has no AVX2 row there and keeps its SSSE3 kernel. Swapping those two
// groups would leave the SSSE3 kernel in place on an AVX2 processor. Inside the macro use no line
// comments: the backslashes splice the lines first, so such a comment would swallow the groups
// after it.
#define H265E_PRED_ROWS(ROW) \
  H265E_INTRA_ROWS(ROW) \
  H265E_INTRA_AVX2_ROWS(ROW) \
  H265E_CONVERT_ROWS(ROW) \
  H265E_AVERAGE_ROWS(ROW) \
  H265E_LUMA_INTERP_SSE2_ROWS(ROW) \
  H265E_CHROMA_INTERP_BASE_ROWS(ROW) \
  H265E_LUMA_INTERP_SSE4_ROWS(ROW) \
  H265E_CHROMA_INTERP_SSE4_ROWS(ROW) \
  H265E_LUMA_INTERP_AVX2_ROWS(ROW) \
  H265E_CHROMA_INTERP_AVX2_ROWS(ROW)

// clang-format on

// The prediction kernels, declared for every instruction set they are compiled for.
#define H265E_DECLARE_PRED_KERNELS(isa)                                                                               \
  namespace isa {                                                                                                     \
  template <int kTaps, int W, int H>                                                                                  \
  void InterpHorzPp(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t coeffIdx);  \
  template <int kTaps, int W, int H>                                                                                  \
  void InterpHorzPs(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t coeffIdx,   \
                    int32_t isRowExt);                                                                                \
  template <int kTaps, int W, int H>                                                                                  \
  void InterpVertPp(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t coeffIdx);  \
  template <int kTaps, int W, int H>                                                                                  \
  void InterpVertPs(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t coeffIdx);  \
  template <int kTaps, int W, int H>                                                                                  \
  void InterpVertSp(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t coeffIdx);  \
  template <int kTaps, int W, int H>                                                                                  \
  void InterpVertSs(const int16_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t coeffIdx);  \
  template <int W, int H>                                                                                             \
  void InterpLumaHv(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t idx_x,      \
                    int32_t idx_y);                                                                                   \
  template <int W, int H>                                                                                             \
  void AverageIntermediates(const int16_t* a, const int16_t* b, uint8_t* dst, ptrdiff_t a_stride, ptrdiff_t b_stride, \
                            ptrdiff_t dst_stride);                                                                    \
  template <int W, int H>                                                                                             \
  void ConvertToIntermediates(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride);          \
  template <int N, int kMode>                                                                                         \
  void IntraAngular(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t mode, int32_t filter);                 \
  template <int N, int kMode>                                                                                         \
  void IntraAngularPair(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t mode, int32_t filter);             \
  template <int N>                                                                                                    \
  void IntraDc(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t mode, int32_t filter);                      \
  template <int N>                                                                                                    \
  void IntraPlanar(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t mode, int32_t filter);                  \
  template <int N>                                                                                                    \
  void IntraFilter(const uint8_t* in, uint8_t* out);                                                                  \
  template <int N, int kMode>                                                                                         \
  void IntraAngularSplitRef(uint8_t* dst, ptrdiff_t stride, const uint8_t* left, const uint8_t* above, int32_t mode,  \
                            int32_t filter);                                                                          \
  template <int N>                                                                                                    \
  void IntraDcSplitRef(uint8_t* dst, ptrdiff_t stride, const uint8_t* left, const uint8_t* above, int32_t mode,       \
                       int32_t filter);                                                                               \
  template <int N>                                                                                                    \
  void IntraPlanarSplitRef(uint8_t* dst, ptrdiff_t stride, const uint8_t* left, const uint8_t* above, int32_t mode,   \
                           int32_t filter);                                                                           \
  }

namespace ovx_h265e {
// The same template names are declared in five sibling namespaces, so
// sse41::ConvertToIntermediates<4, 4> and avx2::ConvertToIntermediates<4, 4> are different
// functions; in one shared namespace the linker could merge equal instantiations and run AVX2 code
// on a processor without it. These are declarations only: a row that names a size or namespace for
// which no instantiation is provided compiles but fails at link time. Parameter lists must match
// the function pointer type of the entry a row fills, for example InterpHorzPs carries isRowExt as
// InterpPsExtFn does, while InterpVertPs has none, like InterpPsFn.
H265E_DECLARE_PRED_KERNELS(sse2)
H265E_DECLARE_PRED_KERNELS(ssse3)
H265E_DECLARE_PRED_KERNELS(sse41)
H265E_DECLARE_PRED_KERNELS(avx)
H265E_DECLARE_PRED_KERNELS(avx2)
#define H265E_DECLARE_LOWRES_KERNELS(isa)                                                              \
  namespace isa {                                                                                      \
  void LowresDownscale(const uint8_t* src, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3, \
                       ptrdiff_t src_stride, ptrdiff_t dst_stride, int32_t width, int32_t height);     \
  }
H265E_DECLARE_LOWRES_KERNELS(avx)
}  // namespace ovx_h265e

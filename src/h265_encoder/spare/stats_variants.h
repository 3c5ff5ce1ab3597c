#pragma once
// Pixel statistics that no table of the encoder holds: the difference of two 8-wide blocks' pixel sums,
// the variance of the difference of two blocks, a block's pixel sum and sum of squares, and the two
// channels' sums of squared differences of interleaved chroma. The forms of one family give their
// portable form's results for every input.
#include <cstddef>
#include <cstdint>

#include "simd/block_costs_c.h"
#include "simd/kernel_rows.h"

namespace ovx_h265e {

// |sum(a) - sum(b)| over `height` rows of 8 pixels, exact for every height (the sums are 32-bit; up to 16
// rows the value never exceeds 32640). A height of 0 or below sums no row.
using PixelSumDiffW8Fn = uint32_t (*)(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b,
                                      int32_t height);
// Stores Q, the sum of squared differences of two 8 x H blocks, and returns Q - (S * S >> log2(8H)), S the
// sum of the differences.
using DiffVarFn = uint32_t (*)(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b,
                               uint32_t* ssd);
// The pixel sum in bits 0-31 and the sum of squares in bits 32-63.
using VarLoopFn = uint64_t (*)(const uint8_t* pix, ptrdiff_t stride);
// The sums of squared differences of the even (U) and the odd (V) bytes of `width` pairs a row, in 64 bits.
using SsdInterleavedUvFn = void (*)(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b,
                                    int32_t width, int32_t height, uint64_t* ssd_u, uint64_t* ssd_v);

#define H265E_PIXEL_SUM_DIFF_DECL(NAME) OVX_DECLARE_KERNEL(NAME, PixelSumDiffW8Fn)
#define H265E_DIFF_VAR_DECL(NAME) OVX_DECLARE_KERNEL(NAME, DiffVarFn)
#define H265E_VAR_LOOP_DECL(NAME) OVX_DECLARE_KERNEL(NAME, VarLoopFn)
#define H265E_SSD_UV_DECL(NAME) OVX_DECLARE_KERNEL(NAME, SsdInterleavedUvFn)

// The MMX2 forms work in the low 64 bits of SSE2 registers and are built with the SSE2 forms.
namespace sse2 {
H265E_PIXEL_SUM_DIFF_DECL(PixelSumDiffW8_Sse2)
H265E_DIFF_VAR_DECL(DiffVar8x8_Mmx2)
H265E_DIFF_VAR_DECL(DiffVar8x16_Mmx2)
H265E_DIFF_VAR_DECL(DiffVar8x8_Sse2)
H265E_DIFF_VAR_DECL(DiffVar8x16_Sse2)
H265E_VAR_LOOP_DECL(VarLoop16x16_Mmx2)
H265E_VAR_LOOP_DECL(VarLoop8x16_Mmx2)
H265E_VAR_LOOP_DECL(VarLoop8x8_Mmx2)
H265E_VAR_LOOP_DECL(VarLoop16x16_Sse2)
H265E_VAR_LOOP_DECL(VarLoop8x16_Sse2)
H265E_VAR_LOOP_DECL(VarLoop8x8_Sse2)
H265E_SSD_UV_DECL(SsdInterleavedUv_Mmx2)
H265E_SSD_UV_DECL(SsdInterleavedUv_Sse2)
}  // namespace sse2
namespace ssse3 {
H265E_PIXEL_SUM_DIFF_DECL(PixelSumDiffW8_Ssse3)
H265E_DIFF_VAR_DECL(DiffVar8x8_Ssse3)
H265E_DIFF_VAR_DECL(DiffVar8x16_Ssse3)
}  // namespace ssse3
namespace avx {
H265E_VAR_LOOP_DECL(VarLoop16x16_Avx)
H265E_VAR_LOOP_DECL(VarLoop8x16_Avx)
H265E_VAR_LOOP_DECL(VarLoop8x8_Avx)
H265E_SSD_UV_DECL(SsdInterleavedUv_Avx)
}  // namespace avx
namespace xop {
H265E_DIFF_VAR_DECL(DiffVar8x8_Xop)
H265E_DIFF_VAR_DECL(DiffVar8x16_Xop)
H265E_VAR_LOOP_DECL(VarLoop16x16_Xop)
H265E_VAR_LOOP_DECL(VarLoop8x16_Xop)
H265E_VAR_LOOP_DECL(VarLoop8x8_Xop)
H265E_SSD_UV_DECL(SsdInterleavedUv_Xop)
}  // namespace xop
namespace avx2 {
H265E_DIFF_VAR_DECL(DiffVar8x8_Avx2)
H265E_DIFF_VAR_DECL(DiffVar8x16_Avx2)
H265E_VAR_LOOP_DECL(VarLoop16x16_Avx2)
H265E_SSD_UV_DECL(SsdInterleavedUv_Avx2)
}  // namespace avx2

using avx::SsdInterleavedUv_Avx;
using avx::VarLoop16x16_Avx;
using avx::VarLoop8x16_Avx;
using avx::VarLoop8x8_Avx;
using avx2::DiffVar8x16_Avx2;
using avx2::DiffVar8x8_Avx2;
using avx2::SsdInterleavedUv_Avx2;
using avx2::VarLoop16x16_Avx2;
using sse2::DiffVar8x16_Mmx2;
using sse2::DiffVar8x16_Sse2;
using sse2::DiffVar8x8_Mmx2;
using sse2::DiffVar8x8_Sse2;
using sse2::PixelSumDiffW8_Sse2;
using sse2::SsdInterleavedUv_Mmx2;
using sse2::SsdInterleavedUv_Sse2;
using sse2::VarLoop16x16_Mmx2;
using sse2::VarLoop16x16_Sse2;
using sse2::VarLoop8x16_Mmx2;
using sse2::VarLoop8x16_Sse2;
using sse2::VarLoop8x8_Mmx2;
using sse2::VarLoop8x8_Sse2;
using ssse3::DiffVar8x16_Ssse3;
using ssse3::DiffVar8x8_Ssse3;
using ssse3::PixelSumDiffW8_Ssse3;
using xop::DiffVar8x16_Xop;
using xop::DiffVar8x8_Xop;
using xop::SsdInterleavedUv_Xop;
using xop::VarLoop16x16_Xop;
using xop::VarLoop8x16_Xop;
using xop::VarLoop8x8_Xop;

// Portable forms.
uint32_t PixelSumDiffW8C(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b, int32_t height);
template <int H>
uint32_t DiffVarC(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b, uint32_t* ssd);
void SsdInterleavedUvC(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b, int32_t width,
                       int32_t height, uint64_t* ssd_u, uint64_t* ssd_v);

using ovx::simd::VarC;  // the portable block sums, shared with the variance kernels of the table

// Rows: ROW(name, namespace, flags, portable form, width, height); the pixel-sum difference takes its
// height per call. The MMX2 rows need only SSE2, which their forms use; the XOP rows need XOP.
// clang-format off
#define H265E_VARIANT_PIXEL_SUM_DIFF_ROWS(ROW) \
  ROW(PixelSumDiffW8_Sse2, sse2, kFlagSse2, PixelSumDiffW8C, 8, 0) \
  ROW(PixelSumDiffW8_Ssse3, ssse3, kFlagSsse3, PixelSumDiffW8C, 8, 0)
#define H265E_VARIANT_DIFF_VAR_ROWS(ROW) \
  ROW(DiffVar8x8_Mmx2, sse2, kFlagMmx2 | kFlagSse2, DiffVarC<8>, 8, 8) \
  ROW(DiffVar8x16_Mmx2, sse2, kFlagMmx2 | kFlagSse2, DiffVarC<16>, 8, 16) \
  ROW(DiffVar8x8_Sse2, sse2, kFlagSse2, DiffVarC<8>, 8, 8) \
  ROW(DiffVar8x16_Sse2, sse2, kFlagSse2, DiffVarC<16>, 8, 16) \
  ROW(DiffVar8x8_Ssse3, ssse3, kFlagSsse3, DiffVarC<8>, 8, 8) \
  ROW(DiffVar8x16_Ssse3, ssse3, kFlagSsse3, DiffVarC<16>, 8, 16) \
  ROW(DiffVar8x8_Xop, xop, kFlagAvx | kFlagXop, DiffVarC<8>, 8, 8) \
  ROW(DiffVar8x16_Xop, xop, kFlagAvx | kFlagXop, DiffVarC<16>, 8, 16) \
  ROW(DiffVar8x8_Avx2, avx2, kFlagAvx2, DiffVarC<8>, 8, 8) \
  ROW(DiffVar8x16_Avx2, avx2, kFlagAvx2, DiffVarC<16>, 8, 16)
#define H265E_VARIANT_VAR_LOOP_ROWS(ROW) \
  ROW(VarLoop16x16_Mmx2, sse2, kFlagMmx2 | kFlagSse2, (VarC<16, 16>), 16, 16) \
  ROW(VarLoop8x16_Mmx2, sse2, kFlagMmx2 | kFlagSse2, (VarC<8, 16>), 8, 16) \
  ROW(VarLoop8x8_Mmx2, sse2, kFlagMmx2 | kFlagSse2, (VarC<8, 8>), 8, 8) \
  ROW(VarLoop16x16_Sse2, sse2, kFlagSse2, (VarC<16, 16>), 16, 16) \
  ROW(VarLoop8x16_Sse2, sse2, kFlagSse2, (VarC<8, 16>), 8, 16) \
  ROW(VarLoop8x8_Sse2, sse2, kFlagSse2, (VarC<8, 8>), 8, 8) \
  ROW(VarLoop16x16_Avx, avx, kFlagAvx, (VarC<16, 16>), 16, 16) \
  ROW(VarLoop8x16_Avx, avx, kFlagAvx, (VarC<8, 16>), 8, 16) \
  ROW(VarLoop8x8_Avx, avx, kFlagAvx, (VarC<8, 8>), 8, 8) \
  ROW(VarLoop16x16_Xop, xop, kFlagAvx | kFlagXop, (VarC<16, 16>), 16, 16) \
  ROW(VarLoop8x16_Xop, xop, kFlagAvx | kFlagXop, (VarC<8, 16>), 8, 16) \
  ROW(VarLoop8x8_Xop, xop, kFlagAvx | kFlagXop, (VarC<8, 8>), 8, 8) \
  ROW(VarLoop16x16_Avx2, avx2, kFlagAvx2, (VarC<16, 16>), 16, 16)
// Width: the pairs a row must be a multiple of.
#define H265E_VARIANT_SSD_UV_ROWS(ROW) \
  ROW(SsdInterleavedUv_Mmx2, sse2, kFlagMmx2 | kFlagSse2, SsdInterleavedUvC, 4, 0) \
  ROW(SsdInterleavedUv_Sse2, sse2, kFlagSse2, SsdInterleavedUvC, 8, 0) \
  ROW(SsdInterleavedUv_Avx, avx, kFlagAvx, SsdInterleavedUvC, 8, 0) \
  ROW(SsdInterleavedUv_Xop, xop, kFlagAvx | kFlagXop, SsdInterleavedUvC, 8, 0) \
  ROW(SsdInterleavedUv_Avx2, avx2, kFlagAvx2, SsdInterleavedUvC, 8, 0)
// clang-format on

}  // namespace ovx_h265e

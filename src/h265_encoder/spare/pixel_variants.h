#pragma once
// Pixel-level kernel variants that no table of the encoder installs: weighted prediction, SSIM sums,
// two-to-one downscales, pixel differences, variance sums and the application of SAO offsets, with the
// portable forms that define their results.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"
#include "simd/kernel_rows.h"

namespace ovx_h265e {

// Weighted prediction at 64 times pixel precision: clamp(((t * w + rounding) >> shift) + offset, 0, 255),
// where t * w is pixel * 64 * weight (weight 0..511) or (sample + 8192) * weight for an intermediate
// sample. Only the low 16 bits of `rounding` count, as a signed value; a shift count of 32 or more (a
// negative one included) leaves only the sign. WeightPixel rows share one stride and are a multiple of
// 16 wide; WeightShort rows are any even width, the source stride counted in samples.
using WeightPixelFn = void (*)(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int32_t width, int32_t height,
                               int32_t weight, int32_t rounding, int32_t shift, int32_t offset);
using WeightShortFn = void (*)(const int16_t* src, uint8_t* dst, ptrdiff_t src_stride, ptrdiff_t dst_stride,
                               int32_t width, int32_t height, int32_t weight, int32_t rounding, int32_t shift,
                               int32_t offset);

// dst[k] = (src[2k] + src[2k + 1] + 1) >> 1 for 128 outputs.
using DownscaleRowFn = void (*)(uint8_t* dst, const uint8_t* src);
// A 64x64 block into a packed 32x32 block of exactly rounded 2x2 means.
using DownscaleBlockFn = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride);

// diff = a - b over a fixed W x H block; the difference stride counts 16-bit elements.
using PixelDiffFn = void (*)(int16_t* diff, ptrdiff_t diff_stride, const uint8_t* a, const uint8_t* b,
                             ptrdiff_t a_stride, ptrdiff_t b_stride);

// SAO offsets applied in place, every comparison on the pixels as they were on entry. Edge tables hold
// the offset of category 2 + sign(p - a) + sign(p - b) in entries 0..4; band tables the offset of band
// p >> 3 in entries 0..31. Sign rows carry the comparison with the row above from one call to the next.
//
// Two rows of `width` (a multiple of 16) against their left and right neighbours; the row's left signs
// are passed, the pixel at column `width` is read and kept.
using SaoE0Fn = void (*)(uint8_t* row, const int8_t* table, int32_t width, const int8_t* left_signs, ptrdiff_t stride);
// One or two rows against the rows above (the sign row) and below, in whole blocks of 16 columns.
using SaoE1Fn = void (*)(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t stride, int32_t width);
// Columns 0..width-1 against the upper-left (cur_signs) and lower-right pixels; next_signs entries
// 1..width receive the comparisons the row below needs.
using SaoE2Fn = void (*)(uint8_t* row, int8_t* next_signs, const int8_t* cur_signs, const int8_t* table, int32_t width,
                         ptrdiff_t stride);
// Columns first+1..end-1 against the upper-right (signs) and lower-left pixels; sign entries
// first..end-2 are replaced, one to the left of their column.
using SaoE3Fn = void (*)(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t lower_left, int32_t first,
                         int32_t end);
using SaoBoFn = void (*)(uint8_t* block, const int8_t* table, int32_t width, int32_t height, ptrdiff_t stride);

namespace sse2 {
OVX_DECLARE_KERNEL(SsimCore4x4x2Alt_Sse2, SsimCoreFn)
OVX_DECLARE_KERNEL(SsimEnd4Alt_Sse2, SsimEndFn)
}  // namespace sse2
namespace ssse3 {
OVX_DECLARE_KERNEL(DownscaleRow256x1_Ssse3, DownscaleRowFn)
OVX_DECLARE_KERNEL(DownscaleBlock64x64_Ssse3, DownscaleBlockFn)
}  // namespace ssse3
namespace sse41 {
OVX_DECLARE_KERNEL(WeightPixel_Sse4, WeightPixelFn)
OVX_DECLARE_KERNEL(WeightShort_Sse4, WeightShortFn)
OVX_DECLARE_KERNEL(PixelDiff4x4_Sse4, PixelDiffFn)
OVX_DECLARE_KERNEL(PixelDiff4x8_Sse4, PixelDiffFn)
OVX_DECLARE_KERNEL(PixelDiff8x8_Sse4, PixelDiffFn)
OVX_DECLARE_KERNEL(PixelDiff8x16_Sse4, PixelDiffFn)
OVX_DECLARE_KERNEL(PixelDiff16x16_Sse4, PixelDiffFn)
OVX_DECLARE_KERNEL(PixelDiff16x32_Sse4, PixelDiffFn)
OVX_DECLARE_KERNEL(PixelDiff32x32_Sse4, PixelDiffFn)
OVX_DECLARE_KERNEL(PixelDiff32x64_Sse4, PixelDiffFn)
OVX_DECLARE_KERNEL(SaoApplyE0TwoRows_Sse4, SaoE0Fn)
OVX_DECLARE_KERNEL(SaoApplyE1_Sse4, SaoE1Fn)
OVX_DECLARE_KERNEL(SaoApplyE1TwoRows_Sse4, SaoE1Fn)
OVX_DECLARE_KERNEL(SaoApplyE2_Sse4, SaoE2Fn)
OVX_DECLARE_KERNEL(SaoApplyE3_Sse4, SaoE3Fn)
OVX_DECLARE_KERNEL(SaoApplyBo_Sse4, SaoBoFn)
}  // namespace sse41
namespace avx {
OVX_DECLARE_KERNEL(SsimCore4x4x2Alt_Avx, SsimCoreFn)
OVX_DECLARE_KERNEL(SsimEnd4Alt_Avx, SsimEndFn)
OVX_DECLARE_KERNEL(Var32x32_Avx, VarFn)
OVX_DECLARE_KERNEL(Var64x64_Avx, VarFn)
}  // namespace avx
namespace xop {
OVX_DECLARE_KERNEL(Var4x4_Xop, VarFn)
OVX_DECLARE_KERNEL(Var8x8_Xop, VarFn)
OVX_DECLARE_KERNEL(Var16x16_Xop, VarFn)
OVX_DECLARE_KERNEL(Var32x32_Xop, VarFn)
OVX_DECLARE_KERNEL(Var64x64_Xop, VarFn)
}  // namespace xop
namespace avx2 {
OVX_DECLARE_KERNEL(WeightPixel_Avx2, WeightPixelFn)
OVX_DECLARE_KERNEL(DownscaleRow256x1_Avx2, DownscaleRowFn)
OVX_DECLARE_KERNEL(PixelDiff16x16_Avx2, PixelDiffFn)
OVX_DECLARE_KERNEL(PixelDiff32x32_Avx2, PixelDiffFn)
OVX_DECLARE_KERNEL(Var16x16_Avx2, VarFn)
OVX_DECLARE_KERNEL(SaoApplyE0TwoRows_Avx2, SaoE0Fn)
OVX_DECLARE_KERNEL(SaoApplyE1_Avx2, SaoE1Fn)
OVX_DECLARE_KERNEL(SaoApplyE1TwoRows_Avx2, SaoE1Fn)
OVX_DECLARE_KERNEL(SaoApplyE2W16_Avx2, SaoE2Fn)
OVX_DECLARE_KERNEL(SaoApplyE2_Avx2, SaoE2Fn)
OVX_DECLARE_KERNEL(SaoApplyE3Step16_Avx2, SaoE3Fn)
OVX_DECLARE_KERNEL(SaoApplyE3_Avx2, SaoE3Fn)
OVX_DECLARE_KERNEL(SaoApplyBo_Avx2, SaoBoFn)
}  // namespace avx2

// The rows of each family; the table test and the benchmark iterate these lists, each row against the
// portable form of its family.
// clang-format off
// Weighted prediction: name, flags, namespace.
#define H265E_VARIANT_WEIGHT_PIXEL_ROWS(ROW) \
  ROW(WeightPixel_Sse4, kFlagSse4, sse41) \
  ROW(WeightPixel_Avx2, kFlagAvx2, avx2)
#define H265E_VARIANT_WEIGHT_SHORT_ROWS(ROW) \
  ROW(WeightShort_Sse4, kFlagSse4, sse41)
// SSIM sums of two 4x4 blocks, and SSIM ends: name, flags, namespace; the ends also whether they take
// lower records that are not on a 16-byte boundary.
#define H265E_VARIANT_SSIM_CORE_ROWS(ROW) \
  ROW(SsimCore4x4x2Alt_Sse2, kFlagSse2, sse2) \
  ROW(SsimCore4x4x2Alt_Avx, kFlagAvx, avx)
#define H265E_VARIANT_SSIM_END_ROWS(ROW) \
  ROW(SsimEnd4Alt_Sse2, kFlagSse2, sse2, false) \
  ROW(SsimEnd4Alt_Avx, kFlagAvx, avx, true)
// Two-to-one downscales: name, flags, namespace.
#define H265E_VARIANT_DOWNSCALE_ROW_ROWS(ROW) \
  ROW(DownscaleRow256x1_Ssse3, kFlagSsse3, ssse3) \
  ROW(DownscaleRow256x1_Avx2, kFlagAvx2, avx2)
#define H265E_VARIANT_DOWNSCALE_BLOCK_ROWS(ROW) \
  ROW(DownscaleBlock64x64_Ssse3, kFlagSsse3, ssse3)
// Pixel differences: name, flags, namespace, width, height.
#define H265E_VARIANT_PIXEL_DIFF_ROWS(ROW) \
  ROW(PixelDiff4x4_Sse4, kFlagSse4, sse41, 4, 4) \
  ROW(PixelDiff4x8_Sse4, kFlagSse4, sse41, 4, 8) \
  ROW(PixelDiff8x8_Sse4, kFlagSse4, sse41, 8, 8) \
  ROW(PixelDiff8x16_Sse4, kFlagSse4, sse41, 8, 16) \
  ROW(PixelDiff16x16_Sse4, kFlagSse4, sse41, 16, 16) \
  ROW(PixelDiff16x32_Sse4, kFlagSse4, sse41, 16, 32) \
  ROW(PixelDiff32x32_Sse4, kFlagSse4, sse41, 32, 32) \
  ROW(PixelDiff32x64_Sse4, kFlagSse4, sse41, 32, 64) \
  ROW(PixelDiff16x16_Avx2, kFlagAvx2, avx2, 16, 16) \
  ROW(PixelDiff32x32_Avx2, kFlagAvx2, avx2, 32, 32)
// Variance sums of square blocks: name, flags, namespace, block size. The XOP rows need the XOP bit.
#define H265E_VARIANT_VAR_ROWS(ROW) \
  ROW(Var32x32_Avx, kFlagAvx, avx, 32) \
  ROW(Var64x64_Avx, kFlagAvx, avx, 64) \
  ROW(Var4x4_Xop, kFlagAvx | kFlagXop, xop, 4) \
  ROW(Var8x8_Xop, kFlagAvx | kFlagXop, xop, 8) \
  ROW(Var16x16_Xop, kFlagAvx | kFlagXop, xop, 16) \
  ROW(Var32x32_Xop, kFlagAvx | kFlagXop, xop, 32) \
  ROW(Var64x64_Xop, kFlagAvx | kFlagXop, xop, 64) \
  ROW(Var16x16_Avx2, kFlagAvx2, avx2, 16)
// SAO application. Horizontal: name, flags, namespace. Vertical: also the portable form and the rows a
// call takes. 135 degrees: also the columns a block takes and the largest width (0: any). 45 degrees:
// also the columns a block takes. Band: also the least height.
#define H265E_VARIANT_SAO_E0_ROWS(ROW) \
  ROW(SaoApplyE0TwoRows_Sse4, kFlagSse4, sse41) \
  ROW(SaoApplyE0TwoRows_Avx2, kFlagAvx2, avx2)
#define H265E_VARIANT_SAO_E1_ROWS(ROW) \
  ROW(SaoApplyE1_Sse4, kFlagSse4, sse41, SaoApplyE1C, 1) \
  ROW(SaoApplyE1_Avx2, kFlagAvx2, avx2, SaoApplyE1C, 1) \
  ROW(SaoApplyE1TwoRows_Sse4, kFlagSse4, sse41, SaoApplyE1TwoRowsC, 2) \
  ROW(SaoApplyE1TwoRows_Avx2, kFlagAvx2, avx2, SaoApplyE1TwoRowsC, 2)
#define H265E_VARIANT_SAO_E2_ROWS(ROW) \
  ROW(SaoApplyE2_Sse4, kFlagSse4, sse41, 16, 0) \
  ROW(SaoApplyE2W16_Avx2, kFlagAvx2, avx2, 16, 16) \
  ROW(SaoApplyE2_Avx2, kFlagAvx2, avx2, 32, 0)
#define H265E_VARIANT_SAO_E3_ROWS(ROW) \
  ROW(SaoApplyE3_Sse4, kFlagSse4, sse41, 16) \
  ROW(SaoApplyE3Step16_Avx2, kFlagAvx2, avx2, 16) \
  ROW(SaoApplyE3_Avx2, kFlagAvx2, avx2, 32)
#define H265E_VARIANT_SAO_BO_ROWS(ROW) \
  ROW(SaoApplyBo_Sse4, kFlagSse4, sse41, 1) \
  ROW(SaoApplyBo_Avx2, kFlagAvx2, avx2, 2)
// clang-format on

// Portable forms.
void WeightPixelC(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int32_t width, int32_t height, int32_t weight,
                  int32_t rounding, int32_t shift, int32_t offset);
void WeightShortC(const int16_t* src, uint8_t* dst, ptrdiff_t src_stride, ptrdiff_t dst_stride, int32_t width,
                  int32_t height, int32_t weight, int32_t rounding, int32_t shift, int32_t offset);
// The SSIM end in the vector forms' summing order is the shared SsimEnd4Paired_C.
using ovx::simd::SsimEnd4Paired_C;
void DownscaleRow256x1C(uint8_t* dst, const uint8_t* src);
void DownscaleBlock64x64C(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride);
template <int W, int H>
void PixelDiffC(int16_t* diff, ptrdiff_t diff_stride, const uint8_t* a, const uint8_t* b, ptrdiff_t a_stride,
                ptrdiff_t b_stride);
void SaoApplyE0TwoRowsC(uint8_t* row, const int8_t* table, int32_t width, const int8_t* left_signs, ptrdiff_t stride);
void SaoApplyE1C(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t stride, int32_t width);
void SaoApplyE1TwoRowsC(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t stride, int32_t width);
void SaoApplyE2C(uint8_t* row, int8_t* next_signs, const int8_t* cur_signs, const int8_t* table, int32_t width,
                 ptrdiff_t stride);
void SaoApplyE3C(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t lower_left, int32_t first, int32_t end);
void SaoApplyBoC(uint8_t* block, const int8_t* table, int32_t width, int32_t height, ptrdiff_t stride);

}  // namespace ovx_h265e

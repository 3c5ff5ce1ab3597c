#pragma once
// Moves of blocks between 8-bit pixels, 16-bit samples and contiguous arrays that no table of the encoder
// holds: copies with a left or a rounded right shift, a copy that counts the non-zero values, the
// saturating narrowing and the zero-extending widening copies, narrow 16-bit copies and fills. Sample
// strides count 16-bit samples, pixel strides bytes; each form touches exactly the block's elements.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/spare/spare_kernels.h"
#include "simd/kernel_rows.h"

namespace ovx_h265e {

// Between a W x W block at `stride` samples and the contiguous array of W x W samples. The left shift
// drops the bits moved past bit 15 (a count of 16 or more gives 0). The right shift rounds halves upwards
// without overflow: floor((x + 2^(s-1)) / 2^s) for s of 1 to 15, x itself for s = 0, and the sign (0 or
// -1) for s of 16 or more. The count is read as an unsigned number.
using ShiftCopyFn = void (*)(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t shift);
// The four shifted copies, by direction and shift.
struct ShiftCopyForm {
  bool to_array;  // the block into the array; else the array into the block
  bool right;     // the rounded right shift; else the left shift
};
inline constexpr ShiftCopyForm CopyBlockToArrayShr{true, true};
inline constexpr ShiftCopyForm CopyBlockToArrayShl{true, false};
inline constexpr ShiftCopyForm CopyArrayToBlockShr{false, true};
inline constexpr ShiftCopyForm CopyArrayToBlockShl{false, false};
// The W x W block at `stride` samples into the contiguous array; returns the number of non-zero values.
using CopyCountNonzeroFn = uint32_t (*)(int16_t* dst, const int16_t* src, ptrdiff_t stride);
// Samples clamped to 0..255.
using NarrowCopyFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride);
// Pixels zero-extended to 16 bits.
using WidenCopyFn = void (*)(int16_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride);
// The plain 16-bit copies are CopySsFn of the encoder's table, CopySsC their portable form.
// Every sample of the W x W block set to the low 16 bits of `value`.
using FillSamplesFn = void (*)(int16_t* dst, ptrdiff_t stride, int32_t value);

// The variants of each set, by family: X(name, width, height, ...), the shifted copies X(name, width, height,
// form, ...) of square blocks. The shifted copies are two tables, into the block and into the array, of one
// size a row with a column for each form and set: X(width, height, left shift SSE2, AVX2, right shift
// SSE2, AVX2, ...); the 4x4 blocks into the array have SSE2 forms only. The narrowing and widening copies
// cover the luma prediction shapes from 4x4 to 64x64 and their 4:2:0 and 4:2:2 chroma shapes, 2x2 excepted.
// clang-format off
#define H265E_SHIFT_TO_BLOCK_TABLE(X, ...) \
  X(4, 4, CopyArrayToBlockShl4x4_Sse2, CopyArrayToBlockShl4x4_Avx2, CopyArrayToBlockShr4x4_Sse2, CopyArrayToBlockShr4x4_Avx2, __VA_ARGS__) \
  X(8, 8, CopyArrayToBlockShl8x8_Sse2, CopyArrayToBlockShl8x8_Avx2, CopyArrayToBlockShr8x8_Sse2, CopyArrayToBlockShr8x8_Avx2, __VA_ARGS__) \
  X(16, 16, CopyArrayToBlockShl16x16_Sse2, CopyArrayToBlockShl16x16_Avx2, CopyArrayToBlockShr16x16_Sse2, CopyArrayToBlockShr16x16_Avx2, __VA_ARGS__) \
  X(32, 32, CopyArrayToBlockShl32x32_Sse2, CopyArrayToBlockShl32x32_Avx2, CopyArrayToBlockShr32x32_Sse2, CopyArrayToBlockShr32x32_Avx2, __VA_ARGS__)
#define H265E_SHIFT_TO_ARRAY_TABLE(X, ...) \
  X(8, 8, CopyBlockToArrayShl8x8_Sse2, CopyBlockToArrayShl8x8_Avx2, CopyBlockToArrayShr8x8_Sse2, CopyBlockToArrayShr8x8_Avx2, __VA_ARGS__) \
  X(16, 16, CopyBlockToArrayShl16x16_Sse2, CopyBlockToArrayShl16x16_Avx2, CopyBlockToArrayShr16x16_Sse2, CopyBlockToArrayShr16x16_Avx2, __VA_ARGS__) \
  X(32, 32, CopyBlockToArrayShl32x32_Sse2, CopyBlockToArrayShl32x32_Avx2, CopyBlockToArrayShr32x32_Sse2, CopyBlockToArrayShr32x32_Avx2, __VA_ARGS__)
#define H265E_SHIFT_COPY_SSE2(X, ...) \
  X(CopyBlockToArrayShl4x4_Sse2, 4, 4, CopyBlockToArrayShl, __VA_ARGS__) \
  X(CopyBlockToArrayShr4x4_Sse2, 4, 4, CopyBlockToArrayShr, __VA_ARGS__) \
  H265E_SHIFT_TO_ARRAY_TABLE(OVX_COLUMN_1_OF_4, X, CopyBlockToArrayShl, __VA_ARGS__) \
  H265E_SHIFT_TO_ARRAY_TABLE(OVX_COLUMN_3_OF_4, X, CopyBlockToArrayShr, __VA_ARGS__) \
  H265E_SHIFT_TO_BLOCK_TABLE(OVX_COLUMN_1_OF_4, X, CopyArrayToBlockShl, __VA_ARGS__) \
  H265E_SHIFT_TO_BLOCK_TABLE(OVX_COLUMN_3_OF_4, X, CopyArrayToBlockShr, __VA_ARGS__)
#define H265E_SHIFT_COPY_AVX2(X, ...) \
  H265E_SHIFT_TO_ARRAY_TABLE(OVX_COLUMN_2_OF_4, X, CopyBlockToArrayShl, __VA_ARGS__) \
  H265E_SHIFT_TO_ARRAY_TABLE(OVX_COLUMN_4_OF_4, X, CopyBlockToArrayShr, __VA_ARGS__) \
  H265E_SHIFT_TO_BLOCK_TABLE(OVX_COLUMN_2_OF_4, X, CopyArrayToBlockShl, __VA_ARGS__) \
  H265E_SHIFT_TO_BLOCK_TABLE(OVX_COLUMN_4_OF_4, X, CopyArrayToBlockShr, __VA_ARGS__)
#define H265E_COUNT_COPY_SSE2(X, ...) \
  X(CopyCountNonzero4x4_Sse2, 4, 4, __VA_ARGS__) \
  X(CopyCountNonzero8x8_Sse2, 8, 8, __VA_ARGS__) \
  X(CopyCountNonzero16x16_Sse2, 16, 16, __VA_ARGS__) \
  X(CopyCountNonzero32x32_Sse2, 32, 32, __VA_ARGS__)
#define H265E_COUNT_COPY_AVX2(X, ...) \
  X(CopyCountNonzero8x8_Avx2, 8, 8, __VA_ARGS__) \
  X(CopyCountNonzero16x16_Avx2, 16, 16, __VA_ARGS__) \
  X(CopyCountNonzero32x32_Avx2, 32, 32, __VA_ARGS__)
#define H265E_NARROW_WIDEN_TABLE(X, ...) \
  X(2, 4, NarrowCopy2x4_Sse2, WidenCopy2x4_Sse4, __VA_ARGS__) \
  X(2, 8, NarrowCopy2x8_Sse2, WidenCopy2x8_Sse4, __VA_ARGS__) \
  X(2, 16, NarrowCopy2x16_Sse2, WidenCopy2x16_Sse4, __VA_ARGS__) \
  X(4, 2, NarrowCopy4x2_Sse2, WidenCopy4x2_Sse4, __VA_ARGS__) \
  X(4, 4, NarrowCopy4x4_Sse2, WidenCopy4x4_Sse4, __VA_ARGS__) \
  X(4, 8, NarrowCopy4x8_Sse2, WidenCopy4x8_Sse4, __VA_ARGS__) \
  X(4, 16, NarrowCopy4x16_Sse2, WidenCopy4x16_Sse4, __VA_ARGS__) \
  X(4, 32, NarrowCopy4x32_Sse2, WidenCopy4x32_Sse4, __VA_ARGS__) \
  X(6, 8, NarrowCopy6x8_Sse2, WidenCopy6x8_Sse4, __VA_ARGS__) \
  X(6, 16, NarrowCopy6x16_Sse2, WidenCopy6x16_Sse4, __VA_ARGS__) \
  X(8, 2, NarrowCopy8x2_Sse2, WidenCopy8x2_Sse4, __VA_ARGS__) \
  X(8, 4, NarrowCopy8x4_Sse2, WidenCopy8x4_Sse4, __VA_ARGS__) \
  X(8, 6, NarrowCopy8x6_Sse2, WidenCopy8x6_Sse4, __VA_ARGS__) \
  X(8, 8, NarrowCopy8x8_Sse2, WidenCopy8x8_Sse4, __VA_ARGS__) \
  X(8, 12, NarrowCopy8x12_Sse2, WidenCopy8x12_Sse4, __VA_ARGS__) \
  X(8, 16, NarrowCopy8x16_Sse2, WidenCopy8x16_Sse4, __VA_ARGS__) \
  X(8, 32, NarrowCopy8x32_Sse2, WidenCopy8x32_Sse4, __VA_ARGS__) \
  X(8, 64, NarrowCopy8x64_Sse2, WidenCopy8x64_Sse4, __VA_ARGS__) \
  X(12, 16, NarrowCopy12x16_Sse2, WidenCopy12x16_Sse4, __VA_ARGS__) \
  X(12, 32, NarrowCopy12x32_Sse2, WidenCopy12x32_Sse4, __VA_ARGS__) \
  X(16, 4, NarrowCopy16x4_Sse2, WidenCopy16x4_Sse4, __VA_ARGS__) \
  X(16, 8, NarrowCopy16x8_Sse2, WidenCopy16x8_Sse4, __VA_ARGS__) \
  X(16, 12, NarrowCopy16x12_Sse2, WidenCopy16x12_Sse4, __VA_ARGS__) \
  X(16, 16, NarrowCopy16x16_Sse2, WidenCopy16x16_Sse4, __VA_ARGS__) \
  X(16, 24, NarrowCopy16x24_Sse2, WidenCopy16x24_Sse4, __VA_ARGS__) \
  X(16, 32, NarrowCopy16x32_Sse2, WidenCopy16x32_Sse4, __VA_ARGS__) \
  X(16, 64, NarrowCopy16x64_Sse2, WidenCopy16x64_Sse4, __VA_ARGS__) \
  X(24, 32, NarrowCopy24x32_Sse2, WidenCopy24x32_Sse4, __VA_ARGS__) \
  X(24, 64, NarrowCopy24x64_Sse2, WidenCopy24x64_Sse4, __VA_ARGS__) \
  X(32, 8, NarrowCopy32x8_Sse2, WidenCopy32x8_Sse4, __VA_ARGS__) \
  X(32, 16, NarrowCopy32x16_Sse2, WidenCopy32x16_Sse4, __VA_ARGS__) \
  X(32, 24, NarrowCopy32x24_Sse2, WidenCopy32x24_Sse4, __VA_ARGS__) \
  X(32, 32, NarrowCopy32x32_Sse2, WidenCopy32x32_Sse4, __VA_ARGS__) \
  X(32, 48, NarrowCopy32x48_Sse2, WidenCopy32x48_Sse4, __VA_ARGS__) \
  X(32, 64, NarrowCopy32x64_Sse2, WidenCopy32x64_Sse4, __VA_ARGS__) \
  X(48, 64, NarrowCopy48x64_Sse2, WidenCopy48x64_Sse4, __VA_ARGS__) \
  X(64, 16, NarrowCopy64x16_Sse2, WidenCopy64x16_Sse4, __VA_ARGS__) \
  X(64, 32, NarrowCopy64x32_Sse2, WidenCopy64x32_Sse4, __VA_ARGS__) \
  X(64, 48, NarrowCopy64x48_Sse2, WidenCopy64x48_Sse4, __VA_ARGS__) \
  X(64, 64, NarrowCopy64x64_Sse2, WidenCopy64x64_Sse4, __VA_ARGS__)
#define H265E_NARROW_SSE4(X, ...) \
  X(NarrowCopy2x4_Sse4, 2, 4, __VA_ARGS__) \
  X(NarrowCopy2x8_Sse4, 2, 8, __VA_ARGS__) \
  X(NarrowCopy6x8_Sse4, 6, 8, __VA_ARGS__)
#define H265E_NARROW_WIDEN_AVX2_TABLE(X, ...) \
  X(16, 16, NarrowCopy16x16_Avx2, WidenCopy16x16_Avx2, __VA_ARGS__) \
  X(16, 32, NarrowCopy16x32_Avx2, WidenCopy16x32_Avx2, __VA_ARGS__) \
  X(32, 32, NarrowCopy32x32_Avx2, WidenCopy32x32_Avx2, __VA_ARGS__) \
  X(32, 64, NarrowCopy32x64_Avx2, WidenCopy32x64_Avx2, __VA_ARGS__) \
  X(64, 64, NarrowCopy64x64_Avx2, WidenCopy64x64_Avx2, __VA_ARGS__)
#define H265E_FILL_SSE2(X, ...) \
  X(FillSamples4x4_Sse2, 4, 4, __VA_ARGS__) \
  X(FillSamples8x8_Sse2, 8, 8, __VA_ARGS__) \
  X(FillSamples16x16_Sse2, 16, 16, __VA_ARGS__) \
  X(FillSamples32x32_Sse2, 32, 32, __VA_ARGS__)
#define H265E_FILL_AVX2(X, ...) \
  X(FillSamples16x16_Avx2, 16, 16, __VA_ARGS__) \
  X(FillSamples32x32_Avx2, 32, 32, __VA_ARGS__)
// clang-format on
// The narrowing and widening copies of one set share their shapes, one row a shape: X(width, height,
// narrowing copy, widening copy, ...); each family's list, X(name, width, height, ...), is a column.
#define H265E_NARROW_SSE2(X, ...) H265E_NARROW_WIDEN_TABLE(OVX_COLUMN_1_OF_2, X, __VA_ARGS__)
#define H265E_WIDEN_SSE4(X, ...) H265E_NARROW_WIDEN_TABLE(OVX_COLUMN_2_OF_2, X, __VA_ARGS__)
#define H265E_NARROW_AVX2(X, ...) H265E_NARROW_WIDEN_AVX2_TABLE(OVX_COLUMN_1_OF_2, X, __VA_ARGS__)
#define H265E_WIDEN_AVX2(X, ...) H265E_NARROW_WIDEN_AVX2_TABLE(OVX_COLUMN_2_OF_2, X, __VA_ARGS__)

#define H265E_SHIFT_COPY_DECL(NAME, W, H, FORM, ...) OVX_DECLARE_KERNEL(NAME, ShiftCopyFn)
#define H265E_COUNT_COPY_DECL(NAME, W, H, ...) OVX_DECLARE_KERNEL(NAME, CopyCountNonzeroFn)
#define H265E_NARROW_DECL(NAME, W, H, ...) OVX_DECLARE_KERNEL(NAME, NarrowCopyFn)
#define H265E_WIDEN_DECL(NAME, W, H, ...) OVX_DECLARE_KERNEL(NAME, WidenCopyFn)
#define H265E_FILL_DECL(NAME, W, H, ...) OVX_DECLARE_KERNEL(NAME, FillSamplesFn)

namespace sse2 {
H265E_SHIFT_COPY_SSE2(H265E_SHIFT_COPY_DECL)
H265E_COUNT_COPY_SSE2(H265E_COUNT_COPY_DECL)
H265E_NARROW_SSE2(H265E_NARROW_DECL)
H265E_FILL_SSE2(H265E_FILL_DECL)
// The narrow 16-bit copies are the encoder's block-copy template at their sizes: a 2-sample row is one
// 4-byte move, a 4-sample row one 8-byte move.
inline constexpr auto& CopySs2x4_X86 = CopySsBlock<2, 4>;
inline constexpr auto& CopySs2x8_X86 = CopySsBlock<2, 8>;
inline constexpr auto& CopySs2x16_X86 = CopySsBlock<2, 16>;
inline constexpr auto& CopySs4x2_Sse2 = CopySsBlock<4, 2>;
}  // namespace sse2
namespace sse41 {
H265E_NARROW_SSE4(H265E_NARROW_DECL)
H265E_WIDEN_SSE4(H265E_WIDEN_DECL)
}  // namespace sse41
namespace avx2 {
H265E_SHIFT_COPY_AVX2(H265E_SHIFT_COPY_DECL)
H265E_COUNT_COPY_AVX2(H265E_COUNT_COPY_DECL)
H265E_NARROW_AVX2(H265E_NARROW_DECL)
H265E_WIDEN_AVX2(H265E_WIDEN_DECL)
H265E_FILL_AVX2(H265E_FILL_DECL)
}  // namespace avx2

// Portable forms.
template <int W, ShiftCopyForm kForm>
void ShiftCopyC(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t shift);
template <int W>
uint32_t CopyCountNonzeroC(int16_t* dst, const int16_t* src, ptrdiff_t stride);
template <int W, int H>
void NarrowCopyC(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride);
template <int W, int H>
void WidenCopyC(int16_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride);
template <int W>
void FillSamplesC(int16_t* dst, ptrdiff_t stride, int32_t value);

// The rounded right shift of one sample, as every form computes it.
constexpr int16_t RoundedShiftRight(int16_t x, uint32_t shift) {
  if (shift == 0) return x;
  if (shift >= 16) return static_cast<int16_t>(x < 0 ? -1 : 0);
  return static_cast<int16_t>((x + (1 << (shift - 1))) >> shift);
}
constexpr int16_t ShiftLeft16(int16_t x, uint32_t shift) {
  return shift >= 16 ? int16_t{0} : static_cast<int16_t>(static_cast<uint16_t>(x) << shift);
}

// Rows: ROW(name, namespace, flags, portable form, width, height).
#define H265E_SHIFT_ROW(NAME, W, H, FORM, NS, FLAGS, ROW) ROW(NAME, NS, FLAGS, (ShiftCopyC<W, FORM>), W, H)
#define H265E_COUNT_ROW(NAME, W, H, NS, FLAGS, ROW) ROW(NAME, NS, FLAGS, CopyCountNonzeroC<W>, W, H)
#define H265E_NARROW_ROW(NAME, W, H, NS, FLAGS, ROW) ROW(NAME, NS, FLAGS, (NarrowCopyC<W, H>), W, H)
#define H265E_WIDEN_ROW(NAME, W, H, NS, FLAGS, ROW) ROW(NAME, NS, FLAGS, (WidenCopyC<W, H>), W, H)
#define H265E_FILL_ROW(NAME, W, H, NS, FLAGS, ROW) ROW(NAME, NS, FLAGS, FillSamplesC<W>, W, H)

#define H265E_VARIANT_SHIFT_COPY_ROWS(ROW)                     \
  H265E_SHIFT_COPY_SSE2(H265E_SHIFT_ROW, sse2, kFlagSse2, ROW) \
  H265E_SHIFT_COPY_AVX2(H265E_SHIFT_ROW, avx2, kFlagAvx2, ROW)
#define H265E_VARIANT_COUNT_COPY_ROWS(ROW)                     \
  H265E_COUNT_COPY_SSE2(H265E_COUNT_ROW, sse2, kFlagSse2, ROW) \
  H265E_COUNT_COPY_AVX2(H265E_COUNT_ROW, avx2, kFlagAvx2, ROW)
#define H265E_VARIANT_NARROW_ROWS(ROW)                       \
  H265E_NARROW_SSE2(H265E_NARROW_ROW, sse2, kFlagSse2, ROW)  \
  H265E_NARROW_SSE4(H265E_NARROW_ROW, sse41, kFlagSse4, ROW) \
  H265E_NARROW_AVX2(H265E_NARROW_ROW, avx2, kFlagAvx2, ROW)
#define H265E_VARIANT_WIDEN_ROWS(ROW)                      \
  H265E_WIDEN_SSE4(H265E_WIDEN_ROW, sse41, kFlagSse4, ROW) \
  H265E_WIDEN_AVX2(H265E_WIDEN_ROW, avx2, kFlagAvx2, ROW)
#define H265E_VARIANT_COPY_SS_ROWS(ROW)                 \
  ROW(CopySs2x4_X86, sse2, 0, (CopySsC<2, 4>), 2, 4)    \
  ROW(CopySs2x8_X86, sse2, 0, (CopySsC<2, 8>), 2, 8)    \
  ROW(CopySs2x16_X86, sse2, 0, (CopySsC<2, 16>), 2, 16) \
  ROW(CopySs4x2_Sse2, sse2, kFlagSse2, (CopySsC<4, 2>), 4, 2)
#define H265E_VARIANT_FILL_ROWS(ROW)                    \
  H265E_FILL_SSE2(H265E_FILL_ROW, sse2, kFlagSse2, ROW) \
  H265E_FILL_AVX2(H265E_FILL_ROW, avx2, kFlagAvx2, ROW)

}  // namespace ovx_h265e

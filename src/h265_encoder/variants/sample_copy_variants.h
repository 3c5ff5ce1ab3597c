#pragma once
// Moves of blocks between 8-bit pixels, 16-bit samples and contiguous arrays that no table of the encoder
// holds: copies with a left or a rounded right shift, a copy that counts the non-zero values, the
// saturating narrowing and the zero-extending widening copies, narrow 16-bit copies and fills. Sample
// strides count 16-bit samples, pixel strides bytes; each form touches exactly the block's elements.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"

namespace ovx_h265e {

// Between a W x W block at `stride` samples and the contiguous array of W x W samples. The left shift
// drops the bits moved past bit 15 (a count of 16 or more gives 0). The right shift rounds halves upwards
// without overflow: floor((x + 2^(s-1)) / 2^s) for s of 1 to 15, x itself for s = 0, and the sign (0 or
// -1) for s of 16 or more. The count is read as an unsigned number.
using ShiftCopyFn = void (*)(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t shift);
// The W x W block at `stride` samples into the contiguous array; returns the number of non-zero values.
using CopyCountNonzeroFn = uint32_t (*)(int16_t* dst, const int16_t* src, ptrdiff_t stride);
// Samples clamped to 0..255.
using NarrowCopyFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride);
// Pixels zero-extended to 16 bits.
using WidenCopyFn = void (*)(int16_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride);
// The plain 16-bit copies are CopySsFn of the encoder's table.
// Every sample of the W x W block set to the low 16 bits of `value`.
using FillSamplesFn = void (*)(int16_t* dst, ptrdiff_t stride, int32_t value);

// The block shapes of the narrowing and widening copies: the luma prediction shapes from 4x4 to 64x64 and
// their 4:2:0 and 4:2:2 chroma shapes, 2x2 excepted.
// clang-format off
#define H265E_NARROW_WIDEN_SIZES(X, ...) \
  X(2, 4, __VA_ARGS__) X(2, 8, __VA_ARGS__) X(2, 16, __VA_ARGS__) \
  X(4, 2, __VA_ARGS__) X(4, 4, __VA_ARGS__) X(4, 8, __VA_ARGS__) X(4, 16, __VA_ARGS__) X(4, 32, __VA_ARGS__) \
  X(6, 8, __VA_ARGS__) X(6, 16, __VA_ARGS__) \
  X(8, 2, __VA_ARGS__) X(8, 4, __VA_ARGS__) X(8, 6, __VA_ARGS__) X(8, 8, __VA_ARGS__) X(8, 12, __VA_ARGS__) \
  X(8, 16, __VA_ARGS__) X(8, 32, __VA_ARGS__) X(8, 64, __VA_ARGS__) \
  X(12, 16, __VA_ARGS__) X(12, 32, __VA_ARGS__) \
  X(16, 4, __VA_ARGS__) X(16, 8, __VA_ARGS__) X(16, 12, __VA_ARGS__) X(16, 16, __VA_ARGS__) X(16, 24, __VA_ARGS__) \
  X(16, 32, __VA_ARGS__) X(16, 64, __VA_ARGS__) \
  X(24, 32, __VA_ARGS__) X(24, 64, __VA_ARGS__) \
  X(32, 8, __VA_ARGS__) X(32, 16, __VA_ARGS__) X(32, 24, __VA_ARGS__) X(32, 32, __VA_ARGS__) X(32, 48, __VA_ARGS__) \
  X(32, 64, __VA_ARGS__) \
  X(48, 64, __VA_ARGS__) \
  X(64, 16, __VA_ARGS__) X(64, 32, __VA_ARGS__) X(64, 48, __VA_ARGS__) X(64, 64, __VA_ARGS__)
// clang-format on
// The shapes that have an AVX2 form as well.
#define H265E_NARROW_WIDEN_SIZES_AVX2(X, ...) \
  X(16, 16, __VA_ARGS__) X(16, 32, __VA_ARGS__) X(32, 32, __VA_ARGS__) X(32, 64, __VA_ARGS__) X(64, 64, __VA_ARGS__)
#define H265E_NARROW_SIZES_SSE4(X, ...) X(2, 4, __VA_ARGS__) X(2, 8, __VA_ARGS__) X(6, 8, __VA_ARGS__)
// The square sizes of the shifted copies, the count and the fill.
#define H265E_SQUARE_SIZES(X, ...) \
  X(4, 4, __VA_ARGS__) X(8, 8, __VA_ARGS__) X(16, 16, __VA_ARGS__) X(32, 32, __VA_ARGS__)
#define H265E_SQUARE_SIZES_8(X, ...) X(8, 8, __VA_ARGS__) X(16, 16, __VA_ARGS__) X(32, 32, __VA_ARGS__)
#define H265E_SQUARE_SIZES_16(X, ...) X(16, 16, __VA_ARGS__) X(32, 32, __VA_ARGS__)

#define H265E_SHIFT_COPY_DECL(W, H, FAMILY, ISA, ...) \
  void FAMILY##W##x##H##_##ISA(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t shift);
#define H265E_COUNT_COPY_DECL(W, H, ISA, ...) \
  uint32_t CopyCountNonzero##W##x##H##_##ISA(int16_t* dst, const int16_t* src, ptrdiff_t stride);
#define H265E_NARROW_DECL(W, H, ISA, ...) \
  void NarrowCopy##W##x##H##_##ISA(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride);
#define H265E_WIDEN_DECL(W, H, ISA, ...) \
  void WidenCopy##W##x##H##_##ISA(int16_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride);
#define H265E_FILL_DECL(W, H, ISA, ...) \
  void FillSamples##W##x##H##_##ISA(int16_t* dst, ptrdiff_t stride, int32_t value);
#define H265E_COPY_SS_DECL(W, H, ISA, ...) \
  void CopySs##W##x##H##_##ISA(int16_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride);

// The shifted copies of each set: X(W, H, family, set, ...).
#define H265E_SHIFT_COPY_SSE2(X, ...)                           \
  H265E_SQUARE_SIZES(X, CopyBlockToArrayShr, Sse2, __VA_ARGS__) \
  H265E_SQUARE_SIZES(X, CopyArrayToBlockShl, Sse2, __VA_ARGS__) \
  H265E_SQUARE_SIZES(X, CopyBlockToArrayShl, Sse2, __VA_ARGS__) \
  H265E_SQUARE_SIZES(X, CopyArrayToBlockShr, Sse2, __VA_ARGS__)
#define H265E_SHIFT_COPY_AVX2(X, ...)                             \
  H265E_SQUARE_SIZES_8(X, CopyBlockToArrayShr, Avx2, __VA_ARGS__) \
  H265E_SQUARE_SIZES(X, CopyArrayToBlockShl, Avx2, __VA_ARGS__)   \
  H265E_SQUARE_SIZES_8(X, CopyBlockToArrayShl, Avx2, __VA_ARGS__) \
  H265E_SQUARE_SIZES(X, CopyArrayToBlockShr, Avx2, __VA_ARGS__)

namespace sse2 {
H265E_SHIFT_COPY_SSE2(H265E_SHIFT_COPY_DECL, _)
H265E_SQUARE_SIZES(H265E_COUNT_COPY_DECL, Sse2)
H265E_NARROW_WIDEN_SIZES(H265E_NARROW_DECL, Sse2)
H265E_SQUARE_SIZES(H265E_FILL_DECL, Sse2)
H265E_COPY_SS_DECL(2, 4, X86)
H265E_COPY_SS_DECL(2, 8, X86)
H265E_COPY_SS_DECL(2, 16, X86)
H265E_COPY_SS_DECL(4, 2, Sse2)
}  // namespace sse2
namespace sse41 {
H265E_NARROW_SIZES_SSE4(H265E_NARROW_DECL, Sse4)
H265E_NARROW_WIDEN_SIZES(H265E_WIDEN_DECL, Sse4)
}  // namespace sse41
namespace avx2 {
H265E_SHIFT_COPY_AVX2(H265E_SHIFT_COPY_DECL, _)
H265E_SQUARE_SIZES_8(H265E_COUNT_COPY_DECL, Avx2)
H265E_NARROW_WIDEN_SIZES_AVX2(H265E_NARROW_DECL, Avx2)
H265E_NARROW_WIDEN_SIZES_AVX2(H265E_WIDEN_DECL, Avx2)
H265E_SQUARE_SIZES_16(H265E_FILL_DECL, Avx2)
}  // namespace avx2

// Portable forms.
template <int W, bool kToArray, bool kRight>
void ShiftCopyC(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t shift);
template <int W>
uint32_t CopyCountNonzeroC(int16_t* dst, const int16_t* src, ptrdiff_t stride);
template <int W, int H>
void NarrowCopyC(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride);
template <int W, int H>
void WidenCopyC(int16_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride);
template <int W, int H>
void CopySsC(int16_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride);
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
#define H265E_SHIFT_PORTABLE_CopyBlockToArrayShr(W) (ShiftCopyC<W, true, true>)
#define H265E_SHIFT_PORTABLE_CopyArrayToBlockShl(W) (ShiftCopyC<W, false, false>)
#define H265E_SHIFT_PORTABLE_CopyBlockToArrayShl(W) (ShiftCopyC<W, true, false>)
#define H265E_SHIFT_PORTABLE_CopyArrayToBlockShr(W) (ShiftCopyC<W, false, true>)
#define H265E_SHIFT_ROW(W, H, FAMILY, ISA, NS, FLAGS, ROW) \
  ROW(FAMILY##W##x##H##_##ISA, NS, FLAGS, H265E_SHIFT_PORTABLE_##FAMILY(W), W, H)
#define H265E_COUNT_ROW(W, H, ISA, NS, FLAGS, ROW) \
  ROW(CopyCountNonzero##W##x##H##_##ISA, NS, FLAGS, CopyCountNonzeroC<W>, W, H)
#define H265E_NARROW_ROW(W, H, ISA, NS, FLAGS, ROW) \
  ROW(NarrowCopy##W##x##H##_##ISA, NS, FLAGS, (NarrowCopyC<W, H>), W, H)
#define H265E_WIDEN_ROW(W, H, ISA, NS, FLAGS, ROW) ROW(WidenCopy##W##x##H##_##ISA, NS, FLAGS, (WidenCopyC<W, H>), W, H)
#define H265E_FILL_ROW(W, H, ISA, NS, FLAGS, ROW) ROW(FillSamples##W##x##H##_##ISA, NS, FLAGS, FillSamplesC<W>, W, H)

#define H265E_VARIANT_SHIFT_COPY_ROWS(ROW)                     \
  H265E_SHIFT_COPY_SSE2(H265E_SHIFT_ROW, sse2, kFlagSse2, ROW) \
  H265E_SHIFT_COPY_AVX2(H265E_SHIFT_ROW, avx2, kFlagAvx2, ROW)
#define H265E_VARIANT_COUNT_COPY_ROWS(ROW)                        \
  H265E_SQUARE_SIZES(H265E_COUNT_ROW, Sse2, sse2, kFlagSse2, ROW) \
  H265E_SQUARE_SIZES_8(H265E_COUNT_ROW, Avx2, avx2, kFlagAvx2, ROW)
#define H265E_VARIANT_NARROW_ROWS(ROW)                                   \
  H265E_NARROW_WIDEN_SIZES(H265E_NARROW_ROW, Sse2, sse2, kFlagSse2, ROW) \
  H265E_NARROW_SIZES_SSE4(H265E_NARROW_ROW, Sse4, sse41, kFlagSse4, ROW) \
  H265E_NARROW_WIDEN_SIZES_AVX2(H265E_NARROW_ROW, Avx2, avx2, kFlagAvx2, ROW)
#define H265E_VARIANT_WIDEN_ROWS(ROW)                                    \
  H265E_NARROW_WIDEN_SIZES(H265E_WIDEN_ROW, Sse4, sse41, kFlagSse4, ROW) \
  H265E_NARROW_WIDEN_SIZES_AVX2(H265E_WIDEN_ROW, Avx2, avx2, kFlagAvx2, ROW)
#define H265E_VARIANT_COPY_SS_ROWS(ROW)                 \
  ROW(CopySs2x4_X86, sse2, 0, (CopySsC<2, 4>), 2, 4)    \
  ROW(CopySs2x8_X86, sse2, 0, (CopySsC<2, 8>), 2, 8)    \
  ROW(CopySs2x16_X86, sse2, 0, (CopySsC<2, 16>), 2, 16) \
  ROW(CopySs4x2_Sse2, sse2, kFlagSse2, (CopySsC<4, 2>), 4, 2)
#define H265E_VARIANT_FILL_ROWS(ROW)                             \
  H265E_SQUARE_SIZES(H265E_FILL_ROW, Sse2, sse2, kFlagSse2, ROW) \
  H265E_SQUARE_SIZES_16(H265E_FILL_ROW, Avx2, avx2, kFlagAvx2, ROW)

}  // namespace ovx_h265e

#include <algorithm>

#include "h265_encoder/spare/sample_copy_variants.h"

namespace ovx_h265e {

template <int W, ShiftCopyForm kForm>
void ShiftCopyC(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t shift) {
  constexpr bool kToArray = kForm.to_array, kRight = kForm.right;
  const auto count = static_cast<uint32_t>(shift);
  for (int r = 0; r < W; ++r)
    for (int c = 0; c < W; ++c) {
      const int16_t x = kToArray ? src[r * stride + c] : src[r * W + c];
      const int16_t y = kRight ? RoundedShiftRight(x, count) : ShiftLeft16(x, count);
      (kToArray ? dst[r * W + c] : dst[r * stride + c]) = y;
    }
}

template <int W>
uint32_t CopyCountNonzeroC(int16_t* dst, const int16_t* src, ptrdiff_t stride) {
  uint32_t count = 0;
  for (int r = 0; r < W; ++r)
    for (int c = 0; c < W; ++c) {
      dst[r * W + c] = src[r * stride + c];
      count += src[r * stride + c] != 0;
    }
  return count;
}

template <int W, int H>
void NarrowCopyC(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride) {
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c)
      dst[r * dst_stride + c] = static_cast<uint8_t>(std::clamp<int>(src[r * src_stride + c], 0, 255));
}

template <int W, int H>
void WidenCopyC(int16_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride) {
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) dst[r * dst_stride + c] = src[r * src_stride + c];
}

template <int W>
void FillSamplesC(int16_t* dst, ptrdiff_t stride, int32_t value) {
  for (int r = 0; r < W; ++r)
    for (int c = 0; c < W; ++c) dst[r * stride + c] = static_cast<int16_t>(value);
}

#define H265E_SHIFT_INSTANCES(NAME, W, H, ...)                                                    \
  template void ShiftCopyC<W, CopyBlockToArrayShr>(int16_t*, const int16_t*, ptrdiff_t, int32_t); \
  template void ShiftCopyC<W, CopyBlockToArrayShl>(int16_t*, const int16_t*, ptrdiff_t, int32_t); \
  template void ShiftCopyC<W, CopyArrayToBlockShr>(int16_t*, const int16_t*, ptrdiff_t, int32_t); \
  template void ShiftCopyC<W, CopyArrayToBlockShl>(int16_t*, const int16_t*, ptrdiff_t, int32_t); \
  template uint32_t CopyCountNonzeroC<W>(int16_t*, const int16_t*, ptrdiff_t);                    \
  template void FillSamplesC<W>(int16_t*, ptrdiff_t, int32_t);
// One instance of each portable form for each square size (the SSE2 count list holds them all).
H265E_COUNT_COPY_SSE2(H265E_SHIFT_INSTANCES)
#define H265E_NARROW_WIDEN_INSTANCES(NAME, W, H, ...)                              \
  template void NarrowCopyC<W, H>(uint8_t*, ptrdiff_t, const int16_t*, ptrdiff_t); \
  template void WidenCopyC<W, H>(int16_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
// The SSE2 narrowing list holds every shape of both directions.
H265E_NARROW_SSE2(H265E_NARROW_WIDEN_INSTANCES)

}  // namespace ovx_h265e

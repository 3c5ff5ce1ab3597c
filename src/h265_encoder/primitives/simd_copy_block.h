#pragma once
// Block copies of 8- and 16-bit samples, for sources compiled once per instruction set (it defines into the
// set's namespace the templates spare_kernels.h declares). Each row goes in the widest moves that fit it
// (32 bytes where AVX has them, then 16, 8, 4 and 2), so that no byte past a row is read or written.
#include <cstddef>
#include <cstdint>

#include "simd/copy.h"

namespace ovx_h265e::OVX_SIMD_NS {

template <int W, int H>
void CopyBlock(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride) {
  for (int y = 0; y < H; ++y) ovx::simd::OVX_SIMD_NS::CopyRow<W>(dst + y * dst_stride, src + y * src_stride);
}

template <int W, int H>
void CopySsBlock(int16_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride) {
  for (int y = 0; y < H; ++y) {
    ovx::simd::OVX_SIMD_NS::CopyRow<2 * W>(reinterpret_cast<uint8_t*>(dst + y * dst_stride),
                                           reinterpret_cast<const uint8_t*>(src + y * src_stride));
  }
}

}  // namespace ovx_h265e::OVX_SIMD_NS

/*
 * Stamps one set of kernel signatures into a namespace per instruction set, so sse2::SadX3<16, 16>
 * and avx2::SadX3<16, 16> are distinct functions that can be linked together. The templates have
 * no bodies here, so a caller links only if a build that sees the definition instantiates that
 * exact size.
 */
#pragma once
// The PVC SIMD kernels, declared once for every instruction set they are compiled for (simd_kernels.cc is
// compiled once per set, in that set's namespace); the rows of simd_rows.h name them as <set>::<kernel>.
#include <cstdint>

#include "pvc/kernels/kernel_table.h"

// Every set gets the full list, needed or not: a declaration without a definition costs nothing
// until something refers to it, and then fails at link time. Array bounds such as scores[4] decay
// to pointers, so the compiler does not check the caller's buffer.
#define PVC_DECLARE_SIMD_KERNELS(isa)                                                                        \
  namespace isa {                                                                                            \
  template <int W, int H>                                                                                    \
  int32_t Sad(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);                               \
  template <int W, int H>                                                                                    \
  void SadX3(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride,        \
             int32_t scores[4]);                                                                             \
  template <int W, int H>                                                                                    \
  void SadX4(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, \
             int stride, int32_t scores[4]);                                                                 \
  void IntraSadX3Chroma8x8(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]);                      \
  void IntraSadX316x16(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]);                          \
  template <int W>                                                                                           \
  void Copy(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height);                   \
  void CopyAligned16(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height);          \
  void Downscale4(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height);  \
  void BlockStats8x8(const uint8_t* src, int stride, PvcBlockStats* stats);                                  \
  }

namespace ovx_pvc {
// The argument becomes the namespace name, so it must match the set named in a row: avx2 with
// SadX3<16, 16> resolves through the avx2 line below.
PVC_DECLARE_SIMD_KERNELS(sse2)
PVC_DECLARE_SIMD_KERNELS(ssse3)
PVC_DECLARE_SIMD_KERNELS(avx2)
}  // namespace ovx_pvc

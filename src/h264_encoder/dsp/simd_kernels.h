#pragma once
// The encoder's SIMD kernels, declared once for every instruction set they are compiled for. Each set's
// definitions live in simd_kernels.cc, compiled once per set in that set's namespace; the selection rows
// (simd_rows.h) name them as <set>::<kernel>.
#include <cstdint>

#include "h264_encoder/dsp/dsp_table.h"

#define H264E_DECLARE_SIMD_KERNELS(isa)                                                                       \
  namespace isa {                                                                                             \
  template <int W, int H>                                                                                     \
  int32_t Sad(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);                                \
  template <int W, int H>                                                                                     \
  void SadX3(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride,         \
             int32_t cost[4]);                                                                                \
  template <int W, int H>                                                                                     \
  void SadX4(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,  \
             int stride, int32_t cost[4]);                                                                    \
  template <int W, int H>                                                                                     \
  int32_t Satd(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);                               \
  template <int W, int H>                                                                                     \
  void SatdX3(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride,        \
              int32_t cost[4]);                                                                               \
  template <int W, int H>                                                                                     \
  void SatdX4(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, \
              int stride, int32_t cost[4]);                                                                   \
  template <int W, int H>                                                                                     \
  int32_t Sa8d(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);                               \
  }

namespace ovx_h264e {
H264E_DECLARE_SIMD_KERNELS(sse2)
H264E_DECLARE_SIMD_KERNELS(ssse3)
H264E_DECLARE_SIMD_KERNELS(sse41)
H264E_DECLARE_SIMD_KERNELS(avx)
H264E_DECLARE_SIMD_KERNELS(xop)
H264E_DECLARE_SIMD_KERNELS(avx2)
}  // namespace ovx_h264e

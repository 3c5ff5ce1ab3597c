#pragma once
// The encoder's block costs in its own signature over the shared families: SAD, SATD and SSD of one
// W x H block against another. The installed rows and the rows of the sizes no table installs name these
// same templates, so each block size is one instantiation of one body. Only for sources compiled by
// ovx_simd_sources; declared for every set in simd_kernels.h.
#include <cstdint>

#include "h264_encoder/dsp/simd_kernels.h"
#include "simd/hadamard.h"
#include "simd/sad.h"
#include "simd/ssd.h"

namespace ovx_h264e::OVX_SIMD_NS {

template <int W, int H>
int32_t Sad(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return ovx::simd::OVX_SIMD_NS::Sad<W, H>(a, stride_a, b, stride_b);
}

template <int W, int H>
int32_t Satd(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return ovx::simd::OVX_SIMD_NS::Satd<W, H>(a, stride_a, b, stride_b);
}

template <int W, int H, bool kEvenOdd>
int32_t Ssd(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return ovx::simd::OVX_SIMD_NS::Ssd<W, H, kEvenOdd>(a, stride_a, b, stride_b);
}

}  // namespace ovx_h264e::OVX_SIMD_NS

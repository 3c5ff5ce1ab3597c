#pragma once
// Kernel variants of the H.264 encoder that no kernel table installs. They live in a kernels-only library that
// only the kernel tests and benchmarks link; spare_rows.h lists them beside the C form each must match.
#include <cstdint>

#include "h264_encoder/dsp/spare_rows.h"

namespace ovx_h264e {

// Fixed point with 8 fraction bits, the high byte first: q / 256 for the signed 16-bit q. Packing truncates
// v * 256 toward zero and saturates to 16 bits (a value that is not a number gives -32768); unpacking is
// exact. Exactly `count` elements are read and written.
using PackQ8Fn = void (*)(uint8_t* dst, const float* src, int count);
using UnpackQ8Fn = void (*)(float* dst, const uint8_t* src, int count);
void AvcEncPackQ8Be_C(uint8_t* dst, const float* src, int count);
void AvcEncUnpackQ8Be_C(float* dst, const uint8_t* src, int count);

namespace ssse3 {
void AvcEncPackQ8Be_Ssse3(uint8_t* dst, const float* src, int count);
void AvcEncUnpackQ8Be_Ssse3(float* dst, const uint8_t* src, int count);
}  // namespace ssse3
namespace avx2 {
void AvcEncPackQ8Be_Avx2(uint8_t* dst, const float* src, int count);
void AvcEncUnpackQ8Be_Avx2(float* dst, const uint8_t* src, int count);
}  // namespace avx2

}  // namespace ovx_h264e

#pragma once
// The vector form of the 4x4 edge-direction class, built once per instruction set that has it
// (residual/simd.cmake) and installed by the primitive table's set-up as its EdgeDirClass4x4_Sse4 row. It
// gives exactly the result of EdgeDirClass4x4_C.
#include <cstddef>
#include <cstdint>

namespace ovx_h265e::sse41 {

uint32_t EdgeDirClass4x4(const uint8_t* pixels, ptrdiff_t stride);

}  // namespace ovx_h265e::sse41

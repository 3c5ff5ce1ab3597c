#pragma once
// Multi-candidate SADs that the encoder's kernel list lacks: one source block of the 64-byte-pitch source
// buffer against three or four candidates that share one stride, one exact 32-bit sum per candidate in
// candidate order. The SSE3 forms read the source with aligned loads (16-byte aligned rows) and the
// candidates with the SSE3 unaligned load; the others accept any alignment. Every form writes exactly
// its three or four results.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"
#include "simd/kernel_rows.h"

namespace ovx_h265e {

#define H265E_SADX3_VARIANT(name) OVX_DECLARE_KERNEL(name, PixelCmpX3Fn)
#define H265E_SADX4_VARIANT(name) OVX_DECLARE_KERNEL(name, PixelCmpX4Fn)
namespace sse3 {
H265E_SADX3_VARIANT(SadX316x16_Sse3)
H265E_SADX3_VARIANT(SadX316x8_Sse3)
H265E_SADX4_VARIANT(SadX416x16_Sse3)
H265E_SADX4_VARIANT(SadX416x8_Sse3)
}  // namespace sse3
using sse3::SadX316x16_Sse3;
using sse3::SadX316x8_Sse3;
using sse3::SadX416x16_Sse3;
using sse3::SadX416x8_Sse3;
namespace avx {
H265E_SADX3_VARIANT(SadX38x16_Avx)
H265E_SADX3_VARIANT(SadX38x8_Avx)
H265E_SADX3_VARIANT(SadX38x4_Avx)
H265E_SADX4_VARIANT(SadX48x8_Avx)
}  // namespace avx
using avx::SadX38x16_Avx;
using avx::SadX38x4_Avx;
using avx::SadX38x8_Avx;
using avx::SadX48x8_Avx;
namespace avx2 {
H265E_SADX4_VARIANT(SadX416x12_Avx2)
H265E_SADX4_VARIANT(SadX432x24_Avx2)
H265E_SADX4_VARIANT(SadX432x8_Avx2)
}  // namespace avx2
using avx2::SadX416x12_Avx2;
using avx2::SadX432x24_Avx2;
using avx2::SadX432x8_Avx2;
#undef H265E_SADX3_VARIANT
#undef H265E_SADX4_VARIANT

}  // namespace ovx_h265e

#pragma once
// Integral planes of 16-bit entries (pitch counted in entries) and their conversion to block sums, in the
// forms that no table of the encoder installs. Every entry wraps modulo 65536; a block difference of at
// most 257 samples is exact all the same.
#include <cstddef>
#include <cstdint>

#include "simd/kernel_rows.h"

namespace ovx_h265e {

// Row y+1 from row y (pitch entries before `row`) and sample row y: entry x plus the window of 4 or 8
// samples starting at x. Writes exactly `pitch` entries.
using IntegralRowFn = void (*)(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch);
// Row y of an 8-wide plane into its 8x8 block sums: row y+8 minus row y.
using IntegralBlock8Fn = void (*)(uint16_t* row, ptrdiff_t pitch);
// Row y of a 4-wide plane into 8x8 block sums (the blocks 4 wide at x and x+4) and `sum4` into the 4x4
// block sums at x. For the last four entries, x+4 runs into the first entries of the next rows.
using IntegralBlock4Fn = void (*)(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch);

namespace sse2 {
OVX_DECLARE_KERNEL(IntegralBlock8_Mmx, IntegralBlock8Fn)
OVX_DECLARE_KERNEL(IntegralBlock8_Sse2, IntegralBlock8Fn)
OVX_DECLARE_KERNEL(IntegralBlock4_Mmx, IntegralBlock4Fn)
OVX_DECLARE_KERNEL(IntegralBlock4_Sse2, IntegralBlock4Fn)
}  // namespace sse2
namespace ssse3 {
OVX_DECLARE_KERNEL(IntegralBlock4_Ssse3, IntegralBlock4Fn)
}  // namespace ssse3
namespace sse41 {
OVX_DECLARE_KERNEL(IntegralRow4_Sse4, IntegralRowFn)
OVX_DECLARE_KERNEL(IntegralRow8_Sse4, IntegralRowFn)
}  // namespace sse41
namespace avx {
OVX_DECLARE_KERNEL(IntegralRow8_Avx, IntegralRowFn)
}  // namespace avx
namespace avx2 {
OVX_DECLARE_KERNEL(IntegralRow4_Avx2, IntegralRowFn)
OVX_DECLARE_KERNEL(IntegralRow8_Avx2, IntegralRowFn)
OVX_DECLARE_KERNEL(IntegralBlock8_Avx2, IntegralBlock8Fn)
OVX_DECLARE_KERNEL(IntegralBlock4_Avx2, IntegralBlock4Fn)
}  // namespace avx2
using avx::IntegralRow8_Avx;
using avx2::IntegralBlock4_Avx2;
using avx2::IntegralBlock8_Avx2;
using avx2::IntegralRow4_Avx2;
using avx2::IntegralRow8_Avx2;
using sse2::IntegralBlock4_Mmx;
using sse2::IntegralBlock4_Sse2;
using sse2::IntegralBlock8_Mmx;
using sse2::IntegralBlock8_Sse2;
using sse41::IntegralRow4_Sse4;
using sse41::IntegralRow8_Sse4;
using ssse3::IntegralBlock4_Ssse3;

// The rows of each family, against their portable forms; the table test and the benchmark iterate
// these lists. The forms named Mmx run on the low half of SSE2 registers.
// clang-format off
// Row builders: name, flags, portable form, entries a step, samples read past the pitch.
#define H265E_VARIANT_INTEGRAL_ROW_ROWS(ROW) \
  ROW(IntegralRow4_Sse4, kFlagSse4, IntegralRowC<4>, 16, 16) \
  ROW(IntegralRow8_Sse4, kFlagSse4, IntegralRowC<8>, 16, 16) \
  ROW(IntegralRow8_Avx, kFlagAvx, IntegralRowC<8>, 16, 16) \
  ROW(IntegralRow4_Avx2, kFlagAvx2, IntegralRowC<4>, 32, 8) \
  ROW(IntegralRow8_Avx2, kFlagAvx2, IntegralRowC<8>, 32, 8)
// 8x8 block sums of an 8-wide plane: name, flags, portable form, entries a step.
#define H265E_VARIANT_INTEGRAL_BLOCK8_ROWS(ROW) \
  ROW(IntegralBlock8_Mmx, kFlagMmx2 | kFlagSse2, IntegralBlock8C, 8) \
  ROW(IntegralBlock8_Sse2, kFlagSse2, IntegralBlock8C, 16) \
  ROW(IntegralBlock8_Avx2, kFlagAvx2, IntegralBlock8C, 32)
// 8x8 and 4x4 block sums of a 4-wide plane: name, flags, portable form, entries a step.
#define H265E_VARIANT_INTEGRAL_BLOCK4_ROWS(ROW) \
  ROW(IntegralBlock4_Mmx, kFlagMmx2 | kFlagSse2, IntegralBlock4C, 4) \
  ROW(IntegralBlock4_Sse2, kFlagSse2, IntegralBlock4C, 8) \
  ROW(IntegralBlock4_Ssse3, kFlagSsse3, IntegralBlock4C, 8) \
  ROW(IntegralBlock4_Avx2, kFlagAvx2, IntegralBlock4C, 16)
// clang-format on

// Portable forms.
template <int kWindow>
void IntegralRowC(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch);
void IntegralBlock8C(uint16_t* row, ptrdiff_t pitch);
void IntegralBlock4C(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch);

}  // namespace ovx_h265e

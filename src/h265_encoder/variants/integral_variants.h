#pragma once
// Integral planes of 16-bit entries (pitch counted in entries) and their conversion to block sums, in the
// forms that no table of the encoder installs. Every entry wraps modulo 65536; a block difference of at
// most 257 samples is exact all the same.
#include <cstddef>
#include <cstdint>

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
void IntegralBlock8_Mmx(uint16_t* row, ptrdiff_t pitch);
void IntegralBlock8_Sse2(uint16_t* row, ptrdiff_t pitch);
void IntegralBlock4_Mmx(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch);
void IntegralBlock4_Sse2(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch);
}  // namespace sse2
namespace ssse3 {
void IntegralBlock4_Ssse3(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch);
}  // namespace ssse3
namespace sse41 {
void IntegralRow4_Sse4(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch);
void IntegralRow8_Sse4(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch);
}  // namespace sse41
namespace avx {
void IntegralRow8_Avx(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch);
}  // namespace avx
namespace avx2 {
void IntegralRow4_Avx2(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch);
void IntegralRow8_Avx2(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch);
void IntegralBlock8_Avx2(uint16_t* row, ptrdiff_t pitch);
void IntegralBlock4_Avx2(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch);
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

// Portable forms.
template <int kWindow>
void IntegralRowC(uint16_t* row, const uint8_t* pix, ptrdiff_t pitch);
void IntegralBlock8C(uint16_t* row, ptrdiff_t pitch);
void IntegralBlock4C(uint16_t* row, uint16_t* sum4, ptrdiff_t pitch);

}  // namespace ovx_h265e

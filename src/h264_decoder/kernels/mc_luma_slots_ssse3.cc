// The luma slot kernels of the SSSE3 tier (H.264 8.4.2.2.1): the same compositions as the SSE2 tier's,
// over this tier's half-sample filters and second centre pass; the first centre pass is the SSE2 tier's.
#include "h264_decoder/kernels/mc_primitives.h"
#include "h264_decoder/kernels/mc_simd.h"
#include "h264_decoder/kernels/simd_kernels.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {
namespace {

using mc::LumaMc;
using mc::Sse2Tier;

// Binds the fifteen fractional positions of the 16-wide and 8-wide luma groups to LumaMc
// instantiations. Sse2Tier only sets the first-pass strip width and the copy chunk; the byte
// multiply-add filters come from the SSSE3 branches of mc_simd.h, chosen when this source is
// compiled. Slot 0, the plain copy, has no row, nor has the 4x4 group, whose helpers that header
// omits under SSSE3. The slot index and the Frac argument must agree, as 4 * y + x: Pos31 is 7 in
// both places. A mismatch would still compile but predict from the wrong position.
constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdLumaMc16x16Pos10_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][1], (&LumaMc<16, 1, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos20_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][2], (&LumaMc<16, 2, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos30_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][3], (&LumaMc<16, 3, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos01_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][4], (&LumaMc<16, 4, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos11_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][5], (&LumaMc<16, 5, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos21_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][6], (&LumaMc<16, 6, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos31_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][7], (&LumaMc<16, 7, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos02_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][8], (&LumaMc<16, 8, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos12_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][9], (&LumaMc<16, 9, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos22_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][10], (&LumaMc<16, 10, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos32_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][11], (&LumaMc<16, 11, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos03_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][12], (&LumaMc<16, 12, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos13_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][13], (&LumaMc<16, 13, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos23_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][14], (&LumaMc<16, 14, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc16x16Pos33_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][15], (&LumaMc<16, 15, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos10_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][1], (&LumaMc<8, 1, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos20_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][2], (&LumaMc<8, 2, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos30_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][3], (&LumaMc<8, 3, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos01_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][4], (&LumaMc<8, 4, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos11_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][5], (&LumaMc<8, 5, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos21_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][6], (&LumaMc<8, 6, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos31_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][7], (&LumaMc<8, 7, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos02_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][8], (&LumaMc<8, 8, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos12_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][9], (&LumaMc<8, 9, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos22_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][10], (&LumaMc<8, 10, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos32_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][11], (&LumaMc<8, 11, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos03_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][12], (&LumaMc<8, 12, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos13_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][13], (&LumaMc<8, 13, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos23_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][14], (&LumaMc<8, 14, Sse2Tier>)),
    AVCD_ROW(AvcdLumaMc8x8Pos33_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][15], (&LumaMc<8, 15, Sse2Tier>)),
};

}  // namespace

// The length comes from the array itself, so a row added above is counted without further change;
// at present it is 30. The caller must pass a valid count pointer, as it is written without a
// test.
const KernelRow* LumaMcRows(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  // Points at constant data that lives as long as the program. Each kernel takes the partition
  // height at run time: a 16-wide one called with h = 8 runs a single 16x8 band, an 8-wide one
  // with h = 16 runs two 8x8 bands.
  return kRows;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d

#pragma once
// The prediction kernels' rows that no entry of the table holds: interpolation variants of other sizes and
// sets, the lowres downscale in the XOP encoding, the cost-propagation and 8.8 conversion kernels, and the
// kernels-only averages and intra forms of the installed sources. Tested against their portable forms and
// timed, never installed.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/pred_rows.h"
#include "h265_encoder/primitives/row_helpers.h"
#include "h265_encoder/spare/cost_propagate.h"

// Kernels-only rows: the interpolation variants no entry holds (the other 4-wide AVX2 luma forms, the 16x16
// SSSE3 vertical form, and the chroma forms of the 64-wide and 32x64 blocks, which no 4:2:0 record has).
// A row names the variant, its flags, its portable form, the block size, the instruction set and the
// kernel.
// clang-format off
#define H265E_PRED_SPARE_INTERP_ROWS(ROW) \
  H265E_SPARE_INTERP_ROW(ROW, 8, InterpVertPp, kFlagSsse3, ssse3, InterpLumaVert16x16_Ssse3, 16, 16) \
  H265E_SPARE_INTERP_ROW(ROW, 8, InterpVertPp, kFlagAvx2, avx2, InterpLumaVert4x4_Avx2, 4, 4) \
  H265E_SPARE_INTERP_ROW(ROW, 8, InterpVertPs, kFlagAvx2, avx2, InterpLumaVertPs4x4_Avx2, 4, 4) \
  H265E_SPARE_INTERP_ROW(ROW, 8, InterpVertSp, kFlagAvx2, avx2, InterpLumaVertSp4x8_Avx2, 4, 8) \
  H265E_SPARE_INTERP_ROW(ROW, 8, InterpVertSs, kFlagAvx2, avx2, InterpLumaVertSs4x8_Avx2, 4, 8) \
  H265E_FOR_EACH_ROW(H265E_SPARE_INTERP_ROW, (ROW, 4, InterpHorzPp, kFlagSsse3, ssse3), \
    (InterpChromaHorz32x64_Ssse3, 32, 64), (InterpChromaHorz64x32_Ssse3, 64, 32), \
    (InterpChromaHorz64x64_Ssse3, 64, 64)) \
  H265E_FOR_EACH_ROW(H265E_SPARE_INTERP_ROW, (ROW, 4, InterpHorzPs, kFlagSsse3, ssse3), \
    (InterpChromaHorzPs32x64_Ssse3, 32, 64), (InterpChromaHorzPs64x32_Ssse3, 64, 32), \
    (InterpChromaHorzPs64x64_Ssse3, 64, 64)) \
  H265E_FOR_EACH_ROW(H265E_SPARE_INTERP_ROW, (ROW, 4, InterpHorzPs, kFlagAvx2, avx2), \
    (InterpChromaHorzPs64x32_Avx2, 64, 32), (InterpChromaHorzPs64x64_Avx2, 64, 64)) \
  H265E_FOR_EACH_ROW(H265E_SPARE_INTERP_ROW, (ROW, 4, InterpVertPp, kFlagAvx2, avx2), \
    (InterpChromaVert4x4_Avx2, 4, 4), (InterpChromaVert8x8_Avx2, 8, 8), (InterpChromaVert2x4_Avx2, 2, 4), \
    (InterpChromaVert4x2_Avx2, 4, 2)) \
  H265E_FOR_EACH_ROW(H265E_SPARE_INTERP_ROW, (ROW, 4, InterpVertPp, kFlagSsse3, ssse3), \
    (InterpChromaVert32x64_Ssse3, 32, 64), (InterpChromaVert64x32_Ssse3, 64, 32), \
    (InterpChromaVert64x64_Ssse3, 64, 64)) \
  H265E_FOR_EACH_ROW(H265E_SPARE_INTERP_ROW, (ROW, 4, InterpVertPs, kFlagSsse3, ssse3), \
    (InterpChromaVertPs64x32_Ssse3, 64, 32), (InterpChromaVertPs64x64_Ssse3, 64, 64)) \
  H265E_FOR_EACH_ROW(H265E_SPARE_INTERP_ROW, (ROW, 4, InterpVertSp, kFlagSse4, ssse3), \
    (InterpChromaVertSp32x64_Sse4, 32, 64), (InterpChromaVertSp64x32_Sse4, 64, 32), \
    (InterpChromaVertSp64x64_Sse4, 64, 64)) \
  H265E_FOR_EACH_ROW(H265E_SPARE_INTERP_ROW, (ROW, 4, InterpVertSs, kFlagSse2, sse2), \
    (InterpChromaVertSs32x64_Sse2, 32, 64), (InterpChromaVertSs64x32_Sse2, 64, 32), \
    (InterpChromaVertSs64x64_Sse2, 64, 64))
// clang-format on

// clang-format off
// Kernels-only rows: averages of the block sizes no record holds. A row names the variant, its flags, its
// portable form, the block width and height, the instruction set and the kernel.
#define H265E_PRED_SPARE_AVERAGE_ROWS(ROW) \
  ROW(AddAvg8x12_Avx2, kFlagAvx2, (&AddAvgC<8, 12>), 8, 12, avx2, AverageIntermediates<8, 12>) \
  ROW(AddAvg8x32_Avx2, kFlagAvx2, (&AddAvgC<8, 32>), 8, 32, avx2, AverageIntermediates<8, 32>) \
  ROW(AddAvg8x64_Avx2, kFlagAvx2, (&AddAvgC<8, 64>), 8, 64, avx2, AverageIntermediates<8, 64>) \
  ROW(AddAvg12x16_Avx2, kFlagAvx2, (&AddAvgC<12, 16>), 12, 16, avx2, AverageIntermediates<12, 16>) \
  ROW(AddAvg16x12_Avx2, kFlagAvx2, (&AddAvgC<16, 12>), 16, 12, avx2, AverageIntermediates<16, 12>) \
  ROW(AddAvg16x24_Avx2, kFlagAvx2, (&AddAvgC<16, 24>), 16, 24, avx2, AverageIntermediates<16, 24>) \
  ROW(AddAvg16x64_Avx2, kFlagAvx2, (&AddAvgC<16, 64>), 16, 64, avx2, AverageIntermediates<16, 64>) \
  ROW(AddAvg24x32_Avx2, kFlagAvx2, (&AddAvgC<24, 32>), 24, 32, avx2, AverageIntermediates<24, 32>) \
  ROW(AddAvg24x64_Avx2, kFlagAvx2, (&AddAvgC<24, 64>), 24, 64, avx2, AverageIntermediates<24, 64>) \
  ROW(AddAvg32x8_Avx2, kFlagAvx2, (&AddAvgC<32, 8>), 32, 8, avx2, AverageIntermediates<32, 8>) \
  ROW(AddAvg32x24_Avx2, kFlagAvx2, (&AddAvgC<32, 24>), 32, 24, avx2, AverageIntermediates<32, 24>) \
  ROW(AddAvg32x48_Avx2, kFlagAvx2, (&AddAvgC<32, 48>), 32, 48, avx2, AverageIntermediates<32, 48>) \
  ROW(AddAvg64x16_Avx2, kFlagAvx2, (&AddAvgC<64, 16>), 64, 16, avx2, AverageIntermediates<64, 16>) \
  ROW(AddAvg64x48_Avx2, kFlagAvx2, (&AddAvgC<64, 48>), 64, 48, avx2, AverageIntermediates<64, 48>)

// Kernels-only rows: the 32x32 mode 34 in AVX2 and mode 26 in AVX (row copies), and the 16x16 planar
// block in AVX2, which no entry holds. A row names the variant, its flags, its portable form (pred_c.h),
// the block size, the instruction set and the kernel.
#define H265E_PRED_SPARE_INTRA_ROWS(ROW) \
  ROW(IntraAngular32x32Mode34_Avx2, kFlagAvx2, IntraAngular32x32_C, 32, 32, avx2, IntraAngular<32, 34>) \
  ROW(IntraAngular32x32Mode26_Avx, kFlagAvx, IntraAngular32x32_C, 32, 32, avx, IntraAngular<32, 26>) \
  ROW(IntraPlanar16x16_Avx2, kFlagAvx2, IntraPlanar16x16_C, 16, 16, avx2, IntraPlanar<16>)

// Kernels-only rows: the four-plane lowres downscale in the XOP encoding (two-source byte permutes); the
// entry takes the AVX form (the byte-align form in three-operand encoding, a row of the job list).
#define H265E_PRED_SPARE_LOWRES_ROWS(ROW) \
  ROW(LowresDownscale_Xop, kFlagAvx | kFlagXop, (&LowresDownscale_C), 16, 8, xop, LowresDownscale)

// The kernels-only rows of the prediction kernels.
#define H265E_PRED_SPARE_ROWS(ROW) \
  H265E_PRED_SPARE_AVERAGE_ROWS(ROW) H265E_PRED_SPARE_INTERP_ROWS(ROW) H265E_PRED_SPARE_INTRA_ROWS(ROW) \
  H265E_PRED_SPARE_LOWRES_ROWS(ROW) H265E_COST_SPARE_ROWS(ROW)
// clang-format on

namespace ovx_h265e {
H265E_DECLARE_LOWRES_KERNELS(xop)
}  // namespace ovx_h265e

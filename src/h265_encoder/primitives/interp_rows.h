#pragma once
// The interpolation rows of the kernel list (see kernel_rows.h), one per variant, by block size and
// instruction set, in storing order. The SSSE3 forms (pair multiplies of pixel bytes) are stored under
// SSE4.1; the AVX2 forms filter sixteen columns or two rows of eight at a time. Each set serves only the
// sizes where it beats what a lower set already stored. Luma rows fill the 13 motion-compensation records;
// chroma rows the half-size blocks of the same records (the chroma block of record kPu8x8 is 4x4).
// Between intermediates (Ss) the vector kernels narrow with saturation where the portable ones wrap: equal
// on every intermediate the filters produce.

#include "h265_encoder/primitives/row_helpers.h"

// clang-format off
// Luma, baseline: the horizontal filters and the filter between intermediates at every size, the
// two-dimensional filter at 8x8.
#define H265E_LUMA_INTERP_SSE2_ROWS(ROW) \
  ROW(InterpLumaHorz4x4_Sse2, kFlagSse2, prim.LumaPu[kPu4x4].InterpLumaHorz, 4, 4, sse2, InterpHorzPp<8, 4, 4>) \
  ROW(InterpLumaHorzPs4x4_Sse2, kFlagSse2, prim.LumaPu[kPu4x4].InterpLumaHorzPs, 4, 4, sse2, InterpHorzPs<8, 4, 4>) \
  ROW(InterpLumaVertSs4x4_Sse2, kFlagSse2, prim.LumaPu[kPu4x4].InterpLumaVertSs, 4, 4, sse2, InterpVertSs<8, 4, 4>) \
  ROW(InterpLumaHorz8x8_Sse2, kFlagSse2, prim.LumaPu[kPu8x8].InterpLumaHorz, 8, 8, sse2, InterpHorzPp<8, 8, 8>) \
  ROW(InterpLumaHorzPs8x8_Sse2, kFlagSse2, prim.LumaPu[kPu8x8].InterpLumaHorzPs, 8, 8, sse2, InterpHorzPs<8, 8, 8>) \
  ROW(InterpLumaVertSs8x8_Sse2, kFlagSse2, prim.LumaPu[kPu8x8].InterpLumaVertSs, 8, 8, sse2, InterpVertSs<8, 8, 8>) \
  ROW(InterpLumaHorz16x16_Sse2, kFlagSse2, prim.LumaPu[kPu16x16].InterpLumaHorz, 16, 16, sse2, InterpHorzPp<8, 16, 16>) \
  ROW(InterpLumaHorzPs16x16_Sse2, kFlagSse2, prim.LumaPu[kPu16x16].InterpLumaHorzPs, 16, 16, sse2, InterpHorzPs<8, 16, 16>) \
  ROW(InterpLumaVertSs16x16_Sse2, kFlagSse2, prim.LumaPu[kPu16x16].InterpLumaVertSs, 16, 16, sse2, InterpVertSs<8, 16, 16>) \
  ROW(InterpLumaHorz32x32_Sse2, kFlagSse2, prim.LumaPu[kPu32x32].InterpLumaHorz, 32, 32, sse2, InterpHorzPp<8, 32, 32>) \
  ROW(InterpLumaHorzPs32x32_Sse2, kFlagSse2, prim.LumaPu[kPu32x32].InterpLumaHorzPs, 32, 32, sse2, InterpHorzPs<8, 32, 32>) \
  ROW(InterpLumaVertSs32x32_Sse2, kFlagSse2, prim.LumaPu[kPu32x32].InterpLumaVertSs, 32, 32, sse2, InterpVertSs<8, 32, 32>) \
  ROW(InterpLumaHorz64x64_Sse2, kFlagSse2, prim.LumaPu[kPu64x64].InterpLumaHorz, 64, 64, sse2, InterpHorzPp<8, 64, 64>) \
  ROW(InterpLumaHorzPs64x64_Sse2, kFlagSse2, prim.LumaPu[kPu64x64].InterpLumaHorzPs, 64, 64, sse2, InterpHorzPs<8, 64, 64>) \
  ROW(InterpLumaVertSs64x64_Sse2, kFlagSse2, prim.LumaPu[kPu64x64].InterpLumaVertSs, 64, 64, sse2, InterpVertSs<8, 64, 64>) \
  ROW(InterpLumaHorz8x4_Sse2, kFlagSse2, prim.LumaPu[kPu8x4].InterpLumaHorz, 8, 4, sse2, InterpHorzPp<8, 8, 4>) \
  ROW(InterpLumaHorzPs8x4_Sse2, kFlagSse2, prim.LumaPu[kPu8x4].InterpLumaHorzPs, 8, 4, sse2, InterpHorzPs<8, 8, 4>) \
  ROW(InterpLumaVertSs8x4_Sse2, kFlagSse2, prim.LumaPu[kPu8x4].InterpLumaVertSs, 8, 4, sse2, InterpVertSs<8, 8, 4>) \
  ROW(InterpLumaHorz4x8_Sse2, kFlagSse2, prim.LumaPu[kPu4x8].InterpLumaHorz, 4, 8, sse2, InterpHorzPp<8, 4, 8>) \
  ROW(InterpLumaHorzPs4x8_Sse2, kFlagSse2, prim.LumaPu[kPu4x8].InterpLumaHorzPs, 4, 8, sse2, InterpHorzPs<8, 4, 8>) \
  ROW(InterpLumaVertSs4x8_Sse2, kFlagSse2, prim.LumaPu[kPu4x8].InterpLumaVertSs, 4, 8, sse2, InterpVertSs<8, 4, 8>) \
  ROW(InterpLumaHorz16x8_Sse2, kFlagSse2, prim.LumaPu[kPu16x8].InterpLumaHorz, 16, 8, sse2, InterpHorzPp<8, 16, 8>) \
  ROW(InterpLumaHorzPs16x8_Sse2, kFlagSse2, prim.LumaPu[kPu16x8].InterpLumaHorzPs, 16, 8, sse2, InterpHorzPs<8, 16, 8>) \
  ROW(InterpLumaVertSs16x8_Sse2, kFlagSse2, prim.LumaPu[kPu16x8].InterpLumaVertSs, 16, 8, sse2, InterpVertSs<8, 16, 8>) \
  ROW(InterpLumaHorz8x16_Sse2, kFlagSse2, prim.LumaPu[kPu8x16].InterpLumaHorz, 8, 16, sse2, InterpHorzPp<8, 8, 16>) \
  ROW(InterpLumaHorzPs8x16_Sse2, kFlagSse2, prim.LumaPu[kPu8x16].InterpLumaHorzPs, 8, 16, sse2, InterpHorzPs<8, 8, 16>) \
  ROW(InterpLumaVertSs8x16_Sse2, kFlagSse2, prim.LumaPu[kPu8x16].InterpLumaVertSs, 8, 16, sse2, InterpVertSs<8, 8, 16>) \
  ROW(InterpLumaHorz32x16_Sse2, kFlagSse2, prim.LumaPu[kPu32x16].InterpLumaHorz, 32, 16, sse2, InterpHorzPp<8, 32, 16>) \
  ROW(InterpLumaHorzPs32x16_Sse2, kFlagSse2, prim.LumaPu[kPu32x16].InterpLumaHorzPs, 32, 16, sse2, InterpHorzPs<8, 32, 16>) \
  ROW(InterpLumaVertSs32x16_Sse2, kFlagSse2, prim.LumaPu[kPu32x16].InterpLumaVertSs, 32, 16, sse2, InterpVertSs<8, 32, 16>) \
  ROW(InterpLumaHorz16x32_Sse2, kFlagSse2, prim.LumaPu[kPu16x32].InterpLumaHorz, 16, 32, sse2, InterpHorzPp<8, 16, 32>) \
  ROW(InterpLumaHorzPs16x32_Sse2, kFlagSse2, prim.LumaPu[kPu16x32].InterpLumaHorzPs, 16, 32, sse2, InterpHorzPs<8, 16, 32>) \
  ROW(InterpLumaVertSs16x32_Sse2, kFlagSse2, prim.LumaPu[kPu16x32].InterpLumaVertSs, 16, 32, sse2, InterpVertSs<8, 16, 32>) \
  ROW(InterpLumaHorz64x32_Sse2, kFlagSse2, prim.LumaPu[kPu64x32].InterpLumaHorz, 64, 32, sse2, InterpHorzPp<8, 64, 32>) \
  ROW(InterpLumaHorzPs64x32_Sse2, kFlagSse2, prim.LumaPu[kPu64x32].InterpLumaHorzPs, 64, 32, sse2, InterpHorzPs<8, 64, 32>) \
  ROW(InterpLumaVertSs64x32_Sse2, kFlagSse2, prim.LumaPu[kPu64x32].InterpLumaVertSs, 64, 32, sse2, InterpVertSs<8, 64, 32>) \
  ROW(InterpLumaHorz32x64_Sse2, kFlagSse2, prim.LumaPu[kPu32x64].InterpLumaHorz, 32, 64, sse2, InterpHorzPp<8, 32, 64>) \
  ROW(InterpLumaHorzPs32x64_Sse2, kFlagSse2, prim.LumaPu[kPu32x64].InterpLumaHorzPs, 32, 64, sse2, InterpHorzPs<8, 32, 64>) \
  ROW(InterpLumaVertSs32x64_Sse2, kFlagSse2, prim.LumaPu[kPu32x64].InterpLumaVertSs, 32, 64, sse2, InterpVertSs<8, 32, 64>) \
  ROW(InterpLumaHv8x8_Sse2, kFlagSse2, prim.LumaPu[kPu8x8].InterpLumaHv, 8, 8, sse2, InterpLumaHv<8, 8>)

// Luma, SSE4.1 (SSSE3 code): every form at every size; the 8x8 two-dimensional filter is the SSSE3 kernel,
// stored from SSSE3 on.
#define H265E_LUMA_INTERP_SSE4_ROWS(ROW) \
  ROW(InterpLumaHorz4x4_Sse4, kFlagSse4, prim.LumaPu[kPu4x4].InterpLumaHorz, 4, 4, ssse3, InterpHorzPp<8, 4, 4>) \
  ROW(InterpLumaHorzPs4x4_Sse4, kFlagSse4, prim.LumaPu[kPu4x4].InterpLumaHorzPs, 4, 4, ssse3, InterpHorzPs<8, 4, 4>) \
  ROW(InterpLumaVert4x4_Sse4, kFlagSse4, prim.LumaPu[kPu4x4].InterpLumaVert, 4, 4, ssse3, InterpVertPp<8, 4, 4>) \
  ROW(InterpLumaVertPs4x4_Sse4, kFlagSse4, prim.LumaPu[kPu4x4].InterpLumaVertPs, 4, 4, ssse3, InterpVertPs<8, 4, 4>) \
  ROW(InterpLumaVertSp4x4_Sse4, kFlagSse4, prim.LumaPu[kPu4x4].InterpLumaVertSp, 4, 4, ssse3, InterpVertSp<8, 4, 4>) \
  ROW(InterpLumaHv4x4_Sse4, kFlagSse4, prim.LumaPu[kPu4x4].InterpLumaHv, 4, 4, ssse3, InterpLumaHv<4, 4>) \
  ROW(InterpLumaHorz8x8_Sse4, kFlagSse4, prim.LumaPu[kPu8x8].InterpLumaHorz, 8, 8, ssse3, InterpHorzPp<8, 8, 8>) \
  ROW(InterpLumaHorzPs8x8_Sse4, kFlagSse4, prim.LumaPu[kPu8x8].InterpLumaHorzPs, 8, 8, ssse3, InterpHorzPs<8, 8, 8>) \
  ROW(InterpLumaVert8x8_Sse4, kFlagSse4, prim.LumaPu[kPu8x8].InterpLumaVert, 8, 8, ssse3, InterpVertPp<8, 8, 8>) \
  ROW(InterpLumaVertPs8x8_Sse4, kFlagSse4, prim.LumaPu[kPu8x8].InterpLumaVertPs, 8, 8, ssse3, InterpVertPs<8, 8, 8>) \
  ROW(InterpLumaVertSp8x8_Sse4, kFlagSse4, prim.LumaPu[kPu8x8].InterpLumaVertSp, 8, 8, ssse3, InterpVertSp<8, 8, 8>) \
  ROW(InterpLumaHv8x8_Ssse3, kFlagSsse3, prim.LumaPu[kPu8x8].InterpLumaHv, 8, 8, ssse3, InterpLumaHv<8, 8>) \
  ROW(InterpLumaHorz16x16_Sse4, kFlagSse4, prim.LumaPu[kPu16x16].InterpLumaHorz, 16, 16, ssse3, InterpHorzPp<8, 16, 16>) \
  ROW(InterpLumaHorzPs16x16_Sse4, kFlagSse4, prim.LumaPu[kPu16x16].InterpLumaHorzPs, 16, 16, ssse3, InterpHorzPs<8, 16, 16>) \
  ROW(InterpLumaVert16x16_Sse4, kFlagSse4, prim.LumaPu[kPu16x16].InterpLumaVert, 16, 16, ssse3, InterpVertPp<8, 16, 16>) \
  ROW(InterpLumaVertPs16x16_Sse4, kFlagSse4, prim.LumaPu[kPu16x16].InterpLumaVertPs, 16, 16, ssse3, InterpVertPs<8, 16, 16>) \
  ROW(InterpLumaVertSp16x16_Sse4, kFlagSse4, prim.LumaPu[kPu16x16].InterpLumaVertSp, 16, 16, ssse3, InterpVertSp<8, 16, 16>) \
  ROW(InterpLumaHv16x16_Sse4, kFlagSse4, prim.LumaPu[kPu16x16].InterpLumaHv, 16, 16, ssse3, InterpLumaHv<16, 16>) \
  ROW(InterpLumaHorz32x32_Sse4, kFlagSse4, prim.LumaPu[kPu32x32].InterpLumaHorz, 32, 32, ssse3, InterpHorzPp<8, 32, 32>) \
  ROW(InterpLumaHorzPs32x32_Sse4, kFlagSse4, prim.LumaPu[kPu32x32].InterpLumaHorzPs, 32, 32, ssse3, InterpHorzPs<8, 32, 32>) \
  ROW(InterpLumaVert32x32_Sse4, kFlagSse4, prim.LumaPu[kPu32x32].InterpLumaVert, 32, 32, ssse3, InterpVertPp<8, 32, 32>) \
  ROW(InterpLumaVertPs32x32_Sse4, kFlagSse4, prim.LumaPu[kPu32x32].InterpLumaVertPs, 32, 32, ssse3, InterpVertPs<8, 32, 32>) \
  ROW(InterpLumaVertSp32x32_Sse4, kFlagSse4, prim.LumaPu[kPu32x32].InterpLumaVertSp, 32, 32, ssse3, InterpVertSp<8, 32, 32>) \
  ROW(InterpLumaHv32x32_Sse4, kFlagSse4, prim.LumaPu[kPu32x32].InterpLumaHv, 32, 32, ssse3, InterpLumaHv<32, 32>) \
  ROW(InterpLumaHorz64x64_Sse4, kFlagSse4, prim.LumaPu[kPu64x64].InterpLumaHorz, 64, 64, ssse3, InterpHorzPp<8, 64, 64>) \
  ROW(InterpLumaHorzPs64x64_Sse4, kFlagSse4, prim.LumaPu[kPu64x64].InterpLumaHorzPs, 64, 64, ssse3, InterpHorzPs<8, 64, 64>) \
  ROW(InterpLumaVert64x64_Sse4, kFlagSse4, prim.LumaPu[kPu64x64].InterpLumaVert, 64, 64, ssse3, InterpVertPp<8, 64, 64>) \
  ROW(InterpLumaVertPs64x64_Sse4, kFlagSse4, prim.LumaPu[kPu64x64].InterpLumaVertPs, 64, 64, ssse3, InterpVertPs<8, 64, 64>) \
  ROW(InterpLumaVertSp64x64_Sse4, kFlagSse4, prim.LumaPu[kPu64x64].InterpLumaVertSp, 64, 64, ssse3, InterpVertSp<8, 64, 64>) \
  ROW(InterpLumaHv64x64_Sse4, kFlagSse4, prim.LumaPu[kPu64x64].InterpLumaHv, 64, 64, ssse3, InterpLumaHv<64, 64>) \
  ROW(InterpLumaHorz8x4_Sse4, kFlagSse4, prim.LumaPu[kPu8x4].InterpLumaHorz, 8, 4, ssse3, InterpHorzPp<8, 8, 4>) \
  ROW(InterpLumaHorzPs8x4_Sse4, kFlagSse4, prim.LumaPu[kPu8x4].InterpLumaHorzPs, 8, 4, ssse3, InterpHorzPs<8, 8, 4>) \
  ROW(InterpLumaVert8x4_Sse4, kFlagSse4, prim.LumaPu[kPu8x4].InterpLumaVert, 8, 4, ssse3, InterpVertPp<8, 8, 4>) \
  ROW(InterpLumaVertPs8x4_Sse4, kFlagSse4, prim.LumaPu[kPu8x4].InterpLumaVertPs, 8, 4, ssse3, InterpVertPs<8, 8, 4>) \
  ROW(InterpLumaVertSp8x4_Sse4, kFlagSse4, prim.LumaPu[kPu8x4].InterpLumaVertSp, 8, 4, ssse3, InterpVertSp<8, 8, 4>) \
  ROW(InterpLumaHv8x4_Sse4, kFlagSse4, prim.LumaPu[kPu8x4].InterpLumaHv, 8, 4, ssse3, InterpLumaHv<8, 4>) \
  ROW(InterpLumaHorz4x8_Sse4, kFlagSse4, prim.LumaPu[kPu4x8].InterpLumaHorz, 4, 8, ssse3, InterpHorzPp<8, 4, 8>) \
  ROW(InterpLumaHorzPs4x8_Sse4, kFlagSse4, prim.LumaPu[kPu4x8].InterpLumaHorzPs, 4, 8, ssse3, InterpHorzPs<8, 4, 8>) \
  ROW(InterpLumaVert4x8_Sse4, kFlagSse4, prim.LumaPu[kPu4x8].InterpLumaVert, 4, 8, ssse3, InterpVertPp<8, 4, 8>) \
  ROW(InterpLumaVertPs4x8_Sse4, kFlagSse4, prim.LumaPu[kPu4x8].InterpLumaVertPs, 4, 8, ssse3, InterpVertPs<8, 4, 8>) \
  ROW(InterpLumaVertSp4x8_Sse4, kFlagSse4, prim.LumaPu[kPu4x8].InterpLumaVertSp, 4, 8, ssse3, InterpVertSp<8, 4, 8>) \
  ROW(InterpLumaHv4x8_Sse4, kFlagSse4, prim.LumaPu[kPu4x8].InterpLumaHv, 4, 8, ssse3, InterpLumaHv<4, 8>) \
  ROW(InterpLumaHorz16x8_Sse4, kFlagSse4, prim.LumaPu[kPu16x8].InterpLumaHorz, 16, 8, ssse3, InterpHorzPp<8, 16, 8>) \
  ROW(InterpLumaHorzPs16x8_Sse4, kFlagSse4, prim.LumaPu[kPu16x8].InterpLumaHorzPs, 16, 8, ssse3, InterpHorzPs<8, 16, 8>) \
  ROW(InterpLumaVert16x8_Sse4, kFlagSse4, prim.LumaPu[kPu16x8].InterpLumaVert, 16, 8, ssse3, InterpVertPp<8, 16, 8>) \
  ROW(InterpLumaVertPs16x8_Sse4, kFlagSse4, prim.LumaPu[kPu16x8].InterpLumaVertPs, 16, 8, ssse3, InterpVertPs<8, 16, 8>) \
  ROW(InterpLumaVertSp16x8_Sse4, kFlagSse4, prim.LumaPu[kPu16x8].InterpLumaVertSp, 16, 8, ssse3, InterpVertSp<8, 16, 8>) \
  ROW(InterpLumaHv16x8_Sse4, kFlagSse4, prim.LumaPu[kPu16x8].InterpLumaHv, 16, 8, ssse3, InterpLumaHv<16, 8>) \
  ROW(InterpLumaHorz8x16_Sse4, kFlagSse4, prim.LumaPu[kPu8x16].InterpLumaHorz, 8, 16, ssse3, InterpHorzPp<8, 8, 16>) \
  ROW(InterpLumaHorzPs8x16_Sse4, kFlagSse4, prim.LumaPu[kPu8x16].InterpLumaHorzPs, 8, 16, ssse3, InterpHorzPs<8, 8, 16>) \
  ROW(InterpLumaVert8x16_Sse4, kFlagSse4, prim.LumaPu[kPu8x16].InterpLumaVert, 8, 16, ssse3, InterpVertPp<8, 8, 16>) \
  ROW(InterpLumaVertPs8x16_Sse4, kFlagSse4, prim.LumaPu[kPu8x16].InterpLumaVertPs, 8, 16, ssse3, InterpVertPs<8, 8, 16>) \
  ROW(InterpLumaVertSp8x16_Sse4, kFlagSse4, prim.LumaPu[kPu8x16].InterpLumaVertSp, 8, 16, ssse3, InterpVertSp<8, 8, 16>) \
  ROW(InterpLumaHv8x16_Sse4, kFlagSse4, prim.LumaPu[kPu8x16].InterpLumaHv, 8, 16, ssse3, InterpLumaHv<8, 16>) \
  ROW(InterpLumaHorz32x16_Sse4, kFlagSse4, prim.LumaPu[kPu32x16].InterpLumaHorz, 32, 16, ssse3, InterpHorzPp<8, 32, 16>) \
  ROW(InterpLumaHorzPs32x16_Sse4, kFlagSse4, prim.LumaPu[kPu32x16].InterpLumaHorzPs, 32, 16, ssse3, InterpHorzPs<8, 32, 16>) \
  ROW(InterpLumaVert32x16_Sse4, kFlagSse4, prim.LumaPu[kPu32x16].InterpLumaVert, 32, 16, ssse3, InterpVertPp<8, 32, 16>) \
  ROW(InterpLumaVertPs32x16_Sse4, kFlagSse4, prim.LumaPu[kPu32x16].InterpLumaVertPs, 32, 16, ssse3, InterpVertPs<8, 32, 16>) \
  ROW(InterpLumaVertSp32x16_Sse4, kFlagSse4, prim.LumaPu[kPu32x16].InterpLumaVertSp, 32, 16, ssse3, InterpVertSp<8, 32, 16>) \
  ROW(InterpLumaHv32x16_Sse4, kFlagSse4, prim.LumaPu[kPu32x16].InterpLumaHv, 32, 16, ssse3, InterpLumaHv<32, 16>) \
  ROW(InterpLumaHorz16x32_Sse4, kFlagSse4, prim.LumaPu[kPu16x32].InterpLumaHorz, 16, 32, ssse3, InterpHorzPp<8, 16, 32>) \
  ROW(InterpLumaHorzPs16x32_Sse4, kFlagSse4, prim.LumaPu[kPu16x32].InterpLumaHorzPs, 16, 32, ssse3, InterpHorzPs<8, 16, 32>) \
  ROW(InterpLumaVert16x32_Sse4, kFlagSse4, prim.LumaPu[kPu16x32].InterpLumaVert, 16, 32, ssse3, InterpVertPp<8, 16, 32>) \
  ROW(InterpLumaVertPs16x32_Sse4, kFlagSse4, prim.LumaPu[kPu16x32].InterpLumaVertPs, 16, 32, ssse3, InterpVertPs<8, 16, 32>) \
  ROW(InterpLumaVertSp16x32_Sse4, kFlagSse4, prim.LumaPu[kPu16x32].InterpLumaVertSp, 16, 32, ssse3, InterpVertSp<8, 16, 32>) \
  ROW(InterpLumaHv16x32_Sse4, kFlagSse4, prim.LumaPu[kPu16x32].InterpLumaHv, 16, 32, ssse3, InterpLumaHv<16, 32>) \
  ROW(InterpLumaHorz64x32_Sse4, kFlagSse4, prim.LumaPu[kPu64x32].InterpLumaHorz, 64, 32, ssse3, InterpHorzPp<8, 64, 32>) \
  ROW(InterpLumaHorzPs64x32_Sse4, kFlagSse4, prim.LumaPu[kPu64x32].InterpLumaHorzPs, 64, 32, ssse3, InterpHorzPs<8, 64, 32>) \
  ROW(InterpLumaVert64x32_Sse4, kFlagSse4, prim.LumaPu[kPu64x32].InterpLumaVert, 64, 32, ssse3, InterpVertPp<8, 64, 32>) \
  ROW(InterpLumaVertPs64x32_Sse4, kFlagSse4, prim.LumaPu[kPu64x32].InterpLumaVertPs, 64, 32, ssse3, InterpVertPs<8, 64, 32>) \
  ROW(InterpLumaVertSp64x32_Sse4, kFlagSse4, prim.LumaPu[kPu64x32].InterpLumaVertSp, 64, 32, ssse3, InterpVertSp<8, 64, 32>) \
  ROW(InterpLumaHv64x32_Sse4, kFlagSse4, prim.LumaPu[kPu64x32].InterpLumaHv, 64, 32, ssse3, InterpLumaHv<64, 32>) \
  ROW(InterpLumaHorz32x64_Sse4, kFlagSse4, prim.LumaPu[kPu32x64].InterpLumaHorz, 32, 64, ssse3, InterpHorzPp<8, 32, 64>) \
  ROW(InterpLumaHorzPs32x64_Sse4, kFlagSse4, prim.LumaPu[kPu32x64].InterpLumaHorzPs, 32, 64, ssse3, InterpHorzPs<8, 32, 64>) \
  ROW(InterpLumaVert32x64_Sse4, kFlagSse4, prim.LumaPu[kPu32x64].InterpLumaVert, 32, 64, ssse3, InterpVertPp<8, 32, 64>) \
  ROW(InterpLumaVertPs32x64_Sse4, kFlagSse4, prim.LumaPu[kPu32x64].InterpLumaVertPs, 32, 64, ssse3, InterpVertPs<8, 32, 64>) \
  ROW(InterpLumaVertSp32x64_Sse4, kFlagSse4, prim.LumaPu[kPu32x64].InterpLumaVertSp, 32, 64, ssse3, InterpVertSp<8, 32, 64>) \
  ROW(InterpLumaHv32x64_Sse4, kFlagSse4, prim.LumaPu[kPu32x64].InterpLumaHv, 32, 64, ssse3, InterpLumaHv<32, 64>)

// Luma, AVX2: the pixel-to-pixel horizontal filter, the 8x8 two-dimensional filter (the other sizes keep
// their SSE4.1 forms), the intermediate horizontal filter of the blocks at least 32 wide, the 16x16 vertical
// filter, and the 4x4 block's horizontal filter and filter from intermediates in one 256-bit run each.
#define H265E_LUMA_INTERP_AVX2_ROWS(ROW) \
  ROW(InterpLumaHorz8x8_Avx2, kFlagAvx2, prim.LumaPu[kPu8x8].InterpLumaHorz, 8, 8, avx2, InterpHorzPp<8, 8, 8>) \
  ROW(InterpLumaHv8x8_Avx2, kFlagAvx2, prim.LumaPu[kPu8x8].InterpLumaHv, 8, 8, avx2, InterpLumaHv<8, 8>) \
  H265E_FOR_EACH_ROW(H265E_LUMA_INTERP_ROW, (ROW, InterpLumaHorz, kFlagAvx2, avx2, InterpHorzPp), \
    (InterpLumaHorz8x4_Avx2, 8, 4), (InterpLumaHorz8x16_Avx2, 8, 16), (InterpLumaHorz16x16_Avx2, 16, 16), \
    (InterpLumaHorz32x32_Avx2, 32, 32), (InterpLumaHorz64x64_Avx2, 64, 64), (InterpLumaHorz16x8_Avx2, 16, 8), \
    (InterpLumaHorz32x16_Avx2, 32, 16), (InterpLumaHorz16x32_Avx2, 16, 32), (InterpLumaHorz64x32_Avx2, 64, 32), \
    (InterpLumaHorz32x64_Avx2, 32, 64)) \
  H265E_FOR_EACH_ROW(H265E_LUMA_INTERP_ROW, (ROW, InterpLumaHorzPs, kFlagAvx2, avx2, InterpHorzPs), \
    (InterpLumaHorzPs32x32_Avx2, 32, 32), (InterpLumaHorzPs64x64_Avx2, 64, 64), (InterpLumaHorzPs32x16_Avx2, 32, 16), \
    (InterpLumaHorzPs64x32_Avx2, 64, 32), (InterpLumaHorzPs32x64_Avx2, 32, 64)) \
  ROW(InterpLumaVert16x16_Avx2, kFlagAvx2, prim.LumaPu[kPu16x16].InterpLumaVert, 16, 16, avx2, InterpVertPp<8, 16, 16>) \
  ROW(InterpLumaHorz4x4_Avx2, kFlagAvx2, prim.LumaPu[kPu4x4].InterpLumaHorz, 4, 4, avx2, InterpHorzPp<8, 4, 4>) \
  ROW(InterpLumaVertSp4x4_Avx2, kFlagAvx2, prim.LumaPu[kPu4x4].InterpLumaVertSp, 4, 4, avx2, InterpVertSp<8, 4, 4>)

// Chroma, baseline: the horizontal filters take the SSE3 tap loads at every size but 2x2, which keeps its
// portable form; the vertical filters of pixels serve the four-wide and narrower blocks, the filters of
// intermediates the sizes where they are the faster form.
#define H265E_CHROMA_INTERP_BASE_ROWS(ROW) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaHorz, kFlagSse3, sse2, InterpHorzPp), \
    (InterpChromaHorz4x4_Sse3, 4, 4), (InterpChromaHorz8x8_Sse3, 8, 8), (InterpChromaHorz16x16_Sse3, 16, 16), \
    (InterpChromaHorz32x32_Sse3, 32, 32), (InterpChromaHorz4x2_Sse3, 4, 2), (InterpChromaHorz2x4_Sse3, 2, 4), \
    (InterpChromaHorz8x4_Sse3, 8, 4), (InterpChromaHorz4x8_Sse3, 4, 8), (InterpChromaHorz16x8_Sse3, 16, 8), \
    (InterpChromaHorz8x16_Sse3, 8, 16), (InterpChromaHorz32x16_Sse3, 32, 16), (InterpChromaHorz16x32_Sse3, 16, 32)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaHorzPs, kFlagSse3, sse2, InterpHorzPs), \
    (InterpChromaHorzPs4x4_Sse3, 4, 4), (InterpChromaHorzPs8x8_Sse3, 8, 8), (InterpChromaHorzPs16x16_Sse3, 16, 16), \
    (InterpChromaHorzPs32x32_Sse3, 32, 32), (InterpChromaHorzPs4x2_Sse3, 4, 2), (InterpChromaHorzPs2x4_Sse3, 2, 4), \
    (InterpChromaHorzPs8x4_Sse3, 8, 4), (InterpChromaHorzPs4x8_Sse3, 4, 8), (InterpChromaHorzPs16x8_Sse3, 16, 8), \
    (InterpChromaHorzPs8x16_Sse3, 8, 16), (InterpChromaHorzPs32x16_Sse3, 32, 16), \
    (InterpChromaHorzPs16x32_Sse3, 16, 32)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaVert, kFlagSse2, sse2, InterpVertPp), \
    (InterpChromaVert4x4_Sse2, 4, 4), (InterpChromaVert4x2_Sse2, 4, 2), (InterpChromaVert2x4_Sse2, 2, 4), \
    (InterpChromaVert4x8_Sse2, 4, 8)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaVertPs, kFlagSse2, sse2, InterpVertPs), \
    (InterpChromaVertPs4x4_Sse2, 4, 4), (InterpChromaVertPs4x2_Sse2, 4, 2), (InterpChromaVertPs2x4_Sse2, 2, 4), \
    (InterpChromaVertPs4x8_Sse2, 4, 8)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaVertSp, kFlagSse2, sse2, InterpVertSp), \
    (InterpChromaVertSp8x8_Sse2, 8, 8), (InterpChromaVertSp8x4_Sse2, 8, 4), (InterpChromaVertSp8x16_Sse2, 8, 16)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaVertSs, kFlagSse2, sse2, InterpVertSs), \
    (InterpChromaVertSs4x4_Sse2, 4, 4), (InterpChromaVertSs8x8_Sse2, 8, 8), (InterpChromaVertSs16x16_Sse2, 16, 16), \
    (InterpChromaVertSs32x32_Sse2, 32, 32), (InterpChromaVertSs4x2_Sse2, 4, 2), (InterpChromaVertSs8x4_Sse2, 8, 4), \
    (InterpChromaVertSs4x8_Sse2, 4, 8), (InterpChromaVertSs16x8_Sse2, 16, 8), (InterpChromaVertSs8x16_Sse2, 8, 16), \
    (InterpChromaVertSs32x16_Sse2, 32, 16), (InterpChromaVertSs16x32_Sse2, 16, 32))

// Chroma, SSE4.1 (SSSE3 code): the horizontal and vertical filters of pixels at every size but 2x2; the
// filters of intermediates where they beat the baseline form, so a slot may keep a lower set's form.
#define H265E_CHROMA_INTERP_SSE4_ROWS(ROW) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaHorz, kFlagSse4, ssse3, InterpHorzPp), \
    (InterpChromaHorz4x4_Sse4, 4, 4), (InterpChromaHorz8x8_Sse4, 8, 8), (InterpChromaHorz16x16_Sse4, 16, 16), \
    (InterpChromaHorz32x32_Sse4, 32, 32), (InterpChromaHorz4x2_Sse4, 4, 2), (InterpChromaHorz2x4_Sse4, 2, 4), \
    (InterpChromaHorz8x4_Sse4, 8, 4), (InterpChromaHorz4x8_Sse4, 4, 8), (InterpChromaHorz16x8_Sse4, 16, 8), \
    (InterpChromaHorz8x16_Sse4, 8, 16), (InterpChromaHorz32x16_Sse4, 32, 16), (InterpChromaHorz16x32_Sse4, 16, 32)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaHorzPs, kFlagSse4, ssse3, InterpHorzPs), \
    (InterpChromaHorzPs4x4_Sse4, 4, 4), (InterpChromaHorzPs8x8_Sse4, 8, 8), (InterpChromaHorzPs16x16_Sse4, 16, 16), \
    (InterpChromaHorzPs32x32_Sse4, 32, 32), (InterpChromaHorzPs4x2_Sse4, 4, 2), (InterpChromaHorzPs2x4_Sse4, 2, 4), \
    (InterpChromaHorzPs8x4_Sse4, 8, 4), (InterpChromaHorzPs4x8_Sse4, 4, 8), (InterpChromaHorzPs16x8_Sse4, 16, 8), \
    (InterpChromaHorzPs8x16_Sse4, 8, 16), (InterpChromaHorzPs32x16_Sse4, 32, 16), \
    (InterpChromaHorzPs16x32_Sse4, 16, 32)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaVert, kFlagSse4, ssse3, InterpVertPp), \
    (InterpChromaVert4x4_Sse4, 4, 4), (InterpChromaVert8x8_Sse4, 8, 8), (InterpChromaVert16x16_Sse4, 16, 16), \
    (InterpChromaVert32x32_Sse4, 32, 32), (InterpChromaVert4x2_Sse4, 4, 2), (InterpChromaVert2x4_Sse4, 2, 4), \
    (InterpChromaVert8x4_Sse4, 8, 4), (InterpChromaVert4x8_Sse4, 4, 8), (InterpChromaVert16x8_Sse4, 16, 8), \
    (InterpChromaVert8x16_Sse4, 8, 16), (InterpChromaVert32x16_Sse4, 32, 16), (InterpChromaVert16x32_Sse4, 16, 32)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaVertPs, kFlagSse4, ssse3, InterpVertPs), \
    (InterpChromaVertPs4x4_Sse4, 4, 4), (InterpChromaVertPs8x8_Sse4, 8, 8), (InterpChromaVertPs16x16_Sse4, 16, 16), \
    (InterpChromaVertPs32x32_Sse4, 32, 32), (InterpChromaVertPs4x2_Sse4, 4, 2), (InterpChromaVertPs2x4_Sse4, 2, 4), \
    (InterpChromaVertPs8x4_Sse4, 8, 4), (InterpChromaVertPs4x8_Sse4, 4, 8), (InterpChromaVertPs16x8_Sse4, 16, 8), \
    (InterpChromaVertPs8x16_Sse4, 8, 16), (InterpChromaVertPs32x16_Sse4, 32, 16), \
    (InterpChromaVertPs16x32_Sse4, 16, 32)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaVertSp, kFlagSse4, ssse3, InterpVertSp), \
    (InterpChromaVertSp16x16_Sse4, 16, 16), (InterpChromaVertSp32x32_Sse4, 32, 32), \
    (InterpChromaVertSp16x8_Sse4, 16, 8), (InterpChromaVertSp32x16_Sse4, 32, 16), \
    (InterpChromaVertSp16x32_Sse4, 16, 32), (InterpChromaVertSp4x4_Sse4, 4, 4), (InterpChromaVertSp4x2_Sse4, 4, 2), \
    (InterpChromaVertSp2x4_Sse4, 2, 4), (InterpChromaVertSp4x8_Sse4, 4, 8)) \
  ROW(InterpChromaVertSs2x4_Sse4, kFlagSse4, prim.ChromaPu[kPu4x8].InterpChromaVertSs, 2, 4, ssse3, InterpVertSs<4, 2, 4>)

// Chroma, AVX2: the horizontal filters at every size but 2x2, the vertical filters at the mid-sized
// blocks.
#define H265E_CHROMA_INTERP_AVX2_ROWS(ROW) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaHorz, kFlagAvx2, avx2, InterpHorzPp), \
    (InterpChromaHorz4x4_Avx2, 4, 4), (InterpChromaHorz8x8_Avx2, 8, 8), (InterpChromaHorz16x16_Avx2, 16, 16), \
    (InterpChromaHorz32x32_Avx2, 32, 32), (InterpChromaHorz4x2_Avx2, 4, 2), (InterpChromaHorz2x4_Avx2, 2, 4), \
    (InterpChromaHorz8x4_Avx2, 8, 4), (InterpChromaHorz4x8_Avx2, 4, 8), (InterpChromaHorz16x8_Avx2, 16, 8), \
    (InterpChromaHorz8x16_Avx2, 8, 16), (InterpChromaHorz32x16_Avx2, 32, 16), (InterpChromaHorz16x32_Avx2, 16, 32)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaHorzPs, kFlagAvx2, avx2, InterpHorzPs), \
    (InterpChromaHorzPs4x4_Avx2, 4, 4), (InterpChromaHorzPs8x8_Avx2, 8, 8), (InterpChromaHorzPs16x16_Avx2, 16, 16), \
    (InterpChromaHorzPs32x32_Avx2, 32, 32), (InterpChromaHorzPs4x2_Avx2, 4, 2), (InterpChromaHorzPs2x4_Avx2, 2, 4), \
    (InterpChromaHorzPs8x4_Avx2, 8, 4), (InterpChromaHorzPs4x8_Avx2, 4, 8), (InterpChromaHorzPs16x8_Avx2, 16, 8), \
    (InterpChromaHorzPs8x16_Avx2, 8, 16), (InterpChromaHorzPs32x16_Avx2, 32, 16), \
    (InterpChromaHorzPs16x32_Avx2, 16, 32)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaVert, kFlagAvx2, avx2, InterpVertPp), \
    (InterpChromaVert16x8_Avx2, 16, 8), (InterpChromaVert8x16_Avx2, 8, 16), (InterpChromaVert8x4_Avx2, 8, 4), \
    (InterpChromaVert4x8_Avx2, 4, 8)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaVertPs, kFlagAvx2, avx2, InterpVertPs), \
    (InterpChromaVertPs4x4_Avx2, 4, 4), (InterpChromaVertPs4x2_Avx2, 4, 2), (InterpChromaVertPs2x4_Avx2, 2, 4), \
    (InterpChromaVertPs4x8_Avx2, 4, 8), (InterpChromaVertPs8x8_Avx2, 8, 8), (InterpChromaVertPs8x4_Avx2, 8, 4), \
    (InterpChromaVertPs16x8_Avx2, 16, 8), (InterpChromaVertPs8x16_Avx2, 8, 16)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaVertSp, kFlagAvx2, avx2, InterpVertSp), \
    (InterpChromaVertSp4x4_Avx2, 4, 4), (InterpChromaVertSp4x2_Avx2, 4, 2), (InterpChromaVertSp2x4_Avx2, 2, 4), \
    (InterpChromaVertSp4x8_Avx2, 4, 8), (InterpChromaVertSp8x8_Avx2, 8, 8), (InterpChromaVertSp8x4_Avx2, 8, 4)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_INTERP_ROW, (ROW, InterpChromaVertSs, kFlagAvx2, avx2, InterpVertSs), \
    (InterpChromaVertSs4x4_Avx2, 4, 4), (InterpChromaVertSs4x2_Avx2, 4, 2), (InterpChromaVertSs2x4_Avx2, 2, 4), \
    (InterpChromaVertSs4x8_Avx2, 4, 8), (InterpChromaVertSs8x8_Avx2, 8, 8), (InterpChromaVertSs8x4_Avx2, 8, 4))
// clang-format on

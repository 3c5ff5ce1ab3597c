#pragma once
// The prediction kernels' rows of the kernel list (see kernel_rows.h): interpolation in every form, by
// block size and instruction set. The SSSE3 forms (pair multiplies of pixel bytes) are stored under SSE4.1;
// the AVX2 forms filter sixteen columns or two rows of eight at a time. Each set serves only the sizes
// where it beats what a lower set already stored (the luma and chroma lists below say which). Chroma
// sizes are the half-size blocks of the luma records.
// Between intermediates (Ss) the vector kernels narrow with saturation where the portable ones wrap: equal
// on every intermediate the filters produce.

#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/cost_propagate.h"

// clang-format off
// The luma forms by set. Baseline: the horizontal filters and the filter between intermediates at every
// size, the two-dimensional filter at 8x8. SSE4.1 (SSSE3 code): every form at every size. AVX2: the
// pixel-to-pixel horizontal filter and the two-dimensional filter of the sizes that have AVX2 forms, the
// intermediate horizontal filter of the blocks at least 32 wide and the 16x16 vertical filter.
#define H265E_LUMA_INTERP_BASE_ROWS(ROW, P, W, H) \
  ROW(InterpLumaHorz##W##x##H##_Sse2, kFlagSse2, prim.LumaPu[P].InterpLumaHorz, W, H, sse2, InterpHorzPp<8, W, H>) \
  ROW(InterpLumaHorzPs##W##x##H##_Sse2, kFlagSse2, prim.LumaPu[P].InterpLumaHorzPs, W, H, sse2, InterpHorzPs<8, W, H>) \
  ROW(InterpLumaVertSs##W##x##H##_Sse2, kFlagSse2, prim.LumaPu[P].InterpLumaVertSs, W, H, sse2, InterpVertSs<8, W, H>)
#define H265E_LUMA_INTERP_SSE4_ROWS(ROW, P, W, H) \
  ROW(InterpLumaHorz##W##x##H##_Sse4, kFlagSse4, prim.LumaPu[P].InterpLumaHorz, W, H, ssse3, InterpHorzPp<8, W, H>) \
  ROW(InterpLumaHorzPs##W##x##H##_Sse4, kFlagSse4, prim.LumaPu[P].InterpLumaHorzPs, W, H, ssse3, InterpHorzPs<8, W, H>) \
  ROW(InterpLumaVert##W##x##H##_Sse4, kFlagSse4, prim.LumaPu[P].InterpLumaVert, W, H, ssse3, InterpVertPp<8, W, H>) \
  ROW(InterpLumaVertPs##W##x##H##_Sse4, kFlagSse4, prim.LumaPu[P].InterpLumaVertPs, W, H, ssse3, InterpVertPs<8, W, H>) \
  ROW(InterpLumaVertSp##W##x##H##_Sse4, kFlagSse4, prim.LumaPu[P].InterpLumaVertSp, W, H, ssse3, InterpVertSp<8, W, H>) \
  ROW(InterpLumaHv##W##x##H##_Sse4, kFlagSse4, prim.LumaPu[P].InterpLumaHv, W, H, ssse3, InterpLumaHv<W, H>)
#define H265E_LUMA_INTERP_AVX2_ROWS(ROW, P, W, H) \
  ROW(InterpLumaHorz##W##x##H##_Avx2, kFlagAvx2, prim.LumaPu[P].InterpLumaHorz, W, H, avx2, InterpHorzPp<8, W, H>) \
  ROW(InterpLumaHv##W##x##H##_Avx2, kFlagAvx2, prim.LumaPu[P].InterpLumaHv, W, H, avx2, InterpLumaHv<W, H>)
#define H265E_LUMA_INTERP_AVX2_PS_ROW(ROW, P, W, H) \
  ROW(InterpLumaHorzPs##W##x##H##_Avx2, kFlagAvx2, prim.LumaPu[P].InterpLumaHorzPs, W, H, avx2, InterpHorzPs<8, W, H>)

// The chroma forms, by the sizes each set serves (records 0 to 12 are the blocks 2x2, 4x4, 8x8, 16x16, 32x32,
// 4x2, 2x4, 8x4, 4x8, 16x8, 8x16, 32x16 and 16x32). The horizontal filters take the SSE3 chroma tap loads,
// then the SSSE3 pair multiplies under SSE4.1, then AVX2, at every size but 2x2, which keeps its portable
// form. The vertical filters of pixels: the baseline forms at the four-wide and narrower blocks, SSSE3 code
// at every size but 2x2, AVX2 at the mid-sized blocks. The filters of intermediates take each set where it
// is the faster one, so a slot may keep a lower set's form.
#define H265E_CHROMA_KERNEL_Horz InterpHorzPp
#define H265E_CHROMA_KERNEL_HorzPs InterpHorzPs
#define H265E_CHROMA_KERNEL_Vert InterpVertPp
#define H265E_CHROMA_KERNEL_VertPs InterpVertPs
#define H265E_CHROMA_KERNEL_VertSp InterpVertSp
#define H265E_CHROMA_KERNEL_VertSs InterpVertSs
#define H265E_CHROMA_ROW(ROW, FAM, SUF, FLAG, ISA, P, W, H) \
  ROW(InterpChroma##FAM##W##x##H##_##SUF, FLAG, prim.ChromaPu[P].InterpChroma##FAM, W, H, ISA, \
      H265E_CHROMA_KERNEL_##FAM<4, W, H>)
#define H265E_CHROMA_BUT_2X2(X, ...) \
  X(__VA_ARGS__, 1, 4, 4) X(__VA_ARGS__, 2, 8, 8) X(__VA_ARGS__, 3, 16, 16) X(__VA_ARGS__, 4, 32, 32) \
  X(__VA_ARGS__, 5, 4, 2) X(__VA_ARGS__, 6, 2, 4) X(__VA_ARGS__, 7, 8, 4) X(__VA_ARGS__, 8, 4, 8) \
  X(__VA_ARGS__, 9, 16, 8) X(__VA_ARGS__, 10, 8, 16) X(__VA_ARGS__, 11, 32, 16) X(__VA_ARGS__, 12, 16, 32)
#define H265E_CHROMA_FOUR_WIDE(X, ...) \
  X(__VA_ARGS__, 1, 4, 4) X(__VA_ARGS__, 5, 4, 2) X(__VA_ARGS__, 6, 2, 4) X(__VA_ARGS__, 8, 4, 8)
#define H265E_CHROMA_EIGHT_WIDE(X, ...) X(__VA_ARGS__, 2, 8, 8) X(__VA_ARGS__, 7, 8, 4) X(__VA_ARGS__, 10, 8, 16)
#define H265E_CHROMA_BUT_2XN(X, ...) \
  X(__VA_ARGS__, 1, 4, 4) X(__VA_ARGS__, 2, 8, 8) X(__VA_ARGS__, 3, 16, 16) X(__VA_ARGS__, 4, 32, 32) \
  X(__VA_ARGS__, 5, 4, 2) X(__VA_ARGS__, 7, 8, 4) X(__VA_ARGS__, 8, 4, 8) X(__VA_ARGS__, 9, 16, 8) \
  X(__VA_ARGS__, 10, 8, 16) X(__VA_ARGS__, 11, 32, 16) X(__VA_ARGS__, 12, 16, 32)
#define H265E_CHROMA_SIXTEEN_UP(X, ...) \
  X(__VA_ARGS__, 3, 16, 16) X(__VA_ARGS__, 4, 32, 32) X(__VA_ARGS__, 9, 16, 8) X(__VA_ARGS__, 11, 32, 16) \
  X(__VA_ARGS__, 12, 16, 32)
#define H265E_CHROMA_UP_TO_8X8(X, ...) \
  H265E_CHROMA_FOUR_WIDE(X, __VA_ARGS__) X(__VA_ARGS__, 2, 8, 8) X(__VA_ARGS__, 7, 8, 4)
#define H265E_CHROMA_AVX2_VERT(X, ...) \
  X(__VA_ARGS__, 9, 16, 8) X(__VA_ARGS__, 10, 8, 16) X(__VA_ARGS__, 7, 8, 4) X(__VA_ARGS__, 8, 4, 8)

#define H265E_CHROMA_INTERP_BASE_ROWS(ROW) \
  H265E_CHROMA_BUT_2X2(H265E_CHROMA_ROW, ROW, Horz, Sse3, kFlagSse3, sse2) \
  H265E_CHROMA_BUT_2X2(H265E_CHROMA_ROW, ROW, HorzPs, Sse3, kFlagSse3, sse2) \
  H265E_CHROMA_FOUR_WIDE(H265E_CHROMA_ROW, ROW, Vert, Sse2, kFlagSse2, sse2) \
  H265E_CHROMA_FOUR_WIDE(H265E_CHROMA_ROW, ROW, VertPs, Sse2, kFlagSse2, sse2) \
  H265E_CHROMA_EIGHT_WIDE(H265E_CHROMA_ROW, ROW, VertSp, Sse2, kFlagSse2, sse2) \
  H265E_CHROMA_BUT_2XN(H265E_CHROMA_ROW, ROW, VertSs, Sse2, kFlagSse2, sse2)
#define H265E_CHROMA_INTERP_SSE4_ROWS(ROW) \
  H265E_CHROMA_BUT_2X2(H265E_CHROMA_ROW, ROW, Horz, Sse4, kFlagSse4, ssse3) \
  H265E_CHROMA_BUT_2X2(H265E_CHROMA_ROW, ROW, HorzPs, Sse4, kFlagSse4, ssse3) \
  H265E_CHROMA_BUT_2X2(H265E_CHROMA_ROW, ROW, Vert, Sse4, kFlagSse4, ssse3) \
  H265E_CHROMA_BUT_2X2(H265E_CHROMA_ROW, ROW, VertPs, Sse4, kFlagSse4, ssse3) \
  H265E_CHROMA_SIXTEEN_UP(H265E_CHROMA_ROW, ROW, VertSp, Sse4, kFlagSse4, ssse3) \
  H265E_CHROMA_FOUR_WIDE(H265E_CHROMA_ROW, ROW, VertSp, Sse4, kFlagSse4, ssse3) \
  H265E_CHROMA_ROW(ROW, VertSs, Sse4, kFlagSse4, ssse3, 6, 2, 4)
#define H265E_CHROMA_INTERP_AVX2_ROWS(ROW) \
  H265E_CHROMA_BUT_2X2(H265E_CHROMA_ROW, ROW, Horz, Avx2, kFlagAvx2, avx2) \
  H265E_CHROMA_BUT_2X2(H265E_CHROMA_ROW, ROW, HorzPs, Avx2, kFlagAvx2, avx2) \
  H265E_CHROMA_AVX2_VERT(H265E_CHROMA_ROW, ROW, Vert, Avx2, kFlagAvx2, avx2) \
  H265E_CHROMA_UP_TO_8X8(H265E_CHROMA_ROW, ROW, VertPs, Avx2, kFlagAvx2, avx2) \
  H265E_CHROMA_ROW(ROW, VertPs, Avx2, kFlagAvx2, avx2, 9, 16, 8) \
  H265E_CHROMA_ROW(ROW, VertPs, Avx2, kFlagAvx2, avx2, 10, 8, 16) \
  H265E_CHROMA_UP_TO_8X8(H265E_CHROMA_ROW, ROW, VertSp, Avx2, kFlagAvx2, avx2) \
  H265E_CHROMA_UP_TO_8X8(H265E_CHROMA_ROW, ROW, VertSs, Avx2, kFlagAvx2, avx2)

// Every luma record of one tier: the 13 motion-compensation records.
#define H265E_INTERP_TIER_ROWS(ROW, LUMA) \
  LUMA(ROW, 0, 4, 4) LUMA(ROW, 1, 8, 8) LUMA(ROW, 2, 16, 16) LUMA(ROW, 3, 32, 32) LUMA(ROW, 4, 64, 64) \
  LUMA(ROW, 5, 8, 4) LUMA(ROW, 6, 4, 8) LUMA(ROW, 7, 16, 8) LUMA(ROW, 8, 8, 16) LUMA(ROW, 9, 32, 16) \
  LUMA(ROW, 10, 16, 32) LUMA(ROW, 11, 64, 32) LUMA(ROW, 12, 32, 64)

// Bi-prediction averages (luma record and the chroma record of the same block size) and conversions.
#define H265E_ADDAVG_AVX2_ROW(ROW, W, H, ENTRY) \
  ROW(AddAvg##W##x##H##_Avx2, kFlagAvx2, ENTRY.AddAvg, W, H, avx2, AverageIntermediates<W, H>)
#define H265E_P2S_AVX2_ROW(ROW, W, H, ENTRY) \
  ROW(PixelToShort##W##x##H##_Avx2, kFlagAvx2, ENTRY.PixelToShort, W, H, avx2, ConvertToIntermediates<W, H>)
#define H265E_AVERAGE_ROWS(ROW) \
  H265E_ADDAVG_AVX2_ROW(ROW, 8, 4, prim.LumaPu[5]) H265E_ADDAVG_AVX2_ROW(ROW, 8, 4, prim.ChromaPu[7]) \
  H265E_ADDAVG_AVX2_ROW(ROW, 8, 8, prim.LumaPu[1]) H265E_ADDAVG_AVX2_ROW(ROW, 8, 8, prim.ChromaPu[2]) \
  H265E_ADDAVG_AVX2_ROW(ROW, 8, 16, prim.LumaPu[8]) H265E_ADDAVG_AVX2_ROW(ROW, 8, 16, prim.ChromaPu[10]) \
  H265E_ADDAVG_AVX2_ROW(ROW, 16, 8, prim.LumaPu[7]) H265E_ADDAVG_AVX2_ROW(ROW, 16, 8, prim.ChromaPu[9]) \
  H265E_ADDAVG_AVX2_ROW(ROW, 16, 16, prim.LumaPu[2]) H265E_ADDAVG_AVX2_ROW(ROW, 16, 16, prim.ChromaPu[3]) \
  H265E_ADDAVG_AVX2_ROW(ROW, 16, 32, prim.LumaPu[10]) H265E_ADDAVG_AVX2_ROW(ROW, 16, 32, prim.ChromaPu[12]) \
  H265E_ADDAVG_AVX2_ROW(ROW, 32, 16, prim.LumaPu[9]) H265E_ADDAVG_AVX2_ROW(ROW, 32, 16, prim.ChromaPu[11]) \
  H265E_ADDAVG_AVX2_ROW(ROW, 32, 32, prim.LumaPu[3]) H265E_ADDAVG_AVX2_ROW(ROW, 32, 32, prim.ChromaPu[4]) \
  H265E_ADDAVG_AVX2_ROW(ROW, 32, 64, prim.LumaPu[12]) H265E_ADDAVG_AVX2_ROW(ROW, 64, 32, prim.LumaPu[11]) \
  H265E_ADDAVG_AVX2_ROW(ROW, 64, 64, prim.LumaPu[4]) \
  H265E_P2S_AVX2_ROW(ROW, 16, 16, prim.LumaPu[2]) H265E_P2S_AVX2_ROW(ROW, 16, 16, prim.ChromaPu[3]) \
  H265E_P2S_AVX2_ROW(ROW, 32, 32, prim.LumaPu[3]) H265E_P2S_AVX2_ROW(ROW, 32, 32, prim.ChromaPu[4]) \
  H265E_P2S_AVX2_ROW(ROW, 16, 8, prim.LumaPu[7]) H265E_P2S_AVX2_ROW(ROW, 16, 8, prim.ChromaPu[9]) \
  H265E_P2S_AVX2_ROW(ROW, 32, 16, prim.LumaPu[9]) H265E_P2S_AVX2_ROW(ROW, 32, 16, prim.ChromaPu[11]) \
  H265E_P2S_AVX2_ROW(ROW, 16, 32, prim.LumaPu[10]) H265E_P2S_AVX2_ROW(ROW, 16, 32, prim.ChromaPu[12]) \
  H265E_P2S_AVX2_ROW(ROW, 64, 64, prim.LumaPu[4]) H265E_P2S_AVX2_ROW(ROW, 64, 32, prim.LumaPu[11]) \
  H265E_P2S_AVX2_ROW(ROW, 32, 64, prim.LumaPu[12])

// Intra prediction by block size (CU record) and mode: planar, DC, the neighbour smoothing and each
// angular mode, baseline and with SSSE3 pair multiplies (stored under SSE4.1).
#define H265E_INTRA_MODE_ROW(M, ROW, C, N, SUFFIX, FLAG, ISA) \
  ROW(IntraAngular##N##x##N##Mode##M##_##SUFFIX, FLAG, prim.LumaCu[C].IntraPred[M], N, N, ISA, IntraAngular<N, M>)
#define H265E_INTRA_MODES_BUT_26(X, ...) \
  H265E_FRACTIONAL_MODES(X, __VA_ARGS__) X(2, __VA_ARGS__) X(10, __VA_ARGS__) X(18, __VA_ARGS__)
#define H265E_INTRA_FILTER_ROWS(ROW) \
  ROW(IntraFilter4x4_Sse4, kFlagSse4, prim.LumaCu[0].IntraFilter, 4, 4, sse41, IntraFilter<4>) \
  ROW(IntraFilter8x8_Sse4, kFlagSse4, prim.LumaCu[1].IntraFilter, 8, 8, sse41, IntraFilter<8>) \
  ROW(IntraFilter16x16_Sse4, kFlagSse4, prim.LumaCu[2].IntraFilter, 16, 16, sse41, IntraFilter<16>) \
  ROW(IntraFilter32x32_Sse4, kFlagSse4, prim.LumaCu[3].IntraFilter, 32, 32, sse41, IntraFilter<32>)
#define H265E_INTRA_DC_ROW(ROW, C, N) \
  ROW(IntraDc##N##x##N##_Sse2, kFlagSse2, prim.LumaCu[C].IntraPred[1], N, N, sse2, IntraDc<N>)
#define H265E_INTRA_PLANAR_ROW(ROW, C, N) \
  ROW(IntraPlanar##N##x##N##_Sse2, kFlagSse2, prim.LumaCu[C].IntraPred[0], N, N, sse2, IntraPlanar<N>)
// The pair multiplies pay off from 8x8 on and only where a row interpolates: a 4x4 block and the modes of
// whole-sample rows (2, 10, 18, 26, 34: copies) keep their baseline forms. The 32x32 DC block (a fill)
// and mode 26 from 8x8 on (row copies) are as fast in portable code.
#define H265E_FRACTIONAL_MODES(X, ...) \
  H265E_SPLIT_REF_PAIRED_MODES(X, __VA_ARGS__) X(19, __VA_ARGS__) X(20, __VA_ARGS__) X(21, __VA_ARGS__) \
  X(22, __VA_ARGS__) X(23, __VA_ARGS__) X(24, __VA_ARGS__) X(25, __VA_ARGS__) X(27, __VA_ARGS__) \
  X(28, __VA_ARGS__) X(29, __VA_ARGS__) X(30, __VA_ARGS__) X(31, __VA_ARGS__) X(32, __VA_ARGS__) X(33, __VA_ARGS__)
#define H265E_INTRA_ROWS(ROW) \
  H265E_INTRA_DC_ROW(ROW, 0, 4) H265E_INTRA_DC_ROW(ROW, 1, 8) H265E_INTRA_DC_ROW(ROW, 2, 16) \
  H265E_INTRA_FILTER_ROWS(ROW) \
  H265E_INTRA_PLANAR_ROW(ROW, 0, 4) H265E_INTRA_PLANAR_ROW(ROW, 1, 8) H265E_INTRA_PLANAR_ROW(ROW, 2, 16) \
  H265E_INTRA_PLANAR_ROW(ROW, 3, 32) \
  H265E_INTRA_MODES_BUT_26(H265E_INTRA_MODE_ROW, ROW, 0, 4, Sse2, kFlagSse2, sse2) \
  H265E_INTRA_MODE_ROW(26, ROW, 0, 4, Sse2, kFlagSse2, sse2) \
  H265E_FRACTIONAL_MODES(H265E_INTRA_MODE_ROW, ROW, 1, 8, Sse4, kFlagSse4, ssse3) \
  H265E_FRACTIONAL_MODES(H265E_INTRA_MODE_ROW, ROW, 2, 16, Sse4, kFlagSse4, ssse3) \
  H265E_FRACTIONAL_MODES(H265E_INTRA_MODE_ROW, ROW, 3, 32, Sse4, kFlagSse4, ssse3)

// AVX2 angular prediction: a 4x4 block in one byte gather and multiply-add; larger blocks two 8- or
// 16-sample lines per 256-bit step.
#define H265E_INTRA_AVX2_ROWS(ROW) \
  ROW(IntraAngular4x4Mode3_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[3], 4, 4, avx2, IntraAngular<4, 3>) \
  ROW(IntraAngular4x4Mode4_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[4], 4, 4, avx2, IntraAngular<4, 4>) \
  ROW(IntraAngular4x4Mode5_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[5], 4, 4, avx2, IntraAngular<4, 5>) \
  ROW(IntraAngular4x4Mode6_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[6], 4, 4, avx2, IntraAngular<4, 6>) \
  ROW(IntraAngular4x4Mode7_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[7], 4, 4, avx2, IntraAngular<4, 7>) \
  ROW(IntraAngular4x4Mode8_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[8], 4, 4, avx2, IntraAngular<4, 8>) \
  ROW(IntraAngular4x4Mode9_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[9], 4, 4, avx2, IntraAngular<4, 9>) \
  ROW(IntraAngular4x4Mode11_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[11], 4, 4, avx2, IntraAngular<4, 11>) \
  ROW(IntraAngular4x4Mode12_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[12], 4, 4, avx2, IntraAngular<4, 12>) \
  ROW(IntraAngular4x4Mode13_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[13], 4, 4, avx2, IntraAngular<4, 13>) \
  ROW(IntraAngular4x4Mode14_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[14], 4, 4, avx2, IntraAngular<4, 14>) \
  ROW(IntraAngular4x4Mode15_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[15], 4, 4, avx2, IntraAngular<4, 15>) \
  ROW(IntraAngular4x4Mode16_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[16], 4, 4, avx2, IntraAngular<4, 16>) \
  ROW(IntraAngular4x4Mode17_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[17], 4, 4, avx2, IntraAngular<4, 17>) \
  ROW(IntraAngular4x4Mode19_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[19], 4, 4, avx2, IntraAngular<4, 19>) \
  ROW(IntraAngular4x4Mode20_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[20], 4, 4, avx2, IntraAngular<4, 20>) \
  ROW(IntraAngular4x4Mode21_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[21], 4, 4, avx2, IntraAngular<4, 21>) \
  ROW(IntraAngular4x4Mode22_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[22], 4, 4, avx2, IntraAngular<4, 22>) \
  ROW(IntraAngular4x4Mode23_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[23], 4, 4, avx2, IntraAngular<4, 23>) \
  ROW(IntraAngular4x4Mode24_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[24], 4, 4, avx2, IntraAngular<4, 24>) \
  ROW(IntraAngular4x4Mode25_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[25], 4, 4, avx2, IntraAngular<4, 25>) \
  ROW(IntraAngular4x4Mode27_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[27], 4, 4, avx2, IntraAngular<4, 27>) \
  ROW(IntraAngular4x4Mode28_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[28], 4, 4, avx2, IntraAngular<4, 28>) \
  ROW(IntraAngular4x4Mode29_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[29], 4, 4, avx2, IntraAngular<4, 29>) \
  ROW(IntraAngular4x4Mode30_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[30], 4, 4, avx2, IntraAngular<4, 30>) \
  ROW(IntraAngular4x4Mode31_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[31], 4, 4, avx2, IntraAngular<4, 31>) \
  ROW(IntraAngular4x4Mode32_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[32], 4, 4, avx2, IntraAngular<4, 32>) \
  ROW(IntraAngular4x4Mode33_Avx2, kFlagAvx2, prim.LumaCu[0].IntraPred[33], 4, 4, avx2, IntraAngular<4, 33>) \
  ROW(IntraAngular8x8Mode3_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[3], 8, 8, avx2, IntraAngular<8, 3>) \
  ROW(IntraAngular8x8Mode4_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[4], 8, 8, avx2, IntraAngular<8, 4>) \
  ROW(IntraAngular8x8Mode5_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[5], 8, 8, avx2, IntraAngular<8, 5>) \
  ROW(IntraAngular8x8Mode6_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[6], 8, 8, avx2, IntraAngular<8, 6>) \
  ROW(IntraAngular8x8Mode7_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[7], 8, 8, avx2, IntraAngular<8, 7>) \
  ROW(IntraAngular8x8Mode8_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[8], 8, 8, avx2, IntraAngular<8, 8>) \
  ROW(IntraAngular8x8Mode9_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[9], 8, 8, avx2, IntraAngular<8, 9>) \
  ROW(IntraAngular8x8Mode11_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[11], 8, 8, avx2, IntraAngular<8, 11>) \
  ROW(IntraAngular8x8Mode12_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[12], 8, 8, avx2, IntraAngular<8, 12>) \
  ROW(IntraAngular8x8Mode17_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[17], 8, 8, avx2, IntraAngular<8, 17>) \
  ROW(IntraAngular8x8Mode20_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[20], 8, 8, avx2, IntraAngular<8, 20>) \
  ROW(IntraAngular8x8Mode22_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[22], 8, 8, avx2, IntraAngular<8, 22>) \
  ROW(IntraAngular8x8Mode23_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[23], 8, 8, avx2, IntraAngular<8, 23>) \
  ROW(IntraAngular8x8Mode24_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[24], 8, 8, avx2, IntraAngular<8, 24>) \
  ROW(IntraAngular8x8Mode25_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[25], 8, 8, avx2, IntraAngular<8, 25>) \
  ROW(IntraAngular8x8Mode27_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[27], 8, 8, avx2, IntraAngular<8, 27>) \
  ROW(IntraAngular8x8Mode28_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[28], 8, 8, avx2, IntraAngular<8, 28>) \
  ROW(IntraAngular8x8Mode29_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[29], 8, 8, avx2, IntraAngular<8, 29>) \
  ROW(IntraAngular8x8Mode30_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[30], 8, 8, avx2, IntraAngular<8, 30>) \
  ROW(IntraAngular8x8Mode31_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[31], 8, 8, avx2, IntraAngular<8, 31>) \
  ROW(IntraAngular8x8Mode32_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[32], 8, 8, avx2, IntraAngular<8, 32>) \
  ROW(IntraAngular8x8Mode33_Avx2, kFlagAvx2, prim.LumaCu[1].IntraPred[33], 8, 8, avx2, IntraAngular<8, 33>) \
  ROW(IntraAngular16x16Mode22_Avx2, kFlagAvx2, prim.LumaCu[2].IntraPred[22], 16, 16, avx2, IntraAngular<16, 22>) \
  ROW(IntraAngular16x16Mode23_Avx2, kFlagAvx2, prim.LumaCu[2].IntraPred[23], 16, 16, avx2, IntraAngular<16, 23>) \
  ROW(IntraAngular16x16Mode24_Avx2, kFlagAvx2, prim.LumaCu[2].IntraPred[24], 16, 16, avx2, IntraAngular<16, 24>)

#define H265E_PRED_ROWS(ROW) \
  H265E_INTRA_ROWS(ROW) \
  H265E_INTRA_AVX2_ROWS(ROW) \
  H265E_AVERAGE_ROWS(ROW) \
  H265E_INTERP_TIER_ROWS(ROW, H265E_LUMA_INTERP_BASE_ROWS) H265E_CHROMA_INTERP_BASE_ROWS(ROW) \
  ROW(InterpLumaHv8x8_Sse2, kFlagSse2, prim.LumaPu[1].InterpLumaHv, 8, 8, sse2, InterpLumaHv<8, 8>) \
  H265E_INTERP_TIER_ROWS(ROW, H265E_LUMA_INTERP_SSE4_ROWS) H265E_CHROMA_INTERP_SSE4_ROWS(ROW) \
  H265E_LUMA_INTERP_AVX2_ROWS(ROW, 1, 8, 8) H265E_LUMA_INTERP_AVX2_ROWS(ROW, 5, 8, 4) \
  H265E_LUMA_INTERP_AVX2_ROWS(ROW, 8, 8, 16) H265E_LUMA_INTERP_AVX2_ROWS(ROW, 2, 16, 16) H265E_LUMA_INTERP_AVX2_ROWS(ROW, 3, 32, 32) \
  H265E_LUMA_INTERP_AVX2_ROWS(ROW, 4, 64, 64) H265E_LUMA_INTERP_AVX2_ROWS(ROW, 7, 16, 8) \
  H265E_LUMA_INTERP_AVX2_ROWS(ROW, 9, 32, 16) H265E_LUMA_INTERP_AVX2_ROWS(ROW, 10, 16, 32) \
  H265E_LUMA_INTERP_AVX2_ROWS(ROW, 11, 64, 32) H265E_LUMA_INTERP_AVX2_ROWS(ROW, 12, 32, 64) \
  H265E_LUMA_INTERP_AVX2_PS_ROW(ROW, 3, 32, 32) H265E_LUMA_INTERP_AVX2_PS_ROW(ROW, 4, 64, 64) \
  H265E_LUMA_INTERP_AVX2_PS_ROW(ROW, 9, 32, 16) H265E_LUMA_INTERP_AVX2_PS_ROW(ROW, 11, 64, 32) \
  H265E_LUMA_INTERP_AVX2_PS_ROW(ROW, 12, 32, 64) \
  ROW(InterpLumaVert16x16_Avx2, kFlagAvx2, prim.LumaPu[2].InterpLumaVert, 16, 16, avx2, InterpVertPp<8, 16, 16>) \
  H265E_CHROMA_INTERP_AVX2_ROWS(ROW)

// The split-reference kernels (intra_split_ref.h): a row names the variant, its flags, the mode and size
// index of its entry, N, the instruction set and the kernel. A kernel of two modes has a row for each.
#define H265E_SPLIT_REF_PAIR(M, ROW, C, N) \
  ROW(IntraAngularSplitRef##N##x##N##Mode##M##_Sse4, kFlagSse4, M, C, N, ssse3, IntraAngularSplitRef<N, M>) \
  ROW(IntraAngularSplitRef##N##x##N##Mode##M##_Sse4, kFlagSse4, 36 - M, C, N, ssse3, IntraAngularSplitRef<N, M>)
#define H265E_SPLIT_REF_SINGLE(M, ROW, C, N) \
  ROW(IntraAngularSplitRef##N##x##N##Mode##M##_Sse4, kFlagSse4, M, C, N, ssse3, IntraAngularSplitRef<N, M>)
#define H265E_SPLIT_REF_PAIRED_MODES(X, ...) \
  X(3, __VA_ARGS__) X(4, __VA_ARGS__) X(5, __VA_ARGS__) X(6, __VA_ARGS__) X(7, __VA_ARGS__) X(8, __VA_ARGS__) \
  X(9, __VA_ARGS__) X(11, __VA_ARGS__) X(12, __VA_ARGS__) X(13, __VA_ARGS__) X(14, __VA_ARGS__) \
  X(15, __VA_ARGS__) X(16, __VA_ARGS__) X(17, __VA_ARGS__)
#define H265E_SPLIT_REF_OWN_MODES(X, ...) \
  H265E_SPLIT_REF_PAIRED_MODES(X, __VA_ARGS__) X(10, __VA_ARGS__) X(18, __VA_ARGS__) X(19, __VA_ARGS__) \
  X(20, __VA_ARGS__) X(21, __VA_ARGS__) X(22, __VA_ARGS__) X(23, __VA_ARGS__) X(24, __VA_ARGS__) \
  X(25, __VA_ARGS__) X(26, __VA_ARGS__) X(27, __VA_ARGS__) X(28, __VA_ARGS__) X(29, __VA_ARGS__) \
  X(30, __VA_ARGS__) X(31, __VA_ARGS__) X(32, __VA_ARGS__) X(33, __VA_ARGS__)
#define H265E_SPLIT_REF_COMMON(ROW, C, N) \
  ROW(IntraPlanarSplitRef##N##x##N##_Sse4, kFlagSse4, 0, C, N, ssse3, IntraPlanarSplitRef<N>) \
  ROW(IntraDcSplitRef##N##x##N##_Sse4, kFlagSse4, 1, C, N, ssse3, IntraDcSplitRef<N>) \
  ROW(IntraAngularSplitRef##N##x##N##Mode2_Ssse3, kFlagSsse3, 2, C, N, ssse3, IntraAngularSplitRef<N, 2>) \
  ROW(IntraAngularSplitRef##N##x##N##Mode2_Ssse3, kFlagSsse3, 34, C, N, ssse3, IntraAngularSplitRef<N, 2>)
#define H265E_SPLIT_REF_SMALL(ROW, C, N) \
  H265E_SPLIT_REF_COMMON(ROW, C, N) \
  H265E_SPLIT_REF_PAIRED_MODES(H265E_SPLIT_REF_PAIR, ROW, C, N) \
  H265E_SPLIT_REF_SINGLE(10, ROW, C, N) H265E_SPLIT_REF_SINGLE(18, ROW, C, N) H265E_SPLIT_REF_SINGLE(26, ROW, C, N)
#define H265E_SPLIT_REF_LARGE(ROW, C, N) \
  H265E_SPLIT_REF_COMMON(ROW, C, N) H265E_SPLIT_REF_OWN_MODES(H265E_SPLIT_REF_SINGLE, ROW, C, N)
#define H265E_SPLIT_REF_ROWS(ROW) \
  H265E_SPLIT_REF_SMALL(ROW, 0, 4) H265E_SPLIT_REF_SMALL(ROW, 1, 8) H265E_SPLIT_REF_LARGE(ROW, 2, 16) \
  H265E_SPLIT_REF_LARGE(ROW, 3, 32)

// Averages of the block sizes no record holds (the kernels-only rows): the variant, its flags, its
// portable form, the block width and height, the instruction set and the kernel.
#define H265E_PRED_SPARE_ADDAVG(ROW, W, H) \
  ROW(AddAvg##W##x##H##_Avx2, kFlagAvx2, (&AddAvgC<W, H>), W, H, avx2, AverageIntermediates<W, H>)
#define H265E_PRED_SPARE_ROWS(ROW) \
  H265E_PRED_SPARE_AVERAGE_ROWS(ROW) H265E_PRED_SPARE_INTRA_ROWS(ROW) H265E_COST_SPARE_ROWS(ROW)
// Forms no faster than the ones they would replace: the 4x4 smoothing in one 256-bit step, five 8x8 AVX2
// modes, and the 32x32 diagonals (row copies either way); the 32x32 mode 34 form is stored nowhere.
#define H265E_PRED_SPARE_INTRA_ROWS(ROW) \
  ROW(IntraFilter4x4_Avx2, kFlagAvx2, (&IntraFilterC<4>), 4, 4, avx2, IntraFilter<4>) \
  ROW(IntraAngular8x8Mode13_Avx2, kFlagAvx2, (&IntraAngularC<8>), 8, 8, avx2, IntraAngular<8, 13>) \
  ROW(IntraAngular8x8Mode14_Avx2, kFlagAvx2, (&IntraAngularC<8>), 8, 8, avx2, IntraAngular<8, 14>) \
  ROW(IntraAngular8x8Mode15_Avx2, kFlagAvx2, (&IntraAngularC<8>), 8, 8, avx2, IntraAngular<8, 15>) \
  ROW(IntraAngular8x8Mode16_Avx2, kFlagAvx2, (&IntraAngularC<8>), 8, 8, avx2, IntraAngular<8, 16>) \
  ROW(IntraAngular8x8Mode21_Avx2, kFlagAvx2, (&IntraAngularC<8>), 8, 8, avx2, IntraAngular<8, 21>) \
  ROW(IntraAngular32x32Mode2_Avx2, kFlagAvx2, (&IntraAngularC<32>), 32, 32, avx2, IntraAngular<32, 2>) \
  ROW(IntraAngular32x32Mode34_Avx2, kFlagAvx2, (&IntraAngularC<32>), 32, 32, avx2, IntraAngular<32, 34>)
#define H265E_PRED_SPARE_AVERAGE_ROWS(ROW) \
  H265E_PRED_SPARE_ADDAVG(ROW, 8, 12) H265E_PRED_SPARE_ADDAVG(ROW, 8, 32) H265E_PRED_SPARE_ADDAVG(ROW, 8, 64) \
  H265E_PRED_SPARE_ADDAVG(ROW, 12, 16) H265E_PRED_SPARE_ADDAVG(ROW, 16, 12) H265E_PRED_SPARE_ADDAVG(ROW, 16, 24) \
  H265E_PRED_SPARE_ADDAVG(ROW, 16, 64) H265E_PRED_SPARE_ADDAVG(ROW, 24, 32) H265E_PRED_SPARE_ADDAVG(ROW, 24, 64) \
  H265E_PRED_SPARE_ADDAVG(ROW, 32, 8) H265E_PRED_SPARE_ADDAVG(ROW, 32, 24) H265E_PRED_SPARE_ADDAVG(ROW, 32, 48) \
  H265E_PRED_SPARE_ADDAVG(ROW, 64, 16) H265E_PRED_SPARE_ADDAVG(ROW, 64, 48)
// clang-format on

// The prediction kernels, declared for every instruction set they are compiled for.
#define H265E_DECLARE_PRED_KERNELS(isa)                                                                               \
  namespace isa {                                                                                                     \
  template <int kTaps, int W, int H>                                                                                  \
  void InterpHorzPp(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t idx);       \
  template <int kTaps, int W, int H>                                                                                  \
  void InterpHorzPs(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t idx,        \
                    int32_t row_ext);                                                                                 \
  template <int kTaps, int W, int H>                                                                                  \
  void InterpVertPp(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t idx);       \
  template <int kTaps, int W, int H>                                                                                  \
  void InterpVertPs(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t idx);       \
  template <int kTaps, int W, int H>                                                                                  \
  void InterpVertSp(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t idx);       \
  template <int kTaps, int W, int H>                                                                                  \
  void InterpVertSs(const int16_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t idx);       \
  template <int W, int H>                                                                                             \
  void InterpLumaHv(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t idx_x,      \
                    int32_t idx_y);                                                                                   \
  template <int W, int H>                                                                                             \
  void AverageIntermediates(const int16_t* a, const int16_t* b, uint8_t* dst, ptrdiff_t a_stride, ptrdiff_t b_stride, \
                            ptrdiff_t dst_stride);                                                                    \
  template <int W, int H>                                                                                             \
  void ConvertToIntermediates(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride);          \
  template <int N, int kMode>                                                                                         \
  void IntraAngular(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t mode, int32_t filter);                 \
  template <int N>                                                                                                    \
  void IntraDc(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t mode, int32_t filter);                      \
  template <int N>                                                                                                    \
  void IntraPlanar(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t mode, int32_t filter);                  \
  template <int N>                                                                                                    \
  void IntraFilter(const uint8_t* in, uint8_t* out);                                                                  \
  template <int N, int kMode>                                                                                         \
  void IntraAngularSplitRef(uint8_t* dst, ptrdiff_t stride, const uint8_t* left, const uint8_t* above, int32_t mode,  \
                            int32_t filter);                                                                          \
  template <int N>                                                                                                    \
  void IntraDcSplitRef(uint8_t* dst, ptrdiff_t stride, const uint8_t* left, const uint8_t* above, int32_t mode,       \
                       int32_t filter);                                                                               \
  template <int N>                                                                                                    \
  void IntraPlanarSplitRef(uint8_t* dst, ptrdiff_t stride, const uint8_t* left, const uint8_t* above, int32_t mode,   \
                           int32_t filter);                                                                           \
  }

namespace ovx_h265e {
H265E_DECLARE_PRED_KERNELS(sse2)
H265E_DECLARE_PRED_KERNELS(ssse3)
H265E_DECLARE_PRED_KERNELS(sse41)
H265E_DECLARE_PRED_KERNELS(avx2)
}  // namespace ovx_h265e

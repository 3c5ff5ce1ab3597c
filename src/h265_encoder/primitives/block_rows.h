#pragma once
// The rows of the block kernels (block_kernels.h), in the format of the kernel list that includes them
// (kernel_rows.h): the variant, the flags it needs, its entry, the block the test and the benchmark give
// it, the instruction set of its source and the kernel.
//
// The SAO sign forms read both rows, and read and rewrite the sign line, up to the count rounded up to a
// whole vector (16 or 32 bytes), keeping the bytes past the count; the encoder's bordered copies and its
// 96-byte sign lines leave that room. The quantisers without a signed output keep to their callers' bounds:
// one scale in every entry of the row, add below 2^qbits, a count that is a multiple of 16. The SSIM end
// forms read records 0 to 4 of both rows whatever the count, and add the four windows pairwise, (0 + 2) +
// (1 + 3): for three and four windows the sum may differ from the portable one in its last bits. The
// significance cost of a group may also write the entry after the magnitudes it lists; the flag cost
// loads its eight magnitudes from a 16-byte aligned list.
#include "h265_encoder/primitives/block_kernels.h"

// clang-format off
#define H265E_BLOCK_ROWS(ROW) \
  ROW(SaoDiffW64_Sse4, kFlagSse4, prim.SaoDiffW64, 64, 64, sse41, SaoDiff<64>) \
  ROW(SaoDiff_Sse4, kFlagSse4, prim.SaoDiff, 32, 32, sse41, SaoDiff<32>) \
  ROW(SaoSign_Sse4, kFlagSse4, prim.SaoSign, 64, 1, sse41, SaoSign) \
  ROW(SaoDiffW64_Avx2, kFlagAvx2, prim.SaoDiffW64, 64, 64, avx2, SaoDiff<64>) \
  ROW(SaoDiff_Avx2, kFlagAvx2, prim.SaoDiff, 32, 32, avx2, SaoDiff<32>) \
  ROW(SaoSign_Avx2, kFlagAvx2, prim.SaoSign, 64, 1, avx2, SaoSign) \
  ROW(CalcResidual4x4_Sse2, kFlagSse2, prim.CalcResidual[0], 4, 4, sse2, CalcResidual<4>) \
  ROW(CalcResidual8x8_Sse2, kFlagSse2, prim.CalcResidual[1], 8, 8, sse2, CalcResidual<8>) \
  ROW(CalcResidual16x16_Sse4, kFlagSse4, prim.CalcResidual[2], 16, 16, sse41, CalcResidual<16>) \
  ROW(CalcResidual32x32_Sse4, kFlagSse4, prim.CalcResidual[3], 32, 32, sse41, CalcResidual<32>) \
  ROW(CalcResidual32x32_Avx2, kFlagAvx2, prim.CalcResidual[3], 32, 32, avx2, CalcResidual<32>) \
  ROW(AddResidual4x4_Sse4, kFlagSse4, prim.AddResidual[0], 4, 4, sse41, AddResidual<4, 4>) \
  ROW(AddResidual8x8_Sse4, kFlagSse4, prim.AddResidual[1], 8, 8, sse41, AddResidual<8, 8>) \
  ROW(AddResidual16x16_Sse4, kFlagSse4, prim.AddResidual[2], 16, 16, sse41, AddResidual<16, 16>) \
  ROW(AddResidual32x32_Sse4, kFlagSse4, prim.AddResidual[3], 32, 32, sse41, AddResidual<32, 32>) \
  ROW(AddResidual64x64_Sse4, kFlagSse4, prim.AddResidual[4], 64, 64, sse41, AddResidual<64, 64>) \
  ROW(AddResidual16x16_Avx2, kFlagAvx2, prim.AddResidual[2], 16, 16, avx2, AddResidual<16, 16>) \
  ROW(AddResidual64x64_Avx2, kFlagAvx2, prim.AddResidual[4], 64, 64, avx2, AddResidual<64, 64>) \
  ROW(QuantNoDeltaU_Sse4, kFlagSse4, prim.QuantNoDeltaU, 32, 32, sse41, QuantNoDeltaU) \
  ROW(QuantAbs_Sse4, kFlagSse4, prim.QuantAbs, 32, 32, sse41, QuantAbs) \
  ROW(QuantNoDeltaU_Avx2, kFlagAvx2, prim.QuantNoDeltaU, 32, 32, avx2, QuantNoDeltaU) \
  ROW(CountNonzero4x4_Ssse3, kFlagSsse3, prim.CountNonzero[0], 4, 4, sse2, CountNonzero<4>) \
  ROW(CountNonzero4x4_Ssse3, kFlagSsse3, prim.LumaCu[0].CountNonzero, 4, 4, sse2, CountNonzero<4>) \
  ROW(CountNonzero8x8_Ssse3, kFlagSsse3, prim.CountNonzero[1], 8, 8, sse2, CountNonzero<8>) \
  ROW(CountNonzero8x8_Ssse3, kFlagSsse3, prim.LumaCu[1].CountNonzero, 8, 8, sse2, CountNonzero<8>) \
  ROW(CountNonzero16x16_Ssse3, kFlagSsse3, prim.CountNonzero[2], 16, 16, sse2, CountNonzero<16>) \
  ROW(CountNonzero16x16_Ssse3, kFlagSsse3, prim.LumaCu[2].CountNonzero, 16, 16, sse2, CountNonzero<16>) \
  ROW(CountNonzero32x32_Ssse3, kFlagSsse3, prim.CountNonzero[3], 32, 32, sse2, CountNonzero<32>) \
  ROW(CountNonzero32x32_Ssse3, kFlagSsse3, prim.LumaCu[3].CountNonzero, 32, 32, sse2, CountNonzero<32>) \
  ROW(CountNonzero4x4_Avx2, kFlagAvx2 | kFlagPopcnt, prim.CountNonzero[0], 4, 4, avx2, CountNonzeroBlock<4>) \
  ROW(CountNonzero4x4_Avx2, kFlagAvx2 | kFlagPopcnt, prim.LumaCu[0].CountNonzero, 4, 4, avx2, CountNonzeroBlock<4>) \
  ROW(CountNonzero8x8_Avx2, kFlagAvx2, prim.CountNonzero[1], 8, 8, avx2, CountNonzeroBlock<8>) \
  ROW(CountNonzero8x8_Avx2, kFlagAvx2, prim.LumaCu[1].CountNonzero, 8, 8, avx2, CountNonzeroBlock<8>) \
  ROW(CountNonzero16x16_Avx2, kFlagAvx2, prim.CountNonzero[2], 16, 16, avx2, CountNonzeroBlock<16>) \
  ROW(CountNonzero16x16_Avx2, kFlagAvx2, prim.LumaCu[2].CountNonzero, 16, 16, avx2, CountNonzeroBlock<16>) \
  ROW(CountNonzero32x32_Avx2, kFlagAvx2, prim.CountNonzero[3], 32, 32, avx2, CountNonzeroBlock<32>) \
  ROW(CountNonzero32x32_Avx2, kFlagAvx2, prim.LumaCu[3].CountNonzero, 32, 32, avx2, CountNonzeroBlock<32>) \
  ROW(SsimCore4x4x2_Sse2, kFlagSse2, prim.SsimCore4x4x2, 8, 4, sse2, SsimCore4x4x2) \
  ROW(SsimEnd4_Sse2, kFlagSse2, prim.SsimEnd4, 4, 1, sse2, SsimEnd4) \
  ROW(SsimCore4x4x2_Avx, kFlagAvx, prim.SsimCore4x4x2, 8, 4, avx, SsimCore4x4x2) \
  ROW(SsimEnd4_Avx, kFlagAvx, prim.SsimEnd4, 4, 1, avx, SsimEnd4) \
  ROW(Var16x16_Avx, kFlagAvx, var.Var[kP16x16], 16, 16, avx, Var<16>) \
  ROW(Var8x8_Avx, kFlagAvx, var.Var[kP8x8], 8, 8, avx, Var<8>) \
  ROW(Var4x4_Avx, kFlagAvx, var.Var[kP4x4], 4, 4, avx, Var<4>) \
  ROW(CopySs16x16_Avx, kFlagAvx, prim.CopySs[kS16x16], 16, 16, avx, CopySs<16, 16>) \
  ROW(CopySs16x16_Avx, kFlagAvx, prim.LumaCu[2].CopySs, 16, 16, avx, CopySs<16, 16>) \
  ROW(CopySs32x32_Avx, kFlagAvx, prim.CopySs[kS32x32], 32, 32, avx, CopySs<32, 32>) \
  ROW(CopySs32x32_Avx, kFlagAvx, prim.LumaCu[3].CopySs, 32, 32, avx, CopySs<32, 32>) \
  ROW(CopySs64x64_Avx, kFlagAvx, prim.CopySs[kS64x64], 64, 64, avx, CopySs<64, 64>) \
  ROW(CopySs64x64_Avx, kFlagAvx, prim.LumaCu[4].CopySs, 64, 64, avx, CopySs<64, 64>) \
  ROW(CostC1C2Flag4x4_Sse2, kFlagSse2, prim.CostC1C2Flag, 4, 4, sse2, CostC1C2Flag) \
  ROW(ScanPosLast_Sse3, kFlagSse3 | kFlagSse2, prim.ScanPosLast, 32, 32, sse2, ScanPosLast) \
  ROW(CostCoeffNxN4x4_Sse4, kFlagSse4 | kFlagSsse3, prim.CostCoeffNxN, 4, 4, sse41, CostCoeffNxN) \
  ROW(CostCoeffRemain4x4_Sse4, kFlagSse4 | kFlagSsse3, prim.CostCoeffRemain, 4, 4, sse41, CostCoeffRemain)
// clang-format on

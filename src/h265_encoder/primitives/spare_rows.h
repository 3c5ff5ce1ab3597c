#pragma once
// The list of the spare kernels (spare_kernels.h): one row per variant, which no table installs. A row names
// the variant, the flags it needs , its portable form, the block width and height, the
// instruction set its source is compiled for and the kernel in that set's namespace. The list drives the
// spare kernels' table test and their part of the kernel benchmark.
//
// The MMX forms work on the low halves of SSE2 registers, so they need SSE2.
#include "h265_encoder/primitives/block_kernels.h"
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/mode_kernels.h"
#include "h265_encoder/primitives/spare_kernels.h"

// clang-format off
#define H265E_SPARE_ROWS(ROW) \
  ROW(CountNonzero4x4_Sse2, kFlagSse2, CountNonzero4x4_C, 4, 4, sse2, CountNonzero4x4Table) \
  ROW(CountNonzero4x4_Sse42, kFlagSse42 | kFlagPopcnt, CountNonzero4x4_C, 4, 4, sse42, CountNonzero4x4Popcnt) \
  ROW(SubDct4x4_Mmx, kFlagSse2, SubDct4x4_C, 4, 4, sse2, SubDct4x4Half) \
  ROW(AddIdct4x4_Mmx, kFlagSse2, AddIdct4x4_C, 4, 4, sse2, AddIdct<4>) \
  ROW(AddIdct4x4InPlace_Mmx, kFlagSse2, AddIdct4x4InPlace_C, 4, 4, sse2, AddIdct4x4InPlace) \
  ROW(AddIdct8x8_Sse2, kFlagSse2, AddIdct8x8_C, 8, 8, sse2, AddIdct<8>) \
  ROW(QuantDc2x2_Mmx2, kFlagSse2, QuantDc2x2_C, 2, 2, sse2, QuantDc2x2) \
  ROW(QuantDcCount2x2_Mmx2, kFlagSse2, QuantDcCount2x2_C, 2, 2, sse2, QuantDcCount2x2) \
  ROW(CoeffMul4x4_Sse2, kFlagSse2, CoeffMul4x4_C, 4, 4, sse2, CoeffMul<4>) \
  ROW(CoeffMul8x8_Sse2, kFlagSse2, CoeffMul8x8_C, 8, 8, sse2, CoeffMul<8>) \
  ROW(DcHadamard4x4_Sse2, kFlagSse2, DcHadamard4x4_C, 4, 4, sse2, DcHadamard4x4) \
  ROW(DenoiseDct_Sse4, kFlagSsse3 | kFlagSse4, DenoiseDctC<8>, 8, 8, sse41, DenoiseDct) \
  ROW(DenoiseDct_Avx2, kFlagAvx2, DenoiseDctC<16>, 16, 16, avx2, DenoiseDct) \
  ROW(PixelAvg16x64_Avx2, kFlagAvx2, PixelAvgWeight16C<64>, 16, 64, avx2, PixelAvg16Front<64>) \
  ROW(PixelAvg16x12_Avx2, kFlagAvx2, PixelAvgWeight16C<12>, 16, 12, avx2, PixelAvg16Front<12>) \
  ROW(QuantAbs_Avx2, kFlagAvx2, QuantAbs_C, 32, 32, avx2, QuantAbs) \
  ROW(QuantSigned_Sse4, kFlagSse4, Quant_C, 32, 32, sse41, QuantSigned) \
  ROW(QuantSigned_Avx2, kFlagAvx2, Quant_C, 32, 32, avx2, QuantSigned) \
  ROW(DequantShift_Sse2, kFlagSse2, DequantShift_C, 32, 32, sse2, DequantShift) \
  ROW(DequantShift_Avx2, kFlagAvx2, DequantShift_C, 32, 32, avx2, DequantShift) \
  ROW(AddResidual4x8_Sse4, kFlagSse4, AddResidual4x8_C, 4, 8, sse41, AddResidual<4, 8>) \
  ROW(AddResidual8x16_Sse4, kFlagSse4, AddResidual8x16_C, 8, 16, sse41, AddResidual<8, 16>) \
  ROW(AddResidual16x32_Sse4, kFlagSse4, AddResidual16x32_C, 16, 32, sse41, AddResidual<16, 32>) \
  ROW(AddResidual16x32_Avx2, kFlagAvx2, AddResidual16x32_C, 16, 32, avx2, AddResidual<16, 32>) \
  ROW(AddResidual32x64_Sse4, kFlagSse4, AddResidual32x64_C, 32, 64, sse41, AddResidual<32, 64>) \
  ROW(Var16x16_Mmx2, kFlagSse2, Var16x16_C, 16, 16, sse2, VarHalves<16>) \
  ROW(Var8x8_Mmx2, kFlagSse2, Var8x8_C, 8, 8, sse2, VarHalves<8>) \
  ROW(Var32x32_Sse2, kFlagSse2, Var32x32_C, 32, 32, sse2, VarTiles<32>) \
  ROW(Var64x64_Sse2, kFlagSse2, Var64x64_C, 64, 64, sse2, VarTiles<64>)
// clang-format on

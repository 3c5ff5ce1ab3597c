#pragma once
// The list of the spare kernels (spare_kernels.h): one row per variant, which no table installs. A row names
// the variant, the flags it needs, its portable form, the block width and height, the
// instruction set its source is compiled for and the kernel in that set's namespace. The list drives the
// spare kernels' table test and their part of the kernel benchmark.
//
// The MMX forms work on the low halves of SSE2 registers, so they need SSE2. The block copies of the sizes
// no record holds move exactly their blocks (a 6-byte row in a 4-byte and a 2-byte move). The alternative 4x4
// transforms are the code of the table's transform rows, instantiated there (the forward ones exact for residuals of
// 8-bit video). The three-mode intra costs read exactly the neighbours they use and write nothing but their results;
// the MMX2 slots of the 16-wide ones take the 16-wide SSE2 code.
#include "h265_encoder/primitives/block_kernels.h"
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/mode_kernels.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "h265_encoder/spare/spare_kernels.h"
#include "simd/kernel_rows.h"

// The block copies of the sizes no record holds: the sizes with an SSE2 form only, X(name, width, height,
// ...), and the sizes with an SSE2 and an AVX form, one row a size, X(width, height, SSE2 form, AVX form,
// ...); CopySs the same for 16-bit samples. A row of the list, ROW(name, flags, portable form, width,
// height, set, kernel), is the family's template at that size.
// clang-format off
#define H265E_SPARE_COPY_SSE2_LIST(X, ...) \
  X(Copy2x8_Sse2, 2, 8, __VA_ARGS__) \
  X(Copy2x16_Sse2, 2, 16, __VA_ARGS__) \
  X(Copy4x16_Sse2, 4, 16, __VA_ARGS__) \
  X(Copy4x32_Sse2, 4, 32, __VA_ARGS__) \
  X(Copy6x8_Sse2, 6, 8, __VA_ARGS__) \
  X(Copy6x16_Sse2, 6, 16, __VA_ARGS__) \
  X(Copy8x2_Sse2, 8, 2, __VA_ARGS__) \
  X(Copy8x6_Sse2, 8, 6, __VA_ARGS__) \
  X(Copy8x12_Sse2, 8, 12, __VA_ARGS__) \
  X(Copy8x32_Sse2, 8, 32, __VA_ARGS__) \
  X(Copy8x64_Sse2, 8, 64, __VA_ARGS__) \
  X(Copy12x16_Sse2, 12, 16, __VA_ARGS__) \
  X(Copy12x32_Sse2, 12, 32, __VA_ARGS__) \
  X(Copy16x4_Sse2, 16, 4, __VA_ARGS__) \
  X(Copy16x24_Sse2, 16, 24, __VA_ARGS__) \
  X(Copy16x64_Sse2, 16, 64, __VA_ARGS__) \
  X(Copy24x32_Sse2, 24, 32, __VA_ARGS__) \
  X(Copy24x64_Sse2, 24, 64, __VA_ARGS__)
#define H265E_SPARE_COPY_TABLE(X, ...) \
  X(32, 8, Copy32x8_Sse2, Copy32x8_Avx, __VA_ARGS__) \
  X(32, 24, Copy32x24_Sse2, Copy32x24_Avx, __VA_ARGS__) \
  X(32, 48, Copy32x48_Sse2, Copy32x48_Avx, __VA_ARGS__) \
  X(48, 64, Copy48x64_Sse2, Copy48x64_Avx, __VA_ARGS__) \
  X(64, 16, Copy64x16_Sse2, Copy64x16_Avx, __VA_ARGS__)
#define H265E_SPARE_COPY_SS_SSE2_LIST(X, ...) \
  X(CopySs4x8_Sse2, 4, 8, __VA_ARGS__) \
  X(CopySs4x16_Sse2, 4, 16, __VA_ARGS__) \
  X(CopySs4x32_Sse2, 4, 32, __VA_ARGS__) \
  X(CopySs6x8_Sse2, 6, 8, __VA_ARGS__) \
  X(CopySs6x16_Sse2, 6, 16, __VA_ARGS__) \
  X(CopySs8x2_Sse2, 8, 2, __VA_ARGS__) \
  X(CopySs8x4_Sse2, 8, 4, __VA_ARGS__) \
  X(CopySs8x6_Sse2, 8, 6, __VA_ARGS__) \
  X(CopySs8x12_Sse2, 8, 12, __VA_ARGS__) \
  X(CopySs8x16_Sse2, 8, 16, __VA_ARGS__) \
  X(CopySs8x32_Sse2, 8, 32, __VA_ARGS__) \
  X(CopySs8x64_Sse2, 8, 64, __VA_ARGS__) \
  X(CopySs12x16_Sse2, 12, 16, __VA_ARGS__) \
  X(CopySs12x32_Sse2, 12, 32, __VA_ARGS__)
#define H265E_SPARE_COPY_SS_TABLE(X, ...) \
  X(16, 4, CopySs16x4_Sse2, CopySs16x4_Avx, __VA_ARGS__) \
  X(16, 8, CopySs16x8_Sse2, CopySs16x8_Avx, __VA_ARGS__) \
  X(16, 12, CopySs16x12_Sse2, CopySs16x12_Avx, __VA_ARGS__) \
  X(16, 24, CopySs16x24_Sse2, CopySs16x24_Avx, __VA_ARGS__) \
  X(16, 32, CopySs16x32_Sse2, CopySs16x32_Avx, __VA_ARGS__) \
  X(16, 64, CopySs16x64_Sse2, CopySs16x64_Avx, __VA_ARGS__) \
  X(24, 32, CopySs24x32_Sse2, CopySs24x32_Avx, __VA_ARGS__) \
  X(24, 64, CopySs24x64_Sse2, CopySs24x64_Avx, __VA_ARGS__) \
  X(32, 8, CopySs32x8_Sse2, CopySs32x8_Avx, __VA_ARGS__) \
  X(32, 16, CopySs32x16_Sse2, CopySs32x16_Avx, __VA_ARGS__) \
  X(32, 24, CopySs32x24_Sse2, CopySs32x24_Avx, __VA_ARGS__) \
  X(32, 48, CopySs32x48_Sse2, CopySs32x48_Avx, __VA_ARGS__) \
  X(32, 64, CopySs32x64_Sse2, CopySs32x64_Avx, __VA_ARGS__) \
  X(48, 64, CopySs48x64_Sse2, CopySs48x64_Avx, __VA_ARGS__) \
  X(64, 16, CopySs64x16_Sse2, CopySs64x16_Avx, __VA_ARGS__) \
  X(64, 32, CopySs64x32_Sse2, CopySs64x32_Avx, __VA_ARGS__) \
  X(64, 48, CopySs64x48_Sse2, CopySs64x48_Avx, __VA_ARGS__)
// clang-format on
#define H265E_SPARE_COPY_ROW(NAME, W, H, FLAGS, ISA, ROW) ROW(NAME, FLAGS, (CopyC<W, H>), W, H, ISA, CopyBlock<W, H>)
#define H265E_SPARE_COPY_SS_ROW(NAME, W, H, FLAGS, ISA, ROW) \
  ROW(NAME, FLAGS, (CopySsC<W, H>), W, H, ISA, CopySsBlock<W, H>)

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
  ROW(PixelAvg16x64_Avx2, kFlagAvx2, PixelAvgWeight16C<64>, 16, 64, avx2, PixelAvgW16<64>) \
  ROW(PixelAvg16x12_Avx2, kFlagAvx2, PixelAvgWeight16C<12>, 16, 12, avx2, PixelAvgW16<12>) \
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
  ROW(Var32x32_Sse2, kFlagSse2, Var32x32_C, 32, 32, sse2, Var<32>) \
  ROW(Var64x64_Sse2, kFlagSse2, Var64x64_C, 64, 64, sse2, Var<64>) \
  ROW(Idct4x4Alt_Sse2, kFlagSse2, Idct4x4_C, 4, 4, sse2, Idct<4>) \
  ROW(Idst4x4Alt_Sse2, kFlagSse2, Idst4x4_C, 4, 4, sse2, Idst4x4) \
  ROW(Idst4x4_Avx2, kFlagAvx2, Idst4x4_C, 4, 4, avx2, Idst4x4) \
  ROW(Dst4x4Alt_Ssse3, kFlagSsse3, Dst4x4_C, 4, 4, ssse3, Dst4x4) \
  ROW(Dst4x4_Avx2, kFlagAvx2, Dst4x4_C, 4, 4, avx2, Dst4x4) \
  ROW(Ssd16x16Alt_Sse2, kFlagSse2, Ssd16x16_C, 16, 16, sse2, Ssd16x16Alt) \
  ROW(Ssd8x8Alt_Sse2, kFlagSse2, Ssd8x8_C, 8, 8, sse2, Ssd8x8Alt) \
  ROW(Ssd16x16_Xop, kFlagAvx | kFlagXop, Ssd16x16_C, 16, 16, xop, SsdHaddq<16>) \
  ROW(Ssd8x8_Xop, kFlagAvx | kFlagXop, Ssd8x8_C, 8, 8, xop, SsdHaddq<8>) \
  H265E_SPARE_COPY_SSE2_LIST(H265E_SPARE_COPY_ROW, kFlagSse2, sse2, ROW) \
  H265E_SPARE_COPY_TABLE(OVX_COLUMN_1_OF_2, H265E_SPARE_COPY_ROW, kFlagSse2, sse2, ROW) \
  H265E_SPARE_COPY_TABLE(OVX_COLUMN_2_OF_2, H265E_SPARE_COPY_ROW, kFlagAvx, avx, ROW) \
  H265E_SPARE_COPY_SS_SSE2_LIST(H265E_SPARE_COPY_SS_ROW, kFlagSse2, sse2, ROW) \
  H265E_SPARE_COPY_SS_TABLE(OVX_COLUMN_1_OF_2, H265E_SPARE_COPY_SS_ROW, kFlagSse2, sse2, ROW) \
  H265E_SPARE_COPY_SS_TABLE(OVX_COLUMN_2_OF_2, H265E_SPARE_COPY_SS_ROW, kFlagAvx, avx, ROW) \
  ROW(IntraSadX316x16_Mmx2, kFlagSse2, IntraSadX316x16_C, 16, 16, sse2, IntraSadX3Single<16, false>) \
  ROW(IntraSadX316x16_Sse2, kFlagSse2, IntraSadX316x16_C, 16, 16, sse2, IntraSadX3Single<16, false>) \
  ROW(IntraSadX316x16_Ssse3, kFlagSsse3, IntraSadX316x16_C, 16, 16, ssse3, IntraSadX3Single<16, false>) \
  ROW(IntraSadX316x16_Avx2, kFlagAvx2, IntraSadX316x16_C, 16, 16, avx2, IntraSadX3Single<16, false>) \
  ROW(IntraSadX34x4_Mmx2, kFlagSse2, IntraSadX34x4_C, 4, 4, sse2, IntraSadX3Single<4, false>) \
  ROW(IntraSadX3Edge8x8_Mmx2, kFlagSse2, IntraSadX3Edge8x8_C, 8, 8, sse2, IntraSadX3Single<8, true>) \
  ROW(IntraSadX38x8_Avx2, kFlagAvx2, IntraSadX38x8_C, 8, 8, avx2, IntraSadX3Quad8x8) \
  ROW(IntraSatdX34x4_Mmx2, kFlagSse2, IntraSatdX34x4_C, 4, 4, sse2, IntraSatdX3Single<4>) \
  ROW(IntraSatdX34x4_Ssse3, kFlagSsse3, IntraSatdX34x4_C, 4, 4, ssse3, IntraSatdX3Single<4>) \
  ROW(IntraSatdX3Core4x4_Mmx2, kFlagSse2, IntraSatdX3Core4x4_C, 4, 4, sse2, IntraSatdX3Core4x4) \
  ROW(IntraSatdX316x16_Mmx2, kFlagSse2, IntraSatdX316x16_C, 16, 16, sse2, IntraSatdX3Single<16>) \
  ROW(IntraSatdX316x16_Ssse3, kFlagSsse3, IntraSatdX316x16_C, 16, 16, ssse3, IntraSatdX3Single<16>)
// clang-format on

#pragma once
// The list of the kernel variants: one row per variant, which no table of the encoder installs. A row names
// the variant, the feature flags it needs, its portable form and the block width and height. The list
// drives the variants' table test and their part of the kernel benchmark.
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/mode_kernels.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/spare/hadamard_variants.h"
#include "h265_encoder/spare/sad_multi_variants.h"
#include "h265_encoder/spare/sad_variants.h"
#include "h265_encoder/spare/spare_kernels.h"
#include "h265_encoder/spare/transform_variants.h"
#include "h265_encoder/spare/transpose_variants.h"

// clang-format off
#define H265E_VARIANT_SAD_ROWS(ROW) \
  ROW(Sad32x8_Avx2, kFlagAvx2, (SadVariantC<32, 8>), 32, 8) \
  ROW(Sad32x24_Avx2, kFlagAvx2, (SadVariantC<32, 24>), 32, 24) \
  ROW(Sad48x64_Avx2, kFlagAvx2, (SadVariantC<48, 64>), 48, 64) \
  ROW(Sad64x16_Avx2, kFlagAvx2, (SadVariantC<64, 16>), 64, 16) \
  ROW(Sad64x48_Avx2, kFlagAvx2, (SadVariantC<64, 48>), 64, 48) \
  ROW(Sad8x8_Avx2, kFlagAvx2, Sad8x8_C, 8, 8) \
  ROW(Sad4x8_Avx2, kFlagAvx2, Sad4x8_C, 4, 8)
// Multi-candidate rows: name, flags, portable form, width, height, candidates.
#define H265E_VARIANT_SADX_ROWS(ROW) \
  ROW(SadX316x16_Sse3, kFlagSse3, (SadX3C<16, 16>), 16, 16, 3) \
  ROW(SadX316x8_Sse3, kFlagSse3, (SadX3C<16, 8>), 16, 8, 3) \
  ROW(SadX416x16_Sse3, kFlagSse3, (SadX4C<16, 16>), 16, 16, 4) \
  ROW(SadX416x8_Sse3, kFlagSse3, (SadX4C<16, 8>), 16, 8, 4) \
  ROW(SadX416x12_Avx2, kFlagAvx2, (CostX4C<16, 12, &SadVariantC<16, 12>>), 16, 12, 4) \
  ROW(SadX432x24_Avx2, kFlagAvx2, (CostX4C<32, 24, &SadVariantC<32, 24>>), 32, 24, 4) \
  ROW(SadX432x8_Avx2, kFlagAvx2, (CostX4C<32, 8, &SadVariantC<32, 8>>), 32, 8, 4) \
  ROW(SadX38x16_Avx, kFlagAvx, (SadX3C<8, 16>), 8, 16, 3) \
  ROW(SadX38x8_Avx, kFlagAvx, (SadX3C<8, 8>), 8, 8, 3) \
  ROW(SadX38x4_Avx, kFlagAvx, (SadX3C<8, 4>), 8, 4, 3) \
  ROW(SadX48x8_Avx, kFlagAvx, (SadX4C<8, 8>), 8, 8, 4)
// Hadamard cost rows: name, flags, portable form, width, height. The sizes of each form are the lists of
// hadamard_variants.h. The XOP rows need the XOP bit of SpareKernelFlags.
#define H265E_VARIANT_SA8D_ROW(NAME, W, H, FLAGS, ROW) ROW(NAME, FLAGS, (Sa8dVariantC<W, H>), W, H)
#define H265E_VARIANT_SATD_ROW(NAME, W, H, FLAGS, ROW) ROW(NAME, FLAGS, (SatdC<W, H>), W, H)
#define H265E_VARIANT_HADAMARD_ROWS(ROW) \
  H265E_SA8D_SSE2_LIST(H265E_VARIANT_SA8D_ROW, kFlagSse2, ROW) \
  H265E_SA8D_SSSE3_UNPACK_LIST(H265E_VARIANT_SA8D_ROW, kFlagSsse3, ROW) \
  H265E_SA8D_SSSE3_LIST(H265E_VARIANT_SA8D_ROW, kFlagSsse3, ROW) \
  H265E_SA8D_SSE4_LIST(H265E_VARIANT_SA8D_ROW, kFlagSse4, ROW) \
  H265E_SA8D_AVX_LIST(H265E_VARIANT_SA8D_ROW, kFlagAvx, ROW) \
  H265E_SA8D_XOP_LIST(H265E_VARIANT_SA8D_ROW, kFlagAvx | kFlagXop, ROW) \
  H265E_SA8D_AVX2_LIST(H265E_VARIANT_SA8D_ROW, kFlagAvx2, ROW) \
  ROW(Sa8dCore16x16_Avx2, kFlagAvx2, (Sa8dVariantC<16, 16>), 16, 16) \
  H265E_SATD_SSSE3_UNPACK_LIST(H265E_VARIANT_SATD_ROW, kFlagSsse3, ROW) \
  H265E_SATD_XOP_LIST(H265E_VARIANT_SATD_ROW, kFlagAvx | kFlagXop, ROW)
// 4x4 transform rows: name, flags, portable form, coefficients read. The DC form reads one value per 4x4
// block of its 16x16 block.
#define H265E_VARIANT_ADDIDCT_ROWS(ROW) \
  ROW(AddIdct4x4_Sse2, kFlagSse2, AddIdctSat4x4_C, 4, 16) \
  ROW(AddIdctDc16x16_Sse2, kFlagSse2, AddIdctDcSat16x16_C, 16, 16) \
  ROW(AddIdct4x4_Avx2, kFlagAvx2, AddIdctSat4x4_C, 4, 16) \
  ROW(AddIdct8x8_Avx2, kFlagAvx2, AddIdctSat8x8_C, 8, 64)
#define H265E_VARIANT_ADDIDCT_INPLACE_ROWS(ROW) \
  ROW(AddIdctInPlace4x4_Sse2, kFlagSse2, AddIdctSatInPlace4x4_C, 4, 16) \
  ROW(AddIdctInPlace4x4_Avx2, kFlagAvx2, AddIdctSatInPlace4x4_C, 4, 16) \
  ROW(AddIdctInPlace8x8_Avx2, kFlagAvx2, AddIdctSatInPlace8x8_C, 8, 64)
#define H265E_VARIANT_SUBDCT_ROWS(ROW) \
  ROW(SubDct4x4_Avx2, kFlagAvx2, SubDct4x4_C, 4, 16) \
  ROW(SubDct8x8_Avx2, kFlagAvx2, SubDct8x8_C, 8, 64)
// Transpose rows: name, flags, portable form, block size.
#define H265E_VARIANT_TRANSPOSE_ROWS(ROW) \
  ROW(Transpose4x4_Sse2, kFlagSse2, TransposeVariantC<4>, 4) \
  ROW(Transpose8x8_Sse2, kFlagSse2, TransposeVariantC<8>, 8) \
  ROW(Transpose16x16_Sse2, kFlagSse2, TransposeVariantC<16>, 16) \
  ROW(Transpose32x32_Sse2, kFlagSse2, TransposeVariantC<32>, 32) \
  ROW(Transpose64x64_Sse2, kFlagSse2, TransposeVariantC<64>, 64)
// clang-format on

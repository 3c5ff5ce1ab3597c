#pragma once
// The list of the kernel variants: one row per variant, which no table of the encoder installs. A row names
// the variant, the feature flags it needs, its portable form and the block width and height. The list
// drives the variants' table test and their part of the kernel benchmark.
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/variants/sad_multi_variants.h"
#include "h265_encoder/variants/sad_variants.h"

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
// clang-format on

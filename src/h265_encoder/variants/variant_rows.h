#pragma once
// The list of the kernel variants: one row per variant, which no table of the encoder installs. A row names
// the variant, the feature flags it needs, its portable form and the block width and height. The list
// drives the variants' table test and their part of the kernel benchmark.
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/primitives.h"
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
// clang-format on

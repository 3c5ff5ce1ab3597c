#pragma once
// Averages of two 8-bit predictions in the forms that no table of the encoder installs: the per-size
// bi-prediction entries, which take the plain rounded mean at the weight 32 and the weighted mean at any
// other, the row-pair bodies they continue in, the AVX2 weighted bodies of 32 and 64 pixels, and the
// two-source averages over one shared source stride with their cache-line and per-alignment dispatchers.
//
// The forms named Mmx2 work on the low half of an SSE2 register (8 bytes a piece), so they leave no MMX
// state behind. Every form reads and writes exactly the bytes of its block's rows, except where a row of
// the lists below names a wider read.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/spare/average_variants.h"
#include "simd/average_split.h"
#include "simd/kernel_rows.h"

// Per-size entries: name, flags, namespace, width, height, the plain body for a second prediction on a
// 16-byte boundary, the plain body for any other, and the weighted body (in the entry's namespace). The
// plain bodies live in sse2. An entry of 16 pixels or more with an aligned plain body stores with aligned
// 16-byte stores: its destination rows lie on 16-byte boundaries.
// clang-format off
#define H265E_VARIANT_PIXEL_AVG_ROWS(ROW) \
  ROW(PixelAvg4x16_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 4, 16, PixelAvgCoreW4_Mmx2, PixelAvgCoreW4_Mmx2, PixelAvgWeightCoreW4_Mmx2) \
  ROW(PixelAvg4x8_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 4, 8, PixelAvgCoreW4_Mmx2, PixelAvgCoreW4_Mmx2, PixelAvgWeightCoreW4_Mmx2) \
  ROW(PixelAvg4x4_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 4, 4, PixelAvgCoreW4_Mmx2, PixelAvgCoreW4_Mmx2, PixelAvgWeightCoreW4_Mmx2) \
  ROW(PixelAvg4x2_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 4, 2, PixelAvgCoreW4_Mmx2, PixelAvgCoreW4_Mmx2, PixelAvgWeightCoreW4_Mmx2) \
  ROW(PixelAvg8x32_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 8, 32, PixelAvgCoreW8_Mmx2, PixelAvgCoreW8_Mmx2, PixelAvgWeightCoreW8_Mmx2) \
  ROW(PixelAvg8x16_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 8, 16, PixelAvgCoreW8_Mmx2, PixelAvgCoreW8_Mmx2, PixelAvgWeightCoreW8_Mmx2) \
  ROW(PixelAvg8x8_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 8, 8, PixelAvgCoreW8_Mmx2, PixelAvgCoreW8_Mmx2, PixelAvgWeightCoreW8_Mmx2) \
  ROW(PixelAvg8x4_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 8, 4, PixelAvgCoreW8_Mmx2, PixelAvgCoreW8_Mmx2, PixelAvgWeightCoreW8_Mmx2) \
  ROW(PixelAvg12x16_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 12, 16, PixelAvgCoreW12_Mmx2, PixelAvgCoreW12_Mmx2, PixelAvgWeightCoreW12_Mmx2) \
  ROW(PixelAvg16x64_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 16, 64, PixelAvgCoreW16_Mmx2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Mmx2) \
  ROW(PixelAvg16x32_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 16, 32, PixelAvgCoreW16_Mmx2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Mmx2) \
  ROW(PixelAvg16x16_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 16, 16, PixelAvgCoreW16_Mmx2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Mmx2) \
  ROW(PixelAvg16x12_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 16, 12, PixelAvgCoreW16_Mmx2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Mmx2) \
  ROW(PixelAvg16x8_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 16, 8, PixelAvgCoreW16_Mmx2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Mmx2) \
  ROW(PixelAvg16x4_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 16, 4, PixelAvgCoreW16_Mmx2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Mmx2) \
  ROW(PixelAvg24x32_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 24, 32, PixelAvgCoreW24_Mmx2, PixelAvgCoreW24_Mmx2, PixelAvgWeightCoreW24_Mmx2) \
  ROW(PixelAvg32x32_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 32, 32, PixelAvgCoreW32_Mmx2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Mmx2) \
  ROW(PixelAvg32x24_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 32, 24, PixelAvgCoreW32_Mmx2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Mmx2) \
  ROW(PixelAvg32x16_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 32, 16, PixelAvgCoreW32_Mmx2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Mmx2) \
  ROW(PixelAvg32x8_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 32, 8, PixelAvgCoreW32_Mmx2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Mmx2) \
  ROW(PixelAvg48x64_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 48, 64, PixelAvgCoreW48_Mmx2, PixelAvgCoreW48_Mmx2, PixelAvgWeightCoreW48_Mmx2) \
  ROW(PixelAvg64x64_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 64, 64, PixelAvgCoreW64_Mmx2, PixelAvgCoreW64_Mmx2, PixelAvgWeightCoreW64_Mmx2) \
  ROW(PixelAvg64x48_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 64, 48, PixelAvgCoreW64_Mmx2, PixelAvgCoreW64_Mmx2, PixelAvgWeightCoreW64_Mmx2) \
  ROW(PixelAvg64x16_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 64, 16, PixelAvgCoreW64_Mmx2, PixelAvgCoreW64_Mmx2, PixelAvgWeightCoreW64_Mmx2) \
  ROW(PixelAvg8x32_Sse2, kFlagSse2, sse2, 8, 32, PixelAvgCoreW8_Sse2, PixelAvgCoreW8_Sse2, PixelAvgWeightCoreW8_Sse2) \
  ROW(PixelAvg8x16_Sse2, kFlagSse2, sse2, 8, 16, PixelAvgCoreW8_Sse2, PixelAvgCoreW8_Sse2, PixelAvgWeightCoreW8_Sse2) \
  ROW(PixelAvg8x8_Sse2, kFlagSse2, sse2, 8, 8, PixelAvgCoreW8_Sse2, PixelAvgCoreW8_Sse2, PixelAvgWeightCoreW8_Sse2) \
  ROW(PixelAvg8x4_Sse2, kFlagSse2, sse2, 8, 4, PixelAvgCoreW8_Sse2, PixelAvgCoreW8_Sse2, PixelAvgWeightCoreW8_Sse2) \
  ROW(PixelAvg12x16_Sse2, kFlagSse2, sse2, 12, 16, PixelAvgCoreW12_Mmx2, PixelAvgCoreW12_Mmx2, PixelAvgWeightCoreW12_Sse2) \
  ROW(PixelAvg16x64_Sse2, kFlagSse2, sse2, 16, 64, PixelAvgCoreW16_Sse2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Sse2) \
  ROW(PixelAvg16x32_Sse2, kFlagSse2, sse2, 16, 32, PixelAvgCoreW16_Sse2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Sse2) \
  ROW(PixelAvg16x16_Sse2, kFlagSse2, sse2, 16, 16, PixelAvgCoreW16_Sse2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Sse2) \
  ROW(PixelAvg16x12_Sse2, kFlagSse2, sse2, 16, 12, PixelAvgCoreW16_Sse2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Sse2) \
  ROW(PixelAvg16x8_Sse2, kFlagSse2, sse2, 16, 8, PixelAvgCoreW16_Sse2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Sse2) \
  ROW(PixelAvg16x4_Sse2, kFlagSse2, sse2, 16, 4, PixelAvgCoreW16_Sse2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Sse2) \
  ROW(PixelAvg24x32_Sse2, kFlagSse2, sse2, 24, 32, PixelAvgCoreW24_Mmx2, PixelAvgCoreW24_Mmx2, PixelAvgWeightCoreW24_Sse2) \
  ROW(PixelAvg32x64_Sse2, kFlagSse2, sse2, 32, 64, PixelAvgCoreW32_Sse2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Sse2) \
  ROW(PixelAvg32x32_Sse2, kFlagSse2, sse2, 32, 32, PixelAvgCoreW32_Sse2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Sse2) \
  ROW(PixelAvg32x24_Sse2, kFlagSse2, sse2, 32, 24, PixelAvgCoreW32_Sse2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Sse2) \
  ROW(PixelAvg32x16_Sse2, kFlagSse2, sse2, 32, 16, PixelAvgCoreW32_Sse2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Sse2) \
  ROW(PixelAvg32x8_Sse2, kFlagSse2, sse2, 32, 8, PixelAvgCoreW32_Sse2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Sse2) \
  ROW(PixelAvg48x64_Sse2, kFlagSse2, sse2, 48, 64, PixelAvgCoreW48_Sse2, PixelAvgCoreW48_Mmx2, PixelAvgWeightCoreW48_Sse2) \
  ROW(PixelAvg64x64_Sse2, kFlagSse2, sse2, 64, 64, PixelAvgCoreW64_Sse2, PixelAvgCoreW64_Mmx2, PixelAvgWeightCoreW64_Sse2) \
  ROW(PixelAvg64x48_Sse2, kFlagSse2, sse2, 64, 48, PixelAvgCoreW64_Sse2, PixelAvgCoreW64_Mmx2, PixelAvgWeightCoreW64_Sse2) \
  ROW(PixelAvg64x32_Sse2, kFlagSse2, sse2, 64, 32, PixelAvgCoreW64_Sse2, PixelAvgCoreW64_Mmx2, PixelAvgWeightCoreW64_Sse2) \
  ROW(PixelAvg64x16_Sse2, kFlagSse2, sse2, 64, 16, PixelAvgCoreW64_Sse2, PixelAvgCoreW64_Mmx2, PixelAvgWeightCoreW64_Sse2) \
  ROW(PixelAvg4x16_Ssse3, kFlagSsse3, ssse3, 4, 16, PixelAvgCoreW4_Mmx2, PixelAvgCoreW4_Mmx2, PixelAvgWeightCoreW4_Ssse3) \
  ROW(PixelAvg4x8_Ssse3, kFlagSsse3, ssse3, 4, 8, PixelAvgCoreW4_Mmx2, PixelAvgCoreW4_Mmx2, PixelAvgWeightCoreW4_Ssse3) \
  ROW(PixelAvg4x4_Ssse3, kFlagSsse3, ssse3, 4, 4, PixelAvgCoreW4_Mmx2, PixelAvgCoreW4_Mmx2, PixelAvgWeightCoreW4_Ssse3) \
  ROW(PixelAvg4x2_Ssse3, kFlagSsse3, ssse3, 4, 2, PixelAvgCoreW4_Mmx2, PixelAvgCoreW4_Mmx2, PixelAvgWeightCoreW4_Ssse3) \
  ROW(PixelAvg8x32_Ssse3, kFlagSsse3, ssse3, 8, 32, PixelAvgCoreW8_Sse2, PixelAvgCoreW8_Sse2, PixelAvgWeightCoreW8_Ssse3) \
  ROW(PixelAvg8x16_Ssse3, kFlagSsse3, ssse3, 8, 16, PixelAvgCoreW8_Sse2, PixelAvgCoreW8_Sse2, PixelAvgWeightCoreW8_Ssse3) \
  ROW(PixelAvg8x8_Ssse3, kFlagSsse3, ssse3, 8, 8, PixelAvgCoreW8_Sse2, PixelAvgCoreW8_Sse2, PixelAvgWeightCoreW8_Ssse3) \
  ROW(PixelAvg8x4_Ssse3, kFlagSsse3, ssse3, 8, 4, PixelAvgCoreW8_Sse2, PixelAvgCoreW8_Sse2, PixelAvgWeightCoreW8_Ssse3) \
  ROW(PixelAvg12x16_Ssse3, kFlagSsse3, ssse3, 12, 16, PixelAvgCoreW12_Mmx2, PixelAvgCoreW12_Mmx2, PixelAvgWeightCoreW12_Ssse3) \
  ROW(PixelAvg16x64_Ssse3, kFlagSsse3, ssse3, 16, 64, PixelAvgCoreW16_Sse2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Ssse3) \
  ROW(PixelAvg16x32_Ssse3, kFlagSsse3, ssse3, 16, 32, PixelAvgCoreW16_Sse2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Ssse3) \
  ROW(PixelAvg16x16_Ssse3, kFlagSsse3, ssse3, 16, 16, PixelAvgCoreW16_Sse2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Ssse3) \
  ROW(PixelAvg16x12_Ssse3, kFlagSsse3, ssse3, 16, 12, PixelAvgCoreW16_Sse2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Ssse3) \
  ROW(PixelAvg16x8_Ssse3, kFlagSsse3, ssse3, 16, 8, PixelAvgCoreW16_Sse2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Ssse3) \
  ROW(PixelAvg16x4_Ssse3, kFlagSsse3, ssse3, 16, 4, PixelAvgCoreW16_Sse2, PixelAvgCoreW16_Mmx2, PixelAvgWeightCoreW16_Ssse3) \
  ROW(PixelAvg24x32_Ssse3, kFlagSsse3, ssse3, 24, 32, PixelAvgCoreW24_Mmx2, PixelAvgCoreW24_Mmx2, PixelAvgWeightCoreW24_Ssse3) \
  ROW(PixelAvg32x64_Ssse3, kFlagSsse3, ssse3, 32, 64, PixelAvgCoreW32_Sse2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Ssse3) \
  ROW(PixelAvg32x32_Ssse3, kFlagSsse3, ssse3, 32, 32, PixelAvgCoreW32_Sse2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Ssse3) \
  ROW(PixelAvg32x24_Ssse3, kFlagSsse3, ssse3, 32, 24, PixelAvgCoreW32_Sse2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Ssse3) \
  ROW(PixelAvg32x16_Ssse3, kFlagSsse3, ssse3, 32, 16, PixelAvgCoreW32_Sse2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Ssse3) \
  ROW(PixelAvg32x8_Ssse3, kFlagSsse3, ssse3, 32, 8, PixelAvgCoreW32_Sse2, PixelAvgCoreW32_Mmx2, PixelAvgWeightCoreW32_Ssse3) \
  ROW(PixelAvg48x64_Ssse3, kFlagSsse3, ssse3, 48, 64, PixelAvgCoreW48_Sse2, PixelAvgCoreW48_Mmx2, PixelAvgWeightCoreW48_Ssse3) \
  ROW(PixelAvg64x64_Ssse3, kFlagSsse3, ssse3, 64, 64, PixelAvgCoreW64_Sse2, PixelAvgCoreW64_Mmx2, PixelAvgWeightCoreW64_Ssse3) \
  ROW(PixelAvg64x48_Ssse3, kFlagSsse3, ssse3, 64, 48, PixelAvgCoreW64_Sse2, PixelAvgCoreW64_Mmx2, PixelAvgWeightCoreW64_Ssse3) \
  ROW(PixelAvg64x32_Ssse3, kFlagSsse3, ssse3, 64, 32, PixelAvgCoreW64_Sse2, PixelAvgCoreW64_Mmx2, PixelAvgWeightCoreW64_Ssse3) \
  ROW(PixelAvg64x16_Ssse3, kFlagSsse3, ssse3, 64, 16, PixelAvgCoreW64_Sse2, PixelAvgCoreW64_Mmx2, PixelAvgWeightCoreW64_Ssse3)
// The sixteen-wide AVX2 entry over the encoder's block-kernel bodies: name, flags, namespace, width,
// height. Its destination rows lie on 16-byte boundaries.
#define H265E_VARIANT_PIXEL_AVG_AVX2_ROWS(ROW) \
  ROW(PixelAvg16x4_Avx2, kFlagAvx2, avx2, 16, 4)
// Plain row-pair bodies: name, flags, namespace, width, bytes read per row of each source, alignment
// (Any; Src2: the second prediction's rows on 16-byte boundaries; Src2Dst: the destination's too), and the
// body that defines it (MmxBody: 8-byte pieces; Sse2Body: 16-byte pieces, the second prediction as an
// aligned operand, aligned stores; RowHalves8: both rows of a pass in one register; AlignedPieces8: a
// 16-byte piece a row, of which 8 bytes are stored).
#define H265E_VARIANT_PIXEL_AVG_CORE_ROWS(ROW) \
  ROW(PixelAvgCoreW4_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 4, 4, Any, MmxBody<4>) \
  ROW(PixelAvgCoreW8_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 8, 8, Any, MmxBody<8>) \
  ROW(PixelAvgCoreW8_Sse2, kFlagSse2, sse2, 8, 8, Any, RowHalves8) \
  ROW(PixelAvgCoreW8Aligned_Sse2, kFlagSse2, sse2, 8, 16, Src2, AlignedPieces8) \
  ROW(PixelAvgCoreW12_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 12, 12, Any, MmxBody<12>) \
  ROW(PixelAvgCoreW16_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 16, 16, Any, MmxBody<16>) \
  ROW(PixelAvgCoreW24_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 24, 24, Any, MmxBody<24>) \
  ROW(PixelAvgCoreW32_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 32, 32, Any, MmxBody<32>) \
  ROW(PixelAvgCoreW48_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 48, 48, Any, MmxBody<48>) \
  ROW(PixelAvgCoreW64_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 64, 64, Any, MmxBody<64>) \
  ROW(PixelAvgCoreW16_Sse2, kFlagSse2, sse2, 16, 16, Src2Dst, Sse2Body<16>) \
  ROW(PixelAvgCoreW32_Sse2, kFlagSse2, sse2, 32, 32, Src2Dst, Sse2Body<32>) \
  ROW(PixelAvgCoreW48_Sse2, kFlagSse2, sse2, 48, 48, Src2Dst, Sse2Body<48>) \
  ROW(PixelAvgCoreW64_Sse2, kFlagSse2, sse2, 64, 64, Src2Dst, Sse2Body<64>)
// Weighted bodies of 32-byte vectors: name, flags, namespace, width. The destination rows lie on 32-byte
// boundaries.
#define H265E_VARIANT_PIXEL_AVG_WEIGHT_AVX2_ROWS(ROW) \
  ROW(PixelAvgWeightCoreW32_Avx2, kFlagAvx2, avx2, 32) \
  ROW(PixelAvgWeightCoreW64_Avx2, kFlagAvx2, avx2, 64)
// Two-source averages over one source stride: name, flags, namespace, width, the boundary in bytes that
// destination rows lie on (1: any), and the body that defines it (Mmx2Pairs: 8-byte pieces; Sse2Pairs:
// 16-byte pieces, aligned stores; Avx2Pairs32: 32-byte rows; AverageByLine: the plain kernel or the
// row-at-a-time body by the shared line-split rule; RealignDispatch: a realign loop by the sources' offsets).
// The dispatchers give the bytes of their plain kernel for every alignment. PixelAvg2W16Cache64_Ssse3 also
// takes any (odd) height.
#define H265E_VARIANT_PIXEL_AVG2_ROWS(ROW) \
  ROW(PixelAvg2W4_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 4, 1, Mmx2Pairs<4>) \
  ROW(PixelAvg2W8_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 8, 1, Mmx2Pairs<8>) \
  ROW(PixelAvg2W12_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 12, 1, Mmx2Pairs<12>) \
  ROW(PixelAvg2W16_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 16, 1, Mmx2Pairs<16>) \
  ROW(PixelAvg2W20_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 20, 1, Mmx2Pairs<20>) \
  ROW(PixelAvg2W16_Sse2, kFlagSse2, sse2, 16, 16, Sse2Pairs<16>) \
  ROW(PixelAvg2W20_Sse2, kFlagSse2, sse2, 20, 16, Sse2Pairs<20>) \
  ROW(PixelAvg2W32_Avx2, kFlagAvx2, avx2, 32, 32, Avx2Pairs32) \
  ROW(PixelAvg2W8Cache64_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 8, 1, (AverageByLine<8, 64, &PixelAvg2W8_Mmx2, &PixelAvg2W8CacheSplit_Mmx2>)) \
  ROW(PixelAvg2W12Cache64_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 12, 1, (AverageByLine<12, 64, &PixelAvg2W12_Mmx2, &PixelAvg2W12CacheSplitRows>)) \
  ROW(PixelAvg2W16Cache64_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 16, 1, (AverageByLine<16, 64, &PixelAvg2W16_Mmx2, &PixelAvg2W16CacheSplit_Mmx2>)) \
  ROW(PixelAvg2W20Cache64_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 20, 1, (AverageByLine<20, 64, &PixelAvg2W20_Mmx2, &PixelAvg2W20CacheSplit_Mmx2>)) \
  ROW(PixelAvg2W8Cache32_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 8, 1, (AverageByLine<8, 32, &PixelAvg2W8_Mmx2, &PixelAvg2W8CacheSplit_Mmx2>)) \
  ROW(PixelAvg2W12Cache32_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 12, 1, (AverageByLine<12, 32, &PixelAvg2W12_Mmx2, &PixelAvg2W12CacheSplitRows>)) \
  ROW(PixelAvg2W16Cache32_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 16, 1, (AverageByLine<16, 32, &PixelAvg2W16_Mmx2, &PixelAvg2W16CacheSplit_Mmx2>)) \
  ROW(PixelAvg2W20Cache32_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 20, 1, (AverageByLine<20, 32, &PixelAvg2W20_Mmx2, &PixelAvg2W20CacheSplit_Mmx2>)) \
  ROW(PixelAvg2W16Cache64_Sse2, kFlagSse2, sse2, 16, 16, (AverageByLine<16, 64, &PixelAvg2W16_Sse2, &PixelAvg2W16CacheSplit_Mmx2>)) \
  ROW(PixelAvg2W20Cache64_Sse2, kFlagSse2, sse2, 20, 16, (AverageByLine<20, 64, &PixelAvg2W20_Sse2, &PixelAvg2W20CacheSplit_Mmx2>)) \
  ROW(PixelAvg2W16Cache64_Ssse3, kFlagSsse3, ssse3, 16, 16, RealignDispatch)
// clang-format on

namespace ovx_h265e {

// A plain body: the rounded mean (a + b + 1) >> 1 of `height` rows (even, at least 2), two a step.
using PixelAvgCoreFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                                const uint8_t* src2, ptrdiff_t src2_stride, int32_t height);
// (dst, dst stride, first source, source stride, second source, height): the rounded mean of two blocks
// whose rows lie the same stride apart.
using PixelAvg2Fn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride,
                             const uint8_t* src2, int32_t height);

// The portable forms. An entry's result: clamp((a * w + b * (64 - w) + 32) >> 6, 0, 255), which at the
// weight 32 is the rounded mean; every group's weighted body gives it for the weights -63..127.
template <int W, int H>
void PixelAvgVariantC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                      const uint8_t* src2, ptrdiff_t src2_stride, int32_t weight) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int64_t v = (int64_t{src1[y * src1_stride + x]} * weight +
                         int64_t{src2[y * src2_stride + x]} * (64 - int64_t{weight}) + 32) >>
                        6;
      dst[y * dst_stride + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}
template <int W>
void PixelAvgCoreVariantC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src1_stride,
                          const uint8_t* src2, ptrdiff_t src2_stride, int32_t height) {
  for (int32_t y = 0; y < height; ++y)
    for (int x = 0; x < W; ++x)
      dst[y * dst_stride + x] = static_cast<uint8_t>((src1[y * src1_stride + x] + src2[y * src2_stride + x] + 1) >> 1);
}
template <int W>
void PixelAvg2C(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src1, ptrdiff_t src_stride, const uint8_t* src2,
                int32_t height) {
  PixelAvgCoreVariantC<W>(dst, dst_stride, src1, src_stride, src2, src_stride, height);
}

// Whether a cache-line dispatcher of `width` for lines of `line` bytes takes its row-at-a-time body: when
// the plain kernel's row of the first source could reach past the line the row starts in, and the two
// sources are not both on 8-byte boundaries (the shared line-split rule).
static constexpr bool PixelAvg2CacheSplits(int width, uintptr_t line, uintptr_t src1, uintptr_t src2) {
  return ovx::simd::AverageLineSplits(width, line, src1, src2);
}

#define H265E_DECLARE_PIXEL_AVG(name, need, isa, w, h, aligned, any, weighted) \
  OVX_DECLARE_ISA_KERNEL(isa, name, PixelAvgFn)
H265E_VARIANT_PIXEL_AVG_ROWS(H265E_DECLARE_PIXEL_AVG)
#undef H265E_DECLARE_PIXEL_AVG

#define H265E_DECLARE_PIXEL_AVG_CORE(name, need, isa, w, reads, align, body) \
  OVX_DECLARE_ISA_KERNEL(isa, name, PixelAvgCoreFn)
H265E_VARIANT_PIXEL_AVG_CORE_ROWS(H265E_DECLARE_PIXEL_AVG_CORE)
#undef H265E_DECLARE_PIXEL_AVG_CORE

#define H265E_DECLARE_PIXEL_AVG_WEIGHT_AVX2(name, need, isa, w) OVX_DECLARE_ISA_KERNEL(isa, name, PixelAvgWeightCoreFn)
H265E_VARIANT_PIXEL_AVG_WEIGHT_AVX2_ROWS(H265E_DECLARE_PIXEL_AVG_WEIGHT_AVX2)
#undef H265E_DECLARE_PIXEL_AVG_WEIGHT_AVX2

#define H265E_DECLARE_PIXEL_AVG2(name, need, isa, w, dst_align, body) OVX_DECLARE_ISA_KERNEL(isa, name, PixelAvg2Fn)
H265E_VARIANT_PIXEL_AVG2_ROWS(H265E_DECLARE_PIXEL_AVG2)
#undef H265E_DECLARE_PIXEL_AVG2

namespace sse2 {
// The row-at-a-time bodies of the cache-line dispatchers, for any height of 1 or more; each row is read
// with unaligned loads of exactly its width, so no byte before or after the row is touched.
OVX_DECLARE_KERNEL(PixelAvg2W8CacheSplit_Mmx2, PixelAvg2Fn)
OVX_DECLARE_KERNEL(PixelAvg2W16CacheSplit_Mmx2, PixelAvg2Fn)
OVX_DECLARE_KERNEL(PixelAvg2W20CacheSplit_Mmx2, PixelAvg2Fn)
}  // namespace sse2
namespace ssse3 {
// The per-alignment loop for two sources that both start on a 16-byte boundary (no realignment):
// destination row, its stride, each source's row rounded down to 16 bytes (here: the row), the source
// stride (a multiple of 16) and the row count (at least 1), one row a pass.
OVX_DECLARE_KERNEL(PixelAvg2W16AlignLoop_Ssse3, PixelAvg2Fn)
}  // namespace ssse3

#define H265E_DECLARE_PIXEL_AVG_AVX2(name, need, isa, w, h) OVX_DECLARE_ISA_KERNEL(isa, name, PixelAvgFn)
H265E_VARIANT_PIXEL_AVG_AVX2_ROWS(H265E_DECLARE_PIXEL_AVG_AVX2)
#undef H265E_DECLARE_PIXEL_AVG_AVX2

}  // namespace ovx_h265e

#pragma once
// The H.264 decoder's kernel variants that no table installs, one row each: the variant, the C form it must
// match and the instruction set its source is compiled for. A row compiled for sse2 runs wherever SSE2 does
// (the MMX forms are written on the low half of an SSE2 register); an amd3dnow row also needs 3DNow!.

// Chroma motion compensation averaged into the destination: the variant, its C form, the block width.
// clang-format off
#define H264D_SPARE_CHROMA_AVG_ROWS(ROW) \
  ROW(AvcDecMcChromaAvgW8_Mmx2, (AvcDecMcChromaAvg_C<8, kChromaRoundStd>), 8, sse2) \
  ROW(AvcDecMcChromaAvgLowRndW8_Mmx2, (AvcDecMcChromaAvg_C<8, kChromaRoundLow>), 8, sse2) \
  ROW(AvcDecMcChromaAvgTabRndW8_Mmx2, (AvcDecMcChromaAvg_C<8, kChromaRoundTab>), 8, sse2) \
  ROW(AvcDecMcChromaAvgW4_Mmx2, (AvcDecMcChromaAvg_C<4, kChromaRoundStd>), 4, sse2) \
  ROW(AvcDecMcChromaAvgTabRndW4_Mmx2, (AvcDecMcChromaAvg_C<4, kChromaRoundTab>), 4, sse2) \
  ROW(AvcDecMcChromaAvgW2_Mmx2, (AvcDecMcChromaAvg_C<2, kChromaRoundStd>), 2, sse2) \
  ROW(AvcDecMcChromaAvgW8_3DNow, (AvcDecMcChromaAvg_C<8, kChromaRoundStd>), 8, amd3dnow) \
  ROW(AvcDecMcChromaAvgLowRndW8_3DNow, (AvcDecMcChromaAvg_C<8, kChromaRoundLow>), 8, amd3dnow) \
  ROW(AvcDecMcChromaAvgTabRndW8_3DNow, (AvcDecMcChromaAvg_C<8, kChromaRoundTab>), 8, amd3dnow) \
  ROW(AvcDecMcChromaAvgW4_3DNow, (AvcDecMcChromaAvg_C<4, kChromaRoundStd>), 4, amd3dnow) \
  ROW(AvcDecMcChromaAvgTabRndW4_3DNow, (AvcDecMcChromaAvg_C<4, kChromaRoundTab>), 4, amd3dnow)

// 16x16 DC fills of a block whose rows lie 32 bytes apart: the variant, its operation, the set, and whether
// the block must start on a 16-byte boundary.
#define H264D_SPARE_DC_FILL_ROWS(ROW) \
  ROW(AvcDecIntraDcCore16x16_Mmx2, kDcCore, sse2, false) \
  ROW(AvcDecIntraDcTop16x16_Mmx2, kDcTop, sse2, false) \
  ROW(AvcDecIntraDcFill16x16_Mmx2, kDcFill, sse2, false) \
  ROW(AvcDecIntraDcCore16x16_Sse2, kDcCore, sse2, true) \
  ROW(AvcDecIntraDcTop16x16_Sse2, kDcTop, sse2, true) \
  ROW(AvcDecIntraDcFill16x16_Sse2, kDcFill, sse2, true)

// 4x4 inverse transforms with add. DC-only adds of one block: the variant, its C form, the block size.
#define H264D_SPARE_IDCT_DC_ROWS(ROW) \
  ROW(AvcDecIdctDcAdd4x4_Mmx2, AvcDecIdctDcAdd4x4_C, 4, sse2) \
  ROW(AvcDecIdctDcAdd8x8_Mmx2, AvcDecIdctDcAdd8x8_C, 8, sse2)

// Loops over the 16 luma blocks of a macroblock: the variant and the rule that picks each block's work.
#define H264D_SPARE_IDCT_MB_ROWS(ROW) \
  ROW(AvcDecIdctAdd4x4Mb_Mmx, kIdctPlain, sse2) \
  ROW(AvcDecIdctAdd4x4Mb_Mmx2, kIdctPlainDc, sse2) \
  ROW(AvcDecIdctAdd4x4MbIntra_Mmx, kIdctIntra, sse2) \
  ROW(AvcDecIdctAdd4x4MbIntra_Mmx2, kIdctIntraDc, sse2) \
  ROW(AvcDecIdctAdd4x4Mb_Sse2, kIdctPairPlain, sse2) \
  ROW(AvcDecIdctAdd4x4MbIntra_Sse2, kIdctPairIntra, sse2)

// Loops over the eight chroma blocks of a 4:2:0 macroblock, four per plane.
#define H264D_SPARE_IDCT_CHROMA_ROWS(ROW) \
  ROW(AvcDecIdctAdd4x4Chroma_Mmx, kIdctIntra, sse2) \
  ROW(AvcDecIdctAdd4x4Chroma_Mmx2, kIdctIntraDc, sse2) \
  ROW(AvcDecIdctAdd4x4Chroma_Sse2, kIdctPairIntra, sse2)

// Luma DC inverse Hadamard transform and dequantisation into coefficient 0 of the 16 luma blocks.
#define H264D_SPARE_LUMA_DC_ROWS(ROW) \
  ROW(AvcDecLumaDcDequant_Mmx, sse2) \
  ROW(AvcDecLumaDcDequant_Sse2, sse2)

// 8x8 inverse transforms with add of one block, its coefficients on a 16-byte boundary: the variant and the set.
#define H264D_SPARE_IDCT8_ROWS(ROW) \
  ROW(AvcDecIdctAdd8x8_Sse2, sse2)

// Loops over the four 8x8 luma blocks of a macroblock, with the rule that picks each block's work and whether
// the coefficient array must lie on a 16-byte boundary.
#define H264D_SPARE_IDCT8_MB_ROWS(ROW) \
  ROW(AvcDecIdctAdd8x8Mb_Mmx, kIdctPlain, sse2, false) \
  ROW(AvcDecIdctAdd8x8Mb_Mmx2, kIdctPlainDc, sse2, false) \
  ROW(AvcDecIdctAdd8x8Mb_Sse2, kIdctPlainDc, sse2, true)

// Luma deblocking: the variant, its filter (normal: bS 1 to 3, strong: bS 4), its edge, the lanes along a
// horizontal edge (16 for a vertical edge), and whether the rows must lie on 16-byte boundaries.
#define H264D_SPARE_DEBLOCK_ROWS(ROW) \
  ROW(AvcDecDeblockLumaHorEdgeW8_Mmx2, kDeblockNormal, kHorEdge, 8, sse2, false) \
  ROW(AvcDecDeblockLumaHorEdgeW16_Sse2, kDeblockNormal, kHorEdge, 16, sse2, true) \
  ROW(AvcDecDeblockLumaVerEdge_Mmx2, kDeblockNormal, kVerEdge, 16, sse2, false) \
  ROW(AvcDecDeblockLumaVerEdge_Sse2, kDeblockNormal, kVerEdge, 16, sse2, false) \
  ROW(AvcDecDeblockLumaBs4HorEdgeW8_Mmx2, kDeblockStrong, kHorEdge, 8, sse2, false) \
  ROW(AvcDecDeblockLumaBs4HorEdgeW16_Sse2, kDeblockStrong, kHorEdge, 16, sse2, true) \
  ROW(AvcDecDeblockLumaBs4VerEdge_Mmx2, kDeblockStrong, kVerEdge, 16, sse2, false) \
  ROW(AvcDecDeblockLumaBs4VerEdge_Sse2, kDeblockStrong, kVerEdge, 16, sse2, false)
// clang-format on

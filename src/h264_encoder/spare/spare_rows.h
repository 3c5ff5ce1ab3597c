#pragma once
// The H.264 encoder's kernel variants that no table installs, one row each: the variant, its C form and the
// instruction set its source is compiled for (which the processor must have to run it).

// Arrays of single-precision values to and from big-endian 8.8 fixed point: the variant, its C form, the
// elements of one vector pass and whether the row packs.
// clang-format off
#define H264E_SPARE_Q8_ROWS(ROW) \
  ROW(AvcEncPackQ8Be_Ssse3, AvcEncPackQ8Be_C, 8, ssse3, true) \
  ROW(AvcEncPackQ8Be_Avx2, AvcEncPackQ8Be_C, 16, avx2, true) \
  ROW(AvcEncUnpackQ8Be_Ssse3, AvcEncUnpackQ8Be_C, 8, ssse3, false) \
  ROW(AvcEncUnpackQ8Be_Avx2, AvcEncUnpackQ8Be_C, 16, avx2, false)

// Explicit weighted prediction: the variant, the block width, how it reads the weight record (kWeightMul:
// multiply, saturating add, shift; kWeightRound: rounding high multiply by the pre-scaled factor, add), how
// it holds its samples (kLanes4: four 16-bit lanes, the MMX register width; kLanes8: eight; kRowPairs: a row
// in each half of a 256-bit register) and the set.
#define H264E_SPARE_WEIGHT_ROWS(ROW) \
  ROW(AvcEncMcWeightW4_Mmx, 4, kWeightMul, kLanes4, sse2) \
  ROW(AvcEncMcWeightW8_Mmx, 8, kWeightMul, kLanes4, sse2) \
  ROW(AvcEncMcWeightW12_Mmx, 12, kWeightMul, kLanes4, sse2) \
  ROW(AvcEncMcWeightW16_Mmx, 16, kWeightMul, kLanes4, sse2) \
  ROW(AvcEncMcWeightW20_Mmx, 20, kWeightMul, kLanes4, sse2) \
  ROW(AvcEncMcWeightW8_Sse2, 8, kWeightMul, kLanes8, sse2) \
  ROW(AvcEncMcWeightW16_Sse2, 16, kWeightMul, kLanes8, sse2) \
  ROW(AvcEncMcWeightW20_Sse2, 20, kWeightMul, kLanes8, sse2) \
  ROW(AvcEncMcWeightW4_Ssse3, 4, kWeightRound, kLanes4, ssse3) \
  ROW(AvcEncMcWeightW8_Ssse3, 8, kWeightRound, kLanes8, ssse3) \
  ROW(AvcEncMcWeightW16_Ssse3, 16, kWeightRound, kLanes8, ssse3) \
  ROW(AvcEncMcWeightW20_Ssse3, 20, kWeightRound, kLanes8, ssse3) \
  ROW(AvcEncMcWeightW8_Avx2, 8, kWeightRound, kRowPairs, avx2) \
  ROW(AvcEncMcWeightW16_Avx2, 16, kWeightRound, kRowPairs, avx2) \
  ROW(AvcEncMcWeightW20_Avx2, 20, kWeightRound, kRowPairs, avx2)

// Offset-only weighted prediction: the variant, the block width, whether it adds or subtracts the offset's
// magnitude, its register width (kLanes4: 8-byte groups, kLanes8: 16-byte groups) and the set. Every width
// and register width has both an adding and a subtracting form: X(width, register width, set, adding form,
// subtracting form, ROW).
#define H264E_SPARE_OFFSET_TABLE(X, ROW) \
  X(4, kLanes4, sse2, AvcEncMcOffsetAddW4_Mmx, AvcEncMcOffsetSubW4_Mmx, ROW) \
  X(8, kLanes4, sse2, AvcEncMcOffsetAddW8_Mmx, AvcEncMcOffsetSubW8_Mmx, ROW) \
  X(12, kLanes4, sse2, AvcEncMcOffsetAddW12_Mmx, AvcEncMcOffsetSubW12_Mmx, ROW) \
  X(16, kLanes4, sse2, AvcEncMcOffsetAddW16_Mmx, AvcEncMcOffsetSubW16_Mmx, ROW) \
  X(20, kLanes4, sse2, AvcEncMcOffsetAddW20_Mmx, AvcEncMcOffsetSubW20_Mmx, ROW) \
  X(4, kLanes8, sse2, AvcEncMcOffsetAddW4_Sse2, AvcEncMcOffsetSubW4_Sse2, ROW) \
  X(16, kLanes8, sse2, AvcEncMcOffsetAddW16_Sse2, AvcEncMcOffsetSubW16_Sse2, ROW) \
  X(20, kLanes8, sse2, AvcEncMcOffsetAddW20_Sse2, AvcEncMcOffsetSubW20_Sse2, ROW)
#define H264E_SPARE_OFFSET_PAIR(W, LANES, ISA, ADD, SUB, ROW) ROW(ADD, W, true, LANES, ISA) ROW(SUB, W, false, LANES, ISA)
#define H264E_SPARE_OFFSET_ROWS(ROW) H264E_SPARE_OFFSET_TABLE(H264E_SPARE_OFFSET_PAIR, ROW)

// The average of two predictions that share one source stride (AvcEncPairAvg): the variant, the block width,
// its form and the set. kPlain8: 8-byte groups (4 where the width leaves them), rows in pairs; kPlain16:
// 16-byte groups, then 4; kPlain32: 32-byte rows; kLineSplit: one row a pass from aligned 8-byte words only;
// kRealign: one row a pass from aligned 16-byte blocks, realigned by one of 32 loops chosen by the addresses
// (the second source 0 or 1 bytes after the first, modulo 32).
#define H264E_SPARE_PAIR_AVG_ROWS(ROW) \
  ROW(AvcEncPairAvgW4_Mmx2, 4, kPlain8, sse2) \
  ROW(AvcEncPairAvgW8_Mmx2, 8, kPlain8, sse2) \
  ROW(AvcEncPairAvgW12_Mmx2, 12, kPlain8, sse2) \
  ROW(AvcEncPairAvgW16_Mmx2, 16, kPlain8, sse2) \
  ROW(AvcEncPairAvgW20_Mmx2, 20, kPlain8, sse2) \
  ROW(AvcEncPairAvgW16_Sse2, 16, kPlain16, sse2) \
  ROW(AvcEncPairAvgW20_Sse2, 20, kPlain16, sse2) \
  ROW(AvcEncPairAvgW32_Avx2, 32, kPlain32, avx2) \
  ROW(AvcEncPairAvgW8LineSplit_Mmx2, 8, kLineSplit, sse2) \
  ROW(AvcEncPairAvgW16LineSplit_Mmx2, 16, kLineSplit, sse2) \
  ROW(AvcEncPairAvgW20LineSplit_Mmx2, 20, kLineSplit, sse2) \
  ROW(AvcEncPairAvgW16Realign_Ssse3, 16, kRealign, ssse3)

// Dispatchers between a plain kernel and a line-split body: the variant, the block width, the line size and
// the width the split path writes (behind width 12, the width-16 body's reads and 12 bytes a row written).
#define H264E_SPARE_PAIR_AVG_LINE_ROWS(ROW) \
  ROW(AvcEncPairAvgW8Line64_Mmx2, 8, 64, 8, sse2) \
  ROW(AvcEncPairAvgW12Line64_Mmx2, 12, 64, 12, sse2) \
  ROW(AvcEncPairAvgW16Line64_Mmx2, 16, 64, 16, sse2) \
  ROW(AvcEncPairAvgW20Line64_Mmx2, 20, 64, 20, sse2) \
  ROW(AvcEncPairAvgW8Line32_Mmx2, 8, 32, 8, sse2) \
  ROW(AvcEncPairAvgW12Line32_Mmx2, 12, 32, 12, sse2) \
  ROW(AvcEncPairAvgW16Line32_Mmx2, 16, 32, 16, sse2) \
  ROW(AvcEncPairAvgW20Line32_Mmx2, 20, 32, 20, sse2) \
  ROW(AvcEncPairAvgW16Line64_Sse2, 16, 64, 16, sse2) \
  ROW(AvcEncPairAvgW20Line64_Sse2, 20, 64, 20, sse2)

// Look-ahead propagation amounts: the variant, the blocks of one pass, the set its source is compiled for and
// the CPU flags of every set its instructions come from (the AVX2 form's multiply-adds are FMA3's).
#define H264E_SPARE_PROPAGATE_ROWS(ROW) \
  ROW(AvcEncPropagateAmount_Sse2, 4, sse2, CPU_SSE2) \
  ROW(AvcEncPropagateAmount_Fma4, 4, fma4, CPU_AVX | CPU_FMA4) \
  ROW(AvcEncPropagateAmount_Avx, 8, avx, CPU_AVX) \
  ROW(AvcEncPropagateAmount_Avx2, 8, avx2, CPU_AVX2 | CPU_FMA3) \
  ROW(AvcEncPropagateAmount_Avx512, 16, avx512, CPU_AVX512)

// Look-ahead propagation split into target positions and four bilinear shares: the variant and the set.
#define H264E_SPARE_SPLIT_ROWS(ROW) \
  ROW(AvcEncPropagateSplit_Ssse3, ssse3) \
  ROW(AvcEncPropagateSplit_Avx, avx) \
  ROW(AvcEncPropagateSplit_Avx2, avx2)

// Chroma motion compensation from an interleaved U, V plane into two blocks: the variant, its form and the
// set. kChromaMmx2: the table's own kernel (16-bit sums, one row a pass, widths 2, 4 and 8), whose 2-wide path
// the SSE2 form ends in; kChromaSse2: 16-bit sums from 32-bit multiply-adds, one row a pass, widths 4 and 8
// (and 2 through the table's kernel); kChromaShuffle: byte pairs by shuffle and byte multiply-adds, two rows a
// pass, widths 4 and 8; kChromaAlign8: the same from loads rounded down to 8
// bytes; kChromaWide: the same with two rows (width 4) or both column halves (width 8) in a 256-bit vector.
#define H264E_SPARE_CHROMA_ROWS(ROW) \
  ROW(McChromaUv_Mmx2, kChromaMmx2, sse2) \
  ROW(AvcEncMcChromaUv_Sse2, kChromaSse2, sse2) \
  ROW(AvcEncMcChromaUv_Ssse3, kChromaShuffle, ssse3) \
  ROW(AvcEncMcChromaUvAlign8_Ssse3, kChromaAlign8, ssse3) \
  ROW(AvcEncMcChromaUv_Avx, kChromaShuffle, avx) \
  ROW(AvcEncMcChromaUv_Avx2, kChromaWide, avx2)

// Six-tap half-sample filters of a fixed width: the variant, whether it filters vertically, its width and the
// set (the MMX form is built with the SSE2 sources).
#define H264E_SPARE_HPEL_FIXED_ROWS(ROW) \
  ROW(AvcEncHpelHorzW4_Mmx, false, 4, sse2) \
  ROW(AvcEncHpelHorzW8_Sse2, false, 8, sse2) \
  ROW(AvcEncHpelHorzW16_Sse2, false, 16, sse2) \
  ROW(AvcEncHpelVertW8_Sse2, true, 8, sse2)

// Six-tap half-sample filters of the encoder's slot argument list: the variant, its form and the set.
// kHpelVert: widths 4, 8, 16; kHpelHorz: widths 4, 8, 16; kHpelHorzPlusOne: widths 5, 9, 17.
#define H264E_SPARE_HPEL_ROWS(ROW) \
  ROW(AvcEncHpelVert_Ssse3, kHpelVert, ssse3) \
  ROW(AvcEncHpelHorz_Ssse3, kHpelHorz, ssse3) \
  ROW(AvcEncHpelHorzPlusOne_Ssse3, kHpelHorzPlusOne, ssse3)

// Two-pass six-tap centre filters: 16-bit horizontal sums into an intermediate buffer, then the vertical
// combination. First passes: the variant, its form and the set; second passes the same.
#define H264E_SPARE_HPEL_CENTRE_ROWS(ROW) \
  ROW(AvcEncHpelCentrePass1W8_Sse2, kCentrePass1W8Left, sse2) \
  ROW(AvcEncHpelCentrePass1W4_Ssse3, kCentrePass1W4, ssse3) \
  ROW(AvcEncHpelCentrePass1W8_Ssse3, kCentrePass1W8, ssse3) \
  ROW(AvcEncHpelCentrePass1PlusOne_Ssse3, kCentrePass1PlusOne, ssse3) \
  ROW(AvcEncHpelCentrePass2W4_Sse2, kCentrePass2W4, sse2) \
  ROW(AvcEncHpelCentrePass2W5_Sse2, kCentrePass2W5, sse2) \
  ROW(AvcEncHpelCentrePass2_Ssse3, kCentrePass2, ssse3)
// Transform-domain denoising: the variant, the coefficients of one step and the set. The MMX form works on
// 8-byte groups; the SSE2 form takes signs by comparison, the SSSE3 and AVX forms by the sign instruction, the
// AVX2 form a whole step in one 256-bit register.
#define H264E_SPARE_DENOISE_ROWS(ROW) \
  ROW(AvcDenoiseDct_Mmx, 8, sse2) \
  ROW(AvcDenoiseDct_Sse2, 16, sse2) \
  ROW(AvcDenoiseDct_Ssse3, 16, ssse3) \
  ROW(AvcDenoiseDct_Avx, 16, avx) \
  ROW(AvcDenoiseDct_Avx2, 16, avx2)

// Decimation scores: the variant, its C form, the block alignment it needs and the set (the AVX2 and AVX-512
// forms are built with BMI1 and BMI2).
#define H264E_SPARE_DECIMATE_ROWS(ROW) \
  ROW(AvcDecimateScore15_Sse2, AvcDecimateScore15_C, 16, sse2) \
  ROW(AvcDecimateScore16_Sse2, AvcDecimateScore16_C, 16, sse2) \
  ROW(AvcDecimateScore64_Sse2, AvcDecimateScore64_C, 16, sse2) \
  ROW(AvcDecimateScore15_Ssse3, AvcDecimateScore15_C, 16, ssse3) \
  ROW(AvcDecimateScore16_Ssse3, AvcDecimateScore16_C, 16, ssse3) \
  ROW(AvcDecimateScore64_Ssse3, AvcDecimateScore64_C, 16, ssse3) \
  ROW(AvcDecimateScore64_Avx2, AvcDecimateScore64_C, 32, avx2) \
  ROW(AvcDecimateScore15_Avx512, AvcDecimateScore15_C, 32, avx512) \
  ROW(AvcDecimateScore16_Avx512, AvcDecimateScore16_C, 32, avx512) \
  ROW(AvcDecimateScore64_Avx512, AvcDecimateScore64_C, 64, avx512)

// Level and run extraction: the variant, the coefficients N, its form, whether it counts leading zeros with
// LZCNT (which the processor must then have) and the set. kWalkMmx: the mask from 8-byte loads, then one
// pass per level; kWalkSse: the same from 16-byte loads; kShuffle: the levels gathered by byte shuffles
// driven by AvcLevelShuffleTable, no branch.
#define H264E_SPARE_LEVEL_RUN_ROWS(ROW) \
  ROW(AvcCoeffLevelRun4_Mmx2, 4, kWalkMmx, false, sse2) \
  ROW(AvcCoeffLevelRun8_Mmx2, 8, kWalkMmx, false, sse2) \
  ROW(AvcCoeffLevelRun15_Mmx2, 15, kWalkMmx, false, sse2) \
  ROW(AvcCoeffLevelRun16_Mmx2, 16, kWalkMmx, false, sse2) \
  ROW(AvcCoeffLevelRun15_Sse2, 15, kWalkSse, false, sse2) \
  ROW(AvcCoeffLevelRun16_Sse2, 16, kWalkSse, false, sse2) \
  ROW(AvcCoeffLevelRun4Lzcnt_Mmx2, 4, kWalkMmx, true, sse2) \
  ROW(AvcCoeffLevelRun8Lzcnt_Mmx2, 8, kWalkMmx, true, sse2) \
  ROW(AvcCoeffLevelRun15Lzcnt_Sse2, 15, kWalkSse, true, sse2) \
  ROW(AvcCoeffLevelRun16Lzcnt_Sse2, 16, kWalkSse, true, sse2) \
  ROW(AvcCoeffLevelRun4_Ssse3, 4, kShuffle, false, ssse3) \
  ROW(AvcCoeffLevelRun8_Ssse3, 8, kShuffle, false, ssse3) \
  ROW(AvcCoeffLevelRun15_Ssse3, 15, kShuffle, false, ssse3) \
  ROW(AvcCoeffLevelRun16_Ssse3, 16, kShuffle, false, ssse3) \
  ROW(AvcCoeffLevelRun4Lzcnt_Ssse3, 4, kShuffle, true, ssse3) \
  ROW(AvcCoeffLevelRun8Lzcnt_Ssse3, 8, kShuffle, true, ssse3) \
  ROW(AvcCoeffLevelRun15Lzcnt_Ssse3, 15, kShuffle, true, ssse3) \
  ROW(AvcCoeffLevelRun16Lzcnt_Ssse3, 16, kShuffle, true, ssse3) \
  ROW(AvcCoeffLevelRun15Lzcnt_Avx, 15, kShuffle, true, avx) \
  ROW(AvcCoeffLevelRun16Lzcnt_Avx, 16, kShuffle, true, avx)
// SSIM sums of two 4x4 blocks: the variant and the set (the AVX form widens by zero-extending loads and
// reduces by horizontal adds).
#define H264E_SPARE_SSIM_CORE_ROWS(ROW) \
  ROW(AvcSsimCore4x4x2_Sse2, sse2) \
  ROW(AvcSsimCore4x4x2_Avx, avx)

// SSIM of four 8x8 windows: the variant, whether its lower row of records must be 16-byte aligned, the set.
#define H264E_SPARE_SSIM_END_ROWS(ROW) \
  ROW(AvcSsimEnd4_Sse2, true, sse2) \
  ROW(AvcSsimEnd4_Avx, false, avx)

// Block sum difference of 8-wide blocks: the variant and the set (magnitudes by comparison or by the
// absolute-value instruction).
#define H264E_SPARE_ASD_ROWS(ROW) \
  ROW(AvcAsd8_Sse2, sse2) \
  ROW(AvcAsd8_Ssse3, ssse3)

// Successive-elimination scans: the variant, the sub-block sums it compares, the candidates of one vector
// step G, the alignment A of its mask bytes (placed at the first multiple of A at or after list + width
// bytes), its index-list builder (kAdsScalar: one index a candidate, groups of eight failing ones skipped;
// kAdsShuffle: eight indices a group by a table shuffle) and the set. Sums and costs are read for the width
// rounded up to G; the list's buffer holds 2 width + A + G bytes.
#define H264E_SPARE_ADS_ROWS(ROW) \
  ROW(AvcAds4_Mmx2, 4, 4, 8, kAdsScalar, sse2) \
  ROW(AvcAds2_Mmx2, 2, 4, 8, kAdsScalar, sse2) \
  ROW(AvcAds1_Mmx2, 1, 8, 8, kAdsScalar, sse2) \
  ROW(AvcAds4_Sse2, 4, 8, 16, kAdsScalar, sse2) \
  ROW(AvcAds2_Sse2, 2, 8, 16, kAdsScalar, sse2) \
  ROW(AvcAds1_Sse2, 1, 16, 16, kAdsScalar, sse2) \
  ROW(AvcAds4_Ssse3, 4, 8, 16, kAdsShuffle, ssse3) \
  ROW(AvcAds2_Ssse3, 2, 8, 16, kAdsShuffle, ssse3) \
  ROW(AvcAds1_Ssse3, 1, 16, 16, kAdsShuffle, ssse3) \
  ROW(AvcAds4_Avx, 4, 8, 16, kAdsShuffle, avx) \
  ROW(AvcAds2_Avx, 2, 8, 16, kAdsShuffle, avx) \
  ROW(AvcAds1_Avx, 1, 16, 16, kAdsShuffle, avx) \
  ROW(AvcAds4_Avx2, 4, 16, 32, kAdsShuffle, avx2) \
  ROW(AvcAds2_Avx2, 2, 16, 32, kAdsShuffle, avx2) \
  ROW(AvcAds1_Avx2, 1, 32, 32, kAdsShuffle, avx2)
// Hadamard costs: SATD of the 4x4 transforms of a difference, SA8D of its 8x8 transforms, and the Hadamard AC
// of one block (both AC sums of one pass). Each: the variant, the block width and height, and the set. All
// are on the shared butterfly of the Hadamard family, every sum widened to 32 bits.
#define H264E_SPARE_SATD_ROWS(ROW) \
  ROW(AvcSatd16x16Unpack_Ssse3, 16, 16, ssse3) \
  ROW(AvcSatd16x8Unpack_Ssse3, 16, 8, ssse3) \
  ROW(AvcSatd8x16Unpack_Ssse3, 8, 16, ssse3) \
  ROW(AvcSatd8x8Unpack_Ssse3, 8, 8, ssse3) \
  ROW(AvcSatd8x4Unpack_Ssse3, 8, 4, ssse3) \
  ROW(AvcSatd4x8Unpack_Ssse3, 4, 8, ssse3) \
  ROW(AvcSatd4x16Unpack_Ssse3, 4, 16, ssse3)
#define H264E_SPARE_SA8D_ROWS(ROW) \
  ROW(AvcSa8d8x8Unpack_Ssse3, 8, 8, ssse3) \
  ROW(AvcSa8d16x16Unpack_Ssse3, 16, 16, ssse3) \
  ROW(AvcSa8d8x8_Avx512, 8, 8, avx512)
#define H264E_SPARE_HADAMARD_AC_ROWS(ROW) \
  ROW(AvcHadamardAc16x16_Sse2, 16, 16, sse2) \
  ROW(AvcHadamardAc16x8_Sse2, 16, 8, sse2) \
  ROW(AvcHadamardAc8x16_Sse2, 8, 16, sse2) \
  ROW(AvcHadamardAc8x8_Sse2, 8, 8, sse2) \
  ROW(AvcHadamardAc16x16Unpack_Ssse3, 16, 16, ssse3) \
  ROW(AvcHadamardAc16x8Unpack_Ssse3, 16, 8, ssse3) \
  ROW(AvcHadamardAc8x16Unpack_Ssse3, 8, 16, ssse3) \
  ROW(AvcHadamardAc8x8Unpack_Ssse3, 8, 8, ssse3) \
  ROW(AvcHadamardAc16x16_Avx, 16, 16, avx) \
  ROW(AvcHadamardAc16x8_Avx, 16, 8, avx) \
  ROW(AvcHadamardAc8x16_Avx, 8, 16, avx) \
  ROW(AvcHadamardAc8x8_Avx, 8, 8, avx)
// All nine 8x8 luma intra modes costed in one call: the variant and the set.
#define H264E_SPARE_INTRA_X9_ROWS(ROW) ROW(AvcIntraSadX98x8_Avx, avx)
// clang-format on

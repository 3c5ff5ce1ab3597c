#pragma once
#include "h265_encoder/primitives/block_rows.h"
#include "h265_encoder/primitives/pred_rows.h"
#include "h265_encoder/primitives/row_helpers.h"
#include "h265_encoder/primitives/simd_mode_kernels.h"
// The kernel list: one row per SIMD variant, in storing order, so that where several rows of one entry
// apply the last one wins. A row names the variant, the flags of the encoder's feature word it needs (at
// least those of the instructions it uses), the entry it is stored in (a member of KernelTables), the
// block width and height the table test and the benchmark give it, the instruction set its source is
// compiled for and the kernel in that set's namespace. The list drives the set-up, the table test against
// the portable kernel of the same entry and the benchmark; a new variant is one more row.
//
// Every variant gives its entry's portable result on every input the encoder passes; where one does not
// on some other input, its row's comment says which, and the table test keeps to the encoder's inputs.

// clang-format off
#define H265E_SIMD_ROWS(ROW) \
  /* SAD against one, three and four candidates; the source of the multi-candidate forms at stride 64. */ \
  /* The MMX2 slot of the narrow SAD sizes: SSE2 code on the low halves of its registers. */ \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagMmx2 | kFlagSse2, sse2), \
    (Sad, Sad16x8_Mmx2, 16, 8), (Sad, Sad8x16_Mmx2, 8, 16), (Sad, Sad8x8_Mmx2, 8, 8), (Sad, Sad8x4_Mmx2, 8, 4), \
    (Sad, Sad4x8_Mmx2, 4, 8), (Sad, Sad4x4_Mmx2, 4, 4)) \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagSse2, sse2), \
    (Sad, Sad64x64_Sse2, 64, 64), (Sad, Sad64x32_Sse2, 64, 32), (Sad, Sad32x64_Sse2, 32, 64), \
    (Sad, Sad32x32_Sse2, 32, 32), (Sad, Sad32x16_Sse2, 32, 16), (Sad, Sad16x32_Sse2, 16, 32), \
    (Sad, Sad16x16_Sse2, 16, 16), (Sad, Sad16x8_Sse2, 16, 8), (Sad, Sad8x16_Sse2, 8, 16)) \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagSsse3, sse2), \
    (SadX3, SadX364x64_Ssse3, 64, 64), (SadX4, SadX464x64_Ssse3, 64, 64), (SadX3, SadX364x32_Ssse3, 64, 32), \
    (SadX4, SadX464x32_Ssse3, 64, 32), (SadX3, SadX332x64_Ssse3, 32, 64), (SadX4, SadX432x64_Ssse3, 32, 64), \
    (SadX3, SadX332x32_Ssse3, 32, 32), (SadX4, SadX432x32_Ssse3, 32, 32), (SadX3, SadX332x16_Ssse3, 32, 16), \
    (SadX4, SadX432x16_Ssse3, 32, 16), (SadX3, SadX316x32_Ssse3, 16, 32), (SadX4, SadX416x32_Ssse3, 16, 32)) \
  /* The MMX2 slot of the 16- and 8-wide sizes: the SSE2 sums, which the SSE2 rows then store again. */ \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagMmx2 | kFlagSse2, sse2), \
    (SadX3, SadX316x16_Mmx2, 16, 16), (SadX3, SadX316x8_Mmx2, 16, 8), (SadX4, SadX416x8_Mmx2, 16, 8), \
    (SadX3, SadX38x16_Mmx2, 8, 16), (SadX4, SadX48x16_Mmx2, 8, 16), (SadX3, SadX38x8_Mmx2, 8, 8), \
    (SadX4, SadX48x8_Mmx2, 8, 8), (SadX3, SadX38x4_Mmx2, 8, 4), (SadX4, SadX48x4_Mmx2, 8, 4)) \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagSse2, sse2), \
    (SadX3, SadX316x16_Sse2, 16, 16), (SadX4, SadX416x16_Sse2, 16, 16), (SadX3, SadX316x8_Sse2, 16, 8), \
    (SadX4, SadX416x8_Sse2, 16, 8), \
    (SadX3, SadX38x16_Sse2, 8, 16), (SadX4, SadX48x16_Sse2, 8, 16), (SadX3, SadX38x8_Sse2, 8, 8), \
    (SadX4, SadX48x8_Sse2, 8, 8), (SadX3, SadX38x4_Sse2, 8, 4), (SadX4, SadX48x4_Sse2, 8, 4)) \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagMmx2 | kFlagSse2, sse2), \
    (SadX3, SadX34x8_Mmx2, 4, 8), (SadX4, SadX44x8_Mmx2, 4, 8), (SadX3, SadX34x4_Mmx2, 4, 4), \
    (SadX4, SadX44x4_Mmx2, 4, 4)) \
  /* The SSSE3 slot of the 16-wide sizes that have an SSE2 row is that SSE2 code; the 8-wide four- */ \
  /* candidate sums are compiled for SSSE3. */ \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagSsse3, sse2), \
    (SadX3, SadX316x16_Ssse3, 16, 16), (SadX3, SadX316x8_Ssse3, 16, 8), (SadX4, SadX416x8_Ssse3, 16, 8)) \
  ROW(SadX48x8_Ssse3, kFlagSsse3, prim.SadX4[kS8x8], 8, 8, ssse3, SadX4<8, 8>) \
  ROW(SadX48x4_Ssse3, kFlagSsse3, prim.SadX4[kS8x4], 8, 4, ssse3, SadX4<8, 4>) \
  /* The AVX slot of the multi-candidate SAD: the same sums in the VEX encoding. */ \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagAvx, avx), \
    (SadX3, SadX364x64_Avx, 64, 64), (SadX4, SadX464x64_Avx, 64, 64), (SadX3, SadX364x32_Avx, 64, 32), \
    (SadX4, SadX464x32_Avx, 64, 32), (SadX3, SadX332x64_Avx, 32, 64), (SadX4, SadX432x64_Avx, 32, 64), \
    (SadX3, SadX332x32_Avx, 32, 32), (SadX4, SadX432x32_Avx, 32, 32), (SadX3, SadX332x16_Avx, 32, 16), \
    (SadX4, SadX432x16_Avx, 32, 16), (SadX3, SadX316x32_Avx, 16, 32), (SadX4, SadX416x32_Avx, 16, 32), \
    (SadX3, SadX316x16_Avx, 16, 16), (SadX3, SadX316x8_Avx, 16, 8), (SadX4, SadX416x8_Avx, 16, 8)) \
  /* The SSSE3 slot: the SSE2 sums with unaligned loads, compiled for that set. */ \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagSsse3, ssse3), \
    (Sad, Sad16x8_Ssse3, 16, 8), (Sad, Sad16x32_Ssse3, 16, 32), (Sad, Sad32x32_Ssse3, 32, 32), \
    (Sad, Sad32x16_Ssse3, 32, 16), (Sad, Sad32x64_Ssse3, 32, 64), (Sad, Sad64x32_Ssse3, 64, 32), \
    (Sad, Sad64x64_Ssse3, 64, 64)) \
  /* SATD on the shared butterfly, and its three- and four-candidate wrappers. The MMX2 rows run in SSE2 */ \
  /* registers: 8 and 16 wide on that family's 16x4 stripes and 8x8 steps in 16-bit lanes, 4 wide on the */ \
  /* SSE2 code; the SSE2 step keeps the 4x4 ones, and below SSSE3 the SATD x3 4x4 element stays portable. */ \
  H265E_FOR_EACH_ROW(H265E_SIZE_KERNEL_ROW, (ROW, kFlagMmx2 | kFlagSse2, sse2), \
    (Satd, SatdMmx2, Satd16x16_Mmx2, 16, 16), (SatdX3, SatdX3Mmx2, SatdX316x16_Mmx2, 16, 16), \
    (SatdX4, SatdX4Mmx2, SatdX416x16_Mmx2, 16, 16), (Satd, SatdMmx2, Satd16x8_Mmx2, 16, 8), \
    (SatdX3, SatdX3Mmx2, SatdX316x8_Mmx2, 16, 8), (SatdX4, SatdX4Mmx2, SatdX416x8_Mmx2, 16, 8), \
    (Satd, SatdMmx2, Satd8x16_Mmx2, 8, 16), (SatdX3, SatdX3Mmx2, SatdX38x16_Mmx2, 8, 16), \
    (SatdX4, SatdX4Mmx2, SatdX48x16_Mmx2, 8, 16), (Satd, SatdMmx2, Satd8x8_Mmx2, 8, 8), \
    (SatdX3, SatdX3Mmx2, SatdX38x8_Mmx2, 8, 8), (SatdX4, SatdX4Mmx2, SatdX48x8_Mmx2, 8, 8), \
    (Satd, SatdMmx2, Satd8x4_Mmx2, 8, 4), (SatdX3, SatdX3Mmx2, SatdX38x4_Mmx2, 8, 4), \
    (SatdX4, SatdX4Mmx2, SatdX48x4_Mmx2, 8, 4)) \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagMmx2 | kFlagSse2, sse2), \
    (Satd, Satd4x8_Mmx2, 4, 8), (SatdX3, SatdX34x8_Mmx2, 4, 8), (SatdX4, SatdX44x8_Mmx2, 4, 8)) \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagSse2, sse2), \
    (Satd, Satd64x64_Sse2, 64, 64), (SatdX3, SatdX364x64_Sse2, 64, 64), (SatdX4, SatdX464x64_Sse2, 64, 64), \
    (Satd, Satd64x32_Sse2, 64, 32), (SatdX3, SatdX364x32_Sse2, 64, 32), (SatdX4, SatdX464x32_Sse2, 64, 32), \
    (Satd, Satd32x64_Sse2, 32, 64), (SatdX3, SatdX332x64_Sse2, 32, 64), (SatdX4, SatdX432x64_Sse2, 32, 64), \
    (Satd, Satd32x32_Sse2, 32, 32), (SatdX3, SatdX332x32_Sse2, 32, 32), (SatdX4, SatdX432x32_Sse2, 32, 32), \
    (Satd, Satd32x16_Sse2, 32, 16), (SatdX3, SatdX332x16_Sse2, 32, 16), (SatdX4, SatdX432x16_Sse2, 32, 16), \
    (Satd, Satd16x32_Sse2, 16, 32), (SatdX3, SatdX316x32_Sse2, 16, 32), (SatdX4, SatdX416x32_Sse2, 16, 32), \
    (Satd, Satd16x16_Sse2, 16, 16), (SatdX3, SatdX316x16_Sse2, 16, 16), (SatdX4, SatdX416x16_Sse2, 16, 16), \
    (Satd, Satd16x8_Sse2, 16, 8), (SatdX3, SatdX316x8_Sse2, 16, 8), (SatdX4, SatdX416x8_Sse2, 16, 8), \
    (Satd, Satd8x16_Sse2, 8, 16), (SatdX3, SatdX38x16_Sse2, 8, 16), (SatdX4, SatdX48x16_Sse2, 8, 16), \
    (Satd, Satd8x8_Sse2, 8, 8), (SatdX3, SatdX38x8_Sse2, 8, 8), (SatdX4, SatdX48x8_Sse2, 8, 8), \
    (Satd, Satd8x4_Sse2, 8, 4), (SatdX3, SatdX38x4_Sse2, 8, 4), (SatdX4, SatdX48x4_Sse2, 8, 4), \
    (Satd, Satd4x8_Sse2, 4, 8), (SatdX3, SatdX34x8_Sse2, 4, 8), (SatdX4, SatdX44x8_Sse2, 4, 8)) \
  ROW(Satd4x4_Mmx2, kFlagMmx2 | kFlagSse2, prim.Satd[kS4x4], 4, 4, sse2, Satd<4, 4>) \
  ROW(SatdX44x4_Mmx2, kFlagMmx2 | kFlagSse2, prim.SatdX4[kS4x4], 4, 4, sse2, SatdX4<4, 4>) \
  /* The SSSE3 slot of the SATD family: the shared butterfly compiled for that set. */ \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagSsse3, ssse3), \
    (Satd, Satd64x64_Ssse3, 64, 64), (SatdX3, SatdX364x64_Ssse3, 64, 64), (SatdX4, SatdX464x64_Ssse3, 64, 64), \
    (Satd, Satd64x32_Ssse3, 64, 32), (SatdX3, SatdX364x32_Ssse3, 64, 32), (SatdX4, SatdX464x32_Ssse3, 64, 32), \
    (Satd, Satd32x64_Ssse3, 32, 64), (SatdX3, SatdX332x64_Ssse3, 32, 64), (SatdX4, SatdX432x64_Ssse3, 32, 64), \
    (Satd, Satd32x32_Ssse3, 32, 32), (SatdX3, SatdX332x32_Ssse3, 32, 32), (SatdX4, SatdX432x32_Ssse3, 32, 32), \
    (Satd, Satd32x16_Ssse3, 32, 16), (SatdX3, SatdX332x16_Ssse3, 32, 16), (SatdX4, SatdX432x16_Ssse3, 32, 16), \
    (Satd, Satd16x32_Ssse3, 16, 32), (SatdX3, SatdX316x32_Ssse3, 16, 32), (SatdX4, SatdX416x32_Ssse3, 16, 32), \
    (Satd, Satd16x16_Ssse3, 16, 16), (SatdX3, SatdX316x16_Ssse3, 16, 16), (SatdX4, SatdX416x16_Ssse3, 16, 16), \
    (Satd, Satd16x8_Ssse3, 16, 8), (SatdX3, SatdX316x8_Ssse3, 16, 8), (SatdX4, SatdX416x8_Ssse3, 16, 8), \
    (Satd, Satd8x16_Ssse3, 8, 16), (SatdX3, SatdX38x16_Ssse3, 8, 16), (SatdX4, SatdX48x16_Ssse3, 8, 16), \
    (Satd, Satd8x8_Ssse3, 8, 8), (SatdX3, SatdX38x8_Ssse3, 8, 8), (SatdX4, SatdX48x8_Ssse3, 8, 8), \
    (Satd, Satd8x4_Ssse3, 8, 4), (SatdX3, SatdX38x4_Ssse3, 8, 4), (SatdX4, SatdX48x4_Ssse3, 8, 4), \
    (Satd, Satd4x8_Ssse3, 4, 8), (SatdX3, SatdX34x8_Ssse3, 4, 8), (SatdX4, SatdX44x8_Ssse3, 4, 8), \
    (Satd, Satd4x4_Ssse3, 4, 4), (SatdX3, SatdX34x4_Ssse3, 4, 4), (SatdX4, SatdX44x4_Ssse3, 4, 4)) \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagSse4, sse41), \
    (Satd, Satd64x64_Sse4, 64, 64), (Satd, Satd64x32_Sse4, 64, 32), (Satd, Satd32x64_Sse4, 32, 64), \
    (Satd, Satd32x32_Sse4, 32, 32), (Satd, Satd32x16_Sse4, 32, 16), (Satd, Satd16x32_Sse4, 16, 32), \
    (Satd, Satd16x16_Sse4, 16, 16), (Satd, Satd16x8_Sse4, 16, 8), (Satd, Satd8x16_Sse4, 8, 16), \
    (Satd, Satd8x8_Sse4, 8, 8), (Satd, Satd8x4_Sse4, 8, 4), (Satd, Satd4x8_Sse4, 4, 8), (Satd, Satd4x4_Sse4, 4, 4)) \
  /* The AVX slot: the same butterfly in the VEX encoding. */ \
  H265E_FOR_EACH_ROW(H265E_SIZE_ROW, (ROW, kFlagAvx, avx), \
    (Satd, Satd64x64_Avx, 64, 64), (SatdX3, SatdX364x64_Avx, 64, 64), (SatdX4, SatdX464x64_Avx, 64, 64), \
    (Satd, Satd64x32_Avx, 64, 32), (SatdX3, SatdX364x32_Avx, 64, 32), (SatdX4, SatdX464x32_Avx, 64, 32), \
    (Satd, Satd32x64_Avx, 32, 64), (SatdX3, SatdX332x64_Avx, 32, 64), (SatdX4, SatdX432x64_Avx, 32, 64), \
    (Satd, Satd32x32_Avx, 32, 32), (SatdX3, SatdX332x32_Avx, 32, 32), (SatdX4, SatdX432x32_Avx, 32, 32), \
    (Satd, Satd32x16_Avx, 32, 16), (SatdX3, SatdX332x16_Avx, 32, 16), (SatdX4, SatdX432x16_Avx, 32, 16), \
    (Satd, Satd16x32_Avx, 16, 32), (SatdX3, SatdX316x32_Avx, 16, 32), (SatdX4, SatdX416x32_Avx, 16, 32), \
    (Satd, Satd16x16_Avx, 16, 16), (SatdX3, SatdX316x16_Avx, 16, 16), (SatdX4, SatdX416x16_Avx, 16, 16), \
    (Satd, Satd16x8_Avx, 16, 8), (SatdX3, SatdX316x8_Avx, 16, 8), (SatdX4, SatdX416x8_Avx, 16, 8), \
    (Satd, Satd8x16_Avx, 8, 16), (SatdX3, SatdX38x16_Avx, 8, 16), (SatdX4, SatdX48x16_Avx, 8, 16), \
    (Satd, Satd8x8_Avx, 8, 8), (SatdX3, SatdX38x8_Avx, 8, 8), (SatdX4, SatdX48x8_Avx, 8, 8), \
    (Satd, Satd8x4_Avx, 8, 4), (SatdX3, SatdX38x4_Avx, 8, 4), (SatdX4, SatdX48x4_Avx, 8, 4), \
    (Satd, Satd4x8_Avx, 4, 8), (SatdX3, SatdX34x8_Avx, 4, 8), (SatdX4, SatdX44x8_Avx, 4, 8), \
    (Satd, Satd4x4_Avx, 4, 4), (SatdX3, SatdX34x4_Avx, 4, 4), (SatdX4, SatdX44x4_Avx, 4, 4)) \
  /* SSD by depth, and the block sums of the rate control. */ \
  /* The MMX2 slot of the SSD table: SSE2 code on the low halves of its registers. */ \
  ROW(Ssd16x16_Mmx2, kFlagMmx2 | kFlagSse2, prim.Ssd[2], 16, 16, sse2, Ssd<16>) \
  ROW(Ssd8x8_Mmx2, kFlagMmx2 | kFlagSse2, prim.Ssd[3], 8, 8, sse2, Ssd<8>) \
  ROW(Ssd4x4_Mmx2, kFlagMmx2 | kFlagSse2, prim.Ssd[4], 4, 4, sse2, Ssd<4>) \
  ROW(Ssd32x32_Sse2, kFlagSse2, prim.Ssd[1], 32, 32, sse2, Ssd<32, true>) \
  ROW(Ssd16x16_Sse2, kFlagSse2, prim.Ssd[2], 16, 16, sse2, Ssd<16, true>) \
  ROW(Ssd8x8_Sse2, kFlagSse2, prim.Ssd[3], 8, 8, sse2, Ssd<8, true>) \
  ROW(Ssd32x32_Ssse3, kFlagSsse3, prim.Ssd[1], 32, 32, ssse3, Ssd<32>) \
  ROW(Ssd16x16_Ssse3, kFlagSsse3, prim.Ssd[2], 16, 16, ssse3, Ssd<16>) \
  ROW(Ssd8x8_Ssse3, kFlagSsse3, prim.Ssd[3], 8, 8, ssse3, Ssd<8>) \
  ROW(Ssd4x4_Ssse3, kFlagSsse3, prim.Ssd[4], 4, 4, ssse3, Ssd<4>) \
  ROW(Ssd64x64_Sse4, kFlagSse4, prim.Ssd[0], 64, 64, sse41, Ssd<64>) \
  ROW(Ssd32x32_Avx, kFlagAvx, prim.Ssd[1], 32, 32, avx, Ssd<32>) \
  ROW(Ssd16x16_Avx, kFlagAvx, prim.Ssd[2], 16, 16, avx, Ssd<16>) \
  ROW(Ssd8x8_Avx, kFlagAvx, prim.Ssd[3], 8, 8, avx, Ssd<8>) \
  ROW(Ssd64x64_Avx2, kFlagAvx2, prim.Ssd[0], 64, 64, avx2, Ssd<64>) \
  ROW(Ssd32x32_Avx2, kFlagAvx2, prim.Ssd[1], 32, 32, avx2, Ssd<32>) \
  ROW(Ssd16x16_Avx2, kFlagAvx2, prim.Ssd[2], 16, 16, avx2, Ssd<16>) \
  ROW(Var16x16_Sse2, kFlagSse2, var.Var[kP16x16], 16, 16, sse2, Var<16>) \
  ROW(Var8x8_Sse2, kFlagSse2, var.Var[kP8x8], 8, 8, sse2, Var<8>) \
  ROW(Var4x4_Sse2, kFlagSse2, var.Var[kP4x4], 4, 4, sse2, Var<4>) \
  /* Copies, averages and conversions of prediction blocks. */ \
  H265E_FOR_EACH_ROW(H265E_LUMA_ROW, (ROW, Copy, kFlagSse2, sse2, Copy), \
    (Copy4x4_Sse2, 4, 4), (Copy8x8_Sse2, 8, 8), (Copy16x16_Sse2, 16, 16), (Copy32x32_Sse2, 32, 32), \
    (Copy64x64_Sse2, 64, 64), (Copy8x4_Sse2, 8, 4), (Copy4x8_Sse2, 4, 8), (Copy16x8_Sse2, 16, 8), \
    (Copy8x16_Sse2, 8, 16), (Copy32x16_Sse2, 32, 16), (Copy16x32_Sse2, 16, 32), (Copy64x32_Sse2, 64, 32), \
    (Copy32x64_Sse2, 32, 64), (Copy16x12_Sse2, 16, 12), (Copy64x48_Sse2, 64, 48)) \
  H265E_FOR_EACH_ROW(H265E_LUMA_ROW, (ROW, Copy, kFlagAvx, avx, Copy), \
    (Copy32x32_Avx, 32, 32), (Copy64x64_Avx, 64, 64), (Copy32x16_Avx, 32, 16), (Copy64x32_Avx, 64, 32), \
    (Copy32x64_Avx, 32, 64), (Copy64x48_Avx, 64, 48)) \
  H265E_FOR_EACH_ROW(H265E_LUMA_ROW, (ROW, PixelToShort, kFlagSse2, sse2, ConvertToIntermediates), \
    (PixelToShort8x8_Sse2, 8, 8), (PixelToShort16x16_Sse2, 16, 16), (PixelToShort32x32_Sse2, 32, 32), \
    (PixelToShort64x64_Sse2, 64, 64), (PixelToShort8x4_Sse2, 8, 4), (PixelToShort4x8_Sse2, 4, 8), \
    (PixelToShort16x8_Sse2, 16, 8), (PixelToShort8x16_Sse2, 8, 16), (PixelToShort32x16_Sse2, 32, 16), \
    (PixelToShort16x32_Sse2, 16, 32), (PixelToShort64x32_Sse2, 64, 32), (PixelToShort32x64_Sse2, 32, 64)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_ROW, (ROW, Copy, kFlagSse2, sse2, Copy), \
    (Copy4x4_Sse2, 4, 4), (Copy8x8_Sse2, 8, 8), (Copy16x16_Sse2, 16, 16), (Copy32x32_Sse2, 32, 32), \
    (Copy4x2_Sse2, 4, 2), (Copy2x4_Sse2, 2, 4), (Copy8x4_Sse2, 8, 4), (Copy4x8_Sse2, 4, 8), (Copy16x8_Sse2, 16, 8), \
    (Copy8x16_Sse2, 8, 16), (Copy32x16_Sse2, 32, 16), (Copy16x32_Sse2, 16, 32)) \
  H265E_FOR_EACH_ROW(H265E_CHROMA_ROW, (ROW, PixelToShort, kFlagSse2, sse2, ConvertToIntermediates), \
    (PixelToShort4x4_Sse2, 4, 4), (PixelToShort8x8_Sse2, 8, 8), (PixelToShort16x16_Sse2, 16, 16), \
    (PixelToShort32x32_Sse2, 32, 32), (PixelToShort4x2_Sse2, 4, 2), (PixelToShort2x4_Sse2, 2, 4), \
    (PixelToShort8x4_Sse2, 8, 4), (PixelToShort4x8_Sse2, 4, 8), (PixelToShort16x8_Sse2, 16, 8), \
    (PixelToShort8x16_Sse2, 8, 16), (PixelToShort32x16_Sse2, 32, 16), (PixelToShort16x32_Sse2, 16, 32)) \
  ROW(Copy32x32_Avx, kFlagAvx, prim.ChromaPu[kPu64x64].Copy, 32, 32, avx, Copy<32, 32>) \
  ROW(Copy32x16_Avx, kFlagAvx, prim.ChromaPu[kPu64x32].Copy, 32, 16, avx, Copy<32, 16>) \
  /* 16-bit copies. */ \
  ROW(CopySs4x4_Sse2, kFlagSse2, prim.LumaCu[0].CopySs, 4, 4, sse2, CopySs<4, 4>) \
  ROW(CopySs4x4_Sse2, kFlagSse2, prim.CopySs[kS4x4], 4, 4, sse2, CopySs<4, 4>) \
  ROW(CopySs8x8_Sse2, kFlagSse2, prim.LumaCu[1].CopySs, 8, 8, sse2, CopySs<8, 8>) \
  ROW(CopySs8x8_Sse2, kFlagSse2, prim.CopySs[kS8x8], 8, 8, sse2, CopySs<8, 8>) \
  ROW(CopySs4x4_Sse2, kFlagSse2, prim.ChromaCu[1].CopySs, 4, 4, sse2, CopySs<4, 4>) \
  ROW(CopySs16x16_Sse2, kFlagSse2, prim.LumaCu[2].CopySs, 16, 16, sse2, CopySs<16, 16>) \
  ROW(CopySs16x16_Sse2, kFlagSse2, prim.CopySs[kS16x16], 16, 16, sse2, CopySs<16, 16>) \
  ROW(CopySs8x8_Sse2, kFlagSse2, prim.ChromaCu[2].CopySs, 8, 8, sse2, CopySs<8, 8>) \
  ROW(CopySs32x32_Sse2, kFlagSse2, prim.LumaCu[3].CopySs, 32, 32, sse2, CopySs<32, 32>) \
  ROW(CopySs32x32_Sse2, kFlagSse2, prim.CopySs[kS32x32], 32, 32, sse2, CopySs<32, 32>) \
  ROW(CopySs16x16_Sse2, kFlagSse2, prim.ChromaCu[3].CopySs, 16, 16, sse2, CopySs<16, 16>) \
  ROW(CopySs64x64_Sse2, kFlagSse2, prim.LumaCu[4].CopySs, 64, 64, sse2, CopySs<64, 64>) \
  ROW(CopySs64x64_Sse2, kFlagSse2, prim.CopySs[kS64x64], 64, 64, sse2, CopySs<64, 64>) \
  ROW(CopySs32x32_Sse2, kFlagSse2, prim.ChromaCu[4].CopySs, 32, 32, sse2, CopySs<32, 32>) \
  /* Core transforms: exact for residuals of 8-bit samples (forward) and for every 16-bit input (inverse). */ \
  ROW(Idct4x4_Sse2, kFlagSse2, prim.Idct[0], 4, 4, sse2, Idct<4>) \
  ROW(Idct8x8_Sse2, kFlagSse2, prim.Idct[1], 8, 8, sse2, Idct<8>) \
  ROW(Idct8x8_Ssse3, kFlagSsse3, prim.Idct[1], 8, 8, ssse3, Idct<8>) \
  ROW(Idct16x16_Sse2, kFlagSse2, prim.Idct[2], 16, 16, sse2, Idct<16>) \
  ROW(Idct32x32_Sse2, kFlagSse2, prim.Idct[3], 32, 32, sse2, Idct<32>) \
  ROW(Idst4x4_Sse2, kFlagSse2, prim.Idst4x4, 4, 4, sse2, Idst4x4) \
  ROW(Dct4x4_Sse2, kFlagSse2, prim.Dct[0], 4, 4, sse2, Dct<4>) \
  ROW(Dct8x8_Sse2, kFlagSse2, prim.Dct[1], 8, 8, sse2, Dct<8>) \
  ROW(Dst4x4_Sse2, kFlagSse2, prim.Dst4x4, 4, 4, sse2, Dst4x4) \
  ROW(Dst4x4_Ssse3, kFlagSsse3, prim.Dst4x4, 4, 4, ssse3, Dst4x4) \
  ROW(Dct8x8_Ssse3, kFlagSsse3, prim.Dct[1], 8, 8, ssse3, Dct<8>) \
  ROW(Dct16x16_Ssse3, kFlagSsse3, prim.Dct[2], 16, 16, ssse3, Dct<16>) \
  ROW(Dct32x32_Ssse3, kFlagSsse3, prim.Dct[3], 32, 32, ssse3, Dct<32>) \
  ROW(Dct8x8_Sse4, kFlagSse4, prim.Dct[1], 8, 8, sse41, Dct<8>) \
  ROW(Dct4x4_Avx2, kFlagAvx2, prim.Dct[0], 4, 4, avx2, Dct<4>) \
  ROW(TransformSkip_Sse3, kFlagSse3, prim.TransformSkip, 4, 4, sse2, TransformSkip) \
  ROW(InvTransformSkip_Sse3, kFlagSse3, prim.InvTransformSkip, 4, 4, sse2, InvTransformSkip) \
  /* Flat quantisation and dequantisation, with the exact counts of non-zero values. */ \
  ROW(Quant_Sse4, kFlagSse4, prim.Quant, 32, 32, sse41, Quant) \
  ROW(Dequant_Sse4, kFlagSse4, prim.Dequant, 32, 32, sse41, Dequant) \
  /* The skip test's 4x4 tools and multiplier-table quantisers. The 4x4 quantisers add with saturation, */ \
  /* the portable ones without: equal while |c| + bias stays below 65536, and the maxima for levels */ \
  /* below 32768. */ \
  ROW(SubDct4x4_Sse2, kFlagSse2, prim.SubDct4x4, 4, 4, sse2, SubDct<4>) \
  ROW(SubDct8x8_Sse2, kFlagSse2, prim.SubDct8x8, 8, 8, sse2, SubDct<8>) \
  ROW(Zigzag4x4_Sse2, kFlagSse2, prim.Zigzag4x4, 4, 4, sse2, Zigzag4x4) \
  ROW(Zigzag4x4_Ssse3, kFlagSsse3, prim.Zigzag4x4, 4, 4, ssse3, Zigzag4x4) \
  ROW(ZigzagAc4x4_Sse2, kFlagSse2, prim.ZigzagAc4x4, 4, 4, sse2, ZigzagAc4x4) \
  ROW(DecimateScore4x4_Sse2, kFlagSse2, prim.DecimateScore4x4, 4, 4, sse2, DecimateScore4x4) \
  ROW(QuantMf4x4_Sse2, kFlagSse2, prim.QuantMf4x4, 4, 4, sse2, QuantMf<4>) \
  ROW(QuantMfDc4x4_Sse2, kFlagSse2, prim.QuantMfDc4x4, 4, 4, sse2, QuantMfDc4x4) \
  ROW(QuantMf8x8_Sse2, kFlagSse2, prim.QuantMf8x8, 8, 8, sse2, QuantMf<8>) \
  ROW(QuantMf4x4x4_Sse2, kFlagSse2, prim.QuantMf4x4x4, 4, 4, sse2, QuantMf4x4x4) \
  ROW(QuantMf4x4_Avx2, kFlagAvx2, prim.QuantMf4x4, 4, 4, avx2, QuantMf<4>) \
  ROW(QuantMfDc4x4_Avx2, kFlagAvx2, prim.QuantMfDc4x4, 4, 4, avx2, QuantMfDc4x4) \
  ROW(QuantMf8x8_Avx2, kFlagAvx2, prim.QuantMf8x8, 8, 8, avx2, QuantMf<8>) \
  ROW(QuantMf4x4x4_Avx2, kFlagAvx2, prim.QuantMf4x4x4, 4, 4, avx2, QuantMf4x4x4) \
  /* Sixteen-wide averages that honour the weight (the portable kernels always take the mean): equal to */ \
  /* them at the weight 32. */ \
  ROW(PixelAvg16x8_Avx2, kFlagAvx2, prim.LumaPu[kPu16x8].PixelAvg, 16, 8, avx2, PixelAvgW16<8>) \
  ROW(PixelAvg16x16_Avx2, kFlagAvx2, prim.LumaPu[kPu16x16].PixelAvg, 16, 16, avx2, PixelAvgW16<16>) \
  ROW(PixelAvg16x32_Avx2, kFlagAvx2, prim.LumaPu[kPu16x32].PixelAvg, 16, 32, avx2, PixelAvgW16<32>) \
  ROW(GradientActivity8x8_Sse2, kFlagSse2, prim.GradientActivity8x8, 8, 8, sse2, GradientActivity8x8) \
  /* The Mul8 fills and copies move floor(count / 8) x 8 bytes, the portable ones all count: equal on */ \
  /* the multiples of 8 their callers pass. */ \
  ROW(MemSetMul8_Sse2, kFlagSse2, prim.MemSetMul8, 64, 1, sse2, MemSetMul8) \
  ROW(MemSet_Sse2, kFlagSse2, prim.MemSet, 64, 1, sse2, MemSet) \
  ROW(MemCopyMul8_Sse2, kFlagSse2, prim.MemCopyMul8, 64, 1, sse2, MemCopyMul8) \
  ROW(MemCopy_Sse2, kFlagSse2, prim.MemCopy, 64, 1, sse2, MemCopy) \
  /* The block kernels of block_rows.h. */ \
  H265E_BLOCK_ROWS(ROW) \
  /* Prediction: interpolation, bi-prediction averages and conversions, intra prediction. */ \
  H265E_PRED_ROWS(ROW)
// clang-format on

// The variant that the pixel record alone holds (the set-up stores it there by name): kept here, and tested
// and timed with the rows no entry holds (spare/unstored_rows.h). A row as there: the variant, the flags it
// needs, its portable form, the block width and height, the instruction set and the kernel.
// clang-format off
#define H265E_PIXEL_RECORD_ROWS(ROW) \
  ROW(SatdX34x4_Mmx2, kFlagMmx2 | kFlagSse2, (SatdX3C<4, 4>), 4, 4, sse2, SatdX3<4, 4>)
// clang-format on

// The vector kernels of the other jobs (in-loop filters, lookahead, content statistics, block hashing):
// stored by the same set-up under the same flag word, after the rows above. Each is tested against its
// portable kernel by its own job's tests. A row names the variant, the flags it needs, the entry, the
// instruction set its source is compiled for (the block-hash keys are baseline code, whose flags include
// SSE2) and the kernel.
// clang-format off
#define H265E_JOB_ROWS(ROW) \
  ROW(LowresDownscale_Sse2, kFlagSse2, prim.LowresDownscale, sse2, sse2::LowresDownscale) \
  ROW(LowresDownscalePlane_Sse2, kFlagSse2, prim.LowresDownscalePlane, sse2, sse2::LowresDownscalePlane) \
  ROW(LcuEdgeAnalyse64x64_Sse2, kFlagSse2, prim.LcuEdgeAnalyse64x64, sse2, sse2::LcuEdgeAnalyse64x64_Sse2) \
  ROW(BlockHashKeyEx8x8_Sse2, kFlagSse2, prim.BlockHashKeyEx8x8, sse2, BlockHashKeyEx8x8_Sse2) \
  ROW(BlockHashKey8x8_Sse2, kFlagSse2, prim.BlockHashKey8x8, sse2, BlockHashKey8x8_Sse2) \
  ROW(BlockHashKey4x8_Sse2, kFlagSse2, prim.BlockHashKey4x8, sse2, BlockHashKey4x8_Sse2) \
  ROW(BlockHashKey8x4_Sse2, kFlagSse2, prim.BlockHashKey8x4, sse2, BlockHashKey8x4_Sse2) \
  ROW(BlockColourCount8x8_Sse3, kFlagSse3, prim.BlockColourCount, sse3, sse3::BlockColourCount8x8) \
  ROW(BlockColourStats8x8_Sse3, kFlagSse3, prim.BlockColourStats, sse3, sse3::BlockColourStats8x8) \
  ROW(LowresDownscale_Ssse3, kFlagSsse3, prim.LowresDownscale, ssse3, ssse3::LowresDownscale) \
  ROW(LowresDownscalePlane_Ssse3, kFlagSsse3, prim.LowresDownscalePlane, ssse3, ssse3::LowresDownscalePlane) \
  ROW(LowresDownscale_Avx, kFlagAvx, prim.LowresDownscale, avx, avx::LowresDownscale) \
  ROW(EdgeDirClass4x4_Sse4, kFlagSse4, prim.EdgeDirClass, sse41, sse41::EdgeDirClass4x4) \
  ROW(DeblockLumaVerEdge_Sse4, kFlagSse4, prim.DeblockLumaVerEdge, sse41, sse41::DeblockLumaVerEdge) \
  ROW(DeblockLumaHorEdge_Sse4, kFlagSse4, prim.DeblockLumaHorEdge, sse41, sse41::DeblockLumaHorEdge) \
  ROW(SaoStatsBo_Sse4, kFlagSse4, prim.SaoStatsBo, sse41, sse41::SaoStatsBo) \
  ROW(SaoStatsE0_Sse4, kFlagSse4, prim.SaoStatsE0, sse41, sse41::SaoStatsE0) \
  ROW(SaoStatsE1_Sse4, kFlagSse4, prim.SaoStatsE1, sse41, sse41::SaoStatsE1) \
  ROW(SaoStatsE2_Sse4, kFlagSse4, prim.SaoStatsE2, sse41, sse41::SaoStatsE2) \
  ROW(SaoStatsE3_Sse4, kFlagSse4, prim.SaoStatsE3, sse41, sse41::SaoStatsE3)
// clang-format on

/*
 * Turns a table of SIMD kernels into text: each list is a macro that takes the name of another
 * macro and calls it once per variant, so nothing is defined until a user supplies ROW. Entries
 * such as Sad.Sad16x16 or satd().Satd8x8 are bare text that ROW joins to its own table object. A
 * kernel such as Sad<16, 16> holds a comma the preprocessor splits on, so ROW has to take its tail
 * as variadic arguments. Helpers above the lists spread one line over several rows, and
 * H264E_SIMD_ROWS at the end joins the lists. Because later rows override earlier ones, moving a
 * row can change the installed kernel.
 */
#pragma once
// The SIMD selection list: one row per variant, in storing order, so that where several rows of one entry
// apply the last one wins. A row names the variant, the entry it is stored in, the flags it needs, the
// flags that rule it out, the instruction set its source is compiled for and the kernel in that set's
// namespace. The lists drive SimdFuncInit, the table test against the C kernels and the benchmark.
//
// A row must name every bit its instructions need (an extended-MMX kernel needs CPU_MMXEXT, not CPU_MMX).
// The MMX and extended-MMX forms run in the low half of SSE2 registers, and SSE2 is the floor of every
// build, so their rows name no CPU_SSE2: the processors whose SSE2 the detection clears get them. The
// line-split guards (line_guards.h) are set-neutral dispatchers over kernels that other rows name.
#include "h264_encoder/dsp/line_guards.h"

// The three- and four-candidate forms of one SAD variant, stored under the same flags: plain, and as a
// line-split guard over the multi-candidate kernel of one set and the single-candidate kernel of another.
#define H264E_SAD_X3_X4(ROW, x3, x4, w, h, need, avoid, isa)    \
  ROW(x3, SadX3.SadX3_##w##x##h, need, avoid, isa, SadX3<w, h>) \
  ROW(x4, SadX4.SadX4_##w##x##h, need, avoid, isa, SadX4<w, h>)
// The guard rows name line_guard as their set and pass real kernels as template arguments, so need
// must cover the sets of both multi and single: the SSSE3 rows pair an sse2 multi-candidate kernel
// with an ssse3 single one. Both namespaces must be visible where the row is expanded. The bound
// is the last offset at which the block still fits its line: 16 columns from 0x30 end at 0x3F of a
// 64-byte line, 8 columns from 0x38 do too, and 32-byte lines use 0x10 and 0x18. The 16-column
// masks drop bit 3, so offsets 0x30 and 0x38 both mask to 0x30.
#define H264E_SAD_X3_X4_GUARD(ROW, x3, x4, w, h, need, avoid, mask, bound, multi, single)                              \
  ROW(x3, SadX3.SadX3_##w##x##h, need, avoid, line_guard, SadX3<mask, bound, &multi::SadX3<w, h>, &single::Sad<w, h>>) \
  ROW(x4, SadX4.SadX4_##w##x##h, need, avoid, line_guard, SadX4<mask, bound, &multi::SadX4<w, h>, &single::Sad<w, h>>)

// One SATD variant with its three- and four-candidate composers over it, stored under the same flags.
#define H264E_SATD_X1_X3_X4(ROW, x1, x3, x4, w, h, need, avoid, isa) \
  ROW(x1, satd().Satd##w##x##h, need, avoid, isa, Satd<w, h>)        \
  ROW(x3, satdX3().SatdX3_##w##x##h, need, avoid, isa, SatdX3<w, h>) \
  ROW(x4, satdX4().SatdX4_##w##x##h, need, avoid, isa, SatdX4<w, h>)

// The steps of the table fill, one list each, in the order SimdFuncInit runs them: transforms, scans,
// deblocking, block metrics, then (further down) intra prediction, quantisation and motion compensation.
// clang-format off
#define H264E_TRANSFORM_SIMD_ROWS(ROW) \
  /* Forward 4x4 transforms of the residual. */ \
  ROW(H264eSubDct4t4x4_Mmx, Sub4x4Dct, CPU_MMX, 0, sse2, Sub4x4Dct) \
  ROW(H264eSubDct4t8x8_Mmx, Sub8x8Dct, CPU_MMX, 0, sse2, Sub8x8DctBy4x4) \
  ROW(H264eSubDct4t16x16_Mmx, Sub16x16Dct, CPU_MMX, 0, sse2, Sub16x16Dct) \
  ROW(H264eSubDct4t8x8_Sse2, Sub8x8Dct, CPU_SSE2, CPU_SSE2_SLOW, sse2, Sub8x8Dct) \
  ROW(H264eSubDct4t16x16_Sse2, Sub16x16Dct, CPU_SSE2, CPU_SSE2_SLOW, sse2, Sub16x16Dct) \
  ROW(H264eSubDct4t4x4_Ssse3, Sub4x4Dct, CPU_SSSE3, CPU_SSE2_SLOW | CPU_ATOM, ssse3, Sub4x4Dct) \
  ROW(H264eSubDct4t8x8_Ssse3, Sub8x8Dct, CPU_SSSE3, CPU_SSE2_SLOW | CPU_ATOM, ssse3, Sub8x8Dct) \
  ROW(H264eSubDct4t16x16_Ssse3, Sub16x16Dct, CPU_SSSE3, CPU_SSE2_SLOW | CPU_ATOM, ssse3, Sub16x16Dct) \
  ROW(H264eSubDct4t8x8_Avx, Sub8x8Dct, CPU_AVX, 0, avx, Sub8x8Dct) \
  ROW(H264eSubDct4t16x16_Avx, Sub16x16Dct, CPU_AVX, 0, avx, Sub16x16Dct) \
  ROW(H264eSubDct4t8x8_Xop, Sub8x8Dct, CPU_XOP, 0, xop, Sub8x8Dct) \
  ROW(H264eSubDct4t16x16_Xop, Sub16x16Dct, CPU_XOP, 0, xop, Sub16x16Dct) \
  ROW(H264eSubDct4t8x8_Avx2, Sub8x8Dct, CPU_AVX2, 0, avx2, Sub8x8Dct) \
  ROW(H264eSubDct4t16x16_Avx2, Sub16x16Dct, CPU_AVX2, 0, avx2, Sub16x16Dct) \
  /* Inverse 4x4 transforms added to the prediction. */ \
  ROW(H264eAddIdct4t4x4_Mmx, Add4x4Idct, CPU_MMX, 0, sse2, Add4x4Idct) \
  ROW(H264eAddIdct4t8x8_Mmx, Add8x8Idct, CPU_MMX, 0, sse2, Add8x8IdctBy4x4) \
  ROW(H264eAddIdct4t16x16_Mmx, Add16x16Idct, CPU_MMX, 0, sse2, Add16x16Idct) \
  ROW(H264eAddIdct4t8x8_Sse2, Add8x8Idct, CPU_SSE2, CPU_SSE2_SLOW, sse2, Add8x8Idct) \
  ROW(H264eAddIdct4t16x16_Sse2, Add16x16Idct, CPU_SSE2, CPU_SSE2_SLOW, sse2, Add16x16Idct) \
  ROW(H264eAddIdct4t4x4_Sse4, Add4x4Idct, CPU_SSE41, 0, sse41, Add4x4Idct) \
  ROW(H264eAddIdct4t4x4_Avx, Add4x4Idct, CPU_AVX, 0, avx, Add4x4Idct) \
  ROW(H264eAddIdct4t8x8_Avx, Add8x8Idct, CPU_AVX, 0, avx, Add8x8Idct) \
  ROW(H264eAddIdct4t16x16_Avx, Add16x16Idct, CPU_AVX, 0, avx, Add16x16Idct) \
  ROW(H264eAddIdct4t8x8_Avx2, Add8x8Idct, CPU_AVX2, 0, avx2, Add8x8Idct) \
  ROW(H264eAddIdct4t16x16_Avx2, Add16x16Idct, CPU_AVX2, 0, avx2, Add16x16Idct) \
  ROW(H264eDcHadamard4x4_Mmx2, Dct4x4Dc, CPU_MMXEXT, 0, sse2, Dct4x4Dc) \
  ROW(H264eDcHadamardInv4x4_Mmx, Idct4x4Dc, CPU_MMX, 0, sse2, Idct4x4Dc) \
  /* DC-only transforms. */ \
  ROW(H264eAddDc16x16_Mmx2, Add16x16IdctDc, CPU_MMXEXT, 0, sse2, Add16x16IdctDc) \
  ROW(H264eAddDc16x16_Sse2, Add16x16IdctDc, CPU_SSE2, CPU_SSE2_SLOW, sse2, Add16x16IdctDc) \
  ROW(H264eAddDc16x16_Ssse3, Add16x16IdctDc, CPU_SSSE3, CPU_SSE2_SLOW | CPU_ATOM | CPU_PSHUFB_SLOW, ssse3, Add16x16IdctDc) \
  ROW(H264eAddDc16x16_Avx, Add16x16IdctDc, CPU_AVX, 0, avx, Add16x16IdctDc) \
  ROW(H264eAddDc16x16_Avx2, Add16x16IdctDc, CPU_AVX2, 0, avx2, Add16x16IdctDc) \
  ROW(H264eAddDc8x8_Mmx2, Add8x8IdctDc, CPU_MMXEXT, 0, sse2, Add8x8IdctDc) \
  ROW(H264eAddDc8x8_Ssse3, Add8x8IdctDc, CPU_SSSE3, CPU_SSE2_SLOW | CPU_ATOM | CPU_PSHUFB_SLOW, ssse3, Add8x8IdctDc) \
  ROW(H264eSubDc8x8_Mmx, Sub8x8DctDc, CPU_MMXEXT, 0, sse2, Sub8x8DctDc) \
  ROW(H264eSubDc8x8_Sse2, Sub8x8DctDc, CPU_SSE2, 0, sse2, Sub8x8DctDc) \
  /* 8x8 forward transforms. */ \
  ROW(H264eSubDct8t8x8_Mmx, Sub8x8Dct8, CPU_MMX, 0, sse2, Sub8x8Dct8) \
  ROW(H264eSubDct8t16x16_Mmx, Sub16x16Dct8, CPU_MMX, 0, sse2, Sub16x16Dct8) \
  ROW(H264eSubDct8t8x8_Sse2, Sub8x8Dct8, CPU_SSE2, 0, sse2, Sub8x8Dct8) \
  ROW(H264eSubDct8t16x16_Sse2, Sub16x16Dct8, CPU_SSE2, 0, sse2, Sub16x16Dct8) \
  ROW(H264eSubDct8t8x8_Ssse3, Sub8x8Dct8, CPU_SSSE3, CPU_SSE2_SLOW | CPU_ATOM, ssse3, Sub8x8Dct8) \
  ROW(H264eSubDct8t16x16_Ssse3, Sub16x16Dct8, CPU_SSSE3, CPU_SSE2_SLOW | CPU_ATOM, ssse3, Sub16x16Dct8) \
  ROW(H264eSubDct8t8x8_Avx, Sub8x8Dct8, CPU_AVX, 0, avx, Sub8x8Dct8) \
  ROW(H264eSubDct8t16x16_Avx, Sub16x16Dct8, CPU_AVX, 0, avx, Sub16x16Dct8) \
  /* 8x8 inverse transforms. */ \
  ROW(H264eAddIdct8t8x8_Mmx, Add8x8Idct8, CPU_MMX, 0, sse2, Add8x8Idct8) \
  ROW(H264eAddIdct8t16x16_Mmx, Add16x16Idct8, CPU_MMX, 0, sse2, Add16x16Idct8) \
  ROW(H264eAddIdct8t8x8_Sse2, Add8x8Idct8, CPU_SSE2, 0, sse2, Add8x8Idct8) \
  ROW(H264eAddIdct8t16x16_Sse2, Add16x16Idct8, CPU_SSE2, 0, sse2, Add16x16Idct8) \
  ROW(H264eAddIdct8t8x8_Avx, Add8x8Idct8, CPU_AVX, 0, avx, Add8x8Idct8) \
  ROW(H264eAddIdct8t16x16_Avx, Add16x16Idct8, CPU_AVX, 0, avx, Add16x16Idct8)
// The 4x4 and 8x8 scans climb separate ladders. For 4x4, a processor with SSSE3 and
// CPU_SHUFFLE_SLOW but no AVX skips the Ssse3 row and stays on the Mmx one, while the Avx row has
// no exclusion and applies even with that bit set. For 8x8, the Sse2 row asks for CPU_SSE2_FAST as
// well, so plain SSE2 stays on the Mmx2 row, but the Ssse3 row applies with or without the fast
// bit. There is no 8x8 row for AVX: such a processor keeps the Ssse3 choice unless it also has
// XOP.
#define H264E_SCAN_SIMD_ROWS(ROW) \
  /* Coefficient scans. */ \
  ROW(H264eZigzagScan4x4_Mmx, Zigzag4x4, CPU_MMX, 0, sse2, Zigzag4x4) \
  ROW(H264eZigzagScan4x4_Ssse3, Zigzag4x4, CPU_SSSE3, CPU_SHUFFLE_SLOW, ssse3, Zigzag4x4) \
  ROW(H264eZigzagScan4x4_Avx, Zigzag4x4, CPU_AVX, 0, avx, Zigzag4x4) \
  ROW(H264eZigzagScan4x4_Xop, Zigzag4x4, CPU_XOP, 0, xop, Zigzag4x4) \
  ROW(H264eZigzagScan8x8_Mmx2, Zigzag8x8, CPU_MMXEXT, 0, sse2, Zigzag8x8) \
  ROW(H264eZigzagScan8x8_Sse2, Zigzag8x8, CPU_SSE2 | CPU_SSE2_FAST, 0, sse2, Zigzag8x8) \
  ROW(H264eZigzagScan8x8_Ssse3, Zigzag8x8, CPU_SSSE3, 0, ssse3, Zigzag8x8) \
  ROW(H264eZigzagScan8x8_Xop, Zigzag8x8, CPU_XOP, 0, xop, Zigzag8x8)
// Eight edge entries go through three tiers in the same order. Even the AVX rows ask for
// CPU_MMXEXT, so clearing that one bit leaves all eight entries as they were before this list. The
// Mmx2 and Sse2 rows of an entry name the same sse2 kernel, so the step between them changes the
// variant's name and not the code that runs; the avx rows bring a different build. CPU_BIT22 rules
// out the Sse2 and Avx rows of three entries, chroma horizontal and both chroma intra edges, which
// then stay on their Mmx2 rows even with AVX, while chroma vertical still moves up.
#define H264E_DEBLOCK_SIMD_ROWS(ROW) \
  /* Edge filters. */ \
  ROW(AvcEncDeblockLumaVerEdge_Mmx2, deblockLumaVerEdge(), CPU_MMXEXT, 0, sse2, DeblockLumaVer) \
  ROW(AvcEncDeblockLumaHorEdge_Mmx2, deblockLumaHorEdge(), CPU_MMXEXT, 0, sse2, DeblockLumaHor) \
  ROW(AvcEncDeblockLumaIntraVerEdge_Mmx2, deblockLumaIntraVerEdge(), CPU_MMXEXT, 0, sse2, DeblockLumaVerIntra) \
  ROW(AvcEncDeblockLumaIntraHorEdge_Mmx2, deblockLumaIntraHorEdge(), CPU_MMXEXT, 0, sse2, DeblockLumaHorIntra) \
  ROW(AvcEncDeblockChromaVerEdge_Mmx2, deblockChromaVerEdge(), CPU_MMXEXT, 0, sse2, DeblockChromaVer) \
  ROW(AvcEncDeblockChromaHorEdge_Mmx2, deblockChromaHorEdge(), CPU_MMXEXT, 0, sse2, DeblockChromaHor) \
  ROW(AvcEncDeblockChromaIntraVerEdge_Mmx2, deblockChromaIntraVerEdge(), CPU_MMXEXT, 0, sse2, DeblockChromaVerIntra) \
  ROW(AvcEncDeblockChromaIntraHorEdge_Mmx2, deblockChromaIntraHorEdge(), CPU_MMXEXT, 0, sse2, DeblockChromaHorIntra) \
  ROW(AvcEncDeblockLumaVerEdge_Sse2, deblockLumaVerEdge(), CPU_MMXEXT | CPU_SSE2, 0, sse2, DeblockLumaVer) \
  ROW(AvcEncDeblockLumaHorEdge_Sse2, deblockLumaHorEdge(), CPU_MMXEXT | CPU_SSE2, 0, sse2, DeblockLumaHor) \
  ROW(AvcEncDeblockLumaIntraVerEdge_Sse2, deblockLumaIntraVerEdge(), CPU_MMXEXT | CPU_SSE2, 0, sse2, DeblockLumaVerIntra) \
  ROW(AvcEncDeblockLumaIntraHorEdge_Sse2, deblockLumaIntraHorEdge(), CPU_MMXEXT | CPU_SSE2, 0, sse2, DeblockLumaHorIntra) \
  ROW(AvcEncDeblockChromaVerEdge_Sse2, deblockChromaVerEdge(), CPU_MMXEXT | CPU_SSE2, 0, sse2, DeblockChromaVer) \
  ROW(AvcEncDeblockChromaHorEdge_Sse2, deblockChromaHorEdge(), CPU_MMXEXT | CPU_SSE2, CPU_BIT22, sse2, DeblockChromaHor) \
  ROW(AvcEncDeblockChromaIntraVerEdge_Sse2, deblockChromaIntraVerEdge(), CPU_MMXEXT | CPU_SSE2, CPU_BIT22, sse2, DeblockChromaVerIntra) \
  ROW(AvcEncDeblockChromaIntraHorEdge_Sse2, deblockChromaIntraHorEdge(), CPU_MMXEXT | CPU_SSE2, CPU_BIT22, sse2, DeblockChromaHorIntra) \
  ROW(AvcEncDeblockLumaVerEdge_Avx, deblockLumaVerEdge(), CPU_MMXEXT | CPU_AVX, 0, avx, DeblockLumaVer) \
  ROW(AvcEncDeblockLumaHorEdge_Avx, deblockLumaHorEdge(), CPU_MMXEXT | CPU_AVX, 0, avx, DeblockLumaHor) \
  ROW(AvcEncDeblockLumaIntraVerEdge_Avx, deblockLumaIntraVerEdge(), CPU_MMXEXT | CPU_AVX, 0, avx, DeblockLumaVerIntra) \
  ROW(AvcEncDeblockLumaIntraHorEdge_Avx, deblockLumaIntraHorEdge(), CPU_MMXEXT | CPU_AVX, 0, avx, DeblockLumaHorIntra) \
  ROW(AvcEncDeblockChromaVerEdge_Avx, deblockChromaVerEdge(), CPU_MMXEXT | CPU_AVX, 0, avx, DeblockChromaVer) \
  ROW(AvcEncDeblockChromaHorEdge_Avx, deblockChromaHorEdge(), CPU_MMXEXT | CPU_AVX, CPU_BIT22, avx, DeblockChromaHor) \
  ROW(AvcEncDeblockChromaIntraVerEdge_Avx, deblockChromaIntraVerEdge(), CPU_MMXEXT | CPU_AVX, CPU_BIT22, avx, DeblockChromaVerIntra) \
  ROW(AvcEncDeblockChromaIntraHorEdge_Avx, deblockChromaIntraHorEdge(), CPU_MMXEXT | CPU_AVX, CPU_BIT22, avx, DeblockChromaHorIntra)
// Order matters most here, as some plain rows do not exclude CPU_LINE64 and rely on a later guard
// to replace them. With MMXEXT, SSE2, SSE3, SSSE3 and 64-byte lines but neither AVX nor
// CPU_SSE2_SLOW, SadX3_16x16 is stored as Mmx2, its Cache64 guard, Sse2, its guard, Sse3Cache64
// and last the Ssse3Cache64 guard. Moving the plain Sse2 row below its guard would undo the guard.
// A row can only require or exclude bits together, so "shuffles are not slow, or it is an Atom"
// takes two rows in the even/odd SSD group. The 4-column SSDs have no even/odd row and keep their
// Ssse3 form.
#define H264E_PIXEL_SAD_SIMD_ROWS(ROW) \
  /* Single-candidate SAD. */ \
  ROW(H264eSad16x16_Mmx2, Sad.Sad16x16, CPU_MMXEXT, 0, sse2, Sad<16, 16>) \
  ROW(H264eSad16x16_Mmx2, SadAligned.SadAligned16x16, CPU_MMXEXT, 0, sse2, Sad<16, 16>) \
  ROW(H264eSad16x8_Mmx2, Sad.Sad16x8, CPU_MMXEXT, 0, sse2, Sad<16, 8>) \
  ROW(H264eSad16x8_Mmx2, SadAligned.SadAligned16x8, CPU_MMXEXT, 0, sse2, Sad<16, 8>) \
  ROW(H264eSad8x16_Mmx2, Sad.Sad8x16, CPU_MMXEXT, 0, sse2, Sad<8, 16>) \
  ROW(H264eSad8x16_Mmx2, SadAligned.SadAligned8x16, CPU_MMXEXT, 0, sse2, Sad<8, 16>) \
  ROW(H264eSad8x8_Mmx2, Sad.Sad8x8, CPU_MMXEXT, 0, sse2, Sad<8, 8>) \
  ROW(H264eSad8x8_Mmx2, SadAligned.SadAligned8x8, CPU_MMXEXT, 0, sse2, Sad<8, 8>) \
  ROW(H264eSad8x4_Mmx2, Sad.Sad8x4, CPU_MMXEXT, 0, sse2, Sad<8, 4>) \
  ROW(H264eSad8x4_Mmx2, SadAligned.SadAligned8x4, CPU_MMXEXT, 0, sse2, Sad<8, 4>) \
  ROW(H264eSad4x8_Mmx2, Sad.Sad4x8, CPU_MMXEXT, 0, sse2, Sad<4, 8>) \
  ROW(H264eSad4x8_Mmx2, SadAligned.SadAligned4x8, CPU_MMXEXT, 0, sse2, Sad<4, 8>) \
  ROW(H264eSad4x4_Mmx2, Sad.Sad4x4, CPU_MMXEXT, 0, sse2, Sad<4, 4>) \
  ROW(H264eSad4x4_Mmx2, SadAligned.SadAligned4x4, CPU_MMXEXT, 0, sse2, Sad<4, 4>) \
  ROW(H264eSad16x16_Mmx2Cache32, Sad.Sad16x16, CPU_MMXEXT | CPU_LINE32, 0, sse2, Sad<16, 16>) \
  ROW(H264eSad16x8_Mmx2Cache32, Sad.Sad16x8, CPU_MMXEXT | CPU_LINE32, 0, sse2, Sad<16, 8>) \
  ROW(H264eSad8x16_Mmx2Cache32, Sad.Sad8x16, CPU_MMXEXT | CPU_LINE32, 0, sse2, Sad<8, 16>) \
  ROW(H264eSad8x8_Mmx2Cache32, Sad.Sad8x8, CPU_MMXEXT | CPU_LINE32, 0, sse2, Sad<8, 8>) \
  ROW(H264eSad8x4_Mmx2Cache32, Sad.Sad8x4, CPU_MMXEXT | CPU_LINE32, 0, sse2, Sad<8, 4>) \
  ROW(H264eSad16x16_Mmx2Cache64, Sad.Sad16x16, CPU_MMXEXT | CPU_LINE64, CPU_LINE32, sse2, Sad<16, 16>) \
  ROW(H264eSad16x8_Mmx2Cache64, Sad.Sad16x8, CPU_MMXEXT | CPU_LINE64, CPU_LINE32, sse2, Sad<16, 8>) \
  ROW(H264eSad8x16_Mmx2Cache64, Sad.Sad8x16, CPU_MMXEXT | CPU_LINE64, CPU_LINE32, sse2, Sad<8, 16>) \
  ROW(H264eSad8x8_Mmx2Cache64, Sad.Sad8x8, CPU_MMXEXT | CPU_LINE64, CPU_LINE32, sse2, Sad<8, 8>) \
  ROW(H264eSad8x4_Mmx2Cache64, Sad.Sad8x4, CPU_MMXEXT | CPU_LINE64, CPU_LINE32, sse2, Sad<8, 4>) \
  ROW(H264eSadAligned16x16_Sse2, SadAligned.SadAligned16x16, CPU_SSE2, 0, sse2, Sad<16, 16>) \
  ROW(H264eSadAligned16x8_Sse2, SadAligned.SadAligned16x8, CPU_SSE2, 0, sse2, Sad<16, 8>) \
  ROW(H264eSad16x16_Sse2, Sad.Sad16x16, CPU_SSE2, CPU_SSE2_SLOW | CPU_LINE64, sse2, Sad<16, 16>) \
  ROW(H264eSad16x16_Sse2Cache64, Sad.Sad16x16, CPU_SSE2 | CPU_LINE64, CPU_SSE2_SLOW, sse2, Sad<16, 16>) \
  ROW(H264eSad16x8_Sse2, Sad.Sad16x8, CPU_SSE2, CPU_SSE2_SLOW | CPU_LINE64, sse2, Sad<16, 8>) \
  ROW(H264eSad16x8_Sse2Cache64, Sad.Sad16x8, CPU_SSE2 | CPU_LINE64, CPU_SSE2_SLOW, sse2, Sad<16, 8>) \
  ROW(H264eSad8x16_Sse2, Sad.Sad8x16, CPU_SSE2 | CPU_SSE2_FAST, CPU_LINE64, sse2, Sad<8, 16>) \
  ROW(H264eSad8x16_Sse2, SadAligned.SadAligned8x16, CPU_SSE2 | CPU_SSE2_FAST, CPU_LINE64, sse2, Sad<8, 16>) \
  ROW(H264eSad16x16_Sse3Cache64, Sad.Sad16x16, CPU_SSE3 | CPU_LINE64, 0, sse2, Sad<16, 16>) \
  ROW(H264eSad16x8_Sse3Cache64, Sad.Sad16x8, CPU_SSE3 | CPU_LINE64, 0, sse2, Sad<16, 8>) \
  ROW(H264eSad16x16_Ssse3Cache64, Sad.Sad16x16, CPU_SSSE3 | CPU_LINE64, 0, ssse3, Sad<16, 16>) \
  ROW(H264eSad16x8_Ssse3Cache64, Sad.Sad16x8, CPU_SSSE3 | CPU_LINE64, 0, ssse3, Sad<16, 8>) \
  /* Three- and four-candidate SAD: each pair of variants is stored under the same flags. */ \
  H264E_SAD_X3_X4(ROW, H264eSadX316x16_Mmx2, H264eSadX416x16_Mmx2, 16, 16, CPU_MMXEXT, 0, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX316x8_Mmx2, H264eSadX416x8_Mmx2, 16, 8, CPU_MMXEXT, 0, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX38x16_Mmx2, H264eSadX48x16_Mmx2, 8, 16, CPU_MMXEXT, 0, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX38x8_Mmx2, H264eSadX48x8_Mmx2, 8, 8, CPU_MMXEXT, 0, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX38x4_Mmx2, H264eSadX48x4_Mmx2, 8, 4, CPU_MMXEXT, 0, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX34x8_Mmx2, H264eSadX44x8_Mmx2, 4, 8, CPU_MMXEXT, 0, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX34x4_Mmx2, H264eSadX44x4_Mmx2, 4, 4, CPU_MMXEXT, 0, sse2) \
  /* Line-split guards: a candidate that straddles a line takes the single-candidate kernel. */ \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX316x16_Mmx2Cache32, H264eSadX416x16_Mmx2Cache32, 16, 16, CPU_MMXEXT | CPU_LINE32, 0, 0x17, 0x10, sse2, sse2) \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX316x8_Mmx2Cache32, H264eSadX416x8_Mmx2Cache32, 16, 8, CPU_MMXEXT | CPU_LINE32, 0, 0x17, 0x10, sse2, sse2) \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX38x16_Mmx2Cache32, H264eSadX48x16_Mmx2Cache32, 8, 16, CPU_MMXEXT | CPU_LINE32, 0, 0x1F, 0x18, sse2, sse2) \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX38x8_Mmx2Cache32, H264eSadX48x8_Mmx2Cache32, 8, 8, CPU_MMXEXT | CPU_LINE32, 0, 0x1F, 0x18, sse2, sse2) \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX316x16_Mmx2Cache64, H264eSadX416x16_Mmx2Cache64, 16, 16, CPU_MMXEXT | CPU_LINE64, CPU_LINE32, 0x37, 0x30, sse2, sse2) \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX316x8_Mmx2Cache64, H264eSadX416x8_Mmx2Cache64, 16, 8, CPU_MMXEXT | CPU_LINE64, CPU_LINE32, 0x37, 0x30, sse2, sse2) \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX38x16_Mmx2Cache64, H264eSadX48x16_Mmx2Cache64, 8, 16, CPU_MMXEXT | CPU_LINE64, CPU_LINE32, 0x3F, 0x38, sse2, sse2) \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX38x8_Mmx2Cache64, H264eSadX48x8_Mmx2Cache64, 8, 8, CPU_MMXEXT | CPU_LINE64, CPU_LINE32, 0x3F, 0x38, sse2, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX316x16_Sse2, H264eSadX416x16_Sse2, 16, 16, CPU_SSE2, CPU_SSE2_SLOW, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX316x8_Sse2, H264eSadX416x8_Sse2, 16, 8, CPU_SSE2, CPU_SSE2_SLOW, sse2) \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX316x16_Sse2Cache64, H264eSadX416x16_Sse2Cache64, 16, 16, CPU_SSE2 | CPU_LINE64, CPU_SSE2_SLOW, 0x37, 0x30, sse2, sse2) \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX316x8_Sse2Cache64, H264eSadX416x8_Sse2Cache64, 16, 8, CPU_SSE2 | CPU_LINE64, CPU_SSE2_SLOW, 0x37, 0x30, sse2, sse2) \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX38x16_Sse2Cache64, H264eSadX48x16_Sse2Cache64, 8, 16, CPU_SSE2 | CPU_LINE64 | CPU_SSE2_FAST, CPU_SSE2_SLOW, 0x3F, 0x38, sse2, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX38x16_Sse2, H264eSadX48x16_Sse2, 8, 16, CPU_SSE2 | CPU_SSE2_FAST, CPU_LINE64, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX38x8_Sse2, H264eSadX48x8_Sse2, 8, 8, CPU_SSE2 | CPU_SSE2_FAST, CPU_LINE64, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX38x4_Sse2, H264eSadX48x4_Sse2, 8, 4, CPU_SSE2 | CPU_SSE2_FAST, CPU_LINE64, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX316x16_Sse3Cache64, H264eSadX416x16_Sse3Cache64, 16, 16, CPU_SSE3 | CPU_LINE64, 0, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX316x8_Sse3Cache64, H264eSadX416x8_Sse3Cache64, 16, 8, CPU_SSE3 | CPU_LINE64, 0, sse2) \
  H264E_SAD_X3_X4(ROW, H264eSadX316x16_Ssse3, H264eSadX416x16_Ssse3, 16, 16, CPU_SSSE3, CPU_LINE64, ssse3) \
  H264E_SAD_X3_X4(ROW, H264eSadX316x8_Ssse3, H264eSadX416x8_Ssse3, 16, 8, CPU_SSSE3, CPU_LINE64, ssse3) \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX316x16_Ssse3Cache64, H264eSadX416x16_Ssse3Cache64, 16, 16, CPU_SSSE3 | CPU_LINE64, 0, 0x37, 0x30, sse2, ssse3) \
  H264E_SAD_X3_X4_GUARD(ROW, H264eSadX316x8_Ssse3Cache64, H264eSadX416x8_Ssse3Cache64, 16, 8, CPU_SSSE3 | CPU_LINE64, 0, 0x37, 0x30, sse2, ssse3) \
  H264E_SAD_X3_X4(ROW, H264eSadX316x16_Avx, H264eSadX416x16_Avx, 16, 16, CPU_AVX, 0, avx) \
  H264E_SAD_X3_X4(ROW, H264eSadX316x8_Avx, H264eSadX416x8_Avx, 16, 8, CPU_AVX, 0, avx) \
  H264E_SAD_X3_X4(ROW, H264eSadX316x16_Avx2, H264eSadX416x16_Avx2, 16, 16, CPU_AVX2, 0, avx2) \
  H264E_SAD_X3_X4(ROW, H264eSadX316x8_Avx2, H264eSadX416x8_Avx2, 16, 8, CPU_AVX2, 0, avx2) \
  /* Four candidates only. */ \
  ROW(H264eSadX48x16_Ssse3, SadX4.SadX4_8x16, CPU_SSSE3, CPU_LINE64, ssse3, SadX4<8, 16>) \
  ROW(H264eSadX48x8_Ssse3, SadX4.SadX4_8x8, CPU_SSSE3, CPU_LINE64, ssse3, SadX4<8, 8>) \
  ROW(H264eSadX48x4_Ssse3, SadX4.SadX4_8x4, CPU_SSSE3, CPU_LINE64, ssse3, SadX4<8, 4>) \
  ROW(H264eSsd16x16_Mmx, Ssd.Ssd16x16, CPU_MMX, 0, sse2, Ssd<16, 16>) \
  ROW(H264eSsd16x8_Mmx, Ssd.Ssd16x8, CPU_MMX, 0, sse2, Ssd<16, 8>) \
  ROW(H264eSsd8x16_Mmx, Ssd.Ssd8x16, CPU_MMX, 0, sse2, Ssd<8, 16>) \
  ROW(H264eSsd8x8_Mmx, Ssd.Ssd8x8, CPU_MMX, 0, sse2, Ssd<8, 8>) \
  ROW(H264eSsd8x4_Mmx, Ssd.Ssd8x4, CPU_MMX, 0, sse2, Ssd<8, 4>) \
  ROW(H264eSsd4x8_Mmx, Ssd.Ssd4x8, CPU_MMX, 0, sse2, Ssd<4, 8>) \
  ROW(H264eSsd4x4_Mmx, Ssd.Ssd4x4, CPU_MMX, 0, sse2, Ssd<4, 4>) \
  ROW(H264eSsd16x16_Sse2, Ssd.Ssd16x16, CPU_SSE2, 0, sse2, Ssd<16, 16>) \
  ROW(H264eSsd16x8_Sse2, Ssd.Ssd16x8, CPU_SSE2, 0, sse2, Ssd<16, 8>) \
  ROW(H264eSsd8x16_Sse2, Ssd.Ssd8x16, CPU_SSE2, 0, sse2, Ssd<8, 16>) \
  ROW(H264eSsd8x8_Sse2, Ssd.Ssd8x8, CPU_SSE2, 0, sse2, Ssd<8, 8>) \
  ROW(H264eSsd8x4_Sse2, Ssd.Ssd8x4, CPU_SSE2, 0, sse2, Ssd<8, 4>) \
  ROW(H264eSsd16x16_Sse2EvenOdd, Ssd.Ssd16x16, CPU_SSE2 | CPU_LINE64, CPU_SSE2_SLOW, sse2, Ssd<16, 16, true>) \
  ROW(H264eSsd16x8_Sse2EvenOdd, Ssd.Ssd16x8, CPU_SSE2 | CPU_LINE64, CPU_SSE2_SLOW, sse2, Ssd<16, 8, true>) \
  ROW(H264eSsd16x16_Ssse3, Ssd.Ssd16x16, CPU_SSSE3, CPU_ATOM, ssse3, Ssd<16, 16>) \
  ROW(H264eSsd16x8_Ssse3, Ssd.Ssd16x8, CPU_SSSE3, CPU_ATOM, ssse3, Ssd<16, 8>) \
  ROW(H264eSsd8x16_Ssse3, Ssd.Ssd8x16, CPU_SSSE3, CPU_ATOM, ssse3, Ssd<8, 16>) \
  ROW(H264eSsd8x8_Ssse3, Ssd.Ssd8x8, CPU_SSSE3, CPU_ATOM, ssse3, Ssd<8, 8>) \
  ROW(H264eSsd8x4_Ssse3, Ssd.Ssd8x4, CPU_SSSE3, CPU_ATOM, ssse3, Ssd<8, 4>) \
  ROW(H264eSsd4x8_Ssse3, Ssd.Ssd4x8, CPU_SSSE3, CPU_ATOM, ssse3, Ssd<4, 8>) \
  ROW(H264eSsd4x4_Ssse3, Ssd.Ssd4x4, CPU_SSSE3, CPU_ATOM, ssse3, Ssd<4, 4>) \
  /* The even/odd forms follow the SSSE3 ones, unless shuffles are slow on a processor that is no Atom. */ \
  ROW(H264eSsd16x16_Sse2EvenOdd, Ssd.Ssd16x16, CPU_SSSE3, CPU_SHUFFLE_SLOW, sse2, Ssd<16, 16, true>) \
  ROW(H264eSsd16x16_Sse2EvenOdd, Ssd.Ssd16x16, CPU_SSSE3 | CPU_SHUFFLE_SLOW | CPU_ATOM, 0, sse2, Ssd<16, 16, true>) \
  ROW(H264eSsd16x8_Sse2EvenOdd, Ssd.Ssd16x8, CPU_SSSE3, CPU_SHUFFLE_SLOW, sse2, Ssd<16, 8, true>) \
  ROW(H264eSsd16x8_Sse2EvenOdd, Ssd.Ssd16x8, CPU_SSSE3 | CPU_SHUFFLE_SLOW | CPU_ATOM, 0, sse2, Ssd<16, 8, true>) \
  ROW(H264eSsd8x16_Sse2EvenOdd, Ssd.Ssd8x16, CPU_SSSE3, CPU_SHUFFLE_SLOW, sse2, Ssd<8, 16, true>) \
  ROW(H264eSsd8x16_Sse2EvenOdd, Ssd.Ssd8x16, CPU_SSSE3 | CPU_SHUFFLE_SLOW | CPU_ATOM, 0, sse2, Ssd<8, 16, true>) \
  ROW(H264eSsd8x8_Sse2EvenOdd, Ssd.Ssd8x8, CPU_SSSE3, CPU_SHUFFLE_SLOW, sse2, Ssd<8, 8, true>) \
  ROW(H264eSsd8x8_Sse2EvenOdd, Ssd.Ssd8x8, CPU_SSSE3 | CPU_SHUFFLE_SLOW | CPU_ATOM, 0, sse2, Ssd<8, 8, true>) \
  ROW(H264eSsd8x4_Sse2EvenOdd, Ssd.Ssd8x4, CPU_SSSE3, CPU_SHUFFLE_SLOW, sse2, Ssd<8, 4, true>) \
  ROW(H264eSsd8x4_Sse2EvenOdd, Ssd.Ssd8x4, CPU_SSSE3 | CPU_SHUFFLE_SLOW | CPU_ATOM, 0, sse2, Ssd<8, 4, true>) \
  ROW(H264eSsd16x16_Avx, Ssd.Ssd16x16, CPU_AVX, 0, avx, Ssd<16, 16>) \
  ROW(H264eSsd16x8_Avx, Ssd.Ssd16x8, CPU_AVX, 0, avx, Ssd<16, 8>) \
  ROW(H264eSsd8x16_Avx, Ssd.Ssd8x16, CPU_AVX, 0, avx, Ssd<8, 16>) \
  ROW(H264eSsd8x8_Avx, Ssd.Ssd8x8, CPU_AVX, 0, avx, Ssd<8, 8>) \
  ROW(H264eSsd8x4_Avx, Ssd.Ssd8x4, CPU_AVX, 0, avx, Ssd<8, 4>) \
  ROW(H264eSsd16x16_Xop, Ssd.Ssd16x16, CPU_XOP, 0, xop, Ssd<16, 16>) \
  ROW(H264eSsd16x8_Xop, Ssd.Ssd16x8, CPU_XOP, 0, xop, Ssd<16, 8>) \
  ROW(H264eSsd8x16_Xop, Ssd.Ssd8x16, CPU_XOP, 0, xop, Ssd<8, 16>) \
  ROW(H264eSsd8x8_Xop, Ssd.Ssd8x8, CPU_XOP, 0, xop, Ssd<8, 8>) \
  ROW(H264eSsd8x4_Xop, Ssd.Ssd8x4, CPU_XOP, 0, xop, Ssd<8, 4>) \
  ROW(H264eSsd16x16_Avx2, Ssd.Ssd16x16, CPU_AVX2, 0, avx2, Ssd<16, 16>) \
  ROW(H264eSsd16x8_Avx2, Ssd.Ssd16x8, CPU_AVX2, 0, avx2, Ssd<16, 8>) \
  /* Three-mode intra SADs: no prediction is written. */ \
  ROW(H264eIntraSadX34x4_Mmx2, IntraSadX3_4x4, CPU_MMXEXT, 0, sse2, IntraSadX3_4x4) \
  ROW(H264eIntraSadX38x8_Mmx2, IntraSadX3_8x8, CPU_MMXEXT, 0, sse2, IntraSadX3_8x8) \
  ROW(H264eIntraSadX3Chroma8x8_Mmx2, IntraSadX3Chroma, CPU_MMXEXT, 0, sse2, IntraSadX3Chroma) \
  ROW(H264eIntraSadX3Chroma8x8_Ssse3, IntraSadX3Chroma, CPU_SSSE3, 0, ssse3, IntraSadX3Chroma) \
  ROW(H264eIntraSadX3Chroma8x8_Avx2, IntraSadX3Chroma, CPU_AVX2, 0, avx2, IntraSadX3Chroma) \
  ROW(H264eIntraSadX316x16_Mmx2, IntraSadX3_16x16, CPU_MMXEXT, 0, sse2, IntraSadX3_16x16) \
  ROW(H264eIntraSadX316x16_Sse2, IntraSadX3_16x16, CPU_SSE2, CPU_SSE2_SLOW, sse2, IntraSadX3_16x16) \
  ROW(H264eIntraSadX316x16_Ssse3, IntraSadX3_16x16, CPU_SSSE3, 0, ssse3, IntraSadX3_16x16) \
  ROW(H264eIntraSadX316x16_Avx2, IntraSadX3_16x16, CPU_AVX2, 0, avx2, IntraSadX3_16x16) \
  /* Chroma difference variance and block sums. */ \
  ROW(H264eChromaDiffVar8x8_Sse2, SsdChromaVar8x8, CPU_SSE2, 0, sse2, SsdChromaVar8x8) \
  ROW(H264eChromaDiffVar8x8_Ssse3, SsdChromaVar8x8, CPU_SSSE3, 0, ssse3, SsdChromaVar8x8) \
  ROW(H264eChromaDiffVar8x8_Avx2, SsdChromaVar8x8, CPU_AVX2, 0, avx2, SsdChromaVar8x8) \
  ROW(H264eVar16x16_Sse2, Var16x16, CPU_SSE2, 0, sse2, Var<16>) \
  ROW(H264eVar8x8_Sse2, Var8x8, CPU_SSE2, CPU_SSE2_SLOW, sse2, Var<8>) \
  ROW(H264eVar16x16_Avx, Var16x16, CPU_AVX, 0, avx, Var<16>) \
  ROW(H264eVar8x8_Avx, Var8x8, CPU_AVX, 0, avx, Var<8>) \
  ROW(H264eVar16x16_Avx2, Var16x16, CPU_AVX2, 0, avx2, Var<16>)
// The Hadamard costs and the nine-mode intra decisions: the block-metric rows that the older lists'
// pixel-comparison installer (AvcEncPixelKernelsInitSimd, in spare/) stores as well.
#define H264E_AVCENC_PIXEL_SIMD_ROWS(ROW) \
  /* SATD and its three- and four-candidate composers, one size and set a line. */ \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd16x16_Mmx2, AvcEncSatdX3_16x16_Mmx2, AvcEncSatdX4_16x16_Mmx2, 16, 16, CPU_MMXEXT, 0, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd16x8_Mmx2, AvcEncSatdX3_16x8_Mmx2, AvcEncSatdX4_16x8_Mmx2, 16, 8, CPU_MMXEXT, 0, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd8x16_Mmx2, AvcEncSatdX3_8x16_Mmx2, AvcEncSatdX4_8x16_Mmx2, 8, 16, CPU_MMXEXT, 0, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd8x8_Mmx2, AvcEncSatdX3_8x8_Mmx2, AvcEncSatdX4_8x8_Mmx2, 8, 8, CPU_MMXEXT, 0, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd8x4_Mmx2, AvcEncSatdX3_8x4_Mmx2, AvcEncSatdX4_8x4_Mmx2, 8, 4, CPU_MMXEXT, 0, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd4x8_Mmx2, AvcEncSatdX3_4x8_Mmx2, AvcEncSatdX4_4x8_Mmx2, 4, 8, CPU_MMXEXT, 0, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd4x4_Mmx2, AvcEncSatdX3_4x4_Mmx2, AvcEncSatdX4_4x4_Mmx2, 4, 4, CPU_MMXEXT, 0, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd16x16_Sse2, AvcEncSatdX3_16x16_Sse2, AvcEncSatdX4_16x16_Sse2, 16, 16, CPU_SSE2, CPU_SSE2_SLOW, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd16x8_Sse2, AvcEncSatdX3_16x8_Sse2, AvcEncSatdX4_16x8_Sse2, 16, 8, CPU_SSE2, CPU_SSE2_SLOW, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd8x16_Sse2, AvcEncSatdX3_8x16_Sse2, AvcEncSatdX4_8x16_Sse2, 8, 16, CPU_SSE2, CPU_SSE2_SLOW, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd8x8_Sse2, AvcEncSatdX3_8x8_Sse2, AvcEncSatdX4_8x8_Sse2, 8, 8, CPU_SSE2, CPU_SSE2_SLOW, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd8x4_Sse2, AvcEncSatdX3_8x4_Sse2, AvcEncSatdX4_8x4_Sse2, 8, 4, CPU_SSE2, CPU_SSE2_SLOW, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd4x8_Sse2, AvcEncSatdX3_4x8_Sse2, AvcEncSatdX4_4x8_Sse2, 4, 8, CPU_SSE2, CPU_SSE2_SLOW, sse2) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd16x16_Ssse3, AvcEncSatdX3_16x16_Ssse3, AvcEncSatdX4_16x16_Ssse3, 16, 16, CPU_SSSE3, CPU_ATOM, ssse3) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd16x8_Ssse3, AvcEncSatdX3_16x8_Ssse3, AvcEncSatdX4_16x8_Ssse3, 16, 8, CPU_SSSE3, CPU_ATOM, ssse3) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd8x16_Ssse3, AvcEncSatdX3_8x16_Ssse3, AvcEncSatdX4_8x16_Ssse3, 8, 16, CPU_SSSE3, CPU_ATOM, ssse3) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd8x8_Ssse3, AvcEncSatdX3_8x8_Ssse3, AvcEncSatdX4_8x8_Ssse3, 8, 8, CPU_SSSE3, CPU_ATOM, ssse3) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd8x4_Ssse3, AvcEncSatdX3_8x4_Ssse3, AvcEncSatdX4_8x4_Ssse3, 8, 4, CPU_SSSE3, CPU_ATOM, ssse3) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd4x8_Ssse3, AvcEncSatdX3_4x8_Ssse3, AvcEncSatdX4_4x8_Ssse3, 4, 8, CPU_SSSE3, CPU_ATOM, ssse3) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd4x4_Ssse3, AvcEncSatdX3_4x4_Ssse3, AvcEncSatdX4_4x4_Ssse3, 4, 4, CPU_SSSE3, CPU_ATOM, ssse3) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd16x16_Sse4, AvcEncSatdX3_16x16_Sse4, AvcEncSatdX4_16x16_Sse4, 16, 16, CPU_SSE41, 0, sse41) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd16x8_Sse4, AvcEncSatdX3_16x8_Sse4, AvcEncSatdX4_16x8_Sse4, 16, 8, CPU_SSE41, 0, sse41) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd8x16_Sse4, AvcEncSatdX3_8x16_Sse4, AvcEncSatdX4_8x16_Sse4, 8, 16, CPU_SSE41, 0, sse41) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd8x8_Sse4, AvcEncSatdX3_8x8_Sse4, AvcEncSatdX4_8x8_Sse4, 8, 8, CPU_SSE41, 0, sse41) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd8x4_Sse4, AvcEncSatdX3_8x4_Sse4, AvcEncSatdX4_8x4_Sse4, 8, 4, CPU_SSE41, 0, sse41) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd4x8_Sse4, AvcEncSatdX3_4x8_Sse4, AvcEncSatdX4_4x8_Sse4, 4, 8, CPU_SSE41, 0, sse41) \
  H264E_SATD_X1_X3_X4(ROW, AvcEncSatd4x4_Sse4, AvcEncSatdX3_4x4_Sse4, AvcEncSatdX4_4x4_Sse4, 4, 4, CPU_SSE41, 0, sse41) \
  ROW(AvcEncSatd16x16_Avx, satd().Satd16x16, CPU_AVX, 0, avx, Satd<16, 16>) \
  ROW(AvcEncSatd16x8_Avx, satd().Satd16x8, CPU_AVX, 0, avx, Satd<16, 8>) \
  ROW(AvcEncSatd8x16_Avx, satd().Satd8x16, CPU_AVX, 0, avx, Satd<8, 16>) \
  ROW(AvcEncSatd8x8_Avx, satd().Satd8x8, CPU_AVX, 0, avx, Satd<8, 8>) \
  ROW(AvcEncSatd8x4_Avx, satd().Satd8x4, CPU_AVX, 0, avx, Satd<8, 4>) \
  ROW(AvcEncSatd4x8_Avx, satd().Satd4x8, CPU_AVX, 0, avx, Satd<4, 8>) \
  ROW(AvcEncSatd4x4_Avx, satd().Satd4x4, CPU_AVX, 0, avx, Satd<4, 4>) \
  ROW(AvcEncSatd16x16_Xop, satd().Satd16x16, CPU_XOP, 0, xop, Satd<16, 16>) \
  ROW(AvcEncSatd16x8_Xop, satd().Satd16x8, CPU_XOP, 0, xop, Satd<16, 8>) \
  ROW(AvcEncSatd8x16_Xop, satd().Satd8x16, CPU_XOP, 0, xop, Satd<8, 16>) \
  ROW(AvcEncSatd8x8_Xop, satd().Satd8x8, CPU_XOP, 0, xop, Satd<8, 8>) \
  ROW(AvcEncSatd8x4_Xop, satd().Satd8x4, CPU_XOP, 0, xop, Satd<8, 4>) \
  ROW(AvcEncSatd4x8_Xop, satd().Satd4x8, CPU_XOP, 0, xop, Satd<4, 8>) \
  ROW(AvcEncSatd4x4_Xop, satd().Satd4x4, CPU_XOP, 0, xop, Satd<4, 4>) \
  ROW(AvcEncSatd16x16_Avx2, satd().Satd16x16, CPU_AVX2, 0, avx2, Satd<16, 16>) \
  ROW(AvcEncSatd16x8_Avx2, satd().Satd16x8, CPU_AVX2, 0, avx2, Satd<16, 8>) \
  ROW(AvcEncSatd8x16_Avx2, satd().Satd8x16, CPU_AVX2, 0, avx2, Satd<8, 16>) \
  ROW(AvcEncSatd8x8_Avx2, satd().Satd8x8, CPU_AVX2, 0, avx2, Satd<8, 8>) \
  /* SA8D: 8x8 and 16x16 (the 16x8 and 8x16 entries keep the C kernel). Sums are kept in 32 bits. */ \
  ROW(AvcEncSa8d8x8_Mmx2, sa8d().Sa8d8x8, CPU_MMXEXT, 0, sse2, Sa8d<8, 8>) \
  ROW(AvcEncSa8d16x16_Mmx2, sa8d().Sa8d16x16, CPU_MMXEXT, 0, sse2, Sa8d<16, 16>) \
  ROW(AvcEncSa8d8x8_Sse2, sa8d().Sa8d8x8, CPU_SSE2, 0, sse2, Sa8d<8, 8>) \
  ROW(AvcEncSa8d16x16_Sse2, sa8d().Sa8d16x16, CPU_SSE2, 0, sse2, Sa8d<16, 16>) \
  ROW(AvcEncSa8d8x8_Ssse3, sa8d().Sa8d8x8, CPU_SSSE3, CPU_ATOM, ssse3, Sa8d<8, 8>) \
  ROW(AvcEncSa8d16x16_Ssse3, sa8d().Sa8d16x16, CPU_SSSE3, CPU_ATOM, ssse3, Sa8d<16, 16>) \
  ROW(AvcEncSa8d8x8_Sse4, sa8d().Sa8d8x8, CPU_SSE41, 0, sse41, Sa8d<8, 8>) \
  ROW(AvcEncSa8d16x16_Sse4, sa8d().Sa8d16x16, CPU_SSE41, 0, sse41, Sa8d<16, 16>) \
  ROW(AvcEncSa8d8x8_Avx, sa8d().Sa8d8x8, CPU_AVX, 0, avx, Sa8d<8, 8>) \
  ROW(AvcEncSa8d16x16_Avx, sa8d().Sa8d16x16, CPU_AVX, 0, avx, Sa8d<16, 16>) \
  ROW(AvcEncSa8d8x8_Xop, sa8d().Sa8d8x8, CPU_XOP, 0, xop, Sa8d<8, 8>) \
  ROW(AvcEncSa8d16x16_Xop, sa8d().Sa8d16x16, CPU_XOP, 0, xop, Sa8d<16, 16>) \
  ROW(AvcEncSa8d8x8_Avx2, sa8d().Sa8d8x8, CPU_AVX2, 0, avx2, Sa8d<8, 8>) \
  /* Three-mode intra SATD and SA8D costs. */ \
  ROW(AvcEncIntraSatdX34x4_Mmx2, intraSatdX3Luma4x4(), CPU_MMXEXT, 0, sse2, IntraSatdX3_4x4) \
  ROW(AvcEncIntraSatdX34x4_Ssse3, intraSatdX3Luma4x4(), CPU_SSSE3, 0, ssse3, IntraSatdX3_4x4) \
  ROW(AvcEncIntraSatdX316x16_Mmx2, intraSatdX3Luma16x16(), CPU_MMXEXT, 0, sse2, IntraSatdX3_16x16) \
  ROW(AvcEncIntraSatdX316x16_Ssse3, intraSatdX3Luma16x16(), CPU_SSSE3, 0, ssse3, IntraSatdX3_16x16) \
  ROW(AvcEncIntraChromaSatdX38x8_Mmx2, intraSatdX3Chroma8x8(), CPU_MMXEXT, 0, sse2, IntraSatdX3Chroma) \
  ROW(AvcEncIntraChromaSatdX38x8_Ssse3, intraSatdX3Chroma8x8(), CPU_SSSE3, 0, ssse3, IntraSatdX3Chroma) \
  ROW(AvcEncIntraSa8dX38x8_Mmx2, intraSa8dX3Luma8x8(), CPU_MMXEXT, 0, sse2, IntraSa8dX3_8x8) \
  /* Nine-mode 4x4 intra decisions (no C kernel; nothing reads them). */ \
  ROW(AvcEncIntraSadX94x4_Ssse3, intraSadX9Luma4x4(), CPU_SSSE3, CPU_BIT22, ssse3, IntraX9_4x4<false>) \
  ROW(AvcEncIntraSatdX94x4_Ssse3, intraSatdX9Luma4x4(), CPU_SSSE3, CPU_BIT22, ssse3, IntraX9_4x4<true>) \
  ROW(AvcEncIntraSadX94x4_Sse4, intraSadX9Luma4x4(), CPU_SSE41, CPU_BIT22, sse41, IntraX9_4x4<false>) \
  ROW(AvcEncIntraSatdX94x4_Sse4, intraSatdX9Luma4x4(), CPU_SSE41, CPU_BIT22, sse41, IntraX9_4x4<true>) \
  ROW(AvcEncIntraSadX94x4_Avx, intraSadX9Luma4x4(), CPU_AVX, CPU_BIT22, avx, IntraX9_4x4<false>) \
  ROW(AvcEncIntraSatdX94x4_Avx, intraSatdX9Luma4x4(), CPU_AVX, CPU_BIT22, avx, IntraX9_4x4<true>) \
  ROW(AvcEncIntraSatdX94x4_Xop, intraSatdX9Luma4x4(), CPU_XOP, CPU_BIT22, xop, IntraX9_4x4<true>)
// No row here has an exclusion, so the last row whose needs are met decides each entry. quant4x4x4
// has no row below SSE2 and is left untouched without it. LastCoeffLzcnt<64> needs CPU_LZCNT
// besides AVX2 because a processor without lzcnt runs the same bytes as a bit scan, which returns
// the bit index: for input 1 that is 0 instead of 31, and the position comes out wrong. With the
// real count, a last level at index 40 sets bit 8 of the upper word, the count is 23 and 63 - 23
// gives 40. Categories 0 and 2 share the 16-level finder, 1 and 4 the 15-level one.
#define H264E_QUANT_SIMD_ROWS(ROW) \
  /* Quantisation. */ \
  ROW(AvcEncQuant4x4_Mmx2, quant4x4(), CPU_MMXEXT, 0, sse2, Quant4x4) \
  ROW(AvcEncQuant8x8_Mmx2, quant8x8(), CPU_MMXEXT, 0, sse2, Quant8x8) \
  ROW(AvcEncQuant4x4Dc_Mmx2, quant4x4Dc(), CPU_MMXEXT, 0, sse2, Quant4x4Dc) \
  ROW(AvcEncQuant2x2Dc_Mmx2, quant2x2Dc(), CPU_MMXEXT, 0, sse2, Quant2x2Dc) \
  ROW(AvcEncQuant4x4_Sse2, quant4x4(), CPU_SSE2, 0, sse2, Quant4x4) \
  ROW(AvcEncQuant8x8_Sse2, quant8x8(), CPU_SSE2, 0, sse2, Quant8x8) \
  ROW(AvcEncQuant4x4x4_Sse2, quant4x4x4(), CPU_SSE2, 0, sse2, Quant4x4x4) \
  ROW(AvcEncQuant4x4Dc_Sse2, quant4x4Dc(), CPU_SSE2, 0, sse2, Quant4x4Dc) \
  ROW(AvcEncQuant4x4_Ssse3, quant4x4(), CPU_SSSE3, 0, ssse3, Quant4x4) \
  ROW(AvcEncQuant8x8_Ssse3, quant8x8(), CPU_SSSE3, 0, ssse3, Quant8x8) \
  ROW(AvcEncQuant4x4x4_Ssse3, quant4x4x4(), CPU_SSSE3, 0, ssse3, Quant4x4x4) \
  ROW(AvcEncQuant4x4Dc_Ssse3, quant4x4Dc(), CPU_SSSE3, 0, ssse3, Quant4x4Dc) \
  ROW(AvcEncQuant2x2Dc_Ssse3, quant2x2Dc(), CPU_SSSE3, 0, ssse3, Quant2x2Dc) \
  ROW(AvcEncQuant4x4_Sse4, quant4x4(), CPU_SSE41, 0, sse41, Quant4x4) \
  ROW(AvcEncQuant8x8_Sse4, quant8x8(), CPU_SSE41, 0, sse41, Quant8x8) \
  ROW(AvcEncQuant4x4Dc_Sse4, quant4x4Dc(), CPU_SSE41, 0, sse41, Quant4x4Dc) \
  ROW(AvcEncQuant4x4_Avx2, quant4x4(), CPU_AVX2, 0, avx2, Quant4x4) \
  ROW(AvcEncQuant8x8_Avx2, quant8x8(), CPU_AVX2, 0, avx2, Quant8x8) \
  ROW(AvcEncQuant4x4x4_Avx2, quant4x4x4(), CPU_AVX2, 0, avx2, Quant4x4x4) \
  ROW(AvcEncQuant4x4Dc_Avx2, quant4x4Dc(), CPU_AVX2, 0, avx2, Quant4x4Dc) \
  /* Last non-zero level finders by block category; 4 and 15 levels keep their extended-MMX forms. */ \
  ROW(AvcEncCoeffLast16_Mmx2, LastCoeffByCat[0], CPU_MMXEXT, 0, sse2, LastCoeff<16>) \
  ROW(AvcEncCoeffLast16_Mmx2, LastCoeffByCat[2], CPU_MMXEXT, 0, sse2, LastCoeff<16>) \
  ROW(AvcEncCoeffLast15_Mmx2, LastCoeffByCat[1], CPU_MMXEXT, 0, sse2, LastCoeff<15>) \
  ROW(AvcEncCoeffLast15_Mmx2, LastCoeffByCat[4], CPU_MMXEXT, 0, sse2, LastCoeff<15>) \
  ROW(AvcEncCoeffLast4_Mmx2, LastCoeffByCat[3], CPU_MMXEXT, 0, sse2, LastCoeff<4>) \
  ROW(AvcEncCoeffLast64_Mmx2, LastCoeffByCat[5], CPU_MMXEXT, 0, sse2, LastCoeff<64>) \
  ROW(AvcEncCoeffLast16_Sse2, LastCoeffByCat[0], CPU_SSE2, 0, sse2, LastCoeff<16>) \
  ROW(AvcEncCoeffLast16_Sse2, LastCoeffByCat[2], CPU_SSE2, 0, sse2, LastCoeff<16>) \
  ROW(AvcEncCoeffLast64_Sse2, LastCoeffByCat[5], CPU_SSE2, 0, sse2, LastCoeff<64>) \
  ROW(AvcEncCoeffLast64_Avx2, LastCoeffByCat[5], CPU_AVX2 | CPU_LZCNT, 0, avx2, LastCoeffLzcnt<64>) \
  /* Dequantisation. */ \
  ROW(AvcEncDequant4x4_Mmx, dequant4x4(), CPU_MMX, 0, sse2, Dequant4x4) \
  ROW(AvcEncDequant8x8_Mmx, dequant8x8(), CPU_MMX, 0, sse2, Dequant8x8) \
  ROW(AvcEncDequant4x4Dc_Mmx, dequant4x4Dc(), CPU_MMX, 0, sse2, Dequant4x4Dc) \
  ROW(AvcEncDequant4x4_Sse2, dequant4x4(), CPU_SSE2, 0, sse2, Dequant4x4) \
  ROW(AvcEncDequant8x8_Sse2, dequant8x8(), CPU_SSE2, 0, sse2, Dequant8x8) \
  ROW(AvcEncDequant4x4Dc_Sse2, dequant4x4Dc(), CPU_SSE2, 0, sse2, Dequant4x4Dc) \
  ROW(AvcEncDequant4x4Dc_Avx, dequant4x4Dc(), CPU_AVX, 0, avx, Dequant4x4Dc) \
  ROW(AvcEncDequant4x4_Avx2, dequant4x4(), CPU_AVX2, 0, avx2, Dequant4x4) \
  ROW(AvcEncDequant8x8_Avx2, dequant8x8(), CPU_AVX2, 0, avx2, Dequant8x8) \
  ROW(AvcEncDequant4x4Dc_Avx2, dequant4x4Dc(), CPU_AVX2, 0, avx2, Dequant4x4Dc) \
  /* Chroma DC level optimiser. */ \
  ROW(AvcEncOptimizeChroma2x2Dc_Sse2, optimizeChroma2x2Dc(), CPU_SSE2, 0, sse2, OptimizeChromaDc) \
  ROW(AvcEncOptimizeChroma2x2Dc_Ssse3, optimizeChroma2x2Dc(), CPU_SSSE3, 0, ssse3, OptimizeChromaDc) \
  ROW(AvcEncOptimizeChroma2x2Dc_Sse4, optimizeChroma2x2Dc(), CPU_SSE41, 0, sse41, OptimizeChromaDc) \
  ROW(AvcEncOptimizeChroma2x2Dc_Avx, optimizeChroma2x2Dc(), CPU_AVX, 0, avx, OptimizeChromaDc)
// clang-format on

#define H264E_PIXEL_METRIC_SIMD_ROWS(ROW) H264E_PIXEL_SAD_SIMD_ROWS(ROW) H264E_AVCENC_PIXEL_SIMD_ROWS(ROW)

// The chroma and 4x4 predictors by the names of both lists: a pair gives the name in the older kernel
// list (whose rows and installers are in spare/) and in the table's own (IntraPredChromaFuncInitSimd,
// IntraPred4x4FuncInitSimd), then the mode and the row's conditions.
// clang-format off
#define H264E_INTRA_CHROMA_PAIRS(PAIR, ROW) \
  /* MMX, then extended MMX (on SSE2 registers). */ \
  PAIR(ROW, AvcEncIntraChromaVer8x8_Mmx, AvcIntraPredChromaV_Mmx, IntraChromaMode::V, CPU_MMX, 0, sse2, IntraChromaVer8x8) \
  PAIR(ROW, AvcEncIntraChromaDc8x8_Mmx2, AvcIntraPredChromaDc_Mmx2, IntraChromaMode::DC, CPU_MMX | CPU_MMXEXT, 0, sse2, IntraChromaDc8x8) \
  PAIR(ROW, AvcEncIntraChromaHor8x8_Mmx2, AvcIntraPredChromaH_Mmx2, IntraChromaMode::H, CPU_MMX | CPU_MMXEXT, 0, sse2, IntraChromaHor8x8) \
  PAIR(ROW, AvcEncIntraChromaPlane8x8_Mmx2, AvcIntraPredChromaPlane_Mmx2, IntraChromaMode::Plane, CPU_MMX | CPU_MMXEXT, 0, sse2, IntraChromaPlane8x8) \
  PAIR(ROW, AvcEncIntraChromaDcTop8x8_Mmx2, AvcIntraPredChromaDcTop_Mmx2, IntraChromaMode::DCTop, CPU_MMX | CPU_MMXEXT, 0, sse2, IntraChromaDcTop8x8) \
  /* SSE2, SSSE3, AVX (or AVX2 where the processor has it). */ \
  PAIR(ROW, AvcEncIntraChromaPlane8x8_Sse2, AvcIntraPredChromaPlane_Sse2, IntraChromaMode::Plane, CPU_MMX | CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraChromaPlane8x8) \
  PAIR(ROW, AvcEncIntraChromaHor8x8_Ssse3, AvcIntraPredChromaH_Ssse3, IntraChromaMode::H, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, IntraChromaHor8x8) \
  PAIR(ROW, AvcEncIntraChromaPlane8x8_Avx, AvcIntraPredChromaPlane_Avx, IntraChromaMode::Plane, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, CPU_AVX2, avx, IntraChromaPlane8x8) \
  PAIR(ROW, AvcEncIntraChromaPlane8x8_Avx2, AvcIntraPredChromaPlane_Avx2, IntraChromaMode::Plane, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX | CPU_AVX2, 0, avx2, IntraChromaPlane8x8)
// PAIR receives ROW as its first argument, then both names, the mode, and the need, avoid, set and
// kernel that go on to the row, so one list can serve two naming schemes. DC, DDL, VL and HU have
// a single row and stay on it whatever newer sets the processor has; DDR, VR and HD move up with
// SSSE3. Vertical and horizontal have no row, so their entries keep what they held before. The two
// SSSE3 vertical-right rows split on CPU_LINE64, so at most one applies and their relative order
// is free; both name the same ssse3 kernel.
#define H264E_INTRA4_PAIRS(PAIR, ROW) \
  /* Extended MMX (on SSE2 registers). */ \
  PAIR(ROW, AvcEncIntraDc4x4_Mmx2, AvcIntraPred4x4Dc_Mmx2, Intra4x4Mode::DC, CPU_MMXEXT, 0, sse2, IntraDc4x4) \
  PAIR(ROW, AvcEncIntraDiagDownLeft4x4_Mmx2, AvcIntraPred4x4Ddl_Mmx2, Intra4x4Mode::DDL, CPU_MMXEXT, 0, sse2, IntraDiagDownLeft4x4) \
  PAIR(ROW, AvcEncIntraDiagDownRight4x4_Mmx2, AvcIntraPred4x4Ddr_Mmx2, Intra4x4Mode::DDR, CPU_MMXEXT, 0, sse2, IntraDiagDownRight4x4) \
  PAIR(ROW, AvcEncIntraVerRight4x4_Mmx2, AvcIntraPred4x4Vr_Mmx2, Intra4x4Mode::VR, CPU_MMXEXT, 0, sse2, IntraVerRight4x4) \
  PAIR(ROW, AvcEncIntraHorDown4x4_Mmx2, AvcIntraPred4x4Hd_Mmx2, Intra4x4Mode::HD, CPU_MMXEXT, 0, sse2, IntraHorDown4x4) \
  PAIR(ROW, AvcEncIntraVerLeft4x4_Mmx2, AvcIntraPred4x4Vl_Mmx2, Intra4x4Mode::VL, CPU_MMXEXT, 0, sse2, IntraVerLeft4x4) \
  PAIR(ROW, AvcEncIntraHorUp4x4_Mmx2, AvcIntraPred4x4Hu_Mmx2, Intra4x4Mode::HU, CPU_MMXEXT, 0, sse2, IntraHorUp4x4) \
  /* SSSE3, reached only with CPU_MMXEXT, SSE2 not asked; with 64-byte lines the vertical-right form reads the left column in 4-byte loads. */ \
  PAIR(ROW, AvcEncIntraDiagDownRight4x4_Ssse3, AvcIntraPred4x4Ddr_Ssse3, Intra4x4Mode::DDR, CPU_MMXEXT | CPU_SSSE3, 0, ssse3, IntraDiagDownRight4x4) \
  PAIR(ROW, AvcEncIntraVerRight4x4_Ssse3, AvcIntraPred4x4Vr_Ssse3, Intra4x4Mode::VR, CPU_MMXEXT | CPU_SSSE3, CPU_LINE64, ssse3, IntraVerRight4x4) \
  PAIR(ROW, AvcEncIntraVerRight4x4_Cache64Ssse3, AvcIntraPred4x4VrLine64_Ssse3, Intra4x4Mode::VR, CPU_MMXEXT | CPU_SSSE3 | CPU_LINE64, 0, ssse3, IntraVerRight4x4) \
  PAIR(ROW, AvcEncIntraHorDown4x4_Ssse3, AvcIntraPred4x4Hd_Ssse3, Intra4x4Mode::HD, CPU_MMXEXT | CPU_SSSE3, 0, ssse3, IntraHorDown4x4)
// clang-format on
#define H264E_TABLE_CHROMA_ROW(ROW, older, name, mode, ...) ROW(name, IntraPredChroma[mode], __VA_ARGS__)
// Drops the older name and turns the mode into an index of the table's predictor array, so the
// mode must be usable as a subscript. The conditions, set and kernel pass through untouched as the
// variadic tail. For example, the DC pair becomes ROW(AvcIntraPred4x4Dc_Mmx2,
// IntraPred4x4[Intra4x4Mode::DC], CPU_MMXEXT, 0, sse2, IntraDc4x4), the same shape as a directly
// written row. An argument added to the pairs ahead of the mode would shift every later one, so
// this adapter, its chroma twin and the pair lists have to change together.
#define H264E_TABLE_INTRA4_ROW(ROW, older, name, mode, ...) ROW(name, IntraPred4x4[mode], __VA_ARGS__)
// The adapter and ROW are handed over as bare names; a function-like macro is not expanded until a
// parenthesis follows, so ROW reaches the adapter intact. The chroma needs are cumulative: with
// CPU_MMX but no CPU_MMXEXT just the vertical predictor is installed, even if SSSE3 or AVX is
// reported. For the plane mode the Avx row excludes CPU_AVX2 and the Avx2 row requires it, so
// these two can never both apply.
#define H264E_INTRA_CHROMA_SIMD_ROWS(ROW) H264E_INTRA_CHROMA_PAIRS(H264E_TABLE_CHROMA_ROW, ROW)
// The 16x16, 8x8, chroma and 4x4 intra families store into separate arrays, plus the edge filter
// entry of the 8x8 list. The order of the families in H264E_INTRA_SIMD_ROWS therefore does not
// affect the final table, whereas the order of rows inside a family does.
#define H264E_INTRA4_SIMD_ROWS(ROW) H264E_INTRA4_PAIRS(H264E_TABLE_INTRA4_ROW, ROW)

// The motion-compensation and memory rows, stored last (McFuncInitSimd). The rows of one set need the
// flags of every row above them; Avg2x4, Avg2x2, Copy16Unaligned and LoadDeinterleaveChromaEnc keep
// their C kernels here.
// clang-format off
#define H264E_MC_SIMD_ROWS(ROW) \
  /* MMX: the copies (on the low half of an SSE2 register, so SSE2 is needed as well). */ \
  ROW(AvcCopy16_Mmx, Copy16, CPU_MMX, 0, sse2, Copy<16>) \
  ROW(AvcCopy8_Mmx, Copy8, CPU_MMX, 0, sse2, Copy<8>) \
  ROW(AvcCopy4_Mmx, Copy4, CPU_MMX, 0, sse2, Copy<4>) \
  /* Extended MMX. */ \
  ROW(AvcStoreInterleaveChroma_Mmx2, StoreInterleaveChroma, CPU_MMX | CPU_MMXEXT, 0, sse2, StoreInterleaveChroma) \
  ROW(AvcAvg16x16_Mmx2, Avg[Avg16x16], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<16, 16>) \
  ROW(AvcAvg16x8_Mmx2, Avg[Avg16x8], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<16, 8>) \
  ROW(AvcAvg8x16_Mmx2, Avg[Avg8x16], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<8, 16>) \
  ROW(AvcAvg8x8_Mmx2, Avg[Avg8x8], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<8, 8>) \
  ROW(AvcAvg8x4_Mmx2, Avg[Avg8x4], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<8, 4>) \
  ROW(AvcAvg4x8_Mmx2, Avg[Avg4x8], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<4, 8>) \
  ROW(AvcAvg4x4_Mmx2, Avg[Avg4x4], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<4, 4>) \
  ROW(AvcAvg4x2_Mmx2, Avg[Avg4x2], CPU_MMX | CPU_MMXEXT, 0, sse2, Avg<4, 2>) \
  ROW(AvcMcChroma_Mmx2, McChroma, CPU_MMX | CPU_MMXEXT, 0, sse2, McChroma) \
  /* SSE, a side test: SSE2 is not needed for these two. */ \
  ROW(AvcMemcpyAligned_Sse, MemcpyAligned, CPU_MMX | CPU_MMXEXT | CPU_SSE, 0, sse2, MemcpyAligned) \
  ROW(AvcMemzeroAligned_Sse, MemzeroAligned, CPU_MMX | CPU_MMXEXT | CPU_SSE, 0, sse2, MemzeroAligned) \
  /* SSE2. */ \
  ROW(AvcLoadDeinterleaveChromaRec_Sse2, LoadDeinterleaveChromaRec, CPU_MMX | CPU_MMXEXT | CPU_SSE2, 0, sse2, LoadDeinterleaveChromaRec) \
  ROW(AvcHpelFilterH_Sse2, HpelFilterH, CPU_MMX | CPU_MMXEXT | CPU_SSE2, 0, sse2, HpelFilterH) \
  ROW(AvcHpelFilterV_Sse2, HpelFilterV, CPU_MMX | CPU_MMXEXT | CPU_SSE2, 0, sse2, HpelFilterV) \
  ROW(AvcHpelFilterC_Sse2, HpelFilterC, CPU_MMX | CPU_MMXEXT | CPU_SSE2, 0, sse2, HpelFilterC) \
  /* SSE2 where it is not slow, a side test: the five widest averages. */ \
  ROW(AvcAvg16x16_Sse2, Avg[Avg16x16], CPU_MMX | CPU_MMXEXT | CPU_SSE2, CPU_SSE2_SLOW, sse2, Avg<16, 16>) \
  ROW(AvcAvg16x8_Sse2, Avg[Avg16x8], CPU_MMX | CPU_MMXEXT | CPU_SSE2, CPU_SSE2_SLOW, sse2, Avg<16, 8>) \
  ROW(AvcAvg8x16_Sse2, Avg[Avg8x16], CPU_MMX | CPU_MMXEXT | CPU_SSE2, CPU_SSE2_SLOW, sse2, Avg<8, 16>) \
  ROW(AvcAvg8x8_Sse2, Avg[Avg8x8], CPU_MMX | CPU_MMXEXT | CPU_SSE2, CPU_SSE2_SLOW, sse2, Avg<8, 8>) \
  ROW(AvcAvg8x4_Sse2, Avg[Avg8x4], CPU_MMX | CPU_MMXEXT | CPU_SSE2, CPU_SSE2_SLOW, sse2, Avg<8, 4>) \
  ROW(AvcStoreInterleaveChroma_Sse2, StoreInterleaveChroma, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSE2_FAST, CPU_SSE2_SLOW, sse2, StoreInterleaveChroma) \
  /* SSSE3. */ \
  ROW(AvcAvg16x16_Ssse3, Avg[Avg16x16], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<16, 16>) \
  ROW(AvcAvg16x8_Ssse3, Avg[Avg16x8], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<16, 8>) \
  ROW(AvcAvg8x16_Ssse3, Avg[Avg8x16], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<8, 16>) \
  ROW(AvcAvg8x8_Ssse3, Avg[Avg8x8], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<8, 8>) \
  ROW(AvcAvg8x4_Ssse3, Avg[Avg8x4], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<8, 4>) \
  ROW(AvcAvg4x8_Ssse3, Avg[Avg4x8], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<4, 8>) \
  ROW(AvcAvg4x4_Ssse3, Avg[Avg4x4], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<4, 4>) \
  ROW(AvcAvg4x2_Ssse3, Avg[Avg4x2], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, Avg<4, 2>) \
  ROW(AvcLoadDeinterleaveChromaRec_Ssse3, LoadDeinterleaveChromaRec, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, CPU_PSHUFB_SLOW, ssse3, LoadDeinterleaveChromaRec) \
  /* SSE4.1 and AVX. */ \
  ROW(AvcDownscaleHalf_Avx, DownscaleHalf, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX, 0, avx, DownscaleHalf) \
  ROW(AvcMemcpyAligned_Avx, MemcpyAligned, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX, 0, avx, MemcpyAligned) \
  ROW(AvcMemzeroAligned_Avx, MemzeroAligned, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX, 0, avx, MemzeroAligned) \
  /* AVX2. */ \
  ROW(AvcAvg16x16_Avx2, Avg[Avg16x16], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX | CPU_AVX2, 0, avx2, Avg<16, 16>) \
  ROW(AvcAvg16x8_Avx2, Avg[Avg16x8], CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX | CPU_AVX2, 0, avx2, Avg<16, 8>) \
  ROW(AvcHpelFilterH_Avx2, HpelFilterH, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX | CPU_AVX2, 0, avx2, HpelFilterH) \
  ROW(AvcHpelFilterV_Avx2, HpelFilterV, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX | CPU_AVX2, 0, avx2, HpelFilterV) \
  ROW(AvcHpelFilterC_Avx2, HpelFilterC, CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX | CPU_AVX2, 0, avx2, HpelFilterC) \
  /* The whole-plane half-sample filter: the 8-column tier on a slow-SSE2 processor and, with a slow byte-align, \
     on an SSSE3 one; SSE4.1 and AVX together take the AVX tier whatever those bits say, and an AVX2 \
     processor keeps it: the 32-column members are spare rows. */ \
  ROW(AvcEncHpelFilter_Mmx2, hpelFilter(), CPU_MMX | CPU_MMXEXT, 0, sse2, HpelFilter8) \
  ROW(AvcEncHpelFilter_Sse2, hpelFilter(), CPU_MMX | CPU_MMXEXT | CPU_SSE2, CPU_SSE2_SLOW, sse2, HpelFilter) \
  ROW(AvcEncHpelFilter_Ssse3, hpelFilter(), CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, CPU_PALIGNR_SLOW, ssse3, HpelFilter) \
  ROW(AvcEncHpelFilter_Avx, hpelFilter(), CPU_MMX | CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX, 0, avx, HpelFilter)
// clang-format on

// The intra prediction rows, one list per family in the order IntraPredFuncInitSimd applies them. The rows
// of a list need the flags of every row above them, except the conditions a row names for itself.
// clang-format off
#define H264E_INTRA16_SIMD_ROWS(ROW) \
  /* Extended MMX (on SSE2 registers). */ \
  ROW(AvcIntraPred16x16V_Mmx2, IntraPred16x16[Intra16x16Mode::V], CPU_MMXEXT, 0, sse2, IntraVer16x16) \
  ROW(AvcIntraPred16x16H_Mmx2, IntraPred16x16[Intra16x16Mode::H], CPU_MMXEXT, 0, sse2, IntraHor16x16) \
  ROW(AvcIntraPred16x16Plane_Mmx2, IntraPred16x16[Intra16x16Mode::Plane], CPU_MMXEXT, 0, sse2, IntraPlane16x16) \
  /* SSE, then SSE2. */ \
  ROW(AvcIntraPred16x16V_Sse, IntraPred16x16[Intra16x16Mode::V], CPU_MMXEXT | CPU_SSE, 0, sse2, IntraVer16x16) \
  ROW(AvcIntraPred16x16Dc_Sse2, IntraPred16x16[Intra16x16Mode::DC], CPU_MMXEXT | CPU_SSE2 | CPU_SSE, 0, sse2, IntraDc16x16) \
  /* From here on nothing where SSE2 is slow. */ \
  ROW(AvcIntraPred16x16DcTop_Sse2, IntraPred16x16[Intra16x16Mode::DCTop], CPU_MMXEXT | CPU_SSE2 | CPU_SSE, CPU_SSE2_SLOW, sse2, IntraDcTop16x16) \
  ROW(AvcIntraPred16x16DcLeft_Sse2, IntraPred16x16[Intra16x16Mode::DCLeft], CPU_MMXEXT | CPU_SSE2 | CPU_SSE, CPU_SSE2_SLOW, sse2, IntraDcLeft16x16) \
  ROW(AvcIntraPred16x16Plane_Sse2, IntraPred16x16[Intra16x16Mode::Plane], CPU_MMXEXT | CPU_SSE2 | CPU_SSE, CPU_SSE2_SLOW, sse2, IntraPlane16x16) \
  ROW(AvcIntraPred16x16H_Ssse3, IntraPred16x16[Intra16x16Mode::H], CPU_MMXEXT | CPU_SSE2 | CPU_SSE | CPU_SSSE3, CPU_SSE2_SLOW | CPU_PSHUFB_SLOW, ssse3, IntraHor16x16) \
  ROW(AvcIntraPred16x16Plane_Avx, IntraPred16x16[Intra16x16Mode::Plane], CPU_MMXEXT | CPU_SSE2 | CPU_SSE | CPU_SSSE3 | CPU_AVX, CPU_SSE2_SLOW, avx, IntraPlane16x16) \
  ROW(AvcIntraPred16x16Plane_Avx2, IntraPred16x16[Intra16x16Mode::Plane], CPU_MMXEXT | CPU_SSE2 | CPU_SSE | CPU_SSSE3 | CPU_AVX | CPU_AVX2, CPU_SSE2_SLOW, avx2, IntraPlane16x16) \
  ROW(AvcIntraPred16x16Dc_Avx2, IntraPred16x16[Intra16x16Mode::DC], CPU_MMXEXT | CPU_SSE2 | CPU_SSE | CPU_SSSE3 | CPU_AVX | CPU_AVX2, CPU_SSE2_SLOW, avx2, IntraDc16x16) \
  ROW(AvcIntraPred16x16DcTop_Avx2, IntraPred16x16[Intra16x16Mode::DCTop], CPU_MMXEXT | CPU_SSE2 | CPU_SSE | CPU_SSSE3 | CPU_AVX | CPU_AVX2, CPU_SSE2_SLOW, avx2, IntraDcTop16x16) \
  ROW(AvcIntraPred16x16DcLeft_Avx2, IntraPred16x16[Intra16x16Mode::DCLeft], CPU_MMXEXT | CPU_SSE2 | CPU_SSE | CPU_SSSE3 | CPU_AVX | CPU_AVX2, CPU_SSE2_SLOW, avx2, IntraDcLeft16x16)
// The 8x8 predictors are indexed with the 4x4 mode enumeration, so a change to its values moves
// these entries too. Without CPU_MMXEXT nothing in the list applies. V, H and the three DC modes
// have one row and never go beyond it; HU stops at SSSE3, and DDR, VL and HD go straight from SSE2
// to AVX. CPU_PALIGNR_SLOW holds DDL and VR on their Sse2 rows for an SSSE3 processor without AVX,
// but the Avx rows do not look at that bit and replace them anyway. The edge filter is a separate
// entry whose template flag changes from false to true with SSSE3.
#define H264E_INTRA8_SIMD_ROWS(ROW) \
  /* Extended MMX (on SSE2 registers). */ \
  ROW(AvcIntraPred8x8V_Mmx2, IntraPred8x8[Intra4x4Mode::V], CPU_MMXEXT, 0, sse2, IntraVer8x8) \
  ROW(AvcIntraPred8x8H_Mmx2, IntraPred8x8[Intra4x4Mode::H], CPU_MMXEXT, 0, sse2, IntraHor8x8) \
  ROW(AvcIntraPred8x8Dc_Mmx2, IntraPred8x8[Intra4x4Mode::DC], CPU_MMXEXT, 0, sse2, IntraDc8x8) \
  ROW(AvcIntraPred8x8DcTop_Mmx2, IntraPred8x8[Intra4x4Mode::DCTop], CPU_MMXEXT, 0, sse2, IntraDcTop8x8) \
  ROW(AvcIntraPred8x8DcLeft_Mmx2, IntraPred8x8[Intra4x4Mode::DCLeft], CPU_MMXEXT, 0, sse2, IntraDcLeft8x8) \
  ROW(AvcIntraPred8x8Hd_Mmx2, IntraPred8x8[Intra4x4Mode::HD], CPU_MMXEXT, 0, sse2, IntraHorDown8x8) \
  ROW(AvcIntraPred8x8Vl_Mmx2, IntraPred8x8[Intra4x4Mode::VL], CPU_MMXEXT, 0, sse2, IntraVerLeft8x8) \
  ROW(AvcIntraEdgeFilter8x8_Mmx2, IntraEdgeFilter8x8, CPU_MMXEXT, 0, sse2, EdgeFilter8x8<false>) \
  ROW(AvcIntraPred8x8Ddl_Mmx2, IntraPred8x8[Intra4x4Mode::DDL], CPU_MMXEXT, 0, sse2, IntraDiagDownLeft8x8) \
  ROW(AvcIntraPred8x8Ddr_Mmx2, IntraPred8x8[Intra4x4Mode::DDR], CPU_MMXEXT, 0, sse2, IntraDiagDownRight8x8) \
  ROW(AvcIntraPred8x8Vr_Mmx2, IntraPred8x8[Intra4x4Mode::VR], CPU_MMXEXT, 0, sse2, IntraVerRight8x8) \
  ROW(AvcIntraPred8x8Hu_Mmx2, IntraPred8x8[Intra4x4Mode::HU], CPU_MMXEXT, 0, sse2, IntraHorUp8x8) \
  /* SSE2. */ \
  ROW(AvcIntraPred8x8Ddl_Sse2, IntraPred8x8[Intra4x4Mode::DDL], CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraDiagDownLeft8x8) \
  ROW(AvcIntraPred8x8Vl_Sse2, IntraPred8x8[Intra4x4Mode::VL], CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraVerLeft8x8) \
  ROW(AvcIntraPred8x8Vr_Sse2, IntraPred8x8[Intra4x4Mode::VR], CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraVerRight8x8) \
  ROW(AvcIntraPred8x8Ddr_Sse2, IntraPred8x8[Intra4x4Mode::DDR], CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraDiagDownRight8x8) \
  ROW(AvcIntraPred8x8Hd_Sse2, IntraPred8x8[Intra4x4Mode::HD], CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraHorDown8x8) \
  ROW(AvcIntraPred8x8Hu_Sse2, IntraPred8x8[Intra4x4Mode::HU], CPU_MMXEXT | CPU_SSE2, 0, sse2, IntraHorUp8x8) \
  /* SSSE3: the two forms built on byte alignment only where it is fast. */ \
  ROW(AvcIntraPred8x8Ddl_Ssse3, IntraPred8x8[Intra4x4Mode::DDL], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, CPU_PALIGNR_SLOW, ssse3, IntraDiagDownLeft8x8) \
  ROW(AvcIntraPred8x8Vr_Ssse3, IntraPred8x8[Intra4x4Mode::VR], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, CPU_PALIGNR_SLOW, ssse3, IntraVerRight8x8) \
  ROW(AvcIntraPred8x8Hu_Ssse3, IntraPred8x8[Intra4x4Mode::HU], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, IntraHorUp8x8) \
  ROW(AvcIntraEdgeFilter8x8_Ssse3, IntraEdgeFilter8x8, CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3, 0, ssse3, EdgeFilter8x8<true>) \
  /* AVX. */ \
  ROW(AvcIntraPred8x8Ddl_Avx, IntraPred8x8[Intra4x4Mode::DDL], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, 0, avx, IntraDiagDownLeft8x8) \
  ROW(AvcIntraPred8x8Ddr_Avx, IntraPred8x8[Intra4x4Mode::DDR], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, 0, avx, IntraDiagDownRight8x8) \
  ROW(AvcIntraPred8x8Vl_Avx, IntraPred8x8[Intra4x4Mode::VL], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, 0, avx, IntraVerLeft8x8) \
  ROW(AvcIntraPred8x8Vr_Avx, IntraPred8x8[Intra4x4Mode::VR], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, 0, avx, IntraVerRight8x8) \
  ROW(AvcIntraPred8x8Hd_Avx, IntraPred8x8[Intra4x4Mode::HD], CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, 0, avx, IntraHorDown8x8)
// clang-format on

#define H264E_INTRA_SIMD_ROWS(ROW) \
  H264E_INTRA16_SIMD_ROWS(ROW) H264E_INTRA8_SIMD_ROWS(ROW) H264E_INTRA_CHROMA_SIMD_ROWS(ROW) H264E_INTRA4_SIMD_ROWS(ROW)

// clang-format off
#define H264E_SIMD_ROWS(ROW) \
  H264E_TRANSFORM_SIMD_ROWS(ROW) H264E_SCAN_SIMD_ROWS(ROW) H264E_DEBLOCK_SIMD_ROWS(ROW) \
  H264E_PIXEL_METRIC_SIMD_ROWS(ROW) H264E_INTRA_SIMD_ROWS(ROW) H264E_QUANT_SIMD_ROWS(ROW) H264E_MC_SIMD_ROWS(ROW)
// clang-format on

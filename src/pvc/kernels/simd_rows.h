#pragma once
// The SIMD selection list of the PVC kernel table: one row per variant, in storing order (the extended-MMX
// rows, then the SSSE3-level rows, then the AVX2 rows), so that where several rows of one entry apply the
// last one wins. A row names the variant, the entry it is stored in, the feature bits it needs, the
// instruction set its source is compiled for and the kernel in that set's namespace. The MMX forms run on the
// low half of an SSE2 register, so they need the SSE2 bit as well. The list drives PvcInitKernelTable, the
// table test against the C forms and the benchmark. The variants that no table installs are rows of
// ../spare/extra_rows.h.

// clang-format off
#define PVC_SIMD_ROWS(ROW) \
  ROW(PvcSad8x8_Mmx2, PvcSad[kPvc8x8], kPvcMmx2 | kPvcSse2, sse2, Sad<8, 8>) \
  ROW(PvcCopyW16_Mmx, copy16, kPvcMmx2 | kPvcSse2, sse2, Copy<16>) \
  ROW(PvcCopyW8_Mmx, copy8, kPvcMmx2 | kPvcSse2, sse2, Copy<8>) \
  ROW(PvcSad16x16_Sse2, PvcSad[kPvc16x16], kPvcSsse3 | kPvcSse2, sse2, Sad<16, 16>) \
  ROW(PvcSadX38x8_Sse2, PvcSadX3[kPvc8x8], kPvcSsse3 | kPvcSse2, sse2, SadX3<8, 8>) \
  ROW(PvcSadX48x8_Sse3, PvcSadX4[kPvc8x8], kPvcSsse3 | kPvcSse2, sse2, SadX4<8, 8>) \
  ROW(PvcIntraSadX3Chroma8x8_Ssse3, PvcIntraSadX3Chroma8x8, kPvcSsse3, ssse3, IntraSadX3Chroma8x8) \
  ROW(PvcIntraSadX316x16_Ssse3, PvcIntraSadX316x16, kPvcSsse3, ssse3, IntraSadX316x16) \
  ROW(PvcDownscale4_Sse2, downscale4, kPvcSsse3 | kPvcSse2, sse2, Downscale4) \
  ROW(PvcBlockStats8x8_Sse2, block_stats_8x8, kPvcSsse3 | kPvcSse2, sse2, BlockStats8x8) \
  ROW(PvcSadX316x16_Avx2, PvcSadX3[kPvc16x16], kPvcAvx2, avx2, SadX3<16, 16>) \
  ROW(PvcSadX416x16_Avx2, PvcSadX4[kPvc16x16], kPvcAvx2, avx2, SadX4<16, 16>) \
  ROW(PvcIntraSadX3Chroma8x8_Avx2, PvcIntraSadX3Chroma8x8, kPvcAvx2, avx2, IntraSadX3Chroma8x8) \
  ROW(PvcIntraSadX316x16_Avx2, PvcIntraSadX316x16, kPvcAvx2, avx2, IntraSadX316x16)
// clang-format on

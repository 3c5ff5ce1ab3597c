#pragma once
// The SIMD variants that no table installs: block sizes without an entry, forms kept for other callers
// and the AVX-512 forms (the encoder clears that bit before it fills its tables). They live in a library
// of their own, which only the kernel test and the benchmark link. A row names the variant, the C form
// it must match, the flags it needs, the instruction set its source is compiled for and the kernel in
// that set's namespace. The rows are kept by family, one header each, and so are the kernels,
// one source each (simd_kernels_extra_<family>.cc).
#include "h264_encoder/spare/simd_extra_rows_deblock.h"
#include "h264_encoder/spare/simd_extra_rows_hpel.h"
#include "h264_encoder/spare/simd_extra_rows_intra.h"
#include "h264_encoder/spare/simd_extra_rows_lowres.h"
#include "h264_encoder/spare/simd_extra_rows_sad.h"
#include "h264_encoder/spare/simd_extra_rows_transform.h"

// clang-format off
#define H264E_SIMD_EXTRA_ROWS(ROW) \
  H264E_SIMD_EXTRA_SAD_ROWS(ROW) \
  H264E_SIMD_EXTRA_TRANSFORM_ROWS(ROW) \
  H264E_SIMD_EXTRA_DEBLOCK_ROWS(ROW) \
  H264E_SIMD_EXTRA_INTRA_ROWS(ROW) \
  H264E_SIMD_EXTRA_HPEL_ROWS(ROW) \
  H264E_SIMD_EXTRA_LOWRES_ROWS(ROW)
// clang-format on

// The AVX-512 forms of installed kernels, compiled from the same bodies with that set's flags. The
// encoder never selects them; like the extra rows they are only checked and timed. Rows as in
// simd_rows.h: variant, table entry (whose C kernel is the reference), needed and excluding flags,
// instruction set, kernel.
// clang-format off
#define H264E_SIMD_AVX512_ROWS(ROW) \
  ROW(H264eSad16x16_Avx512, Sad.Sad16x16, CPU_AVX512, 0, avx512, Sad<16, 16>) \
  ROW(H264eSad16x8_Avx512, Sad.Sad16x8, CPU_AVX512, 0, avx512, Sad<16, 8>) \
  ROW(H264eSad8x16_Avx512, Sad.Sad8x16, CPU_AVX512, 0, avx512, Sad<8, 16>) \
  ROW(H264eSad8x8_Avx512, Sad.Sad8x8, CPU_AVX512, 0, avx512, Sad<8, 8>) \
  ROW(H264eSad8x4_Avx512, Sad.Sad8x4, CPU_AVX512, 0, avx512, Sad<8, 4>) \
  ROW(H264eSad4x8_Avx512, Sad.Sad4x8, CPU_AVX512, 0, avx512, Sad<4, 8>) \
  ROW(H264eSad4x4_Avx512, Sad.Sad4x4, CPU_AVX512, 0, avx512, Sad<4, 4>) \
  ROW(H264eSadX316x16_Avx512, SadX3.SadX3_16x16, CPU_AVX512, 0, avx512, SadX3<16, 16>) \
  ROW(H264eSadX316x8_Avx512, SadX3.SadX3_16x8, CPU_AVX512, 0, avx512, SadX3<16, 8>) \
  ROW(H264eSadX38x16_Avx512, SadX3.SadX3_8x16, CPU_AVX512, 0, avx512, SadX3<8, 16>) \
  ROW(H264eSadX38x8_Avx512, SadX3.SadX3_8x8, CPU_AVX512, 0, avx512, SadX3<8, 8>) \
  ROW(H264eSadX38x4_Avx512, SadX3.SadX3_8x4, CPU_AVX512, 0, avx512, SadX3<8, 4>) \
  ROW(H264eSadX34x8_Avx512, SadX3.SadX3_4x8, CPU_AVX512, 0, avx512, SadX3<4, 8>) \
  ROW(H264eSadX34x4_Avx512, SadX3.SadX3_4x4, CPU_AVX512, 0, avx512, SadX3<4, 4>) \
  ROW(H264eSadX416x16_Avx512, SadX4.SadX4_16x16, CPU_AVX512, 0, avx512, SadX4<16, 16>) \
  ROW(H264eSadX416x8_Avx512, SadX4.SadX4_16x8, CPU_AVX512, 0, avx512, SadX4<16, 8>) \
  ROW(H264eSadX48x16_Avx512, SadX4.SadX4_8x16, CPU_AVX512, 0, avx512, SadX4<8, 16>) \
  ROW(H264eSadX48x8_Avx512, SadX4.SadX4_8x8, CPU_AVX512, 0, avx512, SadX4<8, 8>) \
  ROW(H264eSadX48x4_Avx512, SadX4.SadX4_8x4, CPU_AVX512, 0, avx512, SadX4<8, 4>) \
  ROW(H264eSadX44x8_Avx512, SadX4.SadX4_4x8, CPU_AVX512, 0, avx512, SadX4<4, 8>) \
  ROW(H264eSadX44x4_Avx512, SadX4.SadX4_4x4, CPU_AVX512, 0, avx512, SadX4<4, 4>) \
  ROW(AvcEncSatd16x16_Avx512, satd().Satd16x16, CPU_AVX512, 0, avx512, Satd<16, 16>) \
  ROW(AvcEncSatd16x8_Avx512, satd().Satd16x8, CPU_AVX512, 0, avx512, Satd<16, 8>) \
  ROW(AvcEncSatd8x16_Avx512, satd().Satd8x16, CPU_AVX512, 0, avx512, Satd<8, 16>) \
  ROW(AvcEncSatd8x8_Avx512, satd().Satd8x8, CPU_AVX512, 0, avx512, Satd<8, 8>) \
  ROW(AvcEncSatd8x4_Avx512, satd().Satd8x4, CPU_AVX512, 0, avx512, Satd<8, 4>) \
  ROW(AvcEncSatd4x8_Avx512, satd().Satd4x8, CPU_AVX512, 0, avx512, Satd<4, 8>) \
  ROW(AvcEncSatd4x4_Avx512, satd().Satd4x4, CPU_AVX512, 0, avx512, Satd<4, 4>) \
  ROW(AvcEncSa8d8x8_Avx512, sa8d().Sa8d8x8, CPU_AVX512, 0, avx512, Sa8d<8, 8>) \
  ROW(AvcEncPixelAvg16x16_Avx512, pixelAvg()[0], CPU_AVX512, 0, avx512, Avg<16, 16>) \
  ROW(AvcEncPixelAvg16x8_Avx512, pixelAvg()[1], CPU_AVX512, 0, avx512, Avg<16, 8>) \
  ROW(AvcEncPixelAvg8x16_Avx512, pixelAvg()[2], CPU_AVX512, 0, avx512, Avg<8, 16>) \
  ROW(AvcEncPixelAvg8x8_Avx512, pixelAvg()[3], CPU_AVX512, 0, avx512, Avg<8, 8>) \
  ROW(AvcEncPixelAvg8x4_Avx512, pixelAvg()[4], CPU_AVX512, 0, avx512, Avg<8, 4>) \
  ROW(AvcEncDequant4x4_Avx512, dequant4x4(), CPU_AVX512, 0, avx512, Dequant4x4) \
  ROW(AvcEncDequant8x8_Avx512, dequant8x8(), CPU_AVX512, 0, avx512, Dequant8x8) \
  ROW(H264eSubDct4t4x4_Avx512, Sub4x4Dct, CPU_AVX512, 0, avx512, Sub4x4Dct) \
  ROW(H264eSubDct4t8x8_Avx512, Sub8x8Dct, CPU_AVX512, 0, avx512, Sub8x8Dct) \
  ROW(H264eSubDct4t8x8_Avx512Body, Sub8x8Dct, CPU_AVX512, 0, avx512, Sub8x8DctBody) \
  ROW(H264eSubDct4t16x16_Avx512, Sub16x16Dct, CPU_AVX512, 0, avx512, Sub16x16Dct) \
  ROW(H264eAddIdct4t8x8_Avx512, Add8x8Idct, CPU_AVX512, 0, avx512, Add8x8Idct) \
  ROW(H264eZigzagScan4x4_Avx512, Zigzag4x4, CPU_AVX512, 0, avx512, Zigzag4x4) \
  ROW(H264eZigzagScan8x8_Avx512, Zigzag8x8, CPU_AVX512, 0, avx512, Zigzag8x8) \
  ROW(H264eSubDc8x8_Avx512, Sub8x8DctDc, CPU_AVX512, 0, avx512, Sub8x8DctDc) \
  ROW(H264eChromaDiffVar8x8_Avx512, SsdChromaVar8x8, CPU_AVX512, 0, avx512, SsdChromaVar8x8) \
  ROW(H264eVar16x16_Avx512, Var16x16, CPU_AVX512, 0, avx512, Var<16>) \
  ROW(H264eVar8x8_Avx512, Var8x8, CPU_AVX512, 0, avx512, Var<8>) \
  ROW(AvcEncMemcpyAligned_Avx512, memcpyAligned(), CPU_AVX512, 0, avx512, MemcpyAligned) \
  ROW(AvcEncMemzeroAligned_Avx512, memzeroAligned(), CPU_AVX512, 0, avx512, MemzeroAligned)
// clang-format on

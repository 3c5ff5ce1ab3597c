#pragma once
// The variants of the table's kernel sources that no entry holds (their sizes or flags are not the ones the
// set-up stores): compiled from the installed sources once more in this library, tested against their
// portable forms and timed, never installed. A row names the variant, the flags it needs, its portable form,
// the block width and height, the instruction set its source is compiled for and the kernel. The 16x16 SAD
// and four-candidate SAD entries take the SSE2 sums under every flag word with SSE2 (the motion search's most
// used sizes), and no array has a 4x16 SAD or SATD entry. The SATD x3 4x4 MMX2 wrapper, which the pixel
// record holds, is tested and timed with these rows but kept by the installed list (H265E_PIXEL_RECORD_ROWS).
#include "h265_encoder/primitives/kernel_rows.h"

// clang-format off
#define H265E_UNSTORED_PIXEL_ROWS(ROW) \
  ROW(Sad16x16_Mmx2, kFlagMmx2 | kFlagSse2, (&SadC<16, 16>), 16, 16, sse2, Sad<16, 16>) \
  ROW(Sad4x16_Mmx2, kFlagMmx2 | kFlagSse2, (&SadC<4, 16>), 4, 16, sse2, Sad<4, 16>) \
  ROW(SadFpel16x32_Sse2, kFlagSse2, (&SadC<16, 32>), 16, 32, sse2, Sad<16, 32>) \
  ROW(SadFpel32x64_Sse2, kFlagSse2, (&SadC<32, 64>), 32, 64, sse2, Sad<32, 64>) \
  ROW(Satd4x16_Mmx2, kFlagMmx2 | kFlagSse2, (&SatdC<4, 16>), 4, 16, sse2, Satd<4, 16>) \
  ROW(SadX416x16_Mmx2, kFlagMmx2 | kFlagSse2, SadX416x16_C, 16, 16, sse2, SadX4<16, 16>) \
  ROW(SadX416x16_Ssse3, kFlagSsse3, SadX416x16_C, 16, 16, sse2, SadX4<16, 16>) \
  ROW(SadX416x16_Avx, kFlagAvx, SadX416x16_C, 16, 16, avx, SadX4<16, 16>) \
  ROW(Sad8x8_Sse2, kFlagSse2, (&SadC<8, 8>), 8, 8, sse2, Sad<8, 8>) \
  ROW(Sad64x64_Avx2, kFlagAvx2, (&SadC<64, 64>), 64, 64, avx2, Sad<64, 64>) \
  ROW(Sad64x32_Avx2, kFlagAvx2, (&SadC<64, 32>), 64, 32, avx2, Sad<64, 32>) \
  ROW(Sad32x64_Avx2, kFlagAvx2, (&SadC<32, 64>), 32, 64, avx2, Sad<32, 64>) \
  ROW(Sad32x32_Avx2, kFlagAvx2, (&SadC<32, 32>), 32, 32, avx2, Sad<32, 32>) \
  ROW(Sad32x16_Avx2, kFlagAvx2, (&SadC<32, 16>), 32, 16, avx2, Sad<32, 16>) \
  ROW(Sad16x16_Avx2, kFlagAvx2, (&SadC<16, 16>), 16, 16, avx2, Sad<16, 16>) \
  ROW(SadX432x64_Avx2, kFlagAvx2, (SadX4C<32, 64>), 32, 64, avx2, SadX4<32, 64>) \
  ROW(SadX432x32_Avx2, kFlagAvx2, (SadX4C<32, 32>), 32, 32, avx2, SadX4<32, 32>) \
  ROW(SadX432x16_Avx2, kFlagAvx2, (SadX4C<32, 16>), 32, 16, avx2, SadX4<32, 16>) \
  ROW(SadX316x32_Avx2, kFlagAvx2, (SadX3C<16, 32>), 16, 32, avx2, SadX3<16, 32>) \
  ROW(SadX416x32_Avx2, kFlagAvx2, (SadX4C<16, 32>), 16, 32, avx2, SadX4<16, 32>) \
  ROW(SadX316x16_Avx2, kFlagAvx2, (SadX3C<16, 16>), 16, 16, avx2, SadX3<16, 16>) \
  ROW(SadX416x16_Avx2, kFlagAvx2, (SadX4C<16, 16>), 16, 16, avx2, SadX4<16, 16>) \
  ROW(SadX316x8_Avx2, kFlagAvx2, (SadX3C<16, 8>), 16, 8, avx2, SadX3<16, 8>) \
  ROW(SadX416x8_Avx2, kFlagAvx2, (SadX4C<16, 8>), 16, 8, avx2, SadX4<16, 8>) \
  ROW(Satd16x16_Avx2, kFlagAvx2, (&SatdC<16, 16>), 16, 16, avx2, Satd<16, 16>) \
  ROW(Satd16x8_Avx2, kFlagAvx2, (&SatdC<16, 8>), 16, 8, avx2, Satd<16, 8>) \
  ROW(Satd8x16_Avx2, kFlagAvx2, (&SatdC<8, 16>), 8, 16, avx2, Satd<8, 16>) \
  ROW(Satd8x8_Avx2, kFlagAvx2, (&SatdC<8, 8>), 8, 8, avx2, Satd<8, 8>)

#define H265E_UNSTORED_INTERP_ROWS(ROW) \
  ROW(InterpLumaVert8x8_Avx2, kFlagAvx2, (&InterpVertPpC<8, 8, 8>), 8, 8, avx2, InterpVertPp<8, 8, 8>) \
  ROW(InterpLumaVertPs8x8_Avx2, kFlagAvx2, (&InterpVertPsC<8, 8, 8>), 8, 8, avx2, InterpVertPs<8, 8, 8>) \
  ROW(InterpLumaVert8x4_Avx2, kFlagAvx2, (&InterpVertPpC<8, 8, 4>), 8, 4, avx2, InterpVertPp<8, 8, 4>) \
  ROW(InterpLumaVertPs8x4_Avx2, kFlagAvx2, (&InterpVertPsC<8, 8, 4>), 8, 4, avx2, InterpVertPs<8, 8, 4>) \
  ROW(InterpLumaVert8x16_Avx2, kFlagAvx2, (&InterpVertPpC<8, 8, 16>), 8, 16, avx2, InterpVertPp<8, 8, 16>) \
  ROW(InterpLumaVertPs8x16_Avx2, kFlagAvx2, (&InterpVertPsC<8, 8, 16>), 8, 16, avx2, InterpVertPs<8, 8, 16>) \
  ROW(InterpLumaVertSp8x4_Avx2, kFlagAvx2, (&InterpVertSpC<8, 8, 4>), 8, 4, avx2, InterpVertSp<8, 8, 4>) \
  ROW(InterpLumaVertSs8x4_Avx2, kFlagAvx2, (&InterpVertSsC<8, 8, 4>), 8, 4, avx2, InterpVertSs<8, 8, 4>)

#define H265E_UNSTORED_ROWS(ROW) \
  H265E_UNSTORED_PIXEL_ROWS(ROW) H265E_PIXEL_RECORD_ROWS(ROW) H265E_UNSTORED_INTERP_ROWS(ROW)
// clang-format on

// A source of this library that compiles an installed kernel source again for its unstored rows defines
// H265E_SPARE_KERNELS_ONLY, which leaves out what the installed source alone defines, and names the rows to
// keep before it includes the source.
#define H265E_KEEP_UNSTORED_ROW(name, need, portable, w, h, isa, ...) H265E_KEEP_##isa(__VA_ARGS__)
#define H265E_KEEP_UNSTORED_ROW_KERNELS(array, ROWS)                 \
  namespace ovx_h265e::OVX_SIMD_NS {                                 \
  extern const AnyKernel array[];                                    \
  const AnyKernel array[] = {ROWS(H265E_KEEP_UNSTORED_ROW) nullptr}; \
  }

#pragma once
// The intra prediction rows of the kernel list (see kernel_rows.h), one per variant, in storing order: a
// row names the variant, its flags, the entry (mode M of a CU record is IntraPred[M]: 0 planar, 1 DC), the
// block size, the instruction set and the kernel.

#include "h265_encoder/primitives/row_helpers.h"

// clang-format off
// Planar, DC, the neighbour smoothing and each angular mode: the baseline set (planar, DC and the 4x4
// modes 2 to 33, mode 2 in its own entry only), the diagonals under SSSE3 (one kernel per size for modes
// 2 and 34), then the SSSE3 pair multiplies stored under SSE4.1 for modes 3 to 33 of every size, with
// planar, DC and the whole-sample modes 10, 18 and 26 in SSE4.1. A 4x4 or 8x8 kernel serves the modes m
// and 36 - m, and a diagonal kernel the modes 2 and 34, told apart by the low byte of the mode.
#define H265E_INTRA_ROWS(ROW) \
  ROW(IntraDc4x4_Sse2, kFlagSse2, prim.LumaCu[kCu4x4].IntraPred[1], 4, 4, sse2, IntraDc<4>) \
  ROW(IntraDc8x8_Sse2, kFlagSse2, prim.LumaCu[kCu8x8].IntraPred[1], 8, 8, sse2, IntraDc<8>) \
  ROW(IntraDc16x16_Sse2, kFlagSse2, prim.LumaCu[kCu16x16].IntraPred[1], 16, 16, sse2, IntraDc<16>) \
  ROW(IntraDc32x32_Sse2, kFlagSse2, prim.LumaCu[kCu32x32].IntraPred[1], 32, 32, sse2, IntraDc<32>) \
  ROW(IntraFilter4x4_Sse4, kFlagSse4, prim.LumaCu[kCu4x4].IntraFilter, 4, 4, sse41, IntraFilter<4>) \
  ROW(IntraFilter8x8_Sse4, kFlagSse4, prim.LumaCu[kCu8x8].IntraFilter, 8, 8, sse41, IntraFilter<8>) \
  ROW(IntraFilter16x16_Sse4, kFlagSse4, prim.LumaCu[kCu16x16].IntraFilter, 16, 16, sse41, IntraFilter<16>) \
  ROW(IntraFilter32x32_Sse4, kFlagSse4, prim.LumaCu[kCu32x32].IntraFilter, 32, 32, sse41, IntraFilter<32>) \
  ROW(IntraPlanar4x4_Sse2, kFlagSse2, prim.LumaCu[kCu4x4].IntraPred[0], 4, 4, sse2, IntraPlanar<4>) \
  ROW(IntraPlanar8x8_Sse2, kFlagSse2, prim.LumaCu[kCu8x8].IntraPred[0], 8, 8, sse2, IntraPlanar<8>) \
  ROW(IntraPlanar16x16_Sse2, kFlagSse2, prim.LumaCu[kCu16x16].IntraPred[0], 16, 16, sse2, IntraPlanar<16>) \
  ROW(IntraPlanar32x32_Sse2, kFlagSse2, prim.LumaCu[kCu32x32].IntraPred[0], 32, 32, sse2, IntraPlanar<32>) \
  H265E_FOR_EACH_ROW(H265E_INTRA_ANGULAR_ROW, (ROW, 4, kFlagSse2, sse2, IntraAngular), \
    (IntraAngular4x4Mode3_Sse2, 3), (IntraAngular4x4Mode4_Sse2, 4), (IntraAngular4x4Mode5_Sse2, 5), \
    (IntraAngular4x4Mode6_Sse2, 6), (IntraAngular4x4Mode7_Sse2, 7), (IntraAngular4x4Mode8_Sse2, 8), \
    (IntraAngular4x4Mode9_Sse2, 9), (IntraAngular4x4Mode11_Sse2, 11), (IntraAngular4x4Mode12_Sse2, 12), \
    (IntraAngular4x4Mode13_Sse2, 13), (IntraAngular4x4Mode14_Sse2, 14), (IntraAngular4x4Mode15_Sse2, 15), \
    (IntraAngular4x4Mode16_Sse2, 16), (IntraAngular4x4Mode17_Sse2, 17), (IntraAngular4x4Mode19_Sse2, 19), \
    (IntraAngular4x4Mode20_Sse2, 20), (IntraAngular4x4Mode21_Sse2, 21), (IntraAngular4x4Mode22_Sse2, 22), \
    (IntraAngular4x4Mode23_Sse2, 23), (IntraAngular4x4Mode24_Sse2, 24), (IntraAngular4x4Mode25_Sse2, 25), \
    (IntraAngular4x4Mode27_Sse2, 27), (IntraAngular4x4Mode28_Sse2, 28), (IntraAngular4x4Mode29_Sse2, 29), \
    (IntraAngular4x4Mode30_Sse2, 30), (IntraAngular4x4Mode31_Sse2, 31), (IntraAngular4x4Mode32_Sse2, 32), \
    (IntraAngular4x4Mode33_Sse2, 33), (IntraAngular4x4Mode2_Sse2, 2), (IntraAngular4x4Mode10_Sse2, 10), \
    (IntraAngular4x4Mode18_Sse2, 18), (IntraAngular4x4Mode26_Sse2, 26)) \
  H265E_FOR_EACH_ROW(H265E_INTRA_DIAGONAL_ROWS, (ROW, kFlagSsse3, ssse3, IntraAngularPair), \
    (IntraAngular4x4Mode2_Ssse3, 4), (IntraAngular8x8Mode2_Ssse3, 8), \
    (IntraAngular16x16Mode2_Ssse3, 16), (IntraAngular32x32Mode2_Ssse3, 32)) \
  ROW(IntraPlanar4x4_Sse4, kFlagSse4, prim.LumaCu[kCu4x4].IntraPred[0], 4, 4, sse41, IntraPlanar<4>) \
  ROW(IntraPlanar8x8_Sse4, kFlagSse4, prim.LumaCu[kCu8x8].IntraPred[0], 8, 8, sse41, IntraPlanar<8>) \
  ROW(IntraPlanar16x16_Sse4, kFlagSse4, prim.LumaCu[kCu16x16].IntraPred[0], 16, 16, sse41, IntraPlanar<16>) \
  ROW(IntraPlanar32x32_Sse4, kFlagSse4, prim.LumaCu[kCu32x32].IntraPred[0], 32, 32, sse41, IntraPlanar<32>) \
  ROW(IntraDc4x4_Sse4, kFlagSse4, prim.LumaCu[kCu4x4].IntraPred[1], 4, 4, sse41, IntraDc<4>) \
  ROW(IntraDc8x8_Sse4, kFlagSse4, prim.LumaCu[kCu8x8].IntraPred[1], 8, 8, sse41, IntraDc<8>) \
  ROW(IntraDc16x16_Sse4, kFlagSse4, prim.LumaCu[kCu16x16].IntraPred[1], 16, 16, sse41, IntraDc<16>) \
  ROW(IntraDc32x32_Sse4, kFlagSse4, prim.LumaCu[kCu32x32].IntraPred[1], 32, 32, sse41, IntraDc<32>) \
  H265E_FOR_EACH_ROW(H265E_INTRA_ANGULAR_ROW, (ROW, 4, kFlagSse4, ssse3, IntraAngularPair), \
    (IntraAngular4x4Mode3_Sse4, 3), (IntraAngular4x4Mode4_Sse4, 4), (IntraAngular4x4Mode5_Sse4, 5), \
    (IntraAngular4x4Mode6_Sse4, 6), (IntraAngular4x4Mode7_Sse4, 7), (IntraAngular4x4Mode8_Sse4, 8), \
    (IntraAngular4x4Mode9_Sse4, 9), (IntraAngular4x4Mode11_Sse4, 11), (IntraAngular4x4Mode12_Sse4, 12), \
    (IntraAngular4x4Mode13_Sse4, 13), (IntraAngular4x4Mode14_Sse4, 14), (IntraAngular4x4Mode15_Sse4, 15), \
    (IntraAngular4x4Mode16_Sse4, 16), (IntraAngular4x4Mode17_Sse4, 17)) \
  H265E_FOR_EACH_ROW(H265E_INTRA_PAIR_ROW, (ROW, 4, kFlagSse4, ssse3, IntraAngularPair), \
    (IntraAngular4x4Mode17_Sse4, 17, 19), (IntraAngular4x4Mode16_Sse4, 16, 20), (IntraAngular4x4Mode15_Sse4, 15, 21), \
    (IntraAngular4x4Mode14_Sse4, 14, 22), (IntraAngular4x4Mode13_Sse4, 13, 23), (IntraAngular4x4Mode12_Sse4, 12, 24), \
    (IntraAngular4x4Mode11_Sse4, 11, 25), (IntraAngular4x4Mode9_Sse4, 9, 27), (IntraAngular4x4Mode8_Sse4, 8, 28), \
    (IntraAngular4x4Mode7_Sse4, 7, 29), (IntraAngular4x4Mode6_Sse4, 6, 30), (IntraAngular4x4Mode5_Sse4, 5, 31), \
    (IntraAngular4x4Mode4_Sse4, 4, 32), (IntraAngular4x4Mode3_Sse4, 3, 33)) \
  H265E_FOR_EACH_ROW(H265E_INTRA_ANGULAR_ROW, (ROW, 4, kFlagSse4, sse41, IntraAngular), \
    (IntraAngular4x4Mode10_Sse4, 10), (IntraAngular4x4Mode18_Sse4, 18), (IntraAngular4x4Mode26_Sse4, 26)) \
  H265E_FOR_EACH_ROW(H265E_INTRA_ANGULAR_ROW, (ROW, 8, kFlagSse4, ssse3, IntraAngularPair), \
    (IntraAngular8x8Mode3_Sse4, 3), (IntraAngular8x8Mode4_Sse4, 4), (IntraAngular8x8Mode5_Sse4, 5), \
    (IntraAngular8x8Mode6_Sse4, 6), (IntraAngular8x8Mode7_Sse4, 7), (IntraAngular8x8Mode8_Sse4, 8), \
    (IntraAngular8x8Mode9_Sse4, 9), (IntraAngular8x8Mode11_Sse4, 11), (IntraAngular8x8Mode12_Sse4, 12), \
    (IntraAngular8x8Mode13_Sse4, 13), (IntraAngular8x8Mode14_Sse4, 14), (IntraAngular8x8Mode15_Sse4, 15), \
    (IntraAngular8x8Mode16_Sse4, 16), (IntraAngular8x8Mode17_Sse4, 17)) \
  H265E_FOR_EACH_ROW(H265E_INTRA_PAIR_ROW, (ROW, 8, kFlagSse4, ssse3, IntraAngularPair), \
    (IntraAngular8x8Mode17_Sse4, 17, 19), (IntraAngular8x8Mode16_Sse4, 16, 20), (IntraAngular8x8Mode15_Sse4, 15, 21), \
    (IntraAngular8x8Mode14_Sse4, 14, 22), (IntraAngular8x8Mode13_Sse4, 13, 23), (IntraAngular8x8Mode12_Sse4, 12, 24), \
    (IntraAngular8x8Mode11_Sse4, 11, 25), (IntraAngular8x8Mode9_Sse4, 9, 27), (IntraAngular8x8Mode8_Sse4, 8, 28), \
    (IntraAngular8x8Mode7_Sse4, 7, 29), (IntraAngular8x8Mode6_Sse4, 6, 30), (IntraAngular8x8Mode5_Sse4, 5, 31), \
    (IntraAngular8x8Mode4_Sse4, 4, 32), (IntraAngular8x8Mode3_Sse4, 3, 33)) \
  H265E_FOR_EACH_ROW(H265E_INTRA_ANGULAR_ROW, (ROW, 8, kFlagSse4, sse41, IntraAngular), \
    (IntraAngular8x8Mode10_Sse4, 10), (IntraAngular8x8Mode18_Sse4, 18), (IntraAngular8x8Mode26_Sse4, 26)) \
  H265E_FOR_EACH_ROW(H265E_INTRA_ANGULAR_ROW, (ROW, 16, kFlagSse4, ssse3, IntraAngular), \
    (IntraAngular16x16Mode3_Sse4, 3), (IntraAngular16x16Mode4_Sse4, 4), (IntraAngular16x16Mode5_Sse4, 5), \
    (IntraAngular16x16Mode6_Sse4, 6), (IntraAngular16x16Mode7_Sse4, 7), (IntraAngular16x16Mode8_Sse4, 8), \
    (IntraAngular16x16Mode9_Sse4, 9), (IntraAngular16x16Mode11_Sse4, 11), (IntraAngular16x16Mode12_Sse4, 12), \
    (IntraAngular16x16Mode13_Sse4, 13), (IntraAngular16x16Mode14_Sse4, 14), (IntraAngular16x16Mode15_Sse4, 15), \
    (IntraAngular16x16Mode16_Sse4, 16), (IntraAngular16x16Mode17_Sse4, 17), (IntraAngular16x16Mode19_Sse4, 19), \
    (IntraAngular16x16Mode20_Sse4, 20), (IntraAngular16x16Mode21_Sse4, 21), (IntraAngular16x16Mode22_Sse4, 22), \
    (IntraAngular16x16Mode23_Sse4, 23), (IntraAngular16x16Mode24_Sse4, 24), (IntraAngular16x16Mode25_Sse4, 25), \
    (IntraAngular16x16Mode27_Sse4, 27), (IntraAngular16x16Mode28_Sse4, 28), (IntraAngular16x16Mode29_Sse4, 29), \
    (IntraAngular16x16Mode30_Sse4, 30), (IntraAngular16x16Mode31_Sse4, 31), (IntraAngular16x16Mode32_Sse4, 32), \
    (IntraAngular16x16Mode33_Sse4, 33)) \
  H265E_FOR_EACH_ROW(H265E_INTRA_ANGULAR_ROW, (ROW, 16, kFlagSse4, sse41, IntraAngular), \
    (IntraAngular16x16Mode10_Sse4, 10), (IntraAngular16x16Mode18_Sse4, 18), (IntraAngular16x16Mode26_Sse4, 26)) \
  H265E_FOR_EACH_ROW(H265E_INTRA_ANGULAR_ROW, (ROW, 32, kFlagSse4, ssse3, IntraAngular), \
    (IntraAngular32x32Mode3_Sse4, 3), (IntraAngular32x32Mode4_Sse4, 4), (IntraAngular32x32Mode5_Sse4, 5), \
    (IntraAngular32x32Mode6_Sse4, 6), (IntraAngular32x32Mode7_Sse4, 7), (IntraAngular32x32Mode8_Sse4, 8), \
    (IntraAngular32x32Mode9_Sse4, 9), (IntraAngular32x32Mode11_Sse4, 11), (IntraAngular32x32Mode12_Sse4, 12), \
    (IntraAngular32x32Mode13_Sse4, 13), (IntraAngular32x32Mode14_Sse4, 14), (IntraAngular32x32Mode15_Sse4, 15), \
    (IntraAngular32x32Mode16_Sse4, 16), (IntraAngular32x32Mode17_Sse4, 17), (IntraAngular32x32Mode19_Sse4, 19), \
    (IntraAngular32x32Mode20_Sse4, 20), (IntraAngular32x32Mode21_Sse4, 21), (IntraAngular32x32Mode22_Sse4, 22), \
    (IntraAngular32x32Mode23_Sse4, 23), (IntraAngular32x32Mode24_Sse4, 24), (IntraAngular32x32Mode25_Sse4, 25), \
    (IntraAngular32x32Mode27_Sse4, 27), (IntraAngular32x32Mode28_Sse4, 28), (IntraAngular32x32Mode29_Sse4, 29), \
    (IntraAngular32x32Mode30_Sse4, 30), (IntraAngular32x32Mode31_Sse4, 31), (IntraAngular32x32Mode32_Sse4, 32), \
    (IntraAngular32x32Mode33_Sse4, 33)) \
  H265E_FOR_EACH_ROW(H265E_INTRA_ANGULAR_ROW, (ROW, 32, kFlagSse4, sse41, IntraAngular), \
    (IntraAngular32x32Mode10_Sse4, 10), (IntraAngular32x32Mode18_Sse4, 18), (IntraAngular32x32Mode26_Sse4, 26))

// AVX2: the 4x4 smoothing in one 256-bit step; angular prediction of a 4x4 block in one byte gather and
// multiply-add, larger blocks two 8- or 16-sample lines per 256-bit step. The 8x8 modes 10, 18, 19 and 26
// and the 32x32 diagonal of mode 34 keep the kernels of the lower sets.
#define H265E_INTRA_AVX2_ROWS(ROW) \
  ROW(IntraFilter4x4_Avx2, kFlagAvx2, prim.LumaCu[kCu4x4].IntraFilter, 4, 4, avx2, IntraFilter<4>) \
  H265E_FOR_EACH_ROW(H265E_INTRA_ANGULAR_ROW, (ROW, 4, kFlagAvx2, avx2, IntraAngular), \
    (IntraAngular4x4Mode3_Avx2, 3), (IntraAngular4x4Mode4_Avx2, 4), (IntraAngular4x4Mode5_Avx2, 5), \
    (IntraAngular4x4Mode6_Avx2, 6), (IntraAngular4x4Mode7_Avx2, 7), (IntraAngular4x4Mode8_Avx2, 8), \
    (IntraAngular4x4Mode9_Avx2, 9), (IntraAngular4x4Mode11_Avx2, 11), (IntraAngular4x4Mode12_Avx2, 12), \
    (IntraAngular4x4Mode13_Avx2, 13), (IntraAngular4x4Mode14_Avx2, 14), (IntraAngular4x4Mode15_Avx2, 15), \
    (IntraAngular4x4Mode16_Avx2, 16), (IntraAngular4x4Mode17_Avx2, 17), (IntraAngular4x4Mode19_Avx2, 19), \
    (IntraAngular4x4Mode20_Avx2, 20), (IntraAngular4x4Mode21_Avx2, 21), (IntraAngular4x4Mode22_Avx2, 22), \
    (IntraAngular4x4Mode23_Avx2, 23), (IntraAngular4x4Mode24_Avx2, 24), (IntraAngular4x4Mode25_Avx2, 25), \
    (IntraAngular4x4Mode27_Avx2, 27), (IntraAngular4x4Mode28_Avx2, 28), (IntraAngular4x4Mode29_Avx2, 29), \
    (IntraAngular4x4Mode30_Avx2, 30), (IntraAngular4x4Mode31_Avx2, 31), (IntraAngular4x4Mode32_Avx2, 32), \
    (IntraAngular4x4Mode33_Avx2, 33)) \
  H265E_FOR_EACH_ROW(H265E_INTRA_ANGULAR_ROW, (ROW, 8, kFlagAvx2, avx2, IntraAngular), \
    (IntraAngular8x8Mode3_Avx2, 3), (IntraAngular8x8Mode4_Avx2, 4), (IntraAngular8x8Mode5_Avx2, 5), \
    (IntraAngular8x8Mode6_Avx2, 6), (IntraAngular8x8Mode7_Avx2, 7), (IntraAngular8x8Mode8_Avx2, 8), \
    (IntraAngular8x8Mode9_Avx2, 9), (IntraAngular8x8Mode11_Avx2, 11), (IntraAngular8x8Mode12_Avx2, 12), \
    (IntraAngular8x8Mode13_Avx2, 13), (IntraAngular8x8Mode14_Avx2, 14), (IntraAngular8x8Mode15_Avx2, 15), \
    (IntraAngular8x8Mode16_Avx2, 16), (IntraAngular8x8Mode17_Avx2, 17), (IntraAngular8x8Mode20_Avx2, 20), \
    (IntraAngular8x8Mode21_Avx2, 21), (IntraAngular8x8Mode22_Avx2, 22), (IntraAngular8x8Mode23_Avx2, 23), \
    (IntraAngular8x8Mode24_Avx2, 24), (IntraAngular8x8Mode25_Avx2, 25), (IntraAngular8x8Mode27_Avx2, 27), \
    (IntraAngular8x8Mode28_Avx2, 28), (IntraAngular8x8Mode29_Avx2, 29), (IntraAngular8x8Mode30_Avx2, 30), \
    (IntraAngular8x8Mode31_Avx2, 31), (IntraAngular8x8Mode32_Avx2, 32), (IntraAngular8x8Mode33_Avx2, 33)) \
  H265E_FOR_EACH_ROW(H265E_INTRA_ANGULAR_ROW, (ROW, 16, kFlagAvx2, avx2, IntraAngular), \
    (IntraAngular16x16Mode22_Avx2, 22), (IntraAngular16x16Mode23_Avx2, 23), (IntraAngular16x16Mode24_Avx2, 24)) \
  ROW(IntraAngular32x32Mode2_Avx2, kFlagAvx2, prim.LumaCu[kCu32x32].IntraPred[2], 32, 32, avx2, IntraAngular<32, 2>) \
  ROW(IntraAngular32x32Mode18_Avx2, kFlagAvx2, prim.LumaCu[kCu32x32].IntraPred[18], 32, 32, avx2, IntraAngular<32, 18>)

// The split-reference kernels (intra_split_ref.h): a row names the variant, its flags, the mode and size
// index of its entry, N, the instruction set and the kernel. A kernel of two modes (m and 36 - m, told
// apart by the low byte of the mode) has a row for each.
#define H265E_SPLIT_REF_ROWS(ROW) \
  H265E_SPLIT_REF_BASE_ROWS(ROW, 0, 4, IntraPlanarSplitRef4x4_Sse4, IntraDcSplitRef4x4_Sse4, \
    IntraAngularSplitRef4x4Mode2_Ssse3) \
  H265E_FOR_EACH_ROW(H265E_SPLIT_REF_PAIR_ROWS, (ROW, 0, 4, kFlagSse4, ssse3), \
    (IntraAngularSplitRef4x4Mode3_Sse4, 3), (IntraAngularSplitRef4x4Mode4_Sse4, 4), \
    (IntraAngularSplitRef4x4Mode5_Sse4, 5), (IntraAngularSplitRef4x4Mode6_Sse4, 6), \
    (IntraAngularSplitRef4x4Mode7_Sse4, 7), (IntraAngularSplitRef4x4Mode8_Sse4, 8), \
    (IntraAngularSplitRef4x4Mode9_Sse4, 9), (IntraAngularSplitRef4x4Mode11_Sse4, 11), \
    (IntraAngularSplitRef4x4Mode12_Sse4, 12), (IntraAngularSplitRef4x4Mode13_Sse4, 13), \
    (IntraAngularSplitRef4x4Mode14_Sse4, 14), (IntraAngularSplitRef4x4Mode15_Sse4, 15), \
    (IntraAngularSplitRef4x4Mode16_Sse4, 16), (IntraAngularSplitRef4x4Mode17_Sse4, 17)) \
  H265E_FOR_EACH_ROW(H265E_SPLIT_REF_ROW, (ROW, 0, 4, kFlagSse4, ssse3), \
    (IntraAngularSplitRef4x4Mode10_Sse4, 10), (IntraAngularSplitRef4x4Mode18_Sse4, 18), \
    (IntraAngularSplitRef4x4Mode26_Sse4, 26)) \
  H265E_SPLIT_REF_BASE_ROWS(ROW, 1, 8, IntraPlanarSplitRef8x8_Sse4, IntraDcSplitRef8x8_Sse4, \
    IntraAngularSplitRef8x8Mode2_Ssse3) \
  H265E_FOR_EACH_ROW(H265E_SPLIT_REF_PAIR_ROWS, (ROW, 1, 8, kFlagSse4, ssse3), \
    (IntraAngularSplitRef8x8Mode3_Sse4, 3), (IntraAngularSplitRef8x8Mode4_Sse4, 4), \
    (IntraAngularSplitRef8x8Mode5_Sse4, 5), (IntraAngularSplitRef8x8Mode6_Sse4, 6), \
    (IntraAngularSplitRef8x8Mode7_Sse4, 7), (IntraAngularSplitRef8x8Mode8_Sse4, 8), \
    (IntraAngularSplitRef8x8Mode9_Sse4, 9), (IntraAngularSplitRef8x8Mode11_Sse4, 11), \
    (IntraAngularSplitRef8x8Mode12_Sse4, 12), (IntraAngularSplitRef8x8Mode13_Sse4, 13), \
    (IntraAngularSplitRef8x8Mode14_Sse4, 14), (IntraAngularSplitRef8x8Mode15_Sse4, 15), \
    (IntraAngularSplitRef8x8Mode16_Sse4, 16), (IntraAngularSplitRef8x8Mode17_Sse4, 17)) \
  H265E_FOR_EACH_ROW(H265E_SPLIT_REF_ROW, (ROW, 1, 8, kFlagSse4, ssse3), \
    (IntraAngularSplitRef8x8Mode10_Sse4, 10), (IntraAngularSplitRef8x8Mode18_Sse4, 18), \
    (IntraAngularSplitRef8x8Mode26_Sse4, 26)) \
  H265E_SPLIT_REF_BASE_ROWS(ROW, 2, 16, IntraPlanarSplitRef16x16_Sse4, IntraDcSplitRef16x16_Sse4, \
    IntraAngularSplitRef16x16Mode2_Ssse3) \
  H265E_FOR_EACH_ROW(H265E_SPLIT_REF_ROW, (ROW, 2, 16, kFlagSse4, ssse3), \
    (IntraAngularSplitRef16x16Mode3_Sse4, 3), (IntraAngularSplitRef16x16Mode4_Sse4, 4), \
    (IntraAngularSplitRef16x16Mode5_Sse4, 5), (IntraAngularSplitRef16x16Mode6_Sse4, 6), \
    (IntraAngularSplitRef16x16Mode7_Sse4, 7), (IntraAngularSplitRef16x16Mode8_Sse4, 8), \
    (IntraAngularSplitRef16x16Mode9_Sse4, 9), (IntraAngularSplitRef16x16Mode11_Sse4, 11), \
    (IntraAngularSplitRef16x16Mode12_Sse4, 12), (IntraAngularSplitRef16x16Mode13_Sse4, 13), \
    (IntraAngularSplitRef16x16Mode14_Sse4, 14), (IntraAngularSplitRef16x16Mode15_Sse4, 15), \
    (IntraAngularSplitRef16x16Mode16_Sse4, 16), (IntraAngularSplitRef16x16Mode17_Sse4, 17), \
    (IntraAngularSplitRef16x16Mode10_Sse4, 10), (IntraAngularSplitRef16x16Mode18_Sse4, 18), \
    (IntraAngularSplitRef16x16Mode19_Sse4, 19), (IntraAngularSplitRef16x16Mode20_Sse4, 20), \
    (IntraAngularSplitRef16x16Mode21_Sse4, 21), (IntraAngularSplitRef16x16Mode22_Sse4, 22), \
    (IntraAngularSplitRef16x16Mode23_Sse4, 23), (IntraAngularSplitRef16x16Mode24_Sse4, 24), \
    (IntraAngularSplitRef16x16Mode25_Sse4, 25), (IntraAngularSplitRef16x16Mode26_Sse4, 26), \
    (IntraAngularSplitRef16x16Mode27_Sse4, 27), (IntraAngularSplitRef16x16Mode28_Sse4, 28), \
    (IntraAngularSplitRef16x16Mode29_Sse4, 29), (IntraAngularSplitRef16x16Mode30_Sse4, 30), \
    (IntraAngularSplitRef16x16Mode31_Sse4, 31), (IntraAngularSplitRef16x16Mode32_Sse4, 32), \
    (IntraAngularSplitRef16x16Mode33_Sse4, 33)) \
  H265E_SPLIT_REF_BASE_ROWS(ROW, 3, 32, IntraPlanarSplitRef32x32_Sse4, IntraDcSplitRef32x32_Sse4, \
    IntraAngularSplitRef32x32Mode2_Ssse3) \
  H265E_FOR_EACH_ROW(H265E_SPLIT_REF_ROW, (ROW, 3, 32, kFlagSse4, ssse3), \
    (IntraAngularSplitRef32x32Mode3_Sse4, 3), (IntraAngularSplitRef32x32Mode4_Sse4, 4), \
    (IntraAngularSplitRef32x32Mode5_Sse4, 5), (IntraAngularSplitRef32x32Mode6_Sse4, 6), \
    (IntraAngularSplitRef32x32Mode7_Sse4, 7), (IntraAngularSplitRef32x32Mode8_Sse4, 8), \
    (IntraAngularSplitRef32x32Mode9_Sse4, 9), (IntraAngularSplitRef32x32Mode11_Sse4, 11), \
    (IntraAngularSplitRef32x32Mode12_Sse4, 12), (IntraAngularSplitRef32x32Mode13_Sse4, 13), \
    (IntraAngularSplitRef32x32Mode14_Sse4, 14), (IntraAngularSplitRef32x32Mode15_Sse4, 15), \
    (IntraAngularSplitRef32x32Mode16_Sse4, 16), (IntraAngularSplitRef32x32Mode17_Sse4, 17), \
    (IntraAngularSplitRef32x32Mode10_Sse4, 10), (IntraAngularSplitRef32x32Mode18_Sse4, 18), \
    (IntraAngularSplitRef32x32Mode19_Sse4, 19), (IntraAngularSplitRef32x32Mode20_Sse4, 20), \
    (IntraAngularSplitRef32x32Mode21_Sse4, 21), (IntraAngularSplitRef32x32Mode22_Sse4, 22), \
    (IntraAngularSplitRef32x32Mode23_Sse4, 23), (IntraAngularSplitRef32x32Mode24_Sse4, 24), \
    (IntraAngularSplitRef32x32Mode25_Sse4, 25), (IntraAngularSplitRef32x32Mode26_Sse4, 26), \
    (IntraAngularSplitRef32x32Mode27_Sse4, 27), (IntraAngularSplitRef32x32Mode28_Sse4, 28), \
    (IntraAngularSplitRef32x32Mode29_Sse4, 29), (IntraAngularSplitRef32x32Mode30_Sse4, 30), \
    (IntraAngularSplitRef32x32Mode31_Sse4, 31), (IntraAngularSplitRef32x32Mode32_Sse4, 32), \
    (IntraAngularSplitRef32x32Mode33_Sse4, 33))
// clang-format on

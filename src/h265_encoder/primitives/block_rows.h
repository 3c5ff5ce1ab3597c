#pragma once
// The rows of the block kernels (block_kernels.h), in the format of the kernel list that includes them
// (kernel_rows.h): the variant, the flags it needs, its entry, the block the test and the benchmark give
// it, the instruction set of its source and the kernel.
//
// The SAO sign forms read both rows, and read and rewrite the sign line, up to the count rounded up to a
// whole vector (16 or 32 bytes), keeping the bytes past the count; the encoder's bordered copies and its
// 96-byte sign lines leave that room.
#include "h265_encoder/primitives/block_kernels.h"

// clang-format off
#define H265E_BLOCK_ROWS(ROW) \
  ROW(SaoDiffW64_Sse4, kFlagSse4, prim.SaoDiffW64, 64, 64, sse41, SaoDiff<64>) \
  ROW(SaoDiff_Sse4, kFlagSse4, prim.SaoDiff, 32, 32, sse41, SaoDiff<32>) \
  ROW(SaoSign_Sse4, kFlagSse4, prim.SaoSign, 64, 1, sse41, SaoSign) \
  ROW(SaoDiffW64_Avx2, kFlagAvx2, prim.SaoDiffW64, 64, 64, avx2, SaoDiff<64>) \
  ROW(SaoDiff_Avx2, kFlagAvx2, prim.SaoDiff, 32, 32, avx2, SaoDiff<32>) \
  ROW(SaoSign_Avx2, kFlagAvx2, prim.SaoSign, 64, 1, avx2, SaoSign)
// clang-format on

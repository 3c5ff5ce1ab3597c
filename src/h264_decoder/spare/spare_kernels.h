#pragma once
// Kernel variants of the H.264 decoder that no kernel table installs. They live in a kernels-only library that
// only the kernel tests and benchmarks link; spare_rows.h lists them beside the C form each must match.
#include <cstdint>

#include "h264_decoder/spare/spare_rows.h"
#include "simd/kernel_rows.h"

namespace ovx_h264d {

// Chroma prediction averaged into the block already in dst; source and destination share one stride.
// Arguments: dst, src, stride, h, x and y fractions in eighths.
using ChromaAvgFn = void (*)(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y);

// The bias of the bilinear sum before its shift by 6: the standard 32, the low 28, or one chosen by the
// fractions from AvcDecChromaRndTab2D.
enum ChromaRounding { kChromaRoundStd, kChromaRoundLow, kChromaRoundTab };

// Biases by fraction: entry 4 * (y >> 1) + (x >> 1), four equal 16-bit lanes. The one-dimensional table holds
// the two-dimensional bias divided by 8, for sums that carry weights of 8 in place of 64.
extern const uint16_t AvcDecChromaRndTab2D[16][4];
extern const uint16_t AvcDecChromaRndTab1D[16][4];

// The bilinear chroma prediction of a w x h block, averaged into dst rounding up; exact for every fraction.
template <int W, ChromaRounding R>
void AvcDecMcChromaAvg_C(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y);

// The three ways a 16x16 DC fill of a 32-byte-stride block finds its value.
enum DcFillOp { kDcCore, kDcTop, kDcFill };
inline constexpr int kDcFillStride = 32;

// Core: (T + low 16 bits of sum, saturated at 65535) >> 5, limited to 255, T the sum of the 16 samples above.
void AvcDecIntraDcCore16x16_C(uint8_t* dst, int32_t sum);
// Top: (T + 8) >> 4.
void AvcDecIntraDcTop16x16_C(uint8_t* dst);
// Fill: the low 16 bits of value as a signed number, limited to 0..255.
void AvcDecIntraDcFill16x16_C(uint8_t* dst, int32_t value);

// Residual blocks of a macroblock. The caller's arrays:
// - AvcDecMbCoeffs: signed 16-bit dequantised coefficients, 16 per 4x4 block, block b from entry 16 * b (luma
//   0..255, first chroma plane from 256, second from 512); entry 4u + v holds horizontal frequency u and
//   vertical frequency v. The kernels never write it.
// - AvcDecBlockOffsets: signed 32-bit byte offsets by block number, from the plane pointer to the block.
// - AvcDecNnzCounts: non-zero coefficient counts, block b's at AvcDecNnzPos[b].
// - AvcDecPlanePtrs: the two chroma planes the chroma offsets count from.
// Block n of a plane (n = number modulo 16) lies at x = (n & 1) + 2 ((n >> 2) & 1), y = ((n >> 1) & 1) +
// 2 ((n >> 3) & 1) in units of 4 samples: the 8x8 quadrants in raster order, then their 4x4 blocks.
extern const uint8_t AvcDecNnzPos[48];
// The arrays at the sizes the chroma loops read (the luma loops read the first 256, 16 and 40 entries).
using AvcDecMbCoeffs = int16_t[576];
using AvcDecBlockOffsets = int32_t[36];
using AvcDecNnzCounts = uint8_t[102];
using AvcDecPlanePtrs = uint8_t* [2];
inline constexpr int kAvcDecFirstChromaCoeff[2] = {256, 512};
inline constexpr int kAvcDecFirstChromaBlock[2] = {16, 32};

// Which work a loop gives a block (n its count, c0 its coefficient 0); the pair rules decide for blocks 2k and
// 2k + 1 together by their two counts.
enum IdctRule {
  kIdctPlain,      // transform when n != 0
  kIdctPlainDc,    // DC-only add when n == 1 and c0 != 0, else transform when n != 0
  kIdctIntra,      // transform when n != 0 or c0 != 0
  kIdctIntraDc,    // transform when n != 0, DC-only add when c0 != 0
  kIdctPairPlain,  // both transformed when either count is non-zero
  kIdctPairIntra,  // as kIdctPairPlain, else a DC-only add of both when either c0 is non-zero
};

using IdctDcAddFn = void (*)(uint8_t* dst, const int16_t* coef, int stride);
using IdctMbFn = void (*)(uint8_t* dst, const int32_t* offsets, const int16_t* coef, int stride, const uint8_t* nnz);
using IdctChromaFn = void (*)(uint8_t* const planes[2], const int32_t* offsets, const int16_t* coef, int stride,
                              const uint8_t* nnz);

// One 4x4 block: the transform in 16-bit arithmetic with wrap-around, added to the samples and clamped.
void AvcDecIdctAdd4x4_C(uint8_t* dst, const int16_t* coef, int stride);
// One 4x4 or 8x8 block: (c0 + 32) >> 6 added to every sample, clamped.
void AvcDecIdctDcAdd4x4_C(uint8_t* dst, const int16_t* coef, int stride);
void AvcDecIdctDcAdd8x8_C(uint8_t* dst, const int16_t* coef, int stride);
template <IdctRule R>
void AvcDecIdctAdd4x4Mb_C(uint8_t* dst, const int32_t* offsets, const int16_t* coef, int stride, const uint8_t* nnz);
template <IdctRule R>
void AvcDecIdctAdd4x4Chroma_C(uint8_t* const planes[2], const int32_t* offsets, const int16_t* coef, int stride,
                              const uint8_t* nnz);

// The 16 luma DC levels of an intra 16x16 macroblock (stored as a coefficient block) through the inverse
// Hadamard transform (16-bit, wrapping) and (w * factor + 128) >> 8 saturated to 16 bits, into coefficient 0
// of each luma block of AvcDecMbCoeffs. factor: 0..4194303.
using LumaDcDequantFn = void (*)(int16_t* out, const int16_t* in, int32_t factor);
void AvcDecLumaDcDequant_C(int16_t* out, const int16_t* in, int32_t factor);
// The luma block at horizontal position x and vertical position y, in 4x4 blocks.
inline constexpr uint8_t kAvcDecLumaBlockAt[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};

// One 8x8 block (64 coefficients, entry 8u + v): the transform in 16-bit arithmetic with wrap-around, rows
// first, added to the samples and clamped. The kernels may leave intermediate sums in the block's first 16
// coefficients; these forms leave them as they were.
using Idct8Fn = void (*)(uint8_t* dst, int16_t* coef, int stride);
void AvcDecIdctAdd8x8_C(uint8_t* dst, int16_t* coef, int stride);
// The four 8x8 luma blocks of a macroblock: block b at offsets[4b] with coefficients from entry 64b and its
// count at AvcDecNnzPos[4b]; rule kIdctPlain or kIdctPlainDc.
using Idct8MbFn = void (*)(uint8_t* dst, const int32_t* offsets, int16_t* coef, int stride, const uint8_t* nnz);
template <IdctRule R>
void AvcDecIdctAdd8x8Mb_C(uint8_t* dst, const int32_t* offsets, int16_t* coef, int stride, const uint8_t* nnz);

// Luma deblocking of one edge (H.264 8.7.2.3 and 8.7.2.4): normal, bS 1 to 3, with one tc0 per four lanes
// (negative: the four lanes stay), and strong, bS 4, which does nothing unless alpha and beta are positive.
enum DeblockFilter { kDeblockNormal, kDeblockStrong };
enum DeblockEdge { kHorEdge, kVerEdge };
using DeblockNormalFn = void (*)(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0);
using DeblockStrongFn = void (*)(uint8_t* pix, int stride, int alpha, int beta);
// `lanes` along a horizontal edge, or 16 rows across a vertical one.
template <DeblockEdge E, int kLanes>
void AvcDecDeblockLuma_C(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0);
template <DeblockEdge E, int kLanes>
void AvcDecDeblockLumaBs4_C(uint8_t* pix, int stride, int alpha, int beta);

#define H264D_DECLARE_SPARE_CHROMA_AVG(name, c, w, isa) OVX_DECLARE_ISA_KERNEL(isa, name, ChromaAvgFn)
H264D_SPARE_CHROMA_AVG_ROWS(H264D_DECLARE_SPARE_CHROMA_AVG)
#undef H264D_DECLARE_SPARE_CHROMA_AVG

namespace sse2 {
void AvcDecIntraDcCore16x16_Mmx2(uint8_t* dst, int32_t sum);
void AvcDecIntraDcTop16x16_Mmx2(uint8_t* dst);
void AvcDecIntraDcFill16x16_Mmx2(uint8_t* dst, int32_t value);
void AvcDecIntraDcCore16x16_Sse2(uint8_t* dst, int32_t sum);
void AvcDecIntraDcTop16x16_Sse2(uint8_t* dst);
void AvcDecIntraDcFill16x16_Sse2(uint8_t* dst, int32_t value);
void AvcDecIdctDcAdd4x4_Mmx2(uint8_t* dst, const int16_t* coef, int stride);
void AvcDecIdctDcAdd8x8_Mmx2(uint8_t* dst, const int16_t* coef, int stride);
void AvcDecLumaDcDequant_Mmx(int16_t* out, const int16_t* in, int32_t factor);
void AvcDecLumaDcDequant_Sse2(int16_t* out, const int16_t* in, int32_t factor);
}  // namespace sse2

#define H264D_DECLARE_SPARE_IDCT_MB(name, rule, isa) OVX_DECLARE_ISA_KERNEL(isa, name, IdctMbFn)
H264D_SPARE_IDCT_MB_ROWS(H264D_DECLARE_SPARE_IDCT_MB)
#undef H264D_DECLARE_SPARE_IDCT_MB
#define H264D_DECLARE_SPARE_IDCT_CHROMA(name, rule, isa) OVX_DECLARE_ISA_KERNEL(isa, name, IdctChromaFn)
H264D_SPARE_IDCT_CHROMA_ROWS(H264D_DECLARE_SPARE_IDCT_CHROMA)
#undef H264D_DECLARE_SPARE_IDCT_CHROMA
#define H264D_DECLARE_SPARE_IDCT8(name, isa) OVX_DECLARE_ISA_KERNEL(isa, name, Idct8Fn)
H264D_SPARE_IDCT8_ROWS(H264D_DECLARE_SPARE_IDCT8)
#undef H264D_DECLARE_SPARE_IDCT8
#define H264D_DECLARE_SPARE_IDCT8_MB(name, rule, isa, aligned) OVX_DECLARE_ISA_KERNEL(isa, name, Idct8MbFn)
H264D_SPARE_IDCT8_MB_ROWS(H264D_DECLARE_SPARE_IDCT8_MB)
#undef H264D_DECLARE_SPARE_IDCT8_MB

namespace sse2 {
void AvcDecDeblockLumaHorEdgeW8_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0);
void AvcDecDeblockLumaHorEdgeW16_Sse2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0);
void AvcDecDeblockLumaVerEdge_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0);
void AvcDecDeblockLumaVerEdge_Sse2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0);
void AvcDecDeblockLumaBs4HorEdgeW8_Mmx2(uint8_t* pix, int stride, int alpha, int beta);
void AvcDecDeblockLumaBs4HorEdgeW16_Sse2(uint8_t* pix, int stride, int alpha, int beta);
void AvcDecDeblockLumaBs4VerEdge_Mmx2(uint8_t* pix, int stride, int alpha, int beta);
void AvcDecDeblockLumaBs4VerEdge_Sse2(uint8_t* pix, int stride, int alpha, int beta);
}  // namespace sse2

}  // namespace ovx_h264d

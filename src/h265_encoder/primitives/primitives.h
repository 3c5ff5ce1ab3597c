#pragma once
// The encoder's primitive table: every pixel operation of the encoder is one indirect call through an entry
// chosen once per process (the process-wide table) or once per instance (the per-encoder tables) from the
// processor's features. The portable kernels (`_C`) define every result; a SIMD kernel stored over one
// gives the same result on every input the encoder passes, unless its row in the kernel list says
// otherwise.
//
// Blocks: pixels are unsigned 8-bit, intermediate prediction samples, residuals and coefficients signed
// 16-bit. An intermediate sample carries 14 bits with an offset of -8192: a pixel p is (p << 6) - 8192.
// Strides count elements of their own buffer. Transform and coefficient blocks are N x N, row stride N,
// 16-byte aligned; in a coefficient block element v * N + h is vertical frequency v, horizontal h.
#include <cstddef>
#include <cstdint>

#include "h265_common/interp_tables.h"
#include "h265_encoder/primitives/cpu_flags.h"
#include "simd/block_costs_c.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {

// ---- Size indexes --------------------------------------------------------------------------------------

// Prediction-unit records (width x height).
enum PuIndex : int {
  kPu4x4 = 0,
  kPu8x8,
  kPu16x16,
  kPu32x32,
  kPu64x64,
  kPu8x4,
  kPu4x8,
  kPu16x8,
  kPu8x16,
  kPu32x16,
  kPu16x32,
  kPu64x32,
  kPu32x64,
  kPu16x12,
  kPu12x16,
  kPu16x4,
  kPu4x16,
  kPu32x24,
  kPu24x32,
  kPu32x8,
  kPu8x32,
  kPu64x48,
  kPu48x64,
  kPu64x16,
  kPu16x64,
  kNumPuSizes
};
// The PU records that hold motion-compensation kernels (0..12).
inline constexpr int kNumMcPuSizes = 13;
// Square coding-unit records: log2(size) - 2; a CU depth d (0 for 64x64) uses record 4 - d.
enum CuIndex : int { kCu4x4 = 0, kCu8x8, kCu16x16, kCu32x32, kCu64x64, kNumCuSizes };
// The 13-size index of the family arrays; the squares sit at 3 * depth.
enum SizeIndex : int {
  kS64x64 = 0,
  kS64x32,
  kS32x64,
  kS32x32,
  kS32x16,
  kS16x32,
  kS16x16,
  kS16x8,
  kS8x16,
  kS8x8,
  kS8x4,
  kS4x8,
  kS4x4,
  kNumSizes
};
// The depth index of the Ssd array: 0 64x64 .. 4 4x4.
inline constexpr int kNumDepths = 5;
// The 7-size index of the per-encoder tables.
enum SmallSizeIndex : int { kP16x16 = 0, kP16x8, kP8x16, kP8x8, kP8x4, kP4x8, kP4x4, kNumSmallSizes };

struct BlockSize {
  int width;
  int height;
};
inline constexpr BlockSize kPuSizes[kNumPuSizes] = {
    {4, 4},   {8, 8},   {16, 16}, {32, 32}, {64, 64}, {8, 4},   {4, 8},  {16, 8}, {8, 16},
    {32, 16}, {16, 32}, {64, 32}, {32, 64}, {16, 12}, {12, 16}, {16, 4}, {4, 16}, {32, 24},
    {24, 32}, {32, 8},  {8, 32},  {64, 48}, {48, 64}, {64, 16}, {16, 64}};
inline constexpr BlockSize kSizes[kNumSizes] = {{64, 64}, {64, 32}, {32, 64}, {32, 32}, {32, 16}, {16, 32}, {16, 16},
                                                {16, 8},  {8, 16},  {8, 8},   {8, 4},   {4, 8},   {4, 4}};
inline constexpr BlockSize kSmallSizes[kNumSmallSizes] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
// The 13-size index of each of the 13 motion-compensation PU records.
inline constexpr int kSizeOfPu[kNumMcPuSizes] = {kS4x4,  kS8x8,  kS16x16, kS32x32, kS64x64, kS8x4,  kS4x8,
                                                 kS16x8, kS8x16, kS32x16, kS16x32, kS64x32, kS32x64};

// log2(width) - 2 for the transform widths 4 to 64, -1 for every other index up to 64.
extern const int8_t TransformSizeIndex[65];

// The interpolation taps by filter index: luma 4 rows of 8 (quarter samples), chroma 8 rows of 4 (eighth
// samples). They are the standard's, so the decoder reads the same table.
inline constexpr const auto& g_LumaInterpCoeff = ovx_h265::kLumaInterpFilter;
inline constexpr const auto& g_ChromaInterpCoeff = ovx_h265::kChromaInterpFilter;

// The PU index of a block (widths and heights multiples of 4 from 4 to 64), 255 where the encoder has no
// PU of that size.
uint8_t PartitionFromSizes(int width, int height);

// The forward quantiser's scale by QP % 6: about 2^20 over the standard's level scale, so that a level
// quantised with it and scaled back returns the coefficient.
inline constexpr int32_t kQuantScale[6] = {26214, 23302, 20560, 18396, 16384, 14564};

// ---- Kernel types --------------------------------------------------------------------------------------

// Prediction units.
using InterpPpFn = void (*)(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                            int32_t coeffIdx);
// Horizontal pixels-to-intermediates; a non-zero row extension starts `taps / 2 - 1` rows above the block
// and writes H + taps - 1 rows.
using InterpPsExtFn = void (*)(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride,
                               int32_t coeffIdx, int32_t isRowExt);
using InterpPsFn = void (*)(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride,
                            int32_t coeffIdx);
using InterpSpFn = void (*)(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                            int32_t coeffIdx);
using InterpSsFn = void (*)(const int16_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride,
                            int32_t coeffIdx);
using InterpHvFn = void (*)(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                            int32_t coeff_x, int32_t coeff_y);
using PixelAvgFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                            ptrdiff_t b_stride, int32_t weight);
using AddAvgFn = void (*)(const int16_t* a, const int16_t* b, uint8_t* dst, ptrdiff_t a_stride, ptrdiff_t b_stride,
                          ptrdiff_t dst_stride);
using CopyPpFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride);
using CopySsFn = void (*)(int16_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride);
using PixelToShortFn = void (*)(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride);

// Coding units.
using CountNonzeroFn = uint32_t (*)(const int16_t* coeffs);
// Neighbour array of an N x N block: 4N + 1 samples, corner, 2N above (left to right), 2N left (top down).
using IntraFilterFn = void (*)(const uint8_t* neighbours, uint8_t* filtered);
using IntraPredFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* neighbours, int32_t mode,
                             int32_t edgeFilter);
// Which neighbours an N x N luma block predicts from, by mode (H.265 8.4.4.2.3): bit N (8, 16 or 32) of
// the mode's byte set means the smoothed array. Smoothing applies where the mode lies further than a
// size's threshold from both the horizontal (10) and the vertical (26) mode; never to DC or to 4x4 blocks.
struct IntraFilterFlagTable {
  uint8_t mode[35];
  constexpr IntraFilterFlagTable() : mode{} {
    for (int m = 0; m < 35; ++m) {
      const int to_10 = m > 10 ? m - 10 : 10 - m, to_26 = m > 26 ? m - 26 : 26 - m;
      const int distance = to_10 < to_26 ? to_10 : to_26;
      if (m == 1) continue;
      if (distance > 7) mode[m] |= 8;
      if (distance > 1) mode[m] |= 16;
      if (distance > 0) mode[m] |= 32;
    }
  }
};
inline constexpr IntraFilterFlagTable g_IntraFilterFlags;

// The split-reference forms: above[-1] and left[-1] are the corner.
using IntraPlanarAboveLeftFn = void (*)(const uint8_t* above, const uint8_t* left, ptrdiff_t dst_stride, uint8_t* dst);
using IntraAngularAboveLeftFn = void (*)(int32_t edge_filter_off, int32_t mode, const uint8_t* above,
                                         const uint8_t* left, ptrdiff_t dst_stride, uint8_t* dst);

// Distortion.
using PixelCmpFn = uint32_t (*)(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);
// The source block is read with row stride 64 (the encoder's source-block buffer).
inline constexpr ptrdiff_t kSourceStride = 64;
// The multi-candidate comparisons: one source block against three or four candidates at one stride.
using SadX3Func = void (*)(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2,
                           ptrdiff_t c_stride, int32_t scores[3]);
using SadX4Func = void (*)(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2,
                           const uint8_t* c3, ptrdiff_t c_stride, int32_t scores[4]);
// The SATD x3/x4 wrappers and the search's cost entries take the same arguments.
using PixelCmpX3Fn = SadX3Func;
using PixelCmpX4Fn = SadX4Func;
using SsdWeightedFn = uint64_t (*)(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
                                   const uint16_t* weights);
using MeanAbsDevFn = int32_t (*)(const uint8_t* pixels, int32_t width, int32_t height, int32_t mean);
// Pixel sum in the low 32 bits, sum of squares in the high 32 bits.
using VarFn = uint64_t (*)(const uint8_t* pixels, ptrdiff_t stride);
using SsimCoreFn = void (*)(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2,
                            ovx::simd::SsimRecord sums[2]);
using SsimEndFn = float (*)(const ovx::simd::SsimRecord* sumsUpper, const ovx::simd::SsimRecord* sumsLower,
                            int32_t count);
using ReflectFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                           ptrdiff_t b_stride);
// Source block (stride 64), edge buffer at the block's top-left sample (stride 32), costs DC, H, V.
using IntraCostX3Fn = void (*)(const uint8_t* src, uint8_t* edge, uint32_t costs[3]);

// Transforms and quantisation. The int of a transform is the residual's row stride, always N.
using TransformFn = void (*)(const int16_t* residual, int16_t* coeffs, ptrdiff_t stride);
using InvTransformFn = void (*)(const int16_t* coeffs, int16_t* residual, ptrdiff_t stride);
// The transform entries of the process-wide table: the DCT at transform index 0..3 (4x4 .. 32x32) and
// the 4x4 DST of intra luma, each way.
using ForwardDctTable = TransformFn[4];
using InverseDctTable = InvTransformFn[4];
using ForwardDstEntry = TransformFn;
using InverseDstEntry = InvTransformFn;
using TransformSkipFn = void (*)(const int16_t* residual, int32_t n, int16_t* coeffs);
using InvTransformSkipFn = void (*)(const int16_t* coeffs, int32_t n, int16_t* residual);
using QuantFn = uint32_t (*)(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels,
                             int32_t qbits, int32_t add, int32_t count);
using QuantNoDeltaUFn = int32_t (*)(const int16_t* coeffs, const int32_t* scale, int16_t* magnitudes, int32_t qbits,
                                    int32_t add, int32_t count);
using DequantFn = int32_t (*)(const int16_t* levels, const int32_t* scale, int16_t* coeffs, int32_t shift, int32_t add,
                              int32_t count);
using AddResidualFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, const int16_t* residual,
                               ptrdiff_t pred_stride, ptrdiff_t residual_stride);
using CalcResidualFn = void (*)(const uint8_t* a, const uint8_t* b, int16_t* residual, ptrdiff_t a_stride,
                                ptrdiff_t b_stride, ptrdiff_t residual_stride);

// Memory, in the argument order of the bounds-checked functions (destination, its size, value or source,
// count); the Mul8 forms handle whole groups of 8 bytes only.
using MemSetFn = int32_t (*)(void* dst, size_t dst_size, int32_t value, size_t count);
using MemCopyFn = int32_t (*)(void* dst, size_t dst_size, const void* src, size_t count);

// Kernels of other jobs of the encoder, over the records those jobs define.
struct LcuEdgeAnalysis;
struct CuRecord;
struct LcuAnalysis;
struct H265E_BLOCK_DESC;
struct H265E_COLOUR_STATS;
using DeblockLumaEdgeFn = int32_t (*)(uint8_t* p0, uint8_t* q0, uint8_t bs0, uint8_t bs1, int8_t qp_p, int8_t qp_q,
                                      ptrdiff_t across, ptrdiff_t along, int32_t beta_offset_div2,
                                      int32_t tc_offset_div2, int8_t p_protected, int8_t q_protected);
using LowresDownscaleFn = void (*)(const uint8_t* src, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                                   ptrdiff_t src_stride, ptrdiff_t dst_stride, int32_t width, int32_t height);
using LowresDownscalePlaneFn = void (*)(const uint8_t* src, uint8_t* dst, ptrdiff_t src_stride, ptrdiff_t dst_stride,
                                        int32_t width, int32_t height);
using ScanPosLastFn = int32_t (*)(const uint16_t* scan, const int16_t* coeffs, uint16_t* sign_masks,
                                  uint16_t* sig_masks, uint8_t* counts, int32_t num_nonzero);
using FindPosFirstLastFn = uint32_t (*)(const int16_t* coeffs, ptrdiff_t stride, const uint16_t* scan);
using CostCoeffNxNFn = uint32_t (*)(const uint16_t* scan, const int16_t* coeffs, ptrdiff_t stride, uint16_t* magnitudes,
                                    const uint8_t* sig_table_row, uint32_t sig_mask, uint8_t* sig_contexts,
                                    uint32_t ctx_offset, uint32_t last_pos, uint32_t group_pos);
using CostCoeffRemainFn = int32_t (*)(const uint16_t* magnitudes, int32_t count, int32_t first);
using CostC1C2FlagFn = uint32_t (*)(const uint16_t* magnitudes, int32_t count, uint8_t* contexts,
                                    int32_t greater2_distance);
// The edge pre-analysis of one 64x64 LCU (lookahead).
using LcuPreAnalysisFn = void (*)(LcuEdgeAnalysis& lcu);
// The 8x8 gradient activity of a CU's source, written to its LCU's gradient maps.
using CuActivityFn = int64_t (*)(CuRecord& cu);
using BlockColourFn = void (*)(const H265E_BLOCK_DESC* block, H265E_COLOUR_STATS* stats);
// Hash keys of the 8x8 block at (x, y) of the LCU's picture; width and height are the PU's.
using BlockHashKeyExFn = int32_t (*)(const LcuAnalysis& lcu, int32_t x, int32_t y, int32_t width, int32_t height,
                                     int32_t* key8x4, int32_t* key4x8);
using BlockHashKeyFn = int32_t (*)(const LcuAnalysis& lcu, int32_t x, int32_t y, int32_t width, int32_t height);
using BlockHashKeyHalfFn = void (*)(const LcuAnalysis& lcu, int32_t x, int32_t y, int32_t width, int32_t height,
                                    int32_t* key);
using EdgeDirClassFn = uint32_t (*)(const uint8_t* pixels, ptrdiff_t stride);
using SubDctFn = void (*)(int16_t* coeffs, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride);
using DecimateScoreFn = uint32_t (*)(const int16_t* coeffs);
using ZigzagFn = int32_t (*)(int16_t* out, const int16_t* in);
using ZigzagAcFn = uint32_t (*)(int16_t* out, const int16_t* in);
using QuantMfFn = int32_t (*)(int16_t* coeffs, const uint16_t* mf, const uint16_t* bias);
using QuantMfDcFn = int32_t (*)(int16_t* coeffs, int32_t mf, int32_t bias);
using QuantMf4x4x4Fn = uint32_t (*)(int16_t coeffs[4][16], const uint16_t* mf, const uint16_t* bias, uint32_t* results);
using DcZeroCheckFn = uint32_t (*)(const int16_t* dc, int32_t a, int32_t b);
using SaoDiffFn = void (*)(int16_t* diff, ptrdiff_t diff_stride, const uint8_t* src, const uint8_t* deblocked,
                           int32_t size, ptrdiff_t deblocked_stride);
using SaoSignFn = void (*)(int8_t* signs, const uint8_t* a, const uint8_t* b, int32_t count);
// Edge classes read one or two sign rows; band offset and E0 none (null).
using SaoStatsFn = void (*)(const int16_t* diff, const uint8_t* deblocked, ptrdiff_t stride, int8_t* signs0,
                            int8_t* signs1, int32_t width, int32_t height, int32_t* sums, int32_t* counts);

// ---- The records ---------------------------------------------------------------------------------------

struct LumaPuPrimitives {
  InterpPpFn InterpLumaHorz;
  InterpPsExtFn InterpLumaHorzPs;
  InterpPpFn InterpLumaVert;
  InterpPsFn InterpLumaVertPs;
  InterpSpFn InterpLumaVertSp;
  InterpSsFn InterpLumaVertSs;
  InterpHvFn InterpLumaHv;
  PixelAvgFn PixelAvg;
  AddAvgFn AddAvg;
  CopyPpFn Copy;
  PixelToShortFn PixelToShort;
};

inline constexpr int kNumIntraModes = 35;
struct LumaCuPrimitives {
  CountNonzeroFn CountNonzero;
  CopySsFn CopySs;
  CopyPpFn Copy;
  IntraFilterFn IntraFilter;
  // By mode: 0 planar, 1 DC, 2..34 angular.
  IntraPredFn IntraPred[kNumIntraModes];
};

struct ChromaPuPrimitives {
  InterpPpFn InterpChromaVert;
  InterpPsFn InterpChromaVertPs;
  InterpSpFn InterpChromaVertSp;
  InterpSsFn InterpChromaVertSs;
  InterpPpFn InterpChromaHorz;
  InterpPsExtFn InterpChromaHorzPs;
  AddAvgFn AddAvg;
  CopyPpFn Copy;
  PixelToShortFn PixelToShort;
};

struct ChromaCuPrimitives {
  CopySsFn CopySs;
  CopyPpFn Copy;
};

// The size-indexed comparison tables of the process-wide table: 13 sizes in kSizes order (64x64 .. 4x4),
// the SSD table by depth (64x64 .. 4x4).
using SadX3Table = SadX3Func[kNumSizes];
using SadX4Table = SadX4Func[kNumSizes];
using SatdTable = PixelCmpFn[kNumSizes];
using SsdTable = PixelCmpFn[kNumDepths];

// The process-wide table: the records, the global entries and the family arrays in one structure.
struct H265E_Primitives {
  LumaPuPrimitives LumaPu[kNumPuSizes];
  LumaCuPrimitives LumaCu[kNumCuSizes];

  // Global entries.
  DeblockLumaEdgeFn DeblockLumaHorEdge;
  DeblockLumaEdgeFn DeblockLumaVerEdge;
  LowresDownscaleFn LowresDownscale;
  LowresDownscalePlaneFn LowresDownscalePlane;
  ScanPosLastFn ScanPosLast;
  FindPosFirstLastFn FindPosFirstLast;
  CostCoeffNxNFn CostCoeffNxN;
  CostCoeffRemainFn CostCoeffRemain;
  CostC1C2FlagFn CostC1C2Flag;
  LcuPreAnalysisFn LcuEdgeAnalyse64x64;
  CuActivityFn GradientActivity8x8;
  BlockColourFn BlockColourCount;
  BlockColourFn BlockColourStats;
  BlockHashKeyExFn BlockHashKeyEx8x8;
  BlockHashKeyFn BlockHashKey8x8;
  BlockHashKeyHalfFn BlockHashKey4x8;
  BlockHashKeyHalfFn BlockHashKey8x4;
  TransformSkipFn TransformSkip;
  InvTransformSkipFn InvTransformSkip;
  MemSetFn MemSetMul8;
  MemSetFn MemSet;
  MemCopyFn MemCopyMul8;
  MemCopyFn MemCopy;
  EdgeDirClassFn EdgeDirClass;
  SubDctFn SubDct4x4;
  SubDctFn SubDct8x8;
  DecimateScoreFn DecimateScore4x4;
  ZigzagFn Zigzag4x4;
  ZigzagAcFn ZigzagAc4x4;
  QuantMfFn QuantMf4x4;
  QuantMfFn QuantMf8x8;
  QuantMfDcFn QuantMfDc4x4;
  QuantMf4x4x4Fn QuantMf4x4x4;
  DcZeroCheckFn DcZeroCheck2x2;

  ChromaPuPrimitives ChromaPu[kNumPuSizes];
  ChromaCuPrimitives ChromaCu[kNumCuSizes];

  // Family arrays.
  ReflectFn Reflect[kNumSizes];          // no 4x4 member
  MeanAbsDevFn MeanAbsDev[kNumSizes];    // squares only
  SsdWeightedFn SsdWeighted[kNumSizes];  // squares only
  AddResidualFn AddResidual[5];          // transform index
  CalcResidualFn CalcResidual[5];
  DequantFn Dequant;
  QuantNoDeltaUFn QuantNoDeltaU;
  QuantFn QuantAbs;
  QuantFn Quant;
  InverseDstEntry Idst4x4;
  ForwardDstEntry Dst4x4;
  InverseDctTable Idct;  // transform index 0..3
  ForwardDctTable Dct;
  CountNonzeroFn CountNonzero[4];
  SaoDiffFn SaoDiff;
  SaoDiffFn SaoDiffW64;
  SaoSignFn SaoSign;
  SaoStatsFn SaoStatsE3;
  SaoStatsFn SaoStatsE2;
  SaoStatsFn SaoStatsE1;
  SaoStatsFn SaoStatsE0;
  SaoStatsFn SaoStatsBo;
  SsimEndFn SsimEnd4;
  SsimCoreFn SsimCore4x4x2;
  SadX3Table SadX3;
  SadX4Table SadX4;
  PixelCmpX3Fn SatdX3[kNumSizes];  // portable forms and the SIMD wrappers
  PixelCmpX4Fn SatdX4[kNumSizes];
  SsdTable Ssd;  // depth index; chroma of depth d uses d + 1
  SatdTable Satd;
  PixelCmpFn Sad[kNumSizes];
  CopySsFn CopySs[kNumSizes];  // squares only
};

// Filled once per process by the first PrimitivesInit; read without locks afterwards.
extern H265E_Primitives g_H265E_Primitives;

// ---- Per-encoder tables --------------------------------------------------------------------------------

// The per-encoder record of comparison kernels: the active entries of the seven sizes from 16x16 down.
struct PixelFuncRecord {
  PixelCmpFn Sad[kNumSmallSizes];
  PixelCmpFn Satd[kNumSmallSizes];
  PixelCmpFn SatdCopyA[kNumSmallSizes];
  PixelCmpFn SatdCopyB[kNumSmallSizes];
  PixelCmpFn SearchCost[kNumSmallSizes];
  PixelCmpX3Fn SearchCostX3[kNumSmallSizes];
  PixelCmpX4Fn SearchCostX4[kNumSmallSizes];
  PixelCmpFn SadFpel[kNumSmallSizes];
  PixelCmpX3Fn SadX3[kNumSmallSizes];
  PixelCmpX4Fn SadX4[kNumSmallSizes];
  PixelCmpX3Fn SatdX3[kNumSmallSizes];
  PixelCmpX4Fn SatdX4[kNumSmallSizes];
  IntraCostX3Fn IntraSatdX3Copy;
  IntraCostX3Fn IntraSatdX3;
  IntraCostX3Fn IntraSadX3;
};

struct VarFunctions {
  VarFn Var[kNumSmallSizes];  // 16x16, 8x8 and 4x4 only
};

// What an encoder instance carries of the kernel tables: the flag word it was set up with and its own
// copies. Lives inside the encoder instance; copied with it.
// Intra prediction from split references: the column left of the block and the row above it as two
// arrays of 2N + 1 samples, each starting with the corner. One kernel per mode and size, at entry
// 4 * mode + log2(N) - 2.
using IntraSplitRefFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* left, const uint8_t* above,
                                 int32_t mode, int32_t filter);
inline constexpr int kNumSplitRefEntries = 4 * kNumIntraModes;
struct IntraSplitRefTable {
  IntraSplitRefFn entry[kNumSplitRefEntries];
};

struct EncoderPrimitives {
  uint32_t kernel_flags;
  // The split-reference predictors (intra_split_ref.h): vector kernels only, empty without SSSE3; nothing
  // reads them.
  IntraSplitRefTable split_ref;
  PixelCmpFn SatdCopy[kNumSizes];
  PixelCmpFn SadCopy[kNumSizes];
  PixelCmpFn SsdCopy[kNumDepths];
  VarFunctions var;
  PixelFuncRecord pixel;
};

// ---- Set-up --------------------------------------------------------------------------------------------

// The processor-feature word of the encoder (CpuDetect), under the names the kernel list uses.
inline constexpr uint32_t kFlagMmx2 = H265E_CPU_MMX2;
inline constexpr uint32_t kFlagSse2 = H265E_CPU_SSE2;
inline constexpr uint32_t kFlagSse3 = H265E_CPU_SSE3;
inline constexpr uint32_t kFlagSsse3 = H265E_CPU_SSSE3;
inline constexpr uint32_t kFlagSse4 = H265E_CPU_SSE41;
inline constexpr uint32_t kFlagAvx = H265E_CPU_AVX;
inline constexpr uint32_t kFlagAvx2 = H265E_CPU_AVX2;
// The flags whose presence lets any SIMD kernel in (MMX2, SSE2, SSE3, SSE4.1, SSE4.2, AVX).
inline constexpr uint32_t kSimdFlagMask = 0x9B4;

// Sets up an encoder instance's tables for the flag word of `cpu` (zero when use_simd is false) and, on the
// first call of the process, the process-wide table; a call from another thread waits until that has
// finished. Later calls never change the process-wide table.
void PrimitivesInit(EncoderPrimitives& encoder, const ovx_engine::CpuInfo& cpu, bool use_simd = true);
// Fills the per-encoder pixel record for the instance's flag word (PrimitivesInit already does).
void PixelFuncInit(PixelFuncRecord& pixel, const EncoderPrimitives& encoder);
// The SAD set-up takes the record as PixelFuncs, its SATD counterpart likewise.
using PixelFuncs = PixelFuncRecord;
void PixelFuncInitSad(PixelFuncs& pixel, const H265E_Primitives& table);
void PixelFuncInitSatd(PixelFuncs& pixel, uint32_t kernel_flags);

// What the kernel list fills: the process-wide table and the process's variance kernels, which every
// instance copies.
struct KernelTables {
  H265E_Primitives prim;
  VarFunctions var;
};
// Fills the tables from nothing for a given flag word: the portable kernels, then every row of the kernel
// list whose flags are present, then the aliases. The process-wide set-up is this with the first instance's
// word; tests and the benchmark use it to build the tables of one tier.
void FillKernelTables(KernelTables& tables, uint32_t kernel_flags);
// The steps of FillKernelTables after the portable fill: the SIMD rows of the records and global entries,
// then those of each family of arrays, each over the portable kernels already in place.
void PrimitivesInitSimd(KernelTables& tables, uint32_t kernel_flags);
void PrimitivesInitSatd(KernelTables& tables, uint32_t kernel_flags);
void PrimitivesInitSad(KernelTables& tables, uint32_t kernel_flags);
void PrimitivesInitSsd(KernelTables& tables, uint32_t kernel_flags);
void PrimitivesInitSadX(KernelTables& tables, uint32_t kernel_flags);
void PrimitivesInitSatdX(KernelTables& tables, uint32_t kernel_flags);
void PrimitivesInitTransform(KernelTables& tables, uint32_t kernel_flags);
void PrimitivesInitSao(KernelTables& tables, uint32_t kernel_flags);
void PrimitivesInitPixel(KernelTables& tables, uint32_t kernel_flags);
void PrimitivesInitMisc(KernelTables& tables, uint32_t kernel_flags);
// The variance entries: the portable kernels, then the rows for the flag word.
void PrimitivesInitVar(VarFunctions& var, uint32_t kernel_flags);
void FillPrimitives(H265E_Primitives& table, uint32_t kernel_flags);
// Adds to a portable table the portable forms of the entries that hold SIMD kernels only (QuantAbs and the
// chroma CU copies of 16-bit samples): the reference the tests and the benchmark compare those kernels with.
void AddReferenceForms(KernelTables& tables);
void FillEncoderPrimitives(EncoderPrimitives& encoder, const H265E_Primitives& table, const VarFunctions& var,
                           uint32_t kernel_flags);

// ---- Operations over the table -------------------------------------------------------------------------

// Chooses transform skip, the 4x4 DST (intra luma 4x4) or the DCT of size n; other sizes are left alone.
void ForwardTransform(const int16_t* residual, int n, uint8_t intra, int component, uint8_t transform_skip,
                      int16_t* coeffs);
void InverseTransform(const int16_t* coeffs, int n, uint8_t intra, int component, uint8_t transform_skip,
                      int16_t* residual);
// Flat-scaling quantisation of an n x n block at `qp` (chroma: through the 4:2:0 chroma QP mapping);
// `count` is non-zero exactly when a level is.
void QuantBlock(const int16_t* coeffs, int n, int qp, int transform_mode, uint8_t intra_rounding, int chroma,
                int16_t* levels, uint32_t* count);
void DequantBlock(const int16_t* levels, int n, int chroma, int qp, int16_t* coeffs);

}  // namespace ovx_h265e

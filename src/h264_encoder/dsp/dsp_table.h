#pragma once
// The encoder's kernel table: every pixel operation of the macroblock code, the motion search, the
// reference preparation and the pre-analysis goes through one entry of a DspFunctionTable, filled once per
// handle. InitDspTable first stores the portable C kernels, then the SIMD rows whose CPU flags the
// processor has (simd_rows.h); the comparison entries are copied by the coding set-up.
//
// Buffers: the macroblock source buffer has row stride 16 (luma 16x16, then U and V 8x8 side by side);
// the reconstruction buffer has row stride 32 (luma 16x16, then U at column 0 and V at column 16), with
// the reconstructed neighbours in the row above and the column to the left. Coefficient blocks are stored
// transposed: entry 4u + v of a 4x4 block holds horizontal frequency u and vertical frequency v.
#include <cstddef>
#include <cstdint>

#include "system_wrappers/cpu_info.h"

namespace ovx_h264e {

constexpr int kEncStride = 16;  // macroblock source buffer
constexpr int kRecStride = 32;  // macroblock reconstruction buffer
// Entries on each side of the centre of a motion-vector cost table.
constexpr int kMvCostTableRange = 8192;

// The CPU flag word the selection rows test.
enum CpuFlag : uint32_t {
  CPU_MMX = 0x1,
  CPU_MMXEXT = 0x2,
  CPU_SSE = 0x4,
  CPU_SSE2 = 0x8,
  CPU_LZCNT = 0x10,
  CPU_SSE3 = 0x20,
  CPU_SSSE3 = 0x40,
  CPU_SSE41 = 0x80,
  CPU_SSE42 = 0x100,
  CPU_AVX = 0x200,
  CPU_XOP = 0x400,
  CPU_FMA4 = 0x800,
  CPU_FMA3 = 0x1000,
  CPU_BMI1 = 0x2000,
  CPU_BMI2 = 0x4000,
  CPU_AVX2 = 0x8000,
  CPU_AVX512 = 0x10000,
  CPU_LINE32 = 0x20000,
  CPU_LINE64 = 0x40000,
  CPU_SSE2_SLOW = 0x80000,
  CPU_SSE2_FAST = 0x100000,
  CPU_SHUFFLE_SLOW = 0x200000,
  CPU_BIT22 = 0x400000,  // never set by the detection; rules out the nine-mode intra kernels
  CPU_ATOM = 0x800000,
  CPU_PSHUFB_SLOW = 0x1000000,
  CPU_PALIGNR_SLOW = 0x2000000,

  // The same bits by the names the kernel lists use for the sets and tuning choices of their rows.
  CpuMmx = CPU_MMX,
  CpuMmx2 = CPU_MMXEXT,
  CpuSse = CPU_SSE,
  CpuSse2 = CPU_SSE2,
  CpuLzcnt = CPU_LZCNT,
  CpuSse3 = CPU_SSE3,
  CpuSsse3 = CPU_SSSE3,
  CpuSse41 = CPU_SSE41,
  CpuSse42 = CPU_SSE42,
  CpuAvx = CPU_AVX,
  CpuXop = CPU_XOP,
  CpuFma4 = CPU_FMA4,
  CpuFma3 = CPU_FMA3,
  CpuBmi1 = CPU_BMI1,
  CpuBmi2 = CPU_BMI2,
  CpuAvx2 = CPU_AVX2,
  CpuAvx512 = CPU_AVX512,
  CpuCacheLine32 = CPU_LINE32,
  CpuCacheLine64 = CPU_LINE64,
  CpuSse2Slow = CPU_SSE2_SLOW,
  CpuSse2Fast = CPU_SSE2_FAST,
  CpuShuffleSlow = CPU_SHUFFLE_SLOW,
  CpuBit22 = CPU_BIT22,
  CpuAtom = CPU_ATOM,
  CpuPshufbSlow = CPU_PSHUFB_SLOW,
  CpuPalignrSlow = CPU_PALIGNR_SLOW,
};
// The flag word itself: a set of CpuFlag bits.
using H264eCpuFlags = uint32_t;

// Bits that tune the choice between forms and need no instructions of their own.
constexpr uint32_t kCpuTuningBits = CPU_LINE32 | CPU_LINE64 | CPU_SSE2_SLOW | CPU_SSE2_FAST | CPU_SHUFFLE_SLOW |
                                    CPU_ATOM | CPU_PSHUFB_SLOW | CPU_PALIGNR_SLOW;

// The flag word for a processor. AVX-512 never reaches the selection. Cache-line bits are only reported
// for the processors whose line size decides between kernel forms.
H264eCpuFlags CpuFlagsFrom(const ovx_engine::CpuInfo& cpu);
// The flag word of the processor this runs on.
H264eCpuFlags DetectCpuFlags();
// Plane and buffer alignment for a flag word: 64, 32 or 16 bytes.
int AlignmentFor(uint32_t cpu_flags);

// Block sizes of the metric and motion groups, in table order.
enum BlockSize : int { kB16x16 = 0, kB16x8, kB8x16, kB8x8, kB8x4, kB4x8, kB4x4, kBlockSizes };
constexpr int kBlockWidth[kBlockSizes] = {16, 16, 8, 8, 8, 4, 4};
constexpr int kBlockHeight[kBlockSizes] = {16, 8, 16, 8, 4, 8, 4};

// Intra mode numbers of the prediction lists, scoped by list (the 8x8 list numbers its modes as the
// 4x4 one). DCLeft, DCTop and DC128 stand for DC with missing neighbours and are coded as plain DC.
struct Intra16x16Mode {
  enum : int { V = 0, H, DC, Plane, DCLeft, DCTop, DC128, kModes };
};
struct Intra4x4Mode {
  enum : int { V = 0, H, DC, DDL, DDR, VR, HD, VL, HU, DCLeft, DCTop, DC128, kModes };
};
// Block sizes of the averages, in table order.
enum AvgSize : int {
  Avg16x16 = 0,
  Avg16x8,
  Avg8x16,
  Avg8x8,
  Avg8x4,
  Avg4x8,
  Avg4x4,
  Avg4x2,
  Avg2x4,
  Avg2x2,
  kAvgSizes
};
struct IntraChromaMode {
  enum : int { DC = 0, H, V, Plane, DCLeft, DCTop, DC128, kModes };
};

// The filtered neighbours of an 8x8 luma block: [14 - y] left row y, [15] corner, [16 + x] top and
// top-right, [32] a copy of [31]. SIMD edge builders store 36 aligned bytes, so the type holds them.
struct alignas(16) IntraEdge8x8 {
  uint8_t b[36];
};

using IntraPredFn = void (*)(uint8_t* rec);
using IntraPred8x8Fn = void (*)(uint8_t* dst, const IntraEdge8x8* edge);
using IntraEdgeFilterFn = void (*)(const uint8_t* rec, IntraEdge8x8* edge, int neighbours, int parts);
using PixelCmpFn = int32_t (*)(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
// The candidate forms always get four cost words: the widest kernels store four even for three candidates.
using CmpX3Fn = void (*)(const uint8_t* enc, const uint8_t* ref0, const uint8_t* ref1, const uint8_t* ref2,
                         int ref_stride, int32_t cost[4]);
using CmpX4Fn = void (*)(const uint8_t* enc, const uint8_t* ref0, const uint8_t* ref1, const uint8_t* ref2,
                         const uint8_t* ref3, int ref_stride, int32_t cost[4]);
using IntraCostX3Fn = void (*)(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);
using IntraCostX3_8x8Fn = void (*)(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]);
// Nine-mode 4x4 and 8x8 intra decisions: every mode predicted and measured (SAD or SATD) with the
// caller's bit cost of each mode added; the cheapest (the lowest mode on a tie) is written into the
// block and returned as (mode << 16) | total. The 8x8 form also stores the nine totals (16 bits, wrapping).
using IntraX9Fn = int (*)(const uint8_t* enc, uint8_t* rec, const uint16_t bitcost[9]);
using IntraX9_8x8Fn = int (*)(const uint8_t* enc, uint8_t* rec, const IntraEdge8x8* edge, const uint16_t bitcost[9],
                              uint16_t totals[9]);
using VarFn = uint64_t (*)(const uint8_t* p, ptrdiff_t stride);
using SsdChromaVarFn = int32_t (*)(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]);

using Sub4x4DctFn = void (*)(int16_t dct[16], const uint8_t* enc, const uint8_t* rec);
using Sub8x8DctFn = void (*)(int16_t dct[4][16], const uint8_t* enc, const uint8_t* rec);
using Sub16x16DctFn = void (*)(int16_t dct[16][16], const uint8_t* enc, const uint8_t* rec);
using Sub8x8Dct8Fn = void (*)(int16_t dct[64], const uint8_t* enc, const uint8_t* rec);
using Sub16x16Dct8Fn = void (*)(int16_t dct[4][64], const uint8_t* enc, const uint8_t* rec);
using Add4x4IdctFn = void (*)(uint8_t* rec, int16_t dct[16]);
using Add8x8IdctFn = void (*)(uint8_t* rec, int16_t dct[4][16]);
using Add16x16IdctFn = void (*)(uint8_t* rec, int16_t dct[16][16]);
using Add8x8Idct8Fn = void (*)(uint8_t* rec, int16_t dct[64]);
using Add16x16Idct8Fn = void (*)(uint8_t* rec, int16_t dct[4][64]);
using DcTransformFn = void (*)(int16_t* d);
using AddIdctDcFn = void (*)(uint8_t* rec, const int16_t* dc);
using Sub8x8DctDcFn = void (*)(int16_t dc[4], const uint8_t* enc, const uint8_t* rec);

using ScanFn = void (*)(int16_t* out, const int16_t* in);
using QuantFn = int (*)(int16_t* dct, const uint16_t* mf, const uint16_t* bias);
using Quant4x4x4Fn = int (*)(int16_t dct[4][16], const uint16_t mf[16], const uint16_t bias[16]);
using QuantDcFn = int (*)(int16_t* dct, int mf, int bias);
using Dequant4x4Fn = void (*)(int16_t* dct, const int32_t table[6][16], int qp);
using Dequant8x8Fn = void (*)(int16_t* dct, const int32_t table[6][64], int qp);
using DecimateFn = int (*)(const int16_t* levels);
using OptimizeChromaDcFn = int (*)(int16_t dct[4], int dmf);
using LastCoeffFn = int (*)(const int16_t* levels);

using AvgFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* a, int stride_a, const uint8_t* b, int stride_b,
                       int weight);
using CopyFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int rows);
using McChromaFn = void (*)(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src_uv, int src_stride,
                            int mvx, int mvy, int width, int height);
using HpelFilterFn = void (*)(uint8_t* dst_h, uint8_t* dst_v, uint8_t* dst_c, const uint8_t* src, int stride, int width,
                              int height, int16_t* buf);
using HpelBlockFn = void (*)(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height);
using DownscaleFn = void (*)(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride, int width, int height);
using StoreInterleaveChromaFn = void (*)(uint8_t* dst_uv, int dst_stride, const uint8_t* u, const uint8_t* v,
                                         int height);
using LoadDeinterleaveChromaFn = void (*)(uint8_t* dst, const uint8_t* src_uv, int src_stride);
using MemcpyFn = void* (*)(void* dst, const void* src, int n);
using MemzeroFn = void (*)(void* dst, int n);
using DeblockFn = void (*)(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);
using DeblockIntraFn = void (*)(uint8_t* pix, int stride, int alpha, int beta);
using PlaneInterleaveFn = void (*)(uint8_t* dst_uv, int dst_stride, const uint8_t* u, int stride_u, const uint8_t* v,
                                   int stride_v, int width, int height);
using PlaneDeinterleaveFn = void (*)(uint8_t* dst_u, int stride_u, uint8_t* dst_v, int stride_v, const uint8_t* src_uv,
                                     int src_stride, int width, int height);
// Motion-vector cost of each component difference +-1..+-8192, about lambda times its Exp-Golomb length
// plus a bias, stored around `centre`; centre[0] is left to the caller.
using BuildMvCostFn = void (*)(int16_t* centre, int lambda, float bias);

// A group of entries of one signature, one per block size in table order: each entry has its own name
// and is also reached by its block size, t.Sad[kB8x8] being t.Sad.Sad8x8.
template <typename Group, typename Fn>
struct EntriesBySize {
  Fn& operator[](int size) { return static_cast<Group&>(*this).*Group::kBySize[size]; }
  const Fn& operator[](int size) const { return static_cast<const Group&>(*this).*Group::kBySize[size]; }
};
#define H264E_ENTRIES_BY_SIZE(Group, Fn, e16x16, e16x8, e8x16, e8x8, e8x4, e4x8, e4x4)                   \
  struct Group : EntriesBySize<Group, Fn> {                                                              \
    Fn e16x16, e16x8, e8x16, e8x8, e8x4, e4x8, e4x4;                                                     \
    static constexpr Fn Group::*kBySize[] = {&Group::e16x16, &Group::e16x8, &Group::e8x16, &Group::e8x8, \
                                             &Group::e8x4,   &Group::e4x8,  &Group::e4x4};               \
  };
// clang-format off
H264E_ENTRIES_BY_SIZE(SadEntries, PixelCmpFn, Sad16x16, Sad16x8, Sad8x16, Sad8x8, Sad8x4, Sad4x8, Sad4x4)
H264E_ENTRIES_BY_SIZE(SadAlignedEntries, PixelCmpFn, SadAligned16x16, SadAligned16x8, SadAligned8x16, SadAligned8x8, SadAligned8x4, SadAligned4x8, SadAligned4x4)
H264E_ENTRIES_BY_SIZE(SatdEntries, PixelCmpFn, Satd16x16, Satd16x8, Satd8x16, Satd8x8, Satd8x4, Satd4x8, Satd4x4)
H264E_ENTRIES_BY_SIZE(SsdEntries, PixelCmpFn, Ssd16x16, Ssd16x8, Ssd8x16, Ssd8x8, Ssd8x4, Ssd4x8, Ssd4x4)
H264E_ENTRIES_BY_SIZE(SadX3Entries, CmpX3Fn, SadX3_16x16, SadX3_16x8, SadX3_8x16, SadX3_8x8, SadX3_8x4, SadX3_4x8, SadX3_4x4)
H264E_ENTRIES_BY_SIZE(SatdX3Entries, CmpX3Fn, SatdX3_16x16, SatdX3_16x8, SatdX3_8x16, SatdX3_8x8, SatdX3_8x4, SatdX3_4x8, SatdX3_4x4)
H264E_ENTRIES_BY_SIZE(CmpX3Entries, CmpX3Fn, CmpX3_16x16, CmpX3_16x8, CmpX3_8x16, CmpX3_8x8, CmpX3_8x4, CmpX3_4x8, CmpX3_4x4)
H264E_ENTRIES_BY_SIZE(SadX4Entries, CmpX4Fn, SadX4_16x16, SadX4_16x8, SadX4_8x16, SadX4_8x8, SadX4_8x4, SadX4_4x8, SadX4_4x4)
H264E_ENTRIES_BY_SIZE(SatdX4Entries, CmpX4Fn, SatdX4_16x16, SatdX4_16x8, SatdX4_8x16, SatdX4_8x8, SatdX4_8x4, SatdX4_4x8, SatdX4_4x4)
H264E_ENTRIES_BY_SIZE(CmpX4Entries, CmpX4Fn, CmpX4_16x16, CmpX4_16x8, CmpX4_8x16, CmpX4_8x8, CmpX4_8x4, CmpX4_4x8, CmpX4_4x4)
// clang-format on
#undef H264E_ENTRIES_BY_SIZE
// The 8x8 Hadamard costs exist for the four sizes of whole 8x8 blocks only.
struct Sa8dEntries : EntriesBySize<Sa8dEntries, PixelCmpFn> {
  PixelCmpFn Sa8d16x16, Sa8d16x8, Sa8d8x16, Sa8d8x8;
  static constexpr PixelCmpFn Sa8dEntries::*kBySize[] = {&Sa8dEntries::Sa8d16x16, &Sa8dEntries::Sa8d16x8,
                                                         &Sa8dEntries::Sa8d8x16, &Sa8dEntries::Sa8d8x8};
};

// The intra costs the analysis calls: copies of the SAD or the Hadamard three-mode entries.
struct IntraCmpX3Entries {
  IntraCostX3Fn IntraCmpX3_16x16;
  IntraCostX3_8x8Fn IntraCmpX3_8x8;
  IntraCostX3Fn IntraCmpX3Chroma;
  IntraCostX3Fn IntraCmpX3_4x4;
};

struct DspFunctionTable {
  IntraPredFn IntraPred16x16[Intra16x16Mode::kModes];
  IntraPredFn IntraPred4x4[Intra4x4Mode::kModes];
  IntraPredFn IntraPredChroma[IntraChromaMode::kModes];
  IntraPred8x8Fn IntraPred8x8[Intra4x4Mode::kModes];
  IntraEdgeFilterFn IntraEdgeFilter8x8;

  SadEntries Sad;
  SadAlignedEntries SadAligned;
  SatdEntries Satd;
  Sa8dEntries Sa8d;
  SsdEntries Ssd;
  SadX3Entries SadX3;
  SatdX3Entries SatdX3;
  CmpX3Entries CmpX3;
  SadX4Entries SadX4;
  SatdX4Entries SatdX4;
  CmpX4Entries CmpX4;
  IntraCostX3Fn IntraSadX3_16x16;
  IntraCostX3_8x8Fn IntraSadX3_8x8;
  IntraCostX3Fn IntraSadX3Chroma;
  IntraCostX3Fn IntraSadX3_4x4;
  IntraCostX3Fn IntraSatdX3_16x16;
  IntraCostX3_8x8Fn IntraSa8dX3_8x8;
  IntraCostX3Fn IntraSatdX3Chroma;
  IntraCostX3Fn IntraSatdX3_4x4;
  IntraCmpX3Entries IntraCmpX3;
  // Filled only by SIMD rows (no C kernel) and read by nothing.
  IntraX9Fn IntraSadX9_4x4;
  IntraX9Fn IntraSatdX9_4x4;
  // No kernel of any set fills these two: they stay empty.
  IntraX9_8x8Fn IntraSadX9_8x8;
  IntraX9_8x8Fn IntraSa8dX9_8x8;
  // The nine-mode selection of the SAD comparison (empty in C, and for 8x8 always).
  IntraX9Fn IntraCmpX9_4x4;
  IntraX9_8x8Fn IntraCmpX9_8x8;
  VarFn Var16x16;
  VarFn Var8x8;
  VarFn LevelBandTest16x16;

  Sub4x4DctFn Sub4x4Dct;
  Sub8x8DctFn Sub8x8Dct;
  Sub16x16DctFn Sub16x16Dct;
  Sub8x8Dct8Fn Sub8x8Dct8;
  Sub16x16Dct8Fn Sub16x16Dct8;
  Add4x4IdctFn Add4x4Idct;
  Add8x8IdctFn Add8x8Idct;
  Add16x16IdctFn Add16x16Idct;
  Add8x8Idct8Fn Add8x8Idct8;
  Add16x16Idct8Fn Add16x16Idct8;
  DcTransformFn Hadamard2x2Dc;
  DcTransformFn Dct4x4Dc;
  DcTransformFn Idct4x4Dc;
  AddIdctDcFn Add16x16IdctDc;
  AddIdctDcFn Add8x8IdctDc;
  Sub8x8DctDcFn Sub8x8DctDc;

  ScanFn Zigzag4x4;
  ScanFn Zigzag8x8;
  ScanFn Zigzag4x4Ac;
  ScanFn ScanChromaDc2x2;

  QuantFn Quant4x4;
  QuantFn Quant8x8;
  Quant4x4x4Fn Quant4x4x4;
  QuantDcFn Quant4x4Dc;
  QuantDcFn Quant2x2Dc;
  Dequant4x4Fn Dequant4x4;
  Dequant8x8Fn Dequant8x8;
  Dequant4x4Fn Dequant4x4Dc;
  Dequant4x4Fn Dequant2x2Dc;
  DecimateFn DecimateScore15;
  DecimateFn DecimateScore16;
  DecimateFn DecimateScore64;
  // Last non-zero level finders by CABAC block category (0 luma DC, 1 luma AC, 2 luma 4x4, 3 chroma DC,
  // 4 chroma AC, 5 luma 8x8) over 16, 15, 16, 4, 15 and 64 levels: the index of the last non-zero level,
  // -1 when there is none.
  LastCoeffFn LastCoeffByCat[6];

  AvgFn Avg[kAvgSizes];
  CopyFn Copy16;
  CopyFn Copy8;
  CopyFn Copy4;
  CopyFn Copy16Unaligned;

  McChromaFn McChroma;
  HpelFilterFn HpelFilter;
  HpelBlockFn HpelFilterH;
  HpelBlockFn HpelFilterV;
  HpelBlockFn HpelFilterC;
  DownscaleFn DownscaleHalf;
  StoreInterleaveChromaFn StoreInterleaveChroma;
  LoadDeinterleaveChromaFn LoadDeinterleaveChromaEnc;
  LoadDeinterleaveChromaFn LoadDeinterleaveChromaRec;
  MemcpyFn MemcpyAligned;
  MemzeroFn MemzeroAligned;

  DeblockFn DeblockLumaVerEdge;
  DeblockFn DeblockLumaHorEdge;
  DeblockFn DeblockChromaVerEdge;
  DeblockFn DeblockChromaHorEdge;
  DeblockIntraFn DeblockLumaVerEdgeIntra;
  DeblockIntraFn DeblockLumaHorEdgeIntra;
  DeblockIntraFn DeblockChromaVerEdgeIntra;
  DeblockIntraFn DeblockChromaHorEdgeIntra;

  PlaneInterleaveFn PlaneCopyInterleave;
  PlaneDeinterleaveFn PlaneCopyDeinterleave;

  BuildMvCostFn BuildMvCostTable;

  SsdChromaVarFn SsdChromaVar8x8;
  OptimizeChromaDcFn OptimizeChromaDc;

  // The same entries by the field names of the AvcEnc* kernel lists and their installers, which reach
  // the table through these: one field, two names, no second table. The six last-level finders are
  // the handle's own, not process-wide pointers that every encoder writes.
#define H264E_AVCENC_FIELD(name, entry) \
  auto& name() { return entry; }        \
  const auto& name() const { return entry; }
  // clang-format off
  H264E_AVCENC_FIELD(intraPred16x16, IntraPred16x16)
  H264E_AVCENC_FIELD(intraPred4x4, IntraPred4x4)
  H264E_AVCENC_FIELD(intraPredChroma8x8, IntraPredChroma)
  H264E_AVCENC_FIELD(intraPred8x8, IntraPred8x8)
  H264E_AVCENC_FIELD(intraEdgeFilter8x8, IntraEdgeFilter8x8)
  H264E_AVCENC_FIELD(satd, Satd)
  H264E_AVCENC_FIELD(sa8d, Sa8d)
  H264E_AVCENC_FIELD(satdX3, SatdX3)
  H264E_AVCENC_FIELD(satdX4, SatdX4)
  H264E_AVCENC_FIELD(intraSadX3Luma16x16, IntraSadX3_16x16)
  H264E_AVCENC_FIELD(intraSadX3Luma8x8, IntraSadX3_8x8)
  H264E_AVCENC_FIELD(intraSadX3Chroma8x8, IntraSadX3Chroma)
  H264E_AVCENC_FIELD(intraSadX3Luma4x4, IntraSadX3_4x4)
  H264E_AVCENC_FIELD(intraSadX9Luma4x4, IntraSadX9_4x4)
  H264E_AVCENC_FIELD(intraSadX9Luma8x8, IntraSadX9_8x8)
  H264E_AVCENC_FIELD(intraSatdX3Luma16x16, IntraSatdX3_16x16)
  H264E_AVCENC_FIELD(intraSa8dX3Luma8x8, IntraSa8dX3_8x8)
  H264E_AVCENC_FIELD(intraSatdX3Chroma8x8, IntraSatdX3Chroma)
  H264E_AVCENC_FIELD(intraSatdX3Luma4x4, IntraSatdX3_4x4)
  H264E_AVCENC_FIELD(intraSatdX9Luma4x4, IntraSatdX9_4x4)
  H264E_AVCENC_FIELD(intraSa8dX9Luma8x8, IntraSa8dX9_8x8)
  H264E_AVCENC_FIELD(intraCmpX3Luma16x16, IntraCmpX3.IntraCmpX3_16x16)
  H264E_AVCENC_FIELD(intraCmpX3Luma8x8, IntraCmpX3.IntraCmpX3_8x8)
  H264E_AVCENC_FIELD(intraCmpX3Chroma8x8, IntraCmpX3.IntraCmpX3Chroma)
  H264E_AVCENC_FIELD(intraCmpX3Luma4x4, IntraCmpX3.IntraCmpX3_4x4)
  H264E_AVCENC_FIELD(intraCmpX9Luma4x4, IntraCmpX9_4x4)
  H264E_AVCENC_FIELD(intraCmpX9Luma8x8, IntraCmpX9_8x8)
  H264E_AVCENC_FIELD(quant4x4, Quant4x4)
  H264E_AVCENC_FIELD(quant8x8, Quant8x8)
  H264E_AVCENC_FIELD(quant4x4x4, Quant4x4x4)
  H264E_AVCENC_FIELD(quant4x4Dc, Quant4x4Dc)
  H264E_AVCENC_FIELD(quant2x2Dc, Quant2x2Dc)
  H264E_AVCENC_FIELD(dequant4x4, Dequant4x4)
  H264E_AVCENC_FIELD(dequant8x8, Dequant8x8)
  H264E_AVCENC_FIELD(dequant4x4Dc, Dequant4x4Dc)
  H264E_AVCENC_FIELD(pixelAvg, Avg)
  H264E_AVCENC_FIELD(copyW16, Copy16)
  H264E_AVCENC_FIELD(copyW8, Copy8)
  H264E_AVCENC_FIELD(copyW4, Copy4)
  H264E_AVCENC_FIELD(copyW16Alt, Copy16Unaligned)
  H264E_AVCENC_FIELD(mcChroma, McChroma)
  H264E_AVCENC_FIELD(hpelFilter, HpelFilter)
  H264E_AVCENC_FIELD(hpelBlockFilterH, HpelFilterH)
  H264E_AVCENC_FIELD(hpelBlockFilterV, HpelFilterV)
  H264E_AVCENC_FIELD(hpelBlockFilterC, HpelFilterC)
  H264E_AVCENC_FIELD(lowresDownscalePlane, DownscaleHalf)
  H264E_AVCENC_FIELD(storeInterleaveChroma, StoreInterleaveChroma)
  H264E_AVCENC_FIELD(loadDeinterleaveChromaEnc, LoadDeinterleaveChromaEnc)
  H264E_AVCENC_FIELD(loadDeinterleaveChromaRecon, LoadDeinterleaveChromaRec)
  H264E_AVCENC_FIELD(memcpyAligned, MemcpyAligned)
  H264E_AVCENC_FIELD(memzeroAligned, MemzeroAligned)
  H264E_AVCENC_FIELD(deblockLumaVerEdge, DeblockLumaVerEdge)
  H264E_AVCENC_FIELD(deblockLumaHorEdge, DeblockLumaHorEdge)
  H264E_AVCENC_FIELD(deblockChromaVerEdge, DeblockChromaVerEdge)
  H264E_AVCENC_FIELD(deblockChromaHorEdge, DeblockChromaHorEdge)
  H264E_AVCENC_FIELD(deblockLumaIntraVerEdge, DeblockLumaVerEdgeIntra)
  H264E_AVCENC_FIELD(deblockLumaIntraHorEdge, DeblockLumaHorEdgeIntra)
  H264E_AVCENC_FIELD(deblockChromaIntraVerEdge, DeblockChromaVerEdgeIntra)
  H264E_AVCENC_FIELD(deblockChromaIntraHorEdge, DeblockChromaHorEdgeIntra)
  H264E_AVCENC_FIELD(planeCopyInterleave, PlaneCopyInterleave)
  H264E_AVCENC_FIELD(planeCopyDeinterleave, PlaneCopyDeinterleave)
  H264E_AVCENC_FIELD(optimizeChroma2x2Dc, OptimizeChromaDc)
  H264E_AVCENC_FIELD(g_pfnAvcEncCoeffLast, LastCoeffByCat)
  // clang-format on

  // And by the slot names of the H264eFuncTable kernel lists.
  // clang-format off
  H264E_AVCENC_FIELD(SubDct4t4x4, Sub4x4Dct)
  H264E_AVCENC_FIELD(SubDct4t8x8, Sub8x8Dct)
  H264E_AVCENC_FIELD(SubDct4t16x16, Sub16x16Dct)
  H264E_AVCENC_FIELD(SubDct8t8x8, Sub8x8Dct8)
  H264E_AVCENC_FIELD(SubDct8t16x16, Sub16x16Dct8)
  H264E_AVCENC_FIELD(AddIdct4t4x4, Add4x4Idct)
  H264E_AVCENC_FIELD(AddIdct4t8x8, Add8x8Idct)
  H264E_AVCENC_FIELD(AddIdct4t16x16, Add16x16Idct)
  H264E_AVCENC_FIELD(AddIdct8t8x8, Add8x8Idct8)
  H264E_AVCENC_FIELD(AddIdct8t16x16, Add16x16Idct8)
  H264E_AVCENC_FIELD(DcHadamard2x2, Hadamard2x2Dc)
  H264E_AVCENC_FIELD(DcHadamard4x4, Dct4x4Dc)
  H264E_AVCENC_FIELD(DcHadamardInv4x4, Idct4x4Dc)
  H264E_AVCENC_FIELD(AddDc16x16, Add16x16IdctDc)
  H264E_AVCENC_FIELD(AddDc8x8, Add8x8IdctDc)
  H264E_AVCENC_FIELD(SubDc8x8, Sub8x8DctDc)
  H264E_AVCENC_FIELD(ZigzagScan4x4, Zigzag4x4)
  H264E_AVCENC_FIELD(ZigzagScan8x8, Zigzag8x8)
  H264E_AVCENC_FIELD(IntraSadX316x16, IntraSadX3_16x16)
  H264E_AVCENC_FIELD(IntraSadX38x8, IntraSadX3_8x8)
  H264E_AVCENC_FIELD(IntraSadX3Chroma8x8, IntraSadX3Chroma)
  H264E_AVCENC_FIELD(IntraSadX34x4, IntraSadX3_4x4)
  H264E_AVCENC_FIELD(ChromaDiffVar8x8, SsdChromaVar8x8)
  // clang-format on
#undef H264E_AVCENC_FIELD
};

// The encoder's kernel table goes by these names too: the record every encoder and pre-analyser handle
// holds and every kernel is called through is this one table, not a second one.
using AvcEncKernelTable = DspFunctionTable;
using H264eFuncTable = DspFunctionTable;

// Index of Avg by block width and height (2..16).
int AvgIndex(int width, int height);

// C fills, one per family. They take no flags.
void IntraPredFuncInit(DspFunctionTable& t);
void PixelMetricFuncInit(DspFunctionTable& t);
void TransformFuncInit(DspFunctionTable& t);
void ScanFuncInit(DspFunctionTable& t);
void QuantFuncInit(DspFunctionTable& t);
void DeblockFuncInit(DspFunctionTable& t);
void McFuncInit(DspFunctionTable& t);
// The SIMD rows for a flag word (simd_rows.h), over a table holding the C kernels, one step per family in
// this order: transforms, scans, deblocking, block metrics, intra prediction (the families 16x16, 8x8 with
// the edge filter, chroma, 4x4), quantisation, and last the motion-compensation and memory entries.
void SimdFuncInit(DspFunctionTable& t, uint32_t cpu_flags);
void TransformFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags);
void ScanFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags);
void DeblockFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags);
void PixelMetricFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags);
void IntraPredFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags);
void IntraPred16x16FuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags);
void IntraPred8x8FuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags);
void IntraPredChromaFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags);
void IntraPred4x4FuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags);
void QuantFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags);
void McFuncInitSimd(DspFunctionTable& t, uint32_t cpu_flags);

// The C installers of the older kernel lists, over the same entries: the pixel-comparison fields (the
// Hadamard costs in C) and the intra fields (their C kernels by the older names). Their SIMD installers,
// which no table fill calls, are in spare/ (simd_older_rows.h).
void AvcEncPixelKernelsInitC(DspFunctionTable& t);
void AvcEncIntraKernelsInitC(DspFunctionTable& t);
// The quantisation and deblocking rows of the table's steps are the older lists' rows, and the C fills
// of those families and of motion compensation store the same kernels: one installer, two names.
inline constexpr auto& AvcEncQuantKernelsInitC = QuantFuncInit;
inline constexpr auto& AvcEncQuantKernelsInitSimd = QuantFuncInitSimd;
inline constexpr auto& AvcEncDeblockKernelsInitC = DeblockFuncInit;
inline constexpr auto& AvcEncDeblockKernelsInitSimd = DeblockFuncInitSimd;
inline constexpr auto& AvcEncMcKernelsInitC = McFuncInit;

// Every kernel entry: the C kernels, then the SIMD rows the flag word allows (AVX-512 cleared first).
// The comparison entries (CmpX3, CmpX4, IntraCmpX3) are left empty: they are copies, not kernels.
void AvcEncCreateKernelTable(AvcEncKernelTable& t, uint32_t cpu_flags);
// Fills the whole table: the kernel entries, then the comparison entries by SetComparisonEntries.
void InitDspTable(DspFunctionTable& t, uint32_t cpu_flags);
// Comparison entries from the SAD family (use_satd false; the nine-mode selections too) or the SATD
// family (the nine-mode selections unchanged).
void SetComparisonEntries(DspFunctionTable& t, bool use_satd);

}  // namespace ovx_h264e

#pragma once
// The pixel kernels of a PVC handle. Every handle fills its own table once at creation: the portable C form
// of every entry, then the SIMD rows (simd_rows.h) whose feature bits the processor has, a later row
// overriding an earlier one. The analysis reaches the kernels only through the table, so every tier gives the
// same numbers.
//
// Buffers: a block to match is copied into a work block with rows kPvcBlockStride bytes apart; the intra
// kernels read their neighbours from an edge buffer with rows kPvcEdgeStride bytes apart (the row above the
// block holds the top neighbours, the byte before each row its left neighbour, the byte before the top row
// the top-left sample).
#include <cstdint>

#include "system_wrappers/cpu_info.h"

namespace ovx_pvc {

constexpr int kPvcBlockStride = 16;
constexpr int kPvcEdgeStride = 32;

// The feature word of a processor; the table reads 0x2, 0x40 and 0x8000.
enum PvcFeature : uint32_t {
  kPvcMmx = 0x1,
  kPvcMmx2 = 0x2,
  kPvcSse = 0x4,
  kPvcSse2 = 0x8,
  kPvcLzcnt = 0x10,
  kPvcSse3 = 0x20,
  kPvcSsse3 = 0x40,
  kPvcSse41 = 0x80,
  kPvcSse42 = 0x100,
  kPvcAvx = 0x200,
  kPvcXop = 0x400,
  kPvcFma4 = 0x800,
  kPvcFma3 = 0x1000,
  kPvcBmi1 = 0x2000,
  kPvcBmi2 = 0x4000,
  kPvcAvx2 = 0x8000,
  kPvcAvx512 = 0x10000,
  kPvcLine32 = 0x20000,
  kPvcLine64 = 0x40000,
  kPvcSse2Slow = 0x80000,
  kPvcSse2Fast = 0x100000,
  kPvcShuffleSlow = 0x200000,
  kPvcAtom = 0x800000,
  kPvcPshufbSlow = 0x1000000,
  kPvcPalignrSlow = 0x2000000,
};

// The feature word for a processor (AVX-512 included: the table set-up drops it).
uint32_t PvcDetectCpuFeatures(const ovx_engine::CpuInfo& cpu);

// Block sizes of the SAD groups.
enum PvcBlockSize { kPvc16x16, kPvc16x8, kPvc8x16, kPvc8x8, kPvc8x4, kPvc4x8, kPvc4x4, kPvcBlockSizes };
constexpr int kPvcBlockWidth[kPvcBlockSizes] = {16, 16, 8, 8, 8, 4, 4};
constexpr int kPvcBlockHeight[kPvcBlockSizes] = {16, 8, 16, 8, 4, 8, 4};

// What the statistics kernel tells about an 8x8 block. The caller clears it before the call.
struct PvcBlockStats {
  struct Pair {
    uint8_t value;
    uint8_t count;
  };
  uint8_t counts[256];   // occurrences of each sample value
  uint8_t values[64];    // the distinct values, descending
  int32_t distinct;      // their number, n
  int32_t few_colours;   // n < 51
  int32_t edges;         // differ by more than 60 from the left neighbour, or failing that the upper one
  int32_t repeats;       // not edges, and equal to the left or the upper neighbour
  int32_t bright;        // above 229
  Pair pairs[64];        // few colours only: by count descending, ties by value descending
  int32_t frequent;      // F: few colours only
  uint8_t frequent_max;  // largest and smallest frequent value (count above 4), or 0
  uint8_t frequent_min;
};
constexpr int kPvcFewColours = 51;

using PvcSadFn = int32_t (*)(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
// The block to match has rows kPvcBlockStride apart; the candidates share one stride.
using PvcSadX3Fn = void (*)(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride,
                            int32_t scores[4]);
using PvcSadX4Fn = void (*)(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                            const uint8_t* r3, int stride, int32_t scores[4]);
// 8x8: DC by quadrants, horizontal, vertical. 16x16: vertical, horizontal, DC.
using PvcIntraSadFn = void (*)(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]);
using PvcCopyFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height);
// Output (x, y) = the sum of the 4x4 source samples at (4x, 4y), divided by 16 and truncated.
using PvcDownscaleFn = void (*)(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width,
                                int height);
using PvcBlockStatsFn = void (*)(const uint8_t* src, int stride, PvcBlockStats* stats);

// The slots of the SAD families hold one entry per block size; the table fills the 16x16 and 8x8 ones.
struct PvcKernelTable {
  PvcSadFn PvcSad[kPvcBlockSizes] = {};
  PvcSadX3Fn PvcSadX3[kPvcBlockSizes] = {};
  PvcSadX4Fn PvcSadX4[kPvcBlockSizes] = {};
  PvcIntraSadFn PvcIntraSadX3Chroma8x8 = nullptr;
  PvcIntraSadFn PvcIntraSadX316x16 = nullptr;
  PvcCopyFn copy16 = nullptr;
  PvcCopyFn copy8 = nullptr;
  PvcDownscaleFn downscale4 = nullptr;
  PvcBlockStatsFn block_stats_8x8 = nullptr;
};

// The C forms, then the rows the feature word allows (without AVX-512).
void PvcInitKernelTable(PvcKernelTable& table, uint32_t features);
// Only the C forms.
void PvcInitCKernels(PvcKernelTable& table);

// The C forms, for the table and its test.
int32_t PvcSad16x16_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t PvcSad8x8_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
template <int W, int H>
int32_t PvcSad_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
template <int W, int H>
void PvcSadX3_C(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride,
                int32_t scores[4]);
template <int W, int H>
void PvcSadX4_C(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                int stride, int32_t scores[4]);
void PvcSadX3_16x16_C(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride,
                      int32_t scores[4]);
void PvcSadX3_8x8_C(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride,
                    int32_t scores[4]);
void PvcSadX4_16x16_C(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                      int stride, int32_t scores[4]);
void PvcSadX4_8x8_C(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                    int stride, int32_t scores[4]);
void PvcIntraSad8x8_C(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]);
void PvcIntraSad16x16_C(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]);
void PvcCopy16_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height);
void PvcCopy8_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height);
void PvcDownscale4_C(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height);
void PvcBlockStats8x8_C(const uint8_t* src, int stride, PvcBlockStats* stats);

}  // namespace ovx_pvc

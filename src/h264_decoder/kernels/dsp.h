#pragma once
#include <cstddef>
#include <cstdint>

#include "system_wrappers/cpu_info.h"

namespace ovx_h264d {

// The pixel kernels of the decoder. The C forms are the reference; every SIMD form installed over one
// gives the same samples for every input. A table is filled once per instance from the CPU description.
//
// Luma motion compensation: `src` points at the integer-sample position of the block in a reference
// picture with a 32-sample border; the slot within a width group is yFrac * 4 + xFrac in quarter samples.
// The height lets one call cover a 16x8, 8x16, 8x4 or 4x8 partition.
using LumaMcFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height);
// Chroma motion compensation, eighth samples dx, dy. Widths 8, 4, 2.
using ChromaMcFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height, int dx,
                            int dy);
// Inverse transforms: add the transformed residual to `dst` and clear `coeffs` (raster order, dequantised).
using IdctAddFn = void (*)(uint8_t* dst, int stride, int16_t* coeffs);
// The DC transforms, in place on coefficient 0 of each block (`coeffs` + 16 * block), scaled by the
// level scale of position 0 at the given QP: luma over the 16 blocks of an Intra 16x16 macroblock in
// decoding order, chroma over the four blocks of one component.
using DcDequantFn = void (*)(int16_t* coeffs, int scale, int qp);
// Deblocking of one macroblock edge, 16 luma or 8 chroma samples long. "Ver" filters a vertical edge
// (samples left and right of `pix`), "Hor" a horizontal one. `tc0` holds one value per 4 luma or
// 2 chroma samples, negative where bS is 0.
using DeblockFn = void (*)(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0);
using DeblockIntraFn = void (*)(uint8_t* pix, int stride, int alpha, int beta);
// Intra prediction in place, from the picture samples above the block (dst - stride), left of it
// (dst[-1]) and above-left. The caller has checked that the mode's neighbours exist.
using Intra16Fn = void (*)(uint8_t* dst, int stride);
// 8x8: `top_left` (0 or 8) and `top_right` (0 or 4) say whether those neighbours exist; they decide the
// reference sample filtering.
using Intra8x8Fn = void (*)(uint8_t* dst, int top_left, int top_right, int stride);
// 4x4: `avail` is the top-right bit (4) for the diagonal modes, the whole availability word (1 left,
// 2 top) for DC.
using Intra4x4Fn = void (*)(uint8_t* dst, int stride, int avail);
// The two 8x8 chroma blocks of a macroblock (Cb, then Cr), same mode and variant.
using IntraChromaFn = void (*)(uint8_t* cb, uint8_t* cr, int stride);

enum McWidth { kMc16 = 0, kMc8 = 1, kMc4 = 2, kMc2 = 3 };
enum ChromaWidth { kChroma8 = 0, kChroma4 = 1, kChroma2 = 2 };

// Intra 16x16: vertical, horizontal and plane by their mode numbers, then DC by the neighbours it has
// (index 2, the DC mode number, holds the 128 fill and is never called).
enum Intra16Slot {
  kIntra16Ver = 0,
  kIntra16Hor = 1,
  kIntra16Plane = 3,
  kIntra16DcTop = 4,
  kIntra16DcLeft = 5,
  kIntra16Dc = 6,
  kIntra16Dc128 = 7,
  kIntra16Slots = 8
};
// Chroma: the same by intra_chroma_pred_mode (0 is DC: never called, DC goes to its variant).
enum IntraChromaSlot {
  kIntraChromaHor = 1,
  kIntraChromaVer = 2,
  kIntraChromaPlane = 3,
  kIntraChromaDcTop = 4,
  kIntraChromaDcLeft = 5,
  kIntraChromaDc = 6,
  kIntraChromaDc128 = 7,
  kIntraChromaSlots = 8
};
// Intra 8x8: the nine modes by their numbers (2, DC, stays empty), then DC by the neighbours it has.
enum Intra8x8Slot {
  kIntra8x8Dc128 = 9,
  kIntra8x8DcLeft = 10,
  kIntra8x8DcTop = 11,
  kIntra8x8Dc = 12,
  kIntra8x8Slots = 13
};
// The nine 4x4 and 8x8 prediction modes (Intra4x4PredMode, Intra8x8PredMode), which number the 4x4
// slots and the first nine 8x8 slots.
enum IntraNxNMode {
  kNxNVertical = 0,
  kNxNHorizontal,
  kNxNDc,
  kNxNDiagDownLeft,
  kNxNDiagDownRight,
  kNxNVerticalRight,
  kNxNHorizontalDown,
  kNxNVerticalLeft,
  kNxNHorizontalUp,
  kNxNModes
};
constexpr int kIntra4x4Slots = kNxNModes;

// The deblocking group of the kernel table: bS 1 to 3 and bS 4 (Intra) edges of luma and of one chroma plane.
struct AvcDecDeblockKernelTable {
  DeblockFn luma_ver = nullptr;
  DeblockFn chroma_ver = nullptr;
  DeblockFn luma_hor = nullptr;
  DeblockFn chroma_hor = nullptr;
  DeblockIntraFn luma_intra_hor = nullptr;
  DeblockIntraFn chroma_intra_hor = nullptr;
  DeblockIntraFn luma_intra_ver = nullptr;
  DeblockIntraFn chroma_intra_ver = nullptr;
};
// The slot of the 8x8 inverse transform with add.
using AvcDecIdctAdd8x8Slot = IdctAddFn;

// The kernel table: 117 entries with fixed slot numbers (checked below), in groups: luma motion
// compensation 0-63, chroma 64-66, deblocking 67-74, transforms 75-78, intra 16x16 79-86, 8x8 87-99,
// 4x4 100-108 and chroma 109-116. Slot 89 (8x8 DC by its mode number) is never filled.
struct DspTable {
  LumaMcFn luma_mc[4][16] = {};
  ChromaMcFn chroma_mc[3] = {};
  AvcDecDeblockKernelTable deblock;
  IdctAddFn idct4x4_add = nullptr;
  AvcDecIdctAdd8x8Slot idct8x8_add = nullptr;
  DcDequantFn luma_dc_dequant = nullptr;
  DcDequantFn chroma_dc_dequant = nullptr;
  Intra16Fn intra16x16[kIntra16Slots] = {};
  Intra8x8Fn intra8x8[kIntra8x8Slots] = {};
  Intra4x4Fn intra4x4[kIntra4x4Slots] = {};
  IntraChromaFn intra_chroma[kIntraChromaSlots] = {};
};

constexpr int kFixedSlots = 117;
#define OVX_H264D_SLOT(field, n) static_assert(offsetof(DspTable, field) == (n) * sizeof(void*), #field)
OVX_H264D_SLOT(luma_mc[kMc8], 16);
OVX_H264D_SLOT(luma_mc[kMc2], 48);
OVX_H264D_SLOT(chroma_mc, 64);
OVX_H264D_SLOT(deblock.luma_ver, 67);
OVX_H264D_SLOT(deblock.chroma_intra_ver, 74);
OVX_H264D_SLOT(idct4x4_add, 75);
OVX_H264D_SLOT(chroma_dc_dequant, 78);
OVX_H264D_SLOT(intra16x16, 79);
OVX_H264D_SLOT(intra8x8, 87);
OVX_H264D_SLOT(intra4x4, 100);
OVX_H264D_SLOT(intra_chroma, 109);
static_assert(sizeof(DspTable) == kFixedSlots * sizeof(void*));
#undef OVX_H264D_SLOT

// The decoder's CPU feature word. The installs read only AVCD_CPU_MMX, AVCD_CPU_MMX2, AVCD_CPU_SSE2 and
// AVCD_CPU_SSSE3; the other bits describe the processor. SSE2 is the
// floor of every build, and the MMX and MMX2 forms are written on the low half of an SSE2 register, so every row the
// word selects runs here.
enum CpuFlag : uint32_t {
  AVCD_CPU_MMX = 0x8,
  AVCD_CPU_MMX2 = 0x10,
  AVCD_CPU_SSE = 0x20,
  AVCD_CPU_SSE2 = 0x40,
  AVCD_CPU_SSE3 = 0x200,
  AVCD_CPU_SSSE3 = 0x400,
  AVCD_CPU_SSE4 = 0x2000,
  AVCD_CPU_SSE42 = 0x4000,
  AVCD_CPU_AVX = 0x400000,
};
// The word for a CPU description: 0 without MMX (the C kernels only); the extended MMX forms on SSE or on
// AMD's extended MMX; no SSE2 or SSE3 on the Intel family 6 models 9, 13 and 14.
uint32_t avcd_cpu_detect(const ovx_engine::CpuInfo& cpu);

// Every slot with its C kernel (slot 89 stays null).
void InstallCKernels(DspTable& table);
// The C kernels, then with `enable_simd` the rows that avcd_cpu_detect(cpu) selects, family by family:
// deblocking, motion compensation, transforms, intra prediction. Returns the word (0 without SIMD). With
// SIMD on an AMD processor with SSE2 and misaligned SSE it also sets the misaligned-SSE mode bit of the
// calling thread's MXCSR, which stays set after the call.
uint32_t init_dsp_fxns(DspTable& table, uint32_t enable_simd, const ovx_engine::CpuInfo& cpu);

}  // namespace ovx_h264d

#pragma once
#include <cstdint>

#include "system_wrappers/cpu_info.h"

namespace ovx_h264d {

// The pixel kernels of the decoder. The C forms are the reference; every SIMD form installed over one
// gives the same samples for every input. A table is filled once per instance from the CPU description.
//
// Luma motion compensation: `src` points at the integer-sample position of the block in a reference
// picture with a 32-sample border; `frac` is yFrac * 4 + xFrac in quarter samples. Widths 16, 8, 4.
using LumaMcFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height);
// Chroma motion compensation, eighth samples dx, dy. Widths 8, 4, 2.
using ChromaMcFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height, int dx,
                            int dy);
// Inverse transforms: add the transformed residual to `dst` and clear `coeffs` (raster order, dequantised).
using IdctAddFn = void (*)(uint8_t* dst, int stride, int16_t* coeffs);
// Deblocking of one macroblock edge, 16 luma or 8 chroma samples long. "Ver" filters a vertical edge
// (samples left and right of `pix`), "Hor" a horizontal one. `tc0` holds one value per 4 luma or
// 2 chroma samples, negative where bS is 0.
using DeblockFn = void (*)(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0);
using DeblockIntraFn = void (*)(uint8_t* pix, int stride, int alpha, int beta);
// Intra prediction of a 16x16 luma block in place, from the picture samples above it (dst - stride)
// and left of it (dst[-1]); the slot fixes the mode and which neighbours exist.
using Intra16Fn = void (*)(uint8_t* dst, int stride);
// Intra prediction of the two 8x8 chroma blocks of a macroblock (Cb, then Cr), same conventions.
using IntraChromaFn = void (*)(uint8_t* cb, uint8_t* cr, int stride);

enum McWidth { kMc16 = 0, kMc8 = 1, kMc4 = 2 };
enum ChromaWidth { kChroma8 = 0, kChroma4 = 1, kChroma2 = 2 };
// Intra slots: the modes that read one set of neighbours, and DC by the neighbours it has.
enum IntraSlot {
  kIntraVer = 0,
  kIntraHor,
  kIntraPlane,
  kIntraDc,      // above and left
  kIntraDcLeft,  // left only
  kIntraDcTop,   // above only
  kIntraDc128,   // neither
  kIntraSlots
};

struct DspTable {
  LumaMcFn luma_mc[3][16] = {};
  ChromaMcFn chroma_mc[3] = {};
  IdctAddFn idct4x4_add = nullptr;
  IdctAddFn idct4x4_dc_add = nullptr;  // only coeffs[0] is set
  IdctAddFn idct8x8_add = nullptr;
  IdctAddFn idct8x8_dc_add = nullptr;
  DeblockFn deblock_luma_ver = nullptr;
  DeblockFn deblock_luma_hor = nullptr;
  DeblockIntraFn deblock_luma_intra_ver = nullptr;
  DeblockIntraFn deblock_luma_intra_hor = nullptr;
  DeblockFn deblock_chroma_ver = nullptr;
  DeblockFn deblock_chroma_hor = nullptr;
  DeblockIntraFn deblock_chroma_intra_ver = nullptr;
  DeblockIntraFn deblock_chroma_intra_hor = nullptr;
  Intra16Fn intra16x16[kIntraSlots] = {};
  IntraChromaFn intra_chroma[kIntraSlots] = {};
};

// The C kernels only.
void InstallCKernels(DspTable& table);
// C kernels, then every SIMD kernel the CPU supports.
void InitDspTable(DspTable& table, const ovx_engine::CpuInfo& cpu);

}  // namespace ovx_h264d

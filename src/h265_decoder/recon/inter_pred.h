#pragma once
#include <cstdint>

#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/picture/frame.h"

namespace ovx_h265d {

// Fractional sample interpolation (H.265 8.5.3.3.3) of one block of one plane at 14-bit precision:
// `mv_x`, `mv_y` are in units of 1 / (4 << chroma) samples; reference samples outside the plane repeat
// its edge samples.
void InterpolateBlock(const DspTable& dsp, const Plane& ref, bool chroma, int x, int y, int w, int h, int mv_x,
                      int mv_y, int16_t* dst, int dst_stride);

// Explicit weighted sample prediction (8.5.3.3.4.3) with the weights and offsets of the slice; the
// default average is a kernel of the table.
void StoreUniWeighted(const int16_t* src, int src_stride, uint8_t* dst, int dst_stride, int w, int h, int log2_denom,
                      int weight, int offset);
void StoreBiWeighted(const int16_t* a, const int16_t* b, int src_stride, uint8_t* dst, int dst_stride, int w, int h,
                     int log2_denom, int w0, int o0, int w1, int o1);

}  // namespace ovx_h265d

#pragma once
#include <cstddef>
#include <cstdint>

#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/picture/frame.h"

namespace ovx_h265d {

// Fractional sample interpolation (H.265 8.5.3.3.3) of one block of one plane at 14-bit precision:
// `mv_x`, `mv_y` are in units of 1 / (4 << chroma) samples; reference samples outside the plane repeat
// its edge samples (read from its margins once they are extended).
void InterpolateBlock(const DspTable& dsp, const Plane& ref, bool chroma, int x, int y, int w, int h, int mv_x,
                      int mv_y, int16_t* dst, int dst_stride);
// Default uni-prediction of the same block: its 8-bit samples, rounded from the 14-bit interpolation,
// written to `dst`, which must not overlap the reference window.
void PredictUniBlock(const DspTable& dsp, const Plane& ref, bool chroma, int x, int y, int w, int h, int mv_x, int mv_y,
                     uint8_t* dst, ptrdiff_t dst_stride);
// The same for the co-located blocks of both chroma planes, whose destinations share `dst_stride`.
void PredictUniChroma(const DspTable& dsp, const Plane& ref_cb, const Plane& ref_cr, int x, int y, int w, int h,
                      int mv_x, int mv_y, uint8_t* dst_cb, uint8_t* dst_cr, ptrdiff_t dst_stride);

}  // namespace ovx_h265d

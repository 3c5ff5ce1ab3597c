#pragma once
#include <cstddef>
#include <cstdint>

#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/picture/frame.h"
#include "h265_decoder/picture/picture_state.h"

namespace ovx_h265d {

// Motion compensation of one block of one plane, x, y, w, h in the plane's samples, with the vector
// (mv_x, mv_y) in units of 1 / (4 << chroma) samples, through the kernel table's slots for its fractional
// position; reference samples outside the plane repeat its edge samples (read from its margins once they
// are extended).
//
// The 14-bit prediction of the first list of a bi-predicted or weighted block, in rows of kPredStride;
// returns whether it is in offset form (kOffsetForm below its values), which its consumer must be told.
bool PredictFirst(const H265D_KERNEL_TABLE& dsp, const Plane& ref, bool chroma, int x, int y, int w, int h, int mv_x,
                  int mv_y, int16_t* dst);
// The second list's prediction averaged with the first's (made by PredictFirst) into 8-bit samples.
void PredictBiAvg(const H265D_KERNEL_TABLE& dsp, const Plane& ref, bool chroma, int x, int y, int w, int h, int mv_x,
                  int mv_y, const int16_t* first, bool first_offset_form, uint8_t* dst, ptrdiff_t dst_stride);
// Default uni-prediction into 8-bit samples.
void PredictUniPlane(const H265D_KERNEL_TABLE& dsp, const Plane& ref, bool chroma, int x, int y, int w, int h, int mv_x,
                     int mv_y, uint8_t* dst, ptrdiff_t dst_stride);
// The prediction of one block, x, y, w, h in luma samples, from reference pictures other than or equal
// to `cur`, with luma vectors in quarter samples, through the slots of its fractional positions: luma
// from the luma planes, chroma from both chroma planes (4:2:0, the vector in eighths of their samples).
//
// Default uni-prediction into `cur`. A whole-sample block inside the reference is copied row by row,
// and may meet the block being made when `ref` is `cur`.
void McLumaUni(const H265D_KERNEL_TABLE& dsp, const Frame& ref, Frame& cur, Mv mv, int x, int y, int w, int h);
void McChromaUni(const H265D_KERNEL_TABLE& dsp, const Frame& ref, Frame& cur, Mv mv, int x, int y, int w, int h);
// The 14-bit prediction into `pred` (rows of kPredStride); for chroma Cb into `pred_cb` and Cr into
// `pred_cr`. McLumaFirst sets `offset_form` when the prediction is in offset form.
void McLumaFirst(const H265D_KERNEL_TABLE& dsp, int16_t* pred, const Frame& ref, Mv mv, int x, int y, int w, int h,
                 bool& offset_form);
void McChromaFirst(const H265D_KERNEL_TABLE& dsp, int16_t* pred_cb, int16_t* pred_cr, const Frame& ref, Mv mv, int x,
                   int y, int w, int h);
// Default bi-prediction into `cur`: list 0 into the buffers, then list 1's kernel averages its own
// prediction with them. McChromaBi takes two buffers of 32 rows, one per chroma plane.
void McLumaBi(const H265D_KERNEL_TABLE& dsp, const Frame& ref0, const Frame& ref1, Mv mv0, Mv mv1, int x, int y, int w,
              int h, int16_t* pred, Frame& cur);
void McChromaBi(const H265D_KERNEL_TABLE& dsp, const Frame& ref0, const Frame& ref1, Mv mv0, Mv mv1, int x, int y,
                int w, int h, int16_t* pred_cb, int16_t* pred_cr, Frame& cur);
// Whether every window of a prediction block up to 64 x 64 can be read in place in `ref`'s planes, once
// moved to just beyond the edge it lies wholly beyond, and its Cr plane has the size, stride and margins
// of its Cb plane, as `cur`'s Cr plane has the stride of its Cb plane: then one window position and one
// pair of strides serve both chroma planes. The answer holds as long as neither frame is laid out anew
// or `ref`'s margins are marked unextended, so it is worked out once for all the blocks of a slice.
bool ServesInPlace(const Frame& ref, const Frame& cur);
// Default uni-prediction of one prediction block, x, y, w, h in luma samples, in all three planes of
// `cur` (4:2:0) from `ref`, a picture other than `cur`, with the luma vector (mv_x, mv_y): the 8-bit
// samples that rounding the 14-bit interpolation gives, written straight into `cur`. `in_place` is
// ServesInPlace(ref, cur).
void PredictUni(const H265D_KERNEL_TABLE& dsp, const Frame& ref, Frame& cur, bool in_place, int x, int y, int w, int h,
                int mv_x, int mv_y);

}  // namespace ovx_h265d

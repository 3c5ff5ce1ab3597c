#pragma once
#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/picture/frame.h"
#include "h265_decoder/picture/picture_state.h"

namespace ovx_h265d {

// The deblocking filter of H.265 8.7.2 over a whole decoded picture: every vertical edge first, then
// every horizontal edge, on the edges that slice decoding marked.
void DeblockPicture(const ActiveSets& sets, const PictureState& pic, Frame& frame);

// Sample adaptive offset (8.7.3) over a whole picture; `scratch` receives a copy of the deblocked
// samples, which the edge classes compare against.
void ApplySao(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, Frame& frame, Frame& scratch);

}  // namespace ovx_h265d

#pragma once
#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/picture/frame.h"
#include "h265_decoder/picture/picture_state.h"
#include "h265_decoder/threads/worker_pool.h"

namespace ovx_h265d {

// The deblocking filter of H.265 8.7.2 over a whole decoded picture: every vertical edge first, then
// every horizontal edge, on the edges that slice decoding marked, with the luma kernels of `dsp`. With
// `pool`, the CTB rows of each pass are filtered on its workers: no two rows of one pass touch the same
// samples.
void DeblockPicture(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, Frame& frame,
                    WorkerPool* pool = nullptr);

// Sample adaptive offset (8.7.3) over a whole picture; `scratch` receives a copy of the deblocked
// samples, which the edge classes compare against. With `pool`, CTB rows are copied, then filtered, on
// its workers.
void ApplySao(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, Frame& frame, Frame& scratch,
              WorkerPool* pool = nullptr);

}  // namespace ovx_h265d

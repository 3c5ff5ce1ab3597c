#pragma once
#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/picture/frame.h"
#include "h265_decoder/picture/picture_state.h"
#include "h265_decoder/threads/worker_pool.h"

namespace ovx_h265d {

// The deblocking filter of H.265 8.7.2 on the edges of one direction whose luma row lies in [y_begin,
// y_end), those that slice decoding marked, with the kernels of `dsp`. A vertical edge changes samples of
// its own lines only; a horizontal edge at most three lines on either side of it, and reads four.
void DeblockRows(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, Frame& frame, bool vertical,
                 int y_begin, int y_end);

// The in-loop filters over a finished picture: deblocking (8.7.2), then sample adaptive offset (8.7.3)
// from `scratch`, which receives a copy of the deblocked samples that the edge classes compare against.
// The work goes by CTB row: the vertical edges of a row, its horizontal edges once the row above has its
// vertical ones, then SAO of the row above, then the side margins of the row above, whose samples are
// final then. The rows above and below the picture follow at the end, and the frame is `extended`.
// With `pool`, rows run on its workers in that wavefront. Pictures are at most 1024 CTB rows high.
// The margins of the frame's planes repeat their edge samples (the side margins of every row unless
// `sides_done`, then the rows above and below); the frame is `extended` afterwards.
void ExtendBorders(const DspTable& dsp, Frame& frame, bool sides_done);
// The side margins of luma rows [y_begin, y_end) and of the chroma rows beside them, as far as the
// planes reach.
void ExtendSides(const DspTable& dsp, Frame& frame, int y_begin, int y_end);

void FilterPicture(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, Frame& frame, Frame& scratch,
                   WorkerPool* pool = nullptr);

}  // namespace ovx_h265d

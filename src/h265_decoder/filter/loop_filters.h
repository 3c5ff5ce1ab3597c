#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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

// The loop filters of one picture by CTB row, as FilterPicture runs them. Row(r) may run once the
// samples of rows r and r + 1 are made (intra prediction of row r + 1 reads unfiltered samples of row
// r); with `threaded`, rows run on several threads at once, row r once row r - 1 has begun. Finish
// follows the last row.
class PictureFilter {
 public:
  PictureFilter(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, Frame& frame, Frame& scratch,
                bool threaded);
  PictureFilter(const PictureFilter&) = delete;
  PictureFilter& operator=(const PictureFilter&) = delete;

  int rows() const { return rows_; }
  void Row(int r);
  void Finish();

 private:
  static constexpr int kMaxRows = 1024;
  int FirstLine(int c, int ry) const { return (ry << log2_ctb_) >> (c ? 1 : 0); }
  void CopyLines(int c, int y0, int y1);
  void SaoRow(int ry);
  void Reach(int r, int stage);
  void Await(int r, int stage);

  const ActiveSets& sets_;
  const PictureState& pic_;
  const DspTable& dsp_;
  Frame& frame_;
  Frame& scratch_;
  const int log2_ctb_;
  const int rows_;
  const int columns_;
  const bool sao_on_;
  const bool threaded_;
  // What each row has done: 1 its vertical edges, 2 its horizontal edges and the copy of the lines on
  // either side of its upper boundary. Each row waits only for the row above.
  std::array<uint8_t, kMaxRows> done_{};  // guarded by `mutex_`
  std::mutex mutex_;
  std::condition_variable changed_;
};

void FilterPicture(const ActiveSets& sets, const PictureState& pic, const DspTable& dsp, Frame& frame, Frame& scratch,
                   WorkerPool* pool = nullptr);

}  // namespace ovx_h265d

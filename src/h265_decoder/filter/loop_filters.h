#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/picture/frame.h"
#include "h265_decoder/picture/picture_state.h"
#include "h265_decoder/recon/ctu_recon.h"

namespace ovx_h265d {

// The margins of the frame's planes repeat their edge samples (the side margins of every row unless
// `sides_done`, then the rows above and below); the frame is `extended` afterwards.
void ExtendPictureBorders(const H265D_KERNEL_TABLE& dsp, Frame& frame, bool sides_done);
// The side margins of luma rows [y_begin, y_end) and of the chroma rows beside them, as far as the
// planes reach.
void PadCtuRows(const H265D_KERNEL_TABLE& dsp, Frame& frame, int y_begin, int y_end);

// The boundary filtering strengths (H.265 8.7.2.4) of the CTU at raster address `ctb_addr_rs`, from the
// edges of its coding, transform and prediction blocks that lie on the 8x8 grid and that its slice and
// tile let be filtered (filterEdgeFlag of 8.7.2), into the picture's strength maps: `edge_ver` for the
// left edge of each 4x4 unit, `edge_hor` for its top edge. Replaces the CTU's region of the maps, which
// the state held from the picture before. Runs where the CTU is filtered, before it is; reads the
// facts of the CTU and of the blocks to its left and above.
void DeblockBsCtu(const H265D_KERNEL_TABLE& dsp, const H265D_PIC_GEOMETRY& sets, PictureState& pic,
                  const H265D_CTU& ctu, int ctb_addr_rs);

// The in-loop filters of one picture, CTU by CTU right after each CTU is reconstructed: deblocking
// (H.265 8.7.2) of the CTU, with its horizontal edges 8 luma columns behind its vertical ones, and
// sample adaptive offset (8.7.3) one CTU row and one CTU column behind the deblocking. The
// reconstruction keeps its unfiltered samples, which intra prediction reads; each CTU is copied into
// the target frame, where the filters work, so the two frames are exchanged once the picture is done.
//
// Ctu(rx, ry) may start once the CTU has been reconstructed and Ctu has completed for the CTU to its
// left and the CTU above; while it runs, Ctu of the CTU above and to the right must not be running
// (its delayed SAO rewrites a sample whose deblocked value this call's delayed SAO reads). Decoding
// order meets both; so does a wavefront over CTB rows that keeps each row two CTUs behind the row
// above. Nothing here locks.
class LoopFilter {
 public:
  using allocator_type = std::pmr::polymorphic_allocator<>;
  explicit LoopFilter(const allocator_type& alloc = {}) : BsLagRow(alloc), sao_done_(alloc) {}
  LoopFilter(const LoopFilter&) = delete;
  LoopFilter& operator=(const LoopFilter&) = delete;

  // Takes the state for pictures of up to `max_width` x `max_height`, so that Start does not allocate.
  void Reserve(int max_width, int max_height);
  // Begins a picture reconstructed into `recon`, filtered into `target`, with `sao_copy` (a frame of
  // the same size) for the deblocked samples that SAO compares against. With `sides_by_rows`, the side
  // margins of each CTB row are filled as soon as its samples are final, on the thread that filters.
  void Start(const H265D_PIC_GEOMETRY& sets, const PictureState& pic, const H265D_KERNEL_TABLE& dsp, const Frame& recon,
             Frame& target, Frame& sao_copy, bool sides_by_rows);
  // Copies the reconstructed CTU at CTB column rx, row ry into the target and runs what falls due.
  void LoopFilterCtu(int rx, int ry);
  // After every CTU of the picture: the margins that are not filled yet.
  void Finish();

 private:
  void CopyRecon(int rx, int ry);
  void DeblockCtu(int rx, int ry);
  void SaoCtu(int rx, int ry);
  void CopyToSao(int c, int rx, int ry, bool with_ring);

  const H265D_PIC_GEOMETRY* sets_ = nullptr;
  const PictureState* pic_ = nullptr;
  const H265D_KERNEL_TABLE* dsp_ = nullptr;
  const Frame* recon_ = nullptr;
  Frame* target_ = nullptr;
  Frame* sao_copy_ = nullptr;
  bool sides_by_rows_ = false;
  bool sao_on_ = false;
  bool keeps_ = true;  // blocks that keep their samples may occur
  int log2_ctb_ = 4;
  int ctb_ = 16;
  int columns_ = 0;
  int rows_ = 0;
  int width_ = 0;
  int height_ = 0;
  // By CTB row, the column of the CTU deblocked last (-1 before the first): the next CTU filters the
  // horizontal edges of its left neighbour's last 8 columns only after that neighbour, with the strengths
  // the neighbour left in the picture's strength map.
  std::pmr::vector<int> BsLagRow;
  std::pmr::vector<uint8_t> sao_done_;  // by CTB: bit c once component c holds its offsets in the target
};

}  // namespace ovx_h265d

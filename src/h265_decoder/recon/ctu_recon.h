#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/picture/frame.h"
#include "h265_decoder/picture/picture_state.h"
#include "h265_decoder/recon/intra_pred.h"
#include "h265_decoder/slice/slice_header.h"

namespace ovx_h265d {

// How a block predicted from one list with default weights reads a reference picture; the same for
// every block of a slice.
enum class UniRead : uint8_t {
  kGeneral,  // weighted prediction, or the reference is the picture being made, whose window may meet the block
  kApart,    // straight into the picture, each window checked against the reference's planes
  kInPlace   // straight into the picture, every window read in place (ServesInPlace)
};

// What inter prediction needs of the reference pictures of one slice.
struct InterRefs {
  SliceRefs refs;
  std::array<std::array<const Frame*, kMaxRefIdx>, 2> frames{};
  std::array<std::array<UniRead, kMaxRefIdx>, 2> uni{};
  const H265D_COL_MOTION* collocated = nullptr;  // null when temporal vectors are off or the picture is missing
  bool no_backward_pred = false;                 // no reference follows the current picture in output order
};

// How the blocks of a slice that predicts into `cur` read `ref` (`weighted`: the slice's blocks use
// explicit weights).
UniRead UniReadOf(const Frame& ref, const Frame& cur, bool weighted);

// One sample step of a CTU, recorded while the CTU is parsed and carried out afterwards, so that the
// samples of a CTU can be made on another thread than the one that parses the rest of the picture.
// An intra step of c_idx 1 predicts both chroma blocks (Cb and Cr share position, size, mode and
// neighbours); none comes with c_idx 2.
enum class ReconKind : uint8_t { kIntra, kResidual, kInter };

// The residual of one transform block, as residual coding leaves it for the reconstruction.
struct H265D_RESIDUAL_JOB {
  uint8_t bypass = 0;                   // cu_transquant_bypass_flag: the levels are the residual
  uint8_t transformSkip = 0;            // transform_skip_flag of the block's component
  PredMode predMode = PredMode::kNone;  // CuPredMode: only intra 4x4 luma blocks take the DST
  uint8_t qP = 0;                       // Qp'Y, Qp'Cb or Qp'Cr of the coding unit
  uint8_t matrixId = 0;                 // the scaling list's matrixId: cIdx when intra, 3 + cIdx otherwise
  // The coded region, which lets the transforms pass over the zero tail of the block: the last column
  // and the last row that hold a level.
  uint8_t colExtent = 0;
  uint8_t rowExtent = 0;
  uint32_t coeff_begin = 0;  // the block's levels in H265D_CTU::coeffs
  uint32_t nCoeff = 0;       // and how many there are
};

struct ReconOp {
  ReconKind kind = ReconKind::kIntra;
  uint8_t c_idx = 0;
  uint8_t log2Size = 2;  // log2 of an intra or residual block's size
  uint8_t mode = 0;      // intra prediction mode
  int32_t x = 0;         // in samples of the component; inter blocks in luma samples
  int32_t y = 0;
  int16_t w = 0;  // inter blocks, luma samples
  int16_t h = 0;
  H265D_RESIDUAL_JOB residual;  // residual blocks
  H265D_PU_MOTION motion;       // inter blocks
};

// Where the deblocking filter looks for edges in one CTU, as bit masks over its 4x4 luma units (at most
// 16 a side), by kind: prediction block edges (index 0) and transform block edges (index 1), a coding
// block's sides counting as the latter. For the vertical edges one mask of rows for each unit column,
// for the horizontal edges one mask of columns for each unit row. Only edges on the 8x8 grid are marked.
// A block marks its left and top sides with a store each, so the edges of overlapping blocks merge.
// A CTU has at most 16 units a side, so 16 bits hold a mask, and the per-CTU clear stays small enough
// for plain vector stores.
struct EdgeMasks {
  using Mask = uint16_t;
  std::array<std::array<Mask, 16>, 2> ver{};
  std::array<std::array<Mask, 16>, 2> hor{};

  // The left and top sides of the block of w x h luma samples at (x, y) inside the CTU (positions in the
  // CTU, sizes up to 64).
  void Mark(int x, int y, int w, int h, EdgeMark mark) {
    static_assert(kEdgePu >> 1 == 0 && kEdgeTu >> 1 == 1, "a mark's kind is its second bit");
    const unsigned kind = static_cast<unsigned>(mark >> 1) & 1;
    const unsigned x4 = static_cast<unsigned>(x >> 2) & 15, y4 = static_cast<unsigned>(y >> 2) & 15;
    if ((x & 7) == 0) ver[kind][x4] |= static_cast<Mask>(Run(h) << y4);
    if ((y & 7) == 0) hor[kind][y4] |= static_cast<Mask>(Run(w) << x4);
  }
  // The units along the four sides of the block of w x h luma samples at (x, y) inside the CTU as intra
  // (kind 0) or as lying in a luma transform block with coefficients (kind 1), in a mask of rows for each
  // unit column and a mask of columns for each unit row. The two units beside a transform block edge lie
  // on the sides of their transform blocks (or of coding blocks without any), so the sides of the blocks
  // with such a fact are all that the strengths of a whole line of edges need.
  void MarkSides(int x, int y, int w, int h, unsigned kind) {
    const unsigned x4 = static_cast<unsigned>(x >> 2) & 15, y4 = static_cast<unsigned>(y >> 2) & 15;
    const uint32_t cols = Run(w) << x4, rows = Run(h) << y4;
    auto& by_col = side_col[kind & 1];
    auto& by_row = side_row[kind & 1];
    by_col[x4] |= static_cast<Mask>(rows);
    by_col[(x4 + Units(w) - 1) & 15] |= static_cast<Mask>(rows);
    by_row[y4] |= static_cast<Mask>(cols);
    by_row[(y4 + Units(h) - 1) & 15] |= static_cast<Mask>(cols);
  }
  // One clear per mask set, not in their order in memory: merged into one 256-byte clear they become a
  // string store, which costs more than these sixteen vector stores.
  void Clear() {
    ver = {};
    side_col = {};
    hor = {};
    side_row = {};
  }

  // The marked sides of intra (index 0) and coded (index 1) blocks: for each unit column a mask of its
  // rows, for each unit row a mask of its columns.
  std::array<std::array<Mask, 16>, 2> side_col{};
  std::array<std::array<Mask, 16>, 2> side_row{};

 private:
  // The units a side of n luma samples covers.
  static unsigned Units(int n) { return (static_cast<unsigned>(n) + 3) >> 2; }
  // The units a side of n luma samples covers, from bit 0.
  static uint32_t Run(int n) {
    return static_cast<uint32_t>((uint64_t{1} << ((static_cast<unsigned>(n) + 3) >> 2 & 63)) - 1);
  }
};

// The neighbouring regions of an intra block (6.4.1): whether the left, above-left and above regions are
// available, and how many samples of the below-left and above-right regions (0 when none).
struct IntraNeighbours {
  bool left = false;
  bool corner = false;
  bool above = false;
  int below_left = 0;
  int above_right = 0;
};

// The same under constrained intra prediction, unit by unit of 4x4 luma samples: whether each unit of the
// left column and of the top row (from the block's corner outwards, up to 32 each) and the corner are
// available and intra coded, how many of all these are, and the units' count and size along one side.
struct ConstrainedNeighbours {
  bool left_ok[32] = {};
  bool top_ok[32] = {};
  bool corner = false;
  int count = 0;
  int units = 0;
  int unit = 0;
};

// The sample steps of one CTU in decoding order, with what its inter blocks predict from, and the
// block edges that its deblocking looks at.
struct H265D_CTU {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  H265D_CTU() = default;
  explicit H265D_CTU(const allocator_type& alloc) : ops(alloc), coeffs(alloc) {}

  const H265D_SLICE_HEADER* header = nullptr;
  const InterRefs* refs = nullptr;
  std::pmr::vector<ReconOp> ops;
  std::pmr::vector<CoeffLevel> coeffs;  // the first coeff_count are the CTU's; kept at its size for the next
  uint32_t coeff_count = 0;
  EdgeMasks edges;
  void Clear() {
    ops.clear();
    coeff_count = 0;
    edges.Clear();
  }
};

// Carries out the sample steps of CTUs into the picture: intra prediction, scaling and inverse
// transforms, motion compensation. Each thread that reconstructs uses one of its own; the facts of the
// picture it looks up (availability, prediction modes) are those of blocks decoded before.
class CtuReconstructor {
 public:
  CtuReconstructor(const H265D_PIC_GEOMETRY& sets, const PictureState& pic, Frame& frame,
                   const H265D_KERNEL_TABLE& dsp);

  void ReconstructCtu(const H265D_CTU& ctu);

 private:
  template <int kLog2, bool kChroma>
  IntraNeighbours DeriveIntraNeighbours(int x, int y) const;
  template <int kLog2, bool kChroma>
  void GatherIntraRefs(const ReconOp& op);
  void RefineNeighboursConstrained(const ReconOp& op, ConstrainedNeighbours& out) const;
  void GatherIntraRefsConstrained(const ReconOp& op);
  void ReconstructIntraTb(const ReconOp& op, bool constrained);
  void ReconstructIntraTb4x4(const ReconOp& op);
  template <int kLog2>
  void ReconstructTbResidual(const H265D_CTU& ctu, const ReconOp& op);
  // Bypassed, transform-skipped and scaling-list blocks, out of line so that the common path stays small.
  void ResidualOtherwise(const CoeffLevel* levels, const ReconOp& op, uint8_t* dst, int stride);
  // Transforms the block in coeffs_ and adds it to the prediction at dst.
  void InverseTransform(const ReconOp& op, uint8_t* dst, int stride);
  // The prediction samples of an inter prediction unit in all three planes, from the motion parsing
  // derived, through the motion-compensation slots.
  void PredictInterPu(const H265D_CTU& ctu, const ReconOp& op);

  const H265D_PIC_GEOMETRY& sets_;
  const PictureState& pic_;
  Frame& frame_;
  const H265D_KERNEL_TABLE& dsp_;
  IntraRefs intra_refs_;
  alignas(32) int16_t coeffs_[32 * 32];
  alignas(32) int16_t pred_[2][64 * 64];
};

}  // namespace ovx_h265d

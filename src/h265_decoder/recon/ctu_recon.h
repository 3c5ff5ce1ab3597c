#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/picture/frame.h"
#include "h265_decoder/picture/picture_state.h"
#include "h265_decoder/slice/slice_header.h"

namespace ovx_h265d {

// What inter prediction needs of the reference pictures of one slice.
struct InterRefs {
  SliceRefs refs;
  std::array<std::array<const Frame*, kMaxRefIdx>, 2> frames{};
  const PictureState* collocated = nullptr;  // null when temporal vectors are off or the picture is missing
  bool no_backward_pred = false;             // no reference follows the current picture in output order
};

// One sample step of a CTU, recorded while the CTU is parsed and carried out afterwards, so that the
// samples of a CTU can be made on another thread than the one that parses the rest of the picture.
enum class ReconKind : uint8_t { kIntra, kResidual, kInter };

enum ReconFlags : uint8_t {
  kReconIntraCu = 1,       // the coding unit is intra: 4x4 luma uses the DST, scaling lists use the intra set
  kReconBypass = 2,        // cu_transquant_bypass_flag: the levels are the residual
  kReconTransformSkip = 4  // transform_skip_flag
};

struct ReconOp {
  ReconKind kind = ReconKind::kIntra;
  uint8_t c_idx = 0;
  uint8_t log2_size = 2;  // intra and residual blocks
  uint8_t mode = 0;       // intra prediction mode
  uint8_t flags = 0;      // ReconFlags of a residual block
  uint8_t qp = 0;         // the residual block's QP of its component
  uint8_t max_x = 0;      // the coded region of a residual block
  uint8_t max_y = 0;
  int32_t x = 0;  // in samples of the component; inter blocks in luma samples
  int32_t y = 0;
  int16_t w = 0;  // inter blocks, luma samples
  int16_t h = 0;
  uint32_t coeff_begin = 0;  // the residual block's levels in CtuOps::coeffs
  uint32_t coeff_count = 0;
  MvField motion;  // inter blocks
};

// The top-left corner and size of a transform or prediction block whose left and top edges the
// deblocking filter may filter (luma samples), and the kind of edge (EdgeMark). A coding block's own
// record comes first, then those of its prediction and transform blocks, which lie inside it. Eight
// bytes, so that a record is one store.
struct EdgeOp {
  int16_t x = 0;
  int16_t y = 0;
  uint8_t w = 0;  // up to 64
  uint8_t h = 0;
  uint8_t mark = kEdgeNone;
  uint8_t coding_block = 0;  // 1 on the record of a coding block itself
};
static_assert(sizeof(EdgeOp) == 8);

// The edge records of one CTU. The parser appends them one at a time, so the store is kept at its full
// size and a count says how many of its records hold edges: an append is a compare and a store, and
// growing is out of line.
class EdgeList {
 public:
  using allocator_type = std::pmr::polymorphic_allocator<>;
  EdgeList() = default;
  explicit EdgeList(const allocator_type& alloc) : store_(alloc) {}

  void push_back(const EdgeOp& e) {
    if (count_ == store_.size()) [[unlikely]]
      Grow();
    store_.data()[count_++] = e;
  }
  size_t size() const { return count_; }
  const EdgeOp& operator[](size_t i) const { return store_.data()[i]; }
  void clear() { count_ = 0; }
  void reserve(size_t n) {
    if (n > store_.size()) store_.resize(n);
  }

 private:
  void Grow();
  std::pmr::vector<EdgeOp> store_;
  size_t count_ = 0;
};

// The sample steps of one CTU in decoding order, with what its inter blocks predict from, and the
// block edges that its deblocking looks at.
struct CtuOps {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  CtuOps() = default;
  explicit CtuOps(const allocator_type& alloc) : ops(alloc), coeffs(alloc), edges(alloc) {}

  const SliceHeader* header = nullptr;
  const InterRefs* refs = nullptr;
  std::pmr::vector<ReconOp> ops;
  std::pmr::vector<CoeffLevel> coeffs;  // the first coeff_count are the CTU's; kept at its size for the next
  uint32_t coeff_count = 0;
  EdgeList edges;
  void Clear() {
    ops.clear();
    coeff_count = 0;
    edges.clear();
  }
};

// Carries out the sample steps of CTUs into the picture: intra prediction, scaling and inverse
// transforms, motion compensation. Each thread that reconstructs uses one of its own; the facts of the
// picture it looks up (availability, prediction modes) are those of blocks decoded before.
class CtuReconstructor {
 public:
  CtuReconstructor(const ActiveSets& sets, const PictureState& pic, Frame& frame, const DspTable& dsp);

  void Run(const CtuOps& ctu);

 private:
  void Intra(const ReconOp& op);
  void Residual(const CtuOps& ctu, const ReconOp& op);
  // Bypassed, transform-skipped and scaling-list blocks, out of line so that the common path stays small.
  void ResidualOtherwise(const CoeffLevel* levels, const ReconOp& op, uint8_t* dst, int stride);
  // Transforms the block in coeffs_ and adds it to the prediction at dst.
  void InverseTransform(const ReconOp& op, uint8_t* dst, int stride);
  void Inter(const CtuOps& ctu, const ReconOp& op);

  const ActiveSets& sets_;
  const PictureState& pic_;
  Frame& frame_;
  const DspTable& dsp_;
  alignas(32) int16_t coeffs_[32 * 32];
  alignas(32) int16_t pred_[2][64 * 64];
};

}  // namespace ovx_h265d

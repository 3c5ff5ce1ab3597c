#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "h265_common/cabac_contexts.h"
#include "h265_decoder/entropy/cabac.h"
#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/kernels/palette.h"
#include "h265_decoder/params/param_log.h"
#include "h265_decoder/picture/picture_state.h"
#include "h265_decoder/recon/ctu_recon.h"
#include "h265_decoder/recon/intra_pred.h"

namespace ovx_h265d {

enum class SliceResult { kOk, kCorrupt, kUnsupported };

// Where the sample steps of each parsed CTU go: carried out at once, or handed to the threads that
// reconstruct the picture's CTB rows.
class CtuSink {
 public:
  virtual ~CtuSink() = default;
  // The record that the CTU's steps are written into, cleared.
  virtual H265D_CTU& Begin(int ctb_addr_rs) = 0;
  // The CTU parsed completely; a CTU whose parsing failed never ends.
  virtual void End(int ctb_addr_rs) = 0;
};

// Decodes the slice segment data of one picture's slice segments (H.265 7.3.8) and reconstructs their
// samples before the loop filters through `sink`. One decoder serves the whole picture: it keeps the contexts that a
// dependent slice segment continues from and those that wavefront rows take over.
class SliceDecoder {
 public:
  // The motion of each decoded CTU is kept in `col_motion`, laid out for the picture by its creator,
  // for the pictures that take this one as collocated.
  SliceDecoder(const H265D_PIC_GEOMETRY& sets, PictureState& pic, H265D_COL_MOTION& col_motion, Frame& frame,
               const H265D_KERNEL_TABLE& dsp, CtuSink& sink, const ParamLog& log);

  // `data` is the RBSP of the slice segment from its first slice data byte. `slice_index` numbers the
  // independent slices of the picture for the loop filters.
  SliceResult DecodeSliceData(const H265D_SLICE_HEADER& h, uint16_t slice_index, std::span<const uint8_t> data,
                              const InterRefs& refs);

 private:
  using Ctx = ovx_h265::ContextState;

  // Entropy decoding helpers.
  [[gnu::always_inline]] int Bin(int ctx) { return cabac_.CabacDecodeBin(aucCtxState[ctx]); }
  int Bypass() { return cabac_.CabacDecodeBypass(); }
  uint32_t BypassBits(int n) { return cabac_.CabacDecodeBypassBits(n); }
  uint32_t ExpGolombBypass(int k);
  bool CabacRestartAtByte(size_t offset);

  // The context variables and palette predictor a CTU starts with (9.3.1), at a slice segment, tile or
  // wavefront row start; false when a dependent segment has nothing to continue from.
  bool CabacStartCtu(int rs, bool first, bool tile_start, bool row_start, int init_type);
  // What the next CTB row starts from, after a CTU's syntax.
  void CabacEndCtu(int rs);
  bool DecodeCodingTreeUnit(int ctb_addr_rs);
  // Keeps the motion of the 16x16 blocks of a parsed CTU for later pictures.
  void CompressMotionField(int ctb_addr_rs);
  void DecodeSaoSyntax(int rx, int ry, int ctb_addr_rs);
  bool DecodeCodingQuadtree(int x0, int y0, int log2_size, int depth);
  bool DecodeCodingUnit(int x0, int y0, int log2_size);
  bool DecodePcmSamples(int x0, int y0, int log2_size);
  // Palette coding units (screen content coding): the palette and its predictor, the index map, the
  // escapes, and the samples.
  bool PaletteCodingUnit(int x0, int y0, int log2_size);
  bool DecodePaletteEntries(std::array<uint8_t, kMaxPalettePredictor>& reused, int& size);
  void DecodePaletteEscapeVal(int log2_size, int MaxPaletteIndex);
  bool DecodePaletteIndexMap(int log2_size, int max_index, int num_indices, bool final_copy);
  int DecodePaletteRun(bool copy_above, int idc, int max_run);
  uint32_t TruncatedBinary(uint32_t c_max);
  uint32_t RiceBypass(int rice, uint32_t limit);
  void InitPalettePredictor();
  void CountCu(int base, int log2_size) { ++pic_.cu_count[static_cast<size_t>(base + log2_size - 3)]; }
  // The luma modes of the unit's `parts` prediction blocks and its chroma mode. The modes of four parts
  // go into their block records; the one of a single part is returned for its unit's records.
  int DeriveIntraLumaMode(int x0, int y0, int log2_size, int parts);
  // A transform tree of 8x8 or more (coding blocks are never smaller); its 4x4 leaves are taken by
  // the 8x8 level itself. `parent_cbf` holds the parent's cbf_cb in bit 0 and its cbf_cr in bit 1.
  bool DecodeTransformTree(int x0, int y0, int log2_size, int depth, int parent_cbf);
  // A transform unit: its luma block at (x0, y0), and for a 4x4 one the 8x8 block (xBase, yBase) of its
  // group of four, whose last (blkIdx 3) carries the group's chroma blocks.
  struct H265D_TU {
    int x0, y0;
    int xBase, yBase;
    int log2TrafoSize;
    int trafoDepth;
    int blkIdx;
    bool cbf_luma, cbf_cb, cbf_cr;
  };
  bool DecodeTransformUnit(const H265D_TU& tu);
  bool DecodeCuQpDeltaAbs();
  void ResidualBlock(int c_idx, int x, int y, int log2_size, bool coded);
  void ResidualCoding(int log2_size, int c_idx, int scan_idx);
  template <int kLog2Size, bool kChroma>
  void DecodeResidualCoding(int scan_idx);

  // Inter prediction units: syntax, merge and AMVP candidates, temporal vectors, motion compensation.
  bool InterCodingUnit(int x0, int y0, int log2_size, bool skip);
  // A prediction block: its place and size, which partition of its coding block it is and how that
  // block is split. The coding block itself is cu_.
  struct H265D_PU {
    int x, y, w, h;
    int part_idx;
    int part_mode;
  };
  bool DecodePredictionUnit(const H265D_PU& pu, bool skip, bool& merge);
  // Merge candidate `merge_idx` of the unit, before the rules that keep small units to one list.
  H265D_PU_MOTION DeriveMergeMotion(const H265D_PU& pu, int merge_idx);
  // The same for the block at (x, y) of w x h that the merge list is built for: the unit itself, or its
  // 8x8 coding unit when the parallel merge level makes the coding unit share one list.
  H265D_PU_MOTION BuildMergeCandidate(int x, int y, int w, int h, int part_idx, int part_mode, int merge_idx);
  Mv DeriveAmvpPredictor(int x, int y, int w, int h, int list, int ref_idx, int mvp_flag);
  // Whether an 8x8 bi-predicted unit with motion `m` predicts from list 0 only.
  bool DropsSecondList8x8(const H265D_PU_MOTION& m) const;
  bool DeriveTemporalMvp(int x, int y, int w, int h, int list, int ref_idx, Mv& mv) const;
  bool DeriveCollocatedMv(int x, int y, int list, int ref_idx, Mv& mv) const;
  // The two neighbours of a prediction block that may follow it in decoding order: A0 below left of the
  // block of height h at (x, y), B0 above right of the block of width w.
  enum class LateNeighbour : uint8_t { kBelowLeft, kAboveRight };
  // Whether such a neighbour is available (6.4.2), its prediction mode left aside.
  template <LateNeighbour kNeighbour>
  bool PredBlockAvailable(int x, int y, int w, int h) const;
  // The motion record of the below-left neighbour (A0) of the block of height h at (x, y), or of the
  // above-right one (B0) of the block of width w, if it is available and inter predicted, else null.
  const H265D_PU_MOTION* BelowLeftMotion(int x, int y, int h) const;
  const H265D_PU_MOTION* AboveRightMotion(int x, int y, int w) const;
  // The same for a neighbour left of or above the block's own rows and columns (A1, B1, B2), which
  // inside the CTU always comes before the block: `available` is what its CTB says (LeftAvailable,
  // UpAvailable, UpLeftAvailable of the block's corner).
  const H265D_PU_MOTION* EarlierNeighbourMotion(int x_n, int y_n, bool available) const;
  void MotionCompensate(int x, int y, int w, int h, const H265D_PU_MOTION& m) {
    ReconOp& op = ops_->ops.emplace_back();
    op.kind = ReconKind::kInter;
    op.x = x;
    op.y = y;
    op.w = static_cast<int16_t>(w);
    op.h = static_cast<int16_t>(h);
    op.motion = m;
  }
  int32_t RefPoc(int list, int ref_idx) const {
    return refs_->refs.list[static_cast<size_t>(list)][static_cast<size_t>(ref_idx)].poc;
  }
  bool RefLong(int list, int ref_idx) const {
    return refs_->refs.list[static_cast<size_t>(list)][static_cast<size_t>(ref_idx)].long_term;
  }

  // Prediction and reconstruction.
  bool Available(int x_cur, int y_cur, int x_n, int y_n) const {
    return NeighbourAvailable(sets_, pic_, x_cur, y_cur, x_n, y_n);
  }
  // The left and upper neighbours of a block's top-left corner come before it in z-scan order: inside
  // the CTU they are available, outside it their CTB decides.
  bool LeftAvailable(int x0) const { return ((x0 & ctb_mask_) != 0) | ctb_near_[3]; }
  bool UpAvailable(int y0) const { return ((y0 & ctb_mask_) != 0) | ctb_near_[1]; }
  bool UpLeftAvailable(int x0, int y0) const {
    // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): 0, 1, 3 or 4
    return ctb_near_[static_cast<size_t>(((y0 & ctb_mask_) != 0 ? 3 : 0) + ((x0 & ctb_mask_) != 0 ? 1 : 0))];
  }
  // The CTU neighbourhood: fills ctb_near_ for the CTU at (rx, ry), CTB units; the CTU itself counts as
  // available.
  void SetupCtuNeighbours(int rx, int ry);
  void PredictIntraBlock(int c_idx, int x, int y, int log2_size, int mode) {
    ReconOp& op = ops_->ops.emplace_back();
    op.kind = ReconKind::kIntra;
    op.c_idx = static_cast<uint8_t>(c_idx);
    op.log2Size = static_cast<uint8_t>(log2_size);
    op.mode = static_cast<uint8_t>(mode);
    op.x = x;
    op.y = y;
  }
  // Most units keep the QP of the one before, and with it the chroma QPs.
  void SetQp(int qp_y) {
    qp_y_ = qp_y;
    if (qp_y != qp_chroma_of_) DeriveCuQps(qp_y);
  }
  // QpY of the coding unit (8.6.1): the prediction of its quantization group plus the delta, wrapping.
  void DeriveQpY(int cu_qp_delta_val);
  // The chroma QPs of the units from their QpY.
  void DeriveCuQps(int qp_y);
  // Writes qp_y_ into the block records of the coding unit at (x0, y0).
  void SetBlocksQp(int x0, int y0, int size);
  // qPY_PRED of the quantization group at (x0, y0), which starts with no delta coded.
  void DeriveQpPred(int x0, int y0);

  // Loop-filter bookkeeping: the left and top edges, on the 8x8 grid, of a coding, prediction or transform
  // block, which the CTU's deblocking (DeblockBsCtu) derives strengths for once the CTU is parsed.
  void DeblockBsBlock(int x0, int y0, int w, int h, EdgeMark mark) {
    if (ctu_deblocking_off_) return;
    ops_->edges.Mark(x0 & ctb_mask_, y0 & ctb_mask_, w, h, mark);
  }
  // The interior edges of an inter coding unit's partitions: the left and top edges of each prediction
  // block after its first, marked as it is parsed. The coding unit's own sides are DeblockBsBlock's.
  void DeblockBsInterBlock(const H265D_PU& pu) { DeblockBsBlock(pu.x, pu.y, pu.w, pu.h, kEdgePu); }
  // The same for the sides of blocks that set an edge's strength: intra (kind 0) or transform blocks with
  // luma coefficients (1).
  void MarkEdgeSides(int x0, int y0, int w, int h, unsigned kind) {
    if (ctu_deblocking_off_) return;
    ops_->edges.MarkSides(x0 & ctb_mask_, y0 & ctb_mask_, w, h, kind);
  }

  BlockInfo& Block(int x, int y) { return pic_.blocks[static_cast<size_t>(y >> 2) * stride4_ + (x >> 2)]; }
  const BlockInfo& Block(int x, int y) const { return pic_.blocks[static_cast<size_t>(y >> 2) * stride4_ + (x >> 2)]; }
  int CtbAddrOf(int x, int y) const {
    return (y >> log2_ctb_) * static_cast<int>(sps_.pic_width_in_ctbs) + (x >> log2_ctb_);
  }

  const H265D_PIC_GEOMETRY& sets_;
  const H265D_SPS& sps_;
  const H265D_PPS& pps_;
  PictureState& pic_;
  H265D_COL_MOTION& col_motion_;
  Frame& frame_;
  const H265D_KERNEL_TABLE& dsp_;  // palette samples are written as the unit is parsed
  CtuSink& sink_;
  ParamLog log_;
  H265D_CTU* ops_ = nullptr;  // the steps of the CTU being parsed
  const H265D_SLICE_HEADER* h_ = nullptr;
  const InterRefs* refs_ = nullptr;
  uint16_t slice_index_ = 0;
  std::span<const uint8_t> data_;
  size_t engine_base_ = 0;  // offset of the engine's data within data_
  H265D_CABAC cabac_;
  std::array<Ctx, ovx_h265::kNumContexts> aucCtxState{};
  std::array<Ctx, ovx_h265::kNumContexts> wpp_ctx_{};
  std::array<Ctx, ovx_h265::kNumContexts> dependent_ctx_{};
  bool dependent_ctx_valid_ = false;

  // The palette predictor follows the contexts: initialised, taken over and carried on with them.
  struct PalettePredictor {
    int size = 0;
    std::array<std::array<uint8_t, kMaxPalettePredictor>, 3> entries{};
  };
  PalettePredictor palette_;
  // The copy taken for the next CTB row with the wavefront store.
  int SavedPredictorPaletteSize = 0;
  std::array<std::array<uint8_t, kMaxPalettePredictor>, 3> SavedPredictorPaletteEntries{};
  PalettePredictor dependent_palette_;
  PaletteBlock palette_block_;
  std::array<uint8_t, kMaxPaletteIndices> palette_idc_{};
  std::array<uint8_t, kPaletteStride * kPaletteStride> palette_copy_{};

  int width_ = 0;
  int height_ = 0;
  size_t stride4_ = 0;  // the rows of the picture's 4x4 records (sets_.width4)
  int log2_ctb_ = 0;
  int min_cb_log2_ = 0;
  int min_tb_log2_ = 0;
  int max_tb_log2_ = 0;
  int log2_min_cu_qp_delta_ = 0;
  int iCtbAddrRs = 0;
  bool ctu_deblocking_off_ = false;  // deblocking is off in the CTU being parsed: no edges to mark
  // The CTU being parsed (CTB units), and which of the CTBs around it are available to it, by
  // (dy + 1) * 3 + dx + 1: only the left one and the three above can be (and the CTU itself is).
  int ctb_col_ = 0;
  int ctb_row_ = 0;
  int ctb_mask_ = 0;
  std::array<bool, 9> ctb_near_{};
  // Merged vectors are rounded to whole samples: the slice has use_integer_mv_flag or a list names
  // the current picture.
  bool floor_merged_mv_ = false;
  bool mvd_corrupt_ = false;  // a motion vector difference of the unit being parsed is out of range
  // A coefficient level of the transform unit being parsed outside -32768..32767: the value, else 0.
  int bad_level_ = 0;
  // The slice's reference pictures as motion records name them: by reference index + 1 the picture
  // slot (H265D_PU_MOTION::ref_pic), entry 0 the -1 of an unused list; and the number of entries of each list.
  std::array<std::array<int8_t, kMaxRefIdx + 1>, 2> ref_pic_{};
  std::array<int, 2> ref_count_{};
  bool two_versions_ = false;  // TwoVersionsOfCurrDecPicFlag: see KeepsList0Only8x8

  // The coding unit being parsed.
  struct H265D_CU {
    int x0 = 0;
    int y0 = 0;
    int log2CbSize = 3;
    bool cu_transquant_bypass_flag = false;
    bool intra = true;  // CuPredMode is MODE_INTRA: intra prediction, PCM or palette
    bool IntraSplitFlag = false;
    bool interSplitFlag = false;
    int MaxTrafoDepth = 0;
    std::array<int, 4> IntraPredModeY{};
    int IntraPredModeC = 0;
  };
  H265D_CU cu_;
  bool iIsCuQpDeltaCoded = false;
  int iCuQpDeltaVal = 0;
  int qp_y_pred_ = 26;
  int qp_y_prev_ = 26;
  // Whether the segment's first quantization group predicts from SliceQpY: an independent segment's does,
  // a dependent one's carries on from the segment before it.
  bool iResetQpPrev = true;
  int qp_y_ = 26;
  int iCtDepth = 0;  // CtDepth of the coding unit being parsed
  int qp_cb_ = 26;
  int qp_cr_ = 26;
  int qp_chroma_of_ = -1;  // the QpY that qp_cb_ and qp_cr_ hold the chroma QPs of, -1 at a slice start

  int coeff_max_x_ = 0;
  int coeff_max_y_ = 0;
  bool transform_skip_ = false;
  // Residual coding's picture-wide choices, resolved once: the largest block with a transform_skip_flag
  // (none: -1) and whether sign data hiding is on.
  const int transform_skip_max_log2_ =
      pps_.transform_skip_enabled_flag ? static_cast<int>(pps_.log2_max_transform_skip_block_size_minus2) + 2 : -1;
  const bool sign_hiding_ = pps_.sign_data_hiding_enabled_flag != 0;
};

}  // namespace ovx_h265d

#pragma once
// Codes the macroblock rows of one slice context into one or more slices: for every macroblock the
// neighbours, the mode decision, the residual coding with reconstruction and the writing.
#include <cstdint>
#include <utility>

#include "h264_encoder/analysis/macroblock.h"
#include "h264_encoder/encoder_context.h"
#include "h264_encoder/entropy/cabac_engine.h"
#include "h264_encoder/rate/rate_control.h"

namespace ovx_h264e {

class SliceCoder {
 public:
  SliceCoder(Encoder& enc, SliceContext& ctx);
  // Codes rows [ctx.first_row, ctx.end_row) and finishes the context's NAL units.
  void EncodeSlices();

 private:
  // Slice layer.
  // Codes the band's macroblocks into one or more slices and leaves the last slice open.
  void CodeSlices(int first_mb, int end_mb, bool prefix);
  // After a first attempt of screen content: whether the band is to be coded again, at the coarser QP
  // this leaves in the context and its rate-control record (restored to `saved_rc` first).
  bool RecodeAtCoarserQp(const RateControlState& saved_rc);
  void StartSlice(int first_mb, bool prefix);
  void ResetMbNeighbours(int first_mb, int qp);
  void EndSlice(int current_mb);
  void WriteSliceHeader(int first_mb);
  void WriteRefPicListModification();
  void WriteDecRefPicMarking();
  bool SliceFull() const;
  bool OverSliceLimit() const;

  // Macroblock context.
  void LoadMacroblock(int mbx, int mby, int qp);
  void LoadNeighbours();
  void LoadIntraNeighbours();
  void StoreMacroblock();
  // At a row's end: the search vectors of the row just coded become those of the row above.
  void SwapRowBuffers() { std::swap(ctx_.search_mv[0], ctx_.search_mv[1]); }

  // Mode decision (analysis/), then the coding of the decision. AnalyseMbP returns 0 when intra won, else 1
  // (inter or P skip, whose prediction is then in the reconstruction buffer).
  void AnalyseMacroblock();
  void AnalyseMbIntra();
  int AnalyseMbP();
  void CommitMbDecision(int result);
  void EncodeMb();
  // Whether the macroblock, predicted from reference 0 with the P skip vector, would code no level;
  // leaves that prediction in the reconstruction buffer (outside skip mode).
  bool ProbeSkip();
  void CodeSkip(bool predict);
  void FinishInterDecision(int cost16);
  void EncodeInterMb();

  // Intra decision: the best intra cost, or 0x7FFFFFFF when intra cannot compete with `budget`; leaves
  // the chosen type in intra_type_ and the state of its search in place for EncodeIntraMb.
  int DecideIntraMb(int budget);
  int DecideIntra16x16(int* mode);
  int DecideIntra4x4Block(int blk_raster, int* mode);
  int DecideIntra8x8Block(int b, IntraEdge8x8* edge, int* mode);
  int DecideChromaIntra();
  void CommitIntraDecision();
  void EncodeIntraMb();
  int MbAvailability() const;
  int Block4x4Availability(int bx, int by) const;
  int Block8x8Availability(int b) const;
  static int Intra8Variant(int mode, int mask);
  int PredictedIntra8Mode(int b) const;
  void EncodeI8x8Block(int b);
  int Intra16Variant(int mode) const;
  int ChromaVariant(int mode) const;
  int Intra4Variant(int mode, int bx, int by) const;
  int PredictIntraNxNMode(int blk_raster) const;
  void PrepareTopRight(int bx, int by);

  // Motion search (analysis/).
  void SetMbSearchRange();
  MotionVector ClampToOuter(MotionVector mv) const;
  MotionVector PredictMv(int ref) const;
  void PredictMvPartition(McPartition& r) const;
  void PredictSkipMv();
  // The 16x16 search over the active references from `mvp0`, the predictor of reference 0: the best
  // total cost (SAD, vector cost and reference cost); the result is in rec16_.
  int SearchInter16x16(MotionVector mvp0);
  void SetPartitionRefPlanes(McPartition& r, int ref) const;
  int VectorCost(const McPartition& r, int x, int y) const;
  int BuildMvCandidates(int ref, MotionVector mvp, MotionVector list[8]) const;
  void SearchIntegerPel(McPartition& r, int count, const MotionVector* list) const;
  void RefineSubPel(McPartition& r) const;
  void RefineHalfPel(McPartition& r, int iterations) const;
  void RefineQuarterPel(McPartition& r) const;
  // The reference block at a quarter-sample vector: in the plane, or averaged into `scratch` (stride 32).
  const uint8_t* GetSearchRefBlock(const McPartition& r, MotionVector mv, uint8_t* scratch, int* stride) const;
  void McLumaPartition(const FrameRecord& ref, MotionVector mv, uint8_t* dst, int dst_stride, int w, int h) const;
  void McMb();
  void PredictInterWith(const FrameRecord& ref, MotionVector mv);
  void PredictChroma(const FrameRecord& ref, MotionVector mv);

  // Residual coding with reconstruction (residual/).
  void EncodeI16x16Residual();
  void EncodeI4x4Block(int blk_raster, int mode);
  void EncodeInterLuma4x4Decimated();
  void EncodeInterLuma8x8Decimated();
  int Transform8x8Inc() const;
  void EncodeChromaResidual(bool intra);
  void QuantLuma4x4(int16_t dct[16], int16_t levels[16], bool intra);

  // Writing (entropy/).
  void WriteMacroblock() { enc_.pps.cabac ? CabacWriteMb() : WriteMbCavlc(); }
  void WriteMbCavlc();
  void WriteIntraNxNMbCavlc();
  void WriteQpDeltaCavlc();
  void WriteLumaResidualCavlc();
  void WriteChromaResidualCavlc();
  void CabacWriteMb();
  void CabacWriteSkipFlag(bool skip);
  void CabacWriteMbTypeIntra(bool p_slice);
  void CabacWriteChromaPredMode();
  void CabacWriteIntraNxN();
  void CabacWriteCbpLuma();
  void CabacWriteCbpChroma();
  void CabacWriteQpDelta(int delta);
  void CabacWriteMvd(int comp, int value);
  void CabacWriteRefIdx();
  int CabacCodedBlockFlagCtx(int ctxBlockCat, int blk) const;
  void CabacWriteResidualBlock(int ctxBlockCat, int blk, const int16_t* levels);
  void CabacWriteResidual();
  void CabacWriteChromaResidual();
  void CabacWriteBlock8x8(const int16_t* levels);
  size_t SliceBytes() const;
  void WriteSkipRun();
  int NeighbourCountLuma(int blk_raster) const;
  int NeighbourCountChroma(int plane, int blk) const;

  Encoder& enc_;
  SliceContext& ctx_;
  const DspFunctionTable& dsp_;
  FrameRecord* cur_;
  MacroblockCache mb_;
  MacroblockCache store8_;  // the state an intra 8x8 search left, while the 4x4 search runs
  int intra_type_ = -1;
  McPartition rec16_;
  bool p_slice_ = false;
  int slice_in_picture_ = 0;
  int skip_run_ = 0;
  int last_qp_ = 26;  // QP of the previous macroblock of the slice, for mb_qp_delta
  int mbs_in_slice_ = 0;
  uint16_t slice_id_ = 0;
  int slice_first_mb_ = 0;
  CabacEngine cabac_engine_;
  CabacEngine* cabac_ = &cabac_engine_;
  CabacEngine saved_cabac_;
  bool prev_dqp_nonzero_ = false;
};

// A prefix NAL unit after its header byte (H.264 Annex G): the SVC header extension of the base layer with
// the picture's temporal_id, then the prefix body and the trailing bits.
void WritePrefixNal(BitWriter& bw, bool idr, int temporal_id, int nal_ref_idc);

// mb_qp_delta carries a QP change modulo 52 within -26..25, so that any change, however large, gives
// the decoder the encoder's QP exactly.
constexpr int WrapQpDelta(int delta) { return delta < -26 ? delta + 52 : (delta > 25 ? delta - 52 : delta); }

// te(v) length of reference index `index` when the largest index is `range`.
int RefIdxBits(int range, int index);

// The slice number that tags macroblocks of context `ctx_index`'s slice `n`, unique within the picture.
inline uint16_t SliceTag(int ctx_index, int n) {
  return static_cast<uint16_t>(ctx_index * kMaxSlicesPerPicture + n + 1);
}

}  // namespace ovx_h264e

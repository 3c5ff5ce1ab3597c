#pragma once
// The inner parts of the CTU syntax writer, shared by its files: the symbols a CTU becomes, the builder that
// lists them (its coding-tree and SAO, transform-tree and residual, and palette parts each in a file of its own)
// and the binarisations the symbol coder shares with the palette syntax.
#include <cstdint>

#include "h265_common/scan_tables.h"
#include "h265_encoder/bitstream/ctu_syntax.h"

namespace ovx_h265e::ctu_syntax_internal {

// Symbol ids.
enum SymbolId : uint16_t {
  kSymSaoMergeLeft = 1,
  kSymSaoMergeUp = 2,
  kSymSaoTypeLuma = 3,
  kSymSaoTypeChroma = 4,
  kSymSaoBandPosition = 5,
  kSymSaoOffsetAbs = 6,
  kSymSaoOffsetSign = 7,
  kSymSaoEoClassLuma = 8,
  kSymSaoEoClassChroma = 9,
  kSymEndOfSliceSegment = 10,
  kSymSplitCu = 11,
  kSymEndOne = 12,
  kSymCuSkip = 13,
  kSymCuQpDeltaAbs = 14,
  kSymCuQpDeltaSign = 15,
  kSymPredMode = 16,
  kSymPartMode = 17,
  kSymPrevIntraLumaPred = 19,
  kSymMpmIdx = 20,
  kSymRemIntraLumaPred = 21,
  kSymIntraChromaPredMode = 22,
  kSymMergeFlag = 23,
  kSymMergeIdx = 24,
  kSymInterPredIdc = 25,
  kSymRefIdx = 26,
  kSymMvdGreater0 = 28,
  kSymMvdGreater1 = 29,
  kSymMvdMinus2 = 30,
  kSymMvdSign = 31,
  kSymMvpFlag = 32,
  kSymRqtRootCbf = 34,
  kSymSplitTransform = 35,
  kSymCbfLuma = 36,
  kSymCbfChroma = 37,
  kSymLastXPrefix = 40,
  kSymLastYPrefix = 41,
  kSymLastXSuffix = 42,
  kSymLastYSuffix = 43,
  kSymCodedSubBlock = 44,
  kSymSigCoeff = 45,
  kSymGreater1 = 46,
  kSymGreater2 = 47,
  kSymAbsLevelRemaining = 48,
  kSymCoeffSign = 49,
  kSymPaletteMode = 50,
  kSymExpGolomb0 = 51,  // palette_predictor_run, num_signalled_palette_entries
  kSymPaletteEntry = 52,
  kSymPaletteEscapePresent = 53,
  kSymPaletteIndices = 54,  // num_palette_indices_minus1: Rice parameter in usParam1
  kSymPaletteIdc = 55,      // truncated binary, cMax in usParam1
  kSymCopyAboveFinalRun = 56,
  kSymPaletteTranspose = 57,
  kSymPaletteRun = 58,  // usParam1 the largest run, usParam2 1 after a copy-above flag, usParam3 the idc
  kSymCopyAbove = 59,
  kSymPaletteEscape = 60,
  kSymTransformSkipLuma = 61,
  kSymTransformSkipChroma = 62,
};

inline constexpr uint8_t kChromaDerived = 36;
// sig_coeff_flag contexts of a 4x4 block by position (H.265 Table 9-50, ctxIdxMap).
inline constexpr uint8_t kCtxIdxMap[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
// Smallest last-position value of each prefix.
inline constexpr uint8_t kMinInGroup[10] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24};

inline int GroupIdx(int pos) {
  int g = 0;
  while (g < 9 && kMinInGroup[g + 1] <= pos) ++g;
  return g;
}

// Appends symbols, remembering an overflow.
class Builder {
 public:
  Builder(const H265E_CTU_SLICE_FACTS& facts, const H265E_LCU_MAP_VIEW& view, H265E_CTU_SYNTAX_STATE& state, int lcu_x,
          int lcu_y)
      : f_(facts), cu_(*view.pstCuData), view_(view), st_(state), lcu_px_(lcu_x * 64), lcu_py_(lcu_y * 64) {}
  void Cu(uint16_t id, uint32_t value, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0, uint16_t coded = 1);
  void Sao(uint16_t id, uint32_t value);
  bool failed() const { return failed_; }
  // end_of_slice_segment_flag, and at a wavefront row's end end_of_subset_one_bit with the alignment.
  void EncodeCtuEnd(int lcu_x, int lcu_y);
  // coding_quadtree() from the CTU down.
  void EncodeCodingQuadtree(int z, int depth);

 private:
  void EncodeCodingUnit(int z, int depth);
  // palette_coding() (H.265 7.3.8.13): predictor reuse, new entries, the index runs and the escapes.
  void EncodePaletteCoding(const H265E_PALETTE_CU& p, int log2);
  // The intra modes or the inter PUs of a CU; true for a merged 2Nx2N inter CU.
  bool EncodePredictionUnits(int z, int depth, int part, bool intra);
  // split_transform_flag where it is coded; otherwise the split it is inferred to be.
  bool EncodeSplitTransformFlag(int z, int log2, int depth, int max_depth, bool intra_split, bool inter_split);
  void MergeIdx(int z);
  void EncodeIntraLumaModes(int z, int depth, int parts);
  // The PUs of an inter CU; true for a merged 2Nx2N CU (which has no rqt_root_cbf).
  bool EncodeInterPredictionUnits(int z, int depth, int part);
  void Mvd(int32_t x, int32_t y);
  bool RefIsCurrentPicture(int list, int ref_idx) const;
  // transform_tree() of a CU. z is the node's first unit, base the first unit of its parent 8x8 for 4x4 leaves.
  void EncodeTransformTree(int z, int z_base, int log2, int depth, int blk, int max_depth, bool intra, bool intra_split,
                           int part, int parent_chroma, int cu_depth);
  void EncodeCuQpDelta(int d);
  // The coefficients of the transform block whose first unit is z: luma from z * 16, chroma from z * 4.
  const int16_t* Coeffs(int z, int c) const { return cu_.coeff[c] + (c == 0 ? z * 16 : z * 4); }
  int ScanIdx(int z, int log2, int c, bool intra) const;
  static ovx_h265::ScanPos SubBlockPos(int log2, int scan, int i);
  // residual_coding() of one transform block (H.265 7.3.8.11).
  void EncodeResidualCoding(int z, int log2, int c, bool intra);
  static int SigCtx(int xc, int yc, int log2, int c, int scan, int prev_csbf, int sub_block_nonzero);
  void EncodeLastPosition(int x, int y, int log2, int c);

  const H265E_CTU_SLICE_FACTS& f_;
  const CuData& cu_;
  const H265E_LCU_MAP_VIEW& view_;
  H265E_CTU_SYNTAX_STATE& st_;
  int lcu_px_;
  int lcu_py_;
  int cu_z_ = 0;
  bool failed_ = false;
};

void EncodeSaoParams(const H265E_CTU_SLICE_FACTS& f, const SaoLcuDecision& sao, int lcu_x, int lcu_y, Builder& b);

// Truncated binary code of v among c_max + 1 values.
void TruncatedBinaryBypass(uint32_t v, uint32_t c_max, H265E_CABAC* coder, H265E_SUBSTREAM* out);
// palette_run_prefix and palette_run_suffix of a run of run + 1 positions (H.265 9.3.3.14).
void PaletteRun(uint32_t run, uint32_t max_run, bool copy, uint32_t idc, uint8_t* ctx, H265E_CABAC* coder,
                H265E_SUBSTREAM* out);

}  // namespace ovx_h265e::ctu_syntax_internal

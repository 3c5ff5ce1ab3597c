#pragma once
// Bit estimators of the syntax elements the mode decisions price: the CU header of intra, inter and palette
// CUs, the transform tree, the residual blocks and the SAO parameters. Each adds its cost to the counter of
// an RdCabacState and advances the contexts it uses, as the CABAC coder would.
#include <cstdint>
#include <span>

#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/records/rd_cabac_state.h"
#include "h265_encoder/records/sao_params.h"

namespace ovx_h265e {

// ---- Intra, split and palette syntax ----------------------------------------------------------------------

// The number (0..2) of the left and above neighbours of unit z that are available and deeper than `depth`.
int SplitFlagContext(const LcuAnalysis& lcu, int z, int depth);
// Prices split_cu_flag of a depth's best record (`cu` null or depth 3: nothing), adds the whole bits to its
// rate and header bits and updates its RD cost.
void AddSplitFlagCost(CuRecord* cu, int depth, RdCabacState& st);
// Skip flag (not in I slices), pred_mode_flag and part_mode for PU 0, then the luma mode bits of PU `pu`
// (all PUs when `pu` is negative); for `chroma` the chroma mode instead.
void IntraCuHeaderBits(CuRecord& cu, int pu, int trafo_depth, bool chroma, RdCabacState& st);
void IntraLumaModeBits(const CuRecord& cu, int pu, bool all, RdCabacState& st);
// split_transform_flag, cbf_cb/cbf_cr (chroma) and cbf_luma of the transform node `unit` at `trafo_depth`.
void TransformFlagBits(const CuRecord& cu, int unit, int trafo_depth, bool chroma, RdCabacState& st);
// The residual of the leaves below node `unit` at `trafo_depth`, for component 0 (luma) or Cb and Cr.
void ResidualBitsOfTu(const CuRecord& cu, int unit, int trafo_depth, int component, RdCabacState& st);
// The rate of an intra CU including its residual (luma of PU `pu`, or the chroma of the CU); writes the
// record's header and coefficient bits.
uint32_t IntraCuBits(CuRecord& cu, int pu, bool chroma, RdCabacState& st);

// A palette CU's syntax, in coding order, as the palette evaluation lays it out.
struct PaletteRun {
  uint8_t copy_above = 0;
  uint8_t type_coded = 1;  // whether the stream carries this run's copy-above flag
  uint16_t run = 0;
  uint16_t max_run = 0;
  uint16_t prev_index = 0;  // the coded index before the run (for the run contexts)
};
// One coded palette index as a truncated binary code: the value after the standard's adjustment by the
// previous index, and the number of values it is chosen from.
struct PaletteIndexCode {
  uint16_t value = 0;
  uint16_t range = 1;
};
struct PaletteSyntax {
  std::span<const uint16_t> predictor_runs;  // palette_predictor_run values
  int num_signalled = 0;
  bool signalled_coded = true;                // false once 63 entries are reused: no count and no new entries follow
  int palette_size = 0;                       // current palette size (reused + signalled)
  int max_palette_index = 0;                  // palette size - 1 + escape
  std::span<const PaletteIndexCode> indices;  // in scan order
  std::span<const PaletteRun> runs;
  bool final_copy = false;  // the last run copies the row above
  bool transpose = false;
  std::span<const uint16_t> escape_values;  // luma of every escape sample, chroma of those at even x and y
};
uint32_t PaletteSyntaxBits(const PaletteSyntax& syntax, RdCabacState& st);
void PaletteRunBits(int run, bool copy_above, int prev_index, int max_run, RdCabacState& st);
// Rate of a palette CU of 8, 16 or 32 samples (0 for any other CU).
uint32_t PaletteCuBits(CuRecord& cu, const PaletteSyntax& syntax, RdCabacState& st);

// ---- SAO ---------------------------------------------------------------------------------------------------

void SaoMergeBits(int bin, RdCabacState& st);
// The SAO offset syntax of one component (0 Y, 1 Cb, 2 Cr), advancing the type context; for an edge class of
// Y or Cb, iBandPos of the component becomes the class.
void SaoParamBits(SaoLcuParam& param, int component, RdCabacState& st);
// The whole bits of that syntax from the state's fraction, without changing the state.
uint32_t SaoParamBitsFast(SaoLcuParam& param, int component, const RdCabacState& st);

// ---- Inter CU, transform tree and residual ----------------------------------------------------------------

uint32_t EstimateInterCuBits(RdCabacState& st, CuRecord& cu);
uint32_t EstimateCuBitsNoResidual(RdCabacState& st, const CuRecord& cu);
void EstimateSkipFlag(RdCabacState& st, const CuRecord& cu);
void EstimatePartMode(RdCabacState& st, const CuRecord& cu);
void EstimatePuInfo(RdCabacState& st, const CuRecord& cu);
void EstimateMergeIdx(RdCabacState& st, const CuRecord& cu, int pu);
void EstimateMvd(RdCabacState& st, const CuRecord& cu, int pu, int list);
// Truncated unary of v up to `largest`: the first bin on `context`, the further ones on context + distance.
void EstimateUnaryMaxSymbol(int value, int context, int distance, int largest, RdCabacState& st);
void EstimateExpGolombBins(uint32_t value, int k, RdCabacState& st);

void EstimateTransformTree(RdCabacState& st, CuRecord& cu, int unit, int trafo_depth, uint8_t* qp_delta_pending);
int QuadtreeTuLog2MinSizeInCu(const CuRecord& cu);
// residual_coding of one block of width n (4 to 32); component 0 luma, anything else chroma.
void EstimateResidualCoding(const CuRecord& cu, const int16_t* coeff, int unit, int n, int component, RdCabacState& st);

}  // namespace ovx_h265e

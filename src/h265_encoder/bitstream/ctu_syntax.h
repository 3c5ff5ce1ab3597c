#pragma once
// The CTU syntax writer: turns the decisions of one LCU (its CU data view and SAO parameters) into symbol
// lists, then codes the lists with the row's CABAC coder into its substream. The neighbour state that the
// contexts of split_cu_flag and cu_skip_flag depend on runs along a row (the left column) and across rows
// (one line per LCU column, written by a row before the row below reads it at the same column).
#include <array>
#include <cstdint>
#include <memory>

#include "h265_encoder/bitstream/cabac.h"
#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/records/param_sets.h"
#include "h265_encoder/records/sao_params.h"

namespace ovx_h265e {

// One syntax element with what its coding needs.
struct H265E_SYMBOL {
  uint16_t usCoded = 1;  // 0: an inferred split flag that only carries neighbour state
  uint16_t usId = 0;
  uint16_t usValue = 0;
  uint16_t usParam1 = 0;
  uint16_t usParam2 = 0;
  uint16_t usParam3 = 0;
};

inline constexpr int kMaxSaoSymbols = 36;
inline constexpr int kMaxCuSymbols = 65535;

// The depth and skip flag of the CUs along an LCU's top edge, one per 4x4 column (the line buffer).
struct H265E_CTU_LINE_STATE {
  uint8_t aucDepth[16] = {};
  uint8_t aucSkip[16] = {};
};

// What the writer needs of the picture, slice and parameter sets.
struct H265E_CTU_SLICE_FACTS {
  int32_t iPicWidth = 0;  // luma samples, a multiple of 8
  int32_t iPicHeight = 0;
  uint8_t ucSliceType = H265E_SLICE_P;
  uint8_t bSaoLuma = 0;
  uint8_t bSaoChroma = 0;
  uint8_t bWpp = 0;
  uint8_t bCuQpDelta = 1;
  uint8_t ucLog2QgSize = 6;  // 64 >> diff_cu_qp_delta_depth
  uint8_t bTransformSkip = 0;
  uint8_t ucLog2MaxTsSize = 2;  // 4 with the range extension (16x16), else 2
  uint8_t bSignHiding = 0;
  uint8_t bPalette = 1;
  uint8_t ucMaxTrDepthInter = 1;
  uint8_t ucMaxTrDepthIntra = 0;
  uint32_t uiMaxNumMergeCand = 5;
  uint32_t auiNumRefIdx[2] = {1, 0};
  // Per list, bit i: entry i is the current picture (intra block copy), whose vector differences are coded in
  // whole samples.
  uint16_t ausCurrPicRefMask[2] = {};
  uint8_t bMvdL1Zero = 0;
};

// The per-row state of the writer: its symbol lists and the neighbours of the LCU being coded. The lists are
// held inline, so the state lives wherever its owner puts it (the instance's memory), never on the C++ heap.
struct H265E_CTU_SYNTAX_STATE {
  std::array<H265E_SYMBOL, kMaxSaoSymbols> pstSaoList{};
  std::array<H265E_SYMBOL, kMaxCuSymbols> pstCuList{};
  uint8_t ucSaoCount = 0;
  uint16_t usCuCount = 0;
  uint8_t bListFull = 0;
  int32_t iLcuColumn = 0;
  int32_t iLcuRow = 0;
  uint8_t aucDepth[256] = {};  // raster over the LCU's 4x4 units, as coded
  uint8_t aucSkip[256] = {};
  uint8_t aucLeftDepth[16] = {};  // the right column of the LCU before in the row
  uint8_t aucLeftSkip[16] = {};
  uint8_t bQpDeltaCoded = 0;  // the QP-delta mark of the quantisation group being coded
};

// A palette CU as the palette evaluation leaves it. The index map, its runs and the escapes are held in
// scan layout: S x S positions, row after row, transposed (position x * S + y) when the columns are scanned;
// the runs follow the rows alternately left to right and right to left.
struct H265E_PALETTE_CU {
  int32_t iSize = 0;                  // palette entries, 0 to 63: the reused ones first (in predictor order), then new
  int32_t iPredictorSize = 0;         // entries of the predictor the CU started from
  const uint8_t* pucReuse = nullptr;  // per predictor entry: 1 when the palette reuses it
  const uint8_t* apucEntries[3] = {};
  uint8_t bEscape = 0;
  uint8_t bTranspose = 0;
  const int16_t* psIndex = nullptr;     // the index of each position, -1 for an escape sample
  const uint8_t* pucRunType = nullptr;  // at the first position of each run: 0 index run, 1 copy-above run
  const int16_t* psRunValue = nullptr;  // at the first position of each run: its positions after the first
  const uint8_t* apucEscape[3] = {};    // quantised escape values: slot k for the k-th escape sample reached
};

// The LCU's arrays as the builders read them.
struct H265E_LCU_MAP_VIEW {
  const CuData* pstCuData = nullptr;
  const SaoLcuDecision* pstSao = nullptr;                // null: SAO off for the LCU
  const H265E_PALETTE_CU* const* ppstPalette = nullptr;  // per unit: the palette CU that starts there
};
// Points the view at the LCU's maps. Motion-vector differences are written as they stand, in quarter
// samples, block vectors into the picture being coded included (whole-sample valued).
void BindLcuMapView(H265E_LCU_MAP_VIEW* pView, const CuData* pCuData, const SaoLcuDecision* pSao,
                    const H265E_PALETTE_CU* const* ppPalette);

// Builds and codes the LCU at (iLcuColumn, iLcuRow). pLineBuf is the line buffer of the picture (one entry
// per LCU column). -1 when the LCU cannot be written (a symbol list overflowed, a palette CU without its
// palette, or a merged 2Nx2N CU that is not skipped and has no residual).
int32_t EncodeLcuSyntax(const H265E_CTU_SLICE_FACTS* pFacts, const H265E_LCU_MAP_VIEW* pView, int32_t iLcuColumn,
                        int32_t iLcuRow, H265E_CTU_SYNTAX_STATE* pState, H265E_CTU_LINE_STATE* pLineBuf,
                        H265E_CABAC* pCoder, H265E_SUBSTREAM* pOut);

// Codes the lists built for the LCU: the SAO symbols, then the CU symbols.
void EncodeSymbolList(const H265E_CTU_SLICE_FACTS* pFacts, H265E_CTU_SYNTAX_STATE* pState,
                      H265E_CTU_LINE_STATE* pLineBuf, H265E_CABAC* pCoder, H265E_SUBSTREAM* pOut);

// Clears the neighbour state at a slice start.
void ResetCtuSyntaxState(H265E_CTU_SYNTAX_STATE* pState);

}  // namespace ovx_h265e

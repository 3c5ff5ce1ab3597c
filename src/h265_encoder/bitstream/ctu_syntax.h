#pragma once
// The CTU syntax writer: turns the decisions of one LCU (its CU data view and SAO parameters) into symbol
// lists, then codes the lists with the row's CABAC coder into its substream. The neighbour state that the
// contexts of split_cu_flag and cu_skip_flag depend on runs along a row (the left column) and across rows
// (one line per LCU column, written by a row before the row below reads it at the same column).
#include <cstdint>
#include <memory>

#include "h265_encoder/analysis/lcu_records.h"
#include "h265_encoder/bitstream/cabac.h"
#include "h265_encoder/bitstream/param_sets.h"
#include "h265_encoder/filter/sao_params.h"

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
  uint8_t bMvdL1Zero = 0;
};

// The per-row state of the writer: its symbol lists and the neighbours of the LCU being coded.
struct H265E_CTU_SYNTAX_STATE {
  std::unique_ptr<H265E_SYMBOL[]> pstSaoList = std::make_unique<H265E_SYMBOL[]>(kMaxSaoSymbols);
  std::unique_ptr<H265E_SYMBOL[]> pstCuList = std::make_unique<H265E_SYMBOL[]>(kMaxCuSymbols);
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

// The LCU's arrays as the builders read them.
struct H265E_LCU_MAP_VIEW {
  const CuData* pstCuData = nullptr;
  const SaoLcuDecision* pstSao = nullptr;  // null: SAO off for the LCU
};
// Points the view at the LCU's maps. Motion-vector differences are written as they stand, in quarter
// samples, block vectors into the picture being coded included (whole-sample valued).
void BindLcuMapView(H265E_LCU_MAP_VIEW* pView, const CuData* pCuData, const SaoLcuDecision* pSao);

// Builds and codes the LCU at (iLcuColumn, iLcuRow). pLineBuf is the line buffer of the picture (one entry
// per LCU column). -1 when the LCU cannot be written (a symbol list overflowed, or a palette CU).
int32_t EncodeLcuSyntax(const H265E_CTU_SLICE_FACTS* pFacts, const H265E_LCU_MAP_VIEW* pView, int32_t iLcuColumn,
                        int32_t iLcuRow, H265E_CTU_SYNTAX_STATE* pState, H265E_CTU_LINE_STATE* pLineBuf,
                        H265E_CABAC* pCoder, H265E_SUBSTREAM* pOut);

// Codes the lists built for the LCU: the SAO symbols, then the CU symbols.
void EncodeSymbolList(const H265E_CTU_SLICE_FACTS* pFacts, H265E_CTU_SYNTAX_STATE* pState,
                      H265E_CTU_LINE_STATE* pLineBuf, H265E_CABAC* pCoder, H265E_SUBSTREAM* pOut);

// Clears the neighbour state at a slice start.
void ResetCtuSyntaxState(H265E_CTU_SYNTAX_STATE* pState);

}  // namespace ovx_h265e

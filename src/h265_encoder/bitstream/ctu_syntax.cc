/*
 * Writes one LCU in two passes. Builder first turns the decisions into symbol lists held in the
 * syntax state, then EncodeSymbolList binarises them into the CABAC coder, SAO list first.
 * Contexts that depend on neighbours are chosen in the second pass, from depth and skip maps
 * filled as symbols are coded. Right columns go to the next LCU through the state and bottom rows
 * to the next row through the line buffer, so LCUs of a row must be coded from left to right,
 * after the row above has passed their column.
 */
#include "h265_encoder/bitstream/ctu_syntax.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "h265_encoder/bitstream/ctu_symbols.h"

namespace ovx_h265e {

namespace ctu_syntax_internal {

// Values and parameters are stored in 16 bits, so larger ones lose their upper bits. coded = 0
// marks a symbol that writes no bin but may still update the neighbour maps, as for an inferred
// split.
void Builder::Cu(uint16_t id, uint32_t value, uint32_t p1, uint32_t p2, uint32_t p3, uint16_t coded) {
  // A full list drops the symbol and latches bListFull, which EncodeLcuSyntax checks before it
  // starts coding; callers need not test every append.
  if (st_.usCuCount >= kMaxCuSymbols) {
    st_.bListFull = 1;
    return;
  }
  st_.pstCuList[st_.usCuCount++] = H265E_SYMBOL{coded,
                                                id,
                                                static_cast<uint16_t>(value),
                                                static_cast<uint16_t>(p1),
                                                static_cast<uint16_t>(p2),
                                                static_cast<uint16_t>(p3)};
}

void Builder::Sao(uint16_t id, uint32_t value) {
  if (st_.ucSaoCount >= kMaxSaoSymbols) {
    st_.bListFull = 1;
    return;
  }
  st_.pstSaoList[st_.ucSaoCount++] = H265E_SYMBOL{1, id, static_cast<uint16_t>(value), 0, 0, 0};
}

}  // namespace ctu_syntax_internal

using namespace ctu_syntax_internal;

namespace {

// Neighbour facts of the unit at raster position (x4, y4) of the LCU (x4 or y4 may be -1).
struct Neighbours {
  const H265E_CTU_SYNTAX_STATE& st;
  // One entry per LCU column. Until EncodeSymbolList finishes, the current column still holds the
  // bottom row of the LCU above.
  const H265E_CTU_LINE_STATE* line;
  bool Left(int x4, int y4, uint8_t& depth, uint8_t& skip) const {
    if (x4 > 0) {
      depth = st.aucDepth[y4 * 16 + x4 - 1];
      skip = st.aucSkip[y4 * 16 + x4 - 1];
      return true;
    }
    // In the first column there is no neighbour: depth and skip keep their old values, so callers
    // must test the result first.
    if (st.iLcuColumn == 0) return false;
    depth = st.aucLeftDepth[y4];
    skip = st.aucLeftSkip[y4];
    return true;
  }
  bool Above(int x4, int y4, uint8_t& depth, uint8_t& skip) const {
    if (y4 > 0) {
      depth = st.aucDepth[(y4 - 1) * 16 + x4];
      skip = st.aucSkip[(y4 - 1) * 16 + x4];
      return true;
    }
    if (st.iLcuRow == 0) return false;
    depth = line[st.iLcuColumn].aucDepth[x4];
    skip = line[st.iLcuColumn].aucSkip[x4];
    return true;
  }
};

// Marks a CU's square in a 16x16 map of 4x4 units: depth 0 covers 16 units a side and depth 3
// covers 2. The square is clipped to the map.
void Fill(uint8_t* map, int raster, int depth, uint8_t value) {
  const int size = 16 >> depth;
  const int x4 = raster % 16;
  const int y4 = raster / 16;
  const auto run = static_cast<size_t>(std::min(size, 16 - x4));
  for (int y = y4; y < y4 + size && y < 16; ++y) std::memset(map + y * 16 + x4, value, run);
}

void TruncatedUnaryBypass(uint32_t value, uint32_t c_max, H265E_CABAC* coder, H265E_SUBSTREAM* out) {
  for (uint32_t i = 0; i < value; ++i) CabacEncodeBypass(1, coder, out);
  // The closing zero is dropped at c_max, where the decoder knows that no further one can follow.
  if (value < c_max) CabacEncodeBypass(0, coder, out);
}

void ExpGolombBypass(uint32_t value, int k, H265E_CABAC* coder, H265E_SUBSTREAM* out) {
  // Each one in the prefix takes 2^k off the value and widens the suffix. For value 4 and k = 0
  // the steps leave 3, then 1 with k = 2, giving 110 and 01.
  while (value >= (1u << k)) {
    CabacEncodeBypass(1, coder, out);
    value -= 1u << k;
    ++k;
  }
  CabacEncodeBypass(0, coder, out);
  CabacEncodeBypassBins(value, k, coder, out);
}

// coeff_abs_level_remaining's binarization with Rice parameter k (H.265 9.3.3.11), all bypass.
void RiceBypass(uint32_t v, int k, H265E_CABAC* coder, H265E_SUBSTREAM* out) {
  // Short form: with k = 1, v = 5 gives 110 for the quotient 2 and then the low bit 1. The 0xFFFF
  // limit makes sure the closing zero is written.
  if (v < (3u << k)) {
    TruncatedUnaryBypass(v >> k, 0xFFFF, coder, out);
    CabacEncodeBypassBins(v & ((1u << k) - 1), k, coder, out);
    return;
  }
  // Long form: with k = 1, v = 13 leaves r = 7, reduced to 1 with m = 3. That is five ones, a zero
  // and 001, the 9 bits CostCoeffRemain4x4_C counts for it.
  uint32_t r = v - (3u << k);
  int m = k;
  while (r >= (1u << m)) {
    r -= 1u << m;
    ++m;
  }
  TruncatedUnaryBypass(static_cast<uint32_t>(3 + m - k), 0xFFFF, coder, out);
  CabacEncodeBypassBins(r, m, coder, out);
}

}  // namespace

// The view keeps bare pointers, so what they point to must outlive it. pSao may be null, which
// EncodeLcuSyntax treats as SAO off; pCuData may not, since Builder dereferences it.
void BindLcuMapView(H265E_LCU_MAP_VIEW* pView, const CuData* pCuData, const SaoLcuDecision* pSao,
                    const H265E_PALETTE_CU* const* ppPalette) {
  pView->pstCuData = pCuData;
  pView->pstSao = pSao;
  pView->ppstPalette = ppPalette;
}

// Clears counts, flags and maps but leaves the list pointers and the LCU position alone; the
// lists' storage has to be supplied separately.
void ResetCtuSyntaxState(H265E_CTU_SYNTAX_STATE* pState) {
  pState->ucSaoCount = 0;
  pState->usCuCount = 0;
  pState->bListFull = 0;
  std::memset(pState->aucDepth, 0, sizeof(pState->aucDepth));
  std::memset(pState->aucSkip, 0, sizeof(pState->aucSkip));
  std::memset(pState->aucLeftDepth, 0, sizeof(pState->aucLeftDepth));
  std::memset(pState->aucLeftSkip, 0, sizeof(pState->aucLeftSkip));
  pState->bQpDeltaCoded = 0;
}

void EncodeSymbolList(const H265E_CTU_SLICE_FACTS* pFacts, H265E_CTU_SYNTAX_STATE* pState,
                      H265E_CTU_LINE_STATE* pLineBuf, H265E_CABAC* pCoder, H265E_SUBSTREAM* pOut) {
  uint8_t* ctx = pCoder->aucContexts;
  for (int i = 0; i < pState->ucSaoCount; ++i) {
    const H265E_SYMBOL& s = pState->pstSaoList[i];
    switch (s.usId) {
      case kSymSaoMergeLeft:
      case kSymSaoMergeUp:
        CabacEncodeBin(s.usValue, ctx, kCtxSaoMerge, pCoder, pOut);
        break;
      case kSymSaoTypeLuma:
      case kSymSaoTypeChroma:
        CabacEncodeBin(s.usValue != 0, ctx, kCtxSaoType, pCoder, pOut);
        // The second bin tells the two SAO kinds apart: value 5 writes 0 for band offset, other
        // non-zero types write 1 for edge offset.
        if (s.usValue != 0) CabacEncodeBypass(s.usValue != 5, pCoder, pOut);
        break;
      case kSymSaoBandPosition:
        CabacEncodeBypassBins(s.usValue, 5, pCoder, pOut);
        break;
      case kSymSaoOffsetAbs:
        // The limit of 7 is the largest offset for 8-bit samples.
        TruncatedUnaryBypass(s.usValue, 7, pCoder, pOut);
        break;
      case kSymSaoOffsetSign:
        CabacEncodeBypass(s.usValue, pCoder, pOut);
        break;
      case kSymSaoEoClassLuma:
      case kSymSaoEoClassChroma:
        CabacEncodeBypassBins(s.usValue, 2, pCoder, pOut);
        break;
      default:
        break;
    }
  }
  // Looks into the live maps, so what it returns depends on the symbols coded so far; the list has
  // to be coded in order.
  const Neighbours nb{*pState, pLineBuf};
  for (int i = 0; i < pState->usCuCount; ++i) {
    const H265E_SYMBOL& s = pState->pstCuList[i];
    switch (s.usId) {
      case kSymSplitCu: {
        const int x4 = s.usParam1 % 16, y4 = s.usParam1 / 16, depth = s.usParam2;
        if (s.usCoded) {
          uint8_t d = 0, k = 0;
          int inc = 0;
          // The context counts the neighbours that are split deeper than this node: 0, 1 or 2.
          if (nb.Left(x4, y4, d, k) && d > depth) ++inc;
          if (nb.Above(x4, y4, d, k) && d > depth) ++inc;
          CabacEncodeBin(s.usValue, ctx, kCtxSplitCu + inc, pCoder, pOut);
        }
        // A leaf records its depth even when the flag was inferred, replacing values left by the
        // previous LCU. Skip is cleared too, so a CU without a skip symbol reads as not skipped.
        if (s.usValue == 0) {
          Fill(pState->aucDepth, s.usParam1, depth, static_cast<uint8_t>(depth));
          Fill(pState->aucSkip, s.usParam1, depth, 0);
        }
        break;
      }
      case kSymCuSkip: {
        const int x4 = s.usParam1 % 16, y4 = s.usParam1 / 16;
        uint8_t d = 0, k = 0;
        int inc = 0;
        if (nb.Left(x4, y4, d, k) && k) ++inc;
        if (nb.Above(x4, y4, d, k) && k) ++inc;
        CabacEncodeBin(s.usValue, ctx, kCtxCuSkip + inc, pCoder, pOut);
        // The map is written after the context was chosen, and after the split symbol cleared the
        // same area.
        Fill(pState->aucSkip, s.usParam1, s.usParam2, static_cast<uint8_t>(s.usValue));
        break;
      }
      case kSymEndOfSliceSegment:
        CabacEncodeTerminate(0, pCoder, pOut);
        break;
      case kSymEndOne:
        CabacEncodeTerminate(1, pCoder, pOut);
        break;
      case kSymCuQpDeltaAbs: {
        // Up to five ones come first, the first bin with its own context and the others sharing a
        // second. A value of 7 gives 11111 and then 2 in Exp-Golomb order 0, which is 101.
        const uint32_t prefix = s.usValue < 5 ? s.usValue : 5;
        for (uint32_t b = 0; b < 5; ++b) {
          if (b > prefix || (b == prefix && prefix == 5)) break;
          CabacEncodeBin(b < prefix ? 1 : 0, ctx, b == 0 ? kCtxCuQpDeltaAbs : kCtxCuQpDeltaAbs + 1, pCoder, pOut);
        }
        if (s.usValue >= 5) ExpGolombBypass(s.usValue - 5u, 0, pCoder, pOut);
        break;
      }
      case kSymCuQpDeltaSign:
      case kSymMvdSign:
      case kSymCoeffSign:
        CabacEncodeBypass(s.usValue, pCoder, pOut);
        break;
      case kSymPredMode:
        CabacEncodeBin(s.usValue, ctx, kCtxPredMode, pCoder, pOut);
        break;
      case kSymPartMode:
        // Where usParam1 is set a single bin tells 0 from the rest. Otherwise value 0 is 1, value
        // 1 is 01 and any other value is 00.
        if (s.usParam1) {
          CabacEncodeBin(s.usValue == 0 ? 1 : 0, ctx, kCtxPartMode, pCoder, pOut);
        } else {
          CabacEncodeBin(s.usValue == 0 ? 1 : 0, ctx, kCtxPartMode, pCoder, pOut);
          if (s.usValue != 0) CabacEncodeBin(s.usValue == 1 ? 1 : 0, ctx, kCtxPartMode + 1, pCoder, pOut);
        }
        break;
      case kSymPrevIntraLumaPred:
        CabacEncodeBin(s.usValue, ctx, kCtxPrevIntraLumaPred, pCoder, pOut);
        break;
      case kSymMpmIdx:
        TruncatedUnaryBypass(s.usValue, 2, pCoder, pOut);
        break;
      case kSymRemIntraLumaPred:
        CabacEncodeBypassBins(s.usValue, 5, pCoder, pOut);
        break;
      case kSymIntraChromaPredMode:
        // Mode 4, derived from luma, costs one bin; the other four take a 1 and two bypass bits.
        if (s.usValue == 4) {
          CabacEncodeBin(0, ctx, kCtxIntraChromaPredMode, pCoder, pOut);
        } else {
          CabacEncodeBin(1, ctx, kCtxIntraChromaPredMode, pCoder, pOut);
          CabacEncodeBypassBins(s.usValue, 2, pCoder, pOut);
        }
        break;
      case kSymMergeFlag:
        CabacEncodeBin(s.usValue, ctx, kCtxMergeFlag, pCoder, pOut);
        break;
      case kSymMergeIdx: {
        // usParam1 is the largest index. At 0 nothing is written, and an index equal to it has no
        // closing zero.
        const uint32_t c_max = s.usParam1;
        for (uint32_t b = 0; b < c_max; ++b) {
          const uint32_t bin = b < s.usValue ? 1 : 0;
          if (b == 0) {
            CabacEncodeBin(bin, ctx, kCtxMergeIdx, pCoder, pOut);
          } else {
            CabacEncodeBypass(bin, pCoder, pOut);
          }
          if (!bin) break;
        }
        break;
      }
      case kSymInterPredIdc:
        // usParam2 suppresses the bi-prediction bin for PUs that cannot be bi-predicted. Value 2
        // is bi-prediction; 0 and 1 go on to the bin that picks the list.
        if (!s.usParam2) CabacEncodeBin(s.usValue == 2, ctx, kCtxInterPredIdc + s.usParam1, pCoder, pOut);
        if (s.usValue != 2) CabacEncodeBin(s.usValue, ctx, kCtxInterPredIdc + 4, pCoder, pOut);
        break;
      case kSymRefIdx: {
        // usParam1 is the number of active references and must be at least 1. With a single
        // reference nothing is written.
        const uint32_t c_max = s.usParam1 - 1u;
        for (uint32_t b = 0; b < c_max; ++b) {
          const uint32_t bin = b < s.usValue ? 1 : 0;
          if (b < 2) {
            CabacEncodeBin(bin, ctx, kCtxRefIdx + static_cast<int>(b), pCoder, pOut);
          } else {
            CabacEncodeBypass(bin, pCoder, pOut);
          }
          if (!bin) break;
        }
        break;
      }
      case kSymMvdGreater0:
        CabacEncodeBin(s.usValue, ctx, kCtxMvdGreater0, pCoder, pOut);
        break;
      case kSymMvdGreater1:
        CabacEncodeBin(s.usValue, ctx, kCtxMvdGreater1, pCoder, pOut);
        break;
      case kSymMvdMinus2:
        ExpGolombBypass(s.usValue, 1, pCoder, pOut);
        break;
      case kSymMvpFlag:
        CabacEncodeBin(s.usValue, ctx, kCtxMvpFlag, pCoder, pOut);
        break;
      case kSymRqtRootCbf:
        CabacEncodeBin(s.usValue, ctx, kCtxRqtRootCbf, pCoder, pOut);
        break;
      case kSymSplitTransform:
        // usParam1 is the log2 size, so 32x32 uses the first context and 8x8 the third.
        CabacEncodeBin(s.usValue, ctx, kCtxSplitTransform + 5 - s.usParam1, pCoder, pOut);
        break;
      case kSymCbfLuma:
        // The root of the transform tree has a context of its own, and deeper levels share the
        // other.
        CabacEncodeBin(s.usValue, ctx, kCtxCbfLuma + (s.usParam1 == 0 ? 1 : 0), pCoder, pOut);
        break;
      case kSymCbfChroma:
        CabacEncodeBin(s.usValue, ctx, kCtxCbfChroma + s.usParam1, pCoder, pOut);
        break;
      case kSymLastXPrefix:
      case kSymLastYPrefix:
        // usParam1 is the first context, usParam2 the shift that groups bins and usParam3 the
        // largest prefix, at which the closing zero is left out.
        for (uint32_t b = 0; b < s.usParam3; ++b) {
          const uint32_t bin = b < s.usValue ? 1 : 0;
          CabacEncodeBin(bin, ctx, s.usParam1 + static_cast<int>(b >> s.usParam2), pCoder, pOut);
          if (!bin) break;
        }
        break;
      case kSymLastXSuffix:
      case kSymLastYSuffix:
        CabacEncodeBypassBins(s.usValue, s.usParam1, pCoder, pOut);
        break;
      case kSymCodedSubBlock:
      case kSymSigCoeff:
      case kSymGreater1:
      case kSymGreater2:
        // Builder already worked out the full context index for these symbols, so it is used as it
        // stands.
        CabacEncodeBin(s.usValue, ctx, s.usParam1, pCoder, pOut);
        break;
      case kSymAbsLevelRemaining:
        RiceBypass(s.usValue, s.usParam1, pCoder, pOut);
        break;
      case kSymPaletteMode:
        CabacEncodeBin(s.usValue, ctx, kCtxPaletteMode, pCoder, pOut);
        break;
      case kSymExpGolomb0:
        ExpGolombBypass(s.usValue, 0, pCoder, pOut);
        break;
      case kSymPaletteEntry:
        // Palette entries are written as 8-bit samples.
        CabacEncodeBypassBins(s.usValue, 8, pCoder, pOut);
        break;
      case kSymPaletteEscapePresent:
        CabacEncodeBypass(s.usValue, pCoder, pOut);
        break;
      case kSymPaletteIndices:
        RiceBypass(s.usValue, s.usParam1, pCoder, pOut);
        break;
      case kSymPaletteIdc:
        TruncatedBinaryBypass(s.usValue, s.usParam1, pCoder, pOut);
        break;
      case kSymCopyAboveFinalRun:
        CabacEncodeBin(s.usValue, ctx, kCtxCopyAboveFinalRun, pCoder, pOut);
        break;
      case kSymPaletteTranspose:
        CabacEncodeBin(s.usValue, ctx, kCtxPaletteTranspose, pCoder, pOut);
        break;
      case kSymCopyAbove:
        CabacEncodeBin(s.usValue, ctx, kCtxCopyAbove, pCoder, pOut);
        break;
      case kSymPaletteRun:
        PaletteRun(s.usValue, s.usParam1, s.usParam2 != 0, s.usParam3, ctx, pCoder, pOut);
        break;
      case kSymPaletteEscape:
        ExpGolombBypass(s.usValue, 3, pCoder, pOut);
        break;
      case kSymTransformSkipLuma:
        CabacEncodeBin(s.usValue, ctx, kCtxTransformSkip, pCoder, pOut);
        break;
      case kSymTransformSkipChroma:
        CabacEncodeBin(s.usValue, ctx, kCtxTransformSkip + 1, pCoder, pOut);
        break;
      default:
        break;
    }
  }
  // The next LCU of the row reads this one's right column; the row below reads its bottom row.
  for (int y = 0; y < 16; ++y) {
    // This has to follow the symbol loop, whose lookups still need the previous LCU's column.
    pState->aucLeftDepth[y] = pState->aucDepth[y * 16 + 15];
    pState->aucLeftSkip[y] = pState->aucSkip[y * 16 + 15];
  }
  // Replaces the row above in this column, which Above() read during the loop; an earlier copy
  // would feed the LCU its own values as its upper neighbour.
  std::memcpy(pLineBuf[pState->iLcuColumn].aucDepth, pState->aucDepth + 15 * 16, 16);
  std::memcpy(pLineBuf[pState->iLcuColumn].aucSkip, pState->aucSkip + 15 * 16, 16);
}

int32_t EncodeLcuSyntax(const H265E_CTU_SLICE_FACTS* pFacts, const H265E_LCU_MAP_VIEW* pView, int32_t iLcuColumn,
                        int32_t iLcuRow, H265E_CTU_SYNTAX_STATE* pState, H265E_CTU_LINE_STATE* pLineBuf,
                        H265E_CABAC* pCoder, H265E_SUBSTREAM* pOut) {
  pState->ucSaoCount = 0;
  pState->usCuCount = 0;
  pState->bListFull = 0;
  pState->iLcuColumn = iLcuColumn;
  pState->iLcuRow = iLcuRow;
  if (iLcuColumn == 0) {
    std::memset(pState->aucLeftDepth, 0, sizeof(pState->aucLeftDepth));
    std::memset(pState->aucLeftSkip, 0, sizeof(pState->aucLeftSkip));
  }
  Builder b(*pFacts, *pView, *pState, iLcuColumn, iLcuRow);
  if (pFacts->bSaoLuma || pFacts->bSaoChroma) {
    // Every CTU of a slice with SAO carries sao(): an LCU without parameters has SAO off.
    static const SaoLcuDecision kOff{};
    EncodeSaoParams(*pFacts, pView->pstSao != nullptr ? *pView->pstSao : kOff, iLcuColumn, iLcuRow, b);
  }
  // Lets this LCU send a QP delta again; the first block that needs one sets the flag back.
  if (pFacts->bCuQpDelta) pState->bQpDeltaCoded = 0;
  b.EncodeCodingQuadtree(0, 0);
  // Failing here leaves the coder, the output and the line buffer untouched, because so far
  // symbols have only been listed.
  if (b.failed() || pState->bListFull) return -1;
  b.EncodeCtuEnd(iLcuColumn, iLcuRow);
  // The end symbols go into the same list and can fill it too, so it is checked once more before
  // coding.
  if (pState->bListFull) return -1;
  EncodeSymbolList(pFacts, pState, pLineBuf, pCoder, pOut);
  // An output overflow shows up only after coding. By then the contexts and neighbour maps have
  // advanced, so a retry needs them restored first.
  return pOut->bOverflow ? -1 : 0;
}

}  // namespace ovx_h265e

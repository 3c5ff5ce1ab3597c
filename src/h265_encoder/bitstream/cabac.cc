/*
 * Codes bins into the bytes of a substream by binary arithmetic coding, with adaptive, bypass and
 * terminating bins. Tables made from the shared H.265 ones supply the initial context states and
 * the state transitions. A slice starts with CabacInitSlice; every bin then narrows the low/range
 * interval, and settled bits pass through CabacPutBit and AppendBit to PutByte. A terminating 1
 * renormalises, flushes and adds the stop bit, in that order. The coder record carries the
 * interval and the pending bits from call to call, so bins must arrive in bitstream order.
 */
#include "h265_encoder/bitstream/cabac.h"

#include <array>

#include "h265_common/cabac_contexts.h"

namespace ovx_h265e {
namespace {

// Each position of the encoder's layout names a context of the shared table (whose rows are the
// standard's initValues), or holds 154 where no syntax element of ours codes with it.
constexpr int kUnused = -1;
// A run of consecutive positions in both layouts. The span {kCtxPaletteRunCopy, 3,
// kCtxPaletteRunPrefix + 5} sends positions 197 to 199 to the shared prefix contexts 5 to 7.
struct Span {
  int first;  // encoder position
  int count;
  int shared;  // the shared table's first context
};
constexpr Span kLayout[] = {
    {kCtxSaoMerge, 1, ovx_h265::kCtxSaoMergeFlag},
    {kCtxSplitCu, 3, ovx_h265::kCtxSplitCuFlag},
    {kCtxSaoType, 1, ovx_h265::kCtxSaoTypeIdx},
    {kCtxCuSkip, 3, ovx_h265::kCtxCuSkipFlag},
    {kCtxMergeFlag, 1, ovx_h265::kCtxMergeFlag},
    {kCtxMergeIdx, 1, ovx_h265::kCtxMergeIdx},
    {kCtxPartMode, 4, ovx_h265::kCtxPartMode},
    {kCtxPredMode, 1, ovx_h265::kCtxPredModeFlag},
    {kCtxPrevIntraLumaPred, 1, ovx_h265::kCtxPrevIntraLumaPredFlag},
    {kCtxIntraChromaPredMode, 1, ovx_h265::kCtxIntraChromaPredMode},
    {kCtxMvdGreater0, 1, ovx_h265::kCtxAbsMvdGreater0Flag},
    {kCtxMvdGreater1, 1, ovx_h265::kCtxAbsMvdGreater1Flag},
    {kCtxCuQpDeltaAbs, 2, ovx_h265::kCtxCuQpDeltaAbs},
    {kCtxCbfLuma, 2, ovx_h265::kCtxCbfLuma},
    {kCtxCbfChroma, 5, ovx_h265::kCtxCbfChroma},
    {kCtxRqtRootCbf, 1, ovx_h265::kCtxRqtRootCbf},
    {kCtxCodedSubBlock, 4, ovx_h265::kCtxCodedSubBlockFlag},
    {kCtxSigCoeff, 42, ovx_h265::kCtxSigCoeffFlag},
    {kCtxLastXPrefix, 18, ovx_h265::kCtxLastSigCoeffXPrefix},
    {kCtxMvpFlag, 1, ovx_h265::kCtxMvpFlag},
    {kCtxLastYPrefix, 18, ovx_h265::kCtxLastSigCoeffYPrefix},
    {kCtxRefIdx, 2, ovx_h265::kCtxRefIdx},
    {kCtxGreater1, 24, ovx_h265::kCtxCoeffAbsLevelGreater1Flag},
    {kCtxGreater2, 6, ovx_h265::kCtxCoeffAbsLevelGreater2Flag},
    {kCtxSplitTransform, 3, ovx_h265::kCtxSplitTransformFlag},
    {kCtxTransformSkip, 2, ovx_h265::kCtxTransformSkipFlag},
    {kCtxInterPredIdc, 5, ovx_h265::kCtxInterPredIdc},
    {kCtxCopyAboveFinalRun, 1, ovx_h265::kCtxCopyAboveIndicesForFinalRunFlag},
    {kCtxPaletteMode, 1, ovx_h265::kCtxPaletteModeFlag},
    {kCtxCopyAbove, 1, ovx_h265::kCtxCopyAbovePaletteIndicesFlag},
    {kCtxPaletteRunCopy, 3, ovx_h265::kCtxPaletteRunPrefix + 5},
    {kCtxPaletteRunIndex, 5, ovx_h265::kCtxPaletteRunPrefix},
    {kCtxPaletteTranspose, 1, ovx_h265::kCtxPaletteTransposeFlag},
};

constexpr std::array<int16_t, kCabacContexts> MakeSharedIndex() {
  std::array<int16_t, kCabacContexts> index{};
  // Zero is a valid shared index, so gaps need the explicit marker: kCtxCuQpDeltaAbs fills 24 and
  // 25, and 26 and 27 stay kUnused.
  for (auto& i : index) i = kUnused;
  for (const Span& s : kLayout)
    for (int k = 0; k < s.count; ++k) index[s.first + k] = static_cast<int16_t>(s.shared + k);
  return index;
}
constexpr std::array<int16_t, kCabacContexts> kSharedIndex = MakeSharedIndex();

// Row by slice type (0 B, 1 P, 2 I) of the initValues in the encoder's layout.
std::array<std::array<uint8_t, kCabacContexts>, 3> MakeInitValues() {
  std::array<std::array<uint8_t, kCabacContexts>, 3> rows{};
  for (int type = 0; type < 3; ++type) {
    const int init_type = ovx_h265::ContextInitType(type, false);
    for (int i = 0; i < kCabacContexts; ++i)
      rows[type][i] = kSharedIndex[i] == kUnused ? 154 : ovx_h265::kContextInitValues[init_type][kSharedIndex[i]];
  }
  return rows;
}
// Not constexpr, so it may be filled during program start; static initialisers elsewhere must not
// rely on it.
const std::array<std::array<uint8_t, kCabacContexts>, 3> kInitValues = MakeInitValues();

struct Transitions {
  uint8_t next[128][2];
};
// Indexed by the bin's value, not by whether it is the probable one. State 0 (p 0, mps 0) with bin
// 1 takes the LPS path, stays at p 0 and flips mps, giving state 1.
Transitions MakeTransitions() {
  Transitions t{};
  for (int s = 0; s < 128; ++s) {
    const int p = s >> 1;
    const int mps = s & 1;
    t.next[s][mps] = static_cast<uint8_t>((ovx_h265::kTransIdxMps[p] << 1) | mps);
    const int lps_mps = p == 0 ? 1 - mps : mps;
    t.next[s][1 - mps] = static_cast<uint8_t>((ovx_h265::kTransIdxLps[p] << 1) | lps_mps);
  }
  return t;
}
const Transitions kTransitions = MakeTransitions();

void PutByte(uint8_t byte, H265E_SUBSTREAM* out) {
  if (out->uiBytes >= out->uiCapacity) {
    out->bOverflow = 1;
    return;
  }
  out->pucData[out->uiBytes++] = byte;
  out->ucLastByteBits = 8;
}

void AppendBit(uint32_t bit, H265E_CABAC* c, H265E_SUBSTREAM* out) {
  c->ucByte = (c->ucByte << 1) | bit;
  if (++c->ucByteBits == 8) {
    PutByte(static_cast<uint8_t>(c->ucByte), out);
    c->ucByte = 0;
    c->ucByteBits = 0;
  }
}

// Settles one bit and then the outstanding ones, which take the opposite value: with two
// outstanding, a 1 writes 1, 0, 0 and a 0 writes 0, 1, 1. The suppressed first bit still releases
// them.
void CabacPutBit(uint32_t bit, H265E_CABAC* c, H265E_SUBSTREAM* out) {
  if (c->bFirstBitFlag) {
    c->bFirstBitFlag = 0;
  } else {
    AppendBit(bit, c, out);
  }
  for (; c->uiBitsOutstanding > 0; --c->uiBitsOutstanding) AppendBit(1 - bit, c, out);
}

// Doubles the interval until the range is at least 256 again.
void CabacRenorm(H265E_CABAC* c, H265E_SUBSTREAM* out) {
  while (c->uiRange < 256) {
    if (c->uiLow < 256) {
      CabacPutBit(0, c, out);
    } else if (c->uiLow < 512) {
      // The interval may still end on either side of 512, so the bit is only counted. Low 300 with
      // range 200 becomes low 88, range 400 and one more outstanding bit.
      c->uiLow -= 256;
      ++c->uiBitsOutstanding;
    } else {
      c->uiLow -= 512;
      CabacPutBit(1, c, out);
    }
    c->uiLow <<= 1;
    c->uiRange <<= 1;
  }
}

}  // namespace

// The masks keep the lookup inside the table whatever the arguments.
uint8_t CabacNextState(uint8_t ucState, uint32_t uiBin) { return kTransitions.next[ucState & 127][uiBin & 1]; }

uint8_t CabacInitValue(int iSliceType, int iContext) { return kInitValues[iSliceType][iContext]; }

void CabacInitContexts(int iSliceType, int iQp, uint8_t* pucContexts, int iFirst, int iCount) {
  for (int i = iFirst; i < iFirst + iCount; ++i)
    pucContexts[i] = ovx_h265::InitContext(kInitValues[iSliceType][i], iQp).state;
}

// Leaves ullFracBits and the substream alone. The states go to pucContexts, which need not be the
// coder's own array.
void CabacInitSlice(int iSliceQp, int iSliceType, uint8_t* pucContexts, H265E_CABAC* pstCoder) {
  pstCoder->uiLow = 0;
  pstCoder->uiRange = 510;
  pstCoder->bFirstBitFlag = 1;
  pstCoder->uiBitsOutstanding = 0;
  pstCoder->ucByte = 0;
  pstCoder->ucByteBits = 0;
  CabacInitContexts(iSliceType, iSliceQp, pucContexts, 0, kCabacContexts);
}

void CabacEncodeBin(uint32_t uiBin, uint8_t* pucContexts, int iIndex, H265E_CABAC* pstCoder, H265E_SUBSTREAM* pstOut) {
  uint8_t& state = pucContexts[iIndex];
  // A range of 256 to 510 shifts to 4 to 7, and the mask makes that column 0 to 3; this relies on
  // the previous bin having been renormalised.
  const uint32_t lps = ovx_h265::kRangeTabLps[state >> 1][(pstCoder->uiRange >> 6) & 3];
  pstCoder->uiRange -= lps;
  // The probable symbol keeps the lower part of the interval; the other one takes the top `lps`
  // values.
  if ((uiBin & 1) != (state & 1u)) {
    pstCoder->uiLow += pstCoder->uiRange;
    pstCoder->uiRange = lps;
  }
  state = kTransitions.next[state][uiBin & 1];
  CabacRenorm(pstCoder, pstOut);
}

// Doubles low instead of halving the range, so the range is unchanged and no renormalisation
// follows; the thresholds double to 512 and 1024. Low 300, range 400 and bin 1 give 1000, which
// leaves low 488 and one more outstanding bit.
void CabacEncodeBypass(uint32_t uiBin, H265E_CABAC* pstCoder, H265E_SUBSTREAM* pstOut) {
  pstCoder->uiLow <<= 1;
  if (uiBin & 1) pstCoder->uiLow += pstCoder->uiRange;
  if (pstCoder->uiLow >= 1024) {
    CabacPutBit(1, pstCoder, pstOut);
    pstCoder->uiLow -= 1024;
  } else if (pstCoder->uiLow >= 512) {
    pstCoder->uiLow -= 512;
    ++pstCoder->uiBitsOutstanding;
  } else {
    CabacPutBit(0, pstCoder, pstOut);
  }
}

void CabacEncodeBypassBins(uint32_t uiValue, int iBins, H265E_CABAC* pstCoder, H265E_SUBSTREAM* pstOut) {
  for (int i = iBins - 1; i >= 0; --i) CabacEncodeBypass((uiValue >> i) & 1, pstCoder, pstOut);
}

// Expects the interval as CabacEncodeTerminate leaves it. Bit 9 of low goes through CabacPutBit to
// release the outstanding bits, so bit 8 can be appended directly.
void CabacFlush(H265E_CABAC* pstCoder, H265E_SUBSTREAM* pstOut) {
  CabacPutBit((pstCoder->uiLow >> 9) & 1, pstCoder, pstOut);
  AppendBit((pstCoder->uiLow >> 8) & 1, pstCoder, pstOut);
  if (pstCoder->ucByteBits > 0) {
    PutByte(static_cast<uint8_t>(pstCoder->ucByte << (8 - pstCoder->ucByteBits)), pstOut);
    // Must follow PutByte, which sets the count to 8; CabacWriteStopBit finds its place from it.
    pstOut->ucLastByteBits = static_cast<uint8_t>(pstCoder->ucByteBits);
  }
  pstCoder->ucByte = 0;
  pstCoder->ucByteBits = 0;
}

// A full last byte, or an empty substream, gets a new byte 0x80. Otherwise the bit goes right
// after the valid ones: with three valid bits it is 0x10, and the flush has already left the lower
// bits zero.
void CabacWriteStopBit(H265E_SUBSTREAM* pstOut) {
  if (pstOut->ucLastByteBits == 8 || pstOut->uiBytes == 0) {
    PutByte(0x80, pstOut);
  } else {
    pstOut->pucData[pstOut->uiBytes - 1] |= static_cast<uint8_t>(1u << (7 - pstOut->ucLastByteBits));
  }
  pstOut->ucLastByteBits = 0;
}

// The top two values of the range stand for 1. A 0 doubles the interval only if the range fell
// below 256, as from 257 to 255.
void CabacEncodeTerminate(uint32_t uiBin, H265E_CABAC* pstCoder, H265E_SUBSTREAM* pstOut) {
  pstCoder->uiRange -= 2;
  if (uiBin) {
    pstCoder->uiLow += pstCoder->uiRange;
    // A range of 2 takes seven doublings to reach 256, which moves the deciding bits of low up for
    // the flush. Low and range are not reset afterwards, so another substream needs a new
    // initialisation.
    pstCoder->uiRange = 2;
    CabacRenorm(pstCoder, pstOut);
    CabacFlush(pstCoder, pstOut);
    CabacWriteStopBit(pstOut);
  } else {
    CabacRenorm(pstCoder, pstOut);
  }
}

}  // namespace ovx_h265e

#pragma once
// The CABAC coder of one substream (H.265 9.3, with the encoder of its informative annex: a 10-bit low
// register, outstanding bits and a suppressed first bit) and the encoder's layout of its 206 context
// states. The same record is the unit of the rate-distortion snapshots, which only price bins with it.
#include <cstdint>

namespace ovx_h265e {

// Where each syntax element's contexts start in H265E_CABAC::aucContexts.
enum H265E_CTX : uint16_t {
  kCtxSaoMerge = 0,  // sao_merge_left_flag and sao_merge_up_flag
  kCtxSplitCu = 1,   // 3
  kCtxSaoType = 4,   // sao_type_idx_luma and _chroma
  kCtxCuSkip = 5,    // 3
  kCtxMergeFlag = 8,
  kCtxMergeIdx = 9,
  kCtxPartMode = 12,  // 4
  kCtxPredMode = 16,
  kCtxPrevIntraLumaPred = 17,
  kCtxIntraChromaPredMode = 18,  // 2, the first used
  kCtxMvdGreater0 = 20,
  kCtxMvdGreater1 = 21,
  kCtxCuQpDeltaAbs = 24,  // 3, two used
  kCtxCbfLuma = 28,       // 2
  kCtxCbfChroma = 33,     // 5
  kCtxRqtRootCbf = 38,
  kCtxCodedSubBlock = 40,       // 4: luma 2, chroma 2
  kCtxSigCoeff = 44,            // 42: luma 27, chroma 15
  kCtxLastXPrefix = 88,         // 30, 18 used: luma 15, chroma 3
  kCtxMvpFlag = 118,            // and a spare
  kCtxLastYPrefix = 120,        // 30, as the x prefix
  kCtxRefIdx = 150,             // 2
  kCtxGreater1 = 152,           // 24: luma 16, chroma 8
  kCtxGreater2 = 176,           // 6: luma 4, chroma 2
  kCtxSplitTransform = 184,     // 3
  kCtxTransformSkip = 187,      // luma, chroma
  kCtxInterPredIdc = 189,       // 5
  kCtxCopyAboveFinalRun = 194,  // copy_above_indices_for_final_run_flag
  kCtxPaletteMode = 195,
  kCtxCopyAbove = 196,        // copy_above_palette_indices_flag
  kCtxPaletteRunCopy = 197,   // palette_run_prefix after a copy-above flag, ctxInc 5 to 7
  kCtxPaletteRunIndex = 200,  // palette_run_prefix of an index run, ctxInc 0 to 4
  kCtxPaletteTranspose = 205,
  kCabacContexts = 206,
};

// The coder of one substream, or a rate-distortion snapshot of one.
struct H265E_CABAC {
  uint32_t uiLow = 0;      // 10 significant bits between operations
  uint32_t uiRange = 510;  // 256..510 after renormalisation
  uint32_t bFirstBitFlag = 1;
  uint32_t uiBitsOutstanding = 0;
  uint32_t ucByte = 0;  // the output byte being assembled, from its most significant bit
  uint32_t ucByteBits = 0;
  uint64_t ullFracBits = 0;                  // rate estimation only: 1/32768 bit
  uint8_t aucContexts[kCabacContexts] = {};  // (pStateIdx << 1) | valMps
};

// Where a substream's bytes go. Every write is checked against the capacity: a full substream sets
// bOverflow and drops the byte, and the picture then fails.
struct H265E_SUBSTREAM {
  uint8_t* pucData = nullptr;
  uint32_t uiBytes = 0;
  uint32_t uiCapacity = 0;
  uint8_t ucLastByteBits = 0;  // valid bits of the last byte written, 8 when it is full
  uint8_t bOverflow = 0;
};

// Resets the coder and gives every context its initial state for the slice's QP and type
// (0 B, 1 P, 2 I: the standard's initType for cabac_init_flag 0).
void CabacInitSlice(int iSliceQp, int iSliceType, uint8_t* pucContexts, H265E_CABAC* pstCoder);
// Initial states of `iCount` contexts from `iFirst` on.
void CabacInitContexts(int iSliceType, int iQp, uint8_t* pucContexts, int iFirst, int iCount);
// The initValue of a context for a slice type (154 for positions no syntax element uses).
uint8_t CabacInitValue(int iSliceType, int iContext);

void CabacEncodeBin(uint32_t uiBin, uint8_t* pucContexts, int iIndex, H265E_CABAC* pstCoder, H265E_SUBSTREAM* pstOut);
void CabacEncodeBypass(uint32_t uiBin, H265E_CABAC* pstCoder, H265E_SUBSTREAM* pstOut);
// n bypass bins (up to 32), from the most significant of the n low bits of the value.
void CabacEncodeBypassBins(uint32_t uiValue, int iBins, H265E_CABAC* pstCoder, H265E_SUBSTREAM* pstOut);
// end_of_slice_segment_flag and end_of_subset_one_bit. A 1 flushes the coder and ends the substream with
// its stop (or alignment) bit.
void CabacEncodeTerminate(uint32_t uiBin, H265E_CABAC* pstCoder, H265E_SUBSTREAM* pstOut);
void CabacFlush(H265E_CABAC* pstCoder, H265E_SUBSTREAM* pstOut);
void CabacWriteStopBit(H265E_SUBSTREAM* pstOut);

// The standard's state transitions on the combined state byte (an LPS at pStateIdx 0 flips valMps).
uint8_t CabacNextState(uint8_t ucState, uint32_t uiBin);

}  // namespace ovx_h265e

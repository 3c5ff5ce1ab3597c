/*
 * Lays out the CABAC context variables of a slice in one flat array and fills it with starting
 * states. The enum gives each syntax element its first index, and the initial-value table has the
 * same layout in each of its three rows. To start a set of contexts, the slice type and
 * cabac_init_flag select a row, which is then combined with the slice QP.
 */
#pragma once
#include <cstdint>

#include "h265_common/cabac_tables.h"

namespace ovx_h265 {

// The context variables of H.265 Table 9-4 laid out in one array: each syntax element's first ctxIdx.
enum ContextOffset : uint16_t {
  // Each offset is the previous one plus the number of contexts the previous element owns.
  // kCtxSplitCuFlag is 2 and owns 2 to 4, so the next element starts at 5. Resizing or inserting
  // an element shifts everything after it, and the columns of kContextInitValues must shift alike.
  kCtxSaoMergeFlag = 0,
  kCtxSaoTypeIdx = kCtxSaoMergeFlag + 1,
  kCtxSplitCuFlag = kCtxSaoTypeIdx + 1,
  kCtxCuTransquantBypassFlag = kCtxSplitCuFlag + 3,
  kCtxCuSkipFlag = kCtxCuTransquantBypassFlag + 1,
  kCtxPaletteModeFlag = kCtxCuSkipFlag + 3,
  kCtxPredModeFlag = kCtxPaletteModeFlag + 1,
  kCtxPartMode = kCtxPredModeFlag + 1,
  kCtxPrevIntraLumaPredFlag = kCtxPartMode + 4,
  kCtxIntraChromaPredMode = kCtxPrevIntraLumaPredFlag + 1,
  kCtxRqtRootCbf = kCtxIntraChromaPredMode + 1,
  kCtxMergeFlag = kCtxRqtRootCbf + 1,
  kCtxMergeIdx = kCtxMergeFlag + 1,
  kCtxInterPredIdc = kCtxMergeIdx + 1,
  kCtxRefIdx = kCtxInterPredIdc + 5,
  kCtxMvpFlag = kCtxRefIdx + 2,
  kCtxSplitTransformFlag = kCtxMvpFlag + 1,
  kCtxCbfLuma = kCtxSplitTransformFlag + 3,
  kCtxCbfChroma = kCtxCbfLuma + 2,
  kCtxAbsMvdGreater0Flag = kCtxCbfChroma + 5,
  kCtxAbsMvdGreater1Flag = kCtxAbsMvdGreater0Flag + 1,
  kCtxCuQpDeltaAbs = kCtxAbsMvdGreater1Flag + 1,
  kCtxTransformSkipFlag = kCtxCuQpDeltaAbs + 2,  // luma, chroma
  // The 18 contexts of each coordinate are 15 for luma followed by 3 for chroma.
  kCtxLastSigCoeffXPrefix = kCtxTransformSkipFlag + 2,
  kCtxLastSigCoeffYPrefix = kCtxLastSigCoeffXPrefix + 18,
  kCtxCodedSubBlockFlag = kCtxLastSigCoeffYPrefix + 18,
  kCtxSigCoeffFlag = kCtxCodedSubBlockFlag + 4,  // 42, then 2 for transform_skip_context_enabled_flag
  kCtxCoeffAbsLevelGreater1Flag = kCtxSigCoeffFlag + 44,
  kCtxCoeffAbsLevelGreater2Flag = kCtxCoeffAbsLevelGreater1Flag + 24,
  kCtxExplicitRdpcmFlag = kCtxCoeffAbsLevelGreater2Flag + 6,
  kCtxExplicitRdpcmDirFlag = kCtxExplicitRdpcmFlag + 2,
  kCtxLog2ResScaleAbsPlus1 = kCtxExplicitRdpcmDirFlag + 2,
  kCtxResScaleSignFlag = kCtxLog2ResScaleAbsPlus1 + 8,
  kCtxCuChromaQpOffsetFlag = kCtxResScaleSignFlag + 2,
  kCtxCuChromaQpOffsetIdx = kCtxCuChromaQpOffsetFlag + 1,
  kCtxPaletteRunPrefix = kCtxCuChromaQpOffsetIdx + 1,
  kCtxCopyAbovePaletteIndicesFlag = kCtxPaletteRunPrefix + 8,
  kCtxCopyAboveIndicesForFinalRunFlag = kCtxCopyAbovePaletteIndicesFlag + 1,
  kCtxPaletteTransposeFlag = kCtxCopyAboveIndicesForFinalRunFlag + 1,
  kCtxTuResidualActFlag = kCtxPaletteTransposeFlag + 1,
  // Comes to 186, the length of a table row and of the array that InitContexts fills.
  kNumContexts = kCtxTuResidualActFlag + 1,
};

// initValue of every context for initType 0 (I slices), 1 and 2 (H.265 Tables 9-5 to 9-37, 9.3.2.2).
extern const uint8_t kContextInitValues[3][kNumContexts];

// initType of H.265 (9-7).
constexpr int ContextInitType(int slice_type, bool cabac_init_flag) {
  if (slice_type == 2) return 0;
  if (slice_type == 1) return cabac_init_flag ? 2 : 1;
  return cabac_init_flag ? 1 : 2;
}

// Overwrites all kNumContexts states, so the caller's array must hold that many. init_type indexes
// the table unchecked and must be 0 to 2, as ContextInitType returns.
inline void InitContexts(int init_type, int slice_qp, ContextState* contexts) {
  for (int i = 0; i < kNumContexts; ++i) contexts[i] = InitContext(kContextInitValues[init_type][i], slice_qp);
}

}  // namespace ovx_h265

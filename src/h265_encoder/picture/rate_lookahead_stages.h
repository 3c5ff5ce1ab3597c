#pragma once
// Rate control and the lookahead as steps of the instance's picture road: the entries of its stage table.
// Their records live in the instance's slice-type state; the screen facts of the change analysis are the
// encoder context's own, which the lookahead works on in place and rate control reads.
#include <cstdint>

#include "h265_encoder/lookahead/lookahead.h"
#include "h265_encoder/picture/encode_stages.h"

namespace ovx_h265e {

struct H265E_SLICETYPE_STATE {
  RateCtrlContext stRc;
  LookaheadContext stLa;
  LowresPrimitives stPrim;
  AqPrimitives stAqPrim;
  LcuQpInfo* pstLcuQp;  // LCU count + 4 entries, read by LcuGetQp
};

// The kernels of the lowres estimation and of adaptive quantisation, from the primitive table, given at any
// time before the lookahead's set-up (which fails without them); 0, or -1 when the records cannot be made.
int32_t SetLookaheadKernels(H265E_ENC_CTX* pstCtx, const LowresPrimitives& stPrim, const AqPrimitives& stAqPrim);

int32_t RcStageInit(H265E_ENC_CTX* pstCtx);
int32_t RcStageCreate(H265E_ENC_CTX* pstCtx);
int32_t RcStageReconfig(H265E_ENC_CTX* pstCtx);
void RcStageStart(H265E_ENC_CTX* pstCtx, int32_t iForcedQp, int32_t iOverhead);
int32_t RcStageGetQp(H265E_ENC_CTX* pstCtx);
int32_t RcStageEnd(H265E_ENC_CTX* pstCtx, int64_t llBits, int32_t* piFiller);
int32_t RcStageLcuQp(const H265E_ENC_CTX* pstCtx, int32_t iLcu);

int32_t LaStageInit(H265E_ENC_CTX* pstCtx, int32_t iDecisionLength);
void LaStagePush(H265E_ENC_CTX* pstCtx, H265E_FRAME* pstFrame);
int32_t LaStageGetFrames(H265E_ENC_CTX* pstCtx);
int32_t LaStageIsEmpty(H265E_ENC_CTX* pstCtx);
void LaStageDelete(H265E_ENC_CTX* pstCtx);

// Puts the entries above into a stage table.
void AddRateCtrlAndLookaheadStages(H265E_STAGES& stStages);

}  // namespace ovx_h265e

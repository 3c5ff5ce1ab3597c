#pragma once
// The steps of the picture road that other parts of the encoder provide: lookahead and slice-type decision,
// rate control, the row workers and slice coding, and the coding core's per-instance
// set-up. The instance keeps one table of them (H265E_ENC_CTX::stStages), filled from WiredStages() at
// creation. A step the driver needs that is not in the table fails the call with a message naming it; a
// set-up step that is absent is skipped, since its part then has no state to build.
#include <cstdint>

namespace ovx_h265e {

struct H265E_ENC_CTX;
struct H265E_FRAME;

struct H265E_STAGES {
  // Run by H265E_Create: the unit neighbour table, the primitive tables and the per-encoder pixel functions.
  int32_t (*pfnCoreInit)(H265E_ENC_CTX* pstCtx);
  // Set-up, run by the first configuration in this order; 0 or -1.
  int32_t (*pfnRateCtrlInit)(H265E_ENC_CTX* pstCtx);
  int32_t (*pfnCreateRowThreads)(H265E_ENC_CTX* pstCtx);  // worker pool and row records
  int32_t (*pfnLookaheadInit)(H265E_ENC_CTX* pstCtx, int32_t iDecisionLength);
  int32_t (*pfnLcuThreadAllocate)(H265E_ENC_CTX* pstCtx);  // coding core's per-instance buffers
  int32_t (*pfnRateCtrlCreate)(H265E_ENC_CTX* pstCtx);
  int32_t (*pfnRateCtrlReconfig)(H265E_ENC_CTX* pstCtx);
  // Per picture.
  void (*pfnLookaheadPush)(H265E_ENC_CTX* pstCtx, H265E_FRAME* pstFrame);  // into the lookahead's next list
  int32_t (*pfnGetFramesFromLookaheadList)(H265E_ENC_CTX* pstCtx);         // moves decided frames to stCurrentList
  int32_t (*pfnLookaheadIsEmpty)(H265E_ENC_CTX* pstCtx);
  void (*pfnRateCtrlStart)(H265E_ENC_CTX* pstCtx, int32_t iForcedQp, int32_t iOverhead);
  int32_t (*pfnRateCtrlGetQp)(H265E_ENC_CTX* pstCtx);
  int32_t (*pfnRateCtrlEnd)(H265E_ENC_CTX* pstCtx, int64_t llBits, int32_t* piFiller);
  int32_t (*pfnLcuGetQp)(const H265E_ENC_CTX* pstCtx, int32_t iLcu);  // the LCU's QP after RateCtrlStart
  int32_t (*pfnGetSliceQp)(H265E_ENC_CTX* pstCtx, int32_t iGopIndex);
  void (*pfnInitSliceContexts)(H265E_ENC_CTX* pstCtx);  // CABAC and RD states for the slice QP and type
  void (*pfnInitSliceEncode)(H265E_ENC_CTX* pstCtx);
  int32_t (*pfnEncodeSlice)(H265E_ENC_CTX* pstCtx, int32_t iLcuCount);
  // Tear-down, run by H265E_Delete (before the pool is released).
  void (*pfnLookaheadDelete)(H265E_ENC_CTX* pstCtx);
  void (*pfnDeleteRowThreads)(H265E_ENC_CTX* pstCtx);  // stops and joins the workers
};

// The table of the encoder as built: every part that has landed puts its functions here.
H265E_STAGES WiredStages();
// The start callback of every row worker: records the calling thread's id in the owner's start slot of the
// worker's index, which the pool hands in (workers start one after another).
void EncoderThreadStart(H265E_ENC_CTX* pstOwner, int32_t iSlot);

}  // namespace ovx_h265e

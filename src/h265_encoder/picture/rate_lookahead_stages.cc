// The stage entries of rate control and the lookahead over the encoder context.
#include "h265_encoder/picture/rate_lookahead_stages.h"

#include <algorithm>
#include <new>

#include "h265_encoder/picture/enc_ctx.h"

namespace ovx_h265e {
namespace {

H265E_SLICETYPE_STATE* State(H265E_ENC_CTX* pstCtx) { return pstCtx != nullptr ? pstCtx->pstSliceType : nullptr; }

// The records live from the first configuration (or the kernels' set-up, whichever comes first) to deletion.
H265E_SLICETYPE_STATE* MakeState(H265E_ENC_CTX* pstCtx) {
  if (pstCtx->pstSliceType == nullptr) {
    void* block = H265E_MemAlloc(pstCtx, sizeof(H265E_SLICETYPE_STATE));
    if (block == nullptr) return nullptr;
    pstCtx->pstSliceType = new (block) H265E_SLICETYPE_STATE();
  }
  return pstCtx->pstSliceType;
}

// After a decision: an analysis that found no changed block leaves the region at its reset (empty) value;
// the driver then keeps the last region as the previous one, so that one still picture does not lose a
// playing video.
void NoteDecision(H265E_ENC_CTX& c) {
  const BlockRect& r = c.stVideoRect;
  c.bVideoRectReset =
      c.bAnalysisDone && r.iRight == 0 && r.iBottom == 0 && r.iLeft == c.iMbCols - 1 && r.iTop == c.iMbRows - 1;
}

// The frame being coded, as rate control reads it. Rate control asks "first picture after an IDR?" of the
// count since that IDR, not of the coded POC, which wraps and would make every 256th P picture look like one.
void SetRcFrame(H265E_ENC_CTX& c, RateCtrlContext& rc) {
  rc.pstEnc = &c;
  rc.pstFrame = c.pstCurFrame;
  if (c.pstCurFrame != nullptr) rc.iPicsSinceIdr = c.pstCurFrame->iFrameNum - std::max(c.iLastIdrFrameNum, 0);
}

// The lookahead works on the encoder context in place: it only needs to know where its kernels are (the
// plane functions may be set up after the lookahead).
void BindLa(H265E_ENC_CTX& c, H265E_SLICETYPE_STATE& st) {
  LookaheadContext& la = st.stLa;
  la.pstEnc = &c;
  la.pstPrim = &st.stPrim;
  la.pstAqPrim = &st.stAqPrim;
  la.pstRcSettings = &st.stRc.stSettings;
  if (st.stPrim.McGetRef == nullptr) st.stPrim.McGetRef = c.stPlaneFuncs.McGetRef;
}

}  // namespace

int32_t SetLookaheadKernels(H265E_ENC_CTX* pstCtx, const LowresPrimitives& stPrim, const AqPrimitives& stAqPrim) {
  H265E_SLICETYPE_STATE* st = MakeState(pstCtx);
  if (st == nullptr) return -1;
  st->stPrim = stPrim;
  st->stAqPrim = stAqPrim;
  return 0;
}

int32_t RcStageInit(H265E_ENC_CTX* pstCtx) {
  if (MakeState(pstCtx) == nullptr) return -1;
  H265E_SLICETYPE_STATE& st = *pstCtx->pstSliceType;
  st.stRc.pstEnc = pstCtx;
  return RateCtrlInit(st.stRc);
}

int32_t RcStageCreate(H265E_ENC_CTX* pstCtx) {
  H265E_SLICETYPE_STATE* st = State(pstCtx);
  if (st == nullptr) return -1;
  st->stRc.pstEnc = pstCtx;
  if (st->pstLcuQp == nullptr) {
    st->pstLcuQp = PoolAlloc<LcuQpInfo>(pstCtx, static_cast<size_t>(pstCtx->iLcuCount) + 4);
    if (st->pstLcuQp == nullptr) return -1;
  }
  st->stRc.pstLcuQp = st->pstLcuQp;
  if (RateCtrlCreate(st->stRc) != 0) return -1;
  pstCtx->pstCtrl = st->stRc.pstCtrl;
  pstCtx->stLastRate = {&st->stRc.pstCtrl->iQp, &st->stRc.pstCtrl->bVbvClipFlag};
  return 0;
}

int32_t RcStageReconfig(H265E_ENC_CTX* pstCtx) {
  H265E_SLICETYPE_STATE* st = State(pstCtx);
  if (st == nullptr || st->stRc.pstCtrl == nullptr) return -1;
  return RateCtrlReconfig(st->stRc);
}

void RcStageStart(H265E_ENC_CTX* pstCtx, int32_t iForcedQp, int32_t iOverhead) {
  H265E_SLICETYPE_STATE* st = State(pstCtx);
  if (st == nullptr || st->stRc.pstCtrl == nullptr || pstCtx->pstCurFrame == nullptr) return;
  SetRcFrame(*pstCtx, st->stRc);
  RateCtrlStart(st->stRc, iForcedQp, iOverhead);
  if (pstCtx->pstReconFrame != nullptr) pstCtx->pstReconFrame->fAvgQp = st->stRc.stRecon.fQpAvgRc;
}

int32_t RcStageGetQp(H265E_ENC_CTX* pstCtx) {
  H265E_SLICETYPE_STATE* st = State(pstCtx);
  if (st == nullptr || st->stRc.pstCtrl == nullptr) return pstCtx->iInitQP;
  return RateCtrlGetQp(st->stRc);
}

int32_t RcStageEnd(H265E_ENC_CTX* pstCtx, int64_t llBits, int32_t* piFiller) {
  H265E_SLICETYPE_STATE* st = State(pstCtx);
  if (st == nullptr || st->stRc.pstCtrl == nullptr || pstCtx->pstCurFrame == nullptr) return -1;
  SetRcFrame(*pstCtx, st->stRc);
  const int32_t bits = llBits > INT32_MAX ? INT32_MAX : static_cast<int32_t>(llBits);
  const int32_t result = RateCtrlEnd(st->stRc, bits, piFiller);
  if (pstCtx->pstReconFrame != nullptr && pstCtx->i_rc_method != kRcCqp) {
    pstCtx->pstReconFrame->fAvgQp = st->stRc.stRecon.fQpAvgRc;
  }
  return result;
}

int32_t RcStageLcuQp(const H265E_ENC_CTX* pstCtx, int32_t iLcu) {
  const H265E_SLICETYPE_STATE* st = pstCtx->pstSliceType;
  if (st == nullptr || st->stRc.pstLcuQp == nullptr || iLcu < 0 || iLcu >= pstCtx->iLcuCount) return pstCtx->iSliceQp;
  return LcuGetQp(st->stRc, iLcu);
}

int32_t LaStageInit(H265E_ENC_CTX* pstCtx, int32_t iDecisionLength) {
  H265E_SLICETYPE_STATE* st = State(pstCtx);
  if (st == nullptr) return -1;
  BindLa(*pstCtx, *st);
  if (st->stPrim.Copy8x8 == nullptr || st->stPrim.Sad8x8 == nullptr || st->stAqPrim.Var16x16 == nullptr) {
    H265E_Log(pstCtx, kLogError, "LookaheadInit: lowres kernels not set!\n");
    return -1;
  }
  // The lookahead scratch: the inter and the intra output arrays of the cost pass.
  const size_t entries = static_cast<size_t>(pstCtx->iMbRows) + 36;
  int32_t* output = PoolAlloc<int32_t>(pstCtx, 2 * entries + static_cast<size_t>(pstCtx->iMbRows));
  if (output == nullptr) return -1;
  st->stLa.piOutputInter = output;
  st->stLa.piOutputIntra = output + entries;
  st->stLa.piCostRowsDone = output + 2 * entries;
  if (LookaheadInit(st->stLa, iDecisionLength) != 0) return -1;
  pstCtx->pstLookahead = st->stLa.pstLookahead;
  return 0;
}

void LaStagePush(H265E_ENC_CTX* pstCtx, H265E_FRAME* pstFrame) {
  H265E_SLICETYPE_STATE* st = State(pstCtx);
  if (st == nullptr || st->stLa.pstLookahead == nullptr) return;
  pstFrame->bSceneCutMark = 0;
  SynchFrameListTryPush(&st->stLa.pstLookahead->stNextList, pstFrame);
}

int32_t LaStageGetFrames(H265E_ENC_CTX* pstCtx) {
  H265E_SLICETYPE_STATE* st = State(pstCtx);
  if (st == nullptr || st->stLa.pstLookahead == nullptr) return -1;
  BindLa(*pstCtx, *st);
  const int32_t result = GetFramesFromLookaheadList(st->stLa);
  NoteDecision(*pstCtx);
  return result;
}

int32_t LaStageIsEmpty(H265E_ENC_CTX* pstCtx) {
  H265E_SLICETYPE_STATE* st = State(pstCtx);
  if (st == nullptr || st->stLa.pstLookahead == nullptr) return 1;
  return LookaheadIsEmpty(st->stLa);
}

void LaStageDelete(H265E_ENC_CTX* pstCtx) {
  H265E_SLICETYPE_STATE* st = State(pstCtx);
  if (st == nullptr) return;
  LookaheadDelete(st->stLa);
  pstCtx->pstSavedNonB = nullptr;
  pstCtx->pstLookahead = nullptr;
}

void AddRateCtrlAndLookaheadStages(H265E_STAGES& s) {
  s.pfnRateCtrlInit = RcStageInit;
  s.pfnLookaheadInit = LaStageInit;
  s.pfnRateCtrlCreate = RcStageCreate;
  s.pfnRateCtrlReconfig = RcStageReconfig;
  s.pfnLookaheadPush = LaStagePush;
  s.pfnGetFramesFromLookaheadList = LaStageGetFrames;
  s.pfnLookaheadIsEmpty = LaStageIsEmpty;
  s.pfnRateCtrlStart = RcStageStart;
  s.pfnRateCtrlGetQp = RcStageGetQp;
  s.pfnRateCtrlEnd = RcStageEnd;
  s.pfnLcuGetQp = RcStageLcuQp;
  s.pfnLookaheadDelete = LaStageDelete;
}

}  // namespace ovx_h265e

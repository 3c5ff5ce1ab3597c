// The lookahead queue: input frames wait in the next list for the slice-type decision, the decided group moves
// through the output list into the encoder's decided-frame list, and the last non-B frame stays referenced
// as the reference of the next decision.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "h265_encoder/context/enc_base.h"
#include "h265_encoder/context/frame.h"
#include "h265_encoder/lookahead/lookahead.h"

namespace ovx_h265e {
namespace {

void AddRef(H265E_FRAME* frame) {
  if (frame != nullptr) ++frame->iRefCount;
}

// The slot comes in by reference and is cleared, so one reference cannot be given back twice
// through it.
void Release(LookaheadContext& ctx, H265E_FRAME*& frame) {
  if (frame != nullptr) ReleaseFrame(ctx.pstEnc, frame);
  frame = nullptr;
}

bool IsKeyType(int type) { return type == FRAME_TYPE_I || type == FRAME_TYPE_IDR; }

// The lookahead keeps the frame that the next picture is compared with. Pictures of the top temporal layer
// are never references, so they neither replace it nor stay held.
void KeepLastNonB(LookaheadContext& ctx, H265E_FRAME* f) {
  LookaheadCtx& la = *ctx.pstLookahead;
  const ScreenChangeState& screen = *ctx.pstEnc;
  const int layers = ctx.pstEnc->iTemporallayer_num;
  const bool layered = ctx.pstEnc->iHierarchical_flag != 0 && (layers == 2 || layers == 3);
  auto replace = [&]() {
    Release(ctx, la.pstLastNonB);
    la.pstLastNonB = f;
    AddRef(f);
  };
  if (!layered) {
    replace();
    return;
  }
  // A key picture also drops the frame saved for three layers, so a later return at layer position
  // 4 cannot bring back a frame from before it.
  if (IsKeyType(f->iFrameType)) {
    Release(ctx, la.pstLastNonB);
    if (layers == 3) Release(ctx, ctx.pstEnc->pstSavedNonB);
    la.pstLastNonB = f;
    AddRef(f);
    return;
  }
  if (layers == 2) {
    if (screen.bLayerToggle == 1) return;
    replace();
    return;
  }
  if (screen.bLayerToggle == 1 && (ctx.pstEnc->iLayerPos == 3 || ctx.pstEnc->iLayerPos == 1)) return;
  // The saved slot takes over the reference that pstLastNonB held, so the old frame's count stays
  // as it is and only f gains one. With A held and B arriving here, A is saved and B becomes the
  // reference; at layer position 4, B is released and A moves back.
  if (screen.iTemporalLayer == 2) {
    Release(ctx, ctx.pstEnc->pstSavedNonB);
    ctx.pstEnc->pstSavedNonB = la.pstLastNonB;
    la.pstLastNonB = f;
    AddRef(f);
  } else if (ctx.pstEnc->iLayerPos == 4) {
    Release(ctx, la.pstLastNonB);
    la.pstLastNonB = ctx.pstEnc->pstSavedNonB;
    ctx.pstEnc->pstSavedNonB = nullptr;
  } else {
    replace();
  }
}

// Stops early when the source list runs dry, so the result can be below count.
int MoveFrames(SynchFrameList& from, SynchFrameList& to, int count) {
  int moved = 0;
  while (moved < count) {
    H265E_FRAME* f = SynchFrameListShift(&from);
    if (f == nullptr) break;
    SynchFrameListTryPush(&to, f);
    ++moved;
  }
  return moved;
}

H265E_FRAME* FirstOf(const SynchFrameList& list) {
  return list.iCount > 0 ? static_cast<H265E_FRAME*>(list.ppList[0]) : nullptr;
}

}  // namespace

int LookaheadInit(LookaheadContext& ctx, int iSlicetypeLength) {
  auto* la = PoolAlloc<LookaheadCtx>(ctx.pstEnc, 1);
  if (la == nullptr) return -1;
  ctx.pstLookahead = la;
  // One whole key interval before zero: with iKeyintMax 250, a picture numbered 0 is already 250
  // pictures past the last key picture.
  la->iLastKeyframe = -ctx.pstEnc->stOptions.iKeyintMax;
  const RateCtrlSettings& rcs = *ctx.pstRcSettings;
  la->b_analyse_keyframe = (rcs.bMbTree || (ctx.pstEnc->iVbvBufSize && rcs.iLookahead)) && !rcs.bStatRead;
  la->iSlicetypeLength = iSlicetypeLength;
  if (SynchFrameListInit(ctx.pstEnc, &la->stInList, ctx.pstEnc->iSyncLookahead + 3) != 0 ||
      SynchFrameListInit(ctx.pstEnc, &la->stNextList, ctx.pstEnc->iDelayNumber + 3) != 0 ||
      SynchFrameListInit(ctx.pstEnc, &la->stOutList, ctx.pstEnc->iDelayNumber + 3) != 0) {
    H265E_Log(ctx.pstEnc, kLogError, "SynchFrameListInit failed!");
    return -1;
  }
  // A nonzero iSyncLookahead makes set-up report failure, even though the lists have been made by
  // then.
  return ctx.pstEnc->iSyncLookahead == 0 ? 0 : -1;
}

int GetFramesFromLookaheadList(LookaheadContext& ctx) {
  LookaheadCtx& la = *ctx.pstLookahead;
  // No new group is decided while the encoder's decided list still holds a picture; -1 also
  // reports that nothing waits.
  if (ctx.pstEnc->pstCurrentList == nullptr || ctx.pstEnc->pstCurrentList[0] != nullptr || la.stNextList.iCount == 0)
    return -1;
  SliceTypeDecide(ctx);
  H265E_FRAME* f = FirstOf(la.stNextList);
  // This needs the type that the decision gave f. A dropped picture does not become the reference,
  // so the next one is still compared with the older frame.
  if (!ctx.pstEnc->bDropFrame) KeepLastNonB(ctx, f);
  MoveFrames(la.stNextList, la.stOutList, f->iBframes + 1);
  const H265E_FRAME* last = la.pstLastNonB;
  H265E_Log(ctx.pstEnc, kLogDebug,
            "[H265E_DEBUG_LOG_LOOKAHEAD]:GetFramesFromLookaheadList: i_type[%s],b_analyse_keyframe[%d],if[%d]\n",
            FrameTypeName(last != nullptr ? last->iFrameType : FRAME_TYPE_INVALID), la.b_analyse_keyframe,
            last != nullptr && IsKeyType(last->iFrameType));
  // The test is on the held reference, not on f: if f was dropped or left the reference alone, a
  // key picture held from before triggers the analysis again.
  if (la.b_analyse_keyframe && last != nullptr && IsKeyType(last->iFrameType)) SliceTypeAnalyse(ctx, 1);
  if (const H265E_FRAME* first = FirstOf(la.stOutList)) {
    const int count = first->iBframes + 1;
    // The group size is read before the first shift. Pictures beyond the decided list's capacity
    // stay in stOutList, which LookaheadIsEmpty also counts.
    for (int i = 0; i < count && FrameListCount(ctx.pstEnc->pstCurrentList) < ctx.pstEnc->iCurrentCapacity; ++i) {
      H265E_FRAME* moved = SynchFrameListShift(&la.stOutList);
      if (moved == nullptr) break;
      FrameListAppend(ctx.pstEnc->pstCurrentList, moved);
      ++ctx.pstEnc->iFramesQueued;
      ++ctx.iFramesQueuedTotal;
    }
  }
  return 0;
}

int LookaheadIsEmpty(const LookaheadContext& ctx) {
  const LookaheadCtx& la = *ctx.pstLookahead;
  return la.stNextList.iCount == 0 && la.stOutList.iCount == 0;
}

void LookaheadDelete(LookaheadContext& ctx) {
  if (ctx.pstLookahead == nullptr) return;
  LookaheadCtx& la = *ctx.pstLookahead;
  SynchFrameListDelete(&la.stInList);
  SynchFrameListDelete(&la.stNextList);
  Release(ctx, la.pstLastNonB);
  Release(ctx, ctx.pstEnc->pstSavedNonB);
  SynchFrameListDelete(&la.stOutList);
  ctx.pstLookahead = nullptr;  // the block itself goes with the pool
}

}  // namespace ovx_h265e

// The lookahead queue: input frames wait in the next list for the slice-type decision, the decided group moves
// through the output list into the encoder's decided-frame list, and the last non-B frame stays referenced
// as the reference of the next decision.
#include <algorithm>
#include <cstring>
#include <new>

#include "h265_encoder/lookahead/lookahead.h"

namespace ovx_h265e {
namespace {

void AddRef(LookaheadContext& ctx, LookaheadFrame* frame) {
  if (frame != nullptr && ctx.stRefOps.AddRef != nullptr) ctx.stRefOps.AddRef(ctx.stRefOps.user, frame);
}

void Release(LookaheadContext& ctx, LookaheadFrame*& frame) {
  if (frame != nullptr && ctx.stRefOps.Release != nullptr) ctx.stRefOps.Release(ctx.stRefOps.user, frame);
  frame = nullptr;
}

bool IsKeyType(int type) { return type == FRAME_TYPE_I || type == FRAME_TYPE_IDR; }

// The lookahead keeps the frame that the next picture is compared with. Pictures of the top temporal layer
// are never references, so they neither replace it nor stay held.
void KeepLastNonB(LookaheadContext& ctx, LookaheadFrame* f) {
  LookaheadCtx& la = *ctx.pstLookahead;
  const ScreenChangeState& screen = *ctx.pstScreen;
  const int layers = ctx.iTemporallayer_num;
  const bool layered = ctx.iHierarchical_flag != 0 && (layers == 2 || layers == 3);
  auto replace = [&]() {
    Release(ctx, la.pstLastNonB);
    la.pstLastNonB = f;
    AddRef(ctx, f);
  };
  if (!layered) {
    replace();
    return;
  }
  if (IsKeyType(f->iFrameType)) {
    Release(ctx, la.pstLastNonB);
    if (layers == 3) Release(ctx, ctx.pstSavedNonB);
    la.pstLastNonB = f;
    AddRef(ctx, f);
    return;
  }
  if (layers == 2) {
    if (screen.bLayerToggle == 1) return;
    replace();
    return;
  }
  if (screen.bLayerToggle == 1 && (ctx.iLayerPos == 3 || ctx.iLayerPos == 1)) return;
  if (screen.iTemporalLayer == 2) {
    Release(ctx, ctx.pstSavedNonB);
    ctx.pstSavedNonB = la.pstLastNonB;
    la.pstLastNonB = f;
    AddRef(ctx, f);
  } else if (ctx.iLayerPos == 4) {
    Release(ctx, la.pstLastNonB);
    la.pstLastNonB = ctx.pstSavedNonB;
    ctx.pstSavedNonB = nullptr;
  } else {
    replace();
  }
}

// Moves the first count frames of one list to the end of another, keeping their references.
int MoveFrames(LookaheadFrameList& from, LookaheadFrameList& to, int count) {
  int moved = 0;
  while (moved < count) {
    LookaheadFrame* f = LookaheadListShift(from);
    if (f == nullptr) break;
    LookaheadListPush(to, f);
    ++moved;
  }
  to.stCvFill.notify_all();
  from.stCvEmpty.notify_all();
  return moved;
}

}  // namespace

int LookaheadListInit(LookaheadFrameList& list, int iMaxSize, const EncoderAlloc& alloc) {
  if (iMaxSize < 0) return -1;
  list.ppList = static_cast<LookaheadFrame**>(alloc.Get(sizeof(LookaheadFrame*) * static_cast<unsigned>(iMaxSize + 1)));
  if (list.ppList == nullptr) return -1;
  std::fill(list.ppList, list.ppList + iMaxSize + 1, nullptr);
  list.iMaxSize = iMaxSize;
  list.iCount = 0;
  return 0;
}

int LookaheadListPush(LookaheadFrameList& list, LookaheadFrame* frame) {
  {
    std::lock_guard<std::mutex> lock(list.stMutex);
    if (list.ppList == nullptr || list.iCount >= list.iMaxSize) return -1;
    list.ppList[list.iCount++] = frame;
  }
  list.stCvFill.notify_all();
  return 0;
}

LookaheadFrame* LookaheadListShift(LookaheadFrameList& list) {
  std::lock_guard<std::mutex> lock(list.stMutex);
  if (list.iCount == 0) return nullptr;
  LookaheadFrame* first = list.ppList[0];
  std::memmove(list.ppList, list.ppList + 1, sizeof(LookaheadFrame*) * static_cast<size_t>(list.iCount));
  --list.iCount;
  list.ppList[list.iCount] = nullptr;
  return first;
}

int LowresFrameAllocate(LookaheadFrame& frame, int iMbCols, int iMbRows, int bVbv, const EncoderAlloc& alloc) {
  const unsigned blocks = static_cast<unsigned>(iMbCols * iMbRows);
  LowresFrameData& d = frame.stLowres;
  std::memset(static_cast<void*>(&d), 0, sizeof(d));
  // Without B pictures only distance 1 is ever searched, one vector array per direction.
  for (int list = 0; list < 2; ++list) {
    d.apLowresMv[list][0] = static_cast<LowresMv*>(alloc.Get(sizeof(LowresMv) * blocks));
    if (d.apLowresMv[list][0] == nullptr) return -1;
  }
  d.pusLowresIntraCost = static_cast<uint16_t*>(alloc.Get(sizeof(uint16_t) * blocks));
  d.pusLowresIntraSad = static_cast<uint16_t*>(alloc.Get(sizeof(uint16_t) * blocks));
  d.pucLowresIntraMode = static_cast<uint8_t*>(alloc.Get(blocks));
  d.pucIntraBlockFlags = static_cast<uint8_t*>(alloc.Get(blocks));
  if (d.pusLowresIntraCost == nullptr || d.pusLowresIntraSad == nullptr || d.pucLowresIntraMode == nullptr ||
      d.pucIntraBlockFlags == nullptr) {
    return -1;
  }
  d.apusBlockCost[0][0] = d.pusLowresIntraCost;
  if (bVbv) {
    d.apusBlockCost[1][0] = static_cast<uint16_t*>(alloc.Get(sizeof(uint16_t) * blocks));
    if (d.apusBlockCost[1][0] == nullptr) return -1;
  }
  frame.pusMbFlags = static_cast<uint16_t*>(alloc.Get(sizeof(uint16_t) * blocks));
  frame.pfQpOffset = static_cast<float*>(alloc.Get(sizeof(float) * blocks));
  frame.pfQpOffsetAq = static_cast<float*>(alloc.Get(sizeof(float) * blocks));
  if (frame.pusMbFlags == nullptr || frame.pfQpOffset == nullptr || frame.pfQpOffsetAq == nullptr) return -1;
  return 0;
}

void LowresFrameReset(LookaheadFrame& frame, int iMbCount) {
  LowresFrameData& d = frame.stLowres;
  for (auto& row : d.aiLowresCost) std::fill(std::begin(row), std::end(row), kLowresCostUnknown);
  for (auto& list : d.apLowresMv) {
    for (LowresMv* mvs : list) {
      if (mvs != nullptr) mvs[0].x = kLowresMvUnsearched;
    }
  }
  d.bIntraCostDone = 0;
  std::fill(std::begin(d.aiIntraBlocks), std::end(d.aiIntraBlocks), 0);
  // The intra-only analysis only adds flags, so a recycled frame must not carry the last picture's.
  if (frame.pusMbFlags != nullptr) std::fill(frame.pusMbFlags, frame.pusMbFlags + iMbCount, uint16_t{0});
  frame.iChangedMbCount = 0;
  frame.bSceneCutMark = 0;
}

int LookaheadInit(LookaheadContext& ctx, int iSlicetypeLength, const EncoderAlloc& alloc) {
  void* block = alloc.Get(sizeof(LookaheadCtx));
  if (block == nullptr) return -1;
  LookaheadCtx* la = new (block) LookaheadCtx();
  ctx.pstLookahead = la;
  la->iLastKeyframe = -ctx.iKeyintMax;
  const RateCtrlSettings& rcs = ctx.pstRc->stSettings;
  la->b_analyse_keyframe = (rcs.bMbTree || (ctx.pstRc->iVbvBufSize && rcs.iLookahead)) && !rcs.bStatRead;
  la->iSlicetypeLength = iSlicetypeLength;
  if (LookaheadListInit(la->stInList, ctx.iSyncLookahead + 3, alloc) != 0 ||
      LookaheadListInit(la->stNextList, ctx.iDelayNumber + 3, alloc) != 0 ||
      LookaheadListInit(la->stOutList, ctx.iDelayNumber + 3, alloc) != 0) {
    ctx.stLog.Print(kLogError, "SynchFrameListInit failed!");
    return -1;
  }
  return ctx.iSyncLookahead == 0 ? 0 : -1;
}

int GetFramesFromLookaheadList(LookaheadContext& ctx) {
  LookaheadCtx& la = *ctx.pstLookahead;
  if (ctx.pstCurrentList == nullptr || ctx.pstCurrentList->iCount != 0 || la.stNextList.iCount == 0) return -1;
  SliceTypeDecide(ctx);
  LookaheadFrame* f = la.stNextList.ppList[0];
  if (!ctx.pstScreen->bDropFrame) KeepLastNonB(ctx, f);
  MoveFrames(la.stNextList, la.stOutList, f->iBframes + 1);
  const LookaheadFrame* last = la.pstLastNonB;
  ctx.stLog.Print(kLogDebug,
                  "[H265E_DEBUG_LOG_LOOKAHEAD]:GetFramesFromLookaheadList: i_type[%s],b_analyse_keyframe[%d],if[%d]\n",
                  FrameTypeName(last != nullptr ? last->iFrameType : FRAME_TYPE_INVALID), la.b_analyse_keyframe,
                  last != nullptr && IsKeyType(last->iFrameType));
  if (la.b_analyse_keyframe && last != nullptr && IsKeyType(last->iFrameType)) SliceTypeAnalyse(ctx, 1);
  if (la.stOutList.iCount != 0) {
    const int moved = MoveFrames(la.stOutList, *ctx.pstCurrentList, la.stOutList.ppList[0]->iBframes + 1);
    ctx.iFramesQueued += moved;
    ctx.iFramesQueuedTotal += moved;
  }
  return 0;
}

int LookaheadIsEmpty(const LookaheadContext& ctx) {
  const LookaheadCtx& la = *ctx.pstLookahead;
  return la.stNextList.iCount == 0 && la.stOutList.iCount == 0;
}

void LookaheadDelete(LookaheadContext& ctx) {
  if (ctx.pstLookahead == nullptr) return;
  Release(ctx, ctx.pstLookahead->pstLastNonB);
  Release(ctx, ctx.pstSavedNonB);
  ctx.pstLookahead->~LookaheadCtx();  // the block itself goes with the pool
  ctx.pstLookahead = nullptr;
}

}  // namespace ovx_h265e

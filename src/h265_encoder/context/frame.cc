/*
 * Creates, recycles and destroys frames, and provides the lists and row signals through which
 * threads hand them over. AllocFrame chains a new frame to the context and gives it planes plus
 * either lookahead arrays or row records, depending on its kind. GetUnusedFrame hands out a frame
 * with one reference, and ReleaseFrame puts it back in the unused list of its kind when the last
 * reference goes. The plain lists are null-terminated arrays without a lock, while SynchFrameList
 * guards a counted array with a mutex and two condition variables.
 */
#include "h265_encoder/context/frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "h265_encoder/context/enc_base.h"
#include "h265_encoder/context/memory_pool.h"
#include "h265_encoder/threads/thread_pool.h"
#include "system_wrappers/mutex.h"

namespace ovx_h265e {
namespace {

// Works for a positive m that need not be a power of two, with v not negative: 130 and 64 give 193
// / 64 * 64 = 192.
ptrdiff_t RoundUp(ptrdiff_t v, ptrdiff_t m) { return (v + m - 1) / m * m; }

// Half-resolution rows: at least 160 samples of border in all, and never a multiple of 2048 bytes apart, so
// that rows of a block do not fall into one cache set.
ptrdiff_t LowresStride(int32_t iHalfWidth) {
  // Rounding down after adding 223 leaves at least 223 - 63 = 160 spare bytes; both kLowresPad
  // side borders have to fit in them. A half width of 960 gives 1152.
  ptrdiff_t s = (iHalfWidth + 223) / 64 * 64;
  // A half width of 1888 gives exactly 2048 and is moved on to 2112.
  if (s % 2048 == 0) s += 64;
  return s;
}

bool AllocPlanes(H265E_ENC_BASE* pstCtx, H265E_FRAME* f) {
  const int32_t iW = (pstCtx->iPicWidth + 7) & ~7;
  const int32_t iH = (pstCtx->iPicHeight + 7) & ~7;
  f->iPlanes = 3;
  const ptrdiff_t iLumaStride = RoundUp(iW + 2 * kFramePadLuma, 64);
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t iPad = p == 0 ? kFramePadLuma : kFramePadChroma;
    f->aiWidth[p] = p == 0 ? iW : iW / 2;
    f->aiHeight[p] = p == 0 ? iH : iH / 2;
    // Halving the luma stride leaves kFramePadLuma bytes beside the chroma width, so the two
    // chroma side borders must fit in that.
    f->aiStride[p] = p == 0 ? iLumaStride : iLumaStride / 2;
    const size_t uiRows = static_cast<size_t>(f->aiHeight[p]) + 2 * static_cast<size_t>(iPad);
    f->apucAlloc[p] = PoolAlloc<uint8_t>(pstCtx, uiRows * static_cast<size_t>(f->aiStride[p]));
    if (f->apucAlloc[p] == nullptr) return false;
    // The plane pointer skips the top border rows and the left border columns, so coordinates down
    // to -iPad stay inside the allocation.
    f->apucPlane[p] = f->apucAlloc[p] + iPad * f->aiStride[p] + iPad;
  }
  return true;
}

bool AllocLookaheadData(H265E_ENC_BASE* pstCtx, H265E_FRAME* f) {
  const int32_t iW = (pstCtx->iPicWidth + 7) & ~7;
  const int32_t iH = (pstCtx->iPicHeight + 7) & ~7;
  f->iLowresWidth = iW / 2;
  f->iLowresHeight = iH / 2;
  f->iLowresStride = LowresStride(f->iLowresWidth);
  const size_t uiPlane = static_cast<size_t>(f->iLowresStride) * static_cast<size_t>(f->iLowresHeight + 2 * kLowresPad);
  // One allocation holds the four planes back to back, each with its own border above and below.
  f->pucLowresAlloc = PoolAlloc<uint8_t>(pstCtx, 4 * uiPlane);
  if (f->pucLowresAlloc == nullptr) return false;
  for (int32_t i = 0; i < 4; ++i) {
    f->apucLowres[i] = f->pucLowresAlloc + i * uiPlane + kLowresPad * f->iLowresStride + kLowresPad;
  }
  // Each LCU counts as 4 by 4 blocks: 30 by 17 LCUs give a stride of 120 and 68 * 120 = 8160
  // blocks. The per-block arrays below share this size.
  f->iBlockStride = 4 * pstCtx->iLcuCols;
  f->iBlockCount = 4 * pstCtx->iLcuRows * f->iBlockStride;
  const size_t n = static_cast<size_t>(f->iBlockCount);
  const int32_t iDirs = pstCtx->stOptions.iBframes + 1;
  for (int32_t l = 0; l < 2; ++l) {
    for (int32_t d = 0; d < iDirs; ++d) {
      f->apLowresMv[l][d] = PoolAlloc<H265E_LOWRES_MV>(pstCtx, n);
      if (f->apLowresMv[l][d] == nullptr) return false;
    }
  }
  f->pusLowresIntraCost = PoolAlloc<uint16_t>(pstCtx, n);
  if (f->pusLowresIntraCost == nullptr) return false;
  // Entry [0][0] is an alias of the intra cost array, so a write through either pointer shows in
  // the other. The loop below skips that entry to keep the alias.
  f->apusBlockCost[0][0] = f->pusLowresIntraCost;
  // The remaining cost arrays exist only with a VBV buffer. Both indices run up to iDirs
  // inclusive, so without B-frames (iDirs = 1) three more arrays are made.
  if (pstCtx->iVbvBufSize > 0) {
    for (int32_t i = 0; i <= iDirs; ++i) {
      for (int32_t j = 0; j <= iDirs; ++j) {
        if (i == 0 && j == 0) continue;
        f->apusBlockCost[i][j] = PoolAlloc<uint16_t>(pstCtx, n);
        if (f->apusBlockCost[i][j] == nullptr) return false;
      }
    }
  }
  f->pusLowresIntraSad = PoolAlloc<uint16_t>(pstCtx, n);
  f->pucLowresIntraMode = PoolAlloc<uint8_t>(pstCtx, n);
  f->pucIntraBlockFlags = PoolAlloc<uint8_t>(pstCtx, n);
  f->pusActivity = PoolAlloc<uint16_t>(pstCtx, n);
  f->pusMbFlags = PoolAlloc<uint16_t>(pstCtx, n);
  if (f->pusLowresIntraSad == nullptr || f->pucLowresIntraMode == nullptr || f->pucIntraBlockFlags == nullptr ||
      f->pusActivity == nullptr || f->pusMbFlags == nullptr) {
    return false;
  }
  std::memset(f->pucIntraBlockFlags, 0xFF, n);
  std::memset(f->pusActivity, 0xFF, n * sizeof(uint16_t));
  // Without adaptive quantisation these two pointers are not set here, so code that reads them has
  // to depend on the same option.
  if (pstCtx->stOptions.iAqMode != 0) {
    f->pfQpOffset = PoolAlloc<float>(pstCtx, n);
    f->pfQpOffsetAq = PoolAlloc<float>(pstCtx, n);
    if (f->pfQpOffset == nullptr || f->pfQpOffsetAq == nullptr) return false;
  }
  return true;
}

bool AllocRows(H265E_ENC_BASE* pstCtx, H265E_FRAME* f) {
  f->iRows = pstCtx->iLcuRows;
  void* pMem = H265E_MemAlloc(pstCtx, sizeof(H265E_FRAME_ROW) * static_cast<size_t>(f->iRows));
  if (pMem == nullptr) return false;
  f->pstRows = static_cast<H265E_FRAME_ROW*>(pMem);
  // The memory arrives raw, but each row holds a mutex and a condition variable, which need their
  // constructors run; DestroyFrame runs the matching destructors.
  for (int32_t r = 0; r < f->iRows; ++r) new (f->pstRows + r) H265E_FRAME_ROW();
  return true;
}

}  // namespace

// Null means that some allocation failed. The partly built frame then stays on pstAllFrames, so
// the caller must not free it.
H265E_FRAME* AllocFrame(H265E_ENC_BASE* pstCtx, int32_t iKind) {
  auto* f = PoolAlloc<H265E_FRAME>(pstCtx, 1);
  if (f == nullptr) return nullptr;
  // Chain the frame first: whatever it already holds is destroyed with the instance.
  f->pstAllocNext = pstCtx->pstAllFrames;
  pstCtx->pstAllFrames = f;
  if (!AllocPlanes(pstCtx, f)) return nullptr;
  f->iKind = iKind;
  f->iFrameNum = -1;
  f->iFrameNumCoded = -1;
  f->i_disPoc = -1;
  f->iFrameType = FRAME_TYPE_INVALID;
  f->iRequestedType = FRAME_TYPE_P;
  f->iRefCount = 0;
  f->iCodedOrder = -1;
  for (auto& list : f->aiRefIdxToDistinct) {
    for (int32_t& v : list) v = -1;
  }
  for (int32_t& v : f->aiDistinctList) v = -1;
  for (int32_t& v : f->aiDistinctRefIdx) v = -1;
  // Only input frames carry lookahead data and only the other kinds carry row records, so
  // LcuRowSetDone and LcuRowWaitDone must not be used on an input frame.
  if (iKind == kFrameKindInput) {
    if (!AllocLookaheadData(pstCtx, f)) return nullptr;
  } else if (!AllocRows(pstCtx, f)) {
    return nullptr;
  }
  return f;
}

int32_t FrameListCount(H265E_FRAME* const* ppList) {
  int32_t n = 0;
  while (ppList[n] != nullptr) ++n;
  return n;
}

// This overwrites the terminator and writes no new one, so the slot after it must exist and
// already be null.
void FrameListAppend(H265E_FRAME** ppList, H265E_FRAME* pstFrame) { ppList[FrameListCount(ppList)] = pstFrame; }

H265E_FRAME* FrameListShift(H265E_FRAME** ppList) {
  H265E_FRAME* pstFirst = ppList[0];
  if (pstFirst == nullptr) return nullptr;
  int32_t i = 0;
  // The order is kept: A, B, C returns A and leaves B, C, with the freed last slot set to null.
  for (; ppList[i + 1] != nullptr; ++i) ppList[i] = ppList[i + 1];
  ppList[i] = nullptr;
  return pstFirst;
}

H265E_FRAME* GetUnusedFrame(H265E_ENC_BASE* pstCtx, int32_t iKind) {
  H265E_FRAME** ppList = pstCtx->pstUnused[iKind];
  H265E_FRAME* f = nullptr;
  const int32_t n = ppList != nullptr ? FrameListCount(ppList) : 0;
  if (n > 0) {
    // The frame released last is reused first, and taking it from the end moves no other entry.
    f = ppList[n - 1];
    ppList[n - 1] = nullptr;
  } else {
    f = AllocFrame(pstCtx, iKind);
  }
  if (f == nullptr) {
    H265E_Log(pstCtx, kLogError, "pFrame is null!");
    return nullptr;
  }
  // A reused frame still holds data from its previous picture; only the fields reset here and just
  // below are fresh.
  if (iKind == kFrameKindInput) {
    std::memset(f->aucLookaheadMark, 0, sizeof(f->aucLookaheadMark));
    std::memset(f->aiLookaheadCost, 0, sizeof(f->aiLookaheadCost));
    f->bIntraCostDone = 0;
  }
  f->iRefCount = 1;
  f->bKeyFrame = 0;
  f->bKeptAsRef = 0;
  f->bLookaheadFresh = 1;
  return f;
}

void ReleaseFrame(H265E_ENC_BASE* pstCtx, H265E_FRAME* pstFrame) {
  if (pstFrame == nullptr) return;
  // Only the step to zero recycles the frame, so each holder must release exactly once. A second
  // release by one holder would put the frame in the list while others still use it.
  if (--pstFrame->iRefCount == 0) {
    // A list holds every frame of its kind that exists, so the append always has room; a frame made
    // beyond the lists' capacity is kept out of them rather than overrun one.
    H265E_FRAME** ppList = pstCtx->pstUnused[pstFrame->iKind];
    if (ppList != nullptr && FrameListCount(ppList) < pstCtx->aiUnusedCapacity[pstFrame->iKind]) {
      FrameListAppend(ppList, pstFrame);
    }
  }
}

// Runs destructors only and frees no memory. Clearing pstRows makes a repeated call harmless, and
// frames without row records are passed over.
void DestroyFrame(H265E_FRAME* pstFrame) {
  if (pstFrame == nullptr || pstFrame->pstRows == nullptr) return;
  for (int32_t r = 0; r < pstFrame->iRows; ++r) pstFrame->pstRows[r].~H265E_FRAME_ROW();
  pstFrame->pstRows = nullptr;
}

void DestroyFrameList(H265E_FRAME** ppList) {
  if (ppList == nullptr) return;
  for (int32_t i = 0; ppList[i] != nullptr; ++i) DestroyFrame(ppList[i]);
}

int32_t SynchFrameListInit(H265E_ENC_BASE* pstCtx, SynchFrameList* pstList, int32_t iMaxSize) {
  if (iMaxSize < 0) {
    H265E_Log(pstCtx, kLogError, "iMaxSize:%d!", iMaxSize);
    return -1;
  }
  // The extra slot keeps a null behind a full list, and SynchFrameListShift reads it when it moves
  // the entries down. A size of zero is accepted, but then SynchFrameListTryPush always refuses.
  pstList->ppList = PoolAlloc<void*>(pstCtx, static_cast<size_t>(iMaxSize) + 1);
  if (pstList->ppList == nullptr) {
    H265E_Log(pstCtx, kLogError, "stMutex[%p], stCvFill[%p], stCvEmpty[%p]", static_cast<void*>(pstList->aucMutex),
              static_cast<void*>(pstList->aucCvFill), static_cast<void*>(pstList->aucCvEmpty));
    return -1;
  }
  pstList->iMaxSize = iMaxSize;
  pstList->iCount = 0;
  // The objects are built in storage inside the list itself, so the list must not be moved or
  // copied by bytes while in use.
  pstList->stMutex = new (pstList->aucMutex) ovx_engine::Mutex();
  pstList->stCvFill = new (pstList->aucCvFill) ovx_engine::ConditionVariable();
  pstList->stCvEmpty = new (pstList->aucCvEmpty) ovx_engine::ConditionVariable();
  return 0;
}

// No thread may still be waiting on the list. A null stMutex marks a list that was not set up or
// is already deleted, so the pointer must start as null if set-up can fail.
void SynchFrameListDelete(SynchFrameList* pstList) {
  if (pstList == nullptr || pstList->stMutex == nullptr) return;
  std::destroy_at(pstList->stCvEmpty);
  std::destroy_at(pstList->stCvFill);
  std::destroy_at(pstList->stMutex);
  pstList->stMutex = nullptr;
  pstList->stCvFill = nullptr;
  pstList->stCvEmpty = nullptr;
}

// Blocks while the list is full. The predicate is tested again after each wake-up, because another
// producer may have taken the free slot first.
void SynchFrameListPush(SynchFrameList* pstList, void* pEntry) {
  {
    std::unique_lock<ovx_engine::Mutex> lock(*pstList->stMutex);
    pstList->stCvEmpty->wait(lock, [pstList] { return pstList->iCount < pstList->iMaxSize; });
    pstList->ppList[pstList->iCount++] = pEntry;
  }
  pstList->stCvFill->notify_all();
}

// Blocks while the list is empty and takes the newest entry, whereas SynchFrameListShift takes the
// oldest; the choice of call decides the order.
void* SynchFrameListPop(SynchFrameList* pstList) {
  void* pEntry = nullptr;
  {
    std::unique_lock<ovx_engine::Mutex> lock(*pstList->stMutex);
    pstList->stCvFill->wait(lock, [pstList] { return pstList->iCount > 0; });
    --pstList->iCount;
    pEntry = pstList->ppList[pstList->iCount];
    pstList->ppList[pstList->iCount] = nullptr;
    pstList->stCvEmpty->notify_all();
  }
  return pEntry;
}

// Does not wait: an empty list gives null at once. Entries are cast to frames, so use it only on
// lists that hold frames.
H265E_FRAME* SynchFrameListShift(SynchFrameList* pstList) {
  H265E_FRAME* pstFirst = nullptr;
  {
    std::lock_guard<ovx_engine::Mutex> lock(*pstList->stMutex);
    if (pstList->iCount == 0) return nullptr;
    pstFirst = static_cast<H265E_FRAME*>(pstList->ppList[0]);
    // Moving iCount pointers includes the slot behind the last entry: with three entries, slots 1
    // to 3 go to 0 to 2.
    std::memmove(pstList->ppList, pstList->ppList + 1, sizeof(void*) * static_cast<size_t>(pstList->iCount));
    --pstList->iCount;
    pstList->ppList[pstList->iCount] = nullptr;
  }
  pstList->stCvEmpty->notify_all();
  return pstFirst;
}

// Returns -1 without storing the frame when the list is full, so the caller still has to deal with
// it.
int32_t SynchFrameListTryPush(SynchFrameList* pstList, H265E_FRAME* pstFrame) {
  {
    std::lock_guard<ovx_engine::Mutex> lock(*pstList->stMutex);
    if (pstList->iCount >= pstList->iMaxSize) return -1;
    pstList->ppList[pstList->iCount++] = pstFrame;
  }
  pstList->stCvFill->notify_all();
  return 0;
}

void LcuRowSetDone(H265E_FRAME* pstFrame, int32_t iRow) {
  H265E_FRAME_ROW& row = pstFrame->pstRows[iRow];
  {
    // The flag changes under the mutex, so a waiter cannot test it, miss the notification and then
    // sleep on.
    std::lock_guard<ovx_engine::Mutex> lock(row.stMutex);
    row.bDone = 1;
  }
  row.stCv.notify_all();
}

void LcuRowWaitDone(H265E_FRAME* pstFrame, int32_t iRow) {
  H265E_FRAME_ROW& row = pstFrame->pstRows[iRow];
  std::unique_lock<ovx_engine::Mutex> lock(row.stMutex);
  // A row that is already done returns at once. The wait leaves bDone set, so it must be cleared
  // before the row is waited on for another picture.
  row.stCv.wait(lock, [&row] { return row.bDone != 0; });
}

int32_t CopyInputPicture(H265E_ENC_BASE* pstCtx, H265E_FRAME* pstFrame, const H265E_YUV& stYuv) {
  if (pstCtx->eColorSpace != H265E_YUV_420) {
    H265E_Log(pstCtx, kLogError, "iCsp != H265E_YUV_420.\n");
    return -1;
  }
  // The copy is given the picture's own size, not the size rounded up to 8, so filling the
  // remaining columns and rows is a separate step.
  ThreadPoolCopyPlanes420(pstCtx->pstPool2Wpp, stYuv, pstFrame->apucPlane, pstFrame->aiStride, pstCtx->iPicWidth,
                          pstCtx->iPicHeight);
  return 0;
}

const char* FrameTypeName(int32_t iFrameType) {
  static const char* const kNames[] = {"FRAME_TYPE_INVALID", "FRAME_TYPE_P",       "FRAME_TYPE_B",   "FRAME_TYPE_I",
                                       "FRAME_TYPE_SP",      "FRAME_TYPE_SI",      "FRAME_TYPE_IDR", "FRAME_TYPE_BREF",
                                       "FRAME_TYPE_GPB",     "FRAME_TYPE_KEYFRAME"};
  // Both ends are checked before indexing. The names follow the numeric values of the frame types,
  // so a new type needs its name at the same position.
  return iFrameType >= 0 && iFrameType <= FRAME_TYPE_KEYFRAME ? kNames[iFrameType] : "FRAME_TYPE_UNKNOWN";
}

}  // namespace ovx_h265e

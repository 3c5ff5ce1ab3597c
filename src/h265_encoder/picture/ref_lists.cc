// Reference lists of the current picture: the kept references, the reference picture set of its GOP position,
// and lists 0 and 1 with the current picture itself (intra block copy) as a reference.
#include <algorithm>
#include <cstdlib>

#include "h265_encoder/context/frame.h"
#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/picture/ref_lists.h"

namespace ovx_h265e {
namespace {

H265E_FRAME* FindRef(H265E_ENC_CTX* pstCtx, int32_t iFrameNum) {
  for (H265E_FRAME* f : pstCtx->apstRefList) {
    if (f == nullptr) break;
    if (f->iFrameNum == iFrameNum) return f;
  }
  return nullptr;
}

H265E_FRAME* PopLast(H265E_FRAME** ppList) {
  const int32_t n = FrameListCount(ppList);
  if (n == 0) return nullptr;
  H265E_FRAME* f = ppList[n - 1];
  ppList[n - 1] = nullptr;
  return f;
}

}  // namespace

void BuildRefLists(H265E_ENC_CTX* pstCtx, int32_t iPoc) {
  pstCtx->aiRefPicCount[0] = 0;
  pstCtx->aiRefPicCount[1] = 0;
  for (H265E_FRAME* f : pstCtx->apstRefList) {
    if (f == nullptr) break;
    const int32_t l = f->i_disPoc > iPoc ? 1 : 0;
    if (pstCtx->aiRefPicCount[l] < kRefPicListSize) pstCtx->apstRefPicList[l][pstCtx->aiRefPicCount[l]++] = f;
  }
  // Closest first; equal distances keep their order. The lists hold a few entries: an insertion sort in
  // place, so that building them allocates nothing.
  for (int32_t l = 0; l < 2; ++l) {
    H265E_FRAME** list = pstCtx->apstRefPicList[l];
    for (int32_t i = 1; i < pstCtx->aiRefPicCount[l]; ++i) {
      H265E_FRAME* f = list[i];
      const int32_t d = std::abs(f->i_disPoc - iPoc);
      int32_t j = i;
      for (; j > 0 && d < std::abs(list[j - 1]->i_disPoc - iPoc); --j) list[j] = list[j - 1];
      list[j] = f;
    }
  }
}

void FlushRefList(H265E_ENC_CTX* pstCtx) {
  const bool bKeepFirst = pstCtx->iHierarchical_flag == 1 && pstCtx->iTemporallayer_num == 3 &&
                          pstCtx->iLayerPos == 4 && pstCtx->pstCurFrame != nullptr &&
                          pstCtx->pstCurFrame->iFrameType != FRAME_TYPE_IDR;
  H265E_FRAME* pstAside = pstCtx->pstSetAside;
  bool bFirst = true;
  while (H265E_FRAME* f = PopLast(pstCtx->apstRefList)) {
    f->iFrameType = FRAME_TYPE_INVALID;
    if (bFirst && bKeepFirst) {
      ReleaseFrame(pstCtx, pstAside);
      pstAside = f;
      bFirst = false;
      continue;
    }
    bFirst = false;
    if (pstAside != nullptr) {
      ReleaseFrame(pstCtx, pstAside);
      pstAside = nullptr;
    }
    ReleaseFrame(pstCtx, f);
  }
  pstCtx->pstSetAside = pstAside;
  if (pstCtx->pstCurFrame != nullptr) pstCtx->pstCurFrame->i_disPoc = 0;
  if (pstCtx->pstReconFrame != nullptr) pstCtx->pstReconFrame->i_disPoc = 0;
}

void SelectRps(H265E_ENC_CTX* pstCtx, int32_t iGopIndex, int32_t iFrameNum) {
  H265E_ST_RPS& rps = pstCtx->stSps.astStRps[iGopIndex];
  rps.iNumberOfPictures = rps.iNumberOfNegativePictures + rps.iNumberOfPositivePictures;
  for (H265E_FRAME* f : pstCtx->apstRefList) {
    if (f == nullptr) break;
    bool bInSet = false;
    for (int32_t i = 0; i < rps.iNumberOfPictures; ++i) {
      if (f->iFrameNum == iFrameNum + rps.aiDeltaPOC[i]) {
        f->bUsedByCurr = rps.abUsed[i];
        bInSet = true;
        break;
      }
    }
    if (!bInSet && f->iFrameNum != iFrameNum) f->bIsRef = 0;
  }
}

void BuildRefPicLists(H265E_ENC_CTX* pstCtx) {
  H265E_FRAME* pstCur = pstCtx->pstCurFrame;
  H265E_FRAME* apstBefore[kMaxRefListEntries];
  H265E_FRAME* apstAfter[kMaxRefListEntries];
  int32_t iBefore = 0;
  int32_t iAfter = 0;
  const int32_t n = pstCur->iFrameNum;
  const int32_t g = pstCur->iGopIndex;
  if (pstCur->iFrameType == FRAME_TYPE_I || pstCur->iFrameType == FRAME_TYPE_IDR) {
    pstCtx->aiRefPicCount[0] = 0;
    pstCtx->aiRefPicCount[1] = 0;
    pstCtx->iRefPicTotal = 0;
    pstCtx->iLastKeyFrameNum = n;
  } else {
    const H265E_ST_RPS& rps = pstCtx->stSps.astStRps[g];
    for (int32_t i = 0; i < rps.iNumberOfNegativePictures; ++i) {
      if (rps.abUsed[i] != 1) continue;
      if (H265E_FRAME* f = FindRef(pstCtx, n + rps.aiDeltaPOC[i]); f != nullptr && f->bIsRef) apstBefore[iBefore++] = f;
    }
  }
  // Every slice, an IDR slice too, may refer to the current picture itself.
  H265E_FRAME* pstSelf = FindRef(pstCtx, n);
  ++pstCtx->aiRefPicCount[0];
  if (pstCur->iFrameType != FRAME_TYPE_I && pstCur->iFrameType != FRAME_TYPE_IDR) {
    const H265E_ST_RPS& rps = pstCtx->stSps.astStRps[g];
    for (int32_t i = rps.iNumberOfNegativePictures; i < rps.iNumberOfPictures; ++i) {
      if (rps.abUsed[i] != 1) continue;
      if (H265E_FRAME* f = FindRef(pstCtx, n + rps.aiDeltaPOC[i]); f != nullptr && f->bIsRef) apstAfter[iAfter++] = f;
    }
  }
  H265E_FRAME* apstTemp0[2 * kMaxRefListEntries + 1];
  H265E_FRAME* apstTemp1[2 * kMaxRefListEntries + 1];
  int32_t iTotal = 0;
  for (int32_t i = 0; i < iBefore; ++i) apstTemp0[iTotal++] = apstBefore[i];
  if (pstSelf != nullptr) apstTemp0[iTotal++] = pstSelf;
  for (int32_t i = 0; i < iAfter; ++i) apstTemp0[iTotal++] = apstAfter[i];
  int32_t k = 0;
  for (int32_t i = 0; i < iAfter; ++i) apstTemp1[k++] = apstAfter[i];
  for (int32_t i = 0; i < iBefore; ++i) apstTemp1[k++] = apstBefore[i];
  if (pstSelf != nullptr) apstTemp1[k++] = pstSelf;
  pstCtx->iRefPicTotal = iTotal;
  for (auto& list : pstCtx->apstRefPicList) std::fill(std::begin(list), std::end(list), nullptr);
  if (iTotal == 0) {
    pstCtx->aiRefPicCount[0] = 0;
    pstCtx->aiRefPicCount[1] = 0;
    return;
  }
  pstCtx->aiRefPicCount[0] = std::min(pstCtx->aiRefPicCount[0], kRefPicListSize);
  for (int32_t i = 0; i < pstCtx->aiRefPicCount[0]; ++i) pstCtx->apstRefPicList[0][i] = apstTemp0[i % iTotal];
  if (pstCtx->iSliceType == 1) {
    pstCtx->aiRefPicCount[1] = 0;
  } else {
    pstCtx->aiRefPicCount[1] = std::min(pstCtx->aiRefPicCount[1], kRefPicListSize);
    for (int32_t i = 0; i < pstCtx->aiRefPicCount[1]; ++i) pstCtx->apstRefPicList[1][i] = apstTemp1[i % iTotal];
  }
}

void BuildRefIndexMap(H265E_ENC_CTX* pstCtx) {
  H265E_FRAME* pstCur = pstCtx->pstCurFrame;
  H265E_FRAME* apstDistinct[kRefPicListSize];
  int32_t iDistinct = 0;
  for (auto& list : pstCur->aiRefIdxToDistinct) std::fill(std::begin(list), std::end(list), -1);
  std::fill(std::begin(pstCur->aiDistinctList), std::end(pstCur->aiDistinctList), -1);
  std::fill(std::begin(pstCur->aiDistinctRefIdx), std::end(pstCur->aiDistinctRefIdx), -1);
  for (int32_t l = 0; l < 2; ++l) {
    const int32_t iCount = std::min(pstCtx->aiRefPicCount[l], kMaxRefFrames);
    for (int32_t i = 0; i < iCount; ++i) {
      H265E_FRAME* f = pstCtx->apstRefPicList[l][i];
      int32_t d = 0;
      while (d < iDistinct && apstDistinct[d] != f) ++d;
      if (d == iDistinct) {
        apstDistinct[iDistinct] = f;
        pstCur->aiDistinctList[iDistinct] = l;
        pstCur->aiDistinctRefIdx[iDistinct] = i;
        ++iDistinct;
      }
      pstCur->aiRefIdxToDistinct[l][i] = d;
    }
  }
  pstCur->iRefDistinct = iDistinct;
}

}  // namespace ovx_h265e

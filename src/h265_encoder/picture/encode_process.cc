/*
 * Drives the coding of one picture, from the lookahead's list to the finished NAL units.
 * EncodeProcess takes the next frame, prepares the reconstruction and references, classifies the
 * content, sets slice type and QP, builds the lists and calls the slice encoder; FinishFrame then
 * reports to rate control, fills the output and releases the frame. The steps share their state
 * through the encoder context, and many read what an earlier one left there, so their order
 * matters. Lookahead, rate control and slice coding are reached through the stage table. Dropped
 * pictures and empty input skip the coding but still pass through FinishFrame.
 */
#include "h265_encoder/picture/encode_process.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h265_common/nal_types.h"
#include "h265_encoder/bitstream/nal_writer.h"
#include "h265_encoder/content/content_class.h"
#include "h265_encoder/context/frame.h"
#include "h265_encoder/context/memory_pool.h"
#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/picture/ref_lists.h"
#include "h265_encoder/threads/slice_encoder.h"
#include "h265_encoder/threads/thread_pool.h"

namespace ovx_h265e {
namespace {

// The picture order count is sent with 8 bits, so it wraps at this value.
constexpr int32_t kPocLsbRange = 256;
// These are the slice_type numbers of H.265 and go into the slice header unchanged.
constexpr int32_t kSliceB = 0;
constexpr int32_t kSliceP = 1;
constexpr int32_t kSliceI = 2;

bool IsIntraType(int32_t iType) { return iType == FRAME_TYPE_I || iType == FRAME_TYPE_IDR; }
// GPB counts as a B type here because it is predicted from two lists, even though rate control
// treats it as P.
bool IsBType(int32_t iType) { return iType == FRAME_TYPE_B || iType == FRAME_TYPE_BREF || iType == FRAME_TYPE_GPB; }

const char* SliceTypeName(int32_t iSliceType) {
  static const char* const kNames[] = {"B_SLICE", "P_SLICE", "I_SLICE"};
  return iSliceType >= 0 && iSliceType <= 2 ? kNames[iSliceType] : "UNKNOWN_SLICE";
}

// Returns -1 itself, so a caller can log and fail in a single return statement.
int32_t Missing(H265E_ENC_CTX* pstCtx, const char* pcStage) {
  H265E_Log(pstCtx, kLogError, "EncodeProcess: %s is not part of this build!\n", pcStage);
  return -1;
}

// A list that already holds kRefListCapacity frames is left unchanged, which keeps the append
// within the array.
void AppendRef(H265E_ENC_CTX* pstCtx, H265E_FRAME* pstFrame) {
  if (FrameListCount(pstCtx->apstRefList) < kRefListCapacity) FrameListAppend(pstCtx->apstRefList, pstFrame);
}

// The reconstruction of the previous picture joins the references when it is one; the oldest goes when more
// than the kept number are held.
int32_t PrepareReconFrame(H265E_ENC_CTX* pstCtx) {
  // At this point pstReconFrame still belongs to the previous picture, and its bIsRef was copied
  // from that picture's source frame by CopySliceFields. If it was no reference, the same frame is
  // simply written over by the new picture.
  H265E_FRAME* pstPrev = pstCtx->pstReconFrame;
  if (pstPrev != nullptr && pstPrev->bIsRef) {
    AppendRef(pstCtx, pstPrev);
    // With a capacity of 2, appending a third frame releases the one at the front, which has been
    // held longest.
    if (FrameListCount(pstCtx->apstRefList) > pstCtx->iRefListCapacity) {
      ReleaseFrame(pstCtx, FrameListShift(pstCtx->apstRefList));
    }
    pstCtx->pstReconFrame = GetUnusedFrame(pstCtx, kFrameKindRecon);
    if (pstCtx->pstReconFrame == nullptr) {
      H265E_Log(pstCtx, kLogError, "pstReconFrame is null!");
      return -1;
    }
  } else if (pstCtx->iTemporallayer_num == 3 && pstCtx->iLayerPosPrev == 4 && pstCtx->pstSetAside != nullptr) {
    // The set-aside frame now belongs to the reference list; clearing the pointer keeps it from
    // being appended a second time.
    AppendRef(pstCtx, pstCtx->pstSetAside);
    pstCtx->pstSetAside = nullptr;
  }
  pstCtx->pstReconFrame->iCodedOrder = -1;
  return 0;
}

// Copies numbering, type, QP, reference state and timestamps but no planes, so the target keeps
// its own pixels. It serves both the reconstruction and the frame that stands for the current
// picture among its own references.
void CopyPictureFields(H265E_FRAME* pstDst, const H265E_FRAME* pstSrc) {
  pstDst->iFrameNum = pstSrc->iFrameNum;
  pstDst->iFrameNumCoded = pstSrc->iFrameNumCoded;
  pstDst->i_disPoc = pstSrc->i_disPoc;
  pstDst->iFrameType = pstSrc->iFrameType;
  pstDst->ucQp = pstSrc->ucQp;
  pstDst->bKeyFrame = pstSrc->bKeyFrame;
  pstDst->bKeptAsRef = pstSrc->bKeptAsRef;
  pstDst->bIsRef = pstSrc->bIsRef;
  pstDst->iGopIndex = pstSrc->iGopIndex;
  pstDst->iTemporalLevel = pstSrc->iTemporalLevel;
  pstDst->iTemporalId = pstSrc->iTemporalId;
  pstDst->iNalType = pstSrc->iNalType;
  pstDst->llPts = pstSrc->llPts;
  pstDst->llReorderedPts = pstSrc->llReorderedPts;
  std::memcpy(pstDst->aiRefCount, pstSrc->aiRefCount, sizeof(pstDst->aiRefCount));
  std::memcpy(pstDst->aiRefFrameNum, pstSrc->aiRefFrameNum, sizeof(pstDst->aiRefFrameNum));
}

// Needs the lists finished by FinishLists, otherwise the reconstruction would carry the reference
// facts of an unfinished picture.
void CopySliceFields(H265E_FRAME* pstDst, const H265E_FRAME* pstSrc) {
  CopyPictureFields(pstDst, pstSrc);
  pstDst->iRefDistinct = pstSrc->iRefDistinct;
  std::memcpy(pstDst->aiRefIdxToDistinct, pstSrc->aiRefIdxToDistinct, sizeof(pstDst->aiRefIdxToDistinct));
  std::memcpy(pstDst->aiDistinctList, pstSrc->aiDistinctList, sizeof(pstDst->aiDistinctList));
  std::memcpy(pstDst->aiDistinctRefIdx, pstSrc->aiDistinctRefIdx, sizeof(pstDst->aiDistinctRefIdx));
  pstDst->bLowDelay = pstSrc->bLowDelay;
  pstDst->bColFromL0 = pstSrc->bColFromL0;
  pstDst->iColRefIdx = pstSrc->iColRefIdx;
  pstDst->bMvdL1Zero = pstSrc->bMvdL1Zero;
  pstDst->bTemporalMvp = pstSrc->bTemporalMvp;
  pstDst->bGpb = pstSrc->bGpb;
}

// Which classification pass a P picture gets, from the screen-change facts of the decision.
bool RegionPassWanted(const H265E_ENC_CTX& c) {
  const double r = c.dChangedFraction;
  const double rr = c.dRegionRatio;
  const H265E_RECT& v = c.stVideoRect;
  const H265E_RECT& p = c.stVideoRectPrev;
  // The video rectangle counts as stable when no edge has moved by more than 2 since the previous
  // picture.
  const bool bStableRect = std::abs(v.iLeft - p.iLeft) <= 2 && std::abs(v.iTop - p.iTop) <= 2 &&
                           std::abs(v.iRight - p.iRight) <= 2 && std::abs(v.iBottom - p.iBottom) <= 2;
  const bool a = c.iContentClass == 2 && (c.bVideoRegion == 1 || (rr >= 0.4 && rr < 0.75 && bStableRect));
  // A class 1 picture whose region ratio is below one half now and was before; a right or bottom
  // edge of 0 means there is no rectangle to examine.
  const bool b = c.iContentClass == 1 && rr < 0.5 && c.dRegionRatioPrev < 0.5 && v.iRight != 0 && v.iBottom != 0;
  const bool cc = c.iContentFlagD == 1 && ((c.iContentClass == 1 && !b) ||
                                           (c.iContentClass != 1 && c.iContentClass != 2 && c.bVideoRegion == 1));
  // For class 1 either a small change or a jump is enough: a fraction of 0.05 qualifies, and so
  // does 0.5 after 0.25, because the difference exceeds 0.2. Class 2 needs more than 0.1.
  const bool d =
      (c.iContentClass == 1 && (c.bRegionMostlyText == 1 || r < 0.1 || std::abs(r - c.dChangedFractionPrev) > 0.2)) ||
      (c.iContentClass == 2 && r > 0.1);
  return a || b || cc || d;
}

// Intra pictures get a full classification. Others get class 1 outright when the player window
// index is 0, a region pass when RegionPassWanted asks for it, and otherwise keep the class found
// earlier. bClassPassRun tells later steps whether a pass ran for this picture.
void ClassifyPicture(H265E_ENC_CTX* pstCtx, H265E_FRAME* pstCur) {
  pstCtx->bClassPassRun = 0;
  const bool bQ3 = pstCtx->eQualityLevel == 3;
  if (IsIntraType(pstCur->iFrameType)) {
    if (bQ3) {
      ClassifyPictureQ3(pstCtx, pstCur);
    } else {
      ClassifyPictureQ4(pstCtx, pstCur);
    }
    pstCtx->bClassPassRun = 1;
    if (pstCtx->iContentClass == 2 && pstCur->iFrameType == FRAME_TYPE_IDR) {
      pstCtx->bVideoContent = 0;
      std::fill(std::begin(pstCtx->aiVideoHistory), std::end(pstCtx->aiVideoHistory), 0);
    }
  } else if (pstCtx->iPlayerWindowsIdx == 0) {
    pstCtx->iContentClass = 1;
  } else if (RegionPassWanted(*pstCtx)) {
    if (bQ3) {
      ClassifyRegionQ3(pstCtx, pstCur);
    } else {
      ClassifyRegionQ4(pstCtx, pstCur);
    }
    pstCtx->bClassPassRun = 1;
  }
}

// Clears reference marks without taking frames off the list. It must run before the reference
// picture set is selected, so that the selection sees the new marks.
void MarkIrap(H265E_ENC_CTX* pstCtx, H265E_FRAME* pstCur) {
  const int32_t t = pstCur->iNalType;
  // The list is packed from the front, so the first null ends it. Frames with the current
  // picture's number are spared, because its own frame is already in the list.
  auto unmarkOthers = [pstCtx, pstCur](int32_t iKeepFrameNum) {
    for (H265E_FRAME* f : pstCtx->apstRefList) {
      if (f == nullptr) break;
      if (f->iFrameNum != pstCur->iFrameNum && f->iFrameNum != iKeepFrameNum) f->bIsRef = 0;
    }
  };
  // NAL types 16 to 20 are the BLA and IDR pictures, after which earlier pictures may no longer be
  // referenced.
  if (t >= 16 && t <= 20) {
    unmarkOthers(pstCur->iFrameNum);
    if (ovx_h265::IsIdr(static_cast<uint8_t>(t))) {
      pstCtx->bCraPending = 0;
      pstCtx->iCraFrameNum = pstCur->iFrameNum;
    }
  } else if (pstCtx->bCraPending && pstCur->iFrameNum > pstCtx->iCraFrameNum) {
    unmarkOthers(pstCtx->iCraFrameNum);
    pstCtx->bCraPending = 0;
  }
  if (t == static_cast<int32_t>(ovx_h265::NalType::kCraNut)) {
    pstCtx->bCraPending = 1;
    pstCtx->iCraFrameNum = pstCur->iFrameNum;
  }
}

// Turns the lists built by BuildRefPicLists into facts stored on the current frame. The counts and
// entries must be final by now, since they are copied to the frame and then to the reconstruction.
void FinishLists(H265E_ENC_CTX* pstCtx, H265E_FRAME* pstCur) {
  // With nothing in list 1 the picture cannot predict from two lists, so it goes on as P and takes
  // the first branch below.
  if (IsBType(pstCur->iFrameType) && pstCtx->aiRefPicCount[1] == 0) pstCur->iFrameType = FRAME_TYPE_P;
  if (pstCur->iFrameType == FRAME_TYPE_P) {
    pstCur->bLowDelay = 1;
    pstCur->bColFromL0 = 1;
  } else if (IsBType(pstCur->iFrameType)) {
    pstCur->iColRefIdx = 1;
    // Low delay holds while no reference has a higher frame number: picture 8 with references 7
    // and 4 keeps it, and a reference 9 clears it.
    bool bLowDelay = true;
    for (int32_t l = 0; l < 2; ++l) {
      for (int32_t i = 0; i < pstCtx->aiRefPicCount[l]; ++i) {
        if (pstCtx->apstRefPicList[l][i]->iFrameNum > pstCur->iFrameNum) bLowDelay = false;
      }
    }
    pstCur->bLowDelay = bLowDelay ? 1 : 0;
    // The hint is stored one lower than the flag: -1 gives 0 and 0 gives 1.
    pstCur->bColFromL0 = pstCtx->iColDirHint + 1;
  }
  for (int32_t l = 0; l < 2; ++l) {
    pstCur->aiRefCount[l] = pstCtx->aiRefPicCount[l];
    // Slots beyond the count are set to -1, so no frame number of an earlier use remains. The
    // check against kRefPicListSize comes before the read and bounds the index into the context's
    // list.
    for (int32_t i = 0; i < kMaxRefListEntries; ++i) {
      const H265E_FRAME* f =
          i < kRefPicListSize && i < pstCtx->aiRefPicCount[l] ? pstCtx->apstRefPicList[l][i] : nullptr;
      pstCur->aiRefFrameNum[l][i] = f != nullptr ? f->iFrameNum : -1;
    }
  }
  // Equal means the same frames in the same order, compared by pointer. Comparing the counts first
  // keeps std::equal from running past the end of list 1.
  const bool bEqual = pstCtx->aiRefPicCount[0] == pstCtx->aiRefPicCount[1] &&
                      std::equal(pstCtx->apstRefPicList[0], pstCtx->apstRefPicList[0] + pstCtx->aiRefPicCount[0],
                                 pstCtx->apstRefPicList[1]);
  pstCur->bMvdL1Zero = IsBType(pstCur->iFrameType) && bEqual && pstCur->iColRefIdx == 0 ? 1 : 0;
  BuildRefIndexMap(pstCtx);
  pstCur->bTemporalMvp = 1;
  pstCur->bGpb = IsBType(pstCur->iFrameType) && bEqual ? 1 : 0;
}

// After a base-layer picture: how far each 16x16 block of the reconstruction is from its source, and every
// block starts as static again. Each block has its own entry, so bands of block rows run on the row workers.
struct StaticCostBands {
  H265E_ENC_CTX* pstCtx;
  const H265E_FRAME* pstIn;
  const H265E_FRAME* pstRec;
  // Every band needs the total to work out its own first and last row.
  int32_t iBands;
};

// Handles the block rows from this band's first row up to the first row of the next band, so
// neighbouring bands meet without a gap or an overlap.
void StaticCostBand(void* arg, int32_t iBand) {
  const auto& run = *static_cast<const StaticCostBands*>(arg);
  H265E_ENC_CTX* pstCtx = run.pstCtx;
  const PixelCmpFn Sad16 = pstCtx->stPrimitives.pixel.Sad[kP16x16];
  const PixelCmpFn Sad8 = pstCtx->stPrimitives.pixel.Sad[kP8x8];
  // Without these kernels the costs keep their earlier values.
  if (Sad16 == nullptr || Sad8 == nullptr) return;
  auto at = [](const H265E_FRAME* f, int32_t p, int32_t x, int32_t y) {
    return f->apucPlane[p] + y * f->aiStride[p] + x;
  };
  const H265E_FRAME* pstIn = run.pstIn;
  const H265E_FRAME* pstRec = run.pstRec;
  const int32_t by_end = BandFirstRow(pstCtx->iMbRows, iBand + 1, run.iBands);
  for (int32_t by = BandFirstRow(pstCtx->iMbRows, iBand, run.iBands); by < by_end; ++by) {
    for (int32_t bx = 0; bx < pstCtx->iMbCols; ++bx) {
      // A 16x16 luma block covers 8x8 samples in each chroma plane of 4:2:0 video, hence the
      // halved positions and the smaller kernel below.
      const uint32_t uiLuma = Sad16(at(pstIn, 0, 16 * bx, 16 * by), pstIn->aiStride[0], at(pstRec, 0, 16 * bx, 16 * by),
                                    pstRec->aiStride[0]);
      const uint32_t uiCb =
          Sad8(at(pstIn, 1, 8 * bx, 8 * by), pstIn->aiStride[1], at(pstRec, 1, 8 * bx, 8 * by), pstRec->aiStride[1]);
      const uint32_t uiCr =
          Sad8(at(pstIn, 2, 8 * bx, 8 * by), pstIn->aiStride[2], at(pstRec, 2, 8 * bx, 8 * by), pstRec->aiStride[2]);
      // A chroma block has a quarter of the luma samples, and the factor 4 makes up for that: luma
      // 300, Cb 10 and Cr 5 give 300 + 4 * 15 = 360. The array is indexed by iMbStride, not by the
      // column count.
      pstCtx->pfMbRefCost[by * pstCtx->iMbStride + bx] = static_cast<float>(uiLuma + 4 * (uiCb + uiCr));
    }
  }
}

void RecordStaticCosts(H265E_ENC_CTX* pstCtx, const H265E_FRAME* pstIn, const H265E_FRAME* pstRec) {
  // At most one band per block row, so no band is empty on a small picture. The record lives on
  // this stack frame, so the bands have to be finished when the next call returns.
  StaticCostBands run{pstCtx, pstIn, pstRec, std::min(pstCtx->iMbRows, kPictureBands)};
  ThreadPoolRunBands(pstCtx->pstPool2Wpp, run.iBands, StaticCostBand, &run);
  std::memset(pstCtx->pucStaticMbMap, 1, static_cast<size_t>(pstCtx->iMbCount));
}

// Moves to the layer position after the picture just coded and remembers the one left behind. With
// three layers the positions run 5, 4, 5, 3 and repeat: from 3 to 5, then 4 because the previous
// one was not 4, then 5, then 3 because it was.
void AdvanceLayerState(H265E_ENC_CTX* pstCtx, const H265E_FRAME* pstCur) {
  int32_t& s = pstCtx->iLayerPos;
  int32_t& prev = pstCtx->iLayerPosPrev;
  if (IsIntraType(pstCur->iFrameType)) {
    prev = s;
    s = kLayerAfterIntra;
  } else if (pstCtx->iTemporallayer_num < 3) {
    prev = s;
    s = kLayerSingle;
  } else if (pstCtx->iTemporallayer_num == 3) {
    if (s == 1 || s == 3 || s == 4) {
      prev = s;
      s = 5;
    } else if (s == 5) {
      // The choice reads prev, so prev may only be overwritten afterwards.
      s = prev != 4 ? 4 : 3;
      prev = 5;
    }
  }
}

// The output points into the context's own copy, not into the frame, so the planes hold this
// picture until the next copy overwrites them.
void CopyReconstruction(H265E_ENC_CTX* pstCtx, H265E_OUTPUT* pstOutput, const H265E_FRAME* pstRec) {
  const H265E_YUV stSrc{{pstRec->aiStride[0], pstRec->aiStride[1], pstRec->aiStride[2]},
                        {pstRec->apucPlane[0], pstRec->apucPlane[1], pstRec->apucPlane[2]}};
  const ptrdiff_t aiDstStride[3] = {pstCtx->iPicWidth, pstCtx->iPicWidth >> 1, pstCtx->iPicWidth >> 1};
  ThreadPoolCopyPlanes420(pstCtx->pstPool2Wpp, stSrc, pstCtx->apucRecCopy, aiDstStride, pstCtx->iPicWidth,
                          pstCtx->iPicHeight);
  for (int32_t p = 0; p < 3; ++p) {
    // Each chroma plane is halved both ways: 1920x1080 adds 2073600 + 2 * 518400 = 3110400 bytes.
    // The sum is added to what the field already holds.
    pstOutput->ulRecFrameSize += static_cast<uint64_t>(pstCtx->iPicWidth >> (p > 0 ? 1 : 0)) *
                                 static_cast<uint64_t>(pstCtx->iPicHeight >> (p > 0 ? 1 : 0));
  }
  pstOutput->pucRecY = pstCtx->apucRecCopy[0];
  pstOutput->pucRecU = pstCtx->apucRecCopy[1];
  pstOutput->pucRecV = pstCtx->apucRecCopy[2];
}

// The video, sequence and picture parameter sets in force, ahead of an IDR picture's slice.
int32_t WriteParamSets(H265E_ENC_CTX* pstCtx) {
  H265E_HEADER_RECORD* pstRecord = pstCtx->pstHeaderRecord;
  // Has to come before the sets are built, because they carry the level.
  RaiseLevelToCodedRate(pstCtx);
  if (BuildParamSets(&pstCtx->stVps, &pstCtx->stSps, &pstCtx->stPps, pstRecord) != 0 ||
      WriteHeaderNals(pstRecord, nullptr, pstCtx->pstStream) != 0) {
    H265E_Log(pstCtx, kLogError, "EncodeProcess: the parameter sets do not fit!\n");
    return -1;
  }
  return 0;
}

// The QP of each LCU as the row workers reach it: the slice QP in constant-QP coding, else the one rate
// control spread over the picture (adaptive quantisation), within the configured bounds.
void LcuRateControl(void* pRateCtrl, H265E_ROW_CTX* pstRow, int32_t iLcuAddr) {
  // The row workers call this through the slice hooks with the encoder context as the argument. It
  // reads the context and writes only the caller's row state, so rows do not disturb one another
  // here.
  const auto* pstCtx = static_cast<const H265E_ENC_CTX*>(pRateCtrl);
  // On this return the row's QP stays as it was set.
  if (pstCtx->i_rc_method == H265E_RC_CQP || pstCtx->stStages.pfnLcuGetQp == nullptr) return;
  pstRow->iLcuQp = std::clamp(pstCtx->stStages.pfnLcuGetQp(pstCtx, iLcuAddr), pstCtx->iMinQP, pstCtx->iMaxQP);
}

}  // namespace

// Counts from the last IDR picture and wraps: frame 300 after an IDR at 10 gives 290 % 256 = 34. A
// negative IDR number, meaning none yet, counts as 0.
int32_t PictureOrderCount(int32_t iFrameNum, int32_t iLastIdrFrameNum) {
  return (iFrameNum - std::max(iLastIdrFrameNum, 0)) % kPocLsbRange;
}

// Frame 0 is an IDR whatever its type says, since a stream has to start with a random access
// point. For an IDR the reference flag plays no part.
int32_t GetSliceNalType(int32_t iFrameType, int32_t iFrameNum, int32_t bIsRef) {
  if (iFrameNum == 0 || iFrameType == FRAME_TYPE_IDR) return static_cast<int32_t>(ovx_h265::NalType::kIdrWRadl);
  return static_cast<int32_t>(bIsRef ? ovx_h265::NalType::kTrailR : ovx_h265::NalType::kTrailN);
}

// Copies settled driver state into the header, so it belongs after SetupSlice and FinishLists. The
// type, QP and list sizes written here must match what the slice is coded with, or a decoder would
// read it differently.
void FillSliceHeader(const H265E_ENC_CTX* pstCtx, H265E_SLICE_HEADER* h) {
  const H265E_FRAME* pstCur = pstCtx->pstCurFrame;
  h->nal_unit_type = static_cast<uint8_t>(pstCur->iNalType);
  h->nuh_temporal_id_plus1 = static_cast<uint8_t>(pstCur->iTemporalId + 1);
  h->slice_type = static_cast<uint8_t>(pstCtx->iSliceType);
  h->iSliceQp = pstCtx->iSliceQp;
  h->first_slice_segment_in_pic_flag = 1;
  h->slice_segment_address = 0;
  h->slice_pic_order_cnt_lsb = static_cast<uint32_t>(pstCur->i_disPoc) % kPocLsbRange;
  h->short_term_ref_pic_set_sps_flag = 1;
  // The sequence parameter set holds one reference picture set per GOP entry, so the GOP index
  // doubles as the set index.
  h->short_term_ref_pic_set_idx = static_cast<uint32_t>(std::max(pstCur->iGopIndex, 0));
  h->slice_temporal_mvp_enabled_flag = pstCtx->stSps.sps_temporal_mvp_enabled_flag;
  h->slice_sao_luma_flag = pstCtx->stSps.sample_adaptive_offset_enabled_flag;
  h->slice_sao_chroma_flag = pstCtx->stSps.sample_adaptive_offset_enabled_flag;
  h->uiNumRefIdxL0Active = static_cast<uint32_t>(pstCtx->aiRefPicCount[0]);
  h->uiNumRefIdxL1Active = static_cast<uint32_t>(pstCtx->aiRefPicCount[1]);
  h->mvd_l1_zero_flag = static_cast<uint8_t>(pstCur->bMvdL1Zero);
  h->collocated_from_l0_flag = static_cast<uint8_t>(pstCur->bColFromL0);
  h->collocated_ref_idx = 0;
  h->uiMaxNumMergeCand = 5;
  // The QP is sent relative to the picture parameter set: QP 30 with init_qp_minus26 at 0 gives 4.
  // Values above 51, the highest QP for 8-bit video, are sent as 51.
  h->slice_qp_delta = std::min(pstCtx->iSliceQp, 51) - 26 - pstCtx->stPps.init_qp_minus26;
  // Setting the override makes the slice carry its own deblocking values, which the next lines
  // fill.
  h->deblocking_filter_override_flag = 1;
  h->slice_deblocking_filter_disabled_flag = static_cast<uint8_t>(pstCtx->bSliceDFDisable);
  h->slice_beta_offset_div2 = pstCtx->iBetaOffset;
  h->slice_tc_offset_div2 = pstCtx->iTcOffset;
  h->slice_loop_filter_across_slices_enabled_flag = 1;
  // With wavefront coding each LCU row is a substream of its own; otherwise the slice is a single
  // one.
  h->uiSubstreams = pstCtx->stPps.entropy_coding_sync_enabled_flag ? static_cast<uint32_t>(pstCtx->iLcuRows) : 1;
}

// Settles slice type, reference flag, QP, temporal id and NAL type in that order. The NAL type
// comes last because it depends on the reference flag. Rate control must have been started for
// this picture, as its QP is asked for here.
void SetupSlice(H265E_ENC_CTX* pstCtx, int32_t iGopIndex, int32_t iFrameNum) {
  H265E_FRAME* pstCur = pstCtx->pstCurFrame;
  const H265E_GOP_ENTRY& e = pstCtx->astGopList[iGopIndex];
  // The level follows a pattern of four: frame 8 gives 0, frame 9 gives 2, frame 10 gives 1.
  pstCur->iTemporalLevel = iFrameNum % 4 == 0 ? 0 : (iFrameNum % 2 != 0 ? 2 : 1);
  int32_t iSliceType = IsIntraType(pstCur->iFrameType)      ? kSliceI
                       : pstCur->iFrameType == FRAME_TYPE_P ? kSliceP
                                                            : kSliceB;
  // Fixed intra intervals apply only without adaptive placement: an interval of 60 makes frames 0,
  // 60 and 120 intra slices. Testing for an interval above 0 also guards the remainder.
  const bool bIntervalI = iFrameNum == 0 || (pstCtx->uiAdaptive_IFrame == 0 && pstCtx->stOptions.iKeyintMax > 0 &&
                                             iFrameNum % pstCtx->stOptions.iKeyintMax == 0);
  if (bIntervalI) iSliceType = kSliceI;
  // The current picture is a reference of every slice, so every slice is a P slice.
  if (pstCtx->bIbcEnabled) iSliceType = kSliceP;
  pstCtx->iSliceType = iSliceType;
  // With temporal layers the toggle decides whether the picture is a reference; otherwise its GOP
  // entry does.
  if (pstCtx->iHierarchical_flag == 1 && pstCtx->iTemporallayer_num >= 1) {
    pstCur->bIsRef = pstCtx->bLayerToggle ? 0 : 1;
  } else {
    pstCur->bIsRef = e.bRefPic;
  }
  int32_t iQp = 0;
  if (pstCtx->i_rc_method == H265E_RC_CQP) {
    iQp = pstCtx->stStages.pfnGetSliceQp(pstCtx, iGopIndex);
    // Rate control keeps no average at constant QP: every LCU of the picture has the slice QP.
    if (pstCtx->pstReconFrame != nullptr) pstCtx->pstReconFrame->fAvgQp = static_cast<float>(iQp);
  } else {
    iQp = pstCtx->stStages.pfnRateCtrlGetQp(pstCtx);
  }
  pstCur->ucQp = static_cast<uint8_t>(iQp);
  pstCtx->iSliceQp = iQp;
  // Preliminary counts from the GOP entry; FinishLists replaces them with the real list sizes.
  pstCur->aiRefCount[0] = e.iNumRefPicsActive;
  pstCur->aiRefCount[1] = e.iNumRefPicsActive;
  // With temporal layers the slice-type decision chose the picture's layer; intra pictures are always
  // in the base layer.
  const int32_t iLayered = pstCtx->iHierarchical_flag == 1 ? std::max(pstCtx->iTemporalLayer - 1, 0) : e.iTemporalId;
  // iTemporalLayer counts from 1, so layer 1 becomes id 0 and layer 3 becomes id 2; an unset 0
  // also gives 0.
  pstCur->iTemporalId = IsIntraType(pstCur->iFrameType) ? 0 : iLayered;
  pstCur->iNalType = GetSliceNalType(pstCur->iFrameType, iFrameNum, pstCur->bIsRef);
}

// Codes at most one picture per call. It returns 0 also when there was no picture or it was
// dropped, which the output's frame type shows, and -1 on failure. Required stages are checked
// before anything changes; optional ones are tested where they are called.
int32_t EncodeProcess(H265E_ENC_CTX* pstCtx, H265E_OUTPUT* pstOutput) {
  const H265E_STAGES& st = pstCtx->stStages;
  if (st.pfnGetFramesFromLookaheadList == nullptr || st.pfnLookaheadIsEmpty == nullptr) {
    return Missing(pstCtx, "the lookahead");
  }
  if (st.pfnEncodeSlice == nullptr) return Missing(pstCtx, "the slice encoder");
  if (st.pfnRateCtrlStart == nullptr || st.pfnRateCtrlEnd == nullptr || st.pfnRateCtrlGetQp == nullptr ||
      st.pfnGetSliceQp == nullptr) {
    return Missing(pstCtx, "rate control");
  }
  // The lookahead is asked only when the current list has run out. If it is still empty,
  // FinishFrame gets a null current frame and reports an invalid frame type.
  if (FrameListCount(pstCtx->pstCurrentList) == 0) st.pfnGetFramesFromLookaheadList(pstCtx);
  if (FrameListCount(pstCtx->pstCurrentList) == 0) {
    pstCtx->pstCurFrame = nullptr;
    return FinishFrame(pstCtx, pstOutput);
  }
  H265E_FRAME* pstCur = FrameListShift(pstCtx->pstCurrentList);
  pstCtx->pstCurFrame = pstCur;
  // Must precede the drop test: FinishFrame recognises a dropped picture by its NAL count of 0 and
  // would otherwise count the previous picture's bytes again.
  NalOutputReset(pstCtx->pstStream);
  if (pstCtx->bDropFrame) {
    pstOutput->eFrameType = FRAME_TYPE_STATIC_DROPPED;
    return FinishFrame(pstCtx, pstOutput);
  }
  // Keeps the index inside the GOP list: with 4 entries an index of 5 becomes 3, and an empty list
  // gives 0.
  const int32_t g = std::clamp(pstCur->iGopIndex, 0, std::max(pstCtx->iGopListSize - 1, 0));
  const int32_t n = pstCur->iFrameNum;
  if (PrepareReconFrame(pstCtx) != 0) return -1;
  H265E_FRAME* pstRec = pstCtx->pstReconFrame;

  if (pstCur->bKeyFrame) pstCtx->iLastKeyFrameNum = n;
  // Every IDR picture restarts the POC, whoever placed it.
  if (pstCur->iFrameType == FRAME_TYPE_IDR) pstCtx->iLastIdrFrameNum = n;
  pstCur->i_disPoc = PictureOrderCount(n, pstCtx->iLastIdrFrameNum);
  pstRec->i_disPoc = pstCur->i_disPoc;

  const int32_t iKeepAsRef = pstCtx->stOptions.iKeyintMax > 1 ? 1 : 0;
  switch (pstCur->iFrameType) {
    case FRAME_TYPE_IDR:
      pstCtx->iSliceType = kSliceI;
      // An IDR picture counts as fully changed, and the flush removes the references that later
      // pictures may not use.
      pstCtx->dChangedFraction = 1.0;
      FlushRefList(pstCtx);
      pstCtx->iLastIMarker = -1;
      pstCur->bKeptAsRef = iKeepAsRef;
      break;
    case FRAME_TYPE_I:
      pstCtx->iSliceType = kSliceI;
      pstCtx->iLastIMarker = pstCur->bKeyFrame ? pstCur->iFrameNumCoded : -1;
      pstCur->bKeptAsRef = iKeepAsRef;
      break;
    case FRAME_TYPE_P:
    case FRAME_TYPE_GPB:
      pstCtx->iSliceType = pstCur->iFrameType == FRAME_TYPE_P ? kSliceP : kSliceB;
      pstCtx->iLastIMarker = -1;
      pstCur->bKeptAsRef = iKeepAsRef;
      break;
    case FRAME_TYPE_BREF:
      pstCtx->iSliceType = kSliceB;
      pstCur->bKeptAsRef = iKeepAsRef;
      break;
    default:
      pstCtx->iSliceType = kSliceB;
      pstCur->bKeptAsRef = 0;
      break;
  }
  // Rate control sees a GPB picture as P, while its slice type stays B.
  pstCtx->ucRcSliceType = static_cast<uint8_t>(pstCur->iFrameType == FRAME_TYPE_GPB ? kSliceP : pstCtx->iSliceType);
  pstRec->bKeptAsRef = pstCur->bKeptAsRef;
  H265E_Log(pstCtx, kLogDebug,
            "[H265E_DEBUG_LOG_RC]:EncodeProcess: fdec->i_disPoc[%d],fenc->i_disPoc[%d],bKeptAsRef[%d],"
            "ucRcSliceType[%s],iFrameType[%s]\n",
            pstRec->i_disPoc, pstCur->i_disPoc, pstCur->bKeptAsRef, SliceTypeName(pstCtx->ucRcSliceType),
            FrameTypeName(pstCur->iFrameType));

  pstRec->llPts = pstCur->llPts;
  pstRec->llReorderedPts = pstCur->llReorderedPts;
  // This frame stands for the current picture among its own references. The copy gives it the same
  // frame number, by which later steps recognise it, and the reference flag is set after the copy
  // because the copied value may be 0. It is appended last, which is where FinishFrame looks for
  // it.
  H265E_FRAME* pstSelf = pstCtx->pstIBCRecFrame;
  CopyPictureFields(pstSelf, pstCur);
  pstSelf->bIsRef = 1;
  AppendRef(pstCtx, pstSelf);

  BuildRefLists(pstCtx, pstRec->i_disPoc);
  pstCtx->iColDirHint = -1;
  if (ovx_h265::IsIdr(static_cast<uint8_t>(GetSliceNalType(pstCur->iFrameType, n, 1)))) {
    pstCtx->iPocIdrFrameNum = n;
  }

  // The picture's class comes first, then each LCU is classified, and only then does rate control
  // start.
  ClassifyPicture(pstCtx, pstCur);
  for (int32_t iLcu = 0; iLcu < pstCtx->iLcuCount; ++iLcu) ClassifyLcuContent(pstCtx, iLcu);

  st.pfnRateCtrlStart(pstCtx, 0, 0);
  SetupSlice(pstCtx, g, n);
  if (pstCtx->iHierarchical_flag == 1 && pstCtx->iTemporallayer_num == 3) pstCur->bIsRef = pstCtx->bLayerToggle ? 0 : 1;
  MarkIrap(pstCtx, pstCur);

  SelectRps(pstCtx, g, n);
  // The active count cannot exceed the pictures in the set: an entry asking for 4 with a set of 2
  // gives 2, used for both lists.
  const int32_t iActive =
      std::min(pstCtx->astGopList[g].iNumRefPicsActive, pstCtx->stSps.astStRps[g].iNumberOfPictures);
  pstCtx->aiRefPicCount[0] = iActive;
  pstCtx->aiRefPicCount[1] = iActive;
  BuildRefPicLists(pstCtx);
  FinishLists(pstCtx, pstCur);
  // Only now are the type, lists and flags final, so the reconstruction takes them over here. The
  // next picture reads its bIsRef from this copy.
  CopySliceFields(pstRec, pstCur);

  if (st.pfnInitSliceContexts != nullptr) st.pfnInitSliceContexts(pstCtx);
  if (pstCur->iFrameType == FRAME_TYPE_IDR) {
    // Written before the slice is encoded, so that the sets stand ahead of the IDR slice in the
    // stream.
    if (WriteParamSets(pstCtx) != 0) return -1;
    pstCtx->bIdrPending = 0;
  }
  if (st.pfnInitSliceEncode != nullptr) st.pfnInitSliceEncode(pstCtx);
  if (pstCur->iFrameType == FRAME_TYPE_P || pstCur->iFrameType == FRAME_TYPE_GPB) {
    // For these pictures intra block copy is switched off when there is a video region, when a
    // class 1 pass ran, or when less than 35 percent changed. SetupSlice has already read the flag
    // for the slice type by then.
    if (pstCtx->bVideoRegion == 1 || (pstCtx->iContentClass == 1 && pstCtx->bClassPassRun) ||
        pstCtx->dChangedFraction < 0.35) {
      pstCtx->bIbcEnabled = 0;
    }
  }
  std::memset(pstCtx->aucLcuStats, 0, sizeof(pstCtx->aucLcuStats));
  if (pstCtx->pstSlice != nullptr) {
    // The hooks must be in place before the slice encoder runs, since the row workers call them
    // for each LCU.
    pstCtx->pstSlice->stHooks.pRateCtrl = pstCtx;
    pstCtx->pstSlice->stHooks.pfnLcuRateControl = LcuRateControl;
    pstCtx->pstSlice->bIntraFrame = static_cast<uint8_t>(IsIntraType(pstCur->iFrameType) ? 1 : 0);
  }
  if (st.pfnEncodeSlice(pstCtx, pstCtx->iLcuCount) != 0) return -1;
  ++pstCtx->iFramesCoded;
  if (pstCur->pusMbFlags != nullptr) {
    // Kept for the next picture, which the core is given as its previous block flags. Copying
    // before the slice is coded would overwrite the flags this picture still needs.
    std::memcpy(pstCtx->pusPrevMbFlags, pstCur->pusMbFlags, sizeof(uint16_t) * static_cast<size_t>(pstCtx->iMbCount));
  }
  const int32_t iResult = FinishFrame(pstCtx, pstOutput);
  pstCtx->iBPyramidWord = 0;
  return iResult;
}

// Closes a call in one of three ways: no picture, a picture without NAL units, or a coded one.
// Only the last fills the stream fields and advances the layer state.
int32_t FinishFrame(H265E_ENC_CTX* pstCtx, H265E_OUTPUT* pstOutput) {
  H265E_FRAME* pstCur = pstCtx->pstCurFrame;
  H265E_NAL_OUTPUT* pstStream = pstCtx->pstStream;
  pstCtx->pstLastFrame = pstCur;
  if (!pstCtx->bVideoRectReset) pstCtx->stVideoRectPrev = pstCtx->stVideoRect;
  if (pstCur != nullptr) {
    int32_t iFiller = 0;
    // Widened to 64 bits before the multiplication. A dropped picture reports 0 bits, so rate
    // control and the coded-rate window still count it.
    const auto llBits = static_cast<int64_t>(pstStream->uiBytesUsed) * 8;
    if (pstCtx->stStages.pfnRateCtrlEnd(pstCtx, llBits, &iFiller) != 0) return -1;
    CountCodedPicture(pstCtx, llBits);
  }
  if (pstCur == nullptr || pstStream->iNalCount == 0) {
    if (pstCur != nullptr && pstOutput->eFrameType == FRAME_TYPE_STATIC_DROPPED) {
      // The drop is already recorded in the output, so the frame itself can be marked invalid and
      // given back.
      pstCur->iFrameType = FRAME_TYPE_INVALID;
      ReleaseFrame(pstCtx, pstCur);
    } else {
      pstOutput->eFrameType = FRAME_TYPE_INVALID;
    }
    pstCtx->pstCurFrame = nullptr;
    return 0;
  }
  H265E_FRAME* pstRec = pstCtx->pstReconFrame;
  // The output points into the context's stream buffer, so the caller has to use the bytes before
  // the next picture resets it. The NAL count is capped to the output's array.
  pstOutput->iStreamLen = static_cast<int32_t>(pstStream->uiBytesUsed);
  pstOutput->pucStream = pstStream->pucBuffer;
  pstOutput->iNalNum = std::min(pstStream->iNalCount, kH265eMaxNals);
  for (int32_t i = 0; i < pstOutput->iNalNum; ++i) {
    pstOutput->stNal[i].iNalSize = static_cast<int32_t>(pstStream->astNal[i].uiLength);
    pstOutput->stNal[i].pucNal = pstStream->astNal[i].pucData;
    pstOutput->stNal[i].eNalType = static_cast<int32_t>(pstStream->astNal[i].eNalType);
  }
  pstOutput->eFrameType = pstCur->iFrameType;
  pstOutput->iFrameNum = pstCur->iFrameNum;
  // The average QP is cut, not rounded: 30.7 is reported as 30.
  pstOutput->ucFrameQp = static_cast<uint8_t>(pstRec->fAvgQp);
  // An intra picture that carries the scene-cut mark is not reported as a key frame.
  pstOutput->bKeyFrame = IsIntraType(pstCur->iFrameType) && pstCur->bSceneCutMark == 0 ? 1 : 0;
  if (pstCtx->uiGetRecFrameInfoFlag == 1) CopyReconstruction(pstCtx, pstOutput, pstRec);

  AdvanceLayerState(pstCtx, pstCur);
  // Tests the position already advanced for the next picture, so the order of these two lines
  // decides when the costs are measured.
  if (pstCtx->iLayerPos >= 1 && pstCtx->iLayerPos <= 3) RecordStaticCosts(pstCtx, pstCur, pstRec);

  // The current picture's own frame leaves the references until the next picture.
  const int32_t iRefs = FrameListCount(pstCtx->apstRefList);
  // It is the last entry, so setting it to null leaves no hole in the packed list. This happens
  // before the flush below, which then no longer finds this frame.
  if (iRefs > 0 && pstCtx->apstRefList[iRefs - 1] == pstCtx->pstIBCRecFrame) pstCtx->apstRefList[iRefs - 1] = nullptr;
  const int32_t g = pstCur->iGopIndex;
  // Without layers the list is emptied after each picture; with layers, after GOP index 1, and
  // also after index 3 when there are three layers. The new reconstruction is not in the list yet,
  // so it survives and joins when the next picture is prepared.
  if (pstCtx->iHierarchical_flag == 0 || g == 1 || (g == 3 && pstCtx->iTemporallayer_num == 3)) {
    FlushRefList(pstCtx);
  }
  pstCtx->bLayerTogglePrev = pstCtx->bLayerToggle;
  pstCur->iFrameType = FRAME_TYPE_INVALID;
  ReleaseFrame(pstCtx, pstCur);
  pstCtx->pstCurFrame = nullptr;
  if (pstCtx->QualityFunc != nullptr) {
    pstCtx->QualityFunc(&pstOutput->stQuality, pstCur->apucPlane[0], pstCur->apucPlane[1], pstCur->apucPlane[2],
                        pstRec->apucPlane[0], pstRec->apucPlane[1], pstRec->apucPlane[2], pstCtx->iPicWidth,
                        pstCtx->iPicHeight, pstCur->aiStride[0], pstRec->aiStride[0], pstCur->aiStride[1],
                        pstRec->aiStride[1]);
  }
  return 0;
}

}  // namespace ovx_h265e

#include "h265_encoder/picture/encode_stages.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>

#include "h265_common/nal_types.h"
#include "h265_encoder/picture/core_stages.h"
#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/picture/encode_process.h"
#include "h265_encoder/picture/rate_lookahead_stages.h"
#include "h265_encoder/picture/slice_setup.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/threads/slice_encoder.h"

namespace ovx_h265e {
namespace {

// The lowres estimation asks for one angular kernel that takes the mode; the table has one per mode.
void LowresAngular8x8(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, int32_t mode, int32_t filter) {
  g_H265E_Primitives.LumaCu[kCu8x8].IntraPred[mode](dst, dst_stride, ref, mode, filter);
}

// The kernel tables of the instance, and the lookahead's rows of them.
int32_t StageCoreInit(H265E_ENC_CTX* pstCtx) {
  const H265E_Primitives& g = g_H265E_Primitives;
  const LumaCuPrimitives& cu8 = g.LumaCu[kCu8x8];
  LowresPrimitives stLowres{};
  stLowres.Copy8x8 = g.LumaPu[kPu8x8].Copy;
  stLowres.Sad8x8 = g.Sad[kS8x8];
  stLowres.Fpel8x8 = pstCtx->stOptions.iMeMethod == 4 ? g.Satd[kS8x8] : g.Sad[kS8x8];
  stLowres.Fpel8x8X3 = pstCtx->stOptions.iMeMethod == 4 ? g.SatdX3[kS8x8] : g.SadX3[kS8x8];
  stLowres.Fpel8x8X4 = pstCtx->stOptions.iMeMethod == 4 ? g.SatdX4[kS8x8] : g.SadX4[kS8x8];
  stLowres.IntraFilter8x8 = cu8.IntraFilter;
  stLowres.IntraPlanar8x8 = cu8.IntraPred[0];
  stLowres.IntraDc8x8 = cu8.IntraPred[1];
  stLowres.IntraAngular8x8 = LowresAngular8x8;
  stLowres.McGetRef = pstCtx->stPlaneFuncs.McGetRef;
  AqPrimitives stAq{};
  stAq.Var16x16 = pstCtx->stPrimitives.var.Var[kP16x16];
  stAq.Var8x8 = pstCtx->stPrimitives.var.Var[kP8x8];
  // The SATD forms of the X3 and X4 compares exist only as SIMD wrappers.
  if (stLowres.Fpel8x8X3 == nullptr || stLowres.Fpel8x8X4 == nullptr) {
    stLowres.Fpel8x8 = g.Sad[kS8x8];
    stLowres.Fpel8x8X3 = g.SadX3[kS8x8];
    stLowres.Fpel8x8X4 = g.SadX4[kS8x8];
  }
  return SetLookaheadKernels(pstCtx, stLowres, stAq);
}

int32_t StageCreateRowThreads(H265E_ENC_CTX* pstCtx) {
  if (pstCtx->pstSlice != nullptr) return 0;
  std::fill(std::begin(pstCtx->aullWorkerThreadId), std::end(pstCtx->aullWorkerThreadId), 0);
  // Each row worker records its thread id for the status command as it starts.
  auto start = [](void* pOwner, int32_t iSlot) { EncoderThreadStart(static_cast<H265E_ENC_CTX*>(pOwner), iSlot); };
  auto pSlice = CreateSliceCtx(pstCtx->iPaddedWidth, pstCtx->iPaddedHeight, pstCtx->uiWppThreadNum,
                               &pstCtx->stThreadEnv, start, pstCtx, pstCtx->iThreadPriority);
  if (pSlice == nullptr) return -1;
  pstCtx->pstSlice = pSlice.release();
  // The per-picture passes outside the rows (lookahead, content classes, end of picture) share the row
  // workers while the rows are not running.
  pstCtx->pstPool2Wpp = pstCtx->pstSlice->pstRowPool;
  return 0;
}

// The row workers go first: they may still be inside the core when asked to stop.
void StageDeleteRowThreads(H265E_ENC_CTX* pstCtx) {
  pstCtx->pstPool2Wpp = nullptr;
  if (pstCtx->pstSlice != nullptr) {
    DeleteSliceCtx(EnvPtr<H265E_SLICE_CTX>(pstCtx->pstSlice, EnvDelete<H265E_SLICE_CTX>{&pstCtx->stThreadEnv, 1}));
  }
  pstCtx->pstSlice = nullptr;
  CoreDelete(pstCtx);
}

int32_t StageGetSliceQp(H265E_ENC_CTX* pstCtx, int32_t iGopIndex) {
  const int32_t g = std::clamp(iGopIndex, 0, std::max(pstCtx->iGopListSize - 1, 0));
  const H265E_FRAME* pstCur = pstCtx->pstCurFrame;
  const bool bIntra = pstCur == nullptr || pstCur->iFrameType == FRAME_TYPE_I || pstCur->iFrameType == FRAME_TYPE_IDR;
  return std::clamp(GetSliceQp(pstCtx->iInitQP, bIntra, pstCtx->astGopList[g]), 0, kQpCount - 1);
}

void StageInitSliceEncode(H265E_ENC_CTX* pstCtx) {
  InitSliceEncode(pstCtx->stLambda, pstCtx->pstCurFrame->iFrameType, pstCtx->iSliceQp, pstCtx->stPps.pps_cr_qp_offset,
                  pstCtx->iLcuCols, pstCtx->iLcuRows, &pstCtx->stSliceSetup);
}

int32_t StageEncodeSlice(H265E_ENC_CTX* pstCtx, int32_t iLcuCount) {
  H265E_SLICE_CTX* pstSlice = pstCtx->pstSlice;
  H265E_FRAME* pstRec = pstCtx->pstReconFrame;
  if (pstSlice == nullptr || pstRec == nullptr || iLcuCount != pstSlice->iLcuCount) return -1;
  FillSliceHeader(pstCtx, &pstSlice->stSliceHeader);
  // B pictures (the core has no bi-predictive tree) are coded in I slices, and so are intra pictures unless
  // they copy blocks of themselves: an IDR picture's P slice, whose list 0 holds only the picture. (Another
  // intra picture's reference set would put earlier pictures before it in a decoder's list.)
  const int32_t iType = pstCtx->pstCurFrame->iFrameType;
  const bool bIntra = iType == FRAME_TYPE_I || iType == FRAME_TYPE_IDR;
  const bool bIdr = ovx_h265::IsIdr(static_cast<uint8_t>(pstCtx->pstCurFrame->iNalType));
  const bool bIntraCopy = bIntra && bIdr && pstCtx->bIbcEnabled;
  if ((bIntra && !bIntraCopy) || pstSlice->stSliceHeader.slice_type == H265E_SLICE_B)
    pstSlice->stSliceHeader.slice_type = H265E_SLICE_I;

  H265E_SLICE_CONTENT& c = pstSlice->stContent;
  c.iContentClass = pstCtx->iContentClass;
  c.dChangedFraction = pstCtx->dChangedFraction;
  c.dRegionRatio = pstCtx->dRegionRatio;
  c.bVideoRegion = static_cast<uint8_t>(pstCtx->bVideoRegion != 0);
  c.bVideoContent = static_cast<uint8_t>(pstCtx->bVideoContent != 0);

  H265E_RECON_PLANES& r = pstSlice->stRecon;
  r.pucY = pstRec->apucPlane[0];
  r.pucU = pstRec->apucPlane[1];
  r.pucV = pstRec->apucPlane[2];
  r.iStrideY = pstRec->aiStride[0];
  r.iStrideC = pstRec->aiStride[1];
  // Only references need padded borders, and a B picture is never one (today the slice-type decision
  // turns every B into a P).
  pstSlice->bPadRows = iType != FRAME_TYPE_B;

  pstSlice->bSAOLuma = static_cast<uint8_t>(pstCtx->bSliceSAOLuma != 0);
  pstSlice->bSAOChroma = static_cast<uint8_t>(pstCtx->bSliceSAOChroma != 0);

  if (CoreBeginPicture(pstCtx, pstSlice) != 0) return -1;
  return EncodeSlice(pstSlice, pstCtx->pstHeaderRecord, &pstCtx->stSps, &pstCtx->stPps, pstCtx->pstStream);
}

}  // namespace

// Each part of the encoder puts its entry points here as it joins the build.
H265E_STAGES WiredStages() {
  H265E_STAGES stStages{};
  stStages.pfnCoreInit = StageCoreInit;
  AddRateCtrlAndLookaheadStages(stStages);
  stStages.pfnCreateRowThreads = StageCreateRowThreads;
  stStages.pfnLcuThreadAllocate = CoreLcuThreadAllocate;
  stStages.pfnGetSliceQp = StageGetSliceQp;
  stStages.pfnInitSliceEncode = StageInitSliceEncode;
  stStages.pfnEncodeSlice = StageEncodeSlice;
  stStages.pfnDeleteRowThreads = StageDeleteRowThreads;
  return stStages;
}

void EncoderThreadStart(H265E_ENC_CTX* pstOwner, int32_t iSlot) {
  if (iSlot < 0 || iSlot >= static_cast<int32_t>(std::size(pstOwner->aullWorkerThreadId))) return;
  pstOwner->aullWorkerThreadId[iSlot] = std::hash<std::thread::id>{}(std::this_thread::get_id());
}

}  // namespace ovx_h265e

#include "h265_encoder/picture/core_stages.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/picture/rate_lookahead_stages.h"
#include "h265_encoder/threads/slice_encoder.h"

namespace ovx_h265e {

int32_t CoreLcuThreadAllocate(H265E_ENC_CTX* pstCtx) {
  if (pstCtx->pstCore != nullptr) return 0;
  void* pBlock = EnvAlloc(&pstCtx->stThreadEnv, sizeof(H265E_CODING_CORE));
  if (pBlock == nullptr) return -1;
  auto* core = new (pBlock) H265E_CODING_CORE(&pstCtx->stThreadEnv);
  core->pstCore = NewCodingCore(pstCtx->iPicWidth, pstCtx->iPicHeight, &core->stMemory);
  if (core->pstCore == nullptr) {
    core->~H265E_CODING_CORE();
    EnvFree(&pstCtx->stThreadEnv, pBlock);
    return -1;
  }
  pstCtx->pstCore = core;
  return 0;
}

void CoreDelete(H265E_ENC_CTX* pstCtx) {
  if (pstCtx->pstCore == nullptr) return;
  DeleteCodingCore(pstCtx->pstCore->pstCore);
  pstCtx->pstCore->~H265E_CODING_CORE();
  EnvFree(&pstCtx->stThreadEnv, pstCtx->pstCore);
  pstCtx->pstCore = nullptr;
}

int32_t CoreBeginPicture(H265E_ENC_CTX* pstCtx, H265E_SLICE_CTX* pstSlice) {
  if (pstCtx->pstCore == nullptr || pstCtx->pstCurFrame == nullptr || pstCtx->pstReconFrame == nullptr) return -1;
  const H265E_FRAME& cur = *pstCtx->pstCurFrame;
  const H265E_FRAME& rec = *pstCtx->pstReconFrame;
  const H265E_SPS& sps = pstCtx->stSps;
  const H265E_PPS& pps = pstCtx->stPps;
  CorePictureInput in;
  for (int c = 0; c < 3; ++c) {
    in.apucSrc[c] = cur.apucPlane[c];
    in.aiSrcStride[c] = cur.aiStride[c];
    in.apucRecon[c] = rec.apucPlane[c];
    in.aiReconStride[c] = rec.aiStride[c];
  }
  const int32_t qp = std::clamp(pstCtx->iSliceQp, 0, kQpCount - 1);
  in.iPicWidth = pstCtx->iPicWidth;
  in.iPicHeight = pstCtx->iPicHeight;
  in.iSliceQp = qp;
  in.bIntraPicture = cur.iFrameType == FRAME_TYPE_I || cur.iFrameType == FRAME_TYPE_IDR;
  in.eQualityLevel = pstCtx->eQualityLevel;
  in.iContentClass = pstCtx->iContentClass;
  // The lambdas of the picture's frame type at its QP.
  const int32_t cls = LambdaClassOf(cur.iFrameType);
  in.ullLambda = pstCtx->stLambda.aullLambdaFixed[cls][qp];
  in.uiLambdaRoot = pstCtx->stLambda.auiLambdaRoot[cls][qp];
  in.pullLambdaByQp = pstCtx->stLambda.aullLambdaFixed[cls];
  in.puiLambdaRootByQp = pstCtx->stLambda.auiLambdaRoot[cls];
  in.uiChromaWeight = pstCtx->stSliceSetup.uiChromaWeight;
  const H265E_SLICE_HEADER& h = pstSlice->stSliceHeader;
  in.ucSliceType = h.slice_type;
  in.auiNumRefIdx[0] = h.uiNumRefIdxL0Active;
  in.auiNumRefIdx[1] = h.uiNumRefIdxL1Active;
  in.uiMaxNumMergeCand = h.uiMaxNumMergeCand;
  // The core names pictures by their input number: the slice header's POC wraps at 256, after which a
  // reference would share the current picture's name, and POC differences equal input-number differences
  // (pictures are coded in input order).
  in.iCurrentPoc = cur.iFrameNum;
  in.iRefCount = std::min(pstCtx->aiRefPicCount[0], 16);
  for (int32_t i = 0; i < in.iRefCount; ++i) {
    const H265E_FRAME* f = pstCtx->apstRefPicList[0][i];
    if (f == nullptr) {
      in.iRefCount = i;
      break;
    }
    const bool self = f == &cur || f == &rec || f->iFrameNum == cur.iFrameNum;
    in.abRefIsCurrent[i] = self ? 1 : 0;
    in.aiRefPoc[i] = self ? cur.iFrameNum : f->iFrameNum;
    for (int c = 0; c < 3; ++c) {
      in.aapucRef[i][c] = f->apucPlane[c];
      in.aaiRefStride[i][c] = f->aiStride[c];
    }
  }
  in.piLcuClassMap = pstCtx->piLcuClassMap;
  in.bConstantQp = pstCtx->i_rc_method == H265E_RC_CQP;
  in.bContentClass2Mode = pstCtx->bContentClass2Mode;
  in.bReducedIntraPref = pstCtx->bReducedIntraPref;
  in.fStaticCostAvg = pstCtx->fStaticCostAvg;
  in.pucStaticMbMap = pstCtx->pucStaticMbMap;
  in.pfMbRefCost = pstCtx->pfMbRefCost;
  in.iMbStride = pstCtx->iMbStride;
  in.pusMbFlags = cur.pusMbFlags;
  in.pusPrevMbFlags = pstCtx->pusPrevMbFlags;
  in.bHierarchical = pstCtx->iHierarchical_flag;
  in.iTemporalLayers = pstCtx->iTemporallayer_num;
  in.iLayerPos = pstCtx->iLayerPos;
  in.iLayerPosPrev = pstCtx->iLayerPosPrev;
  in.iMinQp = pstCtx->iMinQP;
  in.bDeblocking = pstCtx->bSliceDFDisable == 0;
  in.iBetaOffset = pstCtx->iBetaOffset;
  in.iTcOffset = pstCtx->iTcOffset;
  in.iCbQpOffset = pps.pps_cb_qp_offset;
  in.iCrQpOffset = pps.pps_cr_qp_offset;
  in.ucLog2MinTbMinus2 = static_cast<uint8_t>(sps.log2_min_luma_transform_block_size_minus2);
  in.ucLog2DiffMaxMinTb = static_cast<uint8_t>(sps.log2_diff_max_min_luma_transform_block_size);
  in.ucMaxTrDepthInter = static_cast<uint8_t>(sps.max_transform_hierarchy_depth_inter);
  in.ucMaxTrDepthIntra = static_cast<uint8_t>(sps.max_transform_hierarchy_depth_intra);
  in.bTransformSkip = pps.transform_skip_enabled_flag;
  in.ucLog2MaxTsSize = static_cast<uint8_t>(pps.log2_max_transform_skip_block_size_minus2 + 2);
  in.bWpp = pps.entropy_coding_sync_enabled_flag;
  in.bCuQpDelta = pps.cu_qp_delta_enabled_flag;
  in.ucDiffCuQpDeltaDepth = static_cast<uint8_t>(pps.diff_cu_qp_delta_depth);
  in.bSignHiding = pps.sign_data_hiding_enabled_flag;
  in.bPalette = sps.palette_mode_enabled_flag;
  in.pstLcuClass = pstCtx->pstLcuClass;
  in.pucLowresIntraMode = cur.pucLowresIntraMode;
  in.pusLowresIntraCost = cur.pusLowresIntraCost;
  in.iBlockStride = cur.iBlockStride;
  in.bRateControl = pstCtx->i_rc_method != H265E_RC_CQP;
  in.bIbcEnabled = pstCtx->bIbcEnabled;
  in.pstLookaheadMv = cur.apLowresMv[0][0];
  in.pucLookaheadMarker = cur.pucIntraBlockFlags;
  in.iLookaheadBlocksPerRow = pstCtx->iMbCols;
  in.iTemporalLayer = pstCtx->iTemporalLayer;
  in.bScreenStatsDone = pstCtx->bClassPassRun != 0;
  in.dChangedFraction = pstCtx->dChangedFraction;
  in.bVideoRegion = pstCtx->bVideoRegion != 0;
  in.bContentFlagD = pstCtx->iContentFlagD != 0;
  if (pstCtx->eQualityLevel == 3 && HashTablesPresent(*pstCtx)) {
    ClearHashLookup(*pstCtx);
    BindHashTables(*pstCtx, in.astHash);
  }
  in.iRowWorkers = static_cast<int32_t>(pstCtx->uiWppThreadNum);
  return SetCorePicture(pstCtx->pstCore->pstCore, in, pstSlice);
}

CoreCuKinds CoreCuKindCounts(const H265E_ENC_CTX* pstCtx) {
  if (pstCtx == nullptr || pstCtx->pstCore == nullptr) return {};
  return CodingCoreCuKinds(pstCtx->pstCore->pstCore);
}

}  // namespace ovx_h265e

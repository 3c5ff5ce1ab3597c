#include "h265_encoder/analysis/core_stages.h"

#include <algorithm>
#include <new>

#include "h265_encoder/api/enc_ctx.h"

namespace ovx_h265e {

int32_t CoreLcuThreadAllocate(H265E_ENC_CTX* pstCtx) {
  if (pstCtx->pstCore != nullptr) return 0;
  auto* core = new (std::nothrow) H265E_CODING_CORE;
  if (core == nullptr) return -1;
  core->pstCore = NewCodingCore(pstCtx->iPicWidth, pstCtx->iPicHeight);
  if (core->pstCore == nullptr) {
    delete core;
    return -1;
  }
  pstCtx->pstCore = core;
  return 0;
}

void CoreDelete(H265E_ENC_CTX* pstCtx) {
  if (pstCtx->pstCore == nullptr) return;
  DeleteCodingCore(pstCtx->pstCore->pstCore);
  delete pstCtx->pstCore;
  pstCtx->pstCore = nullptr;
}

CoreCuCounts CoreCuCountsOf(const H265E_ENC_CTX* pstCtx) {
  if (pstCtx == nullptr || pstCtx->pstCore == nullptr) return {};
  return CodingCoreCuCounts(pstCtx->pstCore->pstCore);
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
  in.ullLambda = pstCtx->stLambda.aullLambdaFixed[0][qp];
  in.uiLambdaRoot = pstCtx->stLambda.auiLambdaRoot[0][qp];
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
  return SetCorePicture(pstCtx->pstCore->pstCore, in, pstSlice);
}

}  // namespace ovx_h265e

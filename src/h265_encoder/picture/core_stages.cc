/*
 * Makes the coding core kept in the encoder context, fills its picture record before a picture is
 * coded, and deletes it at the end. CoreBeginPicture gathers what the core reads from the context,
 * the source and reconstruction frames, the parameter sets and the slice header. Planes and maps
 * are handed over as pointers, so the frames and context buffers must stay in place while the
 * picture is coded. The core must have been allocated first; without one, filling the record fails
 * and deletion does nothing.
 */
#include "h265_encoder/picture/core_stages.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "h265_encoder/analysis/coding_core.h"
#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/picture/rate_lookahead_stages.h"
#include "h265_encoder/threads/slice_encoder.h"

namespace ovx_h265e {

// A repeated call keeps the core that is already there. The context gets its pointer only after
// both allocations succeed, so a null pstCore reliably means there is no core.
int32_t CoreLcuThreadAllocate(H265E_ENC_CTX* pstCtx) {
  if (pstCtx->pstCore != nullptr) return 0;
  void* pBlock = EnvAlloc(&pstCtx->stThreadEnv, sizeof(H265E_CODING_CORE));
  if (pBlock == nullptr) return -1;
  auto* core = new (pBlock) H265E_CODING_CORE(&pstCtx->stThreadEnv);
  // The inner core is handed the wrapper's stMemory, so the wrapper has to be constructed first.
  // If this step fails, the wrapper is undone by hand, because placement new leaves the destructor
  // and the block to the caller.
  core->pstCore = NewCodingCore(pstCtx->iPicWidth, pstCtx->iPicHeight, &core->stMemory);
  if (core->pstCore == nullptr) {
    core->~H265E_CODING_CORE();
    EnvFree(&pstCtx->stThreadEnv, pBlock);
    return -1;
  }
  pstCtx->pstCore = core;
  return 0;
}

// Undoes the allocation in reverse: the inner core goes while the wrapper whose stMemory it was
// given still exists, then the wrapper, then its block. Clearing the pointer makes a second call
// harmless.
void CoreDelete(H265E_ENC_CTX* pstCtx) {
  if (pstCtx->pstCore == nullptr) return;
  DeleteCodingCore(pstCtx->pstCore->pstCore);
  pstCtx->pstCore->~H265E_CODING_CORE();
  EnvFree(&pstCtx->stThreadEnv, pstCtx->pstCore);
  pstCtx->pstCore = nullptr;
}

// Expects the slice QP, the reference lists and the slice header to be settled, since it reads
// them as they stand. The result is that of SetCorePicture, which runs once the record is
// complete.
int32_t CoreBeginPicture(H265E_ENC_CTX* pstCtx, H265E_SLICE_CTX* pstSlice) {
  if (pstCtx->pstCore == nullptr || pstCtx->pstCurFrame == nullptr || pstCtx->pstReconFrame == nullptr) return -1;
  const H265E_FRAME& cur = *pstCtx->pstCurFrame;
  const H265E_FRAME& rec = *pstCtx->pstReconFrame;
  const H265E_SPS& sps = pstCtx->stSps;
  const H265E_PPS& pps = pstCtx->stPps;
  CorePicture& pic = pstCtx->pstCore->pstCore->picture;
  for (int c = 0; c < 3; ++c) {
    pic.src[c] = cur.apucPlane[c];
    pic.src_stride[c] = cur.aiStride[c];
    pic.recon[c] = {rec.apucPlane[c], rec.aiStride[c]};
  }
  // The QP indexes the lambda tables below, so it is held within their kQpCount entries.
  const int32_t qp = std::clamp(pstCtx->iSliceQp, 0, kQpCount - 1);
  pic.src_width = pstCtx->iPicWidth;
  pic.src_height = pstCtx->iPicHeight;
  pic.slice_qp = qp;
  pic.i_picture = cur.iFrameType == FRAME_TYPE_I || cur.iFrameType == FRAME_TYPE_IDR;
  pic.eQualityLevel = pstCtx->eQualityLevel;
  pic.iContentClass = pstCtx->iContentClass;
  // The lambdas of the picture's frame type at its QP, and by QP for LCUs whose QP rate control sets.
  const int32_t cls = LambdaClassOf(cur.iFrameType);
  // These two are the entries at the slice QP; the two after them are the whole table rows of the
  // same class, for lookup by another QP.
  pic.rd_lambda = pstCtx->stLambda.aullLambdaFixed[cls][qp];
  pic.lambda2 = pstCtx->stLambda.auiLambdaRoot[cls][qp];
  pic.rd_lambda_by_qp = pstCtx->stLambda.aullLambdaFixed[cls];
  pic.root_lambda_by_qp = pstCtx->stLambda.auiLambdaRoot[cls];
  pic.chroma_weight = pstCtx->stSliceSetup.uiChromaWeight;
  // The slice as its header codes it: type and merge candidates.
  const H265E_SLICE_HEADER& h = pstSlice->stSliceHeader;
  H265E_CTU_SLICE_FACTS& s = pic.syntax;
  s.ucSliceType = h.slice_type;
  s.uiMaxNumMergeCand = h.uiMaxNumMergeCand;
  // List 0 in index order, the planes at the picture origin (padded around). The core names pictures by
  // their input number: the slice header's POC wraps at 256, after which a reference would share the current
  // picture's name, and POC differences equal input-number differences (pictures are coded in input order).
  InterRefLists& refs = pic.refs;
  // Cleared first, so slots beyond the new count hold nothing from the previous picture.
  refs = InterRefLists{};
  pic.abRefIsCurrent = {};
  refs.current_poc = cur.iFrameNum;
  refs.count[0] = std::min(pstCtx->aiRefPicCount[0], kMaxRefsPerList);
  // A null entry ends the list early: with three entries and a null at index 1, the count becomes
  // 1 and the third is not looked at.
  for (int32_t i = 0; i < refs.count[0]; ++i) {
    const H265E_FRAME* f = pstCtx->apstRefPicList[0][i];
    if (f == nullptr) {
      refs.count[0] = i;
      break;
    }
    // The current picture may stand in its own list. The driver appends a separate frame for it
    // that carries the same frame number, so comparing pointers alone would miss it.
    const bool self = f == &cur || f == &rec || f->iFrameNum == cur.iFrameNum;
    InterRefPicture& r = refs.list[0][static_cast<size_t>(i)];
    pic.abRefIsCurrent[static_cast<size_t>(i)] = self ? 1 : 0;
    r.poc = self ? cur.iFrameNum : f->iFrameNum;
    for (int c = 0; c < 3; ++c) {
      r.plane[c] = f->apucPlane[c];
      r.stride[c] = f->aiStride[c];
    }
  }
  pic.piLcuClassMap = pstCtx->piLcuClassMap;
  pic.bContentClass2Mode = pstCtx->bContentClass2Mode != 0;
  pic.bReducedIntraPref = pstCtx->bReducedIntraPref != 0;
  pic.pusMbFlags = cur.pusMbFlags;
  pic.ctx_static16 = pstCtx->pusPrevMbFlags;
  pic.static16_stride = pstCtx->iMbStride;
  InterPictureFacts& inter = pic.inter;
  // Reset before filling, so fields not set below return to their defaults.
  inter = InterPictureFacts{};
  inter.min_qp = pstCtx->iMinQP;
  inter.static_map = pstCtx->pucStaticMbMap;
  inter.static_measure = pstCtx->pfMbRefCost;
  inter.static_threshold = pstCtx->fStaticCostAvg;
  inter.hierarchical = pstCtx->iHierarchical_flag != 0;
  inter.temporal_layers = pstCtx->iTemporallayer_num;
  inter.temporal_pos = pstCtx->iLayerPos;
  inter.prev_temporal_pos = pstCtx->iLayerPosPrev;
  pic.deblocking = pstCtx->bSliceDFDisable == 0;
  pic.beta_offset_div2 = pstCtx->iBetaOffset;
  pic.tc_offset_div2 = pstCtx->iTcOffset;
  pic.cb_qp_offset = pps.pps_cb_qp_offset;
  pic.cr_qp_offset = pps.pps_cr_qp_offset;
  // Parameter-set values the syntax and the estimators follow.
  SliceCodingFacts& f = pic.facts;
  f.log2_min_tb_minus2 = static_cast<uint8_t>(sps.log2_min_luma_transform_block_size_minus2);
  f.log2_diff_max_min_tb = static_cast<uint8_t>(sps.log2_diff_max_min_luma_transform_block_size);
  // The same value goes into the estimator facts and the syntax record, so both work with one
  // transform depth.
  f.max_tr_depth_inter = s.ucMaxTrDepthInter = static_cast<uint8_t>(sps.max_transform_hierarchy_depth_inter);
  f.max_tr_depth_intra = s.ucMaxTrDepthIntra = static_cast<uint8_t>(sps.max_transform_hierarchy_depth_intra);
  s.bTransformSkip = pps.transform_skip_enabled_flag;
  f.transform_skip_enabled = s.bTransformSkip != 0;
  // The parameter set stores the log2 size less 2: a stored 0 gives 2, a 4x4 block, and a stored 3
  // gives 5, a 32x32 block.
  f.log2_max_ts_size = s.ucLog2MaxTsSize = static_cast<uint8_t>(pps.log2_max_transform_skip_block_size_minus2 + 2);
  s.bWpp = pps.entropy_coding_sync_enabled_flag;
  s.bCuQpDelta = pps.cu_qp_delta_enabled_flag;
  // Counts down from a 64x64 LCU (log2 6): depth 0 gives a quantization group of 64, depth 3 one
  // of 8.
  s.ucLog2QgSize = static_cast<uint8_t>(6 - pps.diff_cu_qp_delta_depth);
  s.bSignHiding = pps.sign_data_hiding_enabled_flag;
  s.bPalette = sps.palette_mode_enabled_flag;
  // Screen-content facts: the LCU content classes (address order), the lowres intra estimate per 16x16
  // block, and whether rate control chooses the QP.
  pic.lcu_class_info = pstCtx->pstLcuClass;
  pic.pucLowresIntraMode = cur.pucLowresIntraMode;
  pic.pusLowresIntraCost = cur.pusLowresIntraCost;
  pic.blocks16_stride = cur.iBlockStride;
  pic.rate_control = pstCtx->i_rc_method != H265E_RC_CQP;
  pic.bIbcEnabled = pstCtx->bIbcEnabled != 0;
  // The lookahead's list-0 vectors of the picture against the one before and its per-block choice.
  pic.pstLookaheadMv = cur.apLowresMv[0][0];
  pic.lookahead_marker = cur.pucIntraBlockFlags;
  pic.lookahead_blocks_per_row = pstCtx->iMbCols;
  pic.iTemporalLayer = pstCtx->iTemporalLayer;
  pic.bScreenStatsDone = pstCtx->bClassPassRun != 0;
  pic.dChangedFraction = pstCtx->dChangedFraction;
  pic.bVideoRegion = pstCtx->bVideoRegion != 0;
  pic.iContentFlagD = pstCtx->iContentFlagD != 0;
  // Drops the previous picture's table bindings. They stay empty unless the quality level is 3 and
  // the context has hash tables, in which case the lookup is cleared before binding.
  for (BlockHashTable& t : pic.hash) t = BlockHashTable{};
  if (pstCtx->eQualityLevel == 3 && HashTablesPresent(*pstCtx)) {
    ClearHashLookup(*pstCtx);
    BindHashTables(*pstCtx, pic.hash);
  }
  pic.uiWppThreadNum = pstCtx->uiWppThreadNum;
  return SetCorePicture(pstCtx->pstCore->pstCore, pstSlice);
}

// Without a context or a core the counts come back value-initialised, so a caller may ask before
// allocation or after deletion.
CoreCuKinds CoreCuKindCounts(const H265E_ENC_CTX* pstCtx) {
  if (pstCtx == nullptr || pstCtx->pstCore == nullptr) return {};
  return CodingCoreCuKinds(pstCtx->pstCore->pstCore);
}

}  // namespace ovx_h265e

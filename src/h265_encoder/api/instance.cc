/*
 * Builds and tears down an encoder instance in two stages around one context, which nearly every
 * function here receives and fills. InitEncoderInstance allocates the context and its memory pool
 * through the caller's allocator, then sets the defaults that do not depend on the picture size.
 * BuildEncoder does the size-dependent work and reads the picture size, frame rate and
 * rate-control fields that ApplyControlParams stores, so those must be in place first. Buffers
 * come from the pool and are not freed one by one: a failing step returns an error, and what it
 * had already allocated stays until DestroyEncoderInstance releases the pool as a whole.
 */
#include "h265_encoder/api/instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "h265_encoder/bitstream/nal_writer.h"
#include "h265_encoder/content/plane_helpers.h"
#include "h265_encoder/context/frame.h"
#include "h265_encoder/context/memory_pool.h"
#include "h265_encoder/picture/coding_tables.h"
#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/search/block_hash_rows.h"
#include "system_wrappers/mutex.h"

namespace ovx_h265e {
namespace {

// Feeds the list capacities and the delay computed below. Just one slot of apstCtxList is filled,
// with the instance itself, so a larger value would also need further contexts.
constexpr int32_t kFrameContexts = 1;
constexpr int32_t kKeyintMaxLimit = 1 << 30;
constexpr int32_t kStreamMinBytes = 100000;

// Rounds up so that a partly covered block at the right or bottom edge still counts: 1080 lines in
// units of 16 give (1080 + 15) / 16 = 68. Expects a non-negative a and a positive b.
int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }
// Adding 7 and clearing the low three bits gives the next multiple of 8: 1084 becomes 1088, while
// 1080 stays as it is.
int32_t RoundUp8(int32_t v) { return (v + 7) & ~7; }

uint32_t PlaneFlags(const ovx_engine::CpuInfo& cpu) {
  return (cpu.sse2 ? kCpuFlagSse2 : 0u) | (cpu.avx ? kCpuFlagAvx : 0u);
}

// Takes the element type from the pointer passed in, so uiCount is in elements, not bytes. The
// pointer is overwritten even on failure, when it becomes null. The bool result lets callers chain
// requests with ||, which stops at the first one that fails.
template <typename T>
bool Alloc(H265E_ENC_CTX* pstCtx, T*& ptr, size_t uiCount) {
  ptr = PoolAlloc<T>(pstCtx, uiCount);
  return ptr != nullptr;
}

// Reads the intra period, the adaptive I-frame switch and the AQ mode from the context, so
// CopyCreateParams must have run. These are starting values: CheckGopOptions and
// CheckEncoderOptions later force them into range and make them agree with each other. For
// instance, iBPyramid is set to 2 here but drops to 0 because there are no B-frames.
void SetCreationOptions(H265E_ENC_CTX* pstCtx) {
  H265E_ENC_OPTIONS& o = pstCtx->stOptions;
  o.iKeyintMax = pstCtx->iIntraPeriod;
  o.iKeyintMin = 25;
  o.iScenecutThreshold = pstCtx->uiAdaptive_IFrame == 1 ? 40 : 0;
  o.iBframes = 0;
  o.iBAdapt = 0;
  o.iBPyramid = 2;
  o.bOpenGop = 0;
  o.bIntraRefresh = 0;
  o.iRefFrames = 4;
  o.uiFpsNum = 0;
  o.uiFpsDen = 0;
  o.iMeMethod = 1;
  o.iMeRange = 128;
  o.iSubpelRefine = 7;
  o.iAqMode = pstCtx->stCreateRc.iAQMode == 1 ? 2 : 0;
  o.iDeblockStrength = 0;
  o.iDirectMvPred = 1;
  o.iWeightedPred = 0;
  o.iIrapKind = 2;
  o.iLeadingPictures = 0;
}

// Two values are kept apart from what a later configuration brings. stCreateRc keeps the creation
// rate control, from which ApplyControlParams takes the mode and the initial QP.
// eCreateQualityLevel keeps the first quality level, while eQualityLevel is overwritten by each
// control record.
void CopyCreateParams(H265E_ENC_CTX* pstCtx, const H265E_CREATE_PARAM& p) {
  pstCtx->iChannelID = p.iChannelID;
  pstCtx->iMaxWidth = p.iMaxWidth;
  pstCtx->iMaxHeight = p.iMaxHeight;
  pstCtx->iIntraPeriod = p.iIntraPeriod;
  pstCtx->uiAdaptive_IFrame = p.uiAdaptive_IFrame;
  pstCtx->uiGetRecFrameInfoFlag = p.uiGetRecFrameInfoFlag;
  pstCtx->iHierarchical = p.iHierarchical;
  pstCtx->uiWppThreadNum = p.stThreadProperty.uiWppThreadNum;
  pstCtx->iThreadPriority = p.stThreadProperty.iThreadPriority;
  pstCtx->stCreateRc = p.RcParam;
  pstCtx->eCreateQualityLevel = p.eQualityLevel;
  pstCtx->eQualityLevel = p.eQualityLevel;
  pstCtx->eDbgInfo = p.eDbgInfo;
  pstCtx->LogFunc = p.LogFunc;
  pstCtx->QualityFunc = p.QualityFunc;
  pstCtx->MallocFunc = p.MallocFunc;
  pstCtx->FreeFunc = p.FreeFunc;
  pstCtx->eColorSpace = H265E_YUV_420;
}

// With two or more wavefront workers every LCU row files into its own store. Its positions take no more
// memory than the rings would; the key heads of every row come on top (4 bytes a key, so 256 KB a row for
// the 8x8 table). Each LCU files at most its part of the row's share. The half-block keys have 10 bits.
bool AllocHashRows(H265E_ENC_CTX* pstCtx) {
  // The number of entries that would fit in the bytes of one set of ring chunks; it is the ceiling
  // from which the share of each row, and then of each LCU, is worked out.
  constexpr size_t kMaxEntries = kHashChunksPerSet * kHashChunkBytes / sizeof(BlockHashRows::Entry);
  const uint32_t uiPerRow = BlockHashRows::EntriesPerRow(pstCtx->iLcuRows, pstCtx->iLcuCols, kMaxEntries);
  const uint32_t uiPerLcu = BlockHashRows::EntriesPerLcu(uiPerRow, pstCtx->iLcuCols);
  for (int32_t s = 0; s < kHashSets; ++s) {
    const int32_t iKeys = s == 0 ? kHashBuckets : 1024;
    void* pRows = H265E_MemAlloc(pstCtx, sizeof(BlockHashRows));
    void* pStore = H265E_MemAlloc(pstCtx, BlockHashRows::BytesFor(pstCtx->iLcuRows, iKeys, uiPerRow));
    // Both results are checked before the placement new, which must not be given a null address.
    // If just one request succeeded, its memory stays in the pool until the instance is destroyed.
    if (pRows == nullptr || pStore == nullptr) return false;
    pstCtx->astHash[s].pstRows = new (pRows) BlockHashRows();
    pstCtx->astHash[s].pstRows->Bind(pStore, pstCtx->iLcuRows, iKeys, uiPerRow, uiPerLcu);
  }
  return true;
}

// Picks one of two layouts by the worker count: per-row stores for two or more workers, otherwise
// shared rings of fixed-size buckets. In the ring layout astHash[].pstRows is not set here, and in
// the row layout the chunk, bucket and lookup pointers are not.
bool AllocHashSets(H265E_ENC_CTX* pstCtx) {
  if (pstCtx->uiWppThreadNum >= 2) return AllocHashRows(pstCtx);
  for (H265E_HASH_SET& set : pstCtx->astHash) {
    for (uint8_t*& pucChunk : set.apucChunk) {
      if (!Alloc(pstCtx, pucChunk, kHashChunkBytes)) return false;
    }
    if (!Alloc(pstCtx, set.ppucBucket, kHashBuckets)) return false;
    for (int32_t k = 0; k < kHashBuckets; ++k) {
      // Each chunk holds 4096 buckets, so the quotient selects the chunk and the remainder the
      // bucket within it: k = 5000 is bucket 904 of chunk 1. The cast widens the offset before the
      // multiplication.
      set.ppucBucket[k] = set.apucChunk[k / 4096] + static_cast<size_t>(k % 4096) * kHashBucketBytes;
    }
    if (!Alloc(pstCtx, set.pucLookup, kHashLookupBytes)) return false;
  }
  return true;
}

// Always returns -1, so a caller can log and fail in one return statement. The message goes
// through "%s", so a percent sign in it is not read as a format.
int32_t LogFailed(H265E_ENC_CTX* pstCtx, const char* pcMessage) {
  H265E_Log(pstCtx, kLogError, "%s", pcMessage);
  return -1;
}

}  // namespace

H265E_ENC_CTX* InitEncoderInstance(const H265E_CREATE_PARAM& stParam, const ovx_engine::CpuInfo& stCpu,
                                   const H265E_STAGES& stStages) {
  // The context and the pool's header sit on the pool's boundary too, whatever the allocator returns.
  void* pMem = H265E_CallerAlignedMalloc(stParam.MallocFunc, sizeof(H265E_ENC_CTX));
  if (pMem == nullptr) return nullptr;
  std::memset(pMem, 0, sizeof(H265E_ENC_CTX));
  auto* pstCtx = new (pMem) H265E_ENC_CTX();
  pstCtx->iState = H265E_STATE_CREATING;
  pstCtx->MallocFunc = stParam.MallocFunc;
  pstCtx->FreeFunc = stParam.FreeFunc;
  pstCtx->pstPool = static_cast<H265E_MEM_POOL*>(H265E_CallerAlignedMalloc(stParam.MallocFunc, MemPoolBytes()));
  // DestroyEncoderInstance cannot be used yet, since it works on the pool and the stage table and
  // neither is set up. The context is therefore destroyed and freed by hand.
  if (pstCtx->pstPool == nullptr) {
    pstCtx->~H265E_ENC_CTX();
    H265E_CallerAlignedFree(stParam.FreeFunc, pMem);
    return nullptr;
  }
  MemPoolReset(pstCtx->pstPool);
  pstCtx->iCtxSize = sizeof(H265E_ENC_CTX);
  pstCtx->pstOwner = pstCtx;

  CopyCreateParams(pstCtx, stParam);
  pstCtx->bZeroFill = 1;
  pstCtx->bWpp = pstCtx->uiWppThreadNum >= 2 ? 1 : 0;
  pstCtx->stStages = stStages;
  // Stores the address, not a copy, so the caller's CpuInfo must outlive the instance.
  pstCtx->pstCpu = &stCpu;
  SetCreationOptions(pstCtx);
  pstCtx->iFrameNumNext = 0;
  pstCtx->iFramesStarted = -1;
  // Puts the last IDR one whole period before frame 0. With a period of 50 it is -50, so frame 0
  // is already 50 frames away from it.
  pstCtx->iLastIdrFrameNum = -pstCtx->iIntraPeriod;
  pstCtx->iPocIdrFrameNum = 0;
  pstCtx->iGopSize = kGopSize;
  pstCtx->iLayerPos = kLayerAfterIntra;
  pstCtx->iLayerPosPrev = kLayerAfterIntra;
  pstCtx->iTemporalLayer = 1;
  // Gives threading code a way to allocate and log without knowing the context type: pOwner comes
  // back as the first argument, so memory comes from this instance's pool and text goes to its
  // log. It is filled before ThreadInit and before any stage hook runs.
  pstCtx->stThreadEnv.pOwner = pstCtx;
  pstCtx->stThreadEnv.pfnAlloc = [](void* pOwner, size_t uiBytes) {
    return H265E_MemAlloc(static_cast<H265E_ENC_CTX*>(pOwner), uiBytes);
  };
  pstCtx->stThreadEnv.pfnLog = [](void* pOwner, int32_t iLevel, const char* pcText) {
    H265E_Log(static_cast<const H265E_ENC_CTX*>(pOwner), iLevel, "%s\n", pcText);
  };

  // Needs the options from SetCreationOptions, as iRefFrames goes into a list capacity. From here
  // on the pool and the stage table exist, so failures go through DestroyEncoderInstance.
  if (ThreadInit(pstCtx) != 0) {
    H265E_Log(pstCtx, kLogError, "H265E_Creat: Thread Init failed!\n");
    DestroyEncoderInstance(pstCtx);
    return nullptr;
  }
  SetGopListParam_X(pstCtx);
  (void)CodingTables();  // built once for the process
  InitLambdaTables(&pstCtx->stLambda);

  std::fill(std::begin(pstCtx->apstRefList), std::end(pstCtx->apstRefList), nullptr);
  pstCtx->iFramesSinceKey = 0;
  // Works like iLastIdrFrameNum: frame 0 starts a full key interval after the last key frame.
  // iKeyintMax still equals the intra period here, because CheckEncoderOptions clamps it later,
  // during the build.
  pstCtx->iLastKeyFrameNum = -pstCtx->stOptions.iKeyintMax;
  pstCtx->iRefListCapacity = kMaxRefFrames;

  // The kernel tables first: every job of the instance reads them, whichever stages it runs.
  PrimitivesInit(pstCtx->stPrimitives, stCpu);
  // Must follow PrimitivesInit, which receives the table that kernel_flags is read from.
  PlaneFuncInit(&pstCtx->stPlaneFuncs, pstCtx->stPrimitives.kernel_flags);
  pstCtx->uiCpuFlags = PlaneFlags(stCpu);
  // A null hook counts as success. The hook runs after the kernel tables are filled, and a
  // non-zero result tears the whole instance down.
  if (pstCtx->stStages.pfnCoreInit != nullptr && pstCtx->stStages.pfnCoreInit(pstCtx) != 0) {
    DestroyEncoderInstance(pstCtx);
    return nullptr;
  }
  pstCtx->iState = H265E_STATE_CREATED;
  pstCtx->bFailed = 0;
  pstCtx->bForceIdr = 0;
  pstCtx->bTransformSkipOn = 0;
  return pstCtx;
}

// Sets up what does not depend on the configured picture size: thread counts, the reconstruction
// and current-frame lists and, on request, the reconstruction copies. The order matters, because
// CheckGopOptions changes iSyncLookahead before it is used in a capacity.
int32_t ThreadInit(H265E_ENC_CTX* pstCtx) {
  pstCtx->iFrameThreads = kFrameContexts;
  pstCtx->iLookaheadThreads = 1;
  pstCtx->iSyncLookahead = -1;
  pstCtx->iWppRows = static_cast<int32_t>(pstCtx->uiWppThreadNum);
  pstCtx->stOptions.bRcLookahead = 1;
  CheckGopOptions(pstCtx);
  pstCtx->aiUnusedCapacity[kFrameKindRecon] = kFrameContexts + 16;
  if (!Alloc(pstCtx, pstCtx->pstUnused[kFrameKindRecon], pstCtx->aiUnusedCapacity[kFrameKindRecon] + 1)) return -1;
  // CheckGopOptions has turned iSyncLookahead from -1 into 0, so with 4 reference frames this is 0
  // + 4 - 1 + 1 + 3 = 7, and 8 entries are allocated.
  pstCtx->iCurrentCapacity = pstCtx->iSyncLookahead + pstCtx->stOptions.iRefFrames - 1 + kFrameContexts + 3;
  if (!Alloc(pstCtx, pstCtx->pstCurrentList, pstCtx->iCurrentCapacity + 1)) return -1;
  pstCtx->apstCtxList[0] = pstCtx;
  if (pstCtx->uiGetRecFrameInfoFlag == 1) {
    // Sized from the creation maximum, as the configured size is not known yet. 1920x1080 takes
    // 2073600 bytes for luma and 518400 for each 4:2:0 chroma plane.
    const size_t uiLuma = static_cast<size_t>(pstCtx->iMaxWidth) * pstCtx->iMaxHeight;
    if (!Alloc(pstCtx, pstCtx->apucRecCopy[0], uiLuma)) return -1;
    if (!Alloc(pstCtx, pstCtx->apucRecCopy[1], uiLuma / 4)) return -1;
    if (!Alloc(pstCtx, pstCtx->apucRecCopy[2], uiLuma / 4)) return -1;
  }
  return 0;
}

// Corrects values instead of rejecting them, so the result is always 0; two of the corrections are
// logged as warnings.
int32_t CheckGopOptions(H265E_ENC_CTX* pstCtx) {
  H265E_ENC_OPTIONS& o = pstCtx->stOptions;
  pstCtx->iLookaheadThreads = std::clamp(pstCtx->iLookaheadThreads, 1, 16);
  // A thread count of 0 becomes the upper limit of 128 here. bWpp and AllocHashSets test
  // uiWppThreadNum itself, so for them 0 still means no wavefront.
  if (pstCtx->iWppRows == 0) pstCtx->iWppRows = 128;
  pstCtx->iWppRows = std::min(pstCtx->iWppRows, 128);
  pstCtx->iFrameThreads = std::clamp(pstCtx->iFrameThreads, 1, 128);
  if (pstCtx->iFrameThreads == 1) pstCtx->iLookaheadThreads = 1;
  // At most iKeyintMax - 1 B-frames fit between two key frames: an interval of 10 allows 9. The
  // pyramid, direct-prediction and open-GOP settings below depend on this result, so it is settled
  // first.
  o.iBframes = std::clamp(o.iBframes, 0, std::min(16, o.iKeyintMax - 1));
  o.iBBias = std::clamp(o.iBBias, -90, 100);
  o.iBPyramid = o.iBframes < 2 ? 0 : std::clamp(o.iBPyramid, 0, 2);
  o.iBAdapt = std::clamp(o.iBAdapt, 0, 2);
  if (o.iBframes == 0) {
    o.iBAdapt = 0;
    o.iDirectMvPred = 0;
    o.bWeightedBipred = 0;
    o.bOpenGop = 0;
  }
  if (o.bIntraRefresh) {
    if (o.iBPyramid == 2) {
      o.iBPyramid = 1;
      H265E_Log(pstCtx, kLogWarning, "b-pyramid normal + intra-refresh is not supported\n");
    }
    if (o.bOpenGop) {
      o.bOpenGop = 0;
      H265E_Log(pstCtx, kLogWarning, "intra-refresh is not compatible with open-gop\n");
    }
  }
  // With one frame context there is no synchronous lookahead.
  pstCtx->iSyncLookahead = 0;
  return 0;
}

// Runs before BuildEncoder, which sizes its buffers from the values stored here. The mode, initial
// QP and peak ratio come from the creation record, so a control record cannot change them; the QP
// limits, bit rate and CRF value come from the control record.
void ApplyControlParams(H265E_ENC_CTX* pstCtx, const H265E_CONTROL_PARAM& c) {
  pstCtx->iBitRate = c.iBitRate;
  pstCtx->iFrameRateArg = c.iFrameRateArg;
  pstCtx->iPicWidth = c.iPicWidth;
  pstCtx->iPicHeight = c.iPicHeight;
  pstCtx->iInitQP = pstCtx->stCreateRc.iInitQP;
  pstCtx->iMinQP = c.RcParam.iMinQP;
  pstCtx->iMaxQP = c.RcParam.iMaxQP;
  pstCtx->iAdaptRcModeEn = c.RcParam.iAdaptRcModeEn;
  pstCtx->iCrfControl = c.RcParam.iCrf;
  pstCtx->iCrf = 0;
  pstCtx->iBitRatePAR = 0.0f;
  pstCtx->i_rc_method = pstCtx->stCreateRc.eRCMode;
  // Buffer size and peak rate follow from the mode. At a bit rate of 2000, VBR and CRF give a
  // buffer of 2000 and a peak of 18000, ABR with a ratio of 1.5 gives a peak of 3000, and CQP sets
  // both to 0.
  switch (pstCtx->stCreateRc.eRCMode) {
    case H265E_RC_CQP:
      pstCtx->iVbvBufSize = 0;
      pstCtx->iVbvMaxBitrate = 0;
      break;
    case H265E_RC_VBR:
      pstCtx->iVbvBufSize = c.iBitRate;
      pstCtx->iVbvMaxBitrate = 9 * c.iBitRate;
      break;
    case H265E_RC_ABR:
      pstCtx->iVbvBufSize = c.iBitRate;
      pstCtx->iVbvMaxBitrate = static_cast<int32_t>(static_cast<float>(c.iBitRate) * pstCtx->stCreateRc.iBitRatePAR);
      break;
    case H265E_RC_CRF:
      pstCtx->iVbvBufSize = c.iBitRate;
      pstCtx->iVbvMaxBitrate = 9 * c.iBitRate;
      // Replaces the maximum QP taken from the control record a few lines above, so in this mode
      // the caller's limit has no effect.
      pstCtx->iMaxQP = 32;
      pstCtx->iCrf = c.RcParam.iCrf;
      break;
  }
  if (pstCtx->i_rc_method != H265E_RC_CQP) pstCtx->iBitRatePAR = pstCtx->stCreateRc.iBitRatePAR;
  // The picture-level and slice-level copies of each loop-filter switch start out equal.
  pstCtx->bLFCrossSlices = pstCtx->bSliceLFCrossSlices = c.bLFCrossSlices;
  pstCtx->bDFDisable = pstCtx->bSliceDFDisable = c.bDFDisable;
  pstCtx->bSAOLuma = pstCtx->bSliceSAOLuma = c.bSAOLuma;
  pstCtx->bSAOChroma = pstCtx->bSliceSAOChroma = c.bSAOChroma;
  pstCtx->iBetaOffset = 0;
  pstCtx->iTcOffset = 0;
  pstCtx->bSignDataHiding = 0;
  pstCtx->eQualityLevel = c.eQualityLevel;
  pstCtx->stAnalysis.bHashSearch = 1;
  pstCtx->stAnalysis.bRefLimit = 1;
  pstCtx->stAnalysis.bDistortionWeight = 0;
}

// Sets bBuilt as its last step, so a build that stopped halfway is never marked as built. What it
// had allocated is left for DestroyEncoderInstance.
int32_t BuildEncoder(H265E_ENC_CTX* pstCtx) {
  const H265E_STAGES& st = pstCtx->stStages;
  pstCtx->iSlicetypeLength = std::max(pstCtx->stOptions.iBframes, pstCtx->stOptions.iRcLookaheadDepth);
  // With one frame context and no synchronous lookahead, the delay equals iSlicetypeLength. A
  // length of 0 gives an input list capacity of 4, with 5 entries allocated.
  pstCtx->iDelayNumber = kFrameContexts - 1 + pstCtx->iSyncLookahead + pstCtx->iSlicetypeLength;
  pstCtx->aiUnusedCapacity[kFrameKindInput] = pstCtx->iDelayNumber + 4;
  if (!Alloc(pstCtx, pstCtx->pstUnused[kFrameKindInput], pstCtx->aiUnusedCapacity[kFrameKindInput] + 1)) {
    return LogFailed(pstCtx, "SetEncoderParams failed!");
  }
  H265E_Log(pstCtx, kLogDebug, "[H265E_DEBUG_LOG_LOOKAHEAD]:CreatEncoder: stFrames.stFrameList.iDelayNumber=%d\n",
            pstCtx->iDelayNumber);
  // Comes before the parameter sets and the stage hooks because it derives the block counts and
  // padded size from the configured picture.
  if (SetEncoderParams(pstCtx) != 0) return LogFailed(pstCtx, "SetEncoderParams failed!");
  InitSpsParams(pstCtx);
  UpdateParamSets(pstCtx);
  CheckEncoderOptions(pstCtx);
  if (st.pfnRateCtrlInit != nullptr && st.pfnRateCtrlInit(pstCtx) != 0)
    return LogFailed(pstCtx, "RateCtrlInit failed!");
  // Each hook is optional, and a non-zero result ends the build at once. Hooks that already ran
  // are not undone here; the delete hooks in DestroyEncoderInstance do that.
  if (st.pfnCreateRowThreads != nullptr && st.pfnCreateRowThreads(pstCtx) != 0) {
    return LogFailed(pstCtx, "CreateLcuRowThreadInFrameThreads failed!");
  }
  if (st.pfnLookaheadInit != nullptr && st.pfnLookaheadInit(pstCtx, pstCtx->iSlicetypeLength) != 0) {
    return LogFailed(pstCtx, "LookaheadInit failed!");
  }
  if (st.pfnLcuThreadAllocate != nullptr && st.pfnLcuThreadAllocate(pstCtx) != 0) {
    H265E_Log(pstCtx, kLogError, "LcuThreadAllocate failed! i:%d", 0);
    return -1;
  }
  if (st.pfnRateCtrlCreate != nullptr && st.pfnRateCtrlCreate(pstCtx) != 0) {
    return LogFailed(pstCtx, "RateCtrlCreate failed!");
  }
  // The frames a picture needs from the start, made now so that coding allocates nothing.
  struct Needed {
    int32_t iKind;
    bool bWanted;
    const char* pcMessage;
  };
  // Hierarchical coding gets one more frame of each kind: three input and two reconstruction
  // frames instead of two and one.
  const bool bLayers = pstCtx->iHierarchical == 1;
  const Needed astNeeded[] = {{kFrameKindInput, true, "pstUnused[0][0] is null!"},
                              {kFrameKindInput, true, "pstUnused[0][1] is null!"},
                              {kFrameKindRecon, true, "pstUnused[1][0] is null!"},
                              {kFrameKindRecon, bLayers, "pstUnused[1][1] is null!"},
                              {kFrameKindInput, bLayers, "pstUnused[0][2] is null!"}};
  for (const Needed& n : astNeeded) {
    if (!n.bWanted) continue;
    H265E_FRAME* pstFrame = AllocFrame(pstCtx, n.iKind);
    if (pstFrame == nullptr) return LogFailed(pstCtx, n.pcMessage);
    FrameListAppend(pstCtx->pstUnused[n.iKind], pstFrame);
  }
  // Kept outside the unused lists and given one reference, so the instance itself holds this
  // frame.
  pstCtx->pstIBCRecFrame = AllocFrame(pstCtx, kFrameKindRecon);
  if (pstCtx->pstIBCRecFrame == nullptr) return LogFailed(pstCtx, "pstIBCRecFrame is null!");
  pstCtx->pstIBCRecFrame->iRefCount = 1;
  pstCtx->bBuilt = 1;
  return 0;
}

int32_t SetEncoderParams(H265E_ENC_CTX* pstCtx) {
  H265E_ENC_OPTIONS& o = pstCtx->stOptions;
  // iFrameRateArg counts frames per 1000 seconds: 25000 over 1000 is 25 frames a second, and the
  // time base is the inverse, 1000/25000 of a second.
  o.uiFpsNum = static_cast<uint32_t>(pstCtx->iFrameRateArg);
  o.uiFpsDen = 1000;
  o.uiTimebaseNum = 1000;
  o.uiTimebaseDen = static_cast<uint32_t>(pstCtx->iFrameRateArg);
  pstCtx->iUnitWidth = 16;
  pstCtx->iUnitHeight = 16;
  // Dimensions round up to whole blocks: 1920x1080 gives 120 columns, 68 rows and 8160 blocks.
  // Most per-block maps below are sized by this count.
  pstCtx->iMbCols = CeilDiv(pstCtx->iPicWidth, 16);
  pstCtx->iMbStride = pstCtx->iMbCols;
  pstCtx->iMbRows = CeilDiv(pstCtx->iPicHeight, 16);
  pstCtx->iMbCount = pstCtx->iMbCols * pstCtx->iMbRows;
  pstCtx->iLcuCols = CeilDiv(pstCtx->iPicWidth, kLcuSize);
  pstCtx->iLcuRows = CeilDiv(pstCtx->iPicHeight, kLcuSize);
  pstCtx->iLcuCount = pstCtx->iLcuCols * pstCtx->iLcuRows;
  pstCtx->iPaddedWidth = RoundUp8(pstCtx->iPicWidth);
  pstCtx->iPaddedHeight = RoundUp8(pstCtx->iPicHeight);

  const size_t n = static_cast<size_t>(pstCtx->iMbCount);
  if (!Alloc(pstCtx, pstCtx->pucMbQpMap, n) || !Alloc(pstCtx, pstCtx->pucStaticMbMap, n) ||
      !Alloc(pstCtx, pstCtx->pfMbRefCost, n)) {
    return -1;
  }
  if (!Alloc(pstCtx, pstCtx->pfAnalysePrepareCosts, kMvCostRange + 1)) {
    return LogFailed(pstCtx, "AnalysePrepareCosts is null!");
  }
  // Approximate bit cost of a motion vector difference of size i, which grows with its logarithm:
  // 0.718 for 0, 3.718 for 1 and 5.718 for 3. It is computed once and then scaled for each QP.
  float* pfCost = pstCtx->pfAnalysePrepareCosts;
  pfCost[0] = 0.718f;
  for (int32_t i = 1; i <= kMvCostRange; ++i) {
    pfCost[i] = 2.0f * std::log2(static_cast<float>(i + 1)) + 1.718f;
  }
  for (int32_t qp = 0; qp < kQpCount; ++qp) {
    uint16_t* pusTable = nullptr;
    if (!Alloc(pstCtx, pusTable, 2 * kMvCostRange + 1)) return -1;
    // Pointing at the middle lets a signed difference from -kMvCostRange to kMvCostRange index the
    // table directly. The pointer kept in apusMvCost is therefore not the start of the allocation.
    uint16_t* pusCentre = pusTable + kMvCostRange;
    for (int32_t i = 0; i <= kMvCostRange; ++i) {
      // Scales by the QP's lambda and rounds to nearest: with a lambda of 4 and i = 3, 4 * 5.718 +
      // 0.5 = 23.372 gives 23. The limit of 65535 on the next line keeps large costs from wrapping
      // in 16 bits.
      const float fCost = std::floor(static_cast<float>(kSmallLambda[qp]) * pfCost[i] + 0.5f);
      const auto usCost = static_cast<uint16_t>(std::min(fCost, 65535.0f));
      pusCentre[i] = usCost;
      pusCentre[-i] = usCost;
    }
    pstCtx->apusMvCost[qp] = pusCentre;
  }
  if (InitEncoderThreadInControl(pstCtx) != 0) return LogFailed(pstCtx, "InitEncoderThreadInControl failed!");
  return 0;
}

// Allocates the working maps, stream buffer and line buffers. It depends on the block counts and
// padded size, so SetEncoderParams calls it last.
int32_t InitEncoderThreadInControl(H265E_ENC_CTX* pstCtx) {
  const size_t n = static_cast<size_t>(pstCtx->iMbCount);
  const size_t uiLcus = static_cast<size_t>(pstCtx->iLcuCount);
  pstCtx->apstCtxList[0] = pstCtx;
  for (uint32_t*& puiMap : pstCtx->apuiAnalysisMap) {
    if (!Alloc(pstCtx, puiMap, n)) return -1;
  }
  if (!Alloc(pstCtx, pstCtx->pstLcuClass, uiLcus) || !Alloc(pstCtx, pstCtx->pucRowByteMap, n) ||
      !Alloc(pstCtx, pstCtx->puiRowWordMap, n) || !Alloc(pstCtx, pstCtx->pucClassMap16, n) ||
      !Alloc(pstCtx, pstCtx->pucClassMap8, 4 * n) || !Alloc(pstCtx, pstCtx->piLcuClassMap, uiLcus) ||
      !Alloc(pstCtx, pstCtx->pusPrevMbFlags, n) || !Alloc(pstCtx, pstCtx->piLastIntraCost, n) ||
      !Alloc(pstCtx, pstCtx->piLastInterCost, n)) {
    return -1;
  }
  // The hash tables follow the create level: a later configuration may lower the level to 3.
  if (pstCtx->eCreateQualityLevel == 3 && !AllocHashSets(pstCtx)) return -1;
  if (!Alloc(pstCtx, pstCtx->pucSkipArea, kSkipAreaBytes + 2 * sizeof(int32_t))) return -1;
  pstCtx->pstReconFrame = GetUnusedFrame(pstCtx, kFrameKindRecon);
  if (pstCtx->pstReconFrame == nullptr) return LogFailed(pstCtx, "pstReconFrame is null!");
  if (CreateStreamBufferInThreads(pstCtx) != 0) return LogFailed(pstCtx, "CreateStreamBufferInThreads is null!");
  const size_t uiUnits = 16 * uiLcus;
  if (!Alloc(pstCtx, pstCtx->pusUnitMap, uiUnits + 3)) return -1;
  pstCtx->pstLineBufInfo = CreateLineBufInfo(pstCtx, pstCtx->iPaddedWidth, pstCtx->iPaddedHeight);
  if (pstCtx->pstLineBufInfo == nullptr) return LogFailed(pstCtx, "pstLineBufInfo is null!");
  return 0;
}

int32_t CreateStreamBufferInThreads(H265E_ENC_CTX* pstCtx) {
  void* pMem = H265E_MemAlloc(pstCtx, sizeof(H265E_NAL_OUTPUT));
  if (pMem == nullptr) return -1;
  auto* pstStream = new (pMem) H265E_NAL_OUTPUT();
  const size_t uiArea = static_cast<size_t>(pstCtx->iPicWidth) * pstCtx->iPicHeight;
  // Starts from three quarters of the luma area with a floor: 320x240 gives 57600 and is raised to
  // 100000, while 1920x1080 gives 1555200. The later steps can only raise the figure.
  size_t uiBytes = std::max(uiArea * 3 / 4, static_cast<size_t>(kStreamMinBytes));
  if (pstCtx->i_rc_method != H265E_RC_CQP) uiBytes = std::max(uiBytes, static_cast<size_t>(pstCtx->iBitRate) * 256);
  // Room for the largest picture the standard allows, so that noisy content at a low QP still fits.
  uiBytes = std::max<size_t>(uiBytes, StreamBufferBytes(pstCtx->iPicWidth, pstCtx->iPicHeight));
  if (!Alloc(pstCtx, pstStream->pucBuffer, uiBytes)) return -1;
  pstStream->uiCapacity = static_cast<uint32_t>(uiBytes);
  NalOutputReset(pstStream);
  pstCtx->pstStream = pstStream;
  void* pRecord = H265E_MemAlloc(pstCtx, sizeof(H265E_HEADER_RECORD));
  if (pRecord == nullptr) return -1;
  pstCtx->pstHeaderRecord = new (pRecord) H265E_HEADER_RECORD();
  return 0;
}

// Returns null as soon as one buffer fails, without freeing the earlier ones, which belong to the
// pool. The caller passes the padded size, so the lines also cover samples added by rounding up to
// 8.
H265E_LINE_BUF_INFO* CreateLineBufInfo(H265E_ENC_CTX* pstCtx, int32_t iWidth, int32_t iHeight) {
  H265E_LINE_BUF_INFO* pstInfo = nullptr;
  if (!Alloc(pstCtx, pstInfo, 1)) return nullptr;
  const size_t uiCols = static_cast<size_t>(CeilDiv(iWidth, kLcuSize));
  const size_t uiRows = static_cast<size_t>(CeilDiv(iHeight, kLcuSize));
  // One entry per 4 samples over the width plus 64, and one more: a width of 1920 gives 1984 / 4 +
  // 1 = 497.
  const size_t uiUnits = static_cast<size_t>(iWidth + 64) / 4 + 1;
  if (!Alloc(pstCtx, pstInfo->piRowWords, uiRows + 1)) return nullptr;
  for (uint8_t*& p : pstInfo->stNeighbor.apucLcuCols) {
    if (!Alloc(pstCtx, p, uiCols * 16)) return nullptr;
  }
  for (uint8_t*& p : pstInfo->stNeighbor.apucUnits) {
    if (!Alloc(pstCtx, p, uiUnits)) return nullptr;
  }
  for (uint16_t*& p : pstInfo->stNeighbor.apusUnits) {
    if (!Alloc(pstCtx, p, uiUnits)) return nullptr;
  }
  const size_t uiLine = static_cast<size_t>(iWidth) + 64;
  if (!Alloc(pstCtx, pstInfo->pucAboveY, uiLine) || !Alloc(pstCtx, pstInfo->pucAboveU, uiLine / 2) ||
      !Alloc(pstCtx, pstInfo->pucAboveV, uiLine / 2) || !Alloc(pstCtx, pstInfo->pucLcuData, uiCols * 184)) {
    return nullptr;
  }
  return pstInfo;
}

// Brings the options into ranges that fit together and, like CheckGopOptions, always returns 0.
// Several steps read options settled earlier in the function, so their order matters.
int32_t CheckEncoderOptions(H265E_ENC_CTX* pstCtx) {
  H265E_ENC_OPTIONS& o = pstCtx->stOptions;
  o.iKeyintMax = std::clamp(o.iKeyintMax, 1, kKeyintMaxLimit);
  if (o.iKeyintMax == 1) {
    o.bIntraRefresh = 0;
    o.iWeightedPred = 0;
  }
  o.bOpenGop = 0;
  o.iDeblockStrength = std::clamp(o.iDeblockStrength, -1, 5);
  // Must come before the time base check, which copies these values. With a frame rate argument of
  // 0, the rate becomes 25000/1000 here and the time base then becomes 1000/25000.
  if (o.uiFpsNum == 0 || o.uiFpsDen == 0) {
    o.uiFpsNum = 25000;
    o.uiFpsDen = 1000;
  }
  if (o.iKeyintMin == 0) o.iKeyintMin = std::min(static_cast<int32_t>(o.uiFpsNum / o.uiFpsDen), o.iKeyintMax / 10);
  // Keeps the shortest key interval to about half the longest: with a maximum of 30, the initial
  // 25 becomes 16. A maximum of 1 gives an upper bound of 1, so the range is never empty.
  o.iKeyintMin = std::clamp(o.iKeyintMin, 1, o.iKeyintMax / 2 + 1);
  if (o.uiTimebaseNum == 0 || o.uiTimebaseDen == 0) {
    o.uiTimebaseNum = o.uiFpsDen;
    o.uiTimebaseDen = o.uiFpsNum;
  }
  if (o.iMeMethod < 0 || o.iMeMethod > 4) o.iMeMethod = 1;
  o.iScenecutThreshold = std::max(o.iScenecutThreshold, 0);
  // The method set at creation is 1, so the range of 128 given there ends up as 16; larger ranges
  // apply from method 2 upwards.
  o.iMeRange = o.iMeMethod < 2 ? 16 : std::clamp(o.iMeRange, 4, 1024);
  if (o.iMeMethod == 4 && o.iSubpelRefine < 2) o.iMeMethod = 3;
  o.iAqMode = pstCtx->stCreateRc.iAQMode == 1 ? 2 : 0;
  if (o.iAqMode == 0) o.iSubpelRefine = std::min(o.iSubpelRefine, 9);
  o.iSliceCount = std::max(o.iSliceCount, 0);
  o.iSliceMaxSize = std::max(o.iSliceMaxSize, 0);
  // A slice count or size limit takes precedence over a fixed number of rows per slice, which is
  // then switched off.
  o.iSliceRows = (o.iSliceCount != 0 || o.iSliceMaxSize != 0) ? 0 : std::clamp(o.iSliceRows, 0, pstCtx->iMbRows);
  o.iDirectMvPred = std::clamp(o.iDirectMvPred, 0, 3);
  if (o.iSubpelRefine == 0 && o.iDirectMvPred > 1) {
    H265E_Log(pstCtx, kLogWarning, "subme=0 + direct=temporal is not supported\n");
    o.iDirectMvPred = 1;
  }
  o.iWeightedPred = std::clamp(o.iWeightedPred, 0, 2);
  return 0;
}

// Stops the lookahead and row threads first, so that they no longer use the frames and memory
// released next. It also serves failed creations, when BuildEncoder has not run, so the delete
// hooks must cope with parts that were never set up.
void DestroyEncoderInstance(H265E_ENC_CTX* pstCtx) {
  pstCtx->iState = H265E_STATE_DELETED;
  const H265E_STAGES& st = pstCtx->stStages;
  if (st.pfnLookaheadDelete != nullptr) st.pfnLookaheadDelete(pstCtx);
  if (st.pfnDeleteRowThreads != nullptr) st.pfnDeleteRowThreads(pstCtx);
  // The link is read after DestroyFrame returns, so that call must leave the frame record
  // readable.
  for (H265E_FRAME* pstFrame = pstCtx->pstAllFrames; pstFrame != nullptr; pstFrame = pstFrame->pstAllocNext) {
    DestroyFrame(pstFrame);
  }
  // Copied to a local because it is still needed after the context's destructor has run.
  H265E_FREE_FUNC FreeFunc = pstCtx->FreeFunc;
  H265E_FreeMemory(pstCtx);
  H265E_CallerAlignedFree(FreeFunc, pstCtx->pstPool);
  pstCtx->~H265E_ENC_CTX();
  H265E_CallerAlignedFree(FreeFunc, pstCtx);
}

}  // namespace ovx_h265e

#pragma once
// The encoder context: one record per instance holding every setting, table, list and buffer. Records that
// other parts of the encoder own are held by pointer and built by those parts (through the stage table); the
// wavefront rows share this context and keep their own row state.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "h265_encoder/api/h265e.h"
#include "h265_encoder/api/memory_pool.h"
#include "h265_encoder/bitstream/nal_writer.h"
#include "h265_encoder/content/content_class.h"
#include "h265_encoder/content/plane_helpers.h"
#include "h265_encoder/lookahead/enc_options.h"
#include "h265_encoder/lookahead/screen_change.h"
#include "h265_encoder/picture/coding_tables.h"
#include "h265_encoder/picture/encode_stages.h"
#include "h265_encoder/picture/frame.h"
#include "h265_encoder/picture/slice_setup.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/records/param_sets.h"
#include "h265_encoder/search/hash_set.h"
#include "h265_encoder/threads/thread_env.h"
#include "system_wrappers/cpu_info.h"
#include "system_wrappers/mutex.h"

namespace ovx_h265e {

// Records of other parts, built by them.
struct RateCtrlState;
struct LookaheadCtx;
struct H265E_THREAD_POOL;
struct H265E_INTERNAL_LCU;
struct H265E_SLICETYPE_STATE;
struct H265E_CODING_CORE;
struct H265E_SLICE_CTX;
struct H265E_LINE_BUF_INFO;

inline constexpr int32_t H265E_STATE_CREATING = 64;
inline constexpr int32_t H265E_STATE_CREATED = 65;
inline constexpr int32_t H265E_STATE_READY = 66;
inline constexpr int32_t H265E_STATE_ENCODING = 67;
inline constexpr int32_t H265E_STATE_DELETED = 69;

inline constexpr int kMaxRefFrames = 8;  // references kept
inline constexpr int kRefListCapacity = 18;
inline constexpr int kUnusedReconEntries = 17;
inline constexpr int kSkipAreaBytes = 2048;
inline constexpr int kMvCostRange = 16384;

// Analysis switches that the CU analysis reads; fixed by every configuration.
struct H265E_ANALYSIS_SWITCHES {
  int32_t bHashSearch;        // block-hash search on
  int32_t bRefLimit;          // block-vector search kept inside the coded area
  int32_t bDistortionWeight;  // off: its tables are not part of this encoder
};

// The temporal-layer position kept between pictures.
inline constexpr int32_t kLayerAfterIntra = 1;
inline constexpr int32_t kLayerSingle = 3;

// The block-hash tables are the search's record (H265E_HASH_STORE). The screen facts (windows, the video region, the
// changed fractions, the content flags, the drop and layer decisions) are the context's own: the lookahead's change
// analysis works on them in place, and the driver, rate control, the classification and the coding core read them here.
struct H265E_ENC_CTX : ScreenChangeState, H265E_HASH_STORE {
  // 1. Instance bookkeeping.
  int32_t iState;
  int32_t bFailed;
  size_t iCtxSize;
  H265E_MEM_POOL* pstPool;
  H265E_ENC_CTX* pstOwner;
  int32_t bZeroFill;
  int32_t bBuilt;  // the first configuration has built the encoding machinery

  // 2. Copies of the create record.
  int32_t iChannelID;
  int32_t iMaxWidth;
  int32_t iMaxHeight;
  int32_t iIntraPeriod;
  uint32_t uiAdaptive_IFrame;
  uint32_t uiGetRecFrameInfoFlag;
  int32_t iHierarchical;
  uint32_t uiWppThreadNum;
  int32_t iThreadPriority;
  H265E_RC_PARAM stCreateRc;
  int32_t eCreateQualityLevel;
  int32_t eDbgInfo;
  H265E_LOG_FUNC LogFunc;
  H265E_QUALITY_FUNC QualityFunc;
  H265E_MALLOC_FUNC MallocFunc;
  H265E_FREE_FUNC FreeFunc;
  H265E_COLOR_SPACE eColorSpace;

  // 3. Control values in force.
  int32_t iPicWidth;
  int32_t iPicHeight;
  int32_t iBitRate;
  int32_t iFrameRateArg;
  int32_t i_rc_method;
  int32_t iVbvBufSize;     // kbit
  int32_t iVbvMaxBitrate;  // kbit/s
  float iBitRatePAR;
  int32_t iInitQP;
  int32_t iMinQP;
  int32_t iMaxQP;
  int32_t iCrf;
  int32_t iCrfControl;  // the control record's, whatever the method
  int32_t iAdaptRcModeEn;
  int32_t eQualityLevel;
  int32_t bLFCrossSlices;
  int32_t bDFDisable;
  int32_t bSAOLuma;
  int32_t bSAOChroma;
  int32_t bSliceLFCrossSlices;  // the slice header's copies
  int32_t bSliceDFDisable;
  int32_t bSliceSAOLuma;
  int32_t bSliceSAOChroma;
  int32_t iBetaOffset;
  int32_t iTcOffset;
  int32_t bSignDataHiding;
  H265E_ANALYSIS_SWITCHES stAnalysis;

  // 4. Per-picture switches.
  int32_t bForceIdr;
  int32_t bTransformSkipOn;
  int32_t bSkipStaticFrameOn;
  int32_t iHierarchical_flag;
  int32_t iTemporallayer_num;
  int32_t IsForegroundWindowMoving;
  int32_t iMovingPrevFlag;
  int32_t iMovingState;  // with hysteresis
  int32_t iMovingStatePrev;
  int32_t iEdgeClass;  // 0..3: which picture dimensions are not multiples of 64
  int32_t iLayerPos;
  int32_t iLayerPosPrev;
  int32_t bLayerTogglePrev;
  uint8_t bIbcEnabled;

  // 5. Options and rate control.
  H265E_ENC_OPTIONS stOptions;
  RateCtrlState* pstCtrl;
  uint64_t ullRcBytesTotal;

  // 6. Threads.
  int32_t iFrameThreads;
  int32_t iLookaheadThreads;
  int32_t iSyncLookahead;
  int32_t iWppRows;
  int32_t bWpp;
  H265E_ENC_CTX* apstCtxList[1];
  H265E_THREAD_POOL* pstPool2Wpp;  // the row worker pool
  H265E_INTERNAL_LCU* pstInternalLcu;
  H265E_INTERNAL_LCU** pstLcuRowThread;  // one per wavefront row worker
  uint64_t aullWorkerThreadId[128];      // recorded by EncoderThreadStart as the workers start

  // 7. Geometry.
  int32_t iUnitWidth;   // 16
  int32_t iUnitHeight;  // 16
  int32_t iMbCols;
  int32_t iMbStride;
  int32_t iMbRows;
  int32_t iMbCount;
  int32_t iLcuCols;
  int32_t iLcuRows;
  int32_t iLcuCount;
  int32_t iPaddedWidth;  // multiples of 8
  int32_t iPaddedHeight;

  // 8. Per-block maps.
  uint8_t* pucMbQpMap;                // the QP each 16x16 block last received
  uint32_t* apuiAnalysisMap[3];       // 16x16 grid, read by the analysis
  H265E_LCU_CLASS_INFO* pstLcuClass;  // one per LCU
  uint8_t* pucRowByteMap;
  uint32_t* puiRowWordMap;
  uint16_t* pusUnitMap;    // 2 x N + 6 bytes, N = 16 x LCU count
  uint8_t* pucSkipArea;    // kSkipAreaBytes then two 32-bit counters
  uint8_t* pucClassMap16;  // 16x16 block classes (quality 3)
  uint8_t* pucClassMap8;   // 8x8 block classes (quality 4), rows of 2 x iMbCols
  int32_t* piLcuClassMap;
  uint16_t* pusPrevMbFlags;
  int32_t* piLastIntraCost;
  int32_t* piLastInterCost;

  // 9. Frames.
  H265E_FRAME** pstUnused[2];  // null-terminated lists by kind
  int32_t aiUnusedCapacity[2];
  H265E_FRAME** pstCurrentList;  // decided frames, in coded order
  int32_t iCurrentCapacity;
  H265E_FRAME* apstRefList[kRefListCapacity + 1];
  int32_t iRefListCapacity;
  H265E_FRAME* apstRefPicList[2][kRefPicListSize];
  int32_t aiRefPicCount[2];
  int32_t iRefPicTotal;
  H265E_FRAME* pstReconFrame;
  H265E_FRAME* pstIBCRecFrame;
  H265E_FRAME* pstCurFrame;
  H265E_FRAME* pstLastFrame;
  H265E_FRAME* pstSetAside;  // kept by the three-layer structure
  H265E_FRAME* pstSavedNonB;
  H265E_FRAME* pstAllFrames;  // chain of every frame made
  int32_t bIdrPending;        // parameter sets were re-derived: the next coded picture is an IDR picture
  uint8_t* apucRecCopy[3];
  int32_t iFrameNumNext;  // next input frame number
  int32_t iFramesQueued;
  int32_t iFramesStarted;
  int32_t iFramesCoded;
  int32_t iLastKeyFrameNum;
  int32_t iLastIdrFrameNum;
  int32_t iPocIdrFrameNum;  // last IDR picture, for the POC
  int32_t bCraPending;
  int32_t iCraFrameNum;
  int32_t iLastIMarker;
  int32_t iFramesSinceKey;
  int32_t iDelayNumber;
  int32_t iSlicetypeLength;

  // 10. Parameter sets, GOP list, lambda and motion-vector cost tables.
  H265E_VPS stVps;
  H265E_SPS stSps;
  H265E_PPS stPps;
  H265E_PARAM_SET_STATE stParamState;
  int32_t iGopSize;
  int32_t iGopListSize;
  H265E_GOP_ENTRY astGopList[kMaxGopEntries];
  H265E_LAMBDA_TABLES stLambda;
  float* pfAnalysePrepareCosts;    // 16,385 entries
  uint16_t* apusMvCost[kQpCount];  // centred: entries -16384..16384
  H265E_PLANE_FUNCS stPlaneFuncs;
  EncoderPrimitives stPrimitives;     // this instance's kernel tables, for its processor
  const ovx_engine::CpuInfo* pstCpu;  // the processor the kernels are chosen for
  uint32_t uiCpuFlags;

  // 12. Output and line buffers.
  H265E_NAL_OUTPUT* pstStream;           // the NAL units of the picture
  H265E_HEADER_RECORD* pstHeaderRecord;  // element lists of the parameter sets
  H265E_LINE_BUF_INFO* pstLineBufInfo;

  // Picture state of the driver.
  int32_t iSliceType;  // 0 B, 1 P, 2 I
  uint8_t ucRcSliceType;
  int32_t iSliceQp;
  int32_t iColDirHint;
  int32_t iBPyramidWord;
  uint8_t aucLcuStats[512];

  // Screen-change facts (written by the slice-type decision) and the content classification.
  int32_t iContentClass;  // 1 natural, 2 screen
  int32_t bRegionMostlyText;
  int32_t bVideoRectReset;  // the decision reset the video region for this picture
  int32_t bLargeRegion;
  H265E_SLICETYPE_STATE* pstSliceType;
  LookaheadCtx* pstLookahead;
  H265E_CODING_CORE* pstCore;
  H265E_SLICE_CTX* pstSlice;       // the slice and its row workers
  H265E_THREAD_ENV stThreadEnv;    // their memory (the pool) and log (this instance's)
  H265E_SLICE_SETUP stSliceSetup;  // the picture's QP, lambdas and chroma weight

  // Steps provided by other parts.
  H265E_STAGES stStages;
};

}  // namespace ovx_h265e

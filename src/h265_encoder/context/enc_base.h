#pragma once
// The part of the encoder context that every job reads: the instance's bookkeeping and pool, the create and
// control records in force, the per-picture switches, the options, the thread counts, the geometry, the
// per-block maps, the frames and the screen and content facts of the picture. The jobs above add their own
// records to it (rate control, the content classification, then the per-picture driver), and the context
// (`H265E_ENC_CTX`, picture/enc_ctx.h) is made of them.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/context/enc_options.h"
#include "h265_encoder/context/frame.h"
#include "h265_encoder/context/screen_change.h"
#include "h265_encoder/primitives/small_tables.h"
#include "h265_encoder/records/h265e_records.h"
#include "h265_encoder/records/lcu_class.h"

namespace ovx_h265e {

struct H265E_MEM_POOL;
struct H265E_THREAD_POOL;
struct H265E_ENC_BASE;

inline constexpr int32_t H265E_STATE_CREATING = 64;
inline constexpr int32_t H265E_STATE_CREATED = 65;
inline constexpr int32_t H265E_STATE_READY = 66;
inline constexpr int32_t H265E_STATE_ENCODING = 67;
inline constexpr int32_t H265E_STATE_DELETED = 69;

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

// What the instance was made with and is configured to: read by every job, written only by the set-up, the
// control call and (the per-picture switches) the picture call.
struct H265E_ENC_SETTINGS {
  // Instance bookkeeping.
  int32_t iState;
  int32_t bFailed;
  size_t iCtxSize;
  H265E_MEM_POOL* pstPool;
  H265E_ENC_BASE* pstOwner;
  int32_t bZeroFill;
  int32_t bBuilt;  // the first configuration has built the encoding machinery

  // Copies of the create record.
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

  // Control values in force.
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

  // Per-picture switches.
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

  // Options.
  H265E_ENC_OPTIONS stOptions;

  // Thread counts.
  int32_t iFrameThreads;
  int32_t iLookaheadThreads;
  int32_t iSyncLookahead;
  int32_t iWppRows;
  int32_t bWpp;
  H265E_THREAD_POOL* pstPool2Wpp;  // the row worker pool while a slice is coded: the per-picture passes' bands

  // Geometry.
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

  // GOP sizes (the GOP list itself is the driver's, beside the parameter sets).
  int32_t iGopSize;
  int32_t iGopListSize;
};

// Per-block maps.
struct H265E_BLOCK_MAPS {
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
};

// The motion-vector cost tables per QP, built by the set-up: read by the lookahead's lowres search and the
// coding core.
struct H265E_MV_COST_TABLES {
  float* pfAnalysePrepareCosts;    // 16,385 entries
  uint16_t* apusMvCost[kQpCount];  // centred: entries -16384..16384
};

// The picture's class and the facts beside it, written by the classification (the reset of the video region by
// the slice-type decision); read by rate control, the slice set-up and the coding core.
struct H265E_CONTENT_FACTS {
  int32_t iContentClass;  // 1 natural, 2 screen
  int32_t bRegionMostlyText;
  int32_t bVideoRectReset;  // the decision reset the video region for this picture
  int32_t bLargeRegion;
};

// What every job reads of the context. The screen facts (windows, the video region, the changed fractions, the
// content flags, the drop and layer decisions) are the context's own: the lookahead's change analysis works
// on them in place, and the driver, rate control, the classification and the coding core read them here.
struct H265E_ENC_BASE : H265E_ENC_SETTINGS,
                        H265E_BLOCK_MAPS,
                        H265E_FRAME_STATE,
                        H265E_MV_COST_TABLES,
                        ScreenChangeState,
                        H265E_CONTENT_FACTS {};

}  // namespace ovx_h265e

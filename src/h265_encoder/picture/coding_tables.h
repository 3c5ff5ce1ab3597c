#pragma once
// The GOP list with its short-term reference picture sets, the values of the parameter sets that follow from
// the configuration, the level, the lambda tables per QP and the small process-wide coding tables.
#include <cstdint>

namespace ovx_h265e {

struct H265E_ENC_CTX;

inline constexpr int kGopSize = 4;
inline constexpr int kMaxGopEntries = 15;
inline constexpr int kQpCount = 52;
inline constexpr int kLambdaSets = 5;
inline constexpr int kMaxSubLayers = 3;

struct H265E_GOP_ENTRY {
  int32_t iPOC;
  int32_t iQPOffset;
  int32_t iTemporalId;
  int32_t iNumRefPicsActive;
  int32_t iNumRefPics;
  int32_t aiReferencePics[8];
  int32_t bRefPic;
  int32_t aiUsedByCurrPic[8];
  int32_t iInterRPSPrediction;
  int32_t iDeltaRPS;
  int32_t iNumRefIdc;
  int32_t aiRefIdc[9];
};

struct H265E_ST_RPS {
  int32_t iNumPics;
  int32_t iNumNegative;
  int32_t iNumPositive;
  int32_t aiDeltaPoc[16];
  int32_t aiUsed[16];
  int32_t bInterRpsPred;
  int32_t iDeltaRps;
  int32_t iNumRefIdc;
  int32_t aiRefIdc[9];
};

// The values of the video, sequence and picture parameter sets that depend on the configuration; the
// bitstream writer's records take them from here, everything else about the sets is fixed.
struct H265E_PARAM_SET_VALUES {
  // Video and sequence parameter sets.
  int32_t iMaxSubLayersMinus1;  // 2 with the hierarchical structure allowed, else 0
  int32_t bTemporalIdNesting;   // 1 with one sub-layer, 0 with three
  int32_t iProfileIdc;          // 9: screen-content coding extensions
  int32_t iLevelIdc;
  int32_t iPicWidthInLumaSamples;
  int32_t iPicHeightInLumaSamples;
  int32_t bConformanceWindow;
  int32_t iConfWinLeftOffset;
  int32_t iConfWinRightOffset;
  int32_t iConfWinTopOffset;
  int32_t iConfWinBottomOffset;
  int32_t aiMaxDecPicBufferingMinus1[kMaxSubLayers];
  int32_t aiMaxNumReorderPics[kMaxSubLayers];
  int32_t aiMaxLatencyIncreasePlus1[kMaxSubLayers];
  int32_t bSaoEnabled;
  int32_t iNumShortTermRefPicSets;
  H265E_ST_RPS astStRps[kMaxGopEntries];
  uint32_t uiNumUnitsInTick;  // 1000
  uint32_t uiTimeScale;       // iFrameRateArg
  // Picture parameter set.
  int32_t bSignDataHiding;
  int32_t bTransformSkipEnabled;
  int32_t bPpsRangeExtension;
  int32_t iLog2MaxTransformSkipSizeMinus2;
  int32_t bCuQpDeltaEnabled;
  int32_t iDiffCuQpDeltaDepth;
  int32_t iQuantGroupSize;  // 8 or 64
  int32_t bEntropyCodingSync;
  int32_t bLoopFilterAcrossSlices;
  int32_t bDeblockingOverrideEnabled;
  int32_t bDeblockingControlPresent;
  int32_t bDeblockingDisabled;
  int32_t iBetaOffsetDiv2;
  int32_t iTcOffsetDiv2;
  int32_t bPpsExtensionPresent;
  int32_t bPpsSccExtension;
  int32_t bCurrPicRefEnabled;
  int32_t uiGeneration;  // grows with every derivation of the picture parameter set
};

struct H265E_LAMBDA_TABLES {
  double adLambda[kLambdaSets][kQpCount];
  uint64_t aullLambdaFixed[kLambdaSets][kQpCount];  // 16 fractional bits: the RD lambda
  uint32_t auiLambdaRoot[kLambdaSets][kQpCount];    // square root, 16 fractional bits: the motion lambda
};

// Small integer lambda per QP, for the motion-vector cost tables.
extern const uint8_t kSmallLambda[kQpCount];

// Process-wide tables: built once, never written afterwards.
struct H265E_CODING_TABLES {
  uint16_t ausSerpentine8[64];
  uint16_t ausSerpentine16[256];
  uint16_t ausSerpentine32[1024];
  uint16_t ausExpGolombLen[256];  // order-3 exp-Golomb code lengths
  uint32_t auiDeadZone[kQpCount];
  uint8_t aucBitLength[256];
};
const H265E_CODING_TABLES& CodingTables();

// H.265 Annex A general level (level_idc) for the picture size, frame rate and peak rate.
int32_t ChooseLevel(int32_t iWidth, int32_t iHeight, int32_t iFrameRateArg, int64_t llPeakRateKbps,
                    int32_t iMaxDecPicBufferingMinus1);

void SetGopListParam_X(H265E_ENC_CTX* pstCtx);
void BuildStRpsList(H265E_ENC_CTX* pstCtx, H265E_ST_RPS* pstRps);
void InitSpsParams(H265E_ENC_CTX* pstCtx);
void UpdateParamSets(H265E_ENC_CTX* pstCtx);
void InitLambdaTables(H265E_LAMBDA_TABLES* pstTables);

}  // namespace ovx_h265e

#pragma once
// Rate control of the screen-content encoder: the picture QP from the lookahead cost, a VBV model, the
// bits-to-complexity model, and the per-LCU QPs from adaptive quantisation.
//
// The records here are rate control's own: the settings block and the state, beside the encoder context that
// rate control works on in place. The instance keeps one `RateCtrlContext` and sets its frame before
// `RateCtrlStart`.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/content/content_ctx.h"
#include "h265_encoder/context/enc_base.h"
#include "h265_encoder/context/frame.h"
#include "h265_encoder/context/memory_pool.h"
#include "h265_encoder/context/screen_change.h"

namespace ovx_h265e {

// Working rate-control methods (the create record's eRCMode).
constexpr int kRcCqp = 0;
constexpr int kRcVbr = 1;
constexpr int kRcAbr = 2;
constexpr int kRcCrf = 3;

// Picture types of rate control.
constexpr int kRcSliceB = 0;
constexpr int kRcSliceP = 1;
constexpr int kRcSliceI = 2;

constexpr int kMaxKeyint = 0x40000000;  // the "infinite" key-frame interval
constexpr int kFrameRateDen = 1000;     // the frame rate is given as frames per second x 1000

// qscale = 0.85 * 2^((qp - 12) / 6), in single precision.
float QpToQscale(float qp);
float QscaleToQp(float qscale);

// Linear bit-size model: bits = (coeff * c + offset) / (q * count).
struct RateCtrlPredictor {
  float coeff_min;
  float coeff;
  float count;
  float decay;
  float offset;
};

// The settings block (defaults by RateCtrlInit; several are fixed and only steer the settings check).
struct RateCtrlSettings {
  int iQpConstant = 23;
  int iQpStep = 4;
  float fRfConstant = 23.0f;
  float fRfConstantMax = 0.0f;
  float fRateTolerance = 1.0f;
  float fVbvBufferInit = 0.9f;
  float fIpFactor = 1.4f;
  float fPbFactor = 1.3f;
  int iAqMode = 0;
  float fAqStrength = 0.5f;
  int bMbTree = 0;
  int iLookahead = 0;
  int bStatWrite = 0;
  int bStatRead = 0;
  const char* pszStatOut = "h265_2pass.log";
  const char* pszStatIn = "h265_2pass.log";
  float fQCompress = 0.6f;
  float fQBlur = 0.5f;
  float fComplexityBlur = 20.0f;
};

// Per-LCU QP record of the LCU-row state.
struct LcuQpInfo {
  float fQp;
  int iCount;
};

constexpr int kCostTableSize = kLowresCostDim;  // lookahead cost cache: [b - p0][p1 - b]

struct RateCtrlState {
  int b_abr;
  int b_2pass;
  int b_vbv;
  int b_vbv_min_rate;
  int iFps;
  double dBitRate;
  double dRateTolerance;
  double dQCompress;
  int iMbCount;
  int iQpConstByType[3];
  int iQpMaxRc;
  int iQpMinRc;
  int iQp;
  int iQpPrev;
  float fQpm;
  float fQpUnrounded;
  float fQpaRc;
  float fQpaRcPrev;
  int iQpaAq;
  int iQpaAqPrev;
  float fQpNoVbv;
  float fQpCrfFirst;
  double dBufferSize;
  int64_t iBufferFillFinal;
  double dBufferFill;
  double dBufferRate;
  double dVbvMaxRate;
  RateCtrlPredictor* pstPred;  // 5 predictors per set
  int bSingleFrameVbv;
  double dRateFactorMaxIncrement;
  unsigned uiLastSatd;
  unsigned uiPrevSatd;
  double dLastRceq;
  double cplxr_sum;
  int64_t i64FillerBits;
  double wanted_bits_window;
  int iWindowBits;
  int iWindowFrameBits[60];
  int iWindowLen;
  int iFrameCount;
  double dCbrDecay;
  double dShortTermCplxSum;
  double dShortTermCplxCount;
  double dRateFactorConstant;
  double dIpOffset;
  double dPbOffset;
  double dLastQscale;
  double dLastQscaleFor[3];
  int iLastNonBPictType;
  double accum_p_qp;
  double dAccumPNorm;
  double dLmin[3];
  double dLmax[3];
  double dLstep;
  float fFrameSizeEstimated;
  double dFrameSizeMaximum;
  double dFrameSizePlanned;
  int iFrameBudget;
  int* pRowArrays[3];  // LCU rows x 4 + 5 bytes each; the third gets the per-row lookahead cost
  RateCtrlPredictor* pstRowPred;
  RateCtrlPredictor RowPred[3][2];
  RateCtrlPredictor* pstPredBFromP;
  int bVbvClipFlag;
  // Screen-content additions, kept per encoder.
  double dLastIQscale;
  int bStaticRun;
  double dStaticQscale;
};

// Rate control's part of the encoder context: its state, the bytes it has counted and the picture's slice
// type. It stacks on the classification's part, whose view of the last picture's QP and VBV clip mark the
// driver points into this state.
struct H265E_RATE_CTRL_CTX : H265E_CONTENT_CTX {
  RateCtrlState* pstCtrl;
  uint64_t ullRcBytesTotal;
  uint8_t ucRcSliceType;  // the picture's slice type as rate control counts it, set by the driver
};

// Written into the reconstructed picture.
struct RateCtrlReconStats {
  float fQpAvgRc = 0;
  float fQpAvgAq = 0;
  float fCrfAvg = 0;
  int iSatd = 0;
};

struct RateCtrlContext {
  // The instance: its pool and log, the working values of the control record in force (which the
  // per-picture method switch may change), its options and geometry, the per-picture facts of the driver and
  // of the lookahead, the screen facts and the maps. Rate control reads and writes them there.
  H265E_RATE_CTRL_CTX* pstEnc = nullptr;
  RateCtrlSettings stSettings;
  RateCtrlState* pstCtrl = nullptr;
  RateCtrlState* pstFirstCtrl = nullptr;  // the state of the first frame context (VBV fullness, predictors)

  // Options only rate control keeps: the psycho-visual switch (which the lossless rule clears) and the
  // sliced-threads flag (never set; it sizes the predictor sets).
  int bPsy = 0;
  int bSlicedThreads = 0;
  // Results read by the coding core.
  int bVariableQp = 0;
  int iIntraQpOffset = 0;

  // Per picture, set by the driver before RateCtrlStart: the frame being coded and the pictures since the
  // last IDR picture (0 for the IDR itself; not wrapped like the coded POC). Then what rate control writes back.
  const H265E_FRAME* pstFrame = nullptr;
  int iPicsSinceIdr = 0;
  int bStaticQpRun = 0;  // written: a static run lowers the QP
  RateCtrlReconStats stRecon;

  // The LCU QP table (read by the LCU-row workers) and the last LCU's QP.
  LcuQpInfo* pstLcuQp = nullptr;
  int iLastLcuQp = 0;
  // Block-class counters of the coding core and their shares.
  int aiBlockClassCount[3] = {};
  double adBlockClassShare[3] = {};
};

// Set-up and reconfiguration.
int RateCtrlInit(RateCtrlContext& rc);
int RateCtrlCheckParams(RateCtrlContext& rc, int bFull);
int RateCtrlCreate(RateCtrlContext& rc);
void RateCtrlInitReconfigurable(RateCtrlContext& rc, int bInit);
void RateCtrlSetRateFactor(RateCtrlContext& rc);
int RateCtrlReconfig(RateCtrlContext& rc);

// Per picture.
void RateCtrlStart(RateCtrlContext& rc, int iForcedQp, int iOverhead);
float RateCtrlCalcQp(RateCtrlContext& rc);
float RateCtrlScreenIntraQp(RateCtrlContext& rc, int iType, float fQscale);
int RateCtrlAnalyseSlice(RateCtrlContext& rc);
int RateCtrlEnd(RateCtrlContext& rc, int iBits, int* piFiller);
int UpdateVbv(RateCtrlContext& rc, int iBits);
int RateCtrlGetQp(const RateCtrlContext& rc);
int LcuGetQp(const RateCtrlContext& rc, int iLcu);
float RateCtrlPredictBits(const RateCtrlPredictor& p, float q, float c);
void RateCtrlUpdatePredictor(RateCtrlPredictor& p, float q, float c, float bits);

// QP predictor and neighbour hooks of the CTU driver. ucQpPred is qPY_PREV of H.265.
void LcuQpPredReset(uint8_t& ucQpPred, int iSliceQp, int bFirstInRow, int bWpp, int bFirstOfPicture);
void LcuQpPredUpdate(uint8_t& ucQpPred, const uint8_t* pucPredMode, const uint8_t* pucQpMap);

// The seven per-unit maps of an LCU's CU data (273 entries: 256 units, the left column of the next LCU at
// 256..271, its above-left at 272) and the matching line buffers of the picture row.
struct LcuNeighbourMaps {
  uint8_t* apucMap[3];
  uint16_t* apusMap[4];
  uint8_t* apucLine[3];
  uint16_t* apusLine[4];
};
void LcuSaveNeighbours(LcuNeighbourMaps& maps, int iLcuPixelX);

// Adaptive quantisation and the per-LCU QP map.
struct AqFrame {
  const uint8_t* pucPlane[3];
  ptrdiff_t iStride[3];
  uint16_t* pusMbFlags;
  float* pfQpOffset;
  float* pfQpOffsetAq;
  uint32_t auiPixelSum[3];
  uint64_t aui64PixelSsd[3];
};

// Var16x16 and Var8x8: sum of samples in the low 32 bits, sum of squares in the high 32 bits.
using AqVarFn = uint64_t (*)(const uint8_t* pixels, ptrdiff_t stride);
struct AqPrimitives {
  AqVarFn Var16x16;
  AqVarFn Var8x8;
};

struct AqContext {
  const AqPrimitives* pstPrim;
  int iAqMode;
  float fAqStrength;
  int iMbCols;
  int iMbRows;
  int iWeightedPred;
  int bNormalPosition;  // base layer of the temporal structure, or no structure
  int bVideoContent;
  double dChangedFraction;
};

uint32_t AcEnergy16x16(const AqContext& aq, int iMbX, int iMbY, AqFrame& frame);
void AdaptiveQuantFrame(const AqContext& aq, AqFrame& frame, const AqFrame& ref);
int RateCtrlBuildLcuQp(RateCtrlContext& rc);
void FillPartMap(uint8_t* pucMap, uint8_t ucValue, int iFirst, int iPartMode, int iDepth);

}  // namespace ovx_h265e

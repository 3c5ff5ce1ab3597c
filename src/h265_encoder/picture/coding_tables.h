#pragma once
// The GOP list with its short-term reference picture sets, the values of the parameter sets that follow from
// the configuration, the level and the lambda tables per QP.
#include <cstdint>

#include "h265_encoder/primitives/small_tables.h"
#include "h265_encoder/records/param_sets.h"

namespace ovx_h265e {

struct H265E_ENC_CTX;

inline constexpr int kGopSize = 4;
inline constexpr int kMaxGopEntries = 15;
inline constexpr int kLambdaSets = 5;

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

// Values kept beside the picture parameter set.
// Pictures of the coded-rate window: a second of pictures, at most this many.
constexpr int32_t kCodedRateWindow = 64;

struct H265E_PARAM_SET_STATE {
  int32_t iQuantGroupSize;  // 8 or 64
  uint32_t uiGeneration;    // grows with every derivation of the picture parameter set
  // The bits of the last second of pictures (a ring), and the largest second coded so far, in kbit/s.
  int64_t allPictureBits[kCodedRateWindow];
  int64_t llWindowBits;
  int64_t llPictures;
  int64_t llPeakKbps;
};

struct H265E_LAMBDA_TABLES {
  double adLambda[kLambdaSets][kQpCount];
  uint64_t aullLambdaFixed[kLambdaSets][kQpCount];  // 16 fractional bits: the RD lambda
  uint32_t auiLambdaRoot[kLambdaSets][kQpCount];    // square root, 16 fractional bits: the motion lambda
};

// H.265 Annex A general level (level_idc, main tier) for the picture size, frame rate and peak rate.
int32_t ChooseLevel(int32_t iWidth, int32_t iHeight, int32_t iFrameRateArg, int64_t llPeakRateKbps,
                    int32_t iMaxDecPicBufferingMinus1);
// Counts the bits of a picture (0 for one dropped as static) into the coded-rate window.
void CountCodedPicture(H265E_ENC_CTX* pstCtx, int64_t llBits);
// Before the parameter sets of an IDR picture: declares at least the level that carries the largest second
// coded so far. The constant-QP and constant-rate-factor methods bound no rate, so only what they coded can
// tell their level.
void RaiseLevelToCodedRate(H265E_ENC_CTX* pstCtx);

void SetGopListParam_X(H265E_ENC_CTX* pstCtx);
void BuildStRpsList(H265E_ENC_CTX* pstCtx, H265E_ST_RPS* pstRps);  // iGopListSize sets
void InitSpsParams(H265E_ENC_CTX* pstCtx);
void UpdateParamSets(H265E_ENC_CTX* pstCtx);
void InitLambdaTables(H265E_LAMBDA_TABLES* pstTables);

}  // namespace ovx_h265e

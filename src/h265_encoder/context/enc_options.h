#pragma once
// The encoder options that the lookahead, rate control and the picture driver read.
#include <cstdint>

namespace ovx_h265e {

struct H265E_ENC_OPTIONS {
  int32_t iKeyintMax;
  int32_t iKeyintMin;
  int32_t iScenecutThreshold;
  int32_t iBframes;
  int32_t iBAdapt;
  int32_t iBPyramid;
  int32_t iBBias;
  int32_t bOpenGop;
  int32_t bIntraRefresh;
  int32_t iRefFrames;
  uint32_t uiFpsNum;
  uint32_t uiFpsDen;
  uint32_t uiTimebaseNum;
  uint32_t uiTimebaseDen;
  int32_t iMeMethod;
  int32_t iMeRange;
  int32_t iSubpelRefine;
  int32_t iAqMode;
  int32_t iDeblockStrength;
  int32_t iSliceCount;
  int32_t iSliceMaxSize;
  int32_t iSliceRows;
  int32_t iDirectMvPred;
  int32_t iWeightedPred;
  int32_t bWeightedBipred;
  int32_t bStatRead;
  int32_t bRcLookahead;  // rate-control lookahead option
  int32_t iRcLookaheadDepth;
  int32_t iIrapKind;         // 2: IDR pictures
  int32_t iLeadingPictures;  // 0
};

}  // namespace ovx_h265e

#pragma once
// The per-picture set-up of the slice: its QP, the Lagrange multipliers by picture class and QP, the
// chroma distortion weight, and the QP of a picture in constant-QP coding.
#include <cstdint>

#include "h265_encoder/picture/coding_tables.h"

namespace ovx_h265e {

// The multipliers the mode decisions use for the LCUs being coded (per slice, and per LCU in
// rate-controlled modes).
struct H265E_LAMBDA_STATE {
  int32_t iClass = 0;
  double dLambda = 0;
  uint64_t ullLambda = 0;  // 16 fractional bits: the RD lambda
  uint32_t uiLambda2 = 0;  // square root, 16 fractional bits: the motion lambda
};

// What the slice set-up derives once per picture.
struct H265E_SLICE_SETUP {
  int32_t iSliceQp = 26;
  int32_t aiQpDelta[2] = {};
  int32_t iChromaQpOffset = 0;  // the picture's own chroma offset
  double dChromaWeight = 1;
  uint32_t uiChromaWeight = 65536;  // 16.16
  double adLambdaScaled[4] = {};    // lambda times 400, 120, 40 and 10
  int32_t iLcuCount = 0;
  int32_t iLastLcu = 0;
  int32_t iLcuRows = 0;
  H265E_LAMBDA_STATE stLambda;
};

// The lambda class of a frame type: 0 default (and GPB), 1 BREF, 2 B, 3 P and SP, 4 I, SI, IDR, KEYFRAME.
int32_t LambdaClassOf(int32_t iFrameType);
void SetLambdaForQp(const H265E_LAMBDA_TABLES& stTables, int32_t iFrameType, int32_t iQp, H265E_LAMBDA_STATE* pState);
// Per LCU of B and BREF pictures with the lambda-adaptation switch on: the class from how many of the
// LCU's 16x16 units the block-type map marks 1 or 2 (units outside the picture are skipped).
void AdaptLambdaClass(const H265E_LAMBDA_TABLES& stTables, int32_t iFrameType, int32_t iQp, const uint8_t* pucMbTypeMap,
                      int32_t iMbStride, int32_t iMbCols, int32_t iMbRows, int32_t iLcuCol, int32_t iLcuRow,
                      H265E_LAMBDA_STATE* pState);
void InitSliceEncode(const H265E_LAMBDA_TABLES& stTables, int32_t iFrameType, int32_t iPictureQp, int32_t iCrQpOffset,
                     int32_t iLcuCols, int32_t iLcuRows, H265E_SLICE_SETUP* pSetup);
// The QP of a picture in constant-QP coding: the base QP for I slices, else plus the GOP entry's offset.
int32_t GetSliceQp(int32_t iBaseQp, bool bIntraSlice, const H265E_GOP_ENTRY& stEntry);

}  // namespace ovx_h265e

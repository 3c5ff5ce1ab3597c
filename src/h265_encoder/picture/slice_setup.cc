#include "h265_encoder/picture/slice_setup.h"

#include <cmath>

#include "h265_common/qp_tables.h"
#include "h265_encoder/records/h265e_records.h"

namespace ovx_h265e {
namespace {

void TakeClass(const H265E_LAMBDA_TABLES& t, int32_t cls, int32_t qp, H265E_LAMBDA_STATE* s) {
  const int32_t q = qp < 0 ? 0 : (qp >= kQpCount ? kQpCount - 1 : qp);
  s->iClass = cls;
  s->dLambda = t.adLambda[cls][q];
  s->ullLambda = t.aullLambdaFixed[cls][q];
  s->uiLambda2 = t.auiLambdaRoot[cls][q];
}

}  // namespace

int32_t LambdaClassOf(int32_t iFrameType) {
  switch (iFrameType) {
    case FRAME_TYPE_BREF:
      return 1;
    case FRAME_TYPE_B:
      return 2;
    case FRAME_TYPE_P:
    case FRAME_TYPE_SP:
      return 3;
    case FRAME_TYPE_I:
    case FRAME_TYPE_SI:
    case FRAME_TYPE_IDR:
    case FRAME_TYPE_KEYFRAME:
      return 4;
    default:
      return 0;
  }
}

void SetLambdaForQp(const H265E_LAMBDA_TABLES& stTables, int32_t iFrameType, int32_t iQp, H265E_LAMBDA_STATE* pState) {
  TakeClass(stTables, LambdaClassOf(iFrameType), iQp, pState);
}

void AdaptLambdaClass(const H265E_LAMBDA_TABLES& stTables, int32_t iFrameType, int32_t iQp, const uint8_t* pucMbTypeMap,
                      int32_t iMbStride, int32_t iMbCols, int32_t iMbRows, int32_t iLcuCol, int32_t iLcuRow,
                      H265E_LAMBDA_STATE* pState) {
  if (iFrameType != FRAME_TYPE_B && iFrameType != FRAME_TYPE_BREF) return;
  int count = 0;
  for (int y = iLcuRow * 4; y < iLcuRow * 4 + 4 && y < iMbRows; ++y)
    for (int x = iLcuCol * 4; x < iLcuCol * 4 + 4 && x < iMbCols; ++x) {
      const uint8_t type = pucMbTypeMap[y * iMbStride + x];
      count += type == 1 || type == 2 ? 1 : 0;
    }
  static constexpr int32_t kB[5] = {2, 2, 1, 0, 4};
  static constexpr int32_t kBref[5] = {1, 0, 4, 4, 4};
  const int k = (count + 3) / 4;
  TakeClass(stTables, iFrameType == FRAME_TYPE_B ? kB[k] : kBref[k], iQp, pState);
}

void InitSliceEncode(const H265E_LAMBDA_TABLES& stTables, int32_t iFrameType, int32_t iPictureQp, int32_t iCrQpOffset,
                     int32_t iLcuCols, int32_t iLcuRows, H265E_SLICE_SETUP* pSetup) {
  pSetup->iSliceQp = iPictureQp;
  pSetup->aiQpDelta[0] = pSetup->aiQpDelta[1] = 0;
  pSetup->iChromaQpOffset = 0;
  SetLambdaForQp(stTables, iFrameType, iPictureQp, &pSetup->stLambda);
  // Chroma distortion counts by the ratio of the luma and chroma quantiser steps.
  int q = iPictureQp + iCrQpOffset + pSetup->iChromaQpOffset;
  q = q < 0 ? 0 : (q > 57 ? 57 : q);
  pSetup->dChromaWeight = std::pow(2.0, (iPictureQp - ovx_h265::ChromaQp420(q)) / 3.0);
  pSetup->uiChromaWeight = static_cast<uint32_t>(std::floor(pSetup->dChromaWeight * 65536 + 0.5));
  const double factors[4] = {400, 120, 40, 10};
  for (int i = 0; i < 4; ++i) pSetup->adLambdaScaled[i] = pSetup->stLambda.dLambda * factors[i];
  pSetup->iLcuCount = iLcuCols * iLcuRows;
  pSetup->iLastLcu = pSetup->iLcuCount - 1;
  pSetup->iLcuRows = iLcuRows;
}

int32_t GetSliceQp(int32_t iBaseQp, bool bIntraSlice, const H265E_GOP_ENTRY& stEntry) {
  return bIntraSlice ? iBaseQp : iBaseQp + stEntry.iQPOffset;
}

}  // namespace ovx_h265e

#pragma once
// The records, enums and callback types of the H265E_* interface (api/h265e.h), below every job that reads
// them: the parameter records, the picture in and the access unit out, the status record and the picture
// types.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace ovx_h265e {

enum H265E_COLOR_SPACE : int32_t { H265E_YUV_420 = 0 };

// The level that the parameter sets declare (H.265 Annex A, main tier) follows from the picture size, the frame
// rate and the highest bit rate the encoder is told of: iBitRate x iBitRatePAR of the create record in the
// VBR, ABR and CRF methods. A constant-QP stream has no such rate (its VBV is ignored), so its first parameter
// sets declare the lowest level of its picture size and frame rate alone, and a constant-rate-factor stream
// may code more than the rate it declares. The parameter sets of every later IDR picture declare at least the
// level of the largest second coded so far; a stream without a later IDR picture keeps its first level.
enum H265E_RC_MODE : int32_t { H265E_RC_CQP = 0, H265E_RC_VBR = 1, H265E_RC_ABR = 2, H265E_RC_CRF = 3 };

enum H265E_CMD : int32_t { H265E_CMD_GET_STATUS = 0, H265E_CMD_SET_PARAMS = 1, H265E_CMD_RESERVED = 2 };

// Picture types of the output record (and of the encoder's frames).
enum : int32_t {
  FRAME_TYPE_INVALID = 0,
  FRAME_TYPE_P = 1,
  FRAME_TYPE_B = 2,
  FRAME_TYPE_I = 3,
  FRAME_TYPE_SP = 4,
  FRAME_TYPE_SI = 5,
  FRAME_TYPE_IDR = 6,
  FRAME_TYPE_BREF = 7,
  FRAME_TYPE_GPB = 8,
  FRAME_TYPE_KEYFRAME = 9,
  FRAME_TYPE_STATIC_DROPPED = 10,  // output only: the picture was judged unchanged and not coded
};

inline constexpr int kH265eMaxNals = 201;
inline constexpr int kH265eVersionBufferSize = 80;

struct H265E_QUALITY {
  uint32_t auiData[18];  // filled by the caller's QualityFunc as it likes
};

// Log sink: channel id, level (1 error, 2 warning, 3 information, 4 debug), format and its arguments.
using H265E_LOG_FUNC = void (*)(int32_t iChannelID, int32_t iLevel, const char* pcFormat, va_list args);
using H265E_QUALITY_FUNC = void (*)(H265E_QUALITY* pstQuality, const uint8_t* pucSrcY, const uint8_t* pucSrcU,
                                    const uint8_t* pucSrcV, const uint8_t* pucRecY, const uint8_t* pucRecU,
                                    const uint8_t* pucRecV, int32_t iWidth, int32_t iHeight, ptrdiff_t iSrcStrideY,
                                    ptrdiff_t iRecStrideY, ptrdiff_t iSrcStrideC, ptrdiff_t iRecStrideC);
using H265E_MALLOC_FUNC = void* (*)(uint32_t uiSize);
using H265E_FREE_FUNC = void (*)(void* pBlock);

struct H265E_THREAD_PROPERTY {
  int32_t iReserved;
  uint32_t uiWppThreadNum;  // 1..4 wavefront row workers; 2 or more turns wavefront coding on
  int32_t iThreadPriority;  // -32..32
};

struct H265E_RC_PARAM {
  H265E_RC_MODE eRCMode;
  int32_t iAdaptRcModeEn;
  int32_t iVbvBufSize;  // kbit
  float iBitRatePAR;    // peak-to-average ratio, 1..20
  int32_t iInitQP;
  int32_t iMinQP;
  int32_t iMaxQP;
  int32_t iCrf;
  int32_t iAQMode;
  int32_t iRowRateCtrl;
};

struct H265E_CREATE_PARAM {
  int32_t iChannelID;
  int32_t iMaxWidth;
  int32_t iMaxHeight;
  H265E_COLOR_SPACE eColorSpace;
  int32_t iIntraPeriod;
  uint32_t uiAdaptive_IFrame;
  uint32_t uiGetRecFrameInfoFlag;
  int32_t iHierarchical;
  H265E_THREAD_PROPERTY stThreadProperty;
  H265E_RC_PARAM RcParam;
  int32_t eQualityLevel;  // 3 or 4: the lowest level the instance will be asked for
  int32_t iReserved;
  int32_t eDbgInfo;  // 0..4: messages of a level above it are not printed
  H265E_LOG_FUNC LogFunc;
  H265E_QUALITY_FUNC QualityFunc;
  H265E_MALLOC_FUNC MallocFunc;
  H265E_FREE_FUNC FreeFunc;
};

struct H265E_CONTROL_PARAM {
  int32_t iPicWidth;
  int32_t iPicHeight;
  int32_t iBitRate;       // kbit/s
  int32_t iFrameRateArg;  // frames per second x 1000
  int32_t eQualityLevel;
  H265E_RC_PARAM RcParam;
  int32_t bLFCrossSlices;
  int32_t bDFDisable;
  int32_t aiReserved[2];
  int32_t bSAOLuma;
  int32_t bSAOChroma;
};

struct H265E_YUV {
  ptrdiff_t iStride[3];  // luma, Cb, Cr row strides in bytes
  const uint8_t* pucPixel[3];
};

struct H265E_RECT {
  int32_t iLeft;
  int32_t iTop;
  int32_t iRight;
  int32_t iBottom;
};

struct H265E_INPUT {
  int32_t bForceIdr;
  int32_t bTransformSkipOn;
  int32_t bSkipStaticFrameOn;
  int32_t iHierarchical_flag;
  int32_t iTemporallayer_num;
  H265E_YUV stYuv;
  int32_t iPlayerWindowsIdx;  // -1 none, 0 the whole picture is video, 1..10 a player window at stPlayerWindow
  int32_t aiReserved0[9];
  H265E_RECT stPlayerWindow;
  int32_t aiReserved1[36];
  H265E_RECT stForegroundWindow;
  int32_t IsForegroundWindowMoving;
};

struct H265E_NAL_RECORD {
  int32_t iNalSize;  // bytes, start code included
  uint8_t* pucNal;   // its start code inside pucStream
  int32_t eNalType;  // nal_unit_type
};

struct H265E_OUTPUT {
  int32_t eFrameType;
  int32_t iFrameNum;
  int32_t iReserved0;
  int32_t bKeyFrame;
  int32_t bVideoContent;
  int32_t iReserved1;
  H265E_QUALITY stQuality;
  uint8_t ucFrameQp;
  uint8_t* pucStream;  // owned by the encoder, valid until the next call
  int32_t iStreamLen;
  int32_t iNalNum;
  H265E_NAL_RECORD stNal[kH265eMaxNals];
  uint64_t ulRecFrameSize;
  uint8_t* pucRecY;  // reconstructed planes, rows packed; only with uiGetRecFrameInfoFlag
  uint8_t* pucRecU;
  uint8_t* pucRecV;
};

struct H265E_STATUS_ENTRY {
  uint64_t ullThreadId;
  uint32_t uiValue;
};

struct H265E_STATUS {
  uint32_t uiFlags;  // OR of the workers' status words, 0 in this design
  int32_t iReserved0;
  int32_t iNum;  // entries of astThread in use
  int32_t iReserved1;
  H265E_STATUS_ENTRY astThread[128];
  H265E_STATUS_ENTRY astReserved[128];
};

}  // namespace ovx_h265e

#pragma once
// The H.264 encoder library's C interface: create a handle with fixed maximum dimensions and callbacks,
// configure it with a control record, feed one planar 4:2:0 picture per call and receive the coded NAL
// units (Annex B, start codes included) through the stream callback before the call returns. All memory
// comes from the caller's allocation callback at create time; Encode never allocates.
//
// Field order matters: callers fill these records positionally. The user words are pointer-sized so that
// a caller can pass an object address through them.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* IKV264E_HANDLE;
typedef void* IKV264PREA_HANDLE;

typedef void* (*IKV264E_MALLOC_FXN)(uintptr_t uiUserCtx0, uintptr_t uiUserCtx1, uint32_t uiSize);
typedef void (*IKV264E_FREE_FXN)(uintptr_t uiUserCtx0, uintptr_t uiUserCtx1, void* pBlock);
typedef void (*IKV264E_LOG_FXN)(uintptr_t uiUserCtx0, uintptr_t uiUserCtx1, int32_t iLevel, const char* pcFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
struct IH264E_NALU;
typedef void (*IKV264E_STREAM_FXN)(uintptr_t uiUserCtx0, uintptr_t uiUserCtx1, uint32_t uiContextIndex,
                                   const struct IH264E_NALU* pstNalu);

// Log levels of IKV264E_LOG_FXN.
enum { IKV264E_LOG_ERROR = 0, IKV264E_LOG_WARNING = 1, IKV264E_LOG_INFO = 2, IKV264E_LOG_DEBUG = 3 };

// Result codes: 0 success, else 0xF010CNNN with C the class (1 arguments and handle, 2 create parameters,
// resources and codec settings, 3 picture and rate settings, 4 input picture).
enum {
  IKV264E_OK = 0,
  IKV264E_ERR_NULL_ARG = (int32_t)0xF0101000,
  IKV264E_ERR_NULL_HANDLE = (int32_t)0xF0101001,
  IKV264E_ERR_HANDLE_TAG = (int32_t)0xF0101002,
  IKV264E_ERR_NOT_CONFIGURED = (int32_t)0xF0101003,
  IKV264E_ERR_NO_MEMORY = (int32_t)0xF0102000,
  IKV264E_ERR_MAX_WIDTH = (int32_t)0xF0102003,
  IKV264E_ERR_MAX_HEIGHT = (int32_t)0xF0102004,
  IKV264E_ERR_KEY_INTERVAL = (int32_t)0xF0102005,
  IKV264E_ERR_SLICE_BYTES = (int32_t)0xF0102006,
  IKV264E_ERR_PROFILE = (int32_t)0xF0102007,
  IKV264E_ERR_REF_COUNT = (int32_t)0xF0102008,
  IKV264E_ERR_CABAC = (int32_t)0xF0102009,
  IKV264E_ERR_DCT8X8 = (int32_t)0xF010200A,
  IKV264E_ERR_PEAK_RATIO = (int32_t)0xF010200C,
  IKV264E_ERR_MALLOC_FXN = (int32_t)0xF010200E,
  IKV264E_ERR_FREE_FXN = (int32_t)0xF010200F,
  IKV264E_ERR_STREAM_FXN = (int32_t)0xF0102010,
  IKV264E_ERR_LOG_FXN = (int32_t)0xF0102011,
  IKV264E_ERR_RC_TYPE = (int32_t)0xF0102012,
  IKV264E_ERR_MIR = (int32_t)0xF0102013,
  IKV264E_ERR_HIERARCHICAL = (int32_t)0xF0102014,
  IKV264E_ERR_SVC = (int32_t)0xF0102015,
  IKV264E_ERR_LAYERS = (int32_t)0xF0102016,
  IKV264E_ERR_DESKTOP_SHARE = (int32_t)0xF0102017,
  IKV264E_ERR_SKIP_MODE = (int32_t)0xF0102018,
  IKV264E_ERR_QP_RANGE = (int32_t)0xF0102019,
  IKV264E_ERR_FAST_ENCODE = (int32_t)0xF010201A,
  IKV264E_ERR_THREADS = (int32_t)0xF010201B,
  IKV264E_ERR_QUALITY = (int32_t)0xF0103000,
  IKV264E_ERR_IMG_WIDTH = (int32_t)0xF0103001,
  IKV264E_ERR_IMG_HEIGHT = (int32_t)0xF0103002,
  IKV264E_ERR_IMG_STRIDE = (int32_t)0xF0103003,
  IKV264E_ERR_BIT_RATE = (int32_t)0xF0103004,
  IKV264E_ERR_MAX_BIT_RATE = (int32_t)0xF0103005,
  IKV264E_ERR_FRAME_RATE = (int32_t)0xF0103006,
  IKV264E_ERR_FLAG = (int32_t)0xF0103007,
  IKV264E_ERR_FME_THRESH = (int32_t)0xF0103008,
  IKV264E_ERR_NULL_PLANE = (int32_t)0xF0104000,
  IKV264E_ERR_ROI_NUM = (int32_t)0xF0104001,
};

// IKV264E_Control commands.
enum { IKV264E_CTRL_SET = 0, IKV264E_CTRL_GET = 1 };

// eFrmType of IH264E_OUTARGS.
enum { IKV264E_FRAME_P = 0, IKV264E_FRAME_IDR = 3 };

typedef struct IH264E_INIT_PARAM {
  uintptr_t uiUserCtx0;
  uintptr_t uiUserCtx1;
  int32_t iMaxWidth;   // even, >= 64
  int32_t iMaxHeight;  // even, >= 64; at most 22000 macroblocks together with the width
  int32_t iRefNum;     // references one P picture may use: 1 or 2
  IKV264E_MALLOC_FXN MallocFxn;
  IKV264E_FREE_FXN FreeFxn;
  IKV264E_LOG_FXN LogFxn;
  IKV264E_STREAM_FXN StreamFxn;
  int32_t iThreadNum;  // slice contexts, 1..4
  // 1..16 each, short + long <= 16; 0 long-term = none. Where level 5.1's picture buffer holds fewer
  // frames at the picture size in force (MaxDpbFrames = min(184320 / macroblocks, 16): 12 at 2560x1440,
  // 11 at 3840x1080, 8 at 1920x2880), fewer long-term references are used (at least one), then fewer
  // short-term ones; long-term indices then cycle over the slots in use.
  int32_t iShortTermRefFrmCnt;
  int32_t iLongTermRefFrmCnt;
  int32_t iLongTermRefFrmInterval;  // >= 0, not 0 with long-term references
  // Non-zero: pucRecY and pucRecUV give every picture as decoders show it. 0: a picture that nothing
  // predicts from (a non-reference picture of the temporal layers, every picture with iKeyInterval 1)
  // is left without the deblocking filter, which costs it nothing, and both pointers are null for it.
  int32_t bGetRecFrame;
} IH264E_INIT_PARAM;

typedef struct IH264E_CTRL_PARAM {
  int32_t iQualityLevel;  // preset 0..2
  int32_t iImgWidth;      // even, >= 64
  int32_t iImgHeight;     // even, >= 64
  int32_t iImgStride;     // luma row distance; chroma rows are half as far apart
  int32_t iBitRate;       // kbit/s on set, bit/s on get
  int32_t iMaxBitRate;    // kbit/s on set, bit/s on get
  float fFrameRate;       // 1..60
  int32_t iKeyInterval;   // 0 = IDR only when needed
  int32_t iSliceBytes;    // 0 or >= 100
  int32_t eProfile;       // 66, 77 or 100
  int32_t eRcType;        // 0, 1 (VBR) or 2
  int32_t bCabac;
  int32_t bDct8x8;
  int32_t bFmo;  // accepted, not used
  int32_t iMIR;  // intra-refresh period, 0 = off
  float fPeakRatio;
  float fSkipThresh;  // accepted, not used
  int32_t iHierarchical_flag;
  int32_t svc_extension_flag;
  int32_t temporallayer_num;  // 1..3
  int32_t iSmallPFrame_num;   // 1..2
  int32_t i3PpDiffRatioMode;
  int32_t iDesktopShare;
  int32_t iSkipMode;
  int32_t iMinQP;
  int32_t iMaxQP;
  int32_t isFastEncode;  // must be 0
  int32_t isAdaptQPmax;
  int32_t iFMEThresh;  // 0..50
  int32_t isEnhanceRegion;
} IH264E_CTRL_PARAM;

enum { IKV264E_MAX_ROI = 5, IKV264E_ROI_WORDS = 80, IKV264E_LTR_INDICES = 32 };

typedef struct IH264E_INARGS {
  const uint8_t* pucY;
  const uint8_t* pucU;
  const uint8_t* pucV;
  int32_t bForceIdr;
  uint32_t uiROINum;
  int32_t aiRoi[IKV264E_ROI_WORDS];  // not read
  int32_t bCurFrmMarkLTR;
  int32_t bRefBaseLTRF;
  int32_t iLTRFIdxArray[IKV264E_LTR_INDICES];  // [0]: POC of the long-term reference to use, -1 none
} IH264E_INARGS;

typedef struct IH264E_OUTARGS {
  uintptr_t uiUserCtx0;
  uintptr_t uiUserCtx1;
  int32_t eFrmType;
  uint32_t uiFrameBytes;
  int32_t iMarkedLtrPoc;
  int32_t bMarkedLTR;
  int32_t bUsedLTR;
  int32_t iReserved;  // left as the caller set it
  double dIntraRatio;
  double dMotionLevel;
  const uint8_t* pucRecY;  // valid until the next Encode or Delete; null when not kept (bGetRecFrame)
  const uint8_t* pucRecUV;
  int32_t iRecStrideY;
  int32_t iRecStrideUV;
} IH264E_OUTARGS;

typedef struct IH264E_NALU {
  const uint8_t* pucNal;  // start code included; valid only during the callback
  int32_t iNalBytes;
  int32_t eNalType;
  int32_t iNalRefIdc;
  uint32_t uiFrameIdxLow;
  uint32_t uiFrameIdxHigh;
  int32_t bFirstPart;
  int32_t bLastPart;
} IH264E_NALU;

typedef struct IH264E_SPSPPS_PARAM {
  int32_t eProfile;
  int32_t iLevel;
  int32_t iMaxWidth;
  int32_t iMaxHeight;
  int32_t iRefNum;  // 1..16
  int32_t bCabac;
  IKV264E_MALLOC_FXN MallocFxn;
  IKV264E_FREE_FXN FreeFxn;
  IKV264E_LOG_FXN LogFxn;
} IH264E_SPSPPS_PARAM;

#ifndef OVX_CODEC_VERSION_INFO_DEFINED
#define OVX_CODEC_VERSION_INFO_DEFINED
typedef struct CODEC_VERSION_INFO {
  char CodecVersion[48];
  char ReleaseTime[28];
  uint32_t uiCompileVersion;
} CODEC_VERSION_INFO;
#endif

enum { IKV264E_SPSPPS_BYTES = 256 };

int32_t IKV264E_Create(IKV264E_HANDLE* phEncoder, const IH264E_INIT_PARAM* pstInitParam);
int32_t IKV264E_Control(IKV264E_HANDLE hEncoder, int32_t iCmd, IH264E_CTRL_PARAM* pstCtrlParam);
int32_t IKV264E_Encode(IKV264E_HANDLE hEncoder, const IH264E_INARGS* pstInArgs, IH264E_OUTARGS* pstOutArgs);
int32_t IKV264E_Delete(IKV264E_HANDLE hEncoder);
// pucSpsPps holds IKV264E_SPSPPS_BYTES bytes.
int32_t IKV264E_GetSpsPps(const IH264E_SPSPPS_PARAM* pstParam, uint8_t* pucSpsPps, uint32_t* puiBytes);
int32_t IKV264E_GetVersion(CODEC_VERSION_INFO* pstVersion);
int32_t IKV264E_GetLongIndex(IKV264E_HANDLE hEncoder, int32_t aiLongIndex[IKV264E_LTR_INDICES]);

// The standalone pre-analyser: intra ratio and motion level of each captured picture.
typedef struct IH264PREA_INIT_PARAM {
  uintptr_t uiUserCtx0;
  uintptr_t uiUserCtx1;
  int32_t iMaxWidth;
  int32_t iMaxHeight;
  IKV264E_MALLOC_FXN MallocFxn;
  IKV264E_FREE_FXN FreeFxn;
  IKV264E_LOG_FXN LogFxn;
} IH264PREA_INIT_PARAM;

typedef struct IH264PREA_INARGS {
  const uint8_t* pucY;
  const uint8_t* pucU;
  const uint8_t* pucV;
  int32_t isIdr;
} IH264PREA_INARGS;

typedef struct IH264PREA_OUTARGS {
  double dIntraRatio;
  double dMotionLevel;
} IH264PREA_OUTARGS;

int32_t IKV264PreA_Create(IKV264PREA_HANDLE* phPreA, const IH264PREA_INIT_PARAM* pstInitParam);
int32_t IKV264PreA_Delete(IKV264PREA_HANDLE hPreA);
int32_t IKV264_PreAnalyse(IKV264PREA_HANDLE hPreA, const IH264PREA_INARGS* pstInArgs, IH264PREA_OUTARGS* pstOutArgs);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace ovx_h264e {
// IKV264E_Create with the kernels chosen for the flag word `cpu_flags` (CpuFlagsFrom) instead of the
// running processor's; the word must not name sets the processor lacks. For comparing kernel tiers.
int32_t CreateEncoderForCpuFlags(IKV264E_HANDLE* phEncoder, const IH264E_INIT_PARAM* pstInitParam, uint32_t cpu_flags);
}  // namespace ovx_h264e
#endif

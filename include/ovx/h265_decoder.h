/* The exported H.265 decoder. One handle decodes one stream: create it with limits, a threading choice, an
 * output order and three callbacks; feed whole access units (IKV265D_DecodeAU) or arbitrary pieces of an
 * Annex B byte stream (IKV265D_DecodeFrame); each call returns at most one picture, whose planes point into
 * the decoder's own buffers and stay valid until a later call reuses them. A picture that did not decode
 * completely (a slice lost or broken) is never handed out: its turn passes without a picture, and later
 * pictures may still predict from what of it was decoded. Calls on one handle must not overlap; separate
 * handles are independent. */
#ifndef OVX_H265_DECODER_H_
#define OVX_H265_DECODER_H_

#include <stddef.h>
#include <stdint.h>

/* The library exports these entry points; on Windows they use the C calling convention. */
#if defined(_WIN32)
#define IH265D_CALL __cdecl
#if defined(OVX_V_BUILDING_LIBRARY)
#define IH265D_API __declspec(dllexport)
#else
#define IH265D_API __declspec(dllimport)
#endif
#else
#define IH265D_CALL
#define IH265D_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: 0xF0 errors and 0xE0 warnings; 0x040 names the library; then the class (1 argument,
 * 2 creation parameter or resource, 4 stream) and the number within the class. */
#define IH265D_OK ((int32_t)0)
#define IH265D_ERR_NULL_PTR ((int32_t)0xF0401000)
#define IH265D_ERR_HANDLE ((int32_t)0xF0401001)
#define IH265D_ERR_MEMORY ((int32_t)0xF0402000)
#define IH265D_ERR_WIDTH ((int32_t)0xF0402001)
#define IH265D_ERR_HEIGHT ((int32_t)0xF0402002)
#define IH265D_ERR_REF_NUM ((int32_t)0xF0402003)
#define IH265D_ERR_VPS_NUM ((int32_t)0xF0402004)
#define IH265D_ERR_SPS_NUM ((int32_t)0xF0402005)
#define IH265D_ERR_PPS_NUM ((int32_t)0xF0402006)
#define IH265D_ERR_THREAD_TYPE ((int32_t)0xF0402007)
#define IH265D_ERR_MALLOC_FXN ((int32_t)0xF0402008)
#define IH265D_ERR_FREE_FXN ((int32_t)0xF0402009)
#define IH265D_ERR_LOG_FXN ((int32_t)0xF040200A)
#define IH265D_ERR_USER_DATA ((int32_t)0xF040200C)
#define IH265D_ERR_NAL ((int32_t)0xF0404001)
#define IH265D_ERR_VPS ((int32_t)0xF0404002)
#define IH265D_ERR_SPS ((int32_t)0xF0404003)
#define IH265D_ERR_PPS ((int32_t)0xF0404004)
#define IH265D_ERR_SLICE_HEADER ((int32_t)0xF0404005)
#define IH265D_ERR_SLICE_DATA ((int32_t)0xF0404006)
#define IH265D_WARN_REF_LOST ((int32_t)0xE0404007)
#define IH265D_WARN_THREAD ((int32_t)0xE0404008)

/* The handle's tag word, written last by a successful IKV265D_Create. */
#define H265D_TAG_WORD 0x11335577u

typedef void* IH265DEC_HANDLE;

typedef enum IH265D_THREAD_TYPE {
  IH265D_SINGLE_THREAD = 0, /* all decoding on the caller's thread */
  IH265D_MULTI_THREAD = 1   /* the decoder's worker threads */
} IH265D_THREAD_TYPE;

typedef enum IH265D_OUTPUT_ORDER { IH265D_DECODE_ORDER = 0, IH265D_DISPLAY_ORDER = 1 } IH265D_OUTPUT_ORDER;

typedef enum IH265D_DECODE_STATUS {
  IH265D_PIC_OUTPUT = 0,     /* a picture is returned */
  IH265D_NEED_MORE_DATA = 1, /* all input taken, no picture */
  IH265D_NO_PIC_OUTPUT = 2,  /* no picture ready */
  IH265D_STATUS_NONE = 3
} IH265D_DECODE_STATUS;

typedef enum IH265D_FRAME_TYPE { IH265D_FRAME_I = 0, IH265D_FRAME_P = 1, IH265D_FRAME_B = 2 } IH265D_FRAME_TYPE;

typedef void*(IH265D_CALL* IH265D_MALLOC_FXN)(void* pUserContext, uint32_t uiSize);
typedef void(IH265D_CALL* IH265D_FREE_FXN)(void* pUserContext, void* pBlock);
typedef void(IH265D_CALL* IH265D_LOG_FXN)(void* pUserContext, int32_t iLevel, const char* pszFormat, ...);

typedef struct IH265D_INIT_PARAM {
  void* pUserContext; /* first argument of every callback; echoed in IH265D_OUTARGS */
  int32_t iMaxWidth;  /* 8 .. 16384 */
  int32_t iMaxHeight; /* 8 .. 16384 */
  int32_t iMaxRefNum; /* 0 .. 15; the picture buffer holds iMaxRefNum + 3 pictures */
  int32_t iMaxVPSNum; /* 1 .. 16 */
  int32_t iMaxSPSNum; /* 1 .. 16 */
  int32_t iMaxPPSNum; /* 1 .. 64 */
  int32_t iBitDepth;  /* 8 or 10 */
  int32_t iReserved0; /* not read; set 0 */
  IH265D_THREAD_TYPE eThreadType;
  IH265D_OUTPUT_ORDER eOutputOrder; /* an invalid value becomes IH265D_DISPLAY_ORDER */
  int32_t iReserved1;               /* not read; set 0 */
  IH265D_MALLOC_FXN MallocFxn;
  IH265D_FREE_FXN FreeFxn;
  IH265D_LOG_FXN LogFxn; /* level 0 error, 1 warning */
} IH265D_INIT_PARAM;

typedef struct IH265D_INARGS {
  uint8_t* pStream;
  uint32_t uiStreamLen;
  uint64_t ulTimeStamp; /* carried to the output picture unchanged */
  int32_t DecodeMode;   /* 0 decode; 1 flush at the end of the stream (IKV265D_DecodeFrame) */
} IH265D_INARGS;

typedef struct IH265D_OUTARGS {
  void* pUserContext;
  uint32_t uiBytesUsed; /* IKV265D_DecodeFrame: input bytes taken; pass the rest again */
  uint64_t ulTimeStamp;
  IH265D_FRAME_TYPE eFrameType;
  IH265D_DECODE_STATUS eDecodeStatus;
  uint32_t uiDecWidth; /* inside the conformance window */
  uint32_t uiDecHeight;
  uint32_t uiYStride; /* samples */
  uint32_t uiUVStride;
  uint32_t uiBitDepthY;
  uint32_t uiBitDepthC;
  uint32_t auiDisplayPrimariesX[3];
  uint32_t auiDisplayPrimariesY[3];
  uint32_t uiWhitePointX;
  uint32_t uiWhitePointY;
  uint32_t uiMaxDisplayLuminance;
  uint32_t uiMinDisplayLuminance;
  uint32_t uiMaxContentLightLevel;
  uint32_t uiMaxPicAverageLightLevel;
  uint8_t* pucOutY; /* first sample inside the conformance window */
  uint8_t* pucOutU;
  uint8_t* pucOutV;
  uint32_t uiStreamBytes;
  uint32_t uiReserved0;
  uint32_t uiUserDataLen;
  uint8_t* pucUserData; /* the picture's copy of its user-data SEI payload (up to 2048 bytes) */
  uint32_t uiReserved1;
  uint32_t uiAspectRatioIdc;
  uint32_t uiSarWidth;
  uint32_t uiSarHeight;
  uint32_t uiNumUnitsInTick; /* 1001 when the VPS carries no timing */
  uint32_t uiTimeScale;      /* 60000 when absent */
  uint32_t auiCuCount[18];
  uint32_t bErrorBefore; /* a NAL unit failed to decode since the previous picture began */
  int32_t iLayerId;
  int32_t iPoc;
} IH265D_OUTARGS;

#ifndef OVX_CODEC_VERSION_INFO_DEFINED
#define OVX_CODEC_VERSION_INFO_DEFINED
typedef struct CODEC_VERSION_INFO {
  char CodecVersion[48];
  char ReleaseTime[28];
  uint32_t uiCompileVersion;
} CODEC_VERSION_INFO;
#endif

IH265D_API int32_t IH265D_CALL IKV265D_Create(IH265DEC_HANDLE* phDecoder, IH265D_INIT_PARAM* pstInitParam);
IH265D_API int32_t IH265D_CALL IKV265D_DecodeAU(IH265DEC_HANDLE hDecoder, const IH265D_INARGS* pstInArgs,
                                                IH265D_OUTARGS* pstOutArgs);
IH265D_API int32_t IH265D_CALL IKV265D_DecodeFrame(IH265DEC_HANDLE hDecoder, const IH265D_INARGS* pstInArgs,
                                                   IH265D_OUTARGS* pstOutArgs);
IH265D_API int32_t IH265D_CALL IKV265D_Delete(IH265DEC_HANDLE hDecoder);
IH265D_API int32_t IH265D_CALL IKV265D_GetVersion(CODEC_VERSION_INFO* pstVersion);

/* The 32-bit Windows layout a client compiles: 64-bit fields on 8-byte boundaries, as its compilers place them. */
#if defined(_WIN32) && !defined(_WIN64) && \
    (defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L))
#if defined(__cplusplus)
#define IH265D_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#else
#define IH265D_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#endif
IH265D_STATIC_ASSERT(sizeof(IH265D_INIT_PARAM) == 60, init_param);
IH265D_STATIC_ASSERT(sizeof(IH265D_INARGS) == 24, inargs);
IH265D_STATIC_ASSERT(offsetof(IH265D_INARGS, ulTimeStamp) == 8, inargs_time_stamp);
IH265D_STATIC_ASSERT(offsetof(IH265D_INARGS, DecodeMode) == 16, inargs_decode_mode);
IH265D_STATIC_ASSERT(sizeof(IH265D_OUTARGS) == 232, outargs);
IH265D_STATIC_ASSERT(offsetof(IH265D_OUTARGS, ulTimeStamp) == 8, outargs_time_stamp);
IH265D_STATIC_ASSERT(offsetof(IH265D_OUTARGS, eFrameType) == 16, outargs_frame_type);
IH265D_STATIC_ASSERT(offsetof(IH265D_OUTARGS, iPoc) == 228, outargs_poc);
IH265D_STATIC_ASSERT(sizeof(CODEC_VERSION_INFO) == 80, version_info);
#undef IH265D_STATIC_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* OVX_H265_DECODER_H_ */

#pragma once
// The H.264 decoder library's C interface: the decoder (IKV264D_*), its two standalone header parsers and
// the header-only reference-analysis decoder (IKV264DRef_*). Every operation returns 0 or one of the
// result codes below; an instance is used by one thread at a time, separate instances share nothing.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*IKV264D_MALLOC_FXN)(uint32_t uiUserCtx0, uint32_t uiUserCtx1, uint32_t uiSize);
typedef void (*IKV264D_FREE_FXN)(uint32_t uiUserCtx0, uint32_t uiUserCtx1, void* pBlock);
typedef void (*IKV264D_LOG_FXN)(uint32_t uiUserCtx0, uint32_t uiUserCtx1, int32_t iLevel, const char* pszFormat, ...);

typedef void* IKV264D_HANDLE;
typedef void* IKV264DRef_HANDLE;

// Result codes: 0xF020CNNN errors, 0xE020CNNN warnings; C is 1 handle or memory, 2 argument, 4 stream.
enum {
  IKV264D_OK = 0,
  IKV264D_ERR_NULL_HANDLE = (int32_t)0xF0201000,
  IKV264D_ERR_BAD_HANDLE = (int32_t)0xF0201001,
  IKV264D_ERR_NO_MEMORY = (int32_t)0xF0201002,
  IKV264D_ERR_NULL_POINTER = (int32_t)0xF0202000,
  IKV264D_ERR_NULL_MALLOC = (int32_t)0xF0202001,
  IKV264D_ERR_NULL_FREE = (int32_t)0xF0202002,
  IKV264D_ERR_NULL_LOG = (int32_t)0xF0202003,
  IKV264D_ERR_BAD_INTERVAL = (int32_t)0xF0202004,
  IKV264D_ERR_NULL_STREAM = (int32_t)0xF0202005,
  IKV264D_ERR_STREAM_TOO_SHORT = (int32_t)0xF0202006,
  IKV264D_ERR_SPS_PROFILE = (int32_t)0xF0204001,
  IKV264D_ERR_SPS_LEVEL = (int32_t)0xF0204002,
  IKV264D_ERR_SPS_SIZE = (int32_t)0xF0204003,
  IKV264D_ERR_SPS_REF_FRAMES = (int32_t)0xF0204005,
  IKV264D_ERR_SPS_FIELD = (int32_t)0xF0204006,
  IKV264D_ERR_PPS_WEIGHTED = (int32_t)0xF0204007,
  IKV264D_ERR_SPS = (int32_t)0xF0204008,
  IKV264D_ERR_PPS = (int32_t)0xF0204009,
  IKV264D_ERR_NAL = (int32_t)0xF020400A,
  IKV264D_ERR_SLICE = (int32_t)0xF020400B,
  IKV264D_ERR_NO_SPS = (int32_t)0xF020400C,
  IKV264D_ERR_NO_PPS = (int32_t)0xF020400D,
  IKV264D_ERR_SLICE_INFO = (int32_t)0xF020400E,
  IKV264D_ERR_FRAME_NUM_GAP = (int32_t)0xF020400F,
  IKV264D_ERR_REPEATED_POC = (int32_t)0xF0204010,
  IKV264D_ERR_NOT_FIRST_SLICE = (int32_t)0xF0204011,
  IKV264D_WARN_INTRA_MODE = (int32_t)0xE0204000,
};

typedef struct IH264D_INIT_PARAM {
  uint32_t uiUserCtx0;         // first argument of every callback
  uint32_t uiUserCtx1;         // second argument of every callback
  int32_t iRsolutionInterval;  // at least 15; no other effect
  IKV264D_MALLOC_FXN MallocFxn;
  IKV264D_FREE_FXN FreeFxn;
  IKV264D_LOG_FXN LogFxn;
} IH264D_INIT_PARAM;

typedef struct IH264D_INARGS {
  uint8_t* pStream;  // rewritten in place (emulation-prevention bytes are removed)
  int32_t iStreamSize;
  int32_t bSingleNal;  // 1: exactly one NAL unit with its start code; else the first complete unit is decoded
} IH264D_INARGS;

typedef struct IH264D_OUTARGS {
  int32_t iBytesUsed;
  int32_t eNalType;
  uint32_t uiUserCtx0;
  uint32_t uiUserCtx1;
  int32_t iProfile;
  int32_t iLevel;
  int32_t iRefFrames;
  int32_t iWidth;   // after cropping
  int32_t iHeight;  // after cropping
  int32_t iStride;  // luma pitch in bytes; each chroma plane has half of it
  int32_t iIntra4x4Blocks;
  int32_t iIntra8x8Blocks;
  int32_t iIntra16x16Mbs;
  int32_t iInter16x16Parts;
  int32_t iInter16x8Parts;
  int32_t iInter8x16Parts;
  int32_t iInter8x8Parts;
  int32_t iSkipMbs;
  int32_t bPicOut;  // 1 when pY, pU, pV hold a picture
  uint8_t* pY;      // first visible sample; valid until the next call on the instance
  uint8_t* pU;
  uint8_t* pV;
  int32_t iPoc;
  int32_t eFrameType;  // 3 for IDR slices, SPS and PPS units, 0 otherwise
} IH264D_OUTARGS;

// Shared by the codec interfaces: each header defines it under the same guard.
#ifndef OVX_CODEC_VERSION_INFO_DEFINED
#define OVX_CODEC_VERSION_INFO_DEFINED
typedef struct CODEC_VERSION_INFO {
  char CodecVersion[48];
  char ReleaseTime[28];
  uint32_t uiCompileVersion;
} CODEC_VERSION_INFO;
#endif

typedef struct IH264D_SPS_PPS_INFO {
  int32_t iProfile;
  int32_t iLevel;
  int32_t iWidth;
  int32_t iHeight;
  int32_t iRefFrames;
  int32_t bCabac;
  int32_t bTransform8x8;
  int32_t bScalingMatrix;
  int32_t iMbWidth;
  int32_t iMbHeight;
  int32_t iLog2MaxFrameNumMinus4;
} IH264D_SPS_PPS_INFO;

typedef struct IH264D_SLICE_INFO {
  uint32_t iFirstMbInSlice;
  uint32_t iFrameNum;
} IH264D_SLICE_INFO;

typedef struct IH264DRef_INIT_PARAM {
  uint32_t uiUserCtx0;
  uint32_t uiUserCtx1;
  IKV264D_MALLOC_FXN MallocFxn;
  IKV264D_FREE_FXN FreeFxn;
  IKV264D_LOG_FXN LogFxn;
} IH264DRef_INIT_PARAM;

typedef struct IH264DRef_OUTARGS {
  int32_t eNalType;
  int32_t iWidth;
  int32_t iHeight;
  int32_t iPoc;
  int32_t iFrameNum;
  int32_t iRefPoc[16];  // PicOrderCnt of list 0 entries; 0 beyond the list
  int32_t iRefNum;
  int32_t eFrameType;
} IH264DRef_OUTARGS;

int32_t IKV264D_Create(IKV264D_HANDLE* phDecoder, const IH264D_INIT_PARAM* pstInitParam);
int32_t IKV264D_Decode(IKV264D_HANDLE hDecoder, const IH264D_INARGS* pstInArgs, IH264D_OUTARGS* pstOutArgs);
int32_t IKV264D_Delete(IKV264D_HANDLE hDecoder);
int32_t IKV264D_GetVersion(CODEC_VERSION_INFO* pstVersion);
// Fills 32 entries with the PicOrderCnt of the long-term frames (-1 for unused entries) and *piStatus with
// the first ue(v) of the last SEI unit.
int32_t IKV264D_GetLongIndex(IKV264D_HANDLE hDecoder, int32_t* piLongIndex, int32_t* piStatus);

int32_t IKV264D_DecodeSpsPps(const uint8_t* pSps, int32_t iSpsLen, const uint8_t* pPps, int32_t iPpsLen,
                             IH264D_SPS_PPS_INFO* pstInfo, IKV264D_LOG_FXN LogFxn);
int32_t IKV264D_DecodeSliceHeader(const uint8_t* pNal, int32_t iNalLen, int32_t iLog2MaxFrameNumMinus4,
                                  IH264D_SLICE_INFO* pstInfo, IKV264D_LOG_FXN LogFxn);

int32_t IKV264DRef_Create(IKV264DRef_HANDLE* phDecoder, const IH264DRef_INIT_PARAM* pstInitParam);
int32_t IKV264DRef_Decode(IKV264DRef_HANDLE hDecoder, const IH264D_INARGS* pstInArgs, IH264DRef_OUTARGS* pstOutArgs);
int32_t IKV264DRef_Delete(IKV264DRef_HANDLE hDecoder);

#ifdef __cplusplus
}
#endif

#pragma once
#include <cstdint>

// Header-only H.265 parser: reads the parameter sets, SEI and slice segment headers of an access unit and
// reports its picture order count, slice type and the POCs of its references, keeping a model of the
// decoded picture buffer made of descriptors only. No sample is decoded and decoding allocates nothing.

extern "C" {

typedef void* (*IH265D_MallocFxn)(void* user_context, uint32_t size);
typedef void (*IH265D_FreeFxn)(void* user_context, void* block);
typedef void (*IH265D_LogFxn)(void* user_context, int32_t level, const char* format, ...);

typedef enum { IH265D_DECODE_ORDER = 0, IH265D_DISPLAY_ORDER = 1 } IH265D_OUTPUT_ORDER;

typedef struct {
  void* user_context;
  int32_t iMaxWidth;   // 8..16384 luma samples
  int32_t iMaxHeight;  // 8..16384
  int32_t iMaxRefNum;  // 0..15; the DPB model holds iMaxRefNum + 2 pictures
  int32_t iMaxVPSNum;  // 1..16
  int32_t iMaxSPSNum;  // 1..16
  int32_t iMaxPPSNum;  // 1..64
  int32_t iBitDepth;   // 8 or 10
  int32_t reserved0;
  int32_t eThreadType;   // 0 or 1
  int32_t eOutputOrder;  // IH265D_OUTPUT_ORDER
  int32_t reserved1;
  IH265D_MallocFxn MallocFxn;
  IH265D_FreeFxn FreeFxn;
  IH265D_LogFxn LogFxn;
} IH265D_INIT_PARAM;

typedef struct {
  uint8_t* pStream;  // start-code delimited NAL units; emulation prevention is removed in place
  int32_t iStreamSize;
  uint32_t uiTimeStampLow;
  uint32_t uiTimeStampHigh;
  int32_t DecodeMode;
} IH265D_INARGS;

typedef struct {
  int32_t eNalKind;  // 9 slice, 32 VPS, 33 SPS, 34 PPS, 37 end of sequence or bitstream, 40 SEI, 64 nothing
  int32_t iWidth;
  int32_t iHeight;
  int32_t iPoc;
  int32_t aiRefPoc[15];
  int32_t iRefCount;
  int32_t eFrameType;  // slice_type of a slice; after output 0 I, 1 P, 2 B; 3 when not set
} IH265DRef_OUTARGS;

enum {
  IH265D_NAL_SLICE = 9,
  IH265D_NAL_VPS = 32,
  IH265D_NAL_SPS = 33,
  IH265D_NAL_PPS = 34,
  IH265D_NAL_EOS = 37,
  IH265D_NAL_SEI = 40,
  IH265D_NAL_NONE = 64,
};

// Results.
#define IH265D_OK 0
#define IH265D_ERR_NULL 0xF0401000u
#define IH265D_ERR_HANDLE 0xF0401001u
#define IH265D_ERR_MALLOC 0xF0402000u
#define IH265D_ERR_WIDTH 0xF0402001u
#define IH265D_ERR_HEIGHT 0xF0402002u
#define IH265D_ERR_REFNUM 0xF0402003u
#define IH265D_ERR_VPSNUM 0xF0402004u
#define IH265D_ERR_SPSNUM 0xF0402005u
#define IH265D_ERR_PPSNUM 0xF0402006u
#define IH265D_ERR_THREAD 0xF0402007u
#define IH265D_ERR_NO_MALLOC 0xF0402008u
#define IH265D_ERR_NO_FREE 0xF0402009u
#define IH265D_ERR_NO_LOG 0xF040200Au
#define IH265D_ERR_NAL 0xF0404001u
#define IH265D_ERR_VPS 0xF0404002u
#define IH265D_ERR_SPS 0xF0404003u
#define IH265D_ERR_PPS 0xF0404004u
#define IH265D_ERR_SLICE 0xF0404005u
#define IH265D_WARN_MISSING_REF 0xE0404007u
#define IH265D_WARN_NO_USED_REF 0xE040400Au

// The picture order state and the DPB model as they stand after an access unit. A receiver that gets access units
// out of their stream order keeps the state after each one and puts back the state of the access unit that
// precedes the next one it analyses, so that every access unit is read as if it followed its predecessor.
#define IH265D_PICTURE_STATE_BYTES 1024
typedef struct {
  uint64_t words[IH265D_PICTURE_STATE_BYTES / 8];
} IH265DRef_PICTURE_STATE;

uint32_t IKV265DRef_Create(void** handle, IH265D_INIT_PARAM* param);
uint32_t IKV265DRef_Decode(void* handle, IH265D_INARGS* in_args, IH265DRef_OUTARGS* out_args);
uint32_t IKV265DRef_Delete(void* handle);
uint32_t IKV265DRef_SavePictureState(void* handle, IH265DRef_PICTURE_STATE* state);
uint32_t IKV265DRef_LoadPictureState(void* handle, const IH265DRef_PICTURE_STATE* state);

}  // extern "C"

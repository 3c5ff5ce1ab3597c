/* The exported pre-analysis and QP library. One handle follows one stream of raw I420 pictures: for each
 * picture PVC_PreAnalyse measures its complexity, detects scene changes, finds the moving region and judges
 * whether that region is natural video or screen content; PVC_CalQPInfo then chooses the QP of the frame
 * for an encoder without rate control of its own, and PVC_RcNewPostProcess learns from the size of the
 * frame that was coded. Per picture the order is PVC_PreAnalyse, PVC_CalQPInfo, coding,
 * PVC_RcNewPostProcess.
 *
 * All memory comes from the caller's MallocFxn and goes back through FreeFxn; every message goes through
 * LogFxn (which may be null). The library starts no thread and takes no lock: one handle must be used by
 * one thread at a time, separate handles are independent. A refused argument changes nothing, and the
 * handle stays usable. */
#ifndef OVX_PVC_H_
#define OVX_PVC_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define PVC_CALL __cdecl
#if defined(OVX_PVC_BUILDING_LIBRARY)
#define PVC_API __declspec(dllexport)
#else
#define PVC_API __declspec(dllimport)
#endif
#else
#define PVC_CALL
#define PVC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: 0xF0 errors; 0x010 names the library; then the class (1 argument or handle, 2 parameter
 * or allocation, 4 picture and rate parameter) and the number within the class. */
#define PVC_OK ((int32_t)0)
#define PVC_ERR_NULL_ARG ((int32_t)0xF0101000)    /* a record or the handle output is null */
#define PVC_ERR_NULL_HANDLE ((int32_t)0xF0101001) /* the handle is null */
#define PVC_ERR_HANDLE ((int32_t)0xF0101002)      /* the handle is not live */
#define PVC_ERR_MEMORY ((int32_t)0xF0102000)      /* an allocation failed */
#define PVC_ERR_WIDTH ((int32_t)0xF0102001)       /* iMaxWidth or PicWidth */
#define PVC_ERR_HEIGHT ((int32_t)0xF0102002)      /* iMaxHeight, PicHeight or too many blocks */
#define PVC_ERR_HIERARCHY ((int32_t)0xF0102003)   /* hierarchyFlag or i3PpDiffRatioMode */
#define PVC_ERR_SCENE_MODE ((int32_t)0xF0102004)  /* sceneMode */
#define PVC_ERR_VIDEO_AREA ((int32_t)0xF0102005)  /* videoAreaRatioPar */
#define PVC_ERR_MALLOC_FXN ((int32_t)0xF0102006)  /* MallocFxn is null */
#define PVC_ERR_FREE_FXN ((int32_t)0xF0102007)    /* FreeFxn is null */
#define PVC_ERR_PLANE ((int32_t)0xF0104000)       /* a plane address is null */
#define PVC_ERR_FRAMERATE ((int32_t)0xF0104001)   /* framerate outside 1 to 60 */
#define PVC_ERR_BITRATE ((int32_t)0xF0104002)     /* negative bitrate */
#define PVC_ERR_RC_PARAM                                              \
  ((int32_t)0xF0104003) /* slideWindowPeriod, enableStrictRc, rcType, \
                          maxFrameSizeRatio or a negative frame size */

typedef void* PVC_HANDLE;

/* userCtx[0] and userCtx[1] of PVC_INIT_PARAM come back as the first two arguments of every callback; the
 * callbacks, like the entry points, use the C calling convention. */
typedef void*(PVC_CALL* PVC_MALLOC_FXN)(uintptr_t userCtx0, uintptr_t userCtx1, uint32_t size);
typedef void(PVC_CALL* PVC_FREE_FXN)(uintptr_t userCtx0, uintptr_t userCtx1, void* block);
/* The level is always 0 (error). */
typedef void(PVC_CALL* PVC_LOG_FXN)(uintptr_t userCtx0, uintptr_t userCtx1, int32_t level, const char* format, ...);

/* Every record is laid out with 4-byte packing, so that a 32-bit caller sees the same offsets whatever its
 * compiler aligns 64-bit fields to. */
#pragma pack(push, 4)

typedef struct PVC_INIT_PARAM {
  uintptr_t userCtx[2];
  int32_t iMaxWidth;  /* largest PicWidth: even, at least 64 */
  int32_t iMaxHeight; /* largest PicHeight: even, at least 64; at most 35000 blocks of 16x16 in all */
  int32_t sceneMode;  /* 0, 1 screen content or 2 natural video */
  PVC_MALLOC_FXN MallocFxn;
  PVC_FREE_FXN FreeFxn;
  PVC_LOG_FXN LogFxn; /* may be null */
} PVC_INIT_PARAM;

typedef struct PVC_PREA_INARGS {
  const uint8_t* pY; /* rows of PicWidth samples */
  const uint8_t* pU; /* rows of PicWidth / 2 samples */
  const uint8_t* pV;
  uint64_t timeStamp;
  uint32_t keyFrame;         /* low byte 1: the picture will be coded as a key frame */
  int32_t PicWidth;          /* even, 64 to iMaxWidth rounded up to a multiple of 16 */
  int32_t PicHeight;         /* likewise against iMaxHeight */
  int32_t bitrate;           /* bits per second, at least 0 */
  int32_t framerate;         /* 1 to 60 */
  int32_t videoAreaRatioPar; /* 0 to 100: share of the picture the moving region must exceed to be video */
  int32_t reservedSwitch1;   /* not used */
  int32_t reservedSwitch2;   /* not used */
  int32_t enableActivity;    /* non-zero: avgActivity */
  int32_t enableSkinDetect;  /* non-zero: skinRatio */
  int32_t enableBlockQp;     /* non-zero: avgBlockQp */
  int32_t enableScrollCheck; /* non-zero: a region scrolled as a whole is not video */
} PVC_PREA_INARGS;

typedef struct PVC_PREA_OUTARGS {
  int32_t totalCost;         /* sum over the 32x32 blocks of the cheaper of inter and intra cost */
  int32_t totalIntraCost;    /* sum over the 32x32 blocks of the intra cost */
  int32_t avgActivity;       /* 0 unless enableActivity */
  int32_t intraBlockPercent; /* percent of the 32x32 blocks cheaper to code intra */
  int32_t skinRatio;         /* 0 unless enableSkinDetect */
  int32_t avgBlockQp;        /* 0 unless enableBlockQp */
  int32_t sceneChange;       /* 1 on the picture of a scene change */
  int32_t isVideoOut;        /* 1 while the content is judged to be natural video */
  int32_t reserved[4];       /* not written */
  int32_t regionLeft;        /* the moving region in 32x32 blocks, inclusive */
  int32_t regionTop;
  int32_t regionRight;
  int32_t regionBottom;
  double regionIntraRatio; /* share of changed blocks inside the moving region */
  int32_t regionHold;      /* 0 to 5 */
} PVC_PREA_OUTARGS;

typedef struct PVC_QP_INARGS {
  uint32_t keyFrame;         /* low byte 1: key frame; any non-zero value restarts the hierarchy */
  int32_t bitrate;           /* bits per second, at least 0 */
  int32_t framerate;         /* 1 to 60 */
  int32_t hierarchyFlag;     /* 0 or 1: P frames in a three-level hierarchy */
  int32_t i3PpDiffRatioMode; /* 0 to 3: budget ratios of the hierarchy levels */
  int32_t reserved0;
  int32_t sceneMode; /* 0 to 2 */
  int32_t rcType;    /* 0 model-based, 1 to 3 budget-based */
  int32_t reserved1;
  int32_t slideWindowPeriod; /* 1 to 60 frames */
  int8_t enableStrictRc;     /* 0 or 1 */
  float maxFrameSizeRatio;   /* at least 0: largest frame over the mean budget (budget-based control) */
} PVC_QP_INARGS;

typedef struct PVC_QP_OUTARGS {
  int32_t qp;
  int32_t targetBits; /* budget of the frame */
  int32_t recentBits; /* sizes of the last framerate frames */
  int32_t skipFrame;  /* always 0 */
} PVC_QP_OUTARGS;

#pragma pack(pop)

PVC_API int32_t PVC_CALL PVC_Create(PVC_HANDLE* phPvc, const PVC_INIT_PARAM* pstInitParam);
PVC_API int32_t PVC_CALL PVC_PreAnalyse(PVC_HANDLE hPvc, const PVC_PREA_INARGS* pstInArgs,
                                        PVC_PREA_OUTARGS* pstOutArgs);
PVC_API int32_t PVC_CALL PVC_CalQPInfo(PVC_HANDLE hPvc, const PVC_QP_INARGS* pstInArgs, PVC_QP_OUTARGS* pstOutArgs);
/* frameBits: size of the frame just coded, in bits. */
PVC_API int32_t PVC_CALL PVC_RcNewPostProcess(PVC_HANDLE hPvc, int32_t frameBits);
PVC_API int32_t PVC_CALL PVC_Delete(PVC_HANDLE hPvc);

/* The 32-bit Windows layout a client compiles. */
#if defined(_WIN32) && !defined(_WIN64) && \
    (defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L))
#if defined(__cplusplus)
#define PVC_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#else
#define PVC_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#endif
PVC_STATIC_ASSERT(sizeof(PVC_INIT_PARAM) == 32, init_param);
PVC_STATIC_ASSERT(sizeof(PVC_PREA_INARGS) == 68, prea_inargs);
PVC_STATIC_ASSERT(offsetof(PVC_PREA_INARGS, timeStamp) == 12, prea_inargs_time_stamp);
PVC_STATIC_ASSERT(sizeof(PVC_PREA_OUTARGS) == 76, prea_outargs);
PVC_STATIC_ASSERT(offsetof(PVC_PREA_OUTARGS, regionIntraRatio) == 64, prea_outargs_ratio);
PVC_STATIC_ASSERT(sizeof(PVC_QP_INARGS) == 48, qp_inargs);
PVC_STATIC_ASSERT(offsetof(PVC_QP_INARGS, maxFrameSizeRatio) == 44, qp_inargs_ratio);
PVC_STATIC_ASSERT(sizeof(PVC_QP_OUTARGS) == 16, qp_outargs);
#undef PVC_STATIC_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* OVX_PVC_H_ */

#pragma once
// Plane helpers of the frame code: padding to a block multiple, half-resolution planes and their borders,
// square block copies and the quarter-sample reference fetch of the lookahead.
#include <cstddef>
#include <cstdint>

namespace ovx_h265e {

struct H265E_CONTENT_CTX;
struct H265E_FRAME;

using PlaneCopyFunc = void (*)(uint8_t* pucDst, ptrdiff_t iDstStride, const uint8_t* pucSrc, ptrdiff_t iSrcStride,
                               int32_t iRows);
// Returns the prediction: either a pointer into a plane (with *piDstStride set to the plane stride) or pucDst.
using McGetRefFunc = const uint8_t* (*)(uint8_t* pucDst, ptrdiff_t* piDstStride, uint8_t* const apucPlanes[4],
                                        ptrdiff_t iStride, int32_t iMvx, int32_t iMvy, int32_t iWidth, int32_t iHeight);
using LowresDownscaleFunc = void (*)(const uint8_t* pucSrc, uint8_t* pucDst0, uint8_t* pucDst1, uint8_t* pucDst2,
                                     uint8_t* pucDst3, ptrdiff_t iSrcStride, ptrdiff_t iDstStride, int32_t iWidth,
                                     int32_t iHeight);

struct H265E_PLANE_FUNCS {
  PlaneCopyFunc PlaneCopy64Wide;
  PlaneCopyFunc PlaneCopy32Wide;
  PlaneCopyFunc PlaneCopy16Wide;
  PlaneCopyFunc PlaneCopy8Wide;
  PlaneCopyFunc PlaneCopy4Wide;
  McGetRefFunc McGetRef;
};

inline constexpr uint32_t kCpuFlagSse2 = 0x10;  // the encoder's feature bits that the plane table reads
inline constexpr uint32_t kCpuFlagAvx = 0x800;

void PlaneFuncInit(H265E_PLANE_FUNCS* pstFuncs, uint32_t uiCpuFlags);
const uint8_t* McGetRef_C(uint8_t* pucDst, ptrdiff_t* piDstStride, uint8_t* const apucPlanes[4], ptrdiff_t iStride,
                          int32_t iMvx, int32_t iMvy, int32_t iWidth, int32_t iHeight);

void LowresDownscale_C(const uint8_t* pucSrc, uint8_t* pucDst0, uint8_t* pucDst1, uint8_t* pucDst2, uint8_t* pucDst3,
                       ptrdiff_t iSrcStride, ptrdiff_t iDstStride, int32_t iWidth, int32_t iHeight);
void LowresDownscalePlane_C(const uint8_t* pucSrc, uint8_t* pucDst, ptrdiff_t iSrcStride, ptrdiff_t iDstStride,
                            int32_t iWidth, int32_t iHeight);

void PadPictureToMultiple(H265E_CONTENT_CTX* pstCtx, H265E_FRAME* pstFrame, int32_t iBlock);
void ExpandLowresBorder(H265E_FRAME* pstFrame);
void LowresInit(H265E_CONTENT_CTX* pstCtx, H265E_FRAME* pstFrame);

}  // namespace ovx_h265e

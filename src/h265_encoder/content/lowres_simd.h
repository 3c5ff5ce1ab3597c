#pragma once
// Vector forms of the half-resolution downscale and the wide block copies, one namespace per instruction set; the
// downscale forms are rows of the primitive table, the copies rows of the plane table below.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/content/plane_helpers.h"

namespace ovx_h265e {

namespace sse2 {
void PlaneCopy64Wide_Sse2(uint8_t* pucDst, ptrdiff_t iDstStride, const uint8_t* pucSrc, ptrdiff_t iSrcStride,
                          int32_t iRows);
void PlaneCopy32Wide_Sse2(uint8_t* pucDst, ptrdiff_t iDstStride, const uint8_t* pucSrc, ptrdiff_t iSrcStride,
                          int32_t iRows);
void LowresDownscale(const uint8_t* s, uint8_t* d0, uint8_t* d1, uint8_t* d2, uint8_t* d3, ptrdiff_t iSrcStride,
                     ptrdiff_t iDstStride, int32_t iWidth, int32_t iHeight);
void LowresDownscalePlane(const uint8_t* s, uint8_t* d, ptrdiff_t iSrcStride, ptrdiff_t iDstStride, int32_t iWidth,
                          int32_t iHeight);
}  // namespace sse2
namespace ssse3 {
void LowresDownscale(const uint8_t* s, uint8_t* d0, uint8_t* d1, uint8_t* d2, uint8_t* d3, ptrdiff_t iSrcStride,
                     ptrdiff_t iDstStride, int32_t iWidth, int32_t iHeight);
void LowresDownscalePlane(const uint8_t* s, uint8_t* d, ptrdiff_t iSrcStride, ptrdiff_t iDstStride, int32_t iWidth,
                          int32_t iHeight);
}  // namespace ssse3
namespace avx {
// 32-byte moves, which AVX has without AVX2.
void PlaneCopy64Wide_Avx(uint8_t* pucDst, ptrdiff_t iDstStride, const uint8_t* pucSrc, ptrdiff_t iSrcStride,
                         int32_t iRows);
void PlaneCopy32Wide_Avx(uint8_t* pucDst, ptrdiff_t iDstStride, const uint8_t* pucSrc, ptrdiff_t iSrcStride,
                         int32_t iRows);
}  // namespace avx

// The vector rows of the plane-copy table: name, the feature bit that selects it, the width it copies and the
// kernel. Later rows win where their bit is set.
#define H265E_PLANE_COPY_ROWS(ROW)                                        \
  ROW(PlaneCopy64Wide_Sse2, kCpuFlagSse2, 64, sse2::PlaneCopy64Wide_Sse2) \
  ROW(PlaneCopy32Wide_Sse2, kCpuFlagSse2, 32, sse2::PlaneCopy32Wide_Sse2) \
  ROW(PlaneCopy64Wide_Avx, kCpuFlagAvx, 64, avx::PlaneCopy64Wide_Avx)     \
  ROW(PlaneCopy32Wide_Avx, kCpuFlagAvx, 32, avx::PlaneCopy32Wide_Avx)

}  // namespace ovx_h265e

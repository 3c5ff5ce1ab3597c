#pragma once
// Vector forms of the half-resolution downscale and the wide block copies, one namespace per instruction set; the
// downscale forms are rows of the primitive table.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/content/plane_helpers.h"

namespace ovx_h265e {

namespace sse2 {
void PlaneCopy64Wide(uint8_t* pucDst, ptrdiff_t iDstStride, const uint8_t* pucSrc, ptrdiff_t iSrcStride, int32_t iRows);
void PlaneCopy32Wide(uint8_t* pucDst, ptrdiff_t iDstStride, const uint8_t* pucSrc, ptrdiff_t iSrcStride, int32_t iRows);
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

}  // namespace ovx_h265e

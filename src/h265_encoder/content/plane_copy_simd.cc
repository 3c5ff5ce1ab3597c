// The wide square-block copies of the plane-copy table on the shared copy family.
#include "h265_encoder/content/lowres_simd.h"
#include "simd/copy.h"

namespace ovx_h265e::OVX_SIMD_NS {

void PlaneCopy64Wide(uint8_t* pucDst, ptrdiff_t iDstStride, const uint8_t* pucSrc, ptrdiff_t iSrcStride,
                     int32_t iRows) {
  ovx::simd::OVX_SIMD_NS::CopyRows<64>(pucDst, iDstStride, pucSrc, iSrcStride, iRows);
}

void PlaneCopy32Wide(uint8_t* pucDst, ptrdiff_t iDstStride, const uint8_t* pucSrc, ptrdiff_t iSrcStride,
                     int32_t iRows) {
  ovx::simd::OVX_SIMD_NS::CopyRows<32>(pucDst, iDstStride, pucSrc, iSrcStride, iRows);
}

}  // namespace ovx_h265e::OVX_SIMD_NS

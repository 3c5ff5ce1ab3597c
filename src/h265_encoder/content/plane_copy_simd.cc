// The wide square-block copies of the plane-copy table on the shared copy family, built once per instruction
// set: SSE2 moves 16 bytes at a time, AVX 32.
#include "h265_encoder/content/lowres_simd.h"
#include "simd/copy.h"

#if defined(__AVX__)
#define H265E_PLANE_COPY_NAME(width) PlaneCopy##width##Wide_Avx
#else
#define H265E_PLANE_COPY_NAME(width) PlaneCopy##width##Wide_Sse2
#endif

namespace ovx_h265e::OVX_SIMD_NS {

void H265E_PLANE_COPY_NAME(64)(uint8_t* pucDst, ptrdiff_t iDstStride, const uint8_t* pucSrc, ptrdiff_t iSrcStride,
                               int32_t iRows) {
  ovx::simd::OVX_SIMD_NS::CopyRows<64>(pucDst, iDstStride, pucSrc, iSrcStride, iRows);
}

void H265E_PLANE_COPY_NAME(32)(uint8_t* pucDst, ptrdiff_t iDstStride, const uint8_t* pucSrc, ptrdiff_t iSrcStride,
                               int32_t iRows) {
  ovx::simd::OVX_SIMD_NS::CopyRows<32>(pucDst, iDstStride, pucSrc, iSrcStride, iRows);
}

}  // namespace ovx_h265e::OVX_SIMD_NS

// SSIM sums and ends on the shared two-stage templates; the end forms load the records of the rows that
// their callers keep on 16-byte boundaries with aligned loads.
#include <immintrin.h>

#include "h265_encoder/spare/pixel_variants.h"
#include "simd/ssim.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace ssim = ovx::simd::OVX_SIMD_NS::ssim;

#if defined(OVX_SIMD_ISA_sse2)

void SsimCore4x4x2Alt_Sse2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2,
                           ovx::simd::SsimRecord sums[2]) {
  ssim::Core4x4x2<false>(pix1, stride1, pix2, stride2, sums);
}

// Both rows of records aligned; the shared end holds a count outside 0..4 to that range.
float SsimEnd4Alt_Sse2(const ovx::simd::SsimRecord* sumsUpper, const ovx::simd::SsimRecord* sumsLower, int32_t count) {
  return ssim::End4<true, true>(sumsUpper, sumsLower, count);
}

#endif

#if defined(OVX_SIMD_ISA_avx)

void SsimCore4x4x2Alt_Avx(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2,
                          ovx::simd::SsimRecord sums[2]) {
  ssim::Core4x4x2<false>(pix1, stride1, pix2, stride2, sums);
}

// The upper row aligned, the lower row at any address.
float SsimEnd4Alt_Avx(const ovx::simd::SsimRecord* sumsUpper, const ovx::simd::SsimRecord* sumsLower, int32_t count) {
  return ssim::End4<false, true>(sumsUpper, sumsLower, count);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

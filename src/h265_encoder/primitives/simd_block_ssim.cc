// The SSIM steps in vector form, on the shared SSIM family: the four partial sums of two 4x4 blocks, and the
// SSIM of four overlapping 8x8 windows at once, one lane each. The AVX build widens its samples by
// zero-extending loads; both builds give the same exact sums.

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "simd/ssim.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__SSE2__)

namespace ssim = ovx::simd::OVX_SIMD_NS::ssim;

// Pixel sums, sums of squares and of products of the two 4x4 blocks of an 8x4 area.
void SsimCore4x4x2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2,
                   ovx::simd::SsimRecord sums[2]) {
#if defined(OVX_SIMD_ISA_avx)
  ssim::Core4x4x2<true>(pix1, stride1, pix2, stride2, sums);
#else
  ssim::Core4x4x2<false>(pix1, stride1, pix2, stride2, sums);
#endif
}

// Windows 0 to 3 in the four lanes; records 0 to 4 of both rows, at any alignment, are read whatever the
// count, which is held to 0..4.
float SsimEnd4(const ovx::simd::SsimRecord* sumsUpper, const ovx::simd::SsimRecord* sumsLower, int32_t count) {
  return ssim::End4<false, false>(sumsUpper, sumsLower, count);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kBlockSsimKernels)

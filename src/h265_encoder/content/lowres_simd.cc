// The four half-resolution planes on the shared downscale family: each plane is the full-sample one taken
// from the source moved by a column, a row, or both. Columns past the last whole block of 16 take the
// plain form, so no row is read further than the plain form reads it.
#include "h265_encoder/content/lowres_simd.h"

#include "simd/downscale.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {
namespace {

namespace v = ovx::simd::OVX_SIMD_NS;

#if defined(__SSSE3__)
constexpr bool kAlign = true;
#else
constexpr bool kAlign = false;
#endif

void HalfPlaneRow(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, int32_t iBlocks) {
  for (int32_t b = 0; b < iBlocks; ++b) {
    v::Store128(dst + 16 * b, v::HalfRow16<kAlign>(src + 32 * b, static_cast<int>(ss)));
  }
}

}  // namespace

void LowresDownscale(const uint8_t* s, uint8_t* d0, uint8_t* d1, uint8_t* d2, uint8_t* d3, ptrdiff_t iSrcStride,
                     ptrdiff_t iDstStride, int32_t iWidth, int32_t iHeight) {
  const int32_t iBlocks = iWidth / 16;
  const int32_t iDone = 16 * iBlocks;
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* r0 = s + 2 * y * iSrcStride;
    const uint8_t* r1 = r0 + iSrcStride;
    const ptrdiff_t o = y * iDstStride;
    HalfPlaneRow(r0, iSrcStride, d0 + o, iBlocks);
    HalfPlaneRow(r0 + 1, iSrcStride, d1 + o, iBlocks);
    HalfPlaneRow(r1, iSrcStride, d2 + o, iBlocks);
    HalfPlaneRow(r1 + 1, iSrcStride, d3 + o, iBlocks);
    if (iDone < iWidth) {
      LowresDownscale_C(r0 + 2 * iDone, d0 + o + iDone, d1 + o + iDone, d2 + o + iDone, d3 + o + iDone, iSrcStride,
                        iDstStride, iWidth - iDone, 1);
    }
  }
}

void LowresDownscalePlane(const uint8_t* s, uint8_t* d, ptrdiff_t iSrcStride, ptrdiff_t iDstStride, int32_t iWidth,
                          int32_t iHeight) {
  const int32_t iBlocks = iWidth / 16;
  const int32_t iDone = 16 * iBlocks;
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* r0 = s + 2 * y * iSrcStride;
    HalfPlaneRow(r0, iSrcStride, d + y * iDstStride, iBlocks);
    if (iDone < iWidth) {
      LowresDownscalePlane_C(r0 + 2 * iDone, d + y * iDstStride + iDone, iSrcStride, iDstStride, iWidth - iDone, 1);
    }
  }
}

}  // namespace ovx_h265e::OVX_SIMD_NS

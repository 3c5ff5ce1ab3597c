// Weighted pixel averages on the shared weighted cores. The 16-bit body (Words) widens both sources and
// multiplies them by the weight and its complement (low 16 bits of each product, which is exact for weights
// -64..128); the byte-pair body (Pairs) interleaves the sources and multiplies each pair by the pair
// (weight, 64 - weight) in one unsigned-by-signed multiply-add, exact for weights -63..127. Rows go in
// pieces of a row's `step` pixels, then the pieces of 8 and 4 that the rest needs, so every row is read and
// written for exactly its width; each piece is read before it is written.
#include <immintrin.h>

#include "h265_encoder/spare/average_variants.h"
#include "simd/average.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3)

#define H265E_WEIGHT_BODY_Words(w, step) ovx::simd::OVX_SIMD_NS::WeightedCoreMul<w, step>
#define H265E_WEIGHT_BODY_Pairs(w, step) ovx::simd::OVX_SIMD_NS::WeightedCoreMadd<w, false, step>
#define H265E_DEFINE_PIXEL_AVG_WEIGHT(name, need, isa, w, body, step)                                             \
  H265E_AVG_ONLY(isa)                                                                                             \
  (void name(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src0, ptrdiff_t src0_stride, const uint8_t* src1, \
             ptrdiff_t src1_stride, int32_t weight, int32_t height) {                                             \
    H265E_WEIGHT_BODY_##body(w, step)(dst, dst_stride, src0, src0_stride, src1, src1_stride, weight, height);     \
  })
H265E_VARIANT_PIXEL_AVG_WEIGHT_ROWS(H265E_DEFINE_PIXEL_AVG_WEIGHT)
#undef H265E_DEFINE_PIXEL_AVG_WEIGHT
#undef H265E_WEIGHT_BODY_Words
#undef H265E_WEIGHT_BODY_Pairs

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

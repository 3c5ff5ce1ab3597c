// The quantiser rows of the kernel list without a signed output (magnitudes with and without products)
// and the AVX2 non-zero counters.
#include "h265_encoder/primitives/simd_block_quant.h"

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__SSE4_1__)
int32_t QuantNoDeltaU(const int16_t* coeffs, const int32_t* scale, int16_t* magnitudes, int32_t qbits, int32_t add,
                      int32_t count) {
  return static_cast<int32_t>(QuantCore<QuantOut::kNoDeltaU>(coeffs, scale, nullptr, magnitudes, qbits, add, count));
}
#endif

// The AVX2 form of the magnitudes with products is a spare kernel.
#if defined(__SSE4_1__) && !defined(__AVX2__)
uint32_t QuantAbs(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,
                  int32_t add, int32_t count) {
  return QuantCore<QuantOut::kAbs>(coeffs, scale, products, levels, qbits, add, count);
}
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kBlockQuantKernels)

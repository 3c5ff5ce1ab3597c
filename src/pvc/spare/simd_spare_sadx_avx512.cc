// The AVX-512 three- and four-candidate SAD: the shared multi-candidate family built with the AVX-512 flags,
// as the H.264 encoder's forms of the same sizes are, under this family's names. The sums are exact 32-bit
// values and leave in one aligned 16-byte store of four words; a three-candidate form's fourth word is zero,
// a value its callers never read.
#include <immintrin.h>

#include <cstdint>

#include "pvc/spare/spare_kernels.h"
#include "simd/sad.h"

namespace ovx_pvc::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_avx512)
namespace {

template <int W, int H, int N>
void SadXStored(const uint8_t* enc, const uint8_t* const* cands, int stride, int32_t* results) {
  alignas(16) int32_t sums[4] = {};
  ovx::simd::OVX_SIMD_NS::SadN<W, H, N>(enc, kPvcBlockStride, cands, stride, sums);
  _mm_store_si128(reinterpret_cast<__m128i*>(results), _mm_load_si128(reinterpret_cast<const __m128i*>(sums)));
}

}  // namespace

#define PVC_DEFINE_SADX_AVX512(name, w, h, n, isa, form)                                 \
  void name(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, \
            PVC_SADX_FOURTH_##n int stride, int32_t* results) {                          \
    const uint8_t* const cands[4] = {r0, r1, r2, PVC_SADX_FOURTH_PTR_##n};               \
    SadXStored<w, h, n>(enc, cands, stride, results);                                    \
  }
#define PVC_SADX_FOURTH_3
#define PVC_SADX_FOURTH_4 const uint8_t *r3,
#define PVC_SADX_FOURTH_PTR_3 nullptr
#define PVC_SADX_FOURTH_PTR_4 r3
PVC_SPARE_SADX_AVX512_ROWS(PVC_DEFINE_SADX_AVX512)
#undef PVC_SADX_FOURTH_PTR_4
#undef PVC_SADX_FOURTH_PTR_3
#undef PVC_SADX_FOURTH_4
#undef PVC_SADX_FOURTH_3
#undef PVC_DEFINE_SADX_AVX512
#endif

}  // namespace ovx_pvc::OVX_SIMD_NS

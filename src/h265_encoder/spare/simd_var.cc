// Variance sums of the forms no table holds, all on the encoder's one variance body: the 16x16 tiles of
// its own variance kernels, the 4- and 8-wide rows split the same way in groups of four, and whole rows
// zero-extended under AVX2.
#include <immintrin.h>

#include "h265_encoder/primitives/simd_var_core.h"
#include "h265_encoder/spare/pixel_variants.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_avx)

uint64_t Var32x32_Avx(const uint8_t* pixels, ptrdiff_t stride) {
  return VarBlock<32, 32, VarWiden::kSplit>(pixels, stride);
}
uint64_t Var64x64_Avx(const uint8_t* pixels, ptrdiff_t stride) {
  return VarBlock<64, 64, VarWiden::kSplit>(pixels, stride);
}

#endif

#if defined(OVX_SIMD_ISA_xop)

// The XOP set folds with its horizontal adds (the body's fold under this set).
uint64_t Var4x4_Xop(const uint8_t* pixels, ptrdiff_t stride) {
  return VarBlock<4, 4, VarWiden::kSplit>(pixels, stride);
}
uint64_t Var8x8_Xop(const uint8_t* pixels, ptrdiff_t stride) {
  return VarBlock<8, 8, VarWiden::kSplit>(pixels, stride);
}
uint64_t Var16x16_Xop(const uint8_t* pixels, ptrdiff_t stride) {
  return VarBlock<16, 16, VarWiden::kSplit>(pixels, stride);
}
uint64_t Var32x32_Xop(const uint8_t* pixels, ptrdiff_t stride) {
  return VarBlock<32, 32, VarWiden::kSplit>(pixels, stride);
}
uint64_t Var64x64_Xop(const uint8_t* pixels, ptrdiff_t stride) {
  return VarBlock<64, 64, VarWiden::kSplit>(pixels, stride);
}

#endif

#if defined(OVX_SIMD_ISA_avx2)

uint64_t Var16x16_Avx2(const uint8_t* pixels, ptrdiff_t stride) {
  return VarBlock<16, 16, VarWiden::kZeroExtend>(pixels, stride);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

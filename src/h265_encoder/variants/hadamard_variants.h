#pragma once
// Hadamard block costs that the encoder's tables do not hold: SA8D (8x8 transforms) in every instruction-set
// form from SSE2 to AVX2, and SATD (4x4 transforms) in the SSSE3 form that widens samples before it subtracts
// them and in the XOP form. Every one returns the exact cost of its portable form, whatever the samples: the
// lanes of a transform are widened to 32 bits before they are added across transforms, so no lane saturates.
//
// SA8D rounds per 8x8 tile at 8x8, 8x16 and 16x8, and per 16x16 group at 16x16 and above: the cost is the
// sum over the groups of (S + 2) >> 2, S the absolute coefficient sum of the group's four tiles.
#include <cstddef>
#include <cstdint>

namespace ovx_h265e {

#define H265E_COST_DECL(NAME, W, H, ...) \
  uint32_t NAME(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2);
#define H265E_COST_USING(NAME, W, H, NS) using NS::NAME;

// The variants of each form: X(name, width, height, ...). The SSE4.1, AVX and XOP forms add 64x64 to the
// SSE2 and SSSE3 sizes; the XOP SATD form adds 4x4 to the unpacking SSSE3 one.
// clang-format off
#define H265E_SA8D_SSE2_LIST(X, ...) \
  X(Sa8d8x8_Sse2, 8, 8, __VA_ARGS__) \
  X(Sa8d16x16_Sse2, 16, 16, __VA_ARGS__) \
  X(Sa8d8x16_Sse2, 8, 16, __VA_ARGS__) \
  X(Sa8d16x8_Sse2, 16, 8, __VA_ARGS__) \
  X(Sa8d16x32_Sse2, 16, 32, __VA_ARGS__) \
  X(Sa8d32x16_Sse2, 32, 16, __VA_ARGS__) \
  X(Sa8d32x32_Sse2, 32, 32, __VA_ARGS__) \
  X(Sa8d32x64_Sse2, 32, 64, __VA_ARGS__) \
  X(Sa8d64x32_Sse2, 64, 32, __VA_ARGS__)
#define H265E_SA8D_SSSE3_UNPACK_LIST(X, ...) \
  X(Sa8d8x8_Ssse3Unpack, 8, 8, __VA_ARGS__) \
  X(Sa8d16x16_Ssse3Unpack, 16, 16, __VA_ARGS__) \
  X(Sa8d8x16_Ssse3Unpack, 8, 16, __VA_ARGS__) \
  X(Sa8d16x8_Ssse3Unpack, 16, 8, __VA_ARGS__) \
  X(Sa8d16x32_Ssse3Unpack, 16, 32, __VA_ARGS__) \
  X(Sa8d32x16_Ssse3Unpack, 32, 16, __VA_ARGS__) \
  X(Sa8d32x32_Ssse3Unpack, 32, 32, __VA_ARGS__) \
  X(Sa8d32x64_Ssse3Unpack, 32, 64, __VA_ARGS__) \
  X(Sa8d64x32_Ssse3Unpack, 64, 32, __VA_ARGS__)
#define H265E_SA8D_SSSE3_LIST(X, ...) \
  X(Sa8d8x8_Ssse3, 8, 8, __VA_ARGS__) \
  X(Sa8d16x16_Ssse3, 16, 16, __VA_ARGS__) \
  X(Sa8d8x16_Ssse3, 8, 16, __VA_ARGS__) \
  X(Sa8d16x8_Ssse3, 16, 8, __VA_ARGS__) \
  X(Sa8d16x32_Ssse3, 16, 32, __VA_ARGS__) \
  X(Sa8d32x16_Ssse3, 32, 16, __VA_ARGS__) \
  X(Sa8d32x32_Ssse3, 32, 32, __VA_ARGS__) \
  X(Sa8d32x64_Ssse3, 32, 64, __VA_ARGS__) \
  X(Sa8d64x32_Ssse3, 64, 32, __VA_ARGS__)
#define H265E_SA8D_SSE4_LIST(X, ...) \
  X(Sa8d8x8_Sse4, 8, 8, __VA_ARGS__) \
  X(Sa8d16x16_Sse4, 16, 16, __VA_ARGS__) \
  X(Sa8d8x16_Sse4, 8, 16, __VA_ARGS__) \
  X(Sa8d16x8_Sse4, 16, 8, __VA_ARGS__) \
  X(Sa8d16x32_Sse4, 16, 32, __VA_ARGS__) \
  X(Sa8d32x16_Sse4, 32, 16, __VA_ARGS__) \
  X(Sa8d32x32_Sse4, 32, 32, __VA_ARGS__) \
  X(Sa8d32x64_Sse4, 32, 64, __VA_ARGS__) \
  X(Sa8d64x32_Sse4, 64, 32, __VA_ARGS__) \
  X(Sa8d64x64_Sse4, 64, 64, __VA_ARGS__)
#define H265E_SA8D_AVX_LIST(X, ...) \
  X(Sa8d8x8_Avx, 8, 8, __VA_ARGS__) \
  X(Sa8d16x16_Avx, 16, 16, __VA_ARGS__) \
  X(Sa8d8x16_Avx, 8, 16, __VA_ARGS__) \
  X(Sa8d16x8_Avx, 16, 8, __VA_ARGS__) \
  X(Sa8d16x32_Avx, 16, 32, __VA_ARGS__) \
  X(Sa8d32x16_Avx, 32, 16, __VA_ARGS__) \
  X(Sa8d32x32_Avx, 32, 32, __VA_ARGS__) \
  X(Sa8d32x64_Avx, 32, 64, __VA_ARGS__) \
  X(Sa8d64x32_Avx, 64, 32, __VA_ARGS__) \
  X(Sa8d64x64_Avx, 64, 64, __VA_ARGS__)
#define H265E_SA8D_XOP_LIST(X, ...) \
  X(Sa8d8x8_Xop, 8, 8, __VA_ARGS__) \
  X(Sa8d16x16_Xop, 16, 16, __VA_ARGS__) \
  X(Sa8d8x16_Xop, 8, 16, __VA_ARGS__) \
  X(Sa8d16x8_Xop, 16, 8, __VA_ARGS__) \
  X(Sa8d16x32_Xop, 16, 32, __VA_ARGS__) \
  X(Sa8d32x16_Xop, 32, 16, __VA_ARGS__) \
  X(Sa8d32x32_Xop, 32, 32, __VA_ARGS__) \
  X(Sa8d32x64_Xop, 32, 64, __VA_ARGS__) \
  X(Sa8d64x32_Xop, 64, 32, __VA_ARGS__) \
  X(Sa8d64x64_Xop, 64, 64, __VA_ARGS__)
#define H265E_SA8D_AVX2_LIST(X, ...) \
  X(Sa8d8x8_Avx2, 8, 8, __VA_ARGS__) \
  X(Sa8d16x16_Avx2, 16, 16, __VA_ARGS__)
#define H265E_SATD_SSSE3_UNPACK_LIST(X, ...) \
  X(Satd4x8_Ssse3Unpack, 4, 8, __VA_ARGS__) \
  X(Satd8x4_Ssse3Unpack, 8, 4, __VA_ARGS__) \
  X(Satd8x8_Ssse3Unpack, 8, 8, __VA_ARGS__) \
  X(Satd8x16_Ssse3Unpack, 8, 16, __VA_ARGS__) \
  X(Satd16x8_Ssse3Unpack, 16, 8, __VA_ARGS__) \
  X(Satd16x16_Ssse3Unpack, 16, 16, __VA_ARGS__) \
  X(Satd16x32_Ssse3Unpack, 16, 32, __VA_ARGS__) \
  X(Satd32x16_Ssse3Unpack, 32, 16, __VA_ARGS__) \
  X(Satd32x32_Ssse3Unpack, 32, 32, __VA_ARGS__) \
  X(Satd32x64_Ssse3Unpack, 32, 64, __VA_ARGS__) \
  X(Satd64x32_Ssse3Unpack, 64, 32, __VA_ARGS__) \
  X(Satd64x64_Ssse3Unpack, 64, 64, __VA_ARGS__)
#define H265E_SATD_XOP_LIST(X, ...) \
  X(Satd4x4_Xop, 4, 4, __VA_ARGS__) \
  X(Satd4x8_Xop, 4, 8, __VA_ARGS__) \
  X(Satd8x4_Xop, 8, 4, __VA_ARGS__) \
  X(Satd8x8_Xop, 8, 8, __VA_ARGS__) \
  X(Satd8x16_Xop, 8, 16, __VA_ARGS__) \
  X(Satd16x8_Xop, 16, 8, __VA_ARGS__) \
  X(Satd16x16_Xop, 16, 16, __VA_ARGS__) \
  X(Satd16x32_Xop, 16, 32, __VA_ARGS__) \
  X(Satd32x16_Xop, 32, 16, __VA_ARGS__) \
  X(Satd32x32_Xop, 32, 32, __VA_ARGS__) \
  X(Satd32x64_Xop, 32, 64, __VA_ARGS__) \
  X(Satd64x32_Xop, 64, 32, __VA_ARGS__) \
  X(Satd64x64_Xop, 64, 64, __VA_ARGS__)
// clang-format on

namespace sse2 {
H265E_SA8D_SSE2_LIST(H265E_COST_DECL)
}
namespace ssse3 {
H265E_SA8D_SSSE3_UNPACK_LIST(H265E_COST_DECL)
H265E_SA8D_SSSE3_LIST(H265E_COST_DECL)
H265E_SATD_SSSE3_UNPACK_LIST(H265E_COST_DECL)
}  // namespace ssse3
namespace sse41 {
H265E_SA8D_SSE4_LIST(H265E_COST_DECL)
}
namespace avx {
H265E_SA8D_AVX_LIST(H265E_COST_DECL)
}
namespace xop {
H265E_SA8D_XOP_LIST(H265E_COST_DECL)
H265E_SATD_XOP_LIST(H265E_COST_DECL)
}  // namespace xop
namespace avx2 {
H265E_SA8D_AVX2_LIST(H265E_COST_DECL)
// One 16x16 group's SA8D, (S + 2) >> 2; the 16x16 entry is this group alone.
uint32_t Sa8dCore16x16_Avx2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2);
}  // namespace avx2

H265E_SA8D_SSE2_LIST(H265E_COST_USING, sse2)
H265E_SA8D_SSSE3_UNPACK_LIST(H265E_COST_USING, ssse3)
H265E_SA8D_SSSE3_LIST(H265E_COST_USING, ssse3)
H265E_SATD_SSSE3_UNPACK_LIST(H265E_COST_USING, ssse3)
H265E_SA8D_SSE4_LIST(H265E_COST_USING, sse41)
H265E_SA8D_AVX_LIST(H265E_COST_USING, avx)
H265E_SA8D_XOP_LIST(H265E_COST_USING, xop)
H265E_SATD_XOP_LIST(H265E_COST_USING, xop)
H265E_SA8D_AVX2_LIST(H265E_COST_USING, avx2)
using avx2::Sa8dCore16x16_Avx2;

// Portable SA8D with one rounding per 8x8 tile (8x8, 8x16, 16x8) or per 16x16 group (the larger sizes).
template <int W, int H>
uint32_t Sa8dVariantC(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2);

}  // namespace ovx_h265e

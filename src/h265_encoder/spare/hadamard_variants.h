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

#include "simd/kernel_rows.h"

namespace ovx_h265e {

using HadamardCostFn = uint32_t (*)(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2);
#define H265E_COST_DECL(NAME, W, H, ...) OVX_DECLARE_KERNEL(NAME, HadamardCostFn)
#define H265E_COST_USING(NAME, W, H, NS) using NS::NAME;

// The variants, one row a block size with a column a form: SA8D X(width, height, SSE2, SSSE3 unpacking,
// SSSE3, SSE4.1, AVX, XOP, ...), of which only the last three have a 64x64 form; SATD X(width, height,
// SSSE3 unpacking, XOP, ...), of which only the XOP form has a 4x4 one. The lists of one form, X(name,
// width, height, ...), are the columns.
// clang-format off
#define H265E_SA8D_TABLE(X, ...) \
  X(8, 8, Sa8d8x8_Sse2, Sa8d8x8_Ssse3Unpack, Sa8d8x8_Ssse3, Sa8d8x8_Sse4, Sa8d8x8_Avx, Sa8d8x8_Xop, __VA_ARGS__) \
  X(16, 16, Sa8d16x16_Sse2, Sa8d16x16_Ssse3Unpack, Sa8d16x16_Ssse3, Sa8d16x16_Sse4, Sa8d16x16_Avx, Sa8d16x16_Xop, __VA_ARGS__) \
  X(8, 16, Sa8d8x16_Sse2, Sa8d8x16_Ssse3Unpack, Sa8d8x16_Ssse3, Sa8d8x16_Sse4, Sa8d8x16_Avx, Sa8d8x16_Xop, __VA_ARGS__) \
  X(16, 8, Sa8d16x8_Sse2, Sa8d16x8_Ssse3Unpack, Sa8d16x8_Ssse3, Sa8d16x8_Sse4, Sa8d16x8_Avx, Sa8d16x8_Xop, __VA_ARGS__) \
  X(16, 32, Sa8d16x32_Sse2, Sa8d16x32_Ssse3Unpack, Sa8d16x32_Ssse3, Sa8d16x32_Sse4, Sa8d16x32_Avx, Sa8d16x32_Xop, __VA_ARGS__) \
  X(32, 16, Sa8d32x16_Sse2, Sa8d32x16_Ssse3Unpack, Sa8d32x16_Ssse3, Sa8d32x16_Sse4, Sa8d32x16_Avx, Sa8d32x16_Xop, __VA_ARGS__) \
  X(32, 32, Sa8d32x32_Sse2, Sa8d32x32_Ssse3Unpack, Sa8d32x32_Ssse3, Sa8d32x32_Sse4, Sa8d32x32_Avx, Sa8d32x32_Xop, __VA_ARGS__) \
  X(32, 64, Sa8d32x64_Sse2, Sa8d32x64_Ssse3Unpack, Sa8d32x64_Ssse3, Sa8d32x64_Sse4, Sa8d32x64_Avx, Sa8d32x64_Xop, __VA_ARGS__) \
  X(64, 32, Sa8d64x32_Sse2, Sa8d64x32_Ssse3Unpack, Sa8d64x32_Ssse3, Sa8d64x32_Sse4, Sa8d64x32_Avx, Sa8d64x32_Xop, __VA_ARGS__)
#define H265E_SA8D64_TABLE(X, ...) X(64, 64, Sa8d64x64_Sse4, Sa8d64x64_Avx, Sa8d64x64_Xop, __VA_ARGS__)
#define H265E_SA8D_AVX2_LIST(X, ...) \
  X(Sa8d8x8_Avx2, 8, 8, __VA_ARGS__) \
  X(Sa8d16x16_Avx2, 16, 16, __VA_ARGS__)
#define H265E_SATD_TABLE(X, ...) \
  X(4, 8, Satd4x8_Ssse3Unpack, Satd4x8_Xop, __VA_ARGS__) \
  X(8, 4, Satd8x4_Ssse3Unpack, Satd8x4_Xop, __VA_ARGS__) \
  X(8, 8, Satd8x8_Ssse3Unpack, Satd8x8_Xop, __VA_ARGS__) \
  X(8, 16, Satd8x16_Ssse3Unpack, Satd8x16_Xop, __VA_ARGS__) \
  X(16, 8, Satd16x8_Ssse3Unpack, Satd16x8_Xop, __VA_ARGS__) \
  X(16, 16, Satd16x16_Ssse3Unpack, Satd16x16_Xop, __VA_ARGS__) \
  X(16, 32, Satd16x32_Ssse3Unpack, Satd16x32_Xop, __VA_ARGS__) \
  X(32, 16, Satd32x16_Ssse3Unpack, Satd32x16_Xop, __VA_ARGS__) \
  X(32, 32, Satd32x32_Ssse3Unpack, Satd32x32_Xop, __VA_ARGS__) \
  X(32, 64, Satd32x64_Ssse3Unpack, Satd32x64_Xop, __VA_ARGS__) \
  X(64, 32, Satd64x32_Ssse3Unpack, Satd64x32_Xop, __VA_ARGS__) \
  X(64, 64, Satd64x64_Ssse3Unpack, Satd64x64_Xop, __VA_ARGS__)
// clang-format on
#define H265E_SA8D_SSE2_LIST(X, ...) H265E_SA8D_TABLE(OVX_COLUMN_1_OF_6, X, __VA_ARGS__)
#define H265E_SA8D_SSSE3_UNPACK_LIST(X, ...) H265E_SA8D_TABLE(OVX_COLUMN_2_OF_6, X, __VA_ARGS__)
#define H265E_SA8D_SSSE3_LIST(X, ...) H265E_SA8D_TABLE(OVX_COLUMN_3_OF_6, X, __VA_ARGS__)
#define H265E_SA8D_SSE4_LIST(X, ...) \
  H265E_SA8D_TABLE(OVX_COLUMN_4_OF_6, X, __VA_ARGS__) H265E_SA8D64_TABLE(OVX_COLUMN_1_OF_3, X, __VA_ARGS__)
#define H265E_SA8D_AVX_LIST(X, ...) \
  H265E_SA8D_TABLE(OVX_COLUMN_5_OF_6, X, __VA_ARGS__) H265E_SA8D64_TABLE(OVX_COLUMN_2_OF_3, X, __VA_ARGS__)
#define H265E_SA8D_XOP_LIST(X, ...) \
  H265E_SA8D_TABLE(OVX_COLUMN_6_OF_6, X, __VA_ARGS__) H265E_SA8D64_TABLE(OVX_COLUMN_3_OF_3, X, __VA_ARGS__)
#define H265E_SATD_SSSE3_UNPACK_LIST(X, ...) H265E_SATD_TABLE(OVX_COLUMN_1_OF_2, X, __VA_ARGS__)
#define H265E_SATD_XOP_LIST(X, ...) \
  X(Satd4x4_Xop, 4, 4, __VA_ARGS__) H265E_SATD_TABLE(OVX_COLUMN_2_OF_2, X, __VA_ARGS__)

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
OVX_DECLARE_KERNEL(Sa8dCore16x16_Avx2, HadamardCostFn)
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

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

#define H265E_COST_DECL(FAMILY, W, H, ISA) \
  uint32_t FAMILY##W##x##H##_##ISA(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2);
#define H265E_COST_USING(FAMILY, W, H, ISA, NS) using NS::FAMILY##W##x##H##_##ISA;

// The SA8D sizes of the SSE2 and SSSE3 forms; the SSE4.1, AVX and XOP forms add 64x64.
#define H265E_SA8D_SIZES(X, ...) \
  X(Sa8d, 8, 8, __VA_ARGS__)     \
  X(Sa8d, 16, 16, __VA_ARGS__)   \
  X(Sa8d, 8, 16, __VA_ARGS__)    \
  X(Sa8d, 16, 8, __VA_ARGS__)    \
  X(Sa8d, 16, 32, __VA_ARGS__)   \
  X(Sa8d, 32, 16, __VA_ARGS__)   \
  X(Sa8d, 32, 32, __VA_ARGS__)   \
  X(Sa8d, 32, 64, __VA_ARGS__)   \
  X(Sa8d, 64, 32, __VA_ARGS__)
#define H265E_SA8D_SIZES_64(X, ...) H265E_SA8D_SIZES(X, __VA_ARGS__) X(Sa8d, 64, 64, __VA_ARGS__)
// The SATD sizes of the SSSE3 unpacking form; the XOP form adds 4x4.
#define H265E_SATD_SIZES(X, ...) \
  X(Satd, 4, 8, __VA_ARGS__)     \
  X(Satd, 8, 4, __VA_ARGS__)     \
  X(Satd, 8, 8, __VA_ARGS__)     \
  X(Satd, 8, 16, __VA_ARGS__)    \
  X(Satd, 16, 8, __VA_ARGS__)    \
  X(Satd, 16, 16, __VA_ARGS__)   \
  X(Satd, 16, 32, __VA_ARGS__)   \
  X(Satd, 32, 16, __VA_ARGS__)   \
  X(Satd, 32, 32, __VA_ARGS__)   \
  X(Satd, 32, 64, __VA_ARGS__)   \
  X(Satd, 64, 32, __VA_ARGS__)   \
  X(Satd, 64, 64, __VA_ARGS__)
#define H265E_SATD_SIZES_4(X, ...) X(Satd, 4, 4, __VA_ARGS__) H265E_SATD_SIZES(X, __VA_ARGS__)

namespace sse2 {
H265E_SA8D_SIZES(H265E_COST_DECL, Sse2)
}
namespace ssse3 {
H265E_SA8D_SIZES(H265E_COST_DECL, Ssse3Unpack)
H265E_SA8D_SIZES(H265E_COST_DECL, Ssse3)
H265E_SATD_SIZES(H265E_COST_DECL, Ssse3Unpack)
}  // namespace ssse3
namespace sse41 {
H265E_SA8D_SIZES_64(H265E_COST_DECL, Sse4)
}
namespace avx {
H265E_SA8D_SIZES_64(H265E_COST_DECL, Avx)
}
namespace xop {
H265E_SA8D_SIZES_64(H265E_COST_DECL, Xop)
H265E_SATD_SIZES_4(H265E_COST_DECL, Xop)
}  // namespace xop
namespace avx2 {
H265E_COST_DECL(Sa8d, 8, 8, Avx2)
H265E_COST_DECL(Sa8d, 16, 16, Avx2)
// One 16x16 group's SA8D, (S + 2) >> 2; the 16x16 entry is this group alone.
uint32_t Sa8dCore16x16_Avx2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2);
}  // namespace avx2

H265E_SA8D_SIZES(H265E_COST_USING, Sse2, sse2)
H265E_SA8D_SIZES(H265E_COST_USING, Ssse3Unpack, ssse3)
H265E_SA8D_SIZES(H265E_COST_USING, Ssse3, ssse3)
H265E_SATD_SIZES(H265E_COST_USING, Ssse3Unpack, ssse3)
H265E_SA8D_SIZES_64(H265E_COST_USING, Sse4, sse41)
H265E_SA8D_SIZES_64(H265E_COST_USING, Avx, avx)
H265E_SA8D_SIZES_64(H265E_COST_USING, Xop, xop)
H265E_SATD_SIZES_4(H265E_COST_USING, Xop, xop)
H265E_COST_USING(Sa8d, 8, 8, Avx2, avx2)
H265E_COST_USING(Sa8d, 16, 16, Avx2, avx2)
using avx2::Sa8dCore16x16_Avx2;

// Portable SA8D with one rounding per 8x8 tile (8x8, 8x16, 16x8) or per 16x16 group (the larger sizes).
template <int W, int H>
uint32_t Sa8dVariantC(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2);

}  // namespace ovx_h265e

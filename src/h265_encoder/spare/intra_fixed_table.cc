#include "h265_encoder/spare/intra_fixed_table.h"

#include "h265_encoder/primitives/simd_kernels.h"

namespace ovx_h265e {

// The kernels of the fixed table, compiled with the spare intra rows (simd_pred_intra_spare.cc).
inline constexpr IntraPlanarAboveLeftFn IntraPlanarAboveLeft4x4_Sse2 = &sse2::IntraPlanarAboveLeft<4>;
inline constexpr IntraPlanarAboveLeftFn IntraPlanarAboveLeft8x8_Sse2 = &sse2::IntraPlanarAboveLeft<8>;
inline constexpr IntraPlanarAboveLeftFn IntraPlanarAboveLeft16x16_Sse4 = &sse41::IntraPlanarAboveLeft<16>;
inline constexpr IntraPlanarAboveLeftFn IntraPlanarAboveLeft32x32_Sse4 = &sse41::IntraPlanarAboveLeft<32>;
inline constexpr IntraAngularAboveLeftFn IntraAngularAboveLeft4x4_Ssse3 = &ssse3::IntraAngularAboveLeft<4>;
inline constexpr IntraAngularAboveLeftFn IntraAngularAboveLeft8x8_Ssse3 = &ssse3::IntraAngularAboveLeft<8>;
inline constexpr IntraAngularAboveLeftFn IntraAngularAboveLeft16x16_Ssse3 = &ssse3::IntraAngularAboveLeft<16>;
inline constexpr IntraAngularAboveLeftFn IntraAngularAboveLeft32x32_Ssse3 = &ssse3::IntraAngularAboveLeft<32>;

// Its planar kernels need SSE2 (4x4, 8x8) and SSE4.1 (16x16, 32x32), its angular kernels SSSE3.
const IntraPredFixedTableRecord IntraPredFixedTable = {
    {IntraPlanarAboveLeft4x4_Sse2, IntraPlanarAboveLeft8x8_Sse2, IntraPlanarAboveLeft16x16_Sse4,
     IntraPlanarAboveLeft32x32_Sse4},
    {IntraAngularAboveLeft4x4_Ssse3, IntraAngularAboveLeft8x8_Ssse3, IntraAngularAboveLeft16x16_Ssse3,
     IntraAngularAboveLeft32x32_Ssse3}};

}  // namespace ovx_h265e

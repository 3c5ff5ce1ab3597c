#include "h265_encoder/spare/intra_fixed_table.h"

#include "h265_encoder/primitives/simd_kernels.h"

namespace ovx_h265e {

// Its planar kernels need SSE2 (4x4, 8x8) and SSE4.1 (16x16, 32x32), its angular kernels SSSE3.
const IntraPredFixedTableRecord IntraPredFixedTable = {
    {IntraPlanarAboveLeft4x4_Sse2, IntraPlanarAboveLeft8x8_Sse2, IntraPlanarAboveLeft16x16_Sse4,
     IntraPlanarAboveLeft32x32_Sse4},
    {IntraAngularAboveLeft4x4_Ssse3, IntraAngularAboveLeft8x8_Ssse3, IntraAngularAboveLeft16x16_Ssse3,
     IntraAngularAboveLeft32x32_Ssse3}};

}  // namespace ovx_h265e

#pragma once
// Fixed-mode 16x16 angular predictors of the vertical modes 25 and 27 to 31, in 256-bit vectors. Each
// gives the block of the portable angular predictor for its mode and an unfiltered edge (no boundary
// filter applies to these modes), reads only the above row of the neighbour array (the corner too for
// mode 25), and takes the installed predictor's argument list, ignoring the mode and the filter flag.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/primitives.h"
#include "simd/kernel_rows.h"

// Rows: name, flags, instruction-set namespace, mode.
// clang-format off
#define H265E_VARIANT_INTRA_ANGULAR_ROWS(ROW) \
  ROW(IntraAngular16x16Mode25_Avx2, kFlagAvx2, avx2, 25) \
  ROW(IntraAngular16x16Mode27_Avx2, kFlagAvx2, avx2, 27) \
  ROW(IntraAngular16x16Mode28_Avx2, kFlagAvx2, avx2, 28) \
  ROW(IntraAngular16x16Mode29_Avx2, kFlagAvx2, avx2, 29) \
  ROW(IntraAngular16x16Mode30_Avx2, kFlagAvx2, avx2, 30) \
  ROW(IntraAngular16x16Mode31_Avx2, kFlagAvx2, avx2, 31)
// clang-format on

namespace ovx_h265e {

#define H265E_DECLARE_INTRA_ANGULAR(name, need, isa, mode) OVX_DECLARE_ISA_KERNEL(isa, name, IntraPredFn)
H265E_VARIANT_INTRA_ANGULAR_ROWS(H265E_DECLARE_INTRA_ANGULAR)
#undef H265E_DECLARE_INTRA_ANGULAR

}  // namespace ovx_h265e

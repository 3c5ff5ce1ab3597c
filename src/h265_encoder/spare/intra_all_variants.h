#pragma once
// All 33 angular intra predictions of one square block in one call, which no table of the encoder holds.
// The blocks of modes 2 to 34 follow one another in one buffer of 33 x N x N bytes; the block of a
// horizontal mode (2 to 17) is stored transposed, so that every stored row is formed by the same rule.
//
// The neighbour arrays hold the corner at index 0 and the 2N samples of one side from index 1 on, above
// (left to right) and left (top to bottom), once unsmoothed and once smoothed. Which pair a mode takes is
// the H.265 rule on smoothed neighbours (intraHorVerDistThres): none at 4x4, the modes more than 7 away
// from 10 and 26 at 8x8, more than 1 at 16x16 and all but 10 and 26 at 32x32. Below 32x32 the first
// column of modes 10 and 26 is smoothed against the side array, as H.265 does for luma.
#include <cstddef>
#include <cstdint>

#include "simd/kernel_rows.h"

namespace ovx_h265e {

// The sixth argument of the 4x4 to 16x16 forms is accepted and has no effect.
using IntraAllAngularFn = void (*)(uint8_t* out, const uint8_t* above, const uint8_t* left,
                                   const uint8_t* filtered_above, const uint8_t* filtered_left, int32_t unused);
using IntraAllAngles32Fn = void (*)(uint8_t* out, const uint8_t* above, const uint8_t* left,
                                    const uint8_t* filtered_above, const uint8_t* filtered_left);

// The blocks of one call, modes 2 to 34.
inline constexpr int kIntraAllAngularModes = 33;

namespace sse41 {
OVX_DECLARE_KERNEL(IntraAllAngular4x4_Sse4, IntraAllAngularFn)
OVX_DECLARE_KERNEL(IntraAllAngular8x8_Sse4, IntraAllAngularFn)
OVX_DECLARE_KERNEL(IntraAllAngular16x16_Sse4, IntraAllAngularFn)
OVX_DECLARE_KERNEL(IntraAllAngles32x32_Sse4, IntraAllAngles32Fn)
}  // namespace sse41
using sse41::IntraAllAngles32x32_Sse4;
using sse41::IntraAllAngular16x16_Sse4;
using sse41::IntraAllAngular4x4_Sse4;
using sse41::IntraAllAngular8x8_Sse4;

// Portable form: the per-mode angular prediction of the encoder, transposed for the horizontal modes.
template <int N>
void IntraAllAngularC(uint8_t* out, const uint8_t* above, const uint8_t* left, const uint8_t* filtered_above,
                      const uint8_t* filtered_left, int32_t unused);
inline void IntraAllAngles32x32_C(uint8_t* out, const uint8_t* above, const uint8_t* left,
                                  const uint8_t* filtered_above, const uint8_t* filtered_left) {
  IntraAllAngularC<32>(out, above, left, filtered_above, filtered_left, 0);
}

// The H.265 choice of the smoothed pair for mode m of an N x N luma block.
[[gnu::always_inline]] constexpr bool IntraAllUsesFiltered(int n, int mode) {
  const int threshold = n == 8 ? 7 : n == 16 ? 1 : n == 32 ? 0 : 64;
  const int d10 = mode > 10 ? mode - 10 : 10 - mode, d26 = mode > 26 ? mode - 26 : 26 - mode;
  return (d10 < d26 ? d10 : d26) > threshold;
}

// Rows: ROW(name, namespace, flags, portable form, size). The 32x32 form has no sixth argument.
#define H265E_VARIANT_INTRA_ALL_ROWS(ROW)                                    \
  ROW(IntraAllAngular4x4_Sse4, sse41, kFlagSse4, IntraAllAngularC<4>, 4)     \
  ROW(IntraAllAngular8x8_Sse4, sse41, kFlagSse4, IntraAllAngularC<8>, 8)     \
  ROW(IntraAllAngular16x16_Sse4, sse41, kFlagSse4, IntraAllAngularC<16>, 16) \
  ROW(IntraAllAngles32x32_Sse4, sse41, kFlagSse4, IntraAllAngles32x32_C, 32)

}  // namespace ovx_h265e

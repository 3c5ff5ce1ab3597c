#pragma once
#include <cstdint>

namespace ovx_h265 {

// H.265 Table 8-5: intraPredAngle for predModeIntra 0 to 34 (0 for planar and DC).
inline constexpr int8_t kIntraPredAngle[35] = {0,  0,  32,  26,  21,  17,  13,  9,   5,   2,   0,   -2,
                                               -5, -9, -13, -17, -21, -26, -32, -26, -21, -17, -13, -9,
                                               -5, -2, 0,   2,   5,   9,   13,  17,  21,  26,  32};

// H.265 Table 8-6: invAngle for predModeIntra 11 to 25.
inline constexpr int16_t kInvAngle[15] = {-4096, -1638, -910, -630, -482, -390,  -315, -256,
                                          -315,  -390,  -482, -630, -910, -1638, -4096};
[[gnu::always_inline]] constexpr int InvAngle(int mode) { return kInvAngle[mode - 11]; }

// H.265 Table 8-3: intraHorVerDistThres[nTbS] for nTbS 8, 16 and 32, indexed by log2(nTbS) - 3.
inline constexpr uint8_t kIntraHorVerDistThres[3] = {7, 1, 0};

}  // namespace ovx_h265

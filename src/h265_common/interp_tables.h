#pragma once
#include <cstdint>

namespace ovx_h265 {

// H.265 Tables 8-11 and 8-12: the fractional-sample interpolation filters, luma by quarter-sample phase and
// chroma by eighth-sample phase.
inline constexpr int8_t kLumaInterpFilter[4][8] = {{0, 0, 0, 64, 0, 0, 0, 0},
                                                   {-1, 4, -10, 58, 17, -5, 1, 0},
                                                   {-1, 4, -11, 40, 40, -11, 4, -1},
                                                   {0, 1, -5, 17, 58, -10, 4, -1}};
inline constexpr int8_t kChromaInterpFilter[8][4] = {{0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2},
                                                     {-6, 46, 28, -4}, {-4, 36, 36, -4}, {-4, 28, 46, -6},
                                                     {-2, 16, 54, -4}, {-2, 10, 58, -2}};

}  // namespace ovx_h265

#pragma once
#include <cstdint>

namespace ovx_h264 {

// Zig-zag scans for frame macroblocks (H.264 8.5.6, Tables 8-12 and 8-13): scan position -> raster
// index inside the block (4 * y + x, or 8 * y + x).
inline constexpr uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
inline constexpr uint8_t kZigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                           12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                           35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                           58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Luma 4x4 block index (the order of 6.4.3) -> block x and y in 4-sample units inside the macroblock.
// Decoding-order index of the 4x4 luma block at raster position x + 4 y of its macroblock.
inline constexpr uint8_t kBlock4x4OfRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
inline constexpr uint8_t kBlock4x4X[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
inline constexpr uint8_t kBlock4x4Y[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

}  // namespace ovx_h264

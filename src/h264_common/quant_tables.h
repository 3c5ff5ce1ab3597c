/*
 * Supplies the constants from which H.264 scaling factors are built: default scaling lists,
 * normAdjust factors and the mapping from luma-derived QP to chroma QP. A normAdjust factor is
 * looked up by QP % 6 for the row and by the class function of the matching block size for the
 * column. The scaling lists are in zig-zag order while the class functions take x and y, so a list
 * position has to go through the scan before the two are combined.
 */
#pragma once
#include <cstdint>

namespace ovx_h264 {

// Default scaling lists (H.264 Table 7-3 and 7-4), in zig-zag scan order.
inline constexpr uint8_t kDefault4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
inline constexpr uint8_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
inline constexpr uint8_t kDefault8x8Intra[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
                                                 23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
                                                 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
                                                 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
inline constexpr uint8_t kDefault8x8Inter[64] = {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21,
                                                 21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 24, 24, 24, 24,
                                                 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27,
                                                 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// normAdjust4x4 (8-315) by QP % 6 and position class: 0 for (even, even), 1 for (odd, odd), 2 otherwise.
inline constexpr uint8_t kNormAdjust4x4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                                 {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// Only the parity of x and y counts, so swapping them changes nothing. (1, 3) is class 1 and (0,
// 1) class 2, which at QP % 6 = 0 select 16 and 13.
constexpr int NormAdjust4x4Class(int x, int y) {
  return ((x & 1) == 0 && (y & 1) == 0) ? 0 : ((x & 1) == 1 && (y & 1) == 1) ? 1 : 2;
}
// normAdjust8x8 (8-318) by QP % 6 and position class 0 to 5.
inline constexpr uint8_t kNormAdjust8x8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                                 {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                                 {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
constexpr int NormAdjust8x8Class(int x, int y) {
  if ((x & 3) == 0 && (y & 3) == 0) return 0;
  if ((x & 1) == 1 && (y & 1) == 1) return 1;
  if ((x & 3) == 2 && (y & 3) == 2) return 2;
  if (((x & 3) == 0 && (y & 1) == 1) || ((x & 1) == 1 && (y & 3) == 0)) return 3;
  if (((x & 3) == 0 && (y & 3) == 2) || ((x & 3) == 2 && (y & 3) == 0)) return 4;
  // What is left pairs an odd coordinate with one that is 2 modulo 4, such as (1, 2) or (6, 3).
  return 5;
}

// QPc as a function of qPI (Table 8-15); qPI below 30 maps to itself.
inline constexpr uint8_t kChromaQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                          18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
                                          34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// The last index of kChromaQp, which gives 39 there.
constexpr int kMaxQp = 51;

}  // namespace ovx_h264

#pragma once
#include <array>
#include <cstdint>

namespace ovx_h265 {

namespace detail {
// 64 * sqrt(2) * cos(j * pi / 64) as the integers that the standard's matrix uses, j = 0 to 32.
inline constexpr int16_t kCosine[33] = {64, 90, 90, 90, 89, 88, 87, 85, 83, 82, 80, 78, 75, 73, 70, 67, 64,
                                        61, 57, 54, 50, 46, 43, 38, 36, 31, 25, 22, 18, 13, 9,  4,  0};

constexpr int16_t MatrixEntry(int k, int n) {
  if (k == 0) return 64;
  const int angle = ((2 * n + 1) * k) % 128;
  if (angle <= 32) return kCosine[angle];
  if (angle <= 64) return static_cast<int16_t>(-kCosine[64 - angle]);
  if (angle <= 96) return static_cast<int16_t>(-kCosine[angle - 64]);
  return kCosine[128 - angle];
}

constexpr std::array<std::array<int16_t, 32>, 32> MakeMatrix() {
  std::array<std::array<int16_t, 32>, 32> m{};
  for (int k = 0; k < 32; ++k)
    for (int n = 0; n < 32; ++n) m[k][n] = MatrixEntry(k, n);
  return m;
}
}  // namespace detail

// transMatrix of H.265 (8-319) to (8-322): row k is the k-th basis function of the 32-point transform;
// the N-point transform uses rows 0, 32/N, 2 * 32/N, ... and their first N columns.
inline constexpr std::array<std::array<int16_t, 32>, 32> kTransMatrix = detail::MakeMatrix();

// The 4x4 DST-VII of H.265 (8-315) for intra luma 4x4 blocks.
inline constexpr int16_t kDstMatrix[4][4] = {
    {29, 55, 74, 84}, {74, 74, 0, -74}, {84, -29, -74, 55}, {55, -84, 74, -29}};

}  // namespace ovx_h265

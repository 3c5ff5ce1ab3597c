#pragma once
// A plain double-precision separable cubic resampler (a = -0.6, centred sample grids, edges repeated): the
// reference that scaled pictures are held against.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ovx_engine::test_reference {

// A plain double-precision separable resampler with the same cubic kernel: the reference.
inline double Kernel(double x) {
  x = std::fabs(x);
  const double a = -0.6;
  if (x < 1) return (a + 2) * x * x * x - (a + 3) * x * x + 1;
  if (x < 2) return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
  return 0;
}
inline std::vector<double> Reference1D(const std::vector<double>& in, size_t m) {
  const size_t n = in.size();
  const double step = double(n) / m, scale = n >= m ? double(m) / n : 1.0;
  std::vector<double> out(m);
  for (size_t i = 0; i < m; ++i) {
    const double c = (i + 0.5) * step - 0.5;
    double sum = 0, total = 0;
    for (int64_t j = int64_t(std::floor(c - 2 / scale)) - 1; j <= int64_t(std::ceil(c + 2 / scale)) + 1; ++j) {
      const double w = Kernel((j - c) * scale);
      sum += w * in[static_cast<size_t>(std::clamp<int64_t>(j, 0, int64_t(n) - 1))];
      total += w;
    }
    out[i] = sum / total;
  }
  return out;
}
inline std::vector<double> CubicPlane(const uint8_t* src, size_t w, size_t h, size_t ow, size_t oh) {
  std::vector<double> tmp(ow * h), out(ow * oh);
  for (size_t y = 0; y < h; ++y) {
    const auto r = Reference1D(std::vector<double>(src + y * w, src + y * w + w), ow);
    std::copy(r.begin(), r.end(), tmp.begin() + y * ow);
  }
  for (size_t x = 0; x < ow; ++x) {
    std::vector<double> col(h);
    for (size_t y = 0; y < h; ++y) col[y] = tmp[y * ow + x];
    const auto r = Reference1D(col, oh);
    for (size_t y = 0; y < oh; ++y) out[y * ow + x] = std::clamp(r[y], 0.0, 255.0);
  }
  return out;
}

}  // namespace ovx_engine::test_reference

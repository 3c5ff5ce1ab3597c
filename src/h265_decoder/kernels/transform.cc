#include "h265_decoder/kernels/transform.h"

#include <algorithm>

#include "h265_common/transform_tables.h"

namespace ovx_h265d {
namespace {

int16_t Clip16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// The N-point inverse DCT by even-odd decomposition: the even coefficients form the N/2-point transform
// of the first half, the odd ones add to the first half and subtract from the mirrored second half. Exact
// integer arithmetic, so the result equals the plain matrix product.
template <int N>
void InverseDct(const int32_t* in, int nonzero, int32_t* out) {
  if constexpr (N == 4) {
    const int32_t e0 = 64 * (in[0] + in[2]);
    const int32_t e1 = 64 * (in[0] - in[2]);
    const int32_t o0 = 83 * in[1] + 36 * in[3];
    const int32_t o1 = 36 * in[1] - 83 * in[3];
    out[0] = e0 + o0;
    out[1] = e1 + o1;
    out[2] = e1 - o1;
    out[3] = e0 - o0;
  } else {
    int32_t even_in[N / 2];
    int32_t even[N / 2];
    for (int j = 0; j < N / 2; ++j) even_in[j] = in[2 * j];
    InverseDct<N / 2>(even_in, (nonzero + 1) / 2, even);
    constexpr int kStep = 32 / N;
    for (int n = 0; n < N / 2; ++n) {
      int32_t odd = 0;
      for (int k = 1; k < nonzero; k += 2) odd += ovx_h265::kTransMatrix[k * kStep][n] * in[k];
      out[n] = even[n] + odd;
      out[N - 1 - n] = even[n] - odd;
    }
  }
}

// One-dimensional inverse transform of `n` inputs spaced `in_step` apart into outputs spaced `out_step`
// apart, with rounding shift `shift`. Only inputs below `nonzero` can be non-zero.
void Inverse1d(const int16_t* in, int in_step, int16_t* out, int out_step, int n, int shift, bool dst, int nonzero) {
  const int round = 1 << (shift - 1);
  int32_t x[32] = {};
  int32_t y[32];
  for (int k = 0; k < nonzero; ++k) x[k] = in[k * in_step];
  if (dst) {
    for (int i = 0; i < 4; ++i) {
      y[i] = 0;
      for (int k = 0; k < nonzero; ++k) y[i] += ovx_h265::kDstMatrix[k][i] * x[k];
    }
  } else {
    switch (n) {
      case 4:
        InverseDct<4>(x, nonzero, y);
        break;
      case 8:
        InverseDct<8>(x, nonzero, y);
        break;
      case 16:
        InverseDct<16>(x, nonzero, y);
        break;
      default:
        InverseDct<32>(x, nonzero, y);
        break;
    }
  }
  for (int i = 0; i < n; ++i) out[i * out_step] = Clip16((int64_t{y[i]} + round) >> shift);
}

}  // namespace

void InverseTransform(int16_t* coeffs, int log2_size, bool dst, int max_x, int max_y) {
  const int n = 1 << log2_size;
  if (!dst && max_x == 0 && max_y == 0) {
    // Only the DC coefficient: both stages give one value for every sample.
    const int16_t column = Clip16((int64_t{64} * coeffs[0] + 64) >> 7);
    const int16_t value = Clip16((int64_t{64} * column + 2048) >> 12);
    std::fill(coeffs, coeffs + n * n, value);
    return;
  }
  int16_t tmp[32 * 32];
  // First stage down each column (7-bit shift, 16-bit intermediate), then along each row (20 - BitDepth).
  for (int x = 0; x < n; ++x) {
    if (x > max_x) {
      for (int y = 0; y < n; ++y) tmp[y * n + x] = 0;
      continue;
    }
    Inverse1d(coeffs + x, n, tmp + x, n, n, 7, dst, max_y + 1);
  }
  for (int y = 0; y < n; ++y) Inverse1d(tmp + y * n, 1, coeffs + y * n, 1, n, 12, dst, max_x + 1);
}

void AddResidual(uint8_t* dst, int stride, const int16_t* residual, int log2_size) {
  const int n = 1 << log2_size;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x)
      dst[y * stride + x] = static_cast<uint8_t>(std::clamp(dst[y * stride + x] + residual[y * n + x], 0, 255));
  }
}

}  // namespace ovx_h265d

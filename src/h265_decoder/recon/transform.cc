/*
 * Turns coefficient levels into residuals and adds them to predicted samples, with rounding shifts
 * fixed for 8-bit video. A block's one int16_t buffer is rewritten at each step: scaling, then
 * either the inverse transform or transform skip, then the addition, which needs the prediction
 * already in the destination.
 */
#include "h265_decoder/recon/transform.h"

#include <algorithm>

#include "h265_common/qp_tables.h"
#include "h265_common/transform_tables.h"

namespace ovx_h265d {
namespace {

int16_t Clip16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// One-dimensional inverse transform of `n` inputs spaced `in_step` apart into outputs spaced `out_step`
// apart, with rounding shift `shift`. Only inputs below `nonzero` can be non-zero.
void Inverse1d(const int16_t* in, int in_step, int16_t* out, int out_step, int n, int shift, bool dst, int nonzero) {
  // Smaller DCTs take their basis from the 32-point matrix by skipping rows: for n = 8 the step is
  // 4, so input k = 3 uses the first 8 entries of row 12.
  const int row_step = 32 / n;
  const int round = 1 << (shift - 1);
  for (int i = 0; i < n; ++i) {
    int64_t sum = 0;
    if (dst) {
      for (int k = 0; k < nonzero; ++k) sum += ovx_h265::kDstMatrix[k][i] * in[k * in_step];
    } else {
      for (int k = 0; k < nonzero; ++k) sum += ovx_h265::kTransMatrix[k * row_step][i] * in[k * in_step];
    }
    out[i * out_step] = Clip16((sum + round) >> shift);
  }
}

}  // namespace

void Dequantize(int16_t* coeffs, int log2_size, int qp, const uint8_t* factors) {
  const int n = 1 << log2_size;
  // With a 4x4 block, qp 28 and flat factors, the scale is 64 << 4 = 1024 and the shift 5, so
  // level 3 becomes (3 * 16 * 1024 + 16) >> 5 = 1536.
  const int shift = 8 + log2_size - 5;  // bdShift = BitDepth + Log2(nTbS) + 10 - log2TransformRange
  const int64_t scale = int64_t{ovx_h265::kLevelScale[qp % 6]} << (qp / 6);
  const int64_t round = int64_t{1} << (shift - 1);
  for (int i = 0; i < n * n; ++i) {
    if (coeffs[i] == 0) continue;
    const int64_t m = factors ? factors[i] : 16;
    coeffs[i] = Clip16((coeffs[i] * m * scale + round) >> shift);
  }
}

void InverseTransform(int16_t* coeffs, int log2_size, bool dst, int max_x, int max_y) {
  const int n = 1 << log2_size;
  // Inverse1d rereads its inputs for each output, so neither pass can write over its own source;
  // the size limits n to 32.
  int16_t tmp[32 * 32];
  // First stage down each column (7-bit shift, 16-bit intermediate), then along each row (20 - BitDepth).
  for (int x = 0; x < n; ++x) {
    if (x > max_x) {
      for (int y = 0; y < n; ++y) tmp[y * n + x] = 0;
      continue;
    }
    Inverse1d(coeffs + x, n, tmp + x, n, n, 7, dst, max_y + 1);
  }
  // All n rows are needed, since the column pass spreads coefficients down the whole column, but
  // columns past max_x are still zero.
  for (int y = 0; y < n; ++y) Inverse1d(tmp + y * n, 1, coeffs + y * n, 1, n, 12, dst, max_x + 1);
}

void InverseTransformSkip(int16_t* coeffs, int log2_size) {
  const int n = 1 << log2_size;
  const int ts_shift = 5 + log2_size;
  // For 4x4 the shift is 7, so a coefficient of 100 gives (12800 + 2048) >> 12 = 3.
  for (int i = 0; i < n * n; ++i) coeffs[i] = Clip16(((int64_t{coeffs[i]} << ts_shift) + (1 << 11)) >> 12);
}

void AddResidual(uint8_t* dst, int stride, const int16_t* residual, int log2_size) {
  const int n = 1 << log2_size;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      dst[y * stride + x] = static_cast<uint8_t>(std::clamp(dst[y * stride + x] + residual[y * n + x], 0, 255));
}

}  // namespace ovx_h265d

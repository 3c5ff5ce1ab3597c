// Portable forms of the spare kernels. Where the vector forms work in wrapping 16-bit lanes, so do these,
// step by step, so that every input gives the same result.
#include <algorithm>
#include <cstdlib>

#include "h265_encoder/spare/spare_kernels.h"

namespace ovx_h265e {

namespace {

int16_t Wrap16(int32_t v) { return static_cast<int16_t>(v); }

// One 1-D H.264 inverse core transform of four values, every step wrapping in 16 bits.
void InverseCore4(const int16_t in[4], int16_t out[4]) {
  const int16_t e = Wrap16(in[0] + in[2]), f = Wrap16(in[0] - in[2]);
  const int16_t g = Wrap16((in[1] >> 1) - in[3]), h = Wrap16(in[1] + (in[3] >> 1));
  out[0] = Wrap16(e + h);
  out[1] = Wrap16(f + g);
  out[2] = Wrap16(f - g);
  out[3] = Wrap16(e - h);
}

// The 4x4 residual of 16 coefficients: rows, then columns, then (x + 32) >> 6 in 16 bits.
void InverseCore4x4(const int16_t* coeffs, int16_t residual[4][4]) {
  int16_t rows[4][4];
  for (int r = 0; r < 4; ++r) InverseCore4(coeffs + 4 * r, rows[r]);
  for (int x = 0; x < 4; ++x) {
    const int16_t column[4] = {rows[0][x], rows[1][x], rows[2][x], rows[3][x]};
    int16_t out[4];
    InverseCore4(column, out);
    for (int y = 0; y < 4; ++y) residual[y][x] = static_cast<int16_t>(Wrap16(out[y] + 32) >> 6);
  }
}

// pred + residual, saturated to 16 bits and then clipped to a sample: the clip alone gives the same.
void AddBlock4x4(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, ptrdiff_t pred_stride,
                 const int16_t residual[4][4]) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      dst[y * dst_stride + x] = static_cast<uint8_t>(std::clamp(pred[y * pred_stride + x] + residual[y][x], 0, 255));
}

// The multiplier-table quantiser of one value: |c| + b saturated at 65535, the high half of the product
// with m, the sign of c (zero counts as positive).
int16_t QuantLevel(int16_t c, uint16_t bias, uint16_t mf) {
  const uint32_t a = static_cast<uint32_t>(std::abs(static_cast<int32_t>(c)));
  const uint32_t t = std::min<uint32_t>(a + bias, 65535);
  const uint32_t q = (t * mf) >> 16;
  return Wrap16(c < 0 ? -static_cast<int32_t>(q) : static_cast<int32_t>(q));
}

// The 2x2 Hadamard transform of the four DC coefficients, quantised.
void QuantDcLevels(const int16_t* coeffs, int32_t bias, int32_t mf, int16_t levels[4]) {
  const int32_t a = coeffs[0], b = coeffs[16], c = coeffs[32], d = coeffs[48];
  const int16_t t[4] = {Wrap16(a + b + c + d), Wrap16((a + c) - (b + d)), Wrap16((a - c) + (b - d)),
                        Wrap16((a - c) - (b - d))};
  for (int i = 0; i < 4; ++i) levels[i] = QuantLevel(t[i], static_cast<uint16_t>(bias), static_cast<uint16_t>(mf));
}

uint32_t Nonzero(const int16_t levels[4]) {
  return static_cast<uint32_t>(std::count_if(levels, levels + 4, [](int16_t v) { return v != 0; }));
}

template <int kCount>
void CoeffMul(int16_t* coeffs, const uint16_t* table) {
  for (int i = 0; i < kCount; ++i) coeffs[i] = Wrap16(coeffs[i] * static_cast<int16_t>(table[i % 8]));
}

}  // namespace

void AddIdct4x4_C(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, ptrdiff_t pred_stride,
                  const int16_t* coeffs) {
  int16_t residual[4][4];
  InverseCore4x4(coeffs, residual);
  AddBlock4x4(dst, dst_stride, pred, pred_stride, residual);
}

void AddIdct4x4InPlace_C(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* coeffs) {
  AddIdct4x4_C(dst, dst_stride, dst, dst_stride, coeffs);
}

void AddIdct8x8_C(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, ptrdiff_t pred_stride,
                  const int16_t* coeffs) {
  for (int k = 0; k < 4; ++k) {
    const ptrdiff_t x = 4 * (k & 1), y = 4 * (k >> 1);
    AddIdct4x4_C(dst + y * dst_stride + x, dst_stride, pred + y * pred_stride + x, pred_stride, coeffs + 16 * k);
  }
}

uint32_t QuantDc2x2_C(int16_t* coeffs, int32_t bias, int32_t mf, int16_t* out1, int16_t* out2) {
  int16_t levels[4];
  QuantDcLevels(coeffs, bias, mf, levels);
  for (int i = 0; i < 4; ++i) {
    out1[i] = out2[i] = levels[i];
    coeffs[16 * i] = 0;
  }
  return Nonzero(levels);
}

uint32_t QuantDcCount2x2_C(const int16_t* coeffs, int32_t bias, int32_t mf) {
  int16_t levels[4];
  QuantDcLevels(coeffs, bias, mf, levels);
  return Nonzero(levels);
}

void CoeffMul4x4_C(int16_t* coeffs, const uint16_t* table) { CoeffMul<16>(coeffs, table); }
void CoeffMul8x8_C(int16_t* coeffs, const uint16_t* table) { CoeffMul<64>(coeffs, table); }

// H * X * H^T with H of rows (1, 1, 1, 1), (1, 1, -1, -1), (1, -1, -1, 1), (1, -1, 1, -1). Sums and products
// modulo 2^16 do not depend on their order, so the whole sum is taken first and wrapped once.
void DcHadamard4x4_C(int16_t* coeffs, int32_t m) {
  constexpr int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = Wrap16(coeffs[i] * static_cast<int16_t>(m));
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      int32_t sum = 0;
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) sum += kH[i][k] * x[4 * k + l] * kH[j][l];
      coeffs[4 * i + j] = Wrap16(sum);
    }
  }
}

void DequantShift_C(const int16_t* levels, int16_t* coeffs, int32_t count, int32_t scale, int32_t shift) {
  for (int32_t i = 0; i < count; ++i)
    coeffs[i] = static_cast<int16_t>(std::clamp((levels[i] * scale + (1 << (shift - 1))) >> shift, -32768, 32767));
}

// |c| is taken as an unsigned 16-bit value (|-32768| = 32768); a difference of 32768 or more, which only
// -32768 with a zero offset gives, is not positive as a signed value and clears the coefficient.
template <int kStep>
void DenoiseDctC(int16_t* coeffs, uint32_t* sums, const uint16_t* offsets, int32_t count) {
  const int32_t n = count / kStep * kStep;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = coeffs[i];
    const uint32_t a = static_cast<uint32_t>(std::abs(c));
    sums[i] += a;
    const uint32_t d = a > offsets[i] ? a - offsets[i] : 0;
    const int16_t kept = d > 0 && d < 32768 ? static_cast<int16_t>(d) : int16_t{0};
    coeffs[i] = Wrap16(c < 0 ? -kept : kept);
  }
}
template void DenoiseDctC<8>(int16_t*, uint32_t*, const uint16_t*, int32_t);
template void DenoiseDctC<16>(int16_t*, uint32_t*, const uint16_t*, int32_t);

template <int W, int H>
void AddResidualRectC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, const int16_t* residual,
                      ptrdiff_t pred_stride, ptrdiff_t residual_stride) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      dst[y * dst_stride + x] =
          static_cast<uint8_t>(std::clamp(pred[y * pred_stride + x] + residual[y * residual_stride + x], 0, 255));
}
template void AddResidualRectC<4, 8>(uint8_t*, ptrdiff_t, const uint8_t*, const int16_t*, ptrdiff_t, ptrdiff_t);
template void AddResidualRectC<8, 16>(uint8_t*, ptrdiff_t, const uint8_t*, const int16_t*, ptrdiff_t, ptrdiff_t);
template void AddResidualRectC<16, 32>(uint8_t*, ptrdiff_t, const uint8_t*, const int16_t*, ptrdiff_t, ptrdiff_t);
template void AddResidualRectC<32, 64>(uint8_t*, ptrdiff_t, const uint8_t*, const int16_t*, ptrdiff_t, ptrdiff_t);

template <int H>
void PixelAvgWeight16C(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                       ptrdiff_t b_stride, int32_t weight) {
  const int w0 = static_cast<int8_t>(weight & 0xFF),
            w1 = static_cast<int8_t>((64u - static_cast<uint32_t>(weight)) & 0xFF);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int p = a[y * a_stride + x], q = b[y * b_stride + x];
      int v;
      if (weight == 32) {
        v = (p + q + 1) >> 1;
      } else {
        const int t = std::clamp(p * w0 + q * w1, -32768, 32767);
        v = std::clamp((t + 32) >> 6, 0, 255);
      }
      dst[y * dst_stride + x] = static_cast<uint8_t>(v);
    }
  }
}
template void PixelAvgWeight16C<64>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);
template void PixelAvgWeight16C<12>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);

// ---- Three-mode intra costs with one DC value ------------------------------------------------------------

namespace {

// The vertical, horizontal and DC predictions of an N x N block, each measured against the source
// (stride 64): DC = (sum of the N samples above and the N to the left + N) / 2N.
template <int N, bool kEdgeArray, uint32_t (*kMetric)(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t)>
void IntraCostX3SingleC(const uint8_t* src, const uint8_t* edge, uint32_t res[3]) {
  int above[N], left[N], sum = 0;
  for (int i = 0; i < N; ++i) {
    above[i] = kEdgeArray ? edge[16 + i] : edge[i - 32];
    left[i] = kEdgeArray ? edge[14 - i] : edge[i * 32 - 1];
    sum += above[i] + left[i];
  }
  int log2_2n = 1;
  while ((1 << log2_2n) < 2 * N) ++log2_2n;
  const int dc = (sum + N) >> log2_2n;
  uint8_t pred[3][N * N];
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      pred[0][y * N + x] = static_cast<uint8_t>(above[x]);
      pred[1][y * N + x] = static_cast<uint8_t>(left[y]);
      pred[2][y * N + x] = static_cast<uint8_t>(dc);
    }
  for (int m = 0; m < 3; ++m) res[m] = kMetric(src, 64, pred[m], N);
}

}  // namespace

void IntraSadX316x16_C(const uint8_t* src, uint8_t* edge, uint32_t res[3]) {
  IntraCostX3SingleC<16, false, &SadC<16, 16>>(src, edge, res);
}
void IntraSadX34x4_C(const uint8_t* src, uint8_t* edge, uint32_t res[3]) {
  IntraCostX3SingleC<4, false, &SadC<4, 4>>(src, edge, res);
}
void IntraSadX3Edge8x8_C(const uint8_t* src, uint8_t* edge, uint32_t res[3]) {
  IntraCostX3SingleC<8, true, &SadC<8, 8>>(src, edge, res);
}
void IntraSatdX34x4_C(const uint8_t* src, uint8_t* edge, uint32_t res[3]) {
  IntraCostX3SingleC<4, false, &SatdC<4, 4>>(src, edge, res);
}
void IntraSatdX316x16_C(const uint8_t* src, uint8_t* edge, uint32_t res[3]) {
  IntraCostX3SingleC<16, false, &SatdC<16, 16>>(src, edge, res);
}

void IntraSatdX3Core4x4_C(const uint8_t* src, int16_t coeffs[16]) {
  for (int v = 0; v < 4; ++v) {
    for (int u = 0; u < 4; ++u) {
      int sum = 0;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) sum += kHadamard4[v][y] * kHadamard4[u][x] * src[y * 64 + x];
      coeffs[v * 4 + u] = static_cast<int16_t>(sum);
    }
  }
}

}  // namespace ovx_h265e

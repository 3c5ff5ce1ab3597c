#include "h265_encoder/primitives/mode_kernels.h"
#include "h265_encoder/primitives/simd_mode_kernels.h"

#include <algorithm>
#include <cstdlib>

namespace ovx_h265e {
namespace {

constexpr uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

void Core4(int16_t& a, int16_t& b, int16_t& c, int16_t& d) {
  const int s03 = a + d, d03 = a - d, s12 = b + c, d12 = b - c;
  a = static_cast<int16_t>(s03 + s12);
  b = static_cast<int16_t>(2 * d03 + d12);
  c = static_cast<int16_t>(s03 - s12);
  d = static_cast<int16_t>(d03 - 2 * d12);
}

int16_t Quantise(int c, uint16_t mf, uint16_t bias) {
  const int level = static_cast<int>((static_cast<uint32_t>(std::abs(c) + bias) * mf) >> 16);
  return static_cast<int16_t>(c < 0 ? -level : level);
}

// |c| as an unsigned 16-bit value, plus the bias with unsigned saturation, times the multiplier, high
// half; the sign of c (a zero coefficient gets +q).
int16_t QuantiseSaturated(int c, uint16_t mf, uint16_t bias) {
  const uint32_t t = std::min<uint32_t>(static_cast<uint32_t>(c < 0 ? -c : c) + bias, 65535);
  const uint32_t q = (t * mf) >> 16;
  return static_cast<int16_t>(c < 0 ? -static_cast<int32_t>(q) : static_cast<int32_t>(q));
}

}  // namespace

Gradient8x8 GradientSums8x8(const uint8_t* p, ptrdiff_t stride) {
  Gradient8x8 g{};
  for (int y = 0; y < 8; ++y) {
    uint32_t& h = y < 4 ? g.h_top : g.h_bottom;
    for (int x = 1; x < 8; ++x) h += static_cast<uint32_t>(std::abs(p[y * stride + x] - p[y * stride + x - 1]));
    if (y == 0) continue;
    uint32_t& v = y < 4 ? g.v_top : g.v_bottom;
    for (int x = 0; x < 8; ++x) v += static_cast<uint32_t>(std::abs(p[y * stride + x] - p[(y - 1) * stride + x]));
  }
  return g;
}

namespace {

// Writes the sums to the LCU's gradient maps at the CU's first unit and gives the activity.
int64_t StoreGradient(CuRecord& cu, const Gradient8x8& g) {
  LcuAnalysis& lcu = *cu.lcu;
  const size_t z = cu.z;
  lcu.grad_vertical[z] = g.v_top;
  lcu.grad_vertical[z + 2] = g.v_bottom;
  lcu.grad_horizontal[z] = g.h_top;
  lcu.grad_horizontal[z + 1] = g.h_bottom;
  const uint32_t activity = std::min(g.h_top + g.h_bottom, g.v_top + g.v_bottom);
  for (size_t k = 0; k < 4; ++k) lcu.grad_activity[z + k] = activity;
  return static_cast<int64_t>(static_cast<int32_t>(activity));
}

}  // namespace

int64_t GradientActivity8x8_C(CuRecord& cu) {
  return StoreGradient(cu, GradientSums8x8(cu.pu[0].src[0], cu.src_stride[0]));
}

// The SSE2 row: the record stays in portable code, so that no vector object carries the standard library's
// container code; the sums come from the vector kernel.
int64_t sse2::GradientActivity8x8(CuRecord& cu) {
  return StoreGradient(cu, sse2::GradientSums8x8(cu.pu[0].src[0], cu.src_stride[0]));
}

void SubDct4x4_C(int16_t* c, const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred, ptrdiff_t pred_stride) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      c[y * 4 + x] = static_cast<int16_t>(src[y * src_stride + x] - pred[y * pred_stride + x]);
  for (int y = 0; y < 4; ++y) Core4(c[y * 4], c[y * 4 + 1], c[y * 4 + 2], c[y * 4 + 3]);
  for (int x = 0; x < 4; ++x) Core4(c[x], c[4 + x], c[8 + x], c[12 + x]);
}

void SubDct8x8_C(int16_t* c, const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred, ptrdiff_t pred_stride) {
  for (int q = 0; q < 4; ++q) {
    const int ox = (q & 1) * 4, oy = (q >> 1) * 4;
    SubDct4x4_C(c + 16 * q, src + oy * src_stride + ox, src_stride, pred + oy * pred_stride + ox, pred_stride);
  }
}

void SubDct16x16(int16_t* c, const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred) {
  for (int q = 0; q < 4; ++q) {
    const int ox = (q & 1) * 8, oy = (q >> 1) * 8;
    SubDct8x8_C(c + 64 * q, src + oy * src_stride + ox, src_stride, pred + oy * 16 + ox, 16);
  }
}

int32_t QuantMf4x4_C(int16_t* coeffs, const uint16_t* mf, const uint16_t* bias) {
  int32_t nonzero = 0;
  for (int p = 0; p < 16; ++p) {
    coeffs[p] = Quantise(coeffs[p], mf[p % 8], bias[p % 8]);
    nonzero |= coeffs[p] != 0;
  }
  return nonzero;
}

int32_t QuantMf8x8_C(int16_t* coeffs, const uint16_t* mf, const uint16_t* bias) {
  int32_t nonzero = 0;
  for (int p = 0; p < 64; ++p) {
    coeffs[p] = QuantiseSaturated(coeffs[p], mf[p % 8], bias[p % 8]);
    nonzero |= coeffs[p] != 0;
  }
  return nonzero;
}

int32_t QuantMfDc4x4_C(int16_t* coeffs, int32_t mf, int32_t bias) {
  int32_t nonzero = 0;
  for (int p = 0; p < 16; ++p) {
    coeffs[p] = QuantiseSaturated(coeffs[p], static_cast<uint16_t>(mf), static_cast<uint16_t>(bias));
    nonzero |= coeffs[p] != 0;
  }
  return nonzero;
}

uint32_t QuantMf4x4x4_C(int16_t coeffs[4][16], const uint16_t* mf, const uint16_t* bias, uint32_t* maxima) {
  uint32_t largest = 0;
  for (int b = 0; b < 4; ++b) {
    uint32_t m = 0;
    for (int p = 0; p < 16; ++p) {
      coeffs[b][p] = Quantise(coeffs[b][p], mf[p % 8], bias[p % 8]);
      m = std::max<uint32_t>(m, static_cast<uint32_t>(std::abs(coeffs[b][p])));
    }
    maxima[b] = m;
    largest = std::max(largest, m);
  }
  return largest;
}

uint32_t DcZeroCheck2x2_C(const int16_t* coeffs, int32_t bias2, int32_t mf2) {
  const int d0 = coeffs[0], d1 = coeffs[16], d2 = coeffs[32], d3 = coeffs[48];
  const int16_t sums[4] = {static_cast<int16_t>(d0 + d1 + d2 + d3), static_cast<int16_t>(d0 + d1 - d2 - d3),
                           static_cast<int16_t>(d0 - d1 + d2 - d3), static_cast<int16_t>(d0 - d1 - d2 + d3)};
  if (mf2 <= 0) return 1;
  const int16_t t = static_cast<int16_t>(65535 / mf2 - bias2);
  for (int16_t s : sums)
    if (std::abs(static_cast<int>(s)) > t) return 1;
  return 0;
}

int32_t Zigzag4x4_C(int16_t* out, const int16_t* in) {
  int32_t n = 0;
  for (int k = 0; k < 16; ++k) n += (out[k] = in[kZigzag4x4[k]]) != 0;
  return n;
}

uint32_t ZigzagAc4x4_C(int16_t* out, const int16_t* in) {
  uint32_t n = 0;
  for (int k = 0; k < 15; ++k) n += (out[k] = in[kZigzag4x4[k + 1]]) != 0;
  out[15] = 0;
  return n;
}

uint32_t DecimateScore4x4_C(const int16_t* levels) {
  static constexpr uint32_t kRunScore[6] = {3, 2, 2, 1, 1, 1};
  int last = 15;
  while (last >= 0 && levels[last] == 0) --last;
  uint32_t score = 0;
  while (last >= 0) {
    int run = 0;
    int k = last - 1;
    while (k >= 0 && levels[k] == 0) ++run, --k;
    score += run < 6 ? kRunScore[run] : 0;
    last = k;
  }
  return score;
}

}  // namespace ovx_h265e

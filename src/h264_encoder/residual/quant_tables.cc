#include "h264_encoder/residual/quant_tables.h"

#include <cmath>

#include "h264_common/quant_tables.h"
#include "h264_encoder/encoder_context.h"

namespace ovx_h264e {
namespace {

using ovx_h264::kNormAdjust4x4;
using ovx_h264::kNormAdjust8x8;
using ovx_h264::NormAdjust4x4Class;
using ovx_h264::NormAdjust8x8Class;

// Forward multipliers (2^15 scale) matching the classes above.
constexpr int kQuantMf4x4[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                   {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
constexpr int kQuantMf8x8[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};

// The kernels compute ((|c| + bias) * mf) >> 16, so the 2^(15 + qp/6) scale becomes a 16-bit multiplier,
// rounded to nearest when it is shifted down.
uint16_t Multiplier(int mf15, int qp, int extra_shift) {
  const int shift = qp / 6 + extra_shift - 1;  // 15 + qp/6 + extra - 16
  const int v = shift > 0 ? (mf15 + (1 << (shift - 1))) >> shift : mf15 << -shift;
  return static_cast<uint16_t>(v < 1 ? 1 : (v > 65535 ? 65535 : v));
}
uint16_t Bias(uint16_t mf, int numerator) {
  // A fraction numerator/64 of the step 2^16 / mf, in coefficient units, at most half a step.
  const uint32_t b = (static_cast<uint32_t>(numerator) * 1024 + mf / 2u) / mf;
  const uint32_t half = 32768u / mf;
  return static_cast<uint16_t>(b < half ? b : half);
}

// Cost of zero motion by QP, entry 0 of each QP's vector-cost table.
constexpr uint8_t kZeroMvCost[52] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1, 1, 1,
                                     1,  1,  2,  2,  2,  3,  3,  3,  4,  4,  4,  5,  6,  6,  7,  8, 9, 10,
                                     11, 13, 14, 17, 18, 21, 23, 26, 29, 32, 37, 41, 46, 52, 58, 65};

// The table that QP q shares with the other QPs of its lambda.
int MvCostTableIndex(int q) {
  if (q <= 15) return 0;
  if (q <= 19) return 1;
  if (q <= 22) return 2;
  if (q <= 25) return 3;
  if (q == 26) return 4;
  if (q <= 28) return 5;
  return q - 23;
}

}  // namespace

void InitQuantTables(Encoder& enc) {
  for (int r = 0; r < 6; ++r) {
    for (int u = 0; u < 4; ++u)
      for (int v = 0; v < 4; ++v) enc.dequant4[r][4 * u + v] = 16 * kNormAdjust4x4[r][NormAdjust4x4Class(u, v)];
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) enc.dequant8[r][8 * u + v] = 16 * kNormAdjust8x8[r][NormAdjust8x8Class(u, v)];
  }
  for (int qp = 0; qp < 52; ++qp) {
    for (int u = 0; u < 4; ++u) {
      for (int v = 0; v < 4; ++v) {
        const uint16_t mf = Multiplier(kQuantMf4x4[qp % 6][NormAdjust4x4Class(u, v)], qp, 0);
        enc.mf4[qp][4 * u + v] = mf;
        enc.bias4[qp][0][4 * u + v] = Bias(mf, 21);
        enc.bias4[qp][1][4 * u + v] = Bias(mf, 11);
      }
    }
    for (int u = 0; u < 8; ++u) {
      for (int v = 0; v < 8; ++v) {
        // The 8x8 forward transform carries twice the gain of the 4x4 one per direction pair.
        const uint16_t mf = Multiplier(kQuantMf8x8[qp % 6][NormAdjust8x8Class(u, v)], qp, 1);
        enc.mf8[qp][8 * u + v] = mf;
        enc.bias8[qp][0][8 * u + v] = Bias(mf, 21);
        enc.bias8[qp][1][8 * u + v] = Bias(mf, 11);
      }
    }
  }
  for (int qp = 51; qp >= 0; --qp) {
    int16_t* centre = enc.mv_cost_tables + static_cast<size_t>(MvCostTableIndex(qp)) * (2 * kMvCostTableRange + 1) +
                      kMvCostTableRange;
    const int lambda = Lambda(qp);
    centre[0] = kZeroMvCost[qp];
    enc.dsp.BuildMvCostTable(centre, lambda, static_cast<float>(lambda) * 1.718f + 0.5f);
    enc.mv_cost[qp] = centre;
  }
}

namespace {

struct LambdaTable {
  int l[52];
  LambdaTable() {
    for (int q = 0; q < 52; ++q) {
      const int v = static_cast<int>(std::lround(std::pow(2.0, (q - 12) / 6.0)));
      l[q] = v < 1 ? 1 : v;
    }
  }
};

}  // namespace

int Lambda(int qp) {
  static const LambdaTable table;
  return table.l[qp];
}

}  // namespace ovx_h264e

namespace ovx_h264e {
namespace {

struct SkipThresholds {
  int32_t t[52];
  SkipThresholds() {
    for (int q = 0; q < 52; ++q) t[q] = static_cast<int32_t>(std::floor(256.0 * 0.9 * std::pow(2.0, (q - 12) / 3.0)));
  }
};

}  // namespace

int32_t SkipThreshold(int qp) {
  static const SkipThresholds table;
  return table.t[qp];
}

}  // namespace ovx_h264e

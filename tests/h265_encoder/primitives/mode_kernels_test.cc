// The portable kernels of the mode decisions on small hand-made blocks.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "h265_encoder/primitives/mode_kernels.h"

namespace ovx_h265e {
namespace {

// Expected values here are small enough to work out by hand, so a failure points at the arithmetic
// of one kernel. The gradient test goes through a CU record that points to its LCU, where the
// kernel leaves its sums, and then calls the summing step directly. The skip-probe tests run
// difference, transform, quantisation, scan and scoring separately, each on its own input.
TEST(GradientActivity8x8, StripesFillTheMaps) {
  LcuAnalysis lcu{};
  std::vector<uint8_t> src(64 * 64, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) src[size_t(y * 64 + x)] = (x & 1) ? 255 : 0;
  lcu.src[0] = src.data();
  CuRecord cu;
  cu.lcu = &lcu;
  cu.z = 12;
  cu.pu[0].src[0] = src.data() + ZscanToLumaOffset[12];
  EXPECT_EQ(GradientActivity8x8_C(cu), 0);  // vertical stripes: no vertical gradient
  // Each half of the block has 4 rows of 7 neighbour differences of 255, so 7140; unit 12 takes
  // the top half, 13 the bottom.
  EXPECT_EQ(lcu.grad_horizontal[12], 4u * 7 * 255);
  EXPECT_EQ(lcu.grad_horizontal[13], 4u * 7 * 255);
  EXPECT_EQ(lcu.grad_vertical[12], 0u);
  for (int k = 12; k < 16; ++k) EXPECT_EQ(lcu.grad_activity[size_t(k)], 0u);

  // A horizontal edge between rows 3 and 4 counts in the bottom half.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src[size_t(y * 64 + x)] = y < 4 ? 10 : 30;
  const Gradient8x8 g = GradientSums8x8(src.data(), 64);
  EXPECT_EQ(g.v_top, 0u);
  EXPECT_EQ(g.v_bottom, 8u * 20);
  EXPECT_EQ(g.h_top + g.h_bottom, 0u);
}

TEST(SkipProbeKernels, TransformQuantiseScan) {
  std::array<uint8_t, 64> src{}, pred{};
  src.fill(5);
  pred.fill(4);
  int16_t c[64];
  SubDct4x4_C(c, src.data(), 8, pred.data(), 8);
  EXPECT_EQ(c[0], 16);
  for (int k = 1; k < 16; ++k) EXPECT_EQ(c[k], 0);
  src[1] = 9;  // a single difference spreads over every frequency of its block
  SubDct8x8_C(c, src.data(), 8, pred.data(), 8);
  // The DC is the plain sum of differences: 15 * 1 + 5 = 20.
  EXPECT_EQ(c[0], 20);
  EXPECT_EQ(c[16], 16);  // the other quadrants keep the flat difference

  int16_t q[16] = {-5};
  const uint16_t mf[8] = {26214, 26214, 26214, 26214, 26214, 26214, 26214, 26214};
  const uint16_t bias[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  // The magnitude is quantised and the sign put back: (5 + 1) * 26214 >> 16 = 2, stored in place
  // as -2.
  EXPECT_EQ(QuantMf4x4_C(q, mf, bias), 1);
  EXPECT_EQ(q[0], -2);
  int16_t four[4][16] = {};
  four[2][7] = 40;
  uint32_t maxima[4];
  // (40 + 1) * 26214 >> 16 = 16, and the return value is the largest of the four maxima.
  EXPECT_EQ(QuantMf4x4x4_C(four, mf, bias, maxima), 16u);
  EXPECT_EQ(maxima[0], 0u);
  EXPECT_EQ(maxima[2], 16u);

  int16_t in[16], out[16];
  for (int k = 0; k < 16; ++k) in[k] = static_cast<int16_t>(k + 1);
  Zigzag4x4_C(out, in);
  EXPECT_EQ(out[2], 5);
  EXPECT_EQ(out[3], 9);
  // The AC form starts at the second scan position, so the levels move down one place and the last
  // is zero.
  ZigzagAc4x4_C(out, in);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[14], 16);
  EXPECT_EQ(out[15], 0);

  int16_t dc[64] = {};
  dc[0] = dc[16] = dc[32] = dc[48] = 3;
  EXPECT_EQ(DcZeroCheck2x2_C(dc, 0, 13107), 1u);  // 12 > 65535 / 13107 = 5
  // The sum is now 4, which does not exceed 5.
  dc[0] = dc[16] = dc[32] = dc[48] = 1;
  EXPECT_EQ(DcZeroCheck2x2_C(dc, 0, 13107), 0u);
}

TEST(SkipProbeKernels, DecimateScore) {
  struct Case {
    std::array<int16_t, 16> levels;
    uint32_t score;
  };
  // A level of 1 scores by the zeros just before it: none gives 3, two give 2, three give 1, six
  // give 0.
  const Case cases[] = {
      {{}, 0}, {{1}, 3}, {{0, 0, 0, 0, 0, 0, 1}, 0}, {{1, 1}, 6}, {{0, 0, 1, 0, 0, 0, 1}, 2 + 1},
  };
  for (const Case& c : cases) EXPECT_EQ(DecimateScore4x4_C(c.levels.data()), c.score);
}

}  // namespace
}  // namespace ovx_h265e

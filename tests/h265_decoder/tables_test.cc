/*
 * Checks the shared transform, scan and intra angle tables mostly by their mathematical
 * properties, so that a wrong entry can show up without a second copy of the table, and pins some
 * entries to fixed values for sign and order.
 */
#include <gtest/gtest.h>

#include "h265_common/intra_tables.h"
#include "h265_common/scan_tables.h"
#include "h265_common/transform_tables.h"

namespace ovx_h265 {
namespace {

// The rows of the 32-point matrix are nearly orthogonal with norm 64 * 64 * 32: a wrong entry breaks it.
TEST(TablesTest, TransformRowsAreNearlyOrthogonal) {
  for (int a = 0; a < 32; ++a) {
    for (int b = 0; b < 32; ++b) {
      int64_t dot = 0;
      for (int n = 0; n < 32; ++n) dot += kTransMatrix[a][n] * kTransMatrix[b][n];
      if (a == b) {
        // Integer rounding leaves small errors: a row's squared length may be off by 0.3 percent,
        // about 393, and the product of two different rows by up to 400.
        EXPECT_NEAR(static_cast<double>(dot), 131072.0, 131072.0 * 0.003) << a;
      } else {
        EXPECT_LE(std::abs(dot), 400) << a << " " << b;
      }
    }
  }
  // The odd rows' first half and the folding of signs, as the standard prints them.
  const int16_t row1[16] = {90, 90, 88, 85, 82, 78, 73, 67, 61, 54, 46, 38, 31, 22, 13, 4};
  const int16_t row3[8] = {90, 82, 67, 46, 22, -4, -31, -54};
  for (int n = 0; n < 16; ++n) EXPECT_EQ(kTransMatrix[1][n], row1[n]) << n;
  for (int n = 0; n < 8; ++n) EXPECT_EQ(kTransMatrix[3][n], row3[n]) << n;
  EXPECT_EQ(kTransMatrix[1][0], 90);
  // Odd rows are antisymmetric, so the last entry is the first one negated.
  EXPECT_EQ(kTransMatrix[1][31], -90);
  EXPECT_EQ(kTransMatrix[16][1], -64);
  EXPECT_EQ(kTransMatrix[8][0], 83);
  EXPECT_EQ(kTransMatrix[8][2], -36);
}

TEST(TablesTest, ScansVisitEveryPositionInTheStandardsOrder) {
  // Each diagonal runs from its lower left end upwards: x 0, y 1 comes before x 1, y 0.
  const ScanPos first[6] = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {1, 1}, {2, 0}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(kScan4x4[kScanDiagonal][i].x, first[i].x) << i;
    EXPECT_EQ(kScan4x4[kScanDiagonal][i].y, first[i].y) << i;
  }
  EXPECT_EQ(kScan4x4[kScanDiagonal][15].x, 3);
  EXPECT_EQ(kScan4x4[kScanDiagonal][15].y, 3);
  EXPECT_EQ(kScan4x4[kScanHorizontal][5].x, 1);
  EXPECT_EQ(kScan4x4[kScanHorizontal][5].y, 1);
  EXPECT_EQ(kScan4x4[kScanVertical][1].x, 0);
  EXPECT_EQ(kScan4x4[kScanVertical][1].y, 1);
  for (int s = 0; s < 3; ++s) {
    bool seen[64] = {};
    for (const ScanPos& p : kScan8x8[s]) seen[p.y * 8 + p.x] = true;
    for (bool b : seen) EXPECT_TRUE(b);
  }
}

TEST(TablesTest, IntraAnglesMirrorAroundTheDiagonal) {
  // Mode 18 is its own mirror, and 2 pairs with 34.
  for (int mode = 2; mode <= 34; ++mode) EXPECT_EQ(kIntraPredAngle[mode], kIntraPredAngle[36 - mode]) << mode;
  // invAngle = Round(256 * 32 / intraPredAngle) for the negative angles.
  for (int mode = 11; mode <= 25; ++mode) {
    // Keeps a zero angle out of the division. An angle of -2 gives -4096; the tolerance of 0.5
    // allows for rounding.
    if (kIntraPredAngle[mode] != 0) {
      EXPECT_NEAR(InvAngle(mode), 8192.0 / kIntraPredAngle[mode], 0.5) << mode;
    }
  }
}

}  // namespace
}  // namespace ovx_h265

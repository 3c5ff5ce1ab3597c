// The SAO decision of one LCU from crafted statistics.
#include <gtest/gtest.h>

#include "h265_encoder/filter/sao.h"

namespace ovx_h265e {
namespace {

struct Fixture {
  SaoPicture pic{320, 5};
  SaoRowState rs;
  RdCabacState current, temporary, working;
  SaoEstimator est{&current, &temporary, &working};
  Fixture(double lambda) {
    pic.lcu_cols = 5, pic.lcu_rows = 4, pic.width = 320, pic.height = 256;
    pic.luma_on = pic.chroma_on = true;
    pic.lambda = lambda;
    current.ctx.fill(0);
  }
  SaoLcuDecision Decide(int col, int row, bool not_all_skip = true) {
    rs.current = SaoLcuDecision{};
    SaoLcuInput in;
    in.col = col, in.row = row, in.not_all_skip = not_all_skip;
    SaoDecideLcu(pic, rs, in, est);
    return rs.current;
  }
};

TEST(SaoDecision, EmptyStatisticsStayOff) {
  Fixture f(10.0);
  const SaoLcuDecision d = f.Decide(2, 2);
  EXPECT_EQ(d.param.iTypeIdx[0], kSaoOff);
  EXPECT_EQ(d.param.iTypeIdx[1], kSaoOff);
}

TEST(SaoDecision, FirstEstimatesAreRoundedAndSignLimited) {
  // Category 1 of E0: n 2, s 6 -> 3; category 3: n 2, s -6 -> -3; category 2: s -7 would be negative
  // and is 0.
  Fixture f(1e-6);
  auto& y = f.rs.stats[0];
  y.iCount[0][1] = 2, y.iSum[0][1] = 6;
  y.iCount[0][2] = 2, y.iSum[0][2] = -7;
  y.iCount[0][3] = 2, y.iSum[0][3] = -6;
  const SaoLcuDecision d = f.Decide(0, 0);
  EXPECT_EQ(d.param.iTypeIdx[0], 0);
  EXPECT_EQ(d.param.iOffset[0][0], 3);
  EXPECT_EQ(d.param.iOffset[0][1], 0);
  EXPECT_EQ(d.param.iOffset[0][2], -3);
  EXPECT_EQ(d.param.iOffset[0][3], 0);
  EXPECT_EQ(d.param.iBandPos[0], 0);
  EXPECT_EQ(d.bMergeLeft + d.bMergeUp, 0);
}

TEST(SaoDecision, BandWindowAndClippedOffsets) {
  Fixture f(1e-6);
  auto& y = f.rs.stats[0];
  // Band 9 wants +7 (clipped from +20) and band 12 -2: only the window from band 9 holds both.
  y.iCount[4][10] = 10, y.iSum[4][10] = 200;
  y.iCount[4][13] = 10, y.iSum[4][13] = -20;
  const SaoLcuDecision d = f.Decide(1, 1);
  EXPECT_EQ(d.param.iTypeIdx[0], kSaoBand);
  EXPECT_EQ(d.param.iBandPos[0], 9);
  EXPECT_EQ(d.param.iOffset[0][0], 7);
  EXPECT_EQ(d.param.iOffset[0][3], -2);
}

TEST(SaoDecision, MergesWithTheLeftLcuWhenItsParametersFitAndNeverInColumnZero) {
  Fixture f(50.0);
  auto& y = f.rs.stats[0];
  y.iCount[4][10] = 100, y.iSum[4][10] = 500;  // band 9 wants +5
  SaoLcuParam left;
  left.iTypeIdx = {kSaoBand, kSaoOff, kSaoOff};
  left.iBandPos[0] = 9;
  left.iOffset[0] = {5, 0, 0, 0};
  f.rs.left = left;
  SaoLcuDecision d = f.Decide(2, 0);
  EXPECT_EQ(d.bMergeLeft, 1);
  EXPECT_EQ(d.param.iTypeIdx[0], kSaoBand);
  EXPECT_EQ(d.param.iOffset[0][0], 5);
  d = f.Decide(0, 0);
  EXPECT_EQ(d.bMergeLeft, 0);
  // An LCU coded entirely as skip evaluates no merge.
  d = f.Decide(2, 0, false);
  EXPECT_EQ(d.bMergeLeft + d.bMergeUp, 0);
}

}  // namespace
}  // namespace ovx_h265e

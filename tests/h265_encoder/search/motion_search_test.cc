// Motion searches over a textured reference: the source is the reference moved by a known vector.
#include "h265_encoder/search/motion_search.h"

#include <gtest/gtest.h>

#include "search_fixture.h"

namespace ovx_h265e::test {
namespace {

struct SearchFixture : LcuFixture {
  RefPicture ref0{256, 192, 1}, ref1{256, 192, 9};
  PuSearchState st;
  SearchFixture() : LcuFixture(256, 192, 1, 1) {
    refs.count = {2, 0};
    refs.list[0][0] = ref0.View(4);
    refs.list[0][1] = ref1.View(2);
    refs.ref_index_map = {0, 1};
    refs.current_poc = 8;
    for (auto& q : lcu.qp) q = 30;
    st.motion_lambda = 4 << 16;
  }
  CuRecord& Pu16(int z = 0) {
    CuRecord& cu = Cu(2, z, PartMode::k2Nx2N);
    SetPuSearchKernels(cu, 0, st);
    return cu;
  }
};

TEST(MvdCost, BitsTimesLambda) {
  EXPECT_EQ((1u + 1u) * 3u, MvdCost(0, 0, 3 << 16, 0, 0));
  EXPECT_EQ((5u + 3u) * 2u, MvdCost(4, -8, 2 << 16, 6, -7));
  // The product wraps at 32 bits before the shift.
  EXPECT_EQ(0x4000u, MvdCost(0, 0, 0x10000000u, -4096, 4095));  // 52 * 2^28 leaves 0x40000000
}

TEST(MotionSearchPu, DiamondFindsAShift) {
  SearchFixture f;
  f.SourceFrom(f.ref0, 3, -2);
  CuRecord& cu = f.Pu16();
  f.st.method = kSearchSmallDiamond;
  MotionSearchPu(cu, 0, f.st, {0, 0}, 0, 0, 16);
  EXPECT_EQ((AmvpVector{12, -8}), f.st.result);
  EXPECT_EQ(0u, f.st.result_cost);
}

// Scrolled content: the one-dimensional scan finds a vertical move far beyond the diamond's reach.
TEST(MotionSearchPu, AxisScanFindsAScroll) {
  SearchFixture f;
  f.SourceFrom(f.ref0, 0, 40);
  CuRecord& cu = f.Pu16();
  f.st.method = kSearchOneDimensional;
  MotionSearchPu(cu, 0, f.st, {0, 0}, 0, 0, 16);
  EXPECT_EQ((AmvpVector{0, 160}), f.st.result);
  EXPECT_EQ(0u, f.st.result_cost);
}

// Motion both ways: the scans reach only one axis; their refinement finds the vector near the predictor
// (16x16 and 8x8 PUs, where the 8x8 scan's best is a false match far outside the window), near a
// neighbour's vector, or near the lookahead's vector (too far from every other start, and further from the
// predictor than the search range).
TEST(MotionSearchPu, AxisScanThenFindsMotionBothWays) {
  struct Case {
    int dx, dy;
    PuMotion neighbour;              // of the unit left of the CU
    std::array<int16_t, 2> ahead{};  // the lookahead's vector (half resolution)
    int depth;
  };
  const Case cases[] = {
      {3, 2, {}, {}, 2},           {-5, 7, {}, {}, 3},          {13, -11, L0Motion(0, 4, 4 * 12, -4 * 10), {}, 2},
      {-14, 12, {}, {-28, 24}, 2}, {21, -19, {}, {42, -38}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    SearchFixture f;
    f.refs.count = {1, 0};
    f.SourceFrom(f.ref0, c.dx, c.dy);
    f.lcu.left.available.fill(1);
    f.lcu.left.pred_mode.fill(static_cast<uint8_t>(c.neighbour.refIdx[0] >= 0 ? PredMode::kInter : PredMode::kIntra));
    f.lcu.left.motion.fill(c.neighbour);
    std::array<int16_t, 2> ahead[16 * 12] = {};
    uint8_t markers[16 * 12] = {};
    CuRecord& cu = f.Cu(c.depth, 0, PartMode::k2Nx2N);
    ahead[(cu.pel_y >> 4) * 16 + (cu.pel_x >> 4)] = c.ahead;
    f.st.lookahead_mv = ahead, f.st.lookahead_marker = markers, f.st.blocks_per_row = 16;
    SearchInterPu(cu, 0, f.st);
    EXPECT_EQ(0, cu.motion[0].refIdx[0]);
    EXPECT_EQ((MotionVector{static_cast<int16_t>(4 * c.dx), static_cast<int16_t>(4 * c.dy)}), cu.motion[0].mv[0]);
  }
}

// Starts beyond the vector limits (a neighbour's and the lookahead's vector, whose blocks would begin a row
// above the reference plane's border) are neither costed nor read; the search still finds the motion near
// the other predictor.
TEST(MotionSearchPu, FarStartsAreNotRead) {
  SearchFixture f;
  f.refs.count = {1, 0};
  f.SourceFrom(f.ref0, 3, 2);
  f.lcu.left.available.fill(1);
  f.lcu.left.pred_mode.fill(static_cast<uint8_t>(PredMode::kInter));
  f.lcu.left.motion.fill(L0Motion(0, 4, 0, -4 * (64 + kRefBorder + 1)));
  std::array<int16_t, 2> ahead[16 * 12] = {};
  uint8_t markers[16 * 12] = {};
  CuRecord& cu = f.Pu16();
  ahead[(cu.pel_y >> 4) * 16 + (cu.pel_x >> 4)] = {0, -2 * (64 + kRefBorder + 1)};
  f.st.lookahead_mv = ahead, f.st.lookahead_marker = markers, f.st.blocks_per_row = 16;
  SearchInterPu(cu, 0, f.st);
  EXPECT_EQ((MotionVector{12, 8}), cu.motion[0].mv[0]);
}

// The scan's early stop follows a costed vector: a start already under the PU's threshold (350 for
// 16x16) still lets the zero vector, the scan's first, be costed and win.
TEST(MotionSearchPu, AxisScanCostsItsFirstVectorBeforeStopping) {
  SearchFixture f;
  PaddedPlane& luma = f.ref0.plane[0];
  for (int y = 32; y < 112; ++y)
    for (int x = 32; x < 128; ++x) luma.At(x, y) = 100;
  // A faint checkerboard under the PU: five samples to the right it is off by one everywhere it overlaps.
  for (int y = 64; y < 80; ++y)
    for (int x = 64; x < 80; ++x) luma.At(x, y) = static_cast<uint8_t>(100 + ((x + y) & 1));
  f.SourceFrom(f.ref0, 0, 0);
  CuRecord& cu = f.Pu16();
  f.st.method = kSearchOneDimensional;
  MotionSearchPu(cu, 0, f.st, {4 * 5, 0}, 0, 0, 16);
  EXPECT_EQ((AmvpVector{0, 0}), f.st.result);
  EXPECT_EQ(0u, f.st.result_cost);
}

// A predictor far outside the allowed border is neither costed nor read (the reference plane ends 80
// samples beyond the picture); the search still runs from the nearest allowed position.
TEST(MotionSearchPu, PredictorBeyondTheBorderIsNotRead) {
  SearchFixture f;
  f.SourceFrom(f.ref0, 1, 1);
  CuRecord& cu = f.Pu16();
  f.st.method = kSearchSmallDiamond;
  MotionSearchPu(cu, 0, f.st, {4 * 3000, -4 * 3000}, 0, 0, 16);
  const LcuAnalysis& l = f.lcu;
  EXPECT_LE(f.st.result.x, l.mv_max_x[0] + 3);
  EXPECT_GE(f.st.result.y, l.mv_min_y[0] - 3);
}

TEST(MotionSearchRef0, CommitsTheFoundMotion) {
  SearchFixture f;
  f.SourceFrom(f.ref0, 4, 4);  // a point of the expanding diamond
  CuRecord& cu = f.Pu16();
  // A stored and a lookahead vector far outside the border are skipped, not read.
  cu.motion[0].mv[0] = {-30000, 30000};
  std::array<int16_t, 2> lookahead[16 * 12] = {};
  uint8_t markers[16 * 12] = {};
  const int block = (cu.pel_y >> 4) * 16 + (cu.pel_x >> 4);
  lookahead[block][0] = 9000, lookahead[block][1] = -9000;
  f.st.lookahead_mv = lookahead, f.st.lookahead_marker = markers, f.st.blocks_per_row = 16;
  MotionSearchRef0(cu, 0, f.st);
  EXPECT_EQ((AmvpVector{16, 16}), f.st.result);
  EXPECT_EQ(0, cu.motion[0].refIdx[0]);
  EXPECT_EQ(-1, cu.motion[0].refIdx[1]);
  EXPECT_EQ(4, cu.motion[0].ref_pic[0]);
  EXPECT_EQ((MotionVector{16, 16}), cu.motion[0].mv[0]);
  EXPECT_EQ(16 - f.st.mvp.x, cu.mvd[0][0].x);
  EXPECT_EQ(16 - f.st.mvp.y, cu.mvd[0][0].y);
  EXPECT_EQ(f.st.result_cost, cu.pu_cost[0]);
  EXPECT_EQ(&cu, f.lcu.best[2]);
}

// From a zero predictor with nothing else to start from, motion both ways between the diamond's points is
// reached through the descent that follows it.
TEST(MotionSearchRef0, ReachesMotionBothWaysBetweenTheDiamondsPoints) {
  const int cases[][2] = {{3, 2}, {5, -3}, {7, 6}, {-3, 5}, {6, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c[0] << "," << c[1]);
    SearchFixture f;
    f.SourceFrom(f.ref0, c[0], c[1]);
    CuRecord& cu = f.Pu16();
    MotionSearchRef0(cu, 0, f.st);
    EXPECT_EQ((AmvpVector{4 * c[0], 4 * c[1]}), f.st.result);
  }
}

// The content sits in the second reference; with the reference limit in a non-GPB picture only the first
// one is searched.
TEST(SearchInterPu, PicksTheMatchingReferenceWithinTheLimit) {
  SearchFixture f;
  f.SourceFrom(f.ref1, 0, 16);
  CuRecord& cu = f.Pu16();
  SearchInterPu(cu, 0, f.st);
  EXPECT_EQ(1, cu.motion[0].refIdx[0]);
  EXPECT_EQ(2, cu.motion[0].ref_pic[0]);
  EXPECT_EQ((MotionVector{0, 64}), cu.motion[0].mv[0]);

  f.refs.ref_limit = true;
  CuRecord& limited = f.Pu16();
  SearchInterPu(limited, 0, f.st);
  EXPECT_EQ(0, limited.motion[0].refIdx[0]);
}

}  // namespace
}  // namespace ovx_h265e::test

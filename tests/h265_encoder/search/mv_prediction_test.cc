// Merge and vector-predictor lists built from hand-made neighbourhoods, and the vector-difference bits.
#include "h265_encoder/search/mv_prediction.h"

#include <gtest/gtest.h>

#include "search_fixture.h"

namespace ovx_h265e::test {
namespace {

TEST(MvdBits, ExpGolombLengthsInAndBeyondTheTable) {
  struct Case {
    int32_t v;
    uint32_t bits;
  };
  for (const Case& c :
       {Case{0, 1}, {1, 3}, {-1, 3}, {2, 5}, {-3, 5}, {4095, 25}, {-4096, 27}, {4096, 27}, {-5000, 27}, {100000, 35}}) {
    EXPECT_EQ(c.bits, MvdBits(c.v)) << c.v;
    EXPECT_EQ(c.bits, MvdBitsIbc(c.v)) << c.v;
    EXPECT_EQ((c.bits + 1) / 2, MvdBitLength(c.v)) << c.v;
  }
  EXPECT_EQ(1u, MvdBitLength(0));
  EXPECT_EQ(3u, MvdBitLength(3));
}

TEST(MvScaleFactor, UnscaledAndHalfDistance) {
  EXPECT_EQ(4096, MvScaleFactor(8, 4, 8, 4));
  EXPECT_EQ(128, MvScaleFactor(8, 6, 8, 4));
  EXPECT_EQ(4096, MvScaleFactor(8, 6, 8, 8));  // same picture on both sides
}

bool Same(const PuMotion& a, const PuMotion& b) {
  return a.refIdx == b.refIdx && a.ref_pic == b.ref_pic && a.mv == b.mv;
}

// A1 = B1 = B0: B1 goes as a copy of A1, and B0 as a copy of the available B1 although B1 was not taken;
// B2 comes next. Comparing B0 with a taken B1 only would list A1 twice and shift every later index.
TEST(BuildMergeList, PrunesB0AgainstAnAvailableB1) {
  Neighbourhood n;
  const PuMotion m = L0Motion(0, 6, 12, -8), other = L0Motion(1, 4, -4, 20);
  n.SetA1(m), n.SetB1(m), n.SetB0(m), n.SetB2(other);
  CuRecord& cu = n.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
  PuMotion cands[kMaxMergeCandidates];
  int count = 0;
  BuildMergeList(cu, 0, cands, count);
  ASSERT_EQ(2, count);
  EXPECT_TRUE(Same(m, cands[0]));
  EXPECT_TRUE(Same(other, cands[1]));

  n.lcu.is_static = true;
  BuildMergeList(cu, 0, cands, count);
  ASSERT_EQ(4, count);
  EXPECT_TRUE(Same(m, cands[0]));
  EXPECT_TRUE(Same(other, cands[1]));
  EXPECT_TRUE(Same(L0Motion(0, 6, 0, 0), cands[2]));
  EXPECT_TRUE(Same(L0Motion(1, 4, 0, 0), cands[3]));
}

TEST(BuildMergeList, ZeroCandidatesWalkTheReferences) {
  Neighbourhood n;
  n.lcu.is_static = true;
  CuRecord& cu = n.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
  PuMotion cands[kMaxMergeCandidates];
  int count = 0;
  BuildMergeList(cu, 0, cands, count);
  ASSERT_EQ(4, count);
  const int expected_ref[4] = {0, 1, 0, 0};
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(Same(L0Motion(expected_ref[i], expected_ref[i] == 1 ? 4 : 6, 0, 0), cands[i]));
}

// PU 1 of an Nx2N CU: its A1 lies in PU 0. The merge list never takes it (not even stale map data at
// that unit); the predictor list reads PU 0 from the CU record.
TEST(BuildLists, SecondPuOfAVerticalSplit) {
  Neighbourhood n;
  const PuMotion stale = L0Motion(0, 6, 40, 40), pu0 = L0Motion(0, 6, -12, 4);
  n.SetHere(4, 44, stale);
  CuRecord& cu = n.Cu(2, Neighbourhood::kCuZ, PartMode::kNx2N);
  cu.motion[0] = pu0;
  PuMotion cands[kMaxMergeCandidates];
  int count = 0;
  BuildMergeList(cu, 1, cands, count);
  for (int i = 0; i < count; ++i) EXPECT_FALSE(Same(stale, cands[i]) || Same(pu0, cands[i])) << i;

  AmvpList amvp;
  BuildAmvpList(cu, 1, amvp, 0, 0);
  EXPECT_EQ((AmvpVector{-12, 4}), amvp.mvp[0]);
  EXPECT_EQ((AmvpVector{0, 0}), amvp.mvp[1]);
}

TEST(BuildAmvpList, EqualSidesGiveOnePredictorAndZero) {
  Neighbourhood n;
  const PuMotion m = L0Motion(0, 6, 20, -36);
  n.SetA1(m), n.SetB1(m);
  CuRecord& cu = n.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
  AmvpList amvp;
  BuildAmvpList(cu, 0, amvp, 0, 0);
  EXPECT_EQ((AmvpVector{20, -36}), amvp.mvp[0]);
  EXPECT_EQ((AmvpVector{0, 0}), amvp.mvp[1]);
}

// A neighbour pointing at another temporal reference is scaled by the picture distances; a vector into the
// picture being coded and a temporal one never stand in for each other.
TEST(BuildAmvpList, ScalesAcrossTemporalReferencesOnly) {
  Neighbourhood n;
  n.refs.count[0] = 3;
  n.refs.list[0][2].poc = 8;  // the current picture, for block vectors
  n.SetA1(L0Motion(1, 4, 64, -32));
  n.SetB1(L0Motion(2, 8, -64, 0));
  CuRecord& cu = n.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
  AmvpList amvp;
  BuildAmvpList(cu, 0, amvp, 0, 0);  // target POC 6: half the neighbour's distance
  EXPECT_EQ((AmvpVector{32, -16}), amvp.mvp[0]);
  EXPECT_EQ((AmvpVector{0, 0}), amvp.mvp[1]);

  BuildAmvpList(cu, 0, amvp, 0, 2);  // a block vector: only B1 serves
  EXPECT_EQ((AmvpVector{-64, 0}), amvp.mvp[0]);
  EXPECT_EQ((AmvpVector{0, 0}), amvp.mvp[1]);
}

// Block-vector predictors among neighbours with fractional vectors into other pictures: only a neighbour's
// block vector serves (whole samples, as a decoder would derive it), the others give nothing, not even
// scaled; with none the predictors are zero.
TEST(BuildAmvpList, BlockVectorPredictorsBesideFractionalNeighbours) {
  struct Case {
    bool bv_at_b2;
    AmvpVector first;
  };
  for (const Case c : {Case{true, {-128, -64}}, Case{false, {0, 0}}}) {
    SCOPED_TRACE(c.bv_at_b2);
    Neighbourhood n;
    n.refs.count[0] = 3;
    n.refs.list[0][2].poc = 8;  // the current picture
    n.SetA1(L0Motion(0, 6, 13, -7));
    n.SetA0(L0Motion(1, 4, -5, 22));
    n.SetB1(L0Motion(0, 6, 3, 1));
    n.SetB0(L0Motion(1, 4, 9, -2));
    n.SetB2(c.bv_at_b2 ? L0Motion(2, 8, -128, -64) : L0Motion(0, 6, -1, 5));
    CuRecord& cu = n.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
    AmvpList amvp;
    BuildAmvpList(cu, 0, amvp, 0, 2);
    EXPECT_EQ(c.first, amvp.mvp[0]);
    EXPECT_EQ((AmvpVector{0, 0}), amvp.mvp[1]);
    // The temporal list is not disturbed by the block vector: A1 as it is.
    BuildAmvpList(cu, 0, amvp, 0, 0);
    EXPECT_EQ((AmvpVector{13, -7}), amvp.mvp[0]);
    EXPECT_EQ((AmvpVector{3, 1}), amvp.mvp[1]);
  }
}

}  // namespace
}  // namespace ovx_h265e::test

// Merge decisions of inter CUs and the QP-indexed tables they read.
#include "h265_encoder/analysis/merge_skip.h"

#include "h265_encoder/analysis/inter_cu.h"

#include <gtest/gtest.h>

#include "search_fixture.h"

namespace ovx_h265e::test {
namespace {

TEST(MergeTables, BandsAndClampedIndexes) {
  EXPECT_EQ(3700, MergeSadThreshold(2, 30));
  EXPECT_EQ(kNoThreshold, MergeSadThreshold(0, 19));
  EXPECT_EQ(kNoThreshold, MergeSadThreshold(0, 41));
  EXPECT_EQ(kNoThreshold, MergeSadThreshold(3, -5));  // outside the table: clamped, never read beyond it
  EXPECT_EQ(kNoThreshold, MergeSadThreshold(3, 60));
  EXPECT_EQ(1000, SkipProbeCostThreshold(2, 20));
  EXPECT_EQ(2100, SkipProbeCostThreshold(0, 20));
  EXPECT_EQ((std::array<uint16_t, 8>{26214, 16132, 26214, 16132, 16132, 10486, 16132, 10486}), ProbeQuantMf(0));
  EXPECT_EQ((std::array<uint16_t, 8>{13107, 8066, 13107, 8066, 8066, 5243, 8066, 5243}), ProbeQuantMf(6));
  EXPECT_EQ(ProbeQuantMf(0), ProbeQuantMf(-2));
  EXPECT_EQ((std::array<uint16_t, 8>{149, 240, 149, 240, 240, 383, 240, 383}), ProbeQuantBias(51));
  EXPECT_EQ(ProbeQuantBias(51), ProbeQuantBias(53));
  EXPECT_EQ(1u, InterMergeIndexBits(1, 2));
  EXPECT_EQ(3u, InterMergeIndexBits(3, 4));
  EXPECT_EQ(3u, InterMergeIndexBits(2, 4));
}

struct MergeFixture : Neighbourhood {
  RefPicture ref0{256, 192, 1};
  MergeFixture() {
    refs.count = {2, 0};
    refs.list[0][0] = ref0.View(6);
    refs.list[0][1] = ref0.View(4);
    refs.list[0][2].poc = 8;
    lcu.motion_lambda = 4 << 16;
    for (auto& q : lcu.qp) q = 30;
  }
};

// The candidate that predicts the source wins; a block-vector candidate is never tried in an inter picture.
TEST(CheckInterMergeQuality4, TakesTheCandidateThatPredictsTheSource) {
  MergeFixture f;
  f.SourceFrom(f.ref0, 3, -2);
  f.SetA1(L0Motion(2, 8, 12, -8));  // a block vector with the right shape: skipped
  f.SetB1(L0Motion(0, 6, 12, -8));
  f.SetB2(L0Motion(1, 4, 40, 4));
  CuRecord& cu = f.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
  // The candidate predicts the source exactly: the probe finds nothing worth coding, so the CU is skipped.
  EXPECT_EQ(1, CheckInterMergeQuality4(cu, 0, 1));
  EXPECT_EQ(1, cu.merge_flag[0]);
  EXPECT_EQ(1, cu.merge_idx[0]);
  EXPECT_EQ((MotionVector{12, -8}), cu.motion[0].mv[0]);
  EXPECT_EQ(6, cu.motion[0].ref_pic[0]);
  EXPECT_EQ(-1, cu.motion[0].ref_pic[1]);
  EXPECT_EQ((std::array<int8_t, 2>{-1, -1}), cu.mvp_idx[0]);
  EXPECT_EQ((4u << 16) * 1u >> 16, cu.pu_cost[0]);  // SATD 0 plus one index bin

  // A PU that already costs less keeps its motion.
  CuRecord& cheap = f.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
  cheap.pu_cost[0] = 2;
  EXPECT_EQ(0, CheckInterMergeQuality4(cheap, 0, 1));
  EXPECT_EQ(0, cheap.merge_flag[0]);
}

// In a static LCU the first valid zero-vector candidate ends the loop and makes the CU a skip CU.
TEST(CheckInterMergeQuality4, StaticLcuStopsAtTheZeroVector) {
  MergeFixture f;
  f.lcu.is_static = true;
  f.SourceFrom(f.ref0, 0, 0);
  f.SetA1(L0Motion(0, 6, 40, 0));
  f.SetB1(L0Motion(1, 4, 0, 0));
  CuRecord& cu = f.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
  EXPECT_EQ(1, CheckInterMergeQuality4(cu, 0, 1));
  EXPECT_EQ(1, cu.skip);
  EXPECT_EQ(1, cu.merge_idx[0]);
  EXPECT_EQ(0u, cu.pu_cost[0]);
  EXPECT_EQ(&cu, f.lcu.best[2]);
  EXPECT_EQ(f.src[0][32 * 64], cu.pred[0][0]);  // the CU starts at row 32 of the LCU; zero vector
}

struct PooledFixture : MergeFixture {
  std::vector<CuRecord> pool = std::vector<CuRecord>(kCuPoolSize);
  PooledFixture() {
    lcu.pools[2] = pool.data();
    refs.ref_index_map = {0, 1};
  }
};

// A static LCU: the zero-vector merge is a skip of cost 0, its prediction becomes the reconstruction, and a
// second skip at the same depth does not replace the first.
TEST(CheckInterCuQuality4, StaticSkipRegistersOnce) {
  PooledFixture f;
  f.lcu.is_static = true;
  f.SourceFrom(f.ref0, 0, 0);
  EXPECT_EQ(1, CheckInterCuQuality4(f.lcu, 2, Neighbourhood::kCuZ));
  CuRecord* first = f.lcu.best[2];
  ASSERT_EQ(&f.pool[0], first);
  EXPECT_EQ(0u, first->rd_cost);
  EXPECT_EQ(1, first->skip);
  EXPECT_EQ(f.src[0][32 * 64 + 5], first->recon[0][5]);
  EXPECT_EQ(1, CheckInterCuQuality4(f.lcu, 2, Neighbourhood::kCuZ));
  EXPECT_EQ(first, f.lcu.best[2]);
}

// Scrolled content without neighbours: the merge candidates miss and the motion search finds the move.
TEST(CheckInterCuQuality4, SearchesWhenNoMergeFits) {
  PooledFixture f;
  f.SourceFrom(f.ref0, 0, 24);
  EXPECT_EQ(0, CheckInterCuQuality4(f.lcu, 2, Neighbourhood::kCuZ));
  const CuRecord* best = f.lcu.best[2];
  ASSERT_NE(nullptr, best);
  EXPECT_EQ(0, best->merge_flag[0]);
  EXPECT_EQ(0, best->skip);
  EXPECT_EQ((MotionVector{0, 96}), best->motion[0].mv[0]);
  EXPECT_EQ(best->pu_cost[0], best->rd_cost);
}

}  // namespace
}  // namespace ovx_h265e::test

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
  EXPECT_EQ(1, cu.mergeFlag[0]);
  EXPECT_EQ(1, cu.mergeIdx[0]);
  EXPECT_EQ((MotionVector{12, -8}), cu.motion[0].mv[0]);
  EXPECT_EQ(6, cu.motion[0].ref_pic[0]);
  EXPECT_EQ(-1, cu.motion[0].ref_pic[1]);
  EXPECT_EQ((std::array<int8_t, 2>{-1, -1}), cu.mvpIdx[0]);
  EXPECT_EQ((4u << 16) * 1u >> 16, cu.pu_cost[0]);  // SATD 0 plus one index bin

  // A PU that already costs less keeps its motion.
  CuRecord& cheap = f.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
  cheap.pu_cost[0] = 2;
  EXPECT_EQ(0, CheckInterMergeQuality4(cheap, 0, 1));
  EXPECT_EQ(0, cheap.mergeFlag[0]);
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
  EXPECT_EQ(1, cu.mergeIdx[0]);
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
  EXPECT_EQ(0, best->mergeFlag[0]);
  EXPECT_EQ(0, best->skip);
  EXPECT_EQ((MotionVector{0, 96}), best->motion[0].mv[0]);
  EXPECT_EQ(best->pu_cost[0], best->rd_cost);
}

struct FullLevelFixture : PooledFixture {
  RdStateRecord rd;
  FullLevelFixture() {
    facts.slice_type = SliceType::kP;
    lcu.rd_lambda = 40 << 16;
  }
  int Check() { return CheckInterCuQuality3(lcu, rd, 65536, 2, Neighbourhood::kCuZ); }
};

// Full level. A neighbour's motion that predicts the source exactly: the skip CU beats the coded CU, costs only
// its bits, and its reconstruction is the source.
TEST(CheckInterCuQuality3, ExactMergeEndsAsSkip) {
  FullLevelFixture f;
  f.SourceFrom(f.ref0, 4, -2);
  f.SetB1(L0Motion(0, 6, 16, -8));
  EXPECT_EQ(kInterCuEndedAsSkip, f.Check());
  const CuRecord* best = f.lcu.best[2];
  ASSERT_NE(nullptr, best);
  EXPECT_EQ(1, best->skip);
  EXPECT_EQ(1, best->mergeFlag[0]);
  EXPECT_EQ(0u, best->distortion);
  EXPECT_EQ(best->rd_cost, (f.lcu.rd_lambda * best->rate_bits + 0x8000) >> 16);
  EXPECT_EQ(0, best->cbf[0][0] | best->cbf[0][1] | best->cbf[0][2]);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(f.src[0][(32 + y) * 64 + x], best->recon[0][y * best->recon_stride[0] + x]) << x << "," << y;
}

// No neighbour fits a scrolled block: the search finds the move, the CU is coded and registered with its
// full cost; in a static LCU the zero-vector skip ends the CU at once.
TEST(CheckInterCuQuality3, SearchedMotionIsCodedAndStaticLcuSkips) {
  FullLevelFixture f;
  f.SourceFrom(f.ref0, 0, 24);
  EXPECT_EQ(kInterCuCoded, f.Check());
  const CuRecord* best = f.lcu.best[2];
  ASSERT_NE(nullptr, best);
  EXPECT_EQ(0, best->skip);
  EXPECT_EQ(0, best->mergeFlag[0]);
  EXPECT_EQ((MotionVector{0, 96}), best->motion[0].mv[0]);
  EXPECT_LT(best->rd_cost, kCostNotFound);

  FullLevelFixture s;
  s.lcu.is_static = true;
  s.SourceFrom(s.ref0, 0, 0);
  EXPECT_EQ(kInterCuEndedAsSkip, s.Check());
  ASSERT_NE(nullptr, s.lcu.best[2]);
  EXPECT_EQ(1, s.lcu.best[2]->skip);
  EXPECT_EQ(0u, s.lcu.best[2]->rd_cost);
}

// Intra pictures: merge candidates are block vectors into the picture being coded. One that points into the
// uncoded area is never tried; the valid one that copies the source exactly is stored and probes as a skip.
TEST(CheckMergeSkipQuality4, TakesTheValidBlockVectorAndProbesSkip) {
  MergeFixture f;
  f.refs.list[0][2] = f.ref0.View(8);  // the picture being coded, poc 8
  for (int c = 0; c < 3; ++c) {
    const int shift = c == 0 ? 0 : 1;
    f.lcu.ibc_rec_frame[c] = const_cast<uint8_t*>(f.ref0.plane[c].Origin()) +
                             (f.lcu.pel_y >> shift) * f.ref0.plane[c].stride + (f.lcu.pel_x >> shift);
    f.lcu.ibc_rec_stride[c] = f.ref0.plane[c].stride;
  }
  f.SourceFrom(f.ref0, -32, -8);
  f.SetA1(L0Motion(2, 8, 16 * 4, 0));        // overlaps the CU itself
  f.SetB1(L0Motion(2, 8, -32 * 4, -8 * 4));  // into the LCU to the left, coded
  CuRecord& cu = f.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
  EXPECT_EQ(1, CheckMergeSkipQuality4(cu, 0, 1));
  EXPECT_EQ(1, cu.mergeFlag[0]);
  EXPECT_EQ(1, cu.mergeIdx[0]);
  EXPECT_EQ((MotionVector{-128, -32}), cu.motion[0].mv[0]);
  EXPECT_EQ(8, cu.motion[0].ref_pic[0]);
  EXPECT_EQ(4u, cu.pu_cost[0]);  // SAD 0 plus one index bin

  // CheckMergePu stores the same candidate only where it beats the PU's cost.
  CuRecord& pu = f.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
  CheckMergePu(pu, 0);
  EXPECT_EQ(1, pu.mergeIdx[0]);
  EXPECT_EQ(4u, pu.pu_cost[0]);
  CuRecord& cheap = f.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
  cheap.pu_cost[0] = 3;
  CheckMergePu(cheap, 0);
  EXPECT_EQ(0, cheap.mergeFlag[0]);

  // At the full level the exact copy becomes the depth's best as a coded merge CU of its own whose
  // reconstruction is the source.
  std::vector<CuRecord> pool(kCuPoolSize);
  f.lcu.pools[2] = pool.data();
  f.lcu.best[2] = nullptr;
  RdStateRecord rd;
  f.lcu.rd_lambda = 40 << 16;
  CuRecord& full = f.Cu(2, Neighbourhood::kCuZ, PartMode::k2Nx2N);
  const int skip = CheckMergeSkipQuality3(full, 0, rd, 65536);
  const CuRecord* best = f.lcu.best[2];
  ASSERT_EQ(&pool[0], best);
  EXPECT_EQ(best->skip, skip);
  EXPECT_EQ(1, best->mergeIdx[0]);
  EXPECT_EQ(0u, best->distortion);
  EXPECT_EQ(4u, full.pu_cost[0]);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(f.src[0][(32 + y) * 64 + x], best->recon[0][y * best->recon_stride[0] + x]) << x << "," << y;
}

}  // namespace
}  // namespace ovx_h265e::test

// The fast coding tree of an inter LCU over a reference it repeats or scrolls.
#include "h265_encoder/analysis/inter_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "h265_encoder/analysis/inter_cu.h"
#include "h265_encoder/content/content_class.h"
#include "h265_encoder/records/rd_cabac_state.h"
#include "search_fixture.h"

namespace ovx_h265e::test {
namespace {

struct TreeFixture {
  int height;
  RefPicture ref{128, height, 4};
  InterRefLists refs;
  CodingCorePtr core = CreateCodingCore(128, height, 1);
  std::vector<uint8_t> source = std::vector<uint8_t>(128 * static_cast<size_t>(height) * 3 / 2);
  std::vector<uint8_t> recon = std::vector<uint8_t>(128 * static_cast<size_t>(height) * 3 / 2);

  // The source is the reference read `shift_y` rows further down.
  explicit TreeFixture(int shift_y, int pic_height = 64) : height(pic_height) {
    InitTablesOnce();
    CorePicture& pic = core->picture;
    pic.width = pic.src_width = 128;
    pic.height = pic.src_height = height;
    pic.i_picture = false;
    pic.eQualityLevel = 4;
    pic.lambda2 = 20 << 16;
    const size_t luma = 128 * static_cast<size_t>(height);
    uint8_t* planes[3] = {source.data(), source.data() + luma, source.data() + luma * 5 / 4};
    uint8_t* rec[3] = {recon.data(), recon.data() + luma, recon.data() + luma * 5 / 4};
    for (int c = 0; c < 3; ++c) {
      const int w = c ? 64 : 128, h = c ? height / 2 : height, sy = c ? shift_y / 2 : shift_y;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) planes[c][y * w + x] = ref.plane[c].At(x, y + sy);
      pic.src[c] = planes[c];
      pic.src_stride[c] = w;
      pic.recon[c] = {rec[c], w};
    }
    refs.count = {1, 0};
    refs.list[0][0] = ref.View(4);
    refs.ref_index_map = {0};
    refs.current_poc = 8;
    BeginCorePicture(*core);
  }
  CoreRowState& Lcu(int addr, bool is_static) {
    CoreRowState& row = *core->rows[0];
    LcuAddrInit(*core, row, addr);
    LcuAnalysisInit(*core, row);
    LcuAnalysis& lcu = row.lcu;
    lcu.ref_lists = &refs;
    lcu.is_static = is_static;
    lcu.motion_lambda = 4 << 16;
    for (auto& q : lcu.qp) q = 30;
    for (int z = 0; z < kLcuUnits; ++z) {
      const auto zi = static_cast<size_t>(z);
      const int x = lcu.pel_x + ZscanToPelX[zi], y = lcu.pel_y + ZscanToPelY[zi];
      lcu.mv_min_x[zi] = -4 * (x + 64), lcu.mv_max_x[zi] = 4 * (128 - x + 4);
      lcu.mv_min_y[zi] = -4 * (y + 64), lcu.mv_max_y[zi] = 4 * (height - y + 4);
    }
    return row;
  }
};

TEST(AnalyseInterCuQuality4, StaticLcuIsOneSkipCu) {
  TreeFixture f(0);
  CoreRowState& row = f.Lcu(0, true);
  AnalyseInterCuQuality4(*f.core, row, 0, 0, 0);
  for (int z = 0; z < kLcuUnits; ++z) {
    ASSERT_EQ(0, row.lcu.depth[static_cast<size_t>(z)]) << z;
    ASSERT_EQ(1, row.lcu.skip[static_cast<size_t>(z)]) << z;
  }
}

// A scrolled LCU: no 64x64 or 32x32 leaves, every unit inter with the scroll's vector (found once by the
// search, then merged), and the reconstruction equals the source.
TEST(AnalyseInterCuQuality4, ScrolledLcuFollowsTheScroll) {
  TreeFixture f(8);
  CoreRowState& row = f.Lcu(1, false);
  AnalyseInterCuQuality4(*f.core, row, 0, 0, 0);
  int merged = 0;
  for (int z = 0; z < kLcuUnits; ++z) {
    const auto zi = static_cast<size_t>(z);
    ASSERT_GE(row.lcu.depth[zi], 2) << z;
    ASSERT_EQ(static_cast<uint8_t>(PredMode::kInter), row.lcu.pred_mode[zi]) << z;
    ASSERT_EQ((MotionVector{0, 32}), row.lcu.motion[zi].mv[0]) << z;
    merged += row.lcu.merge_flag[zi];
  }
  EXPECT_GT(merged, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(row.src_y[static_cast<size_t>(y * 64 + x)], row.lcu.recon[0][y * 64 + x]);
}

// A reduced-analysis LCU is sixteen 16x16 CUs with no split decision; over a scroll they follow it.
TEST(AnalyseLcuReduced, SixteenCusFollowTheScroll) {
  TreeFixture f(8);
  CoreRowState& row = f.Lcu(1, false);
  row.lcu.reduced_analysis = true;
  AnalyseLcuReduced(*f.core, row);
  for (int z = 0; z < kLcuUnits; ++z) {
    const auto zi = static_cast<size_t>(z);
    ASSERT_EQ(2, row.lcu.depth[zi]) << z;
    ASSERT_EQ(static_cast<uint8_t>(PredMode::kInter), row.lcu.pred_mode[zi]) << z;
    ASSERT_EQ((MotionVector{0, 32}), row.lcu.motion[zi].mv[0]) << z;
  }
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(row.src_y[static_cast<size_t>(y * 64 + x)], row.lcu.recon[0][y * 64 + x]);
}

// A plain block of a reduced-analysis LCU (one skipped neighbour, and the lookahead found intra clearly
// cheaper there) keeps its merge skip only as a candidate beside the search and intra, on buffers of its
// own; elsewhere the skip is taken at once. Over a reference that the source repeats to within one level,
// the skip wins either way, and the reconstruction is the reference.
TEST(AnalyseLcuReduced, PlainBlockWeighsItsSkip) {
  for (const uint8_t marker : {uint8_t{0}, uint8_t{0x11}}) {
    SCOPED_TRACE(int{marker});
    TreeFixture f(0, 128);
    for (size_t i = 0; i < 128 * 128; ++i)
      f.source[i] = static_cast<uint8_t>(std::clamp(f.source[i] + static_cast<int>(i * 7 % 3) - 1, 0, 255));
    const std::vector<uint8_t> marks(8 * 8, marker);
    CorePicture& pic = f.core->picture;
    pic.lookahead_marker = marks.data();
    pic.lookahead_blocks_per_row = 8;
    CoreRowState& row = f.Lcu(3, false);
    LcuAnalysis& lcu = row.lcu;
    lcu.reduced_analysis = true;
    // Inter neighbours at the zero vector; only the units left of the first block row were skipped.
    for (NeighbourUnits* side : {&lcu.left, &lcu.above}) {
      side->available.fill(1);
      side->pred_mode.fill(static_cast<uint8_t>(PredMode::kInter));
      side->motion.fill(L0Motion(0, 4, 0, 0));
      side->skip.fill(0);
    }
    for (size_t i = 1; i <= 4; ++i) lcu.left.skip[i] = 1;
    AnalyseLcuReduced(*f.core, row);
    for (int z = 0; z < kLcuUnits; ++z) {
      const auto zi = static_cast<size_t>(z);
      ASSERT_EQ(2, lcu.depth[zi]) << z;
      ASSERT_EQ(static_cast<uint8_t>(PredMode::kInter), lcu.pred_mode[zi]) << z;
      ASSERT_EQ((MotionVector{0, 0}), lcu.motion[zi].mv[0]) << z;
      ASSERT_EQ(1, lcu.skip[zi]) << z;
    }
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        ASSERT_EQ(f.ref.plane[0].At(64 + x, 64 + y), lcu.recon[0][y * 64 + x]) << x << "," << y;
    for (int c = 1; c < 3; ++c)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(f.ref.plane[c].At(32 + x, 32 + y), lcu.recon[c][y * 32 + x]) << c;
  }
}

// Under rate control every LCU has lambdas of its own (its QP's); the intra candidates of both levels are
// priced with them, as the inter candidates they compete with are, not with the picture's. Chroma counts
// with the picture's chroma weight (here 0: the distortion is the luma SSD alone).
TEST(CheckIntraCu, PricesWithTheLambdasOfTheLcu) {
  TreeFixture f(8);
  CorePicture& pic = f.core->picture;
  pic.rd_lambda = 0, pic.motion_lambda = 0, pic.lambda2 = 0;
  pic.chroma_weight = 0;
  CoreRowState& row = f.Lcu(1, false);
  LcuAnalysis& lcu = row.lcu;
  lcu.rd_lambda = uint64_t{500} << 16;
  lcu.motion_lambda = 300u << 16;
  ASSERT_EQ(0, CheckIntraCuQuality3(*f.core, row, 2, PartMode::k2Nx2N, 0, false));
  const CuRecord* full = lcu.best[2];
  ASSERT_NE(nullptr, full);
  EXPECT_GT(full->rate_bits, 0u);
  EXPECT_EQ(RdCost(full->distortion, full->rate_bits, lcu.rd_lambda), full->rd_cost);
  uint32_t luma_ssd = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int d = row.src_y[static_cast<size_t>(y * 64 + x)] - full->recon[0][y * full->recon_stride[0] + x];
      luma_ssd += static_cast<uint32_t>(d * d);
    }
  EXPECT_EQ(luma_ssd, full->distortion);
  ASSERT_EQ(0, CheckIntraCuQuality4(*f.core, row, 3, PartMode::k2Nx2N, 0));
  const CuRecord* fast = lcu.best[3];
  ASSERT_NE(nullptr, fast);
  EXPECT_GE(fast->rd_cost, fast->distortion + 300u);  // at least one mode bit at the LCU's motion lambda
}

// In an intra-only (reduced-analysis) LCU the intra candidate competes with merge and motion costs: it is
// priced on its rough SATD plus 10 and its mode bits at the motion lambda, and coded only once it has won.
// A mid-grey first LCU is predicted exactly by planar, a most probable mode: 0 + 10 + 3.
TEST(CheckIntraCuQuality3, IntraOnlyLcuPricesThePredictionOnly) {
  TreeFixture f(0);
  std::fill(f.source.begin(), f.source.end(), uint8_t{128});
  CoreRowState& row = f.Lcu(0, false);
  LcuAnalysis& lcu = row.lcu;
  lcu.reduced_analysis = true;
  lcu.motion_lambda = 3u << 16;
  lcu.rd_lambda = uint64_t{100} << 16;
  ASSERT_EQ(0, CheckIntraCuQuality3(*f.core, row, 2, PartMode::k2Nx2N, 0, false));
  ASSERT_NE(nullptr, lcu.best[2]);
  EXPECT_EQ(13u, lcu.best[2]->rd_cost);
  EXPECT_EQ(0, lcu.best[2]->luma_dir[0]);
  FinaliseBestCu(*f.core, row, 2);
  EXPECT_EQ(2, lcu.depth[0]);
  EXPECT_EQ(static_cast<uint8_t>(PredMode::kIntra), lcu.pred_mode[0]);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(128, lcu.recon[0][y * 64 + x]);
  for (int c = 1; c < 3; ++c)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(128, lcu.recon[c][y * 32 + x]);
}

// Intra CUs of inter pictures may skip the luma transform once the screen statistics are known, whatever
// the picture's content class: up to 16x16, and at the full level not in intra-only LCUs.
TEST(CheckIntraCu, TransformSkipInInterPictures) {
  struct Case {
    int level;
    bool stats;
    bool intra_only;
    int depth;
    uint8_t expected;
  };
  for (const Case c : {Case{4, true, false, 2, 1}, Case{4, true, true, 3, 1}, Case{3, true, false, 3, 1},
                       Case{3, true, true, 2, 0}, Case{3, false, false, 2, 0}, Case{4, true, false, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.stats << " " << c.intra_only << " " << c.depth);
    TreeFixture f(8);
    CorePicture& pic = f.core->picture;
    pic.eQualityLevel = c.level;
    pic.bScreenStatsDone = c.stats;
    pic.iContentClass = 1;
    pic.facts.transform_skip_enabled = true;
    CoreRowState& row = f.Lcu(1, false);
    row.lcu.reduced_analysis = c.intra_only;
    if (c.level == 4)
      ASSERT_EQ(0, CheckIntraCuQuality4(*f.core, row, c.depth, PartMode::k2Nx2N, 0));
    else
      ASSERT_EQ(0, CheckIntraCuQuality3(*f.core, row, c.depth, PartMode::k2Nx2N, 0, false));
    ASSERT_NE(nullptr, row.lcu.best[c.depth]);
    EXPECT_EQ(c.expected, row.lcu.best[c.depth]->ts_flag[0]);
  }
}

// Luma transform skip in an inter CU goes by the content class of the block under it, which every LCU
// looks up afresh: the 16x16 class at the full level, the 8x8 class at the fast one. A screen LCU followed
// by a natural one must not lend the second its permission.
TEST(CheckInterCuQuality4, TransformSkipFollowsTheClassesOfItsOwnLcu) {
  for (const int level : {3, 4}) {
    SCOPED_TRACE(level);
    TreeFixture f(8);
    std::array<H265E_LCU_CLASS_INFO, 2> classes{};
    std::fill(std::begin(classes[0].aucClass16), std::end(classes[0].aucClass16), 2);
    std::fill(std::begin(classes[0].aucClass8), std::end(classes[0].aucClass8), 2);
    CorePicture& pic = f.core->picture;
    pic.lcu_class_info = classes.data();
    pic.facts.transform_skip_enabled = true;
    pic.iContentClass = 2;
    pic.eQualityLevel = level;
    for (const int addr : {0, 1}) {
      CoreRowState& row = f.Lcu(addr, false);
      ASSERT_GE(CheckInterCuQuality4(row.lcu, 2, 16), 0);
      EXPECT_EQ(addr == 0 ? 1 : 0, row.lcu.pools[2][0].ts_flag[0]) << addr;
      EXPECT_EQ(0, row.lcu.pools[2][0].ts_flag[1]) << addr;
    }
  }
}

// Under rate control the full level lowers by 4 the QP of a flat 16x16 block (class 3) whose right
// neighbour is flat too, or which ends the LCU's row of blocks; only in screen pictures, not in static LCUs
// nor at the fast level.
TEST(LcuAnalysisInit, FlatPairsTakeAFinerQpUnderRateControl) {
  H265E_LCU_CLASS_INFO classes[2] = {};
  // The top row of 16x16 blocks (z-order 0, 1, 4, 5) is flat; so is the first block of the second row
  // (z-order 2), whose right neighbour (3) is not.
  for (const int i : {0, 1, 4, 5, 2}) classes[0].aucClass16[i] = 3;
  struct Case {
    int level;
    bool is_static;
    bool lowered;
  };
  for (const Case c : {Case{3, false, true}, Case{3, true, false}, Case{4, false, false}}) {
    SCOPED_TRACE(c.level);
    TreeFixture f(0);
    CorePicture& pic = f.core->picture;
    pic.eQualityLevel = c.level;
    pic.rate_control = true;
    pic.iContentClass = 2;
    pic.lcu_class_info = classes;
    const int32_t lcu_class[2] = {c.is_static ? 3 : 0, 0};
    pic.piLcuClassMap = lcu_class;
    CoreRowState& row = *f.core->rows[0];
    LcuAddrInit(*f.core, row, 0);
    row.lcu.lcu_qp = 30;
    LcuAnalysisInit(*f.core, row);
    for (int z = 0; z < kLcuUnits; ++z) {
      const bool finer = c.lowered && (z == 0 || z == 16 || z == 64 || z == 80);
      ASSERT_EQ(finer ? 26 : 30, row.lcu.qp[static_cast<size_t>(z)]) << z;
    }
  }
}

}  // namespace
}  // namespace ovx_h265e::test

#include "h265_encoder/residual/residual_ops.h"

#include "h265_encoder/analysis/inter_residual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "h265_encoder/primitives/primitives.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

class ResidualOpsTest : public testing::Test {
 protected:
  void SetUp() override {
    static EncoderPrimitives primitives;
    PrimitivesInit(primitives, ovx_engine::DetectCpu());
  }
};

// The four quadrants of a 4x4 block set to (a, b, c, d), top-left, top-right, bottom-left, bottom-right.
std::array<uint8_t, 16> Quadrants(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  std::array<uint8_t, 16> block{};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) block[static_cast<size_t>(y * 4 + x)] = y < 2 ? (x < 2 ? a : b) : (x < 2 ? c : d);
  return block;
}

TEST_F(ResidualOpsTest, EdgeClassesOfTheBasicShapes) {
  struct Case {
    std::array<uint8_t, 16> block;
    uint32_t cls;
  };
  const Case cases[] = {
      {Quadrants(9, 9, 9, 9), 4},      // flat
      {Quadrants(255, 0, 255, 0), 0},  // left half bright: a horizontal gradient only
      {Quadrants(255, 255, 0, 0), 1},  // top half bright: a vertical gradient only
      {Quadrants(255, 0, 0, 0), 2},    // dH = dV
      {Quadrants(0, 0, 16, 0), 3},     // dH = 8, dV = -8
      {Quadrants(0, 255, 0, 0), 5},    // -1020 >> 3 is -128 against 127: not a diagonal
      {Quadrants(255, 0, 200, 0), 5},  // mostly horizontal
      {Quadrants(255, 200, 0, 0), 6},  // mostly vertical
      {Quadrants(4, 3, 4, 3), 0},      // dH = 8 >> 3 = 1, dV = 0
      {Quadrants(3, 4, 3, 4), 0},      // dH = -8 >> 3 = -1: a small negative gradient still counts
  };
  const bool vector = ovx_engine::DetectCpu().sse41;
  for (const Case& c : cases) {
    EXPECT_EQ(EdgeDirClass4x4_C(c.block.data(), 4), c.cls) << int(c.block[0]) << " " << int(c.block[3]);
    if (vector) {
      EXPECT_EQ(sse41::EdgeDirClass4x4(c.block.data(), 4), c.cls) << int(c.block[0]) << " " << int(c.block[3]);
    }
  }
}

// The vector form on noise, on blocks of the two extremes and on small differences around the rounding of
// the shifts, each block read from the end of a buffer of exactly its size at a stride wider than it.
TEST_F(ResidualOpsTest, EdgeClassVectorFormEqualsThePlainKernel) {
  if (!ovx_engine::DetectCpu().sse41) GTEST_SKIP() << "no SSE4.1 on this processor";
  constexpr ptrdiff_t kStride = 13;
  std::mt19937 rng(11);
  std::array<int, 7> seen{};
  for (int rep = 0; rep < 20000; ++rep) {
    std::vector<uint8_t> buffer(static_cast<size_t>(3 * kStride + 4));
    const int kind = rep % 3;
    const int base = static_cast<int>(rng() % 256);
    for (uint8_t& v : buffer) {
      const uint32_t r = rng();
      v = kind == 0   ? static_cast<uint8_t>(r)
          : kind == 1 ? (r & 1 ? 255 : 0)
                      : static_cast<uint8_t>(std::clamp(base + static_cast<int>(r % 5) - 2, 0, 255));
    }
    const uint32_t plain = EdgeDirClass4x4_C(buffer.data(), kStride);
    ASSERT_EQ(sse41::EdgeDirClass4x4(buffer.data(), kStride), plain) << "rep " << rep;
    ++seen[plain];
  }
  for (int cls = 0; cls < 7; ++cls) EXPECT_GT(seen[static_cast<size_t>(cls)], 0) << "class " << cls;
}

TEST_F(ResidualOpsTest, ResidualAdditionClipsAndWideResidualsMatchNarrowOnes) {
  std::array<uint8_t, 16> pred{}, out{};
  std::array<int16_t, 16> residual{};
  pred.fill(250);
  residual.fill(10);
  pred[5] = 3, residual[5] = -10;
  AddResidualDispatch(out.data(), 4, pred.data(), 4, residual.data(), 4, 4);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[5], 0);

  std::mt19937 rng(3);
  std::vector<uint8_t> src(64 * 64), prd(64 * 64);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  for (auto& v : prd) v = static_cast<uint8_t>(rng());
  std::vector<int16_t> wide(64 * 64), narrow(64 * 64);
  CalcResidualDispatch(wide.data(), 64, src.data(), 64, prd.data(), 64, 64, 64);
  for (int q = 0; q < 4; ++q) {
    const int off = (q / 2) * 32 * 64 + (q % 2) * 32;
    CalcResidualDispatch(narrow.data() + off, 64, src.data() + off, 64, prd.data() + off, 64, 32, 32);
  }
  EXPECT_EQ(wide, narrow);
  // A width without a kernel covers its own height and not a row more.
  std::vector<int16_t> strip(64 * 64, 7777);
  CalcResidualDispatch(strip.data(), 64, src.data(), 64, prd.data(), 64, 64, 16);
  EXPECT_TRUE(std::equal(strip.begin(), strip.begin() + 16 * 64, wide.begin()));
  EXPECT_EQ(strip[16 * 64], 7777);
}

TEST_F(ResidualOpsTest, TransformQuantReconRebuildsTheResidualAndLeavesZeroBlocksAlone) {
  CuRecord cu;
  alignas(32) std::array<int16_t, 64> residual{}, coeff{}, rebuilt{};
  rebuilt.fill(77);
  coeff.fill(-5);  // the levels of an earlier block
  EXPECT_EQ(TransformQuantRecon(residual.data(), 8, coeff.data(), rebuilt.data(), 30, true, true, 0, cu), 0);
  for (int16_t v : rebuilt) EXPECT_EQ(v, 77);
  for (int16_t v : coeff) EXPECT_EQ(v, 0);

  for (int i = 0; i < 64; ++i) residual[static_cast<size_t>(i)] = static_cast<int16_t>((i % 8) * 12 - 40);
  ASSERT_EQ(TransformQuantRecon(residual.data(), 8, coeff.data(), rebuilt.data(), 4, true, true, 0, cu), 1);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(rebuilt[static_cast<size_t>(i)], residual[static_cast<size_t>(i)], 2) << i;
  // Transform skip carries the residual through without a transform.
  cu.ts_flag[0] = 1;
  std::array<int16_t, 16> small{}, small_coeff{}, small_rebuilt{};
  small[6] = 50;
  ASSERT_EQ(TransformQuantRecon(small.data(), 4, small_coeff.data(), small_rebuilt.data(), 4, true, true, 0, cu), 1);
  EXPECT_NEAR(small_rebuilt[6], 50, 2);
  EXPECT_NEAR(small_rebuilt[5], 0, 2);
}

TEST_F(ResidualOpsTest, ScanOrderFollowsTheIntraModeOfSmallBlocks) {
  CuRecord cu;
  cu.pred_mode = PredMode::kIntra;
  cu.luma_dir = {10, 10, 10, 10};
  cu.chroma_mode = {36, 36, 36, 36};
  ScanOrder order;
  SelectScanOrder(cu, order, 0, 3, true);
  EXPECT_EQ(order.scan_idx, 2);
  EXPECT_EQ(order.first_sig_ctx, 15);
  SelectScanOrder(cu, order, 0, 4, true);
  EXPECT_EQ(order.scan_idx, 0);
  EXPECT_EQ(order.first_sig_ctx, 21);
  cu.luma_dir[0] = 26;
  SelectScanOrder(cu, order, 0, 2, false);  // derived chroma takes PU 0's luma mode
  EXPECT_EQ(order.scan_idx, 1);
}

// An inter CU over a 64x64 LCU whose source is its prediction plus a chosen residual.
struct InterScene {
  InterScene() {
    lcu = std::make_unique<LcuAnalysis>();
    arena.resize(2 << 20);
    lcu->pic_width = lcu->pic_height = 64;
    lcu->width_lcus = lcu->height_lcus = 1;
    ResetLcuAnalysis(*lcu, 0, 0);
    lcu->arena = LcuArena(std::span<uint8_t>(arena));
    lcu->qp.fill(22);
    for (int c = 0; c < 3; ++c) lcu->src[c] = planes[c].data();
  }
  // A CU at depth d, z 0, whose prediction is flat 128 and whose source adds `bump` to the samples of
  // component c inside the rectangle (x0, y0, w, h) of the CU, in that component's samples.
  CuRecord& Make(int depth, PartMode part, int c, int x0, int y0, int w, int h, int bump) {
    cu = CuRecord{};
    EXPECT_TRUE(InitCuRecord(cu, *lcu, depth, 0, part, PredMode::kInter));
    const int s = cu.Size();
    for (int k = 0; k < 3; ++k) {
      const int n = k == 0 ? s : s / 2, stride = k == 0 ? 64 : 32;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          cu.pred[k][y * cu.pred_stride[k] + x] = 128;
          const bool in = k == c && x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
          planes[static_cast<size_t>(k)][static_cast<size_t>(y * stride + x)] =
              static_cast<uint8_t>(128 + (in ? bump : 0));
        }
    }
    for (int k = 0; k < 3; ++k) pred_buffer[k] = cu.pred[k];
    return cu;
  }
  int MaxError(int k) const {
    const int n = k == 0 ? cu.Size() : cu.Size() / 2, stride = k == 0 ? 64 : 32;
    int worst = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        worst = std::max(worst, std::abs(cu.recon[k][y * cu.recon_stride[k] + x] -
                                         planes[static_cast<size_t>(k)][static_cast<size_t>(y * stride + x)]));
    return worst;
  }

  std::unique_ptr<LcuAnalysis> lcu;
  std::vector<uint8_t> arena;
  std::array<std::vector<uint8_t>, 3> planes = {std::vector<uint8_t>(64 * 64), std::vector<uint8_t>(32 * 32),
                                                std::vector<uint8_t>(32 * 32)};
  CuRecord cu;
  uint8_t* pred_buffer[3] = {};
};

TEST_F(ResidualOpsTest, InterResidualTreeSplitsWhereItMustAndFlagsEachUnit) {
  InterScene scene;
  {
    // 64x64: four 32x32 luma units; only the bottom-left one (third in z-order) holds levels.
    CuRecord& cu = scene.Make(0, PartMode::k2Nx2N, 0, 0, 32, 32, 32, 40);
    CodeInterResidual(cu);
    EXPECT_EQ(cu.tu_depth, 1);
    const uint8_t luma[4] = {cu.cbf[0][0], cu.cbf[1][0], cu.cbf[2][0], cu.cbf[3][0]};
    EXPECT_EQ(luma[0], 1);
    EXPECT_EQ(luma[1], 1);
    EXPECT_EQ(luma[2], 3);
    EXPECT_EQ(luma[3], 1);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(cu.cbf[k][1] | cu.cbf[k][2], 0);
    EXPECT_LE(scene.MaxError(0), 2);
    EXPECT_EQ(cu.recon[1], scene.pred_buffer[1]);  // chroma without levels is its prediction
  }
  {
    // 8x8 in 2NxN: one 4x4 unit per chroma component stands for all four slots.
    CuRecord& cu = scene.Make(3, PartMode::k2NxN, 1, 0, 0, 4, 4, -30);
    CodeInterResidual(cu);
    EXPECT_EQ(cu.tu_depth, 1);
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(cu.cbf[k][0], 0) << k;
      EXPECT_EQ(cu.cbf[k][1], 3) << k;
      EXPECT_EQ(cu.cbf[k][2], 0) << k;
    }
    EXPECT_LE(scene.MaxError(1), 2);
    EXPECT_EQ(cu.skip, 0);
  }
  {
    // 16x16 2Nx2N: one unit per component, no split.
    CuRecord& cu = scene.Make(2, PartMode::k2Nx2N, 2, 0, 0, 8, 8, 25);
    cu.mergeFlag[0] = 1;
    CodeInterResidual(cu);
    EXPECT_EQ(cu.tu_depth, 0);
    EXPECT_EQ(cu.cbf[0][2], 1);
    EXPECT_EQ(cu.cbf[0][0] | cu.cbf[0][1], 0);
    EXPECT_EQ(cu.skip, 0);  // a merged CU with levels is no skip
    EXPECT_LE(scene.MaxError(2), 2);
  }
  {
    // A merged 2Nx2N CU whose residual quantises to nothing becomes skip, its prediction its reconstruction.
    CuRecord& cu = scene.Make(2, PartMode::k2Nx2N, 0, 0, 0, 16, 16, 0);
    cu.mergeFlag[0] = 1;
    CodeInterResidual(cu);
    EXPECT_EQ(cu.skip, 1);
    EXPECT_FALSE(HasCodedResidual(cu));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(cu.recon[k], scene.pred_buffer[k]) << k;
  }
}

}  // namespace
}  // namespace ovx_h265e

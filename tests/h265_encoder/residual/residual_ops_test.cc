#include "h265_encoder/residual/residual_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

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
  for (const Case& c : cases) {
    EXPECT_EQ(EdgeDirClass4x4_C(c.block.data(), 4), c.cls) << int(c.block[0]) << " " << int(c.block[3]);
  }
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
  EXPECT_EQ(TransformQuantRecon(residual.data(), 8, coeff.data(), rebuilt.data(), 30, true, true, 0, cu), 0);
  for (int16_t v : rebuilt) EXPECT_EQ(v, 77);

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

}  // namespace
}  // namespace ovx_h265e

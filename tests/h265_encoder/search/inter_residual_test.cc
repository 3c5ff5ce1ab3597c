// Residual trees of inter CUs: the transform-unit layout, the coded-block bytes, reconstruction and skip.
#include "h265_encoder/analysis/inter_residual.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "h265_encoder/search/ibc_picture.h"
#include "search_fixture.h"

namespace ovx_h265e::test {
namespace {

struct ResidualFixture : LcuFixture {
  ResidualFixture() : LcuFixture(256, 192, 1, 1) {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < (c == 0 ? 64 * 64 : 32 * 32); ++i) src[c][i] = Texture(i % 64, i / 64, c);
  }
  // The CU's prediction: its source plus `delta` where `where(x, y)` holds (component samples).
  template <class Where>
  CuRecord& Predicted(int depth, PartMode mode, int delta, Where where, int qp) {
    for (auto& q : lcu.qp) q = static_cast<int8_t>(qp);
    CuRecord& c = Cu(depth, 0, mode);
    for (int p = 0; p < 3; ++p) {
      const int s = p == 0 ? c.Size() : c.Size() / 2, ss = p == 0 ? 64 : 32;
      for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x)
          c.pred[p][y * c.pred_stride[p] + x] =
              static_cast<uint8_t>(std::clamp(src[p][y * ss + x] + (where(p, x, y) ? delta : 0), 0, 255));
    }
    return c;
  }
  int MaxError(const CuRecord& c, int p) const {
    const int s = p == 0 ? c.Size() : c.Size() / 2, ss = p == 0 ? 64 : 32;
    int worst = 0;
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x)
        worst = std::max(worst, std::abs(c.recon[p][y * c.recon_stride[p] + x] - src[p][y * ss + x]));
    return worst;
  }
};

// A 64x64 CU always splits; only the quadrant with a residual carries its own flag, and the reconstruction
// comes back close to the source at a low QP.
TEST(CodeInterResidual, LargeCuSplitsIntoFourTransformUnits) {
  ResidualFixture f;
  CuRecord& cu = f.Predicted(
      0, PartMode::k2Nx2N, 30, [](int p, int x, int y) { return p == 0 && x >= 32 && y < 32; }, 4);
  CodeInterResidual(cu);
  EXPECT_EQ(1, cu.tu_depth);
  const uint8_t expect_y[4] = {1, 3, 1, 1};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(expect_y[k], cu.cbf[k][0]) << k;
    EXPECT_EQ(0, cu.cbf[k][1]) << k;
  }
  EXPECT_LE(f.MaxError(cu, 0), 2);
  EXPECT_EQ(0, f.MaxError(cu, 1));
}

// An 8x8 2NxN CU: four 4x4 luma units and one 4x4 chroma unit per plane, whose flag fills all four slots.
TEST(CodeInterResidual, SmallCuHasOneChromaUnit) {
  ResidualFixture f;
  CuRecord& cu = f.Predicted(
      3, PartMode::k2NxN, -25, [](int p, int x, int y) { return p == 1 || (p == 0 && x < 4 && y >= 4); }, 4);
  CodeInterResidual(cu);
  EXPECT_EQ(1, cu.tu_depth);
  const uint8_t expect_y[4] = {1, 1, 3, 1};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(expect_y[k], cu.cbf[k][0]) << k;
    EXPECT_EQ(3, cu.cbf[k][1]) << k;
    EXPECT_EQ(0, cu.cbf[k][2]) << k;
  }
  for (int p = 0; p < 3; ++p) EXPECT_LE(f.MaxError(cu, p), 2) << p;
}

// A merge CU whose residual quantises to nothing becomes a skip CU reconstructed as its prediction.
TEST(CodeInterResidual, MergeWithoutResidualBecomesSkip) {
  ResidualFixture f;
  CuRecord& cu = f.Predicted(
      2, PartMode::k2Nx2N, 1, [](int, int x, int y) { return (x + y) % 7 == 0; }, 40);
  cu.mergeFlag[0] = 1;
  uint8_t* pred_y = cu.pred[0];
  CodeInterResidual(cu);
  EXPECT_EQ(0, cu.tu_depth);
  EXPECT_EQ(1, cu.skip);
  EXPECT_EQ(pred_y, cu.recon[0]);
  for (const auto& slot : cu.cbf) EXPECT_EQ((std::array<uint8_t, 3>{}), slot);
}

// Quantiser rounding goes by the picture's type: a block-copy CU of an intra picture keeps the small
// levels that the same residual loses in an inter picture, and never the other way round.
TEST(CodeInterResidual, BlockCopyInAnIntraPictureRoundsAsIntra) {
  int differ = 0;
  for (int delta = 1; delta <= 12; ++delta) {
    uint32_t levels[2] = {};
    for (bool intra_picture : {false, true}) {
      ResidualFixture f;
      IbcPicture pic;
      pic.intra_picture = intra_picture;
      f.lcu.ibc_picture = &pic;
      CuRecord& cu = f.Predicted(
          3, PartMode::k2Nx2N, delta, [](int p, int x, int) { return p == 0 && x < 4; }, 32);
      CodeInterResidual(cu);
      for (int i = 0; i < 64; ++i) levels[intra_picture] += static_cast<uint32_t>(std::abs(cu.coeff[0][i]));
    }
    EXPECT_LE(levels[0], levels[1]) << delta;
    differ += levels[0] != levels[1];
  }
  EXPECT_GT(differ, 0);
}

TEST(InterCuRdCost, PricesDistortionAndBits) {
  ResidualFixture f;
  f.lcu.rd_lambda = 10 << 16;
  CuRecord& cu = f.Predicted(
      2, PartMode::k2Nx2N, 20, [](int p, int x, int) { return p == 0 && x < 8; }, 22);
  RdStateRecord rd;
  InterCuRdCost(cu, rd, 1 << 16);
  EXPECT_EQ(1, cu.cbf[0][0]);
  EXPECT_GT(cu.rate_bits, 0u);
  EXPECT_EQ(cu.distortion + ((10ull * cu.rate_bits * 65536 + 0x8000) >> 16), cu.rd_cost);
  EXPECT_EQ(cu.rate_bits - cu.header_bits, cu.coeff_bits);

  // A static-skip CU keeps the costs its decision gave it.
  CuRecord& still = f.Predicted(
      2, PartMode::k2Nx2N, 20, [](int, int, int) { return true; }, 22);
  still.static_skip = 1;
  still.rd_cost = 7;
  InterCuRdCost(still, rd, 1 << 16);
  EXPECT_EQ(7u, still.rd_cost);
  EXPECT_EQ(0, still.cbf[0][0]);
}

}  // namespace
}  // namespace ovx_h265e::test

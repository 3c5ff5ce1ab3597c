// The z-order geometry and the CU record operations of the LCU analysis.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "h265_encoder/records/lcu_records.h"

namespace ovx_h265e {
namespace {

// The tables are constant: they can be checked at compile time.
static_assert(RasterToZscan[1] == 1 && RasterToZscan[16] == 2 && RasterToZscan[17] == 3 && RasterToZscan[2] == 4);
static_assert(ZscanToPelX[3] == 4 && ZscanToPelY[3] == 4 && ZscanToLumaOffset[3] == 4 * 64 + 4);
static_assert(ZscanToChromaOffset[3] == 2 * 32 + 2);
static_assert(Zscan16x16ToRaster[2] == 4 && Zscan16x16ToRaster[4] == 2 && Zscan8x8ToRaster[63] == 63);
static_assert(SizeToLog2Minus2[64] == 4 && SizeToLog2Minus2[12] == 255);

TEST(ZscanTables, AreInversesOfEachOther) {
  for (int r = 0; r < 256; ++r) {
    EXPECT_EQ(ZscanToRaster[RasterToZscan[static_cast<size_t>(r)]], r);
    const int z = RasterToZscan[static_cast<size_t>(r)];
    EXPECT_EQ(ZscanToPelX[static_cast<size_t>(z)], RasterToPelX[static_cast<size_t>(r)]);
    EXPECT_EQ(ZscanToPelY[static_cast<size_t>(z)], RasterToPelY[static_cast<size_t>(r)]);
  }
}

TEST(ZscanTables, NeighboursAcrossTheLcuSides) {
  const auto z = [](int row, int col) { return RasterToZscan[static_cast<size_t>(row * 16 + col)]; };
  struct Case {
    int row, col;
    Neighbour k;
    UnitRef expected;
  };
  const Case cases[] = {
      {0, 0, Neighbour::kAboveLeft, {UnitSource::kLeftColumn, 0}},
      {0, 5, Neighbour::kAboveRight, {UnitSource::kAboveLine, 6}},
      {0, 15, Neighbour::kAboveRight, {UnitSource::kAboveLine, 16}},
      {3, 0, Neighbour::kLeft, {UnitSource::kLeftColumn, 4}},
      {3, 0, Neighbour::kBelowLeft, {UnitSource::kLeftColumn, 5}},
      {15, 0, Neighbour::kBelowLeft, {}},
      {4, 15, Neighbour::kRight, {}},
      {0, 15, Neighbour::kRight, {}},
      {15, 7, Neighbour::kBelow, {}},
      {5, 5, Neighbour::kAboveRight, {UnitSource::kCurrent, z(4, 6)}},
      {5, 5, Neighbour::kBelowLeft, {UnitSource::kCurrent, z(6, 4)}},
  };
  for (const Case& c : cases) EXPECT_EQ(UnitNeighbour(z(c.row, c.col), c.k), c.expected) << c.row << "," << c.col;
}

TEST(CuRecord, PuGeometryAndSizeIndexes) {
  LcuAnalysis lcu;
  std::vector<uint8_t> memory(LcuArena::kBytes);
  lcu.arena = LcuArena(memory);
  CuRecord cu;
  ASSERT_TRUE(InitCuRecord(cu, lcu, 1, 64, PartMode::k2NxN, PredMode::kInter));
  EXPECT_EQ(PuFirstZscan(cu, 1), 64 + 32);
  EXPECT_EQ(PuFirstZscan(cu, 2), -1);
  EXPECT_EQ(cu.pu_size, PuSizeIndexOf(32, 16));
  EXPECT_EQ(cu.skip_threshold, 80u);
  EXPECT_EQ(cu.motion[1].refIdx[0], -1);

  CuRecord nxn;
  ASSERT_TRUE(InitCuRecord(nxn, lcu, 3, 12, PartMode::kNxN, PredMode::kIntra));
  EXPECT_EQ(PuFirstZscan(nxn, 3), 15);
  // An NxN CU keeps the PU size S x S, while its shape index is that of the next depth's square.
  EXPECT_EQ(nxn.pu_width, 8);
  EXPECT_EQ(nxn.pu_size, PuSizeIndexOf(8, 8));
  EXPECT_EQ(static_cast<int>(nxn.pu[0].shape), 12);
  EXPECT_NE(static_cast<int>(nxn.pu_size), static_cast<int>(nxn.pu[0].shape));
  EXPECT_EQ(PuWidthUnits(nxn), 1);
  EXPECT_EQ(PuCandidateNeighbour(nxn, 3, MotionCandidate::kB2), UnitNeighbour(15, Neighbour::kAboveLeft));

  // The arena gives out nothing once the limit would be passed, and takes back by marks.
  const size_t mark = lcu.arena.Used();
  EXPECT_EQ(lcu.arena.Take(LcuArena::kBytes), nullptr);
  EXPECT_NE(lcu.arena.Take(1024), nullptr);
  lcu.arena.Release(mark);
  EXPECT_EQ(lcu.arena.Used(), mark);
}

TEST(CuRecord, CommitPlacesCoefficientsAndMapsByZOrder) {
  LcuAnalysis lcu;
  std::vector<uint8_t> memory(LcuArena::kBytes);
  lcu.arena = LcuArena(memory);
  std::vector<int16_t> coeff[3] = {std::vector<int16_t>(64 * 64), std::vector<int16_t>(32 * 32),
                                   std::vector<int16_t>(32 * 32)};
  for (int c = 0; c < 3; ++c) lcu.coeff[c] = coeff[c].data();
  ResetLcuAnalysis(lcu, 0, 0);
  for (int k = 0; k < 4; ++k) {
    CuRecord cu;
    ASSERT_TRUE(InitCuRecord(cu, lcu, 1, 64 * k, PartMode::kNx2N, PredMode::kInter));
    std::fill(cu.coeff[0], cu.coeff[0] + 32 * 32, static_cast<int16_t>(k + 1));
    std::fill(cu.coeff[1], cu.coeff[1] + 16 * 16, static_cast<int16_t>(10 + k));
    cu.motion[0].mv[0] = {1, 0};
    cu.motion[1].mv[0] = {2, 0};
    CommitBestCu(lcu, cu);
  }
  // The four 32x32 CUs occupy blocks 0..3 of 1,024 luma values each.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(coeff[0][static_cast<size_t>(1024 * k)], k + 1);
    EXPECT_EQ(coeff[0][static_cast<size_t>(1024 * k + 1023)], k + 1);
    EXPECT_EQ(coeff[1][static_cast<size_t>(256 * k)], 10 + k);
  }
  // Nx2N: the first and third quarters of a CU take PU 0's motion, the second and fourth PU 1's.
  EXPECT_EQ(lcu.motion[0].mv[0].x, 1);
  EXPECT_EQ(lcu.motion[16].mv[0].x, 2);
  EXPECT_EQ(lcu.motion[32].mv[0].x, 1);
  EXPECT_EQ(lcu.motion[48].mv[0].x, 2);
  EXPECT_EQ(lcu.depth[255], 1);
}

TEST(CuRecord, CommitCarriesThePalettePredictor) {
  LcuAnalysis lcu;
  std::vector<uint8_t> memory(LcuArena::kBytes);
  lcu.arena = LcuArena(memory);
  ResetLcuAnalysis(lcu, 0, 0);
  lcu.saved_palette_predictor[2][0] = 7;
  lcu.saved_palette_predictor_size[2] = 1;
  CuRecord palette;
  ASSERT_TRUE(InitCuRecord(palette, lcu, 2, 0, PartMode::k2Nx2N, PredMode::kPalette));
  palette.palette_flag = 1;
  palette.updated_palette_predictor[0] = 9;
  palette.updated_palette_predictor_size = 3;
  CommitBestCu(lcu, palette);
  EXPECT_EQ(lcu.palette_predictor[0], 9);
  EXPECT_EQ(lcu.palette_predictor_size, 3);
  EXPECT_EQ(lcu.palette_flag[15], 1);
  // A CU of another kind at that depth puts back the predictor its depth started from.
  CuRecord inter;
  ASSERT_TRUE(InitCuRecord(inter, lcu, 2, 16, PartMode::k2Nx2N, PredMode::kInter));
  CommitBestCu(lcu, inter);
  EXPECT_EQ(lcu.palette_predictor[0], 7);
  EXPECT_EQ(lcu.palette_predictor_size, 1);
  EXPECT_EQ(lcu.palette_flag[16], 0);
}

}  // namespace
}  // namespace ovx_h265e

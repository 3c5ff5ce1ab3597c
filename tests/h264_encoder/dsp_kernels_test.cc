#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/kernels_c.h"
#include "h264_encoder/encoder_context.h"
#include "h264_encoder/residual/quant_tables.h"

namespace ovx_h264e {
namespace {

class DspKernels : public ::testing::Test {
 protected:
  void SetUp() override { InitDspTable(t_, 0); }
  DspFunctionTable t_;
};

// The processor quirks that keep older kernel forms: one processor of each kind.
TEST(CpuFlags, ProcessorQuirks) {
  auto cpu = [](const char* vendor, int family, int model, bool ssse3, bool sse41, bool sse4a) {
    ovx_engine::CpuInfo c;
    c.vendor = vendor;
    c.family = family;
    c.model = model;
    c.mmx = c.sse = c.sse2 = c.sse3 = true;
    c.ssse3 = ssse3;
    c.sse41 = sse41;
    c.sse42 = sse41;
    c.sse4a = sse4a;
    return c;
  };
  struct Case {
    ovx_engine::CpuInfo info;
    uint32_t set, clear;
  };
  const Case cases[] = {
      {cpu("GenuineIntel", 6, 13, false, false, false), 0, CPU_SSE2 | CPU_SSE3},
      {cpu("GenuineIntel", 6, 28, true, false, false), CPU_ATOM | CPU_PSHUFB_SLOW, CPU_SHUFFLE_SLOW},
      {cpu("GenuineIntel", 6, 15, true, false, false), CPU_SHUFFLE_SLOW | CPU_SSE2, 0},
      {cpu("GenuineIntel", 6, 42, true, true, false), CPU_SSE2, CPU_SHUFFLE_SLOW | CPU_ATOM},
      {cpu("AuthenticAMD", 0x10, 4, false, false, true), CPU_SSE2_FAST, CPU_SSE2_SLOW},
      {cpu("AuthenticAMD", 0x14, 1, true, false, true), CPU_SSE2_SLOW | CPU_PALIGNR_SLOW, CPU_SSE2_FAST},
      {cpu("AuthenticAMD", 0x16, 0, true, true, true), CPU_SSE2_FAST | CPU_PSHUFB_SLOW, CPU_SSE2_SLOW},
      {cpu("AuthenticAMD", 0x0F, 1, false, false, false), CPU_SSE2_SLOW, CPU_SSE2_FAST},
  };
  for (const Case& c : cases) {
    const uint32_t f = CpuFlagsFrom(c.info);
    EXPECT_EQ(f & c.set, c.set) << c.info.vendor << " " << c.info.family << "/" << c.info.model;
    EXPECT_EQ(f & c.clear, 0u) << c.info.vendor << " " << c.info.family << "/" << c.info.model;
  }
}

// The vector cost grows with the Exp-Golomb length of the component difference: L(2) = 2, L(4) = 4,
// and the fractional part follows log2 between powers of two.
TEST_F(DspKernels, MotionVectorCostTable) {
  std::vector<int16_t> table(2 * kMvCostTableRange + 1, -1);
  int16_t* centre = table.data() + kMvCostTableRange;
  t_.BuildMvCostTable(centre, 4, 0.0f);
  EXPECT_EQ(centre[0], -1);  // left to the caller
  EXPECT_EQ(centre[1], 8);
  EXPECT_EQ(centre[-1], 8);
  EXPECT_EQ(centre[3], 16);
  EXPECT_EQ(centre[-3], 16);
  EXPECT_EQ(centre[2], 12);  // L(3) = 2 + 2 log2(1.5) = 3.17
  // The bias is added before truncation, and the largest entries still fit.
  t_.BuildMvCostTable(centre, 91, 91 * 1.718f + 0.5f);
  EXPECT_EQ(centre[1], static_cast<int16_t>(2.0f * 91 + 91 * 1.718f + 0.5f));
  for (int i = 1; i < kMvCostTableRange; ++i) ASSERT_LE(centre[i], centre[i + 1]) << i;
  EXPECT_EQ(centre[kMvCostTableRange], centre[-kMvCostTableRange]);
  EXPECT_GT(centre[kMvCostTableRange], 0);
}

TEST_F(DspKernels, HadamardCostsHalveTheCoefficientSum) {
  uint8_t a[16 * 16], b[16 * 16];
  std::memset(a, 10, sizeof a);
  std::memset(b, 9, sizeof b);
  // A constant difference of 1 only has a DC coefficient: 16 per 4x4, halved.
  EXPECT_EQ(t_.Satd.Satd4x4(a, 16, b, 16), 8);
  EXPECT_EQ(t_.Satd.Satd8x4(a, 16, b, 16), 16);
  EXPECT_EQ(t_.Satd.Satd16x16(a, 16, b, 16), 16 * 8);
  EXPECT_EQ(t_.Sa8d[3](a, 16, b, 16), 16);
  // One differing sample spreads over all 16 coefficients.
  std::memset(b, 10, sizeof b);
  b[5] = 9;
  EXPECT_EQ(t_.Satd.Satd4x4(a + 4, 16, b + 4, 16), 8);
  EXPECT_EQ(t_.Satd.Satd8x4(a, 16, b, 16), 8);
  // Full contrast: the 16x16 Hadamard cost needs more than 16 bits and must not depend on the kernel width.
  std::memset(a, 255, sizeof a);
  std::memset(b, 0, sizeof b);
  EXPECT_EQ(t_.Sad.Sad16x16(a, 16, b, 16), 65280);
  // Four 8x8 DCs of 64 * 255 each, summed in 32 bits before the final rounding.
  EXPECT_EQ(t_.Sa8d[0](a, 16, b, 16), (4 * 64 * 255 + 2) >> 2);
  const uint64_t var = t_.Var16x16(a, 16);
  EXPECT_EQ(var & 0xFFFFFFFF, 65280u);
  EXPECT_EQ(var >> 32, 256u * 255 * 255);
}

TEST_F(DspKernels, CandidateFormsMatchTheSingleMetric) {
  std::mt19937 rng(7);
  std::vector<uint8_t> enc(16 * 16), ref(64 * 40);
  for (auto& v : enc) v = static_cast<uint8_t>(rng());
  for (auto& v : ref) v = static_cast<uint8_t>(rng());
  for (int s = 0; s < kBlockSizes; ++s) {
    int32_t x3[4] = {-1, -1, -1, -7}, x4[4];
    t_.SatdX3[s](enc.data(), &ref[0], &ref[1], &ref[64 + 3], 64, x3);
    t_.SadX4[s](enc.data(), &ref[0], &ref[1], &ref[64 + 3], &ref[130], 64, x4);
    EXPECT_EQ(x3[0], t_.Satd[s](enc.data(), 16, &ref[0], 64));
    EXPECT_EQ(x3[2], t_.Satd[s](enc.data(), 16, &ref[64 + 3], 64));
    EXPECT_EQ(x3[3], -7) << "three-candidate C forms write three costs";
    EXPECT_EQ(x4[3], t_.Sad[s](enc.data(), 16, &ref[130], 64));
    // The any-size forms pick the kernel of the table size they are given.
    const int w = kBlockWidth[s], h = kBlockHeight[s];
    EXPECT_EQ(AvcSadBlock_C(enc.data(), 16, &ref[5], 64, w, h), t_.Sad[s](enc.data(), 16, &ref[5], 64));
    EXPECT_EQ(AvcSsdBlock_C(enc.data(), 16, &ref[5], 64, w, h), t_.Ssd[s](enc.data(), 16, &ref[5], 64));
    if (s <= kB8x8) {
      EXPECT_EQ(AvcSa8dBlock_C(enc.data(), 16, &ref[5], 64, w, h), t_.Sa8d[s](enc.data(), 16, &ref[5], 64));
    }
  }
  EXPECT_EQ(AvcSadBlock_C(enc.data(), 16, ref.data(), 64, 12, 12), 0);
  EXPECT_EQ(AvcSa8dBlock_C(enc.data(), 16, ref.data(), 64, 4, 4), 0);
}

TEST_F(DspKernels, LevelBandTestCountsTheEightValues) {
  struct Case {
    int n16, n143, n17;
    uint64_t expect;
  } cases[] = {{120, 0, 0, 1}, {119, 0, 0, 0}, {256, 0, 0, 0}, {0, 200, 56, 0}, {100, 100, 53, 1}};
  for (const auto& c : cases) {
    uint8_t blk[256];
    std::memset(blk, 100, sizeof blk);
    int i = 0;
    for (int k = 0; k < c.n16; ++k) blk[i++] = 16;
    for (int k = 0; k < c.n143; ++k) blk[i++] = 143;
    for (int k = 0; k < c.n17; ++k) blk[i++] = 17;
    EXPECT_EQ(t_.LevelBandTest16x16(blk, 16), c.expect) << c.n16 << " " << c.n143 << " " << c.n17;
  }
}

// The block filters give the whole-plane filter's samples, also for blocks wider than their row buffer.
TEST_F(DspKernels, HalfSampleBlockFiltersMatchThePlaneFilter) {
  constexpr int kW = 100, kH = 6, kStride = 112, kRows = kH + 5;
  std::mt19937 rng(7);
  std::vector<uint8_t> src(kStride * kRows);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  const uint8_t* origin = src.data() + 2 * kStride + 4;
  std::vector<uint8_t> plane[3], block[3];
  for (int k = 0; k < 3; ++k) {
    plane[k].assign(kStride * kRows, 0);
    block[k].assign(kStride * kRows, 0);
  }
  std::vector<int16_t> buf(kW + 5);
  const int at = 2 * kStride + 4;
  t_.HpelFilter(plane[0].data() + at, plane[1].data() + at, plane[2].data() + at, origin, kStride, kW, kH, buf.data());
  t_.HpelFilterH(origin, kStride, block[0].data() + at, kStride, kW, kH);
  t_.HpelFilterV(origin, kStride, block[1].data() + at, kStride, kW, kH);
  t_.HpelFilterC(origin, kStride, block[2].data() + at, kStride, kW, kH);
  for (int k = 0; k < 3; ++k) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        ASSERT_EQ(block[k][at + y * kStride + x], plane[k][at + y * kStride + x])
            << "plane " << k << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(DspKernels, TransformsOfConstantAndSingleFrequencyBlocks) {
  // A constant residual is a pure DC.
  uint8_t flat_enc[16 * 16], flat_rec[16 * 32];
  std::memset(flat_enc, 50, sizeof flat_enc);
  std::memset(flat_rec, 47, sizeof flat_rec);
  int16_t d8[64];
  t_.Sub8x8Dct8(d8, flat_enc, flat_rec);
  EXPECT_EQ(d8[0], 64 * 3);
  for (int i = 1; i < 64; ++i) ASSERT_EQ(d8[i], 0) << i;
  int16_t d4[16];
  t_.Sub4x4Dct(d4, flat_enc, flat_rec);
  EXPECT_EQ(d4[0], 16 * 3);
  // The inverse of a lone DC of 64 adds one to every sample and saturates.
  int16_t dc[16] = {64};
  uint8_t blk[4 * 32];
  std::memset(blk, 255, sizeof blk);
  blk[0] = 7;
  t_.Add4x4Idct(blk, dc);
  EXPECT_EQ(blk[0], 8);
  EXPECT_EQ(blk[33], 255);
  // A coefficient of horizontal frequency 1 (index 4) varies along the row and not down the column.
  int16_t h1[16] = {};
  h1[4] = 640;
  std::memset(blk, 128, sizeof blk);
  t_.Add4x4Idct(blk, h1);
  EXPECT_NE(blk[0], blk[3]);
  for (int y = 1; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(blk[y * 32 + x], blk[x]);
}

TEST_F(DspKernels, LumaDcHadamardRoundTrip) {
  int16_t d[16];
  for (auto& v : d) v = 5;
  t_.Dct4x4Dc(d);
  EXPECT_EQ(d[0], (16 * 5 + 1) >> 1);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(d[i], 0);
  t_.Idct4x4Dc(d);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d[i], 8 * 5);
}

TEST_F(DspKernels, QuantiserDeadZoneAndSign) {
  uint16_t mf[16], bias[16];
  for (int i = 0; i < 16; ++i) mf[i] = 8192, bias[i] = 4;
  int16_t c[16] = {3, 4, 11, 12, -4, -12};
  EXPECT_EQ(t_.Quant4x4(c, mf, bias), 1);
  const int16_t expect[6] = {0, 1, 1, 2, -1, -2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c[i], expect[i]);
  int16_t z[16] = {};
  EXPECT_EQ(t_.Quant4x4(z, mf, bias), 0);
}

TEST_F(DspKernels, DecimateScores) {
  struct Case {
    int pos, level, score16;
  } cases[] = {{0, 1, 3}, {5, 1, 1}, {6, 1, 0}, {3, -2, 9}};
  for (const auto& c : cases) {
    int16_t l[16] = {};
    l[c.pos] = static_cast<int16_t>(c.level);
    EXPECT_EQ(t_.DecimateScore16(l), c.score16) << c.pos;
  }
  // 8x8: runs of up to 3, 11 and 23 zeros before a lone one score 3, 2 and 1.
  const int runs64[][2] = {{3, 3}, {4, 2}, {11, 2}, {12, 1}, {23, 1}, {24, 0}};
  for (const auto& [run, score] : runs64) {
    int16_t l[64] = {};
    l[run] = -1;
    EXPECT_EQ(t_.DecimateScore64(l), score) << run;
  }
  int16_t dc_only[16] = {40};
  EXPECT_EQ(t_.DecimateScore15(dc_only), 0);
  EXPECT_EQ(t_.LastCoeffByCat[2](dc_only), 0);
  int16_t none[64] = {};
  EXPECT_EQ(t_.LastCoeffByCat[5](none), -1);
}

TEST_F(DspKernels, PlanePredictionOfAFlatNeighbourhoodIsFlat) {
  alignas(16) uint8_t buf[20 * 32];
  std::memset(buf, 77, sizeof buf);
  uint8_t* rec = buf + 33;
  t_.IntraPred16x16[Intra16x16Mode::Plane](rec);
  t_.IntraPredChroma[IntraChromaMode::Plane](rec);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(rec[y * 32 + x], 77);
  // Chroma DC with only the left column gives two horizontal bands.
  for (int y = 0; y < 8; ++y) rec[y * 32 - 1] = static_cast<uint8_t>(y < 4 ? 10 : 90);
  t_.IntraPredChroma[IntraChromaMode::DCLeft](rec);
  EXPECT_EQ(rec[7], 10);
  EXPECT_EQ(rec[7 * 32], 90);
}

TEST_F(DspKernels, DeblockingHonoursThresholdsAndQuarters) {
  // A vertical luma edge: p side 60, q side 70 in every row.
  uint8_t pix[16 * 8];
  auto fill = [&] {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) pix[y * 8 + x] = static_cast<uint8_t>(x < 4 ? 60 : 70);
  };
  fill();
  const int8_t tc[4] = {-1, 0, 2, 2};
  t_.DeblockLumaVerEdge(pix + 4, 8, 20, 4, tc);
  EXPECT_EQ(pix[3], 60) << "tc0 -1 leaves the quarter";
  EXPECT_NE(pix[4 * 8 + 3], 60) << "tc0 0 still filters p0 and q0";
  EXPECT_EQ(pix[8 * 8 + 3] + pix[8 * 8 + 4], 130);
  fill();
  t_.DeblockLumaVerEdge(pix + 4, 8, 0, 4, tc);
  EXPECT_EQ(pix[8 * 8 + 3], 60) << "alpha 0 filters nothing";
  // Chroma vertical edge touches only p0 and q0 of U and V.
  uint8_t uv[8 * 8];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) uv[y * 8 + x] = static_cast<uint8_t>(x < 4 ? 60 : 66);
  const int8_t ctc[4] = {3, 3, 3, 0};
  t_.DeblockChromaVerEdge(uv + 4, 8, 20, 8, ctc);
  EXPECT_EQ(uv[1], 60);
  EXPECT_NE(uv[2], 60);
  EXPECT_NE(uv[5], 66);
  EXPECT_EQ(uv[6], 66);
  EXPECT_EQ(uv[7 * 8 + 2], 60) << "a chroma quarter with 0 is left";
}

// The flat-matrix tables of each QP: the multiplier doubles below QP 6 and halves every six QPs, the
// rounding offset is a fraction of the step but at most half of it, and QPs of one lambda share one
// vector-cost table.
TEST(QuantTables, MultipliersOffsetsAndSharedVectorCosts) {
  auto enc = std::make_unique<Encoder>();
  InitDspTable(enc->dsp, 0);
  std::vector<uint16_t> mf4(52 * 16), bias4(52 * 2 * 16), mf8(52 * 64), bias8(52 * 2 * 64);
  std::vector<int16_t> mv(static_cast<size_t>(kMvCostTables) * (2 * kMvCostTableRange + 1));
  enc->mf4 = reinterpret_cast<uint16_t(*)[16]>(mf4.data());
  enc->bias4 = reinterpret_cast<uint16_t(*)[2][16]>(bias4.data());
  enc->mf8 = reinterpret_cast<uint16_t(*)[64]>(mf8.data());
  enc->bias8 = reinterpret_cast<uint16_t(*)[2][64]>(bias8.data());
  enc->mv_cost_tables = mv.data();
  InitQuantTables(*enc);
  EXPECT_EQ(enc->mf4[0][0], 26214);
  EXPECT_EQ(enc->bias4[0][0][0], 1);  // min((21504 + 13107) / 26214, 32768 / 26214)
  EXPECT_EQ(enc->mf4[6][0], 13107);
  EXPECT_EQ(enc->bias4[6][1][0], (11 * 1024 + 13107 / 2) / 13107);
  EXPECT_EQ(enc->mf4[6][5], 5243);  // both coordinates odd
  EXPECT_EQ(enc->mf4[51][0], 73);   // 9362 / 2^7, rounded
  EXPECT_EQ(enc->mf8[51][0], 37);   // 9362 / 2^8, rounded
  EXPECT_EQ(enc->mf8[0][8 * 2 + 2], 20972);
  EXPECT_EQ(enc->dequant4[0][5], 16 * 16);
  EXPECT_EQ(enc->dequant8[5][8 * 2 + 2], 16 * 58);
  EXPECT_EQ(enc->mv_cost[27], enc->mv_cost[28]);
  EXPECT_EQ(enc->mv_cost[27][0], 4);
  EXPECT_NE(enc->mv_cost[28], enc->mv_cost[29]);
  EXPECT_EQ(enc->mv_cost[0], enc->mv_cost[15]);
  EXPECT_EQ(enc->mv_cost[51][0], 65);
  static constexpr int kLambda[52] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,
                                      2,  2,  3,  3,  3,  4,  4,  4,  5,  6,  6,  7,  8,  9,  10, 11, 13, 14,
                                      16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};
  for (int q = 0; q < 52; ++q) EXPECT_EQ(Lambda(q), kLambda[q]) << q;
}

}  // namespace
}  // namespace ovx_h264e

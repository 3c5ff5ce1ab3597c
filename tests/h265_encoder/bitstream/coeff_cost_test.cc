#include "h265_encoder/bitstream/coeff_cost.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "h265_encoder/bitstream/cabac.h"

namespace ovx_h265e {
namespace {

// Diagonal scan of a 4x4 group as positions y * 4 + x.
constexpr uint16_t kDiag4x4[16] = {0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15};

TEST(CoeffCostTest, FindsTheFirstAndLastCoefficientsAndTheParity) {
  int16_t zeros[4 * 8] = {};
  EXPECT_EQ(FindPosFirstLast_C(zeros, 8, kDiag4x4), static_cast<uint32_t>((-1 << 8) | 16));
  int16_t group[4 * 8] = {};
  group[0 * 8 + 1] = 3;                                                            // scan position 2
  group[2 * 8 + 1] = -2;                                                           // (1, 2): scan position 7
  EXPECT_EQ(FindPosFirstLast_C(group, 8, kDiag4x4), (1u << 31) | (7u << 8) | 2u);  // 3 - 2 is odd
  group[1 * 8 + 0] = 5;  // scan position 1; the sum is even now
  EXPECT_EQ(FindPosFirstLast_C(group, 8, kDiag4x4), (7u << 8) | 1u);
}

TEST(CoeffCostTest, ScanPosLastPacksEachGroupInCodingOrder) {
  std::vector<uint16_t> scan(32);
  for (uint16_t i = 0; i < 32; ++i) scan[i] = i;
  std::vector<int16_t> coeffs(32, 0);
  coeffs[0] = 5;
  coeffs[2] = -1;
  coeffs[17] = -3;
  uint16_t signs[64], flags[64];
  uint8_t counts[64];
  EXPECT_EQ(ScanPosLast_C(scan.data(), coeffs.data(), signs, flags, counts, 3), 17);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(flags[0], 0xA000);  // 1 0 1 from position 0, then the 13 zeros of the whole group
  EXPECT_EQ(signs[0], 0x2);     // the second significant one is negative
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(flags[1], 0x1);  // positions 16 and 17: the walk stops at the last significant one
  EXPECT_EQ(signs[1], 0x1);
}

TEST(CoeffCostTest, RemainingLevelBits) {
  const struct {
    std::vector<uint16_t> magnitudes;
    int first;
    int bits;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, 2},  // base 1 from index 8: two codes of 0, nothing before
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 8, 2},  // no magnitude above 1 among the first eight: still base 1
      {{2, 1, 1}, 0, 0},                       // below the first value's base of 3
      {{3}, 0, 1},
      {{10}, 0, 8},       // 7 with k 0: an escape of 4 + 2 + 2
      {{10, 10}, 0, 15},  // the first raises k to 1: 8 with k 1 is 7 bits
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> m = c.magnitudes;
    EXPECT_EQ(CostCoeffRemain4x4_C(m.data(), static_cast<int32_t>(m.size()), c.first), c.bits);
  }
}

TEST(CoeffCostTest, GreaterFlagsReportTheirContextAndFirstIndex) {
  uint8_t contexts[8] = {};
  for (auto& s : contexts) s = 20;
  const uint16_t ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const uint32_t r = CostC1C2Flag4x4_C(ones, 8, contexts, 5);
  EXPECT_EQ(r >> 26, 3u + 4u * 8u);
  EXPECT_EQ(contexts[5], 20);  // no greater2 flag
  const uint16_t mixed[3] = {1, 3, 1};
  for (auto& s : contexts) s = 20;
  const uint32_t m = CostC1C2Flag4x4_C(mixed, 3, contexts, 5);
  EXPECT_EQ(m >> 26, 0u + 4u * 1u);
  EXPECT_NE(contexts[5], 20);  // the greater2 flag of the 3 was priced
}

// The sig_coeff_flag states move exactly as the coder's do, and the magnitudes come out in coding order.
TEST(CoeffCostTest, SignificanceStatesFollowTheCoder) {
  std::mt19937 rng(5);
  const uint8_t table[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
  for (int round = 0; round < 200; ++round) {
    int16_t group[16] = {};
    for (auto& c : group) c = static_cast<int16_t>(rng() % 3 == 0 ? static_cast<int>(rng() % 9) - 4 : 0);
    const uint32_t last_pos = 14;
    const uint32_t group_pos = round % 2 == 0 ? 0 : 16;
    uint32_t mask = 0;
    for (int p = static_cast<int>(last_pos), b = 0; p >= 0; --p, ++b) mask |= (group[kDiag4x4[p]] != 0 ? 1u : 0u) << b;
    uint8_t estimated[16];
    H265E_CABAC coder;
    CabacInitSlice(22 + round % 20, round % 3, coder.aucContexts, &coder);
    for (int i = 0; i < 16; ++i) estimated[i] = coder.aucContexts[kCtxSigCoeff + i];
    uint16_t magnitudes[16] = {};
    CostCoeffNxN4x4_C(kDiag4x4, group, 4, magnitudes, table, mask, estimated, 3, last_pos, group_pos);
    std::vector<uint8_t> bytes(64);
    H265E_SUBSTREAM out{bytes.data(), 0, 64, 0, 0};
    int k = 0;
    for (int p = static_cast<int>(last_pos); p >= 0; --p) {
      const uint32_t bin = group[kDiag4x4[p]] != 0;
      const int ctx = p + static_cast<int>(group_pos) == 0 ? 0 : table[kDiag4x4[p]] + 3;
      // Coding starts below the group's last position, so no flag is inferred.
      CabacEncodeBin(bin, coder.aucContexts, kCtxSigCoeff + ctx, &coder, &out);
      if (bin) {
        ASSERT_EQ(magnitudes[k], std::abs(group[kDiag4x4[p]]));
        ++k;
      }
    }
    for (int i = 0; i < 16; ++i) ASSERT_EQ(estimated[i], coder.aucContexts[kCtxSigCoeff + i]) << round;
  }
}

struct Table {
  decltype(&ScanPosLast_C) ScanPosLast = nullptr;
  decltype(&FindPosFirstLast_C) FindPosFirstLast = nullptr;
  decltype(&CostCoeffNxN4x4_C) CostCoeffNxN = nullptr;
  decltype(&CostCoeffRemain4x4_C) CostCoeffRemain = nullptr;
  decltype(&CostC1C2Flag4x4_C) CostC1C2Flag = nullptr;
};

TEST(CoeffCostTest, InitStoresThePlainForms) {
  Table t;
  CoeffCostFuncInit(t);
  EXPECT_EQ(t.CostCoeffNxN, &CostCoeffNxN4x4_C);
  EXPECT_EQ(t.CostC1C2Flag, &CostC1C2Flag4x4_C);
}

}  // namespace
}  // namespace ovx_h265e

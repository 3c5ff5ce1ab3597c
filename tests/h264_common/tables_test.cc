#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "h264_common/cabac_tables.h"
#include "h264_common/cavlc_tables.h"
#include "h264_common/scan_tables.h"

namespace ovx_h264 {
namespace {

struct Code {
  int length;
  uint32_t value;
  std::string name;
};

// No codeword may be a prefix of another, and every codeword must fit its length.
void ExpectPrefixFree(const std::vector<Code>& codes, const std::string& table) {
  for (const auto& c : codes) ASSERT_LT(c.value, 1u << c.length) << table << " " << c.name;
  for (size_t i = 0; i < codes.size(); ++i) {
    for (size_t j = 0; j < codes.size(); ++j) {
      if (i == j) continue;
      const auto& a = codes[i];
      const auto& b = codes[j];
      if (a.length > b.length) continue;
      EXPECT_NE(b.value >> (b.length - a.length), a.value) << table << ": " << a.name << " prefixes " << b.name;
    }
  }
}

template <size_t R, size_t C>
std::vector<Code> Collect(const uint8_t (&length)[R][C], const uint8_t (&value)[R][C], size_t row) {
  std::vector<Code> codes;
  for (size_t c = 0; c < C; ++c)
    if (length[row][c] != 0) codes.push_back({length[row][c], value[row][c], std::to_string(c)});
  return codes;
}

TEST(CavlcTables, EveryTableIsPrefixFree) {
  for (int t = 0; t < 4; ++t) {
    std::vector<Code> codes;
    for (int total = 0; total <= 16; ++total) {
      for (int ones = 0; ones < 4; ++ones) {
        if (kCoeffTokenLength[t][total][ones] != 0) {
          codes.push_back({kCoeffTokenLength[t][total][ones], kCoeffTokenCode[t][total][ones],
                           std::to_string(total) + "/" + std::to_string(ones)});
        }
      }
    }
    // Every (TotalCoeff, TrailingOnes) pair that can occur has a codeword.
    const int max_total = t == kCoeffTokenTableChromaDc ? 4 : 16;
    EXPECT_EQ(codes.size(), static_cast<size_t>(1 + 2 + 3 + (max_total - 2) * 4)) << t;
    ExpectPrefixFree(codes, "coeff_token " + std::to_string(t));
  }
  for (size_t row = 0; row < 15; ++row) {
    const auto codes = Collect(kTotalZerosLength, kTotalZerosCode, row);
    EXPECT_EQ(codes.size(), 16 - row);
    ExpectPrefixFree(codes, "total_zeros " + std::to_string(row + 1));
  }
  for (size_t row = 0; row < 3; ++row) {
    const auto codes = Collect(kTotalZerosChromaDcLength, kTotalZerosChromaDcCode, row);
    EXPECT_EQ(codes.size(), 4 - row);
    ExpectPrefixFree(codes, "chroma DC total_zeros " + std::to_string(row + 1));
  }
  for (size_t row = 0; row < 7; ++row) {
    const auto codes = Collect(kRunBeforeLength, kRunBeforeCode, row);
    EXPECT_EQ(codes.size(), row < 6 ? row + 2 : 15u);
    ExpectPrefixFree(codes, "run_before " + std::to_string(row + 1));
  }
}

TEST(CavlcTables, CodedBlockPatternMapsAreBijections) {
  for (const auto* map : {kCbpFromCodeNumIntra, kCbpFromCodeNumInter}) {
    std::vector<int> seen(48, 0);
    for (int i = 0; i < 48; ++i) ++seen[map[i]];
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
  }
}

TEST(CabacTables, InitialStatesFollowTheFormula) {
  // ctxIdx 0 in I slices (m 20, n -15) at SliceQPY 26: preCtxState 17 -> pStateIdx 46, MPS 0.
  EXPECT_EQ(CabacInitState(CabacInitTable(0)[0], 26), 46);
  // ctxIdx 276 is never initialised; ctxIdx 399 (m 31, n 21) at QP 51: preCtxState 119 -> state 55, MPS 1.
  EXPECT_EQ(CabacInitState(CabacInitTable(0)[399], 51), 55 | 0x40);
  // The same context in the three P models differs, and the tables are distinct per model.
  EXPECT_NE(CabacInitTable(1)[11].n, CabacInitTable(2)[11].n);
  EXPECT_EQ(CabacInitTable(3)[227].m, -24);
  EXPECT_EQ(CabacInitTable(3)[227].n, 115);
  EXPECT_EQ(CabacInitTable(2)[435].m, -7);
  EXPECT_EQ(CabacInitTable(2)[435].n, 82);
  EXPECT_EQ(CabacInitTable(1)[435].n, 76);
  // No syntax element's contexts are the same in two P models (a range copied into the wrong model).
  const std::pair<int, int> ranges[] = {{11, 59}, {70, 104}, {105, 165}, {166, 226}, {227, 275}, {402, 435}};
  for (const auto& [first, last] : ranges) {
    for (int a = 1; a < 4; ++a) {
      for (int b = a + 1; b < 4; ++b) {
        bool same = true;
        for (int i = first; i <= last; ++i) {
          same = same && CabacInitTable(a)[i].m == CabacInitTable(b)[i].m &&
                 CabacInitTable(a)[i].n == CabacInitTable(b)[i].n;
        }
        EXPECT_FALSE(same) << "models " << a << " and " << b << " agree on " << first << "-" << last;
      }
    }
  }
  // Each range row falls, and the LPS range never exceeds the quarter it belongs to.
  for (int s = 0; s < 63; ++s) {
    for (int q = 0; q < 4; ++q) {
      EXPECT_GE(kCabacRangeLps[s][q], kCabacRangeLps[s + 1][q]);
      EXPECT_LE(kCabacRangeLps[s][q], 256 + 64 * q);
      EXPECT_LE(kCabacTransIdxLps[s], s);
    }
  }
}

TEST(ScanTables, ScansArePermutations) {
  std::vector<int> a(kZigzag4x4, kZigzag4x4 + 16), b(kZigzag8x8, kZigzag8x8 + 64);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], i);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(b[i], i);
}

}  // namespace
}  // namespace ovx_h264

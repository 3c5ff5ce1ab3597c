// The LCU edge pre-analysis on small fixtures: flat, edge-rich and text-bordered blocks, picture edges.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "h265_encoder/lookahead/lookahead.h"

namespace ovx_h265e {
namespace {

// A 64x64 LCU with an 8-sample frame around it, so that blocks have neighbours on every side.
struct Lcu {
  static constexpr int kStride = 80;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kStride * 80, 128);
  int v[64] = {};
  int f[64] = {};
  uint8_t g8[64] = {};
  uint8_t eval[256];
  Lcu() { std::memset(eval, 1, sizeof(eval)); }
  uint8_t* At(int x, int y) { return pixels.data() + (y + 8) * kStride + x + 8; }
  LcuEdgeAnalysis Args(int level, int content_class = 1, int first_col = 0, int first_row = 0) {
    return LcuEdgeAnalysis{At(0, 0), kStride, first_col, first_row, content_class, level, g8, v, f, eval};
  }
};

// Block (c, r) of the LCU is z-order index ZOrder(c, r).
int ZOrder(int c, int r) {
  int z = 0;
  for (int b = 0; b < 3; ++b) z |= ((c >> b) & 1) << (2 * b) | ((r >> b) & 1) << (2 * b + 1);
  return z;
}

TEST(LcuEdgeAnalyse, FlatBlocksAreNotTextAndEdgeBlocksAreByLevel) {
  Lcu flat;
  LcuEdgeAnalysis a = flat.Args(4);
  LcuEdgeAnalyse64x64_C(a);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(flat.v[i], 0);
    EXPECT_EQ(flat.f[i], 0);
  }

  // Block (2, 1): a few sharp strokes in some rows and columns only (text-like spread), of given strength.
  struct Case {
    int level;
    int amplitude;
    int g8;
    int expect_f;
  };
  const Case cases[] = {
      {4, 120, 0, 1},  // strong strokes
      {4, 1, 0, 0},    // faint ones: m = 18 < 30 at level 4
      {4, 2, 0, 1},    // m = 36
      {3, 2, 0, 0},    // the same is below 50 at level 3 without the screen flag
      {3, 2, 1, 1},    // and kept with it
      {3, 120, 0, 1},
  };
  for (const Case& c : cases) {
    Lcu lcu;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool stroke = (y == 2 || y == 5) ? (x % 2 == 0) : (x == 3 && y < 4);
        *lcu.At(16 + x, 8 + y) = static_cast<uint8_t>(128 + (stroke ? c.amplitude : 0));
      }
    }
    const int i = ZOrder(2, 1);
    lcu.g8[i] = static_cast<uint8_t>(c.g8);
    LcuEdgeAnalysis a = lcu.Args(c.level);
    LcuEdgeAnalyse64x64_C(a);
    EXPECT_EQ(lcu.f[i], c.expect_f) << c.level << " " << c.amplitude << " " << c.g8;
    EXPECT_GT(lcu.v[i], 0);
  }
}

TEST(LcuEdgeAnalyse, PictureEdgesUseSevenDifferencesAndTextBesideAFlatScreenBlockCounts) {
  // A step between the frame and the LCU's first column: counted only when a left neighbour exists.
  for (int first_col : {0, 1}) {
    Lcu lcu;
    for (int y = -8; y < 72; ++y) {
      for (int x = -8; x < 0; ++x) *lcu.At(x, y) = 10;
    }
    LcuEdgeAnalysis a = lcu.Args(4, 1, first_col, 0);
    LcuEdgeAnalyse64x64_C(a);
    EXPECT_EQ(lcu.v[ZOrder(0, 3)], 0);  // the vertical activity of the flat block is 0 either way
    Lcu rows;
    for (int y = 0; y < 64; ++y) {
      for (int x = -8; x < 0; ++x) *rows.At(x, y) = 10;
      for (int x = 0; x < 64; ++x) *rows.At(x, y) = static_cast<uint8_t>(100 + (y % 2) * 40);
    }
    LcuEdgeAnalysis b = rows.Args(4, 1, first_col, 1);
    LcuEdgeAnalyse64x64_C(b);
    // Horizontal sum of block (0, 3): 8 rows of one step of 90 or 130 at x = 0, or nothing without a left pixel.
    const int sh = first_col ? 0 : 4 * 90 + 4 * 130;
    EXPECT_EQ(rows.v[ZOrder(0, 3)], std::min(sh, 8 * 7 * 40 + 8 * 40)) << first_col;
  }

  // A flat block of a screen picture under a line of text: marked as text, its evaluation entry cleared.
  Lcu text;
  for (int x = 0; x < 8; ++x) *text.At(24 + x, 15) = static_cast<uint8_t>(x % 2 ? 20 : 230);
  const int i = ZOrder(3, 2);
  LcuEdgeAnalysis a = text.Args(3, 2);
  LcuEdgeAnalyse64x64_C(a);
  EXPECT_EQ(text.f[i], 1);
  EXPECT_EQ(text.eval[4 * i + 3], 0);
  EXPECT_EQ(text.v[i], 0);  // written even on this path
  LcuEdgeAnalysis natural = text.Args(3, 1);
  std::memset(text.eval, 1, sizeof(text.eval));
  LcuEdgeAnalyse64x64_C(natural);
  EXPECT_EQ(text.f[i], 0);
  EXPECT_EQ(text.eval[4 * i + 3], 1);
}

TEST(LcuEdgeAnalyse, Sse2FormGivesThePlainResults) {
  uint32_t seed = 99;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 24;
  };
  for (int trial = 0; trial < 200; ++trial) {
    Lcu plain;
    const int kind = trial % 4;
    for (uint8_t& p : plain.pixels) {
      // Noise, extremes, sparse strokes on flat ground, and faint texture.
      const uint32_t r = next();
      p = static_cast<uint8_t>(kind == 0   ? r
                               : kind == 1 ? (r & 1) * 255
                               : kind == 2 ? (r < 20 ? r * 12 : 128)
                                           : 120 + r % 6);
    }
    for (uint8_t& g : plain.g8) g = static_cast<uint8_t>(next() & 1);
    Lcu vec = plain;
    const int level = 3 + (trial & 1);
    const int cls = 1 + ((trial >> 1) & 1);
    const int first_col = (trial >> 2) & 1;
    const int first_row = (trial >> 3) & 1;
    LcuEdgeAnalysis a = plain.Args(level, cls, first_col, first_row);
    LcuEdgeAnalysis b = vec.Args(level, cls, first_col, first_row);
    LcuEdgeAnalyse64x64_C(a);
    sse2::LcuEdgeAnalyse64x64_Sse2(b);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(plain.v[i], vec.v[i]) << trial << " " << i;
      ASSERT_EQ(plain.f[i], vec.f[i]) << trial << " " << i;
    }
    ASSERT_EQ(std::memcmp(plain.eval, vec.eval, sizeof(plain.eval)), 0) << trial;
  }
}

}  // namespace
}  // namespace ovx_h265e

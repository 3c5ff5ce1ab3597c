// The shared portable block costs against the transforms written out as matrix products, on random
// blocks and on the extreme ones that stress the two-lane arithmetic of the 4x4 forms.
#include "simd/block_costs_c.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

using ovx::simd::Sa8dC;
using ovx::simd::SadC;
using ovx::simd::SatdC;

// Sylvester Hadamard sign: (-1) to the number of bits that row u and column x share.
int HadamardSign(int u, int x) { return __builtin_popcount(u & x) & 1 ? -1 : 1; }

// Sum of the absolute N x N Hadamard coefficients of a - b over every N x N block of a W x H block.
template <int N>
uint32_t MatrixHadamardAbs(const uint8_t* a, int sa, const uint8_t* b, int sb, int w, int h) {
  uint32_t total = 0;
  for (int by = 0; by < h; by += N) {
    for (int bx = 0; bx < w; bx += N) {
      for (int u = 0; u < N; ++u) {
        for (int v = 0; v < N; ++v) {
          int c = 0;
          for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
              c += HadamardSign(u, y) * HadamardSign(v, x) * (a[(by + y) * sa + bx + x] - b[(by + y) * sb + bx + x]);
          total += static_cast<uint32_t>(std::abs(c));
        }
      }
    }
  }
  return total;
}

struct Pair {
  const char* name;
  std::vector<uint8_t> a, b;
};

// 16x16 blocks, stride 16 (a narrower form reads the top left corner).
std::vector<Pair> Blocks() {
  std::vector<Pair> pairs;
  std::mt19937 rng(7);
  const auto make = [&](const char* name, auto fa, auto fb) {
    Pair p{name, std::vector<uint8_t>(256), std::vector<uint8_t>(256)};
    for (int i = 0; i < 256; ++i) {
      p.a[i] = static_cast<uint8_t>(fa(i % 16, i / 16));
      p.b[i] = static_cast<uint8_t>(fb(i % 16, i / 16));
    }
    pairs.push_back(p);
  };
  for (int r = 0; r < 4; ++r)
    make(
        "random", [&](int, int) { return rng() & 255; }, [&](int, int) { return rng() & 255; });
  make(
      "0 against 255", [](int, int) { return 0; }, [](int, int) { return 255; });
  make(
      "255 against 0", [](int, int) { return 255; }, [](int, int) { return 0; });
  make(
      "alternating", [](int x, int y) { return (x + y) & 1 ? 255 : 0; },
      [](int x, int y) { return (x + y) & 1 ? 0 : 255; });
  make(
      "column stripes", [](int x, int) { return x & 1 ? 255 : 0; }, [](int, int) { return 0; });
  // Spreads +-255 equally over every 4x4 coefficient: the largest 4x4 SATD.
  const auto spread = [](int x, int y) { return ((x & y & 1) ^ ((x >> 1) & (y >> 1) & 1)) == 0 ? 255 : 0; };
  make("spread", spread, [&](int x, int y) { return 255 - spread(x, y); });
  make(
      "negative low lanes", [](int x, int) { return x < 4 ? 0 : 255; }, [](int x, int) { return x < 4 ? 255 : 0; });
  return pairs;
}

template <int W, int H>
void ExpectCosts(const Pair& p) {
  SCOPED_TRACE(testing::Message() << p.name << " " << W << "x" << H);
  const uint8_t* a = p.a.data();
  const uint8_t* b = p.b.data();
  uint32_t sad = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) sad += static_cast<uint32_t>(std::abs(a[y * 16 + x] - b[y * 16 + x]));
  EXPECT_EQ((SadC<W, H>(a, 16, b, 16)), sad);
  EXPECT_EQ((SatdC<W, H>(a, 16, b, 16)), MatrixHadamardAbs<4>(a, 16, b, 16, W, H) / 2);
  if constexpr (W % 8 == 0 && H % 8 == 0) {
    EXPECT_EQ((Sa8dC<W, H>(a, 16, b, 16)), (MatrixHadamardAbs<8>(a, 16, b, 16, W, H) + 2) >> 2);
  }
}

TEST(BlockCostsC, EqualTheMatrixTransforms) {
  for (const Pair& p : Blocks()) {
    ExpectCosts<4, 4>(p);
    ExpectCosts<4, 8>(p);
    ExpectCosts<4, 16>(p);
    ExpectCosts<8, 4>(p);
    ExpectCosts<8, 8>(p);
    ExpectCosts<8, 16>(p);
    ExpectCosts<16, 8>(p);
    ExpectCosts<16, 16>(p);
  }
}

TEST(BlockCostsC, Anchors) {
  const std::vector<uint8_t> zero(64 * 64, 0), full(64 * 64, 255);
  EXPECT_EQ((SadC<64, 64>(zero.data(), 64, full.data(), 64)), 1044480u);
  EXPECT_EQ((SatdC<64, 64>(zero.data(), 64, full.data(), 64)), 522240u);
  EXPECT_EQ(ovx::simd::Satd8x4_C(full.data(), 64, zero.data(), 64), 4080u);
  EXPECT_EQ((Sa8dC<16, 16>(full.data(), 64, zero.data(), 64)), (4u * 64 * 255 + 2) >> 2);
}

}  // namespace

/*
 * Checks a Reed-Solomon erasure code in three ways: random codewords are encoded, damaged and
 * rebuilt, one parity pair is compared with a hand-derived generator, and bad erasure lists must
 * be refused. A codeword holds the data symbols first and the parity after them, and the decoder
 * rebuilds erased symbols in place through an array of row pointers.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "rtp_common/reed_solomon.h"

namespace ovx_rtp {
namespace {

// Encodes k random symbols of `cols` columns with r parity symbols, erases `e` random ones and rebuilds.
void RoundTrip(std::mt19937& rng, int k, int r, int e, size_t cols) {
  ReedSolomon rs(r);
  const int rr = rs.parity_symbols();
  const int n = k + rr;
  std::vector<std::vector<uint8_t>> sym(n, std::vector<uint8_t>(cols, 0));
  std::vector<uint8_t*> parity;
  parity.reserve(static_cast<size_t>(rr));
  // These pointers lead into the tail rows of sym, so once all k data symbols are fed, sym itself
  // holds the full codeword.
  for (int i = 0; i < rr; ++i) parity.push_back(sym[k + i].data());
  for (int s = 0; s < k; ++s) {
    const size_t len = rng() % (cols + 1);  // shorter symbols count as zero-padded
    for (size_t j = 0; j < len; ++j) sym[s][j] = static_cast<uint8_t>(rng());
    rs.Feed(std::span<const uint8_t>(sym[s].data(), len), cols, parity.data());
  }
  const auto original = sym;
  std::vector<int> positions(n);
  for (int i = 0; i < n; ++i) positions[i] = i;
  std::shuffle(positions.begin(), positions.end(), rng);
  std::vector<int> erasures;
  for (int i = 0; i < e; ++i) {
    // Taking a prefix of a shuffled permutation keeps the erased symbols distinct, and they may be
    // data or parity.
    const int s = positions[i];
    std::fill(sym[s].begin(), sym[s].end(), 0);
    // The decoder counts positions from the end of the codeword: with n = 14, the first data
    // symbol is 13 and the last parity symbol is 0.
    erasures.push_back(n - 1 - s);
  }
  std::vector<uint8_t*> ptrs;
  ptrs.reserve(sym.size());
  for (auto& s : sym) ptrs.push_back(s.data());
  // A failed ASSERT leaves only this helper, so the caller's loops go on to the next combination.
  ASSERT_TRUE(ReedSolomon::DecodeErasures(ptrs.data(), n, cols, rr, erasures));
  EXPECT_EQ(sym, original) << "k=" << k << " r=" << r << " e=" << e;
}

TEST(ReedSolomon, RebuildsAnyErasuresUpToTheParityCount) {
  std::mt19937 rng(7);
  for (int k : {1, 10, 20, 40}) {
    for (int r : {2, 4, 8, 12}) {
      if (k + r > kRsMaxSymbols) continue;
      for (int e = 1; e <= r; ++e) RoundTrip(rng, k, r, e, 33);
    }
  }
}

TEST(ReedSolomon, GeneratorOfTwoMatchesTheKnownRow) {
  // g_2(x) = x^2 + alpha^26 x + alpha^3.
  ReedSolomon rs(2);
  std::vector<uint8_t> p0(1), p1(1);
  uint8_t* parity[] = {p0.data(), p1.data()};
  const uint8_t one = 1;
  // A lone symbol 1 leaves x^2 mod g_2 as parity, which is the generator's lower coefficients,
  // highest power first.
  rs.Feed(std::span<const uint8_t>(&one, 1), 1, parity);
  EXPECT_EQ(p0[0], ReedSolomon::Exp(26));
  EXPECT_EQ(p1[0], ReedSolomon::Exp(3));
}

TEST(ReedSolomon, RefusesImpossibleErasureSets) {
  std::vector<std::vector<uint8_t>> sym(14, std::vector<uint8_t>(4));
  std::vector<uint8_t*> ptrs;
  ptrs.reserve(sym.size());
  for (auto& s : sym) ptrs.push_back(s.data());
  const int too_many[] = {0, 1, 2, 3, 4};
  const int repeated[] = {1, 1};
  const int outside[] = {14};
  EXPECT_FALSE(ReedSolomon::DecodeErasures(ptrs.data(), 14, 4, 4, too_many));
  EXPECT_FALSE(ReedSolomon::DecodeErasures(ptrs.data(), 14, 4, 4, repeated));
  EXPECT_FALSE(ReedSolomon::DecodeErasures(ptrs.data(), 14, 4, 4, outside));
  // An empty list is refused too, so false does not always mean too much was lost.
  EXPECT_FALSE(ReedSolomon::DecodeErasures(ptrs.data(), 14, 4, 4, {}));
  // Position 14 lies inside 53 symbols, so here the count itself must cause the refusal, before
  // any pointer past the 14 in ptrs is read.
  EXPECT_FALSE(ReedSolomon::DecodeErasures(ptrs.data(), 53, 4, 4, outside));
}

}  // namespace
}  // namespace ovx_rtp

// The intra predictors against the standard's sample formulas (H.264 8.3.1.2 and 8.3.2.2), written out
// here once for both block sizes, over random neighbours.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/kernels_c.h"

namespace ovx_h264e {
namespace {

// p[x, -1] for x = -1 .. 2N-1 and p[-1, y] for y = 0 .. N-1.
template <int N>
struct Neighbourhood {
  // The top row holds 2N samples because modes 3 and 7 read beyond the block's right edge. The
  // samples are kept as int so that the weighted sums in Predict cannot wrap.
  int top[2 * N], left[N], corner;
  // For any y other than -1 the x argument is ignored, so callers must pass x = -1 there.
  int P(int x, int y) const {
    if (y == -1) return x == -1 ? corner : top[x];
    return left[y];
  }
};

// Gives the one sample at column x, row y. Modes 9 to 11 are the DC forms for missing neighbours,
// and mode 8 falls to the default branch.
template <int N>
int Predict(const Neighbourhood<N>& nb, int mode, int x, int y) {
  auto p = [&](int px, int py) { return nb.P(px, py); };
  auto f3 = [](int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; };
  auto f2 = [](int a, int b) { return (a + b + 1) >> 1; };
  switch (mode) {
    case 0:
      return p(x, -1);
    case 1:
      return p(-1, y);
    case 2: {
      int s = 0;
      for (int i = 0; i < N; ++i) s += p(i, -1) + p(-1, i);
      // The sum covers 2N samples, and adding N, half the divisor, rounds to nearest: for N = 4 a
      // sum of 804 gives 808 / 8 = 101.
      return (s + N) / (2 * N);
    }
    case 3:
      // The last sample would need top[2N], one past the array, so the final neighbour takes that
      // weight too and counts three times.
      if (x == N - 1 && y == N - 1) return (p(2 * N - 2, -1) + 3 * p(2 * N - 1, -1) + 2) >> 2;
      return f3(p(x + y, -1), p(x + y + 1, -1), p(x + y + 2, -1));
    case 4:
      // Above the diagonal the prediction comes from the top row; with x = y + 1 the first index
      // is -1, which P turns into the corner.
      if (x > y) return f3(p(x - y - 2, -1), p(x - y - 1, -1), p(x - y, -1));
      if (x < y) return f3(p(-1, y - x - 2), p(-1, y - x - 1), p(-1, y - x));
      return f3(p(0, -1), p(-1, -1), p(-1, 0));
    case 5: {
      // z selects the filter: even and not negative averages two samples, odd and positive weighs
      // three, -1 bends round the corner, and anything lower runs down the left column. At x = 1,
      // y = 2, z is 0 and the result averages the corner and top[0].
      const int z = 2 * x - y;
      if (z >= 0 && !(z & 1)) return f2(p(x - (y >> 1) - 1, -1), p(x - (y >> 1), -1));
      if (z >= 0) return f3(p(x - (y >> 1) - 2, -1), p(x - (y >> 1) - 1, -1), p(x - (y >> 1), -1));
      if (z == -1) return f3(p(-1, 0), p(-1, -1), p(0, -1));
      return f3(p(-1, y - 2 * x - 1), p(-1, y - 2 * x - 2), p(-1, y - 2 * x - 3));
    }
    case 6: {
      // Mode 5 with x and y exchanged, so the left column takes the part of the top row.
      const int z = 2 * y - x;
      if (z >= 0 && !(z & 1)) return f2(p(-1, y - (x >> 1) - 1), p(-1, y - (x >> 1)));
      if (z >= 0) return f3(p(-1, y - (x >> 1) - 2), p(-1, y - (x >> 1) - 1), p(-1, y - (x >> 1)));
      if (z == -1) return f3(p(-1, 0), p(-1, -1), p(0, -1));
      return f3(p(x - 2 * y - 1, -1), p(x - 2 * y - 2, -1), p(x - 2 * y - 3, -1));
    }
    case 7: {
      // The source moves right by half a sample per row: even rows average two neighbours, odd
      // rows weigh three.
      const int i = x + (y >> 1);
      return (y & 1) ? f3(p(i, -1), p(i + 1, -1), p(i + 2, -1)) : f2(p(i, -1), p(i + 1, -1));
    }
    case 9:
    case 10: {  // DC from the left column alone, then from the top row alone
      int s = 0;
      for (int i = 0; i < N; ++i) s += mode == 9 ? p(-1, i) : p(i, -1);
      return (s + N / 2) / N;
    }
    case 11:
      return 128;
    default: {
      // Past z = 2N - 3 only the last left sample remains. For N = 4, z = 5 would need left[4], so
      // left[3] counts three times; every larger z returns left[3] itself.
      const int z = x + 2 * y;
      if (z > 2 * N - 3) return p(-1, N - 1);
      if (z == 2 * N - 3) return (p(-1, N - 2) + 3 * p(-1, N - 1) + 2) >> 2;
      const int i = y + (x >> 1);
      return (z & 1) ? f3(p(-1, i), p(-1, i + 1), p(-1, i + 2)) : f2(p(-1, i), p(-1, i + 1));
    }
  }
}

TEST(IntraKernels, NineModesOfBothSizesFollowTheStandard) {
  DspFunctionTable t;
  InitDspTable(t, 0);
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    // Odd trials keep all neighbours within 100 to 108, nearly flat; even trials use the full byte
    // range.
    const bool smooth = trial & 1;
    auto sample = [&](int base) {
      return smooth ? (base + static_cast<int>(rng() % 9)) & 255 : static_cast<int>(rng() & 255);
    };
    // 4x4 in the reconstruction buffer.
    alignas(16) uint8_t buf[kRecStride * 8];
    // One row down and eight bytes in, which leaves room for the row above, the corner and the
    // left column that the kernels read relative to rec.
    uint8_t* rec = buf + kRecStride + 8;
    Neighbourhood<4> n4;
    n4.corner = sample(100);
    rec[-kRecStride - 1] = static_cast<uint8_t>(n4.corner);
    for (int i = 0; i < 8; ++i) rec[i - kRecStride] = static_cast<uint8_t>(n4.top[i] = sample(100));
    for (int i = 0; i < 4; ++i) rec[i * kRecStride - 1] = static_cast<uint8_t>(n4.left[i] = sample(100));
    for (int mode = 0; mode < 9; ++mode) {
      // Prediction is done in place, and the neighbours lie outside the block, so one set of them
      // serves all nine modes.
      t.IntraPred4x4[mode](rec);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
          ASSERT_EQ(rec[y * kRecStride + x], Predict(n4, mode, x, y)) << "4x4 mode " << mode << " at " << x << "," << y;
      }
    }
    // 8x8 from an edge array of filtered neighbours (the filter has its own test below).
    IntraEdge8x8 edge;
    Neighbourhood<8> n8;
    // The edge array runs from the bottom left sample at b[7] up to b[14], through the corner at
    // b[15], then along the top row from b[16] to b[31].
    n8.corner = edge.b[15] = static_cast<uint8_t>(sample(100));
    for (int i = 0; i < 16; ++i) n8.top[i] = edge.b[16 + i] = static_cast<uint8_t>(sample(100));
    for (int i = 0; i < 8; ++i) n8.left[i] = edge.b[14 - i] = static_cast<uint8_t>(sample(100));
    // Repeating the last top sample makes a three-tap step that reaches b[32] equal to the 1:3
    // weighting in Predict.
    edge.b[32] = edge.b[31];
    alignas(16) uint8_t out[kRecStride * 8];
    for (int mode = 0; mode < 9; ++mode) {
      t.IntraPred8x8[mode](out, &edge);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
          ASSERT_EQ(out[y * kRecStride + x], Predict(n8, mode, x, y)) << "8x8 mode " << mode << " at " << x << "," << y;
      }
    }
  }
}

// Every named C kernel of the 4x4 and 8x8 lists, called by itself: the mode its entry stands for
// decides the formula, so a kernel listed under the wrong entry fails too.
TEST(IntraKernels, EachNamedCKernelPredictsTheModeOfItsEntry) {
  // Exactly one of fn4 and fn8 is set, and mode is the index of the entry in its table.
  struct Row {
    const char* name;
    IntraPredFn fn4;
    IntraPred8x8Fn fn8;
    int mode;
  };
  // Only the addresses of its entries are used, to turn an entry into its index; the pointers in
  // it are never read.
  static DspFunctionTable probe;
  std::vector<Row> rows;
  // Gives -1 for an entry outside IntraPred4x4, which makes ROW4 leave that row out.
  const auto mode4 = [](const IntraPredFn* slot) {
    const auto i = slot - probe.IntraPred4x4;
    return i >= 0 && i < Intra4x4Mode::kModes ? static_cast<int>(i) : -1;
  };
#define ROW4(name, entry) \
  if (mode4(&probe.entry) >= 0) rows.push_back({#name, static_cast<IntraPredFn>(name), nullptr, mode4(&probe.entry)});
#define ROW8(name, entry) \
  rows.push_back(         \
      {#name, nullptr, static_cast<IntraPred8x8Fn>(name), static_cast<int>(&probe.entry - probe.IntraPred8x8)});
// Rows of the edge filter expand to nothing, since they predict no block.
#define EDGE(name, entry)
  H264E_INTRA_C_ROWS(ROW4, ROW8, EDGE)
#undef ROW4
#undef ROW8
#undef EDGE
  ASSERT_EQ(rows.size(), 2u * Intra4x4Mode::kModes);
  std::mt19937 rng(5);
  for (int trial = 0; trial < 50; ++trial) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      alignas(16) uint8_t buf[kRecStride * 10] = {};
      uint8_t* rec = buf + kRecStride + 8;
      if (row.fn4) {
        Neighbourhood<4> nb;
        rec[-kRecStride - 1] = static_cast<uint8_t>(nb.corner = static_cast<int>(rng() & 255));
        for (int i = 0; i < 8; ++i)
          rec[i - kRecStride] = static_cast<uint8_t>(nb.top[i] = static_cast<int>(rng() & 255));
        for (int i = 0; i < 4; ++i)
          rec[i * kRecStride - 1] = static_cast<uint8_t>(nb.left[i] = static_cast<int>(rng() & 255));
        row.fn4(rec);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) ASSERT_EQ(rec[y * kRecStride + x], Predict(nb, row.mode, x, y)) << x << "," << y;
      } else {
        IntraEdge8x8 edge;
        Neighbourhood<8> nb;
        nb.corner = edge.b[15] = static_cast<uint8_t>(rng());
        for (int i = 0; i < 16; ++i) nb.top[i] = edge.b[16 + i] = static_cast<uint8_t>(rng());
        for (int i = 0; i < 8; ++i) nb.left[i] = edge.b[14 - i] = static_cast<uint8_t>(rng());
        edge.b[32] = edge.b[31];
        row.fn8(rec, &edge);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) ASSERT_EQ(rec[y * kRecStride + x], Predict(nb, row.mode, x, y)) << x << "," << y;
      }
    }
  }
}

// The top samples rise by 10 from 20, so t6 = 80 and t7 = 90, and b[23] must be (80 + 270 + 2) >>
// 2 = 88. The samples to the right run from 100 to 170, so using any of them instead of repeating
// 90 would show.
TEST(IntraKernels, EdgeFilterWithoutTopRightRepeatsTheLastTopSample) {
  DspFunctionTable t;
  InitDspTable(t, 0);
  alignas(16) uint8_t buf[kRecStride * 10];
  uint8_t* rec = buf + kRecStride + 8;
  for (int i = -1; i < 16; ++i) rec[i - kRecStride] = static_cast<uint8_t>(10 * (i + 2));
  for (int y = 0; y < 8; ++y) rec[y * kRecStride - 1] = static_cast<uint8_t>(50 + y);
  IntraEdge8x8 edge{};
  t.IntraEdgeFilter8x8(rec, &edge, 8, 1 | 2 | 4);
  const int t6 = rec[6 - kRecStride], t7 = rec[7 - kRecStride];
  EXPECT_EQ(edge.b[23], (t6 + 3 * t7 + 2) >> 2);
  for (int i = 24; i <= 32; ++i) EXPECT_EQ(edge.b[i], t7) << i;
  EXPECT_EQ(edge.b[7], (rec[6 * kRecStride - 1] + 3 * rec[7 * kRecStride - 1] + 2) >> 2);
}

}  // namespace
}  // namespace ovx_h264e

// The plain nine-mode 8x8 intra cost: H.264 8.3.2.2's Intra_8x8 predictions from the edge array.
#include <cstdlib>
#include <cstring>

#include "h264_encoder/spare/spare_intra_kernels.h"

namespace ovx_h264e {

// Scores nine 8x8 intra predictions against a source block one sample at a time.
// AvcIntraSadX98x8_C computes the DC once, asks Predict for each sample of each mode, and sums the
// absolute differences; Predict reads its neighbours through Edge. All nine predictions stay in a
// local array until the cheapest is known, and only that one reaches the reconstruction. The
// scalar path does not read the shuffle table, in which four consecutive entries of two prediction
// rows each make up a mode.
alignas(16) const uint8_t AvcIntraSadX9Shuffles[28][16] = {
    {7, 7, 7, 7, 7, 7, 7, 7, 5, 5, 5, 5, 5, 5, 5, 5},
    {6, 6, 6, 6, 6, 6, 6, 6, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    {2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 2, 3, 4, 5, 6, 7, 8, 3, 4, 5, 6, 7, 8, 9, 10},
    {2, 3, 4, 5, 6, 7, 8, 9, 4, 5, 6, 7, 8, 9, 10, 11},
    {5, 6, 7, 8, 9, 10, 11, 12, 7, 8, 9, 10, 11, 12, 13, 14},
    {6, 7, 8, 9, 10, 11, 12, 13, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 8},
    {1, 2, 3, 4, 5, 6, 7, 8, 2, 3, 4, 5, 6, 7, 8, 9},
    {2, 3, 4, 5, 6, 7, 8, 9, 3, 4, 5, 6, 7, 8, 9, 10},
    {3, 4, 5, 6, 7, 8, 9, 10, 4, 5, 6, 7, 8, 9, 10, 11},
    {8, 9, 10, 11, 12, 13, 14, 15, 6, 7, 8, 9, 10, 11, 12, 13},
    {7, 8, 9, 10, 11, 12, 13, 14, 5, 6, 7, 8, 9, 10, 11, 12},
    {4, 5, 6, 7, 8, 9, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9},
    {3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8},
    {8, 9, 10, 11, 12, 13, 14, 15, 7, 8, 9, 10, 11, 12, 13, 14},
    {8, 9, 10, 11, 12, 13, 14, 15, 6, 8, 9, 10, 11, 12, 13, 14},
    {5, 7, 8, 9, 10, 11, 12, 13, 3, 5, 7, 8, 9, 10, 11, 12},
    {4, 6, 8, 9, 10, 11, 12, 13, 2, 4, 6, 8, 9, 10, 11, 12},
    {3, 8, 9, 10, 11, 12, 13, 14, 1, 6, 2, 7, 3, 8, 9, 10},
    {2, 7, 3, 8, 9, 10, 11, 12, 0, 5, 1, 6, 2, 7, 3, 8},
    {7, 8, 9, 10, 11, 12, 13, 14, 3, 4, 5, 6, 7, 8, 9, 10},
    {5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 7, 8},
    {13, 12, 11, 10, 9, 8, 7, 6, 9, 8, 7, 6, 5, 4, 3, 2},
    {11, 10, 9, 8, 7, 6, 5, 4, 7, 6, 5, 4, 3, 2, 1, 0},
    {5, 4, 3, 2, 1, 0, 15, 15, 1, 0, 15, 15, 15, 15, 15, 15},
    {3, 2, 1, 0, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
};

namespace {

// The reference samples: p[x, -1] for x = -1 .. 15 and p[-1, y] for y = -1 .. 7 (both -1 the corner).
struct Edge {
  const uint8_t* e;
  // T(-1) and L(-1) both land on e[15], so filters can run onto the corner from either side.
  int T(int x) const { return e[16 + x]; }
  int L(int y) const { return e[14 - y]; }
};

int Avg(int a, int b) { return (a + b + 1) >> 1; }
int Tap3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

int Predict(const Edge& p, int mode, int x, int y, int dc) {
  switch (mode) {
    case 0:
      return p.T(x);
    case 1:
      return p.L(y);
    case 2:
      return dc;
    case 3:  // diagonal down-left; the last sample's outer tap is e[32]
      return x == 7 && y == 7 ? Tap3(p.T(14), p.T(15), p.e[32]) : Tap3(p.T(x + y), p.T(x + y + 1), p.T(x + y + 2));
    case 4:  // diagonal down-right
      // One step off the diagonal the outer tap is the corner: x - y = 1 reads T(-1), T(0), T(1).
      if (x > y) return Tap3(p.T(x - y - 2), p.T(x - y - 1), p.T(x - y));
      if (x < y) return Tap3(p.L(y - x - 2), p.L(y - x - 1), p.L(y - x));
      return Tap3(p.T(0), p.T(-1), p.L(0));
    case 5: {  // vertical-right
      // The sign of z is tested before its parity, so negative even values go to the left-column
      // filter. At x = 0, y = 2, z is -2 and the taps are L(1), L(0), L(-1).
      const int z = 2 * x - y, k = x - (y >> 1);
      if (z >= 0 && z % 2 == 0) return Avg(p.T(k - 1), p.T(k));
      if (z >= 0) return Tap3(p.T(k - 2), p.T(k - 1), p.T(k));
      if (z == -1) return Tap3(p.L(0), p.T(-1), p.T(0));
      return Tap3(p.L(y - 2 * x - 1), p.L(y - 2 * x - 2), p.L(y - 2 * x - 3));
    }
    case 6: {  // horizontal-down
      // Mode 5 with x and y, and the row above and left column, exchanged.
      const int z = 2 * y - x, k = y - (x >> 1);
      if (z >= 0 && z % 2 == 0) return Avg(p.L(k - 1), p.L(k));
      if (z >= 0) return Tap3(p.L(k - 2), p.L(k - 1), p.L(k));
      if (z == -1) return Tap3(p.L(0), p.T(-1), p.T(0));
      return Tap3(p.T(x - 2 * y - 1), p.T(x - 2 * y - 2), p.T(x - 2 * y - 3));
    }
    case 7: {  // vertical-left
      // k is at most 10, so the taps end at T(12) and never need e[32].
      const int k = x + (y >> 1);
      return y % 2 == 0 ? Avg(p.T(k), p.T(k + 1)) : Tap3(p.T(k), p.T(k + 1), p.T(k + 2));
    }
    default: {  // horizontal-up; at z = 13 the outer tap is e[6]
      // Beyond z = 13 the left column is used up and its last sample fills the rest. At x = 1, y =
      // 6, z is 13 and the taps are L(6), L(7) and e[6].
      const int z = x + 2 * y, k = y + (x >> 1);
      if (z > 13) return p.L(7);
      if (z == 13) return Tap3(p.L(6), p.L(7), p.e[6]);
      return z % 2 == 0 ? Avg(p.L(k), p.L(k + 1)) : Tap3(p.L(k), p.L(k + 1), p.L(k + 2));
    }
  }
}

}  // namespace

uint32_t AvcIntraSadX98x8_C(const uint8_t* src, uint8_t* rec, const uint8_t* edge, const uint16_t* bits,
                            uint16_t* costs) {
  const Edge p{edge};
  // Starting at 8 rounds the division of sixteen samples by 16.
  int dc = 8;
  for (int i = 0; i < 8; ++i) dc += p.T(i) + p.L(i);
  dc >>= 4;
  uint8_t pred[9][8][8];
  int best = 0;
  for (int mode = 0; mode < 9; ++mode) {
    int sad = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        pred[mode][y][x] = static_cast<uint8_t>(Predict(p, mode, x, y, dc));
        sad += std::abs(src[16 * y + x] - pred[mode][y][x]);
      }
    }
    costs[mode] = static_cast<uint16_t>(sad + bits[mode]);
    // The strict comparison keeps the lower mode on a tie. It compares the stored 16-bit costs,
    // and costs[0] is already written when mode 0 compares with itself.
    if (costs[mode] < costs[best]) best = mode;
  }
  for (int y = 0; y < 8; ++y) std::memcpy(rec + 32 * y, pred[best][y], 8);
  // Mode 3 at cost 500 returns 3 * 65536 + 500 = 197108.
  return static_cast<uint32_t>(best) << 16 | costs[best];
}

}  // namespace ovx_h264e

/*
 * Updates best and best_mv, the state the three methods share, with whole-sample vectors. The two
 * candidate passes snap each vector to a whole sample, merge repeats through Distinct so that no
 * point is measured twice, and keep the cheapest. DiamondSearch walks on from whatever best_mv and
 * best hold, so the two must belong together when it starts.
 */
#include "h264_encoder/analysis/integer_search.h"

#include <algorithm>

namespace ovx_h264e {
namespace {

// Diamond directions 1 left, 2 down, 3 right, 4 up (index 0 unused).
constexpr int kDirX[5] = {0, -4, 0, 4, 0};
constexpr int kDirY[5] = {0, 0, 4, 0, -4};

// Candidates after moving, without repeats, in their first order.
template <typename Move>
int Distinct(int count, const MotionVector* list, Move move, const MvLimits& limits, MotionVector out[8]) {
  int n = 0;
  // Entries past the eighth are ignored, which keeps the writes inside out.
  for (int i = 0; i < count && i < 8; ++i) {
    const MotionVector v = move(list[i], limits);
    bool seen = false;
    for (int k = 0; k < n; ++k) seen |= out[k] == v;
    if (!seen) out[n++] = v;
  }
  return n;
}

}  // namespace

void IntegerSearch::EvalMvCandidates(int count, const MotionVector* list) {
  MotionVector c[8];
  const int n = Distinct(
      count, list,
      [](MotionVector v, const MvLimits& l) {
        // The mask rounds towards minus infinity, for negative values too: -5 becomes -8.
        return Mv(std::clamp(v.x & ~3, l.min_x, l.max_x), std::clamp(v.y & ~3, l.min_y, l.max_y));
      },
      limits, c);
  for (int k = 0; k < n; ++k) {
    const int cost = Sad(c[k].x, c[k].y) + VectorCost(c[k].x, c[k].y);
    if (cost < best) {
      best = cost;
      best_mv = c[k];
    }
  }
}

void IntegerSearch::EvalMvCandidatesRounded(int count, const MotionVector* list) {
  MotionVector c[8];
  const int n = Distinct(
      count, list,
      [](MotionVector v, const MvLimits& l) {
        // Adding 2 makes the mask round to nearest: 5 becomes 4, 6 becomes 8.
        return Mv(std::clamp(v.x + 2, l.min_x, l.max_x) & ~3, std::clamp(v.y + 2, l.min_y, l.max_y) & ~3);
      },
      limits, c);
  for (int k = 0; k < n; ++k) {
    if (k == 0) {
      // Tested after rounding, so a first candidate of (1, 1) is skipped too when the limits admit
      // zero.
      if (c[0] == MotionVector{}) continue;
      // The old best is not consulted, and later candidates must beat this bare SAD with their
      // vector cost included.
      best = Sad(c[0].x, c[0].y);
      best_mv = c[0];
      continue;
    }
    const int cost = Sad(c[k].x, c[k].y) + VectorCost(c[k].x, c[k].y);
    if (cost < best) {
      best = cost;
      best_mv = c[k];
    }
  }
}

void IntegerSearch::DiamondSearch(int steps) {
  int cx = best_mv.x, cy = best_mv.y;
  // Costs are packed as cost * 8 + direction and compared unsigned: the centre (direction 0) wins ties.
  uint64_t centre = static_cast<uint64_t>(static_cast<uint32_t>(best)) * 8;
  auto at = [&](int d) { return Block(cx + kDirX[d], cy + kDirY[d]); };
  auto choose = [&](const int* dirs, const int32_t* sads, int n) {
    uint64_t winner = centre;
    int win = 0;
    for (int k = 0; k < n; ++k) {
      const int d = dirs[k];
      const uint32_t cost = static_cast<uint32_t>(sads[k] + VectorCost(cx + kDirX[d], cy + kDirY[d]));
      const uint64_t packed = static_cast<uint64_t>(cost) * 8 + static_cast<uint64_t>(d);
      if (packed < winner) {
        winner = packed;
        win = d;
      }
    }
    if (win != 0) {
      cx += kDirX[win];
      cy += kDirY[win];
      // Removing the direction lets the new centre win the next ties: cost 100 reached by
      // direction 3 is 803 and becomes 800.
      centre = winner - static_cast<uint64_t>(win);
    }
    return win;
  };
  int32_t sads[4];
  static constexpr int kFirst[4] = {1, 2, 3, 4};
  sad_x4(src, at(1), at(2), at(3), at(4), stride, sads);
  int d = choose(kFirst, sads, 4);
  for (int step = 1; step < steps && d != 0; ++step) {
    // Checked after the move, so the walk can end one sample outside the limits but never
    // continues from there.
    if (cx < limits.min_x || cx > limits.max_x || cy < limits.min_y || cy > limits.max_y) break;
    // Forwards, the next direction and the one before it: the point just left is never revisited.
    const int dirs[3] = {d, d % 4 + 1, (d + 2) % 4 + 1};
    sad_x3(src, at(dirs[0]), at(dirs[1]), at(dirs[2]), stride, sads);
    d = choose(dirs, sads, 3);
  }
  best_mv = Mv(cx, cy);
  best = static_cast<int>(centre / 8);
}

}  // namespace ovx_h264e

#include "h265_decoder/ctu/motion_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "h265_decoder/ctu/block_fill.h"

namespace ovx_h265d {
namespace {

H265D_PU_MOTION Bi(Mv l0, Mv l1) {
  H265D_PU_MOTION m;
  m.mv = {l0, l1};
  m.ref_idx = {0, 0};
  return m;
}

// The picture is kept twice when it predicts from itself and any in-loop filter may change it.
TEST(MotionRules, TwoVersionsFollowTheFilters) {
  H265D_SPS sps;
  H265D_PPS pps;
  pps.pps_curr_pic_ref_enabled_flag = 1;
  pps.pps_deblocking_filter_disabled_flag = 1;
  EXPECT_FALSE(TwoVersionsOfCurrentPicture(sps, pps));  // nothing filters it
  pps.deblocking_filter_override_enabled_flag = 1;
  EXPECT_TRUE(TwoVersionsOfCurrentPicture(sps, pps));  // a slice may turn deblocking on
  pps.deblocking_filter_override_enabled_flag = 0;
  sps.sample_adaptive_offset_enabled_flag = 1;
  EXPECT_TRUE(TwoVersionsOfCurrentPicture(sps, pps));
  pps.pps_curr_pic_ref_enabled_flag = 0;
  EXPECT_FALSE(TwoVersionsOfCurrentPicture(sps, pps));
}

TEST(MotionRules, EightByEightBiPredictionFromTwoFractionalPositionsKeepsList0) {
  struct Case {
    const char* name;
    H265D_PU_MOTION m;
    int32_t poc0, poc1;
    bool keeps_list0_only;
  };
  H265D_PU_MOTION uni = Bi({1, 1}, {1, 2});
  uni.ref_idx[1] = -1;
  const Case cases[] = {
      {"both fractional, two pictures", Bi({1, 0}, {0, 2}), 4, 8, true},
      {"both fractional, one picture, two positions", Bi({1, 0}, {1, 4}), 4, 4, true},
      {"one picture at one position", Bi({5, 3}, {5, 3}), 4, 4, false},
      {"list 0 whole-sample", Bi({4, -8}, {1, 1}), 4, 8, false},
      {"list 1 whole-sample", Bi({1, 1}, {-4, 0}), 4, 8, false},
      {"fractional in y only", Bi({0, 3}, {8, -1}), 4, 8, true},
      {"one list", uni, 4, 8, false},
  };
  for (const Case& c : cases) EXPECT_EQ(KeepsList0Only8x8(c.m, c.poc0, c.poc1), c.keeps_list0_only) << c.name;
}

// The z-scan address of a 4x4 block inside its CTB, bit by bit as the standard's (6-10) builds it.
int ZscanInCtb(int col4, int row4) {
  int addr = 0;
  for (int i = 0; i < 4; ++i) {
    const int m = 1 << i;
    addr += ((col4 & m) != 0 ? m * m : 0) + ((row4 & m) != 0 ? 2 * m * m : 0);
  }
  return addr;
}

// Every block of 4x4 units inside CTBs of 16, 32 and 64, at every position, against the full z-scan
// addresses: the below-left neighbour (inside the CTB: not on its left or bottom edge) and the
// above-right one (not on its top or right edge) come first exactly when their address is lower.
// Positions are taken in the CTB at (128, 64) of the picture, so that the bits above the CTB's play in.
TEST(MotionRules, LaterNeighboursFollowTheZscanOrderInsideTheCtb) {
  for (const int ctb : {16, 32, 64}) {
    const int x_ctb = 128;
    const int y_ctb = 64;
    for (int y = 0; y < ctb; y += 4) {
      for (int x = 0; x < ctb; x += 4) {
        const int cur = ZscanInCtb(x >> 2, y >> 2);
        for (int size = 4; size <= ctb; size += 4) {
          if (x > 0 && y + size < ctb) {
            const bool earlier = ZscanInCtb((x - 1) >> 2, (y + size) >> 2) < cur;
            ASSERT_EQ(BelowLeftEarlier(x_ctb + x, y_ctb + y, size), earlier)
                << "A0 of the block at " << x << "," << y << " of height " << size << " in a CTB of " << ctb;
          }
          if (y > 0 && x + size < ctb) {
            const bool earlier = ZscanInCtb((x + size) >> 2, (y - 1) >> 2) < cur;
            ASSERT_EQ(AboveRightEarlier(x_ctb + x, y_ctb + y, size), earlier)
                << "B0 of the block at " << x << "," << y << " of width " << size << " in a CTB of " << ctb;
          }
        }
      }
    }
  }
}

// Every record of the rectangle gets the value, and no record beside, below or past its rows changes:
// each width of a coding or prediction block has its own store pattern, and the widths of blocks cut
// by the picture's edge take the general path. Motion records are 12 bytes, block records 8.
template <typename T, typename Same>
void CheckFill(const T& value, const T& other, Same same) {
  for (int cols : {1, 2, 3, 4, 5, 6, 8, 12, 16}) {
    for (int rows : {1, 2, 3, 16}) {
      const size_t stride = static_cast<size_t>(cols) + 3;
      const int x0 = 1;
      std::vector<T> grid(stride * static_cast<size_t>(rows + 2), other);
      FillRecordRect(grid.data() + stride + x0, stride, cols, rows, value);
      for (size_t i = 0; i < grid.size(); ++i) {
        const int r = static_cast<int>(i / stride) - 1;
        const int c = static_cast<int>(i % stride) - x0;
        const bool inside = r >= 0 && r < rows && c >= 0 && c < cols;
        ASSERT_TRUE(same(grid[i], inside ? value : other)) << cols << "x" << rows << " at row " << r << " col " << c;
      }
    }
  }
}

TEST(BlockFill, RectangleGetsExactlyItsRecords) {
  H265D_PU_MOTION m;
  m.mv = {Mv{-3, 7}, Mv{1025, -32768}};
  m.ref_idx = {2, -1};
  m.ref_pic = {5, -1};
  H265D_PU_MOTION other_m;
  other_m.mv = {Mv{9, 9}, Mv{9, 9}};
  CheckFill(m, other_m, [](const H265D_PU_MOTION& a, const H265D_PU_MOTION& b) {
    return a.mv == b.mv && a.ref_idx == b.ref_idx && a.ref_pic == b.ref_pic;
  });
  BlockInfo b{PredMode::kInter, 7, -12, 3, 1, 0, 1, 0};
  BlockInfo other_b{PredMode::kIntra, 26, 30, 0, 0, 1, 0, 1};
  CheckFill(b, other_b, [](const BlockInfo& x, const BlockInfo& y) { return std::memcmp(&x, &y, sizeof(x)) == 0; });
}

}  // namespace
}  // namespace ovx_h265d

// Adaptive quantisation offsets, the per-LCU QP map and the small per-LCU hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "h265_encoder/ratecontrol/rate_ctrl.h"
#include "rc_test_support.h"

namespace ovx_h265e {
namespace {

// Two LCUs side by side (8x4 blocks of 16x16), AQ on, in the base layer.
struct LcuMap {
  RateCtrlState state{};
  test::TestEncoder enc;
  H265E_FRAME frame{};
  RateCtrlContext rc;
  std::vector<LcuQpInfo> lcu = std::vector<LcuQpInfo>(2);
  std::vector<uint8_t> mb_qp = std::vector<uint8_t>(32, 0);
  std::vector<int> lcu_class = std::vector<int>(2, 1);
  std::vector<float> offsets = std::vector<float>(32, 0.0f);
  std::vector<uint8_t> static_map = std::vector<uint8_t>(32, 0);
  std::vector<float> ref_cost = std::vector<float>(32, 0.0f);

  // The constructor stores raw pointers to this object's own structs and vectors, so an LcuMap has
  // to stay where it was built and its vectors have to keep their size. A copy would still point
  // at the first object's maps.
  LcuMap() {
    rc.pstEnc = enc.ctx();
    rc.pstCtrl = rc.pstFirstCtrl = &state;
    rc.stSettings.iAqMode = 2;
    rc.pstEnc->i_rc_method = kRcVbr;
    rc.pstEnc->iMinQP = 10;
    rc.pstEnc->iMaxQP = 51;
    rc.pstEnc->iMbCols = 8;
    rc.pstEnc->iMbRows = 4;
    rc.pstEnc->iMbCount = 32;
    rc.pstEnc->iLcuCols = 2;
    rc.pstEnc->iLcuRows = 1;
    rc.pstEnc->stOptions.iSubpelRefine = 7;
    rc.pstLcuQp = lcu.data();
    rc.pstEnc->pucMbQpMap = mb_qp.data();
    rc.pstEnc->piLcuClassMap = lcu_class.data();
    frame.iFrameType = FRAME_TYPE_P;
    frame.bKeptAsRef = 1;
    // Both offset pointers share one array, so a test value is seen whichever of the two is read.
    frame.pfQpOffset = offsets.data();
    frame.pfQpOffsetAq = offsets.data();
    rc.pstFrame = &frame;
    rc.pstEnc->pucStaticMbMap = static_map.data();
    rc.pstEnc->pfMbRefCost = ref_cost.data();
  }
  // Gives the 16 blocks of LCU l one common offset, so their average is that offset. Rows are
  // eight blocks wide: l = 1, y = 2, x = 3 is block 2 * 8 + 4 + 3 = 23.
  void SetLcuOffset(int l, float off) {
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) offsets[static_cast<size_t>(y * 8 + l * 4 + x)] = off;
    }
  }
  // The cast drops any fraction, so an fQp of 27.6 would read as 27. A test that expects 28 from
  // 30 - 2.4 therefore shows that the rounding happens inside the map builder.
  int Qp(int l) const { return static_cast<int>(lcu[static_cast<size_t>(l)].fQp); }
};

// Only the right LCU has a left neighbour to be damped against. In the first case 30 + 1 = 31 is
// one step away from 30 and falls back to 30; in the second, 32 is two steps away and stays.
TEST(LcuQpMap, NeighbourStepsOfOneAreDampedAndLargerOnesKept) {
  struct Case {
    float base;
    float off0;
    float off1;
    int qp0;
    int qp1;
  };
  const Case cases[] = {
      {30.0f, 0.0f, 1.0f, 30, 30},    // one step: the right LCU takes its neighbour's QP
      {30.0f, 0.0f, 2.0f, 30, 32},    // two steps are kept
      {30.0f, -2.4f, 0.0f, 28, 30},   // rounding of the average
      {41.0f, -5.0f, 5.0f, 41, 41},   // from QP 41 on the map is flat
      {30.0f, -30.0f, 0.0f, 10, 30},  // clamped to the lowest QP
  };
  // A new LcuMap per case keeps the QPs written by one case out of the next.
  for (const Case& c : cases) {
    LcuMap m;
    m.state.fQpm = c.base;
    m.SetLcuOffset(0, c.off0);
    m.SetLcuOffset(1, c.off1);
    ASSERT_EQ(RateCtrlBuildLcuQp(m.rc), 0);
    EXPECT_EQ(m.Qp(0), c.qp0) << c.base << " " << c.off0 << " " << c.off1;
    EXPECT_EQ(m.Qp(1), c.qp1) << c.base << " " << c.off0 << " " << c.off1;
    EXPECT_EQ(LcuGetQp(m.rc, 1), c.qp1);
  }
  LcuMap none;
  // Without an LCU array to fill, the builder has to report -1 instead of writing.
  none.rc.pstLcuQp = nullptr;
  EXPECT_EQ(RateCtrlBuildLcuQp(none.rc), -1);
}

TEST(LcuQpMap, CrfKeepsAqOnlyForNaturalLcusOfANaturalPicture) {
  LcuMap m;
  m.rc.pstEnc->i_rc_method = kRcCrf;
  m.state.fQpm = 28.0f;
  m.SetLcuOffset(0, 4.0f);
  m.SetLcuOffset(1, 4.0f);
  // The new list has two entries like the old one. A longer list could move the vector's storage
  // and leave piLcuClassMap pointing at freed memory.
  m.lcu_class = {1, 4};
  m.rc.pstEnc->iContentClass = 2;  // a screen picture: one QP everywhere
  RateCtrlBuildLcuQp(m.rc);
  EXPECT_EQ(m.Qp(0), 28);
  EXPECT_EQ(m.Qp(1), 28);
  m.rc.pstEnc->iContentClass = 1;
  RateCtrlBuildLcuQp(m.rc);
  // The same offsets now count for LCU 0, whose class is 1: 28 + 4 = 32. LCU 1 has class 4 and
  // stays at the picture QP of 28.
  EXPECT_EQ(m.Qp(0), 32);
  EXPECT_EQ(m.Qp(1), 28);
}

TEST(LcuQpMap, StaticBlocksKeepOrLowerTheirPreviousQp) {
  // Left LCU: static blocks whose recorded cost is typical keep their QP; right LCU: atypical ones drop by 3.
  LcuMap m;
  // The picture QP is set well away from the previous block QP of 26, so a result of 26 or 23 can
  // only come from the block map.
  m.state.fQpm = 34.0f;
  m.rc.pstEnc->fStaticCostAvg = 100.0f;
  std::fill(m.mb_qp.begin(), m.mb_qp.end(), uint8_t{26});
  std::fill(m.static_map.begin(), m.static_map.end(), uint8_t{1});
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) m.ref_cost[static_cast<size_t>(y * 8 + x)] = x < 4 ? 50.0f : 5.0f;
  }
  RateCtrlBuildLcuQp(m.rc);
  EXPECT_EQ(m.Qp(0), 26);
  EXPECT_EQ(m.Qp(1), 23);
  EXPECT_EQ(m.mb_qp[0], 26);
  // The block map is input and output at once: block 7, in the right LCU, held 26 before the call
  // and now holds 26 - 3 = 23.
  EXPECT_EQ(m.mb_qp[7], 23);
  // An intra picture ignores the static map and writes its own QPs.
  m.frame.iFrameType = FRAME_TYPE_IDR;
  RateCtrlBuildLcuQp(m.rc);
  EXPECT_EQ(m.Qp(0), 34);
  EXPECT_EQ(m.mb_qp[7], 34);
}

// Packs two results into one value: the pixel sum in the low 32 bits and the sum of squares in the
// high 32 bits. For 16x16 pixels of 255 these are 65280 and 16646400, so neither half can overflow
// into the other.
uint64_t TestVar(const uint8_t* p, ptrdiff_t stride, int n) {
  uint64_t sum = 0;
  uint64_t sq = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      sum += p[y * stride + x];
      sq += p[y * stride + x] * p[y * stride + x];
    }
  }
  return sum | (sq << 32);
}
uint64_t TestVar16(const uint8_t* p, ptrdiff_t s) { return TestVar(p, s, 16); }
uint64_t TestVar8(const uint8_t* p, ptrdiff_t s) { return TestVar(p, s, 8); }

TEST(AdaptiveQuant, BusyBlocksGetHigherOffsetsAndStaticBlocksInheritTheirs) {
  constexpr int kCols = 4;
  constexpr int kRows = 2;
  std::vector<uint8_t> y(64 * 32, 128);
  std::vector<uint8_t> u(32 * 16, 128);
  std::vector<uint8_t> v(32 * 16, 128);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) y[static_cast<size_t>(r * 64 + 16 + c)] = (r + c) % 2 ? 250 : 5;  // block 1 busy
  }
  std::vector<uint16_t> flags(kCols * kRows, 2);
  // Block 3 is flat like most of the others, so only its flag can explain an offset that differs
  // from theirs.
  flags[3] = 1;  // block 3 unchanged
  std::vector<float> off(kCols * kRows, 0.0f);
  std::vector<float> off_aq(kCols * kRows, 0.0f);
  std::vector<float> ref_aq(kCols * kRows, 0.0f);
  ref_aq[3] = 1.5f;
  AqPrimitives prim{TestVar16, TestVar8};
  AqContext aq{&prim, 2, 0.5f, kCols, kRows, 0, 1, 0, 0.0};
  AqFrame frame{{y.data(), u.data(), v.data()}, {64, 32, 32}, flags.data(), off.data(), off_aq.data(), {}, {}};
  // The copy shares the planes, flags and pfQpOffset with the current frame; only the AQ offsets
  // are replaced, which makes ref_aq the one possible source of the 1.5 expected below.
  AqFrame ref = frame;
  ref.pfQpOffsetAq = ref_aq.data();
  AdaptiveQuantFrame(aq, frame, ref);
  EXPECT_GT(off[1], off[0]);
  EXPECT_GT(off[1], 0.0f);
  EXPECT_LT(off[0], 0.0f);
  EXPECT_FLOAT_EQ(off[3], 1.5f);
  EXPECT_FLOAT_EQ(off_aq[1], off[1]);
  // Sums of the counted (changed) blocks only: 7 flat blocks of 128 and one checkerboard.
  EXPECT_EQ(frame.auiPixelSum[0], 6u * 256u * 128u + 128u * (250u + 5u));
}

// A block at depth d covers 256 >> 2d entries: 64, 16 and 4 at depths 1, 2 and 3. Mode 0 fills the
// whole block, mode 1 its first half, mode 2 at depth 3 entries 0 and 2 of four, mode 3 its first
// quarter, and mode 7 writes nothing.
TEST(LcuHooks, PartMapsPredictorAndNeighbours) {
  struct Case {
    int first;
    int mode;
    int depth;
    std::vector<int> written;
  };
  const Case cases[] = {
      {0, 0, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {16, 1, 2, {16, 17, 18, 19, 20, 21, 22, 23}},
      {4, 2, 3, {4, 6}},
      {64, 3, 1, {64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79}},
      {0, 7, 0, {}},
  };
  for (const Case& c : cases) {
    uint8_t map[256] = {};
    FillPartMap(map, 9, c.first, c.mode, c.depth);
    std::vector<int> got;
    for (int i = 0; i < 256; ++i) {
      if (map[i] == 9) got.push_back(i);
    }
    EXPECT_EQ(got, c.written) << c.mode << " " << c.depth;
  }

  uint8_t modes[256];
  uint8_t qps[256];
  std::memset(modes, 15, sizeof(modes));
  for (int i = 0; i < 256; ++i) qps[i] = static_cast<uint8_t>(i % 52);
  uint8_t pred = 30;
  LcuQpPredUpdate(pred, modes, qps);
  EXPECT_EQ(pred, 30);  // nothing coded: unchanged
  // Entry 200 is now the only coded one, so the predictor takes its QP, 200 % 52 = 44.
  modes[200] = 0;
  LcuQpPredUpdate(pred, modes, qps);
  EXPECT_EQ(pred, 200 % 52);
  LcuQpPredReset(pred, 37, 1, 0, 0);
  EXPECT_EQ(pred, 200 % 52);  // first of a row without wavefronts: kept
  LcuQpPredReset(pred, 37, 1, 1, 0);
  EXPECT_EQ(pred, 37);

  std::vector<uint8_t> b[3];
  std::vector<uint16_t> w[4];
  std::vector<uint8_t> bl[3];
  std::vector<uint16_t> wl[4];
  LcuNeighbourMaps maps{};
  for (int m = 0; m < 3; ++m) {
    // 256 entries for the LCU itself, 16 for its saved right column and one for the corner.
    b[m].resize(273);
    bl[m].assign(64, 0);
    for (int i = 0; i < 256; ++i) b[m][static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    // Entry 31 is the last one of the line above this LCU. It must be saved to the corner, entry
    // 272, before the bottom row replaces it.
    bl[m][16 + 15] = 77;
    maps.apucMap[m] = b[m].data();
    maps.apucLine[m] = bl[m].data();
  }
  for (int m = 0; m < 4; ++m) {
    w[m].resize(273);
    wl[m].assign(64, 0);
    // Values from 1000 up do not fit in 8 bits, so a 16-bit map copied through bytes would show.
    for (int i = 0; i < 256; ++i) w[m][static_cast<size_t>(i)] = static_cast<uint16_t>(1000 + i);
    maps.apusMap[m] = w[m].data();
    maps.apusLine[m] = wl[m].data();
  }
  // Position 64 in pixels is entry 16 of the line, at four pixels per entry. The maps are in
  // Z-order: 85 is the top right entry, 170 the bottom left and 255 the bottom right. Entry 263 is
  // row 7 of the right column, which is Z-order index 127.
  LcuSaveNeighbours(maps, 64);
  EXPECT_EQ(b[0][256], 85);
  EXPECT_EQ(b[2][271], 255);
  EXPECT_EQ(b[1][272], 77);
  EXPECT_EQ(bl[0][16], 170);
  EXPECT_EQ(wl[3][16 + 15], 1255);
  EXPECT_EQ(w[0][263], 1127);
}

}  // namespace
}  // namespace ovx_h265e

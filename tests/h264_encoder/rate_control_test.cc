// The rate control's rules on hand-made records: set-up, the window of picture sizes, the row steps of
// the window mode, the macroblock QP, the predictor's guard and the layered size limits.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "h264_encoder/encoder_context.h"
#include "h264_encoder/rate/rate_control.h"

namespace ovx_h264e {
namespace {

struct RateFixture {
  std::unique_ptr<Encoder> enc = std::make_unique<Encoder>();
  RateControlState rc;
  std::vector<int32_t> cur_c, cur_b, ref_c, ref_b;
  std::vector<float> cur_q, ref_q;

  RateFixture(int rc_type, float fps, int kbps) {
    IH264E_CTRL_PARAM& c = enc->ctrl;
    c.iImgWidth = 640;
    c.iImgHeight = 360;
    c.eRcType = rc_type;
    c.fFrameRate = fps;
    c.fPeakRatio = 1.5f;
    c.iKeyInterval = 0;
    enc->bitrate_bps = kbps * 1000LL;
    enc->peak_bps = 2 * enc->bitrate_bps;
    enc->qp_floor = 13;
    enc->qp_ceiling = 48;
    for (auto* v : {&cur_c, &cur_b, &ref_c, &ref_b}) v->assign(64, 0);
    cur_q.assign(64, 0);
    ref_q.assign(64, 0);
    rc.cur_rows = RowStatistics{kRcPictureP, cur_c.data(), cur_b.data(), cur_q.data()};
    rc.ref_rows = RowStatistics{kRcPictureP, ref_c.data(), ref_b.data(), ref_q.data()};
    RateControlInit(rc, *enc);
  }
};

TEST(RateControl, SetUpAtThirtyFramesAndOneMegabit) {
  RateFixture f(2, 30.0f, 1000);
  EXPECT_DOUBLE_EQ(f.rc.buffer_size, 5e6);
  EXPECT_NEAR(f.rc.bits_per_frame, 33333.33, 0.01);
  EXPECT_NEAR(f.rc.decay, 0.85, 1e-12);
  EXPECT_EQ(f.rc.buffer_fill, 2500000);
  EXPECT_NEAR(f.rc.last_qscale_by_type[kRcPictureI], 3.4, 0.01);
  EXPECT_EQ(f.rc.window_length, 15);
}

TEST(RateControl, WindowOfSizesAtSixtyFrames) {
  RateFixture f(0, 60.0f, 1200);
  RateControlState& rc = f.rc;
  ASSERT_EQ(rc.window_length, 60);
  rc.picture_complexity = 5;  // below the predictor's guard
  const int64_t start = rc.window_bits;
  // The first picture finds an empty slot 0: only its own size enters.
  RateControlFrameEnd(rc, 30000);
  EXPECT_EQ(rc.window_bits, start + 30000);
  // Pictures 1 to 59 each take one picture's share out of the initial second.
  for (int i = 1; i < 60; ++i) RateControlFrameEnd(rc, 1000 + i);
  int64_t expect = start + 30000;
  for (int i = 1; i < 60; ++i)
    expect = static_cast<int64_t>(static_cast<double>(expect) - rc.bits_per_frame) + 1000 + i;
  EXPECT_EQ(rc.window_bits, expect);
  // From picture 60 on, the size of the picture 60 earlier leaves as the new one enters.
  RateControlFrameEnd(rc, 7777);
  EXPECT_EQ(rc.window_bits, expect - 30000 + 7777);
  // An update with the rates in force keeps the window; a new rate restarts it.
  RateControlUpdateRates(rc, *f.enc);
  EXPECT_EQ(rc.window_bits, expect - 30000 + 7777);
  EXPECT_EQ(rc.window_counter, 61);
  f.enc->bitrate_bps = 900000;
  RateControlUpdateRates(rc, *f.enc);
  EXPECT_EQ(rc.window_bits, f.enc->bitrate_bps);
  EXPECT_EQ(rc.window_counter, 0);
}

TEST(RateControl, WindowModeRowSteps) {
  struct Case {
    int row_bits;
    float start, expect;
  };
  // Per-row target 10000 bits (one row left of 10000), picture QP 30: the row QP stays in 27.5 .. 34.
  const Case cases[] = {
      {7000, 30.0f, 29.3f}, {12000, 30.0f, 30.7f}, {9000, 30.0f, 30.0f}, {7000, 27.8f, 27.5f}, {12000, 33.5f, 34.0f}};
  for (const Case& k : cases) {
    RateFixture f(0, 30.0f, 1000);
    SliceContext ctx;
    ctx.first_row = 0;
    ctx.end_row = 1;
    f.rc.mb_cols = 1;
    f.rc.picture_qp = 30;
    f.rc.row_qp = k.start;
    f.rc.slice_target = 10000;
    RateControlRow(ctx, f.rc, k.row_bits, 0, 0);
    EXPECT_NEAR(f.rc.row_qp, k.expect, 1e-4) << k.row_bits << " at " << k.start;
    EXPECT_EQ(f.rc.slice_target, 10000 - k.row_bits);
  }
}

TEST(RateControl, MacroblockQpRoundsByReference) {
  RateFixture f(2, 30.0f, 1000);
  int qp = 0;
  f.rc.row_qp = 30.9f;
  EXPECT_EQ(RateControlMbQp(f.rc, 0.0f, &qp, true), 30);
  EXPECT_EQ(qp, 30);
  EXPECT_EQ(RateControlMbQp(f.rc, 0.0f, &qp, false), 31);
  f.rc.row_qp = 60.0f;  // beyond QP max: the result stays in the range
  EXPECT_EQ(RateControlMbQp(f.rc, 0.0f, &qp, false), 48);
  f.rc.row_qp = 5.0f;
  EXPECT_EQ(RateControlMbQp(f.rc, 0.0f, &qp, true), 13);
}

TEST(RateControl, PredictorLearnsOnlyFromRealComplexity) {
  RateFixture f(2, 30.0f, 1000);
  SizePredictor p = f.rc.frame_pred[kRcPictureP];
  RateControlUpdatePredictor(f.rc, p, 4.0, 9.0, 50000);
  EXPECT_EQ(p.count, 1.0);
  EXPECT_EQ(p.coefficient, 2.0);
  RateControlUpdatePredictor(f.rc, p, 4.0, 1000.0, 50000);
  EXPECT_EQ(p.count, 1.5);
  // The new coefficient (200) is clipped to 1.5 times the old one (3) and the rest becomes offset.
  EXPECT_DOUBLE_EQ(p.coefficient, 0.5 * 2.0 + 3.0);
  EXPECT_DOUBLE_EQ(p.offset, 4.0 * 50000 - 3.0 * 1000);
}

TEST(RateControl, LongTermBaseEstimateIsCoarser) {
  float qp[2] = {};
  for (int ltr = 0; ltr < 2; ++ltr) {
    RateFixture f(2, 30.0f, 1000);
    f.rc.picture_type = kRcPictureI;
    f.rc.picture_complexity = 400000;
    f.rc.long_term_base = ltr;
    RateControlEstimateQscale(f.rc);
    qp[ltr] = f.rc.unclipped_qp;
  }
  EXPECT_NEAR(qp[1] - qp[0], 6.0 * std::log2(1.2), 1e-4);  // about 1.58 QP
}

TEST(RateControl, LayeredSizeLimits) {
  RateFixture f(0, 30.0f, 1000);
  f.rc.layers = 3;
  f.rc.diff_ratio_mode = 2;
  const int64_t peak = static_cast<int64_t>(f.rc.bit_rate / f.rc.frame_rate * f.rc.peak_ratio);
  const int ref_idc[3] = {2, 1, 0};
  const int64_t num[3] = {8, 6, 3};
  for (int i = 0; i < 3; ++i) {
    RateControlFrameSizeMax(f.rc, ref_idc[i], 1 << 30);
    EXPECT_EQ(f.rc.max_picture_size, peak * num[i] / 5) << ref_idc[i];
  }
  RateControlFrameSizeMax(f.rc, 2, peak);  // a cap at or below the peak wins
  EXPECT_EQ(f.rc.max_picture_size, peak);
}

}  // namespace
}  // namespace ovx_h264e

// The rate control's rules on hand-made records: set-up, the window of picture sizes, the row steps of
// the window mode, the macroblock QP, the predictor's guard, the layered size limits, and what the models learn
// from a picture whose row QP climbed past QP max.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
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

// A key frame far over its size limit: the row QP climbs toward QP max + 18 while every macroblock is coded at
// QP max. The average QP, the picture model and the row model learn QP max, in each mode.
TEST(RateControl, ModelsLearnTheQpTheMacroblocksWereCodedAt) {
  constexpr int kRows = 23, kRowComplexity = 4000, kRowBits = 8000;
  for (const int rc_type : {0, 1, 2}) {
    RateFixture f(rc_type, 30.0f, 1000);
    RateControlState& rc = f.rc;
    ASSERT_EQ(rc.qp_max, 48.0f);
    rc.mb_cols = 1;  // one macroblock a row
    rc.mb_rows = rc.mb_count = kRows;
    rc.picture_type = rc.cur_rows.type = kRcPictureI;
    rc.picture_complexity = kRows * kRowComplexity;
    rc.picture_qp = 60;
    rc.row_qp = 60.0f;
    for (int y = 0; y < kRows; ++y) f.cur_c[y] = kRowComplexity;
    SliceContext ctx;
    ctx.first_row = 0;
    ctx.end_row = kRows;
    SizePredictor row_model = rc.row_pred[kRcPictureI][0];
    SizePredictor picture_model = rc.frame_pred[kRcPictureI];
    const double coded_q = Qscale(48.0);
    for (int y = 0; y < kRows; ++y) {
      ASSERT_GT(rc.row_qp, 48.0f);
      RateControlRow(ctx, rc, kRowBits, 0, y);
      if (rc_type == 2) RateControlUpdatePredictor(rc, row_model, coded_q, kRowComplexity, kRowBits);
    }
    RateControlFrameEnd(rc, static_cast<int64_t>(kRows) * kRowBits);
    EXPECT_FLOAT_EQ(rc.qp_sum, 48.0f) << "eRcType " << rc_type;
    RateControlUpdatePredictor(rc, picture_model, coded_q, rc.picture_complexity, kRows * kRowBits);
    EXPECT_DOUBLE_EQ(rc.frame_pred[kRcPictureI].coefficient, picture_model.coefficient) << "eRcType " << rc_type;
    EXPECT_DOUBLE_EQ(rc.frame_pred[kRcPictureI].offset, picture_model.offset) << "eRcType " << rc_type;
    EXPECT_DOUBLE_EQ(rc.row_pred[kRcPictureI][0].coefficient, row_model.coefficient) << "eRcType " << rc_type;
    EXPECT_DOUBLE_EQ(rc.row_pred[kRcPictureI][0].offset, row_model.offset) << "eRcType " << rc_type;
  }
}

// The rows of the next picture are predicted from what the reference rows cost at the QP they were coded at.
TEST(RateControl, ReferenceRowsAboveQpMaxCountAtQpMax) {
  RateFixture f(2, 30.0f, 1000);
  RateControlState& rc = f.rc;
  rc.picture_type = rc.cur_rows.type = rc.ref_rows.type = kRcPictureP;
  f.cur_c[0] = f.cur_c[1] = f.ref_c[0] = f.ref_c[1] = 1000;
  f.ref_b[1] = 2000;
  f.ref_q[0] = f.ref_q[1] = 60.0f;
  SliceContext ctx;
  ctx.first_row = 0;
  ctx.end_row = 2;
  const double s = Predict(rc.row_pred[kRcPictureP][0], Qscale(48.0), 1000);
  // Coded at the QP asked for now: its 2000 bits stand as they are, averaged with the model.
  EXPECT_DOUBLE_EQ(PredictRowBits(ctx, rc, 0, 48.0), (s + 2000) / 2);
}

struct ClippedCase {
  const char* name;
  int rc_type, layers;
  int first_type;  // the picture clipped above QP max: a key frame, or a base-layer P picture
  int first_index;
  float qp_max;
};

class ClippedAboveQpMax : public ::testing::TestWithParam<ClippedCase> {};

// A picture whose estimate the size limit drives above QP max is coded at QP max, and the next P picture (the
// first after a key frame, or one of the top layers after a base-layer picture) steps from there: at most
// 4 QP (and, after a key frame, the key frame's 2.9) from QP max, not from the quantiser never coded.
TEST_P(ClippedAboveQpMax, TheNextPictureStepsFromQpMax) {
  const ClippedCase k = GetParam();
  RateFixture f(k.rc_type, 30.0f, 1000);
  RateControlState& rc = f.rc;
  rc.layers = k.layers;
  rc.qp_max = k.qp_max;
  rc.picture_index = k.first_index;
  rc.picture_type = k.first_type;
  rc.last_type = k.first_type;
  rc.picture_complexity = 400000;
  rc.max_picture_size = 1000;  // far below what the model predicts
  rc.planned_fill = 0.5 * rc.buffer_size;
  const double q = RateControlEstimateQscale(rc);
  ASSERT_GT(QpOfQscale(q), k.qp_max + 10) << "the picture's own QP still climbs to signal the overflow";
  EXPECT_DOUBLE_EQ(rc.last_qscale_by_type[k.first_type], Qscale(k.qp_max));
  // The next one: a cheap P picture at a size limit it meets.
  rc.picture_index = k.first_index + 1;
  rc.picture_type = kRcPictureP;
  rc.picture_complexity = 2000;
  rc.max_picture_size = 1 << 30;
  RateControlEstimateQscale(rc);
  const float key_step = k.first_type == kRcPictureI ? 2.92f : 0.0f;
  EXPECT_LE(rc.unclipped_qp, k.qp_max + key_step + 4.0f + 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClippedAboveQpMax,
                         ::testing::Values(ClippedCase{"key_frame_buffer", 2, 1, kRcPictureI, 0, 48.0f},
                                           ClippedCase{"key_frame_window", 0, 1, kRcPictureI, 0, 48.0f},
                                           ClippedCase{"base_layer_vbr_three_layers", 1, 3, kRcPictureP, 8, 39.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovx_h264e

#pragma once
// Model-based rate control. Three picture-size predictors and six row-size predictors learn
// bits x qscale / complexity, the complexity of a picture and of each macroblock row coming from the
// pre-analysis; a planned buffer and a window of recent picture sizes bound the result. The picture QP
// is chosen before the slices; within a picture each slice context moves its row QP toward its share
// of the picture's bits.
//
// Three modes: 0 window (a per-picture target from a one-second window of sizes, row QP in steps of
// 0.7 toward a per-row target), 1 VBR (bit-rate and peak-rate estimates blended by the motion level,
// no row adaptation), 2 buffer (a planned buffer with row-size prediction, row QP in steps of 0.5).
#include <cstdint>

namespace ovx_h264e {

struct Encoder;
struct SliceContext;

enum RcPictureType : int32_t { kRcPictureP = 0, kRcPictureI = 2 };

// Predicts (coefficient x complexity + offset) / (count x qscale) bits.
struct SizePredictor {
  double coefficient = 0;
  double count = 0;
  double decay = 0;
  double offset = 0;
  double minimum = 0;
};

// Per macroblock row of one picture: complexity, bits and the row QP at the row's end. The arrays are
// shared by every copy of the rate-control record; a slice context writes only the rows of its band.
struct RowStatistics {
  int32_t type = kRcPictureP;
  int32_t* complexity = nullptr;
  int32_t* bits = nullptr;
  float* qp = nullptr;
};

struct RateControlState {
  double frame_rate = 0;
  double bit_rate = 0;       // bit/s
  double peak_bit_rate = 0;  // bit/s
  int32_t mb_cols = 0, mb_rows = 0, mb_count = 0;
  int32_t picture_qp = 0;  // rounded, 0 .. QP max + 18
  float row_qp = 0;
  float qp_sum = 0;
  float unclipped_qp = 0;
  int64_t buffer_fill = 0;
  double buffer_size = 0;
  double planned_fill = 0;
  double bits_per_frame = 0;
  SizePredictor frame_pred[5];  // by picture type; P and I take part
  int32_t single_frame_buffer = 0;
  int32_t picture_complexity = 0;
  double last_rate_term = 0;
  double complexity_sum = 0;
  double wanted_bits = 0;
  double decay = 0;
  double short_sum = 0, short_count = 0;
  double last_qscale = 0;
  double last_qscale_by_type[3] = {};
  int32_t last_type = kRcPictureI;
  double p_qp_sum = 0, p_qp_weight = 0;
  int32_t rc_type = 0;
  double wanted_bits_peak = 0;
  double motion_level = 0;
  int32_t max_picture_size = 0;
  double planned_picture_size = 0;
  SizePredictor row_pred[3][2];  // per picture type: the row model, and the one added below the reference QP
  int32_t whole_frame_rate = 0;
  int32_t window_length = 0;
  int64_t window_budget = 0;
  int64_t window_bits = 0;
  int32_t ring[60] = {};
  double peak_ratio = 1;
  int64_t picture_index = 0;
  int32_t key_interval = 0;
  int32_t picture_type = kRcPictureI;
  RowStatistics cur_rows, ref_rows;
  float qp_min = 0, qp_max = 51;
  int32_t skip_mode = 0;
  int32_t long_term_base = 0;
  int32_t previous_complexity = 0;
  int32_t target_bits = 0;
  int64_t window_counter = 0;
  int32_t slice_complexity = 0;
  int32_t slice_target = 0;
  // The band's part of the picture: its target, and its part of the buffer, rate and size limits.
  double slice_share = 1.0;
  int32_t bands = 1;  // slice contexts sharing the picture
  // Settings the budget rules read.
  int32_t layers = 1;
  int32_t diff_ratio_mode = 0;
};

double Qscale(double qp);
double QpOfQscale(double qscale);
double Predict(const SizePredictor& p, double qscale, double complexity);

// Full set-up after a re-configuration, and the rate update that keeps what was learnt.
void RateControlInit(RateControlState& rc, const Encoder& enc);
void RateControlUpdateRates(RateControlState& rc, const Encoder& enc);
void RateControlUpdatePredictor(const RateControlState& rc, SizePredictor& p, double qscale, double complexity,
                                double bits);
void RateControlFrameTarget(RateControlState& rc, int nal_ref_idc);
void RateControlFrameSizeMax(RateControlState& rc, int nal_ref_idc, int64_t size_cap);

// What the pre-analysis of a picture tells the rate control before its QP is chosen: a jump in complexity
// may lift the QP ceiling of the constant-QP control, and under VBR the QP range follows the content.
void RateControlFollowPreAnalysis(Encoder& enc);

// Before the slices: the picture QP, and each slice context's copy of the record with its share of
// the bits (the bands must be assigned). `header_bits` are the parameter-set bits of this picture.
int RateControlFrameStart(Encoder& enc, bool idr, int64_t header_bits);
double RateControlEstimateQscale(RateControlState& rc);
// After the slices, with context 0's record holding every context's QP sum.
void RateControlFrameEnd(RateControlState& rc, int64_t bits);

// Within the picture, on each slice context's own record.
int RateControlMbQp(RateControlState& rc, float offset, int* qp, bool reference);
void RateControlRow(const SliceContext& ctx, RateControlState& rc, int64_t bits, int mbx, int mby);
double PredictRowBits(const SliceContext& ctx, const RateControlState& rc, int y, double qp);
double RowBitsSoFar(const SliceContext& ctx, const RateControlState& rc, int y);

}  // namespace ovx_h264e

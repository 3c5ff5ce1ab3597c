#pragma once
// Frame-level rate control of a PVC handle: one QP per frame from the rate parameters and the measures of the
// last pre-analysis, learning from the size of every coded frame. rcType 0 is the model-based control (the
// logarithm of lambda predicted from bits per pixel by a learned power law, mapped to a QP); rcType 1 to 3 the
// budget-based one (running complexity and bit sums, the quantiser step clipped against a one-second window).
// The same state holds the activity table of the per-block QP map.
#include <cstdint>

namespace ovx_pvc {

// What one analysis tells the caller and the rate control.
struct AnalysisResult {
  int32_t total_cost = 1;
  int32_t total_intra_cost = 1;
  int64_t chroma_intra_total = 0;
  int32_t mean_best_cost = 0;
  int32_t mean_intra_cost = 0;
  int32_t intra_block_percent = 0;
  double non_static_share = 0;
  int32_t avg_activity = 0;
  int32_t skin_ratio = 0;
  int32_t avg_block_qp = 0;
  int32_t scene_change = 0;
  bool intra_picture = false;
};

// The parameters of one PVC_CalQPInfo, checked by the caller.
struct RateParams {
  uint32_t key_frame = 0;
  int32_t bitrate = 4000000;
  int32_t framerate = 30;
  int32_t hierarchy = 0;
  int32_t ratio_mode = 0;
  int32_t scene_mode = 0;
  int32_t rc_type = 0;
  int32_t window = 30;
  int32_t strict = 0;
  float max_frame_ratio = 0;
};

// The picture facts the control reads besides the analysis.
struct RatePicture {
  int width = 0, height = 0;
  int blocks32 = 0;  // 32x32 blocks, partial ones included
  int blocks16 = 0;  // 16x16 blocks, partial ones included
};

struct RateDecision {
  int32_t qp = 0;
  int32_t target_bits = 0;
  int32_t recent_bits = 0;
};

class RateControl {
 public:
  static constexpr int kMaxWindow = 60;

  // A new handle: scene mode from the create record, the default rates, then a reset.
  void Create(int scene_mode, const RatePicture& picture);
  // A new picture size: a reset, and the frame counters restart (so the next frame is an I frame).
  void NewPictureSize(const RatePicture& picture);

  void TakeOver(const RateParams& p, const AnalysisResult& a);
  RateDecision Decide(const AnalysisResult& a);
  void PostProcess(int32_t frame_bits, const AnalysisResult& a);

  // The block QP of a 32x32 block of the given activity and skin flag.
  int8_t BlockQp(int activity, bool skin) const;
  uint64_t frames() const { return frames_; }
  int32_t qp() const { return qp_; }
  int32_t scene_mode() const { return p_.scene_mode; }
  int32_t qp_min() const { return qp_min_; }
  int32_t qp_max() const { return qp_max_; }

 private:
  struct Predictor {
    double coeff, count, decay, offset, min_coeff;
  };
  void Reset();
  void DeriveBudgets();
  void InitBudgetControl();
  void ChooseActivityTable(int intra_block_percent);
  int Level() const;
  int64_t RingSum(int count) const;
  int32_t WindowTarget() const;
  RateDecision DecideModel(const AnalysisResult& a, int64_t recent);
  RateDecision DecideBudget(const AnalysisResult& a, int64_t recent);
  void UpdateModel(int32_t frame_bits);
  void UpdateBudget(int32_t frame_bits);

  RateParams p_;
  RatePicture pic_;
  bool size_changed_ = false;
  uint64_t frames_ = 0;    // frames post-processed since creation or the last size change
  uint32_t position_ = 0;  // hierarchy position
  bool intra_ = false;     // the frame being decided is an I frame
  int32_t budget_ = 0;     // B
  double i_ratio_ = 12.0;  // r
  float level_ratio_[3] = {1, 1, 1};
  int8_t qp_min_ = 0, qp_max_ = 0, i_min_ = 0, i_max_ = 0;

  int32_t sizes_[kMaxWindow] = {};
  int32_t qps_[kMaxWindow] = {};
  int write_ = 0;
  int32_t last5_[5] = {};
  int last5_pos_ = 0;
  int32_t last5_sum_ = 0;
  int32_t last_i_qp_ = 0;
  int32_t last_i_intra_cost_ = 0;
  float last_i_ratio_ = 1.0f;
  int32_t last_level_qp_[3] = {};
  int32_t last_total_cost_ = 0;
  int32_t mean_total_cost_ = 0;  // M
  bool post_processed_ = false;
  int64_t frames_since_i_ = 0;
  int32_t last_frame_bits_ = 0;
  bool after_i_ = false, clamped_ = false, prev_was_i_ = false;
  bool hold_ = false, follow_up_ = false;
  int32_t hold_qp_ = 0, hold_end_level_ = 0;

  // Model parameters, 16.16.
  int32_t alpha_i_ = 0, beta_i_ = 0;
  int32_t alpha_p_[3] = {}, beta_p_[3] = {};
  int32_t a_rate_ = 100, b_rate_ = 50;
  int64_t ln_lambda_i_ = 0, ln_lambda_p_ = 0;

  int32_t target_bits_ = 0, recent_bits_ = 0, qp_ = 0;

  // Activity table.
  bool aq_enable_ = true, aq_skin_ = true;
  uint8_t aq_splits_ = 0;
  int32_t aq_thresholds_[16] = {};
  int8_t aq_max_ = 38, aq_min_ = 20, skin_delta_ = 5;

  // The budget-based control.
  double cs_ = 0, cc_ = 0, rate_sum_ = 0, wanted1_ = 0, wanted2_ = 0;
  double decay_ = 0.85;
  double buffer_size_ = 0;
  int64_t buffer_fill_ = 0;
  double last_step_ = 0, type_step_[2] = {};
  double avg_qp_sum_ = 0.24, avg_qp_weight_ = 0.01;
  Predictor predictors_[2] = {};
  int32_t window_sizes_[kMaxWindow] = {};
  int window_len_ = 0;
  double window_sum_ = 0;
  double qp_min_f_ = 0, qp_max_f_ = 0;
  double last_e_ = 1.0;
  double last_step_used_ = 0;
  int64_t last_complexity_ = 0;
};

// 16.16 fixed point: 65536 ln(x / 65536) and 65536 e^(y / 65536), by shift-and-add.
int64_t LnFx(int64_t x);
int64_t ExpFx(int64_t y);

}  // namespace ovx_pvc

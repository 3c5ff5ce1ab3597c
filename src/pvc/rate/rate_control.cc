/*
 * Picks one QP per picture so that the coded sizes follow a bitrate, then shifts it per block by
 * activity and skin. TakeOver brings in settings and analysis, Decide chooses the QP, BlockQp
 * derives block values from it, and PostProcess feeds the coded size back. With rc_type 0 a
 * fixed-point model, ln lambda = ln alpha + beta ln bpp, is fitted picture by picture; the other
 * types work in doubles on quantizer steps, size predictors and a buffer. The two halves meet in
 * members such as intra_, qp_, target_bits_ and clamped_, so PostProcess must follow the Decide of
 * the same picture, before the next TakeOver.
 */
#include "pvc/rate/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ovx_pvc {
namespace {

constexpr int64_t kFx = 65536;
constexpr int64_t kLn2Fx = 45426;
constexpr int64_t kLn2Fx32 = 2977044472;  // ln 2 in 32.32, for many multiples of it
// 65536 ln(1 + 2^-k), k = 1 to 7.
constexpr int64_t kLnStepFx[8] = {0, 26573, 14624, 7719, 3973, 2017, 1016, 510};

// Lower bounds of ln lambda for QP 6 to 52, following QP = 4.2005 ln(lambda) + 13.7122 with the boundaries at
// half-integer QPs.
constexpr int32_t kQpBoundary[47] = {-128126, -112524, -96922, -81320, -65719, -50117, -34515, -18913, -3311,  12291,
                                     27893,   43495,   59097,  74699,  90301,  105903, 121505, 137107, 152709, 168311,
                                     183913,  199515,  215117, 230719, 246321, 261922, 277524, 293126, 308728, 324330,
                                     339932,  355534,  371136, 386738, 402340, 417942, 433544, 449146, 464748, 480350,
                                     495952,  511554,  527156, 542758, 558360, 573962, 589563};
// Entry i is the lower bound of QP i + 6 and so the exclusive upper bound of QP i + 5. Clamping
// the index lets callers pass limits outside the table.
int64_t Boundary(int index) { return kQpBoundary[std::clamp(index, 0, 46)]; }

constexpr int kQpLow = 6, kQpHigh = 51;
constexpr int32_t kAlphaMin = 3277, kAlphaMax = 32768000, kBetaMin = -196608, kBetaMax = -6554;
constexpr int64_t kLnHundredth = -301804;  // 65536 ln 0.01
constexpr int64_t kLnTen = 150902;         // 65536 ln 10
constexpr int32_t kBetaFloor = -53787;     // -0.8207

// Budget ratios of the hierarchy levels 0, 1, 2, by i3PpDiffRatioMode.
constexpr float kLevelRatio[4][3] = {{1.0f, 1.0f, 1.0f}, {0.8f, 1.2f, 1.2f}, {0.6f, 1.2f, 1.6f}, {0.5f, 1.0f, 2.0f}};

struct SceneLimits {
  double i_ratio;
  int8_t qp_min, qp_max, i_min, i_max;
};
SceneLimits LimitsFor(int scene_mode, bool strict) {
  switch (scene_mode) {
    case 1:
      return strict ? SceneLimits{10.0, 20, 43, 24, 34} : SceneLimits{12.0, 12, 40, 24, 34};
    case 2:
      return strict ? SceneLimits{6.0, 26, 47, 26, 47} : SceneLimits{6.0, 26, 42, 26, 37};
    default:
      return {8.0, 12, 48, 12, 42};
  }
}

// The bounds must themselves fit an int, since the result is narrowed without a further check.
int ClampInt(int64_t v, int64_t lo, int64_t hi) { return static_cast<int>(v < lo ? lo : v > hi ? hi : v); }
int32_t SaturateInt32(int64_t v) { return ClampInt(v, INT32_MIN, INT32_MAX); }
// Truncation toward zero that saturates (and maps NaN to 0) instead of overflowing.
int64_t TruncToInt64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}
int32_t TruncToInt32(double v) { return SaturateInt32(TruncToInt64(v)); }

int32_t ClampAlpha(int64_t a) { return ClampInt(a, kAlphaMin, kAlphaMax); }
int32_t ClampBeta(int64_t b) { return ClampInt(b, kBetaMin, kBetaMax); }

// The step doubles for 6 QP: QP 12 gives 0.85, QP 18 gives 1.7, QP 24 gives 3.4. QscaleToQp is the
// inverse and needs a positive step.
double QpToQscale(double qp) { return 0.85 * std::exp2((qp - 12.0) / 6.0); }
double QscaleToQp(double s) { return 12.0 + 6.0 * std::log2(s / 0.85); }

}  // namespace

// Returns 65536 ln(x / 65536) with integers only. An x of zero or less counts as 1, giving about
// -726817 rather than failing, so callers may pass a bits-per-pixel value that was truncated to 0.
int64_t LnFx(int64_t x) {
  constexpr uint64_t kTop = uint64_t{1} << 31, kHalf = uint64_t{1} << 30;
  uint64_t v = x > 0 ? static_cast<uint64_t>(x) : 1;
  int shift = 0;
  while (v >= kTop) {
    v >>= 1;
    ++shift;
  }
  // Both loops together leave v in [2^30, 2^31). For x = 65536 this takes 14 left shifts, so shift
  // is -14, r starts at one ln 2 (45426), and the factors below take it back to about 0.
  while (v < kHalf) {
    v <<= 1;
    --shift;
  }
  // x / 65536 = (v / 2^30) 2^(shift + 14), with v / 2^30 in [1, 2): ln of the mantissa is ln 2 less the factors
  // that bring it just below 2, less the small rest.
  int64_t r = ((shift + 15) * kLn2Fx32 + (int64_t{1} << 15)) >> 16;
  for (int k = 1; k <= 7; ++k) {
    while (v + (v >> k) < kTop) {
      v += v >> k;
      r -= kLnStepFx[k];
    }
  }
  // What is left is below 2^-7, where ln(1 + z) is close to z, so a single division replaces
  // further table steps.
  r -= static_cast<int64_t>(((kTop - v) << 16) / v);
  return r;
}

// Inverse of LnFx: returns 65536 exp(y / 65536), so y = 0 gives 65536. Large results saturate at
// INT64_MAX / 2 and tiny ones become 0, which keeps the shifts below the width of the type.
int64_t ExpFx(int64_t y) {
  // y = k ln 2 + rest, rest in [0, ln 2).
  int64_t k = y / kLn2Fx;
  int64_t rest = y - k * kLn2Fx;
  // Division truncates toward zero, so a negative y leaves a negative rest. For y = -1, k goes
  // from 0 to -1 and rest becomes 45425.
  if (rest < 0) {
    rest += kLn2Fx;
    --k;
  }
  uint64_t v = uint64_t{1} << 30;  // 1.0 in 2.30
  for (int j = 1; j <= 7; ++j) {
    while (rest >= kLnStepFx[j]) {
      rest -= kLnStepFx[j];
      v += v >> j;
    }
  }
  // The rest is now under 510, small enough for exp(z) to be taken as 1 + z.
  v += (v * static_cast<uint64_t>(rest)) >> 16;
  // 65536 v 2^k / 2^30.
  const int64_t shift = k - 14;
  if (shift >= 0) return shift > 30 ? INT64_MAX / 2 : static_cast<int64_t>(v << shift);
  return shift < -62 ? 0 : static_cast<int64_t>(v >> -shift);
}

void RateControl::Create(int scene_mode, const RatePicture& picture) {
  p_ = RateParams{};
  p_.scene_mode = scene_mode;
  pic_ = picture;
  Reset();
}

// Zeroing frames_ makes the next TakeOver treat the picture as intra. Clearing the hierarchy here
// means that a caller who still asks for it registers as a change there, which reloads the level
// ratios and restarts the pattern.
void RateControl::NewPictureSize(const RatePicture& picture) {
  pic_ = picture;
  frames_ = 0;
  position_ = 0;
  p_.hierarchy = 0;
  p_.ratio_mode = 0;
  size_changed_ = true;
  Reset();
}

// Returns the model, limits and budget state to their starting values under the current p_, so new
// parameters must be stored first. frames_, position_ and the ring's write_ are left alone.
// DeriveBudgets has to run before InitBudgetControl, which takes half of buffer_size_ as the
// starting fill.
void RateControl::Reset() {
  a_rate_ = 100;
  b_rate_ = 50;
  ln_lambda_i_ = ln_lambda_p_ = 0;
  last_i_qp_ = 0;
  alpha_i_ = 132732;
  beta_i_ = -134286;
  for (int l = 0; l < 3; ++l) {
    alpha_p_[l] = 89200;
    beta_p_[l] = -89645;
    level_ratio_[l] = kLevelRatio[p_.hierarchy ? p_.ratio_mode : 0][l];
  }
  aq_enable_ = aq_skin_ = true;
  skin_delta_ = 5;
  const SceneLimits lim = LimitsFor(p_.scene_mode, p_.strict != 0);
  i_ratio_ = lim.i_ratio;
  qp_min_ = lim.qp_min;
  qp_max_ = lim.qp_max;
  i_min_ = lim.i_min;
  i_max_ = lim.i_max;
  DeriveBudgets();
  InitBudgetControl();
}

// Overwrites the recorded sizes with the even per-picture budget, so that RingSum starts out
// exactly on target after a change of rate. When only the rate or window changes, TakeOver calls
// this without InitBudgetControl, and the predictors and QP averages survive. The frame rate must
// be nonzero. window_len_ is in pictures: at 30 frames per second 30 for rc_type 1, otherwise 15.
void RateControl::DeriveBudgets() {
  budget_ = p_.bitrate / p_.framerate;
  for (int i = 0; i < kMaxWindow; ++i) sizes_[i] = budget_;
  const double bd = static_cast<double>(p_.bitrate) / p_.framerate;
  wanted1_ = bd;
  wanted2_ = 1.2 * bd;
  buffer_size_ = 5.0 * p_.bitrate;
  window_len_ = p_.rc_type == 1 ? p_.framerate : std::max(1, p_.framerate / 2);
}

void RateControl::InitBudgetControl() {
  cs_ = cc_ = 0;
  rate_sum_ = 0.01 * std::pow(700000.0, 0.6) * std::sqrt(static_cast<double>(pic_.blocks16));
  decay_ = 0.85;
  buffer_fill_ = TruncToInt64(buffer_size_ / 2);
  last_step_ = QpToQscale(26);
  type_step_[0] = type_step_[1] = QpToQscale(24);
  avg_qp_sum_ = 0.24;
  // The average QP is kept as a weighted sum and its weight. 0.24 / 0.01 starts it at 24, with so
  // little weight that the first real picture dominates.
  avg_qp_weight_ = 0.01;
  predictors_[0] = {2.0, 1.0, 0.5, 0.0, 0.5};   // P
  predictors_[1] = {2.0, 1.0, 0.5, 0.0, 0.75};  // I
  for (int32_t& s : window_sizes_) s = 0;
  // For rc_type 1 the window starts as if a full second had been spent at the exact rate;
  // UpdateBudget removes this seed one average picture at a time.
  window_sum_ = p_.rc_type == 1 ? p_.bitrate : 0;
  switch (p_.scene_mode) {
    case 2:
      qp_min_f_ = 27;
      qp_max_f_ = p_.strict ? 40 : 36;
      break;
    case 1:
      qp_min_f_ = 24;
      qp_max_f_ = 36;
      break;
    default:
      qp_min_f_ = 12;
      qp_max_f_ = 47;
  }
  last_e_ = 1.0;
}

// The first aq_splits_ thresholds lower a block's QP in BlockQp and the remaining ones raise it,
// so the split and the table have to change together.
void RateControl::ChooseActivityTable(int intra_block_percent) {
  static constexpr int32_t kFlat[16] = {0, 2, 3, 5, 7, 10, 15, 28, 39, 49, 57, 100, 130, 255, 255, 255};
  static constexpr int32_t kBusy[16] = {2, 2, 3, 3, 4, 4, 5, 8, 9, 10, 11, 15, 20, 29, 38, 44};
  const bool flat = intra_block_percent < 15;
  aq_splits_ = flat ? 6 : 8;
  for (int i = 0; i < 16; ++i) aq_thresholds_[i] = flat ? kFlat[i] : kBusy[i];
}

// Positions 0, 1, 2, 3 give levels 2, 0, 1, 0. The level ratios balance over these four: mode 3
// spends 2.0 + 0.5 + 1.0 + 0.5 = 4 budgets. The result depends on position_, so Decide and
// PostProcess see the same level until PostProcess advances it.
int RateControl::Level() const {
  if (!p_.hierarchy) return 0;
  if (position_ % 4 == 0) return 2;
  if (position_ % 4 == 2) return 1;
  return 0;
}

// A nonzero key_frame restarts the level pattern, but only a low byte of 1, or the very first
// picture, makes it intra.
void RateControl::TakeOver(const RateParams& in, const AnalysisResult& a) {
  if (in.key_frame != 0) position_ = 0;
  intra_ = (in.key_frame & 0xFF) == 1 || frames_ == 0;
  const bool hierarchy_changed = in.hierarchy != p_.hierarchy, mode_changed = in.ratio_mode != p_.ratio_mode;
  if (hierarchy_changed) {
    p_.hierarchy = in.hierarchy;
    position_ = 0;
  }
  if (mode_changed) p_.ratio_mode = in.ratio_mode;
  // The ratios follow the flag as well as the mode: switching the hierarchy off must not leave level 0, the only
  // level then, with a share of the budget below one.
  if (hierarchy_changed || mode_changed)
    for (int l = 0; l < 3; ++l) level_ratio_[l] = kLevelRatio[p_.hierarchy ? p_.ratio_mode : 0][l];
  // Taken after the hierarchy fields are updated, so a change in those alone does not lead to a
  // Reset and the learned model is kept.
  const RateParams old = p_;
  p_.max_frame_ratio = in.max_frame_ratio;
  p_.rc_type = in.rc_type;
  p_.window = in.window;
  p_.strict = in.strict;
  p_.bitrate = in.bitrate;
  p_.framerate = in.framerate;
  if (in.scene_mode != old.scene_mode) {
    p_.scene_mode = in.scene_mode;
    last_i_intra_cost_ = 0;
    Reset();
  }
  if (p_.strict != old.strict || p_.rc_type != old.rc_type) {
    // A change of scene, strictness or rc_type starts over, while a change of rate or window only
    // derives new budgets. Reset already includes DeriveBudgets, hence the else.
    Reset();
  } else if (p_.bitrate != old.bitrate || p_.framerate != old.framerate || p_.window != old.window) {
    DeriveBudgets();
  }
  ChooseActivityTable(a.intra_block_percent);
}

// Adds the newest count sizes, at most one window's worth. write_ is the next slot to fill, so i =
// 1 is the latest picture. The second modulo handles negative differences: write_ = 0, i = 1, n =
// 60 gives slot 59.
int64_t RateControl::RingSum(int count) const {
  int64_t sum = 0;
  const int n = p_.window;
  for (int i = 1; i <= count && i <= n; ++i) sum += sizes_[((write_ - i) % n + n) % n];
  return sum;
}

// Steers the next size so that the window comes back to its share of the rate. Take a budget of
// 1000 and a window of 30, with 18000 bits in the last 15 pictures and 33000 in all 30: (30000 -
// 18000) / 15 = 800, less 3000 / 15 = 200, plus 1000, halved, gives 800. The result can be
// negative after heavy overspending; DecideModel limits it.
int32_t RateControl::WindowTarget() const {
  const int n = p_.window, h = n / 2;
  const int64_t b = budget_;
  int64_t w = b;
  // The window's share of the rate, in 64 bits: the rate times the window overflows 32 bits at high rates.
  const int64_t nb = static_cast<int64_t>(p_.bitrate) * n / p_.framerate;
  const int64_t sh = RingSum(h);
  if (h >= 2) {
    const int64_t all = RingSum(n);
    w = ((nb - sh) / (n - h) - (all - nb) / h + b) / 2;
    // In strict mode the excess of the recent half is repaid over about a quarter of the window.
    // In the example above that is 1000 - 3000 / 7 = 572 instead of 800. n is at least 4 here, so
    // the divisor is never zero.
    if (p_.strict && recent_bits_ > p_.bitrate && sh > nb / 2) w = b - (sh - nb / 2) / ((n - h) / 2);
  } else if (h == 1) {
    w = b - (sh - nb / 2) / (n - 1);
  }
  return TruncToInt32(static_cast<float>(SaturateInt32(w)) * level_ratio_[Level()]);
}

// The window length also caps the sum, so recent covers a full second only if the window holds at
// least that many pictures.
RateDecision RateControl::Decide(const AnalysisResult& a) {
  const int64_t recent = RingSum(p_.framerate);
  RateDecision d = p_.rc_type == 0 ? DecideModel(a, recent) : DecideBudget(a, recent);
  size_changed_ = false;
  return d;
}

// Runs in four steps: a bit budget, the QP the lambda model gives for it, bounds around earlier
// QPs, and the limits for the next picture. It leaves target_bits_, the stored ln lambda and
// clamped_ for UpdateModel to learn from.
RateDecision RateControl::DecideModel(const AnalysisResult& a, int64_t recent) {
  const int level = Level();
  const int q5 = (last5_sum_ + 2) / 5;
  const double f = post_processed_ && mean_total_cost_ > 0 ? static_cast<double>(a.total_cost) / mean_total_cost_ : 1.0;
  // Budget.
  int64_t t;
  if (intra_) {
    const double r = i_ratio_;
    // With a ratio of 8, 30 frames per second and a budget of 100000 bits this gives 24000000 / 66
    // = 363636 bits, inside the later limits of 150000 and 800000.
    t = TruncToInt64(static_cast<double>(p_.bitrate) * r / (2.0 * p_.framerate + r - 2.0));
    if (p_.scene_mode != 1 && last_i_intra_cost_ != 0) {
      const float c = std::max(0.5f, static_cast<float>(a.total_intra_cost) / static_cast<float>(last_i_intra_cost_));
      const float g = std::clamp(last_i_ratio_, 0.8f, 1.1f);
      // The target shrinks when the intra cost has grown since the last intra picture or when that
      // picture overshot its own target, and grows in the opposite cases.
      t = TruncToInt64(static_cast<float>(t) / (c * g));
    }
    t = std::clamp<int64_t>(t, TruncToInt64(1.5 * budget_), TruncToInt64(r * budget_));
  } else {
    const int64_t bp = TruncToInt64(static_cast<double>(static_cast<float>(budget_) * level_ratio_[level]));
    const int64_t w = WindowTarget();
    t = w < bp / 4 ? bp / 4 : w > 2 * bp ? 2 * bp : w;
  }
  target_bits_ = SaturateInt32(t);

  // Model QP.
  const int64_t pixels = static_cast<int64_t>(pic_.width) * pic_.height;
  // Bits per pixel in 16.16: 100000 bits for 1280x720 give 7111, or about 0.11. The picture area
  // must not be zero.
  const int64_t bpp = static_cast<int64_t>(target_bits_) * kFx / pixels;
  const int32_t alpha = intra_ ? alpha_i_ : alpha_p_[level];
  const int32_t beta = intra_ ? beta_i_ : beta_p_[level];
  // beta is negative, so more bits mean a smaller lambda and a lower QP. With the starting P
  // model, 7111 gives an ln lambda of about 3.35, which falls in the interval of QP 28.
  int64_t ln_l = LnFx(alpha) + ((static_cast<int64_t>(beta) * LnFx(bpp)) >> 16);
  // The upper bounds are exclusive, hence the -1. Keeping ln_l inside the limits ensures that the
  // search below finds an interval and does not leave model at 0.
  ln_l = std::clamp(ln_l, Boundary(qp_min_ - 6), Boundary(qp_max_ - 5) - 1);
  int model = 0;
  for (int q = kQpLow; q <= kQpHigh; ++q)
    if (Boundary(q - 6) <= ln_l && ln_l < Boundary(q - 5)) model = q;

  // Bounds.
  int lo = qp_min_, hi = qp_max_;
  const auto clamp_bounds = [&] {
    lo = std::clamp(lo, kQpLow, kQpHigh);
    hi = std::clamp(hi, kQpLow, kQpHigh);
  };
  if (intra_) {
    if (p_.scene_mode == 1) {
      // In this mode the costs alone set an intra QP, whatever the bit target: a weighted cost of
      // 1000000 gives 6 + 21.5, truncated to 27.
      model = TruncToInt32((a.total_intra_cost + 2.0 * static_cast<double>(a.chroma_intra_total)) * 6e-06 + 21.5);
      lo = i_min_;
      hi = i_max_;
    } else if (last_i_qp_ > 0 && !size_changed_) {
      int dlo = -3, dhi = 4;
      // The model asks for a lower QP than the last intra picture had, so the lower bound decides
      // how far it may drop. A cost ratio of 1.2 allows no drop at all, one of 0.5 allows 4. With
      // no earlier cost the ratio counts as 2, again no drop.
      if (p_.strict && model < last_i_qp_) {
        const double x = last_i_intra_cost_ > 0 ? static_cast<double>(a.total_intra_cost) / last_i_intra_cost_ : 2.0;
        if (x > 1) {
          dlo = x < 1.1 ? -1 : 0;
          dhi = x < 1.1 ? 2 : x < 1.25 ? 3 : 4;
        } else if (x > 0.9) {
          dlo = -1, dhi = 3;
        } else if (x > 0.75) {
          dlo = -2, dhi = 2;
        } else if (x > 0.6) {
          dlo = -3, dhi = 1;
        } else {
          dlo = -4, dhi = 0;
        }
      }
      lo = last_i_qp_ + dlo;
      hi = last_i_qp_ + dhi;
      clamp_bounds();
    }
  } else if (after_i_) {
    // Pictures shortly after an intra one are tied to its QP, not to the last QP of their level,
    // which dates from before it.
    const int q = last_i_qp_;
    if (p_.scene_mode == 2) {
      lo = q - level, hi = q + 3;
    } else if (p_.scene_mode == 1) {
      lo = q - 2, hi = q + 2;
    } else {
      lo = q - 4, hi = q + 3;
    }
    clamp_bounds();
  } else if (last_level_qp_[level] > 0) {
    const int pq = last_level_qp_[level];
    if (p_.scene_mode == 1) {
      lo = pq - 2, hi = pq + 2;
      if (f > 10) lo = std::max(lo, static_cast<int>(i_min_));
    } else {
      lo = pq - 3, hi = pq + 4;
    }
    if (p_.scene_mode == 2) {
      if (p_.hierarchy && level < 2) {
        const int q2 = last_level_qp_[2], q1 = last_level_qp_[1];
        if (follow_up_) {
          lo = q2 - level - 2, hi = q2 + 2;
        } else if (recent_bits_ > 0.88 * p_.bitrate) {
          // recent_bits_ still holds the value of the previous decision here and in WindowTarget;
          // it is renewed only after the QP is settled.
          lo = std::max(q2, q1) - level - 2;
        }
      }
      if (p_.strict && f > 2.4 && a.mean_best_cost > 200) {
        // A burst of cost arms a hold that keeps the QP high. With a mean best cost of 300 and 20
        // bits per block, hold_qp_ is 4.5 + 32 + 4.32, truncated to 40. A hold armed at level 2
        // runs until a level 1 picture, one armed lower until a level 2 picture.
        hold_ = true;
        const int32_t per_block = budget_ / std::max(1, pic_.blocks32);
        hold_qp_ = TruncToInt32(0.015 * a.mean_best_cost + 32.0 +
                                static_cast<double>(static_cast<float>(6.2 - 0.094 * per_block)));
        hold_end_level_ = level == 2 ? 1 : 2;
      }
      if (hold_) {
        lo = std::max(pq, hold_qp_ - 3 * level);
        hi = std::max(hi, lo);
      }
    }
  }

  int qp = model < lo ? lo : model > hi ? hi : model;
  // UpdateModel needs to know that the QP was forced, because the model's own lambda was then not
  // the one in use.
  clamped_ = qp != model;
  // The stored lambda is pulled into the bounds too, so that the model learns from a value
  // matching the QP used. lo can end above hi, and std::clamp requires ordered bounds, hence the
  // inner max.
  const int64_t stored = std::clamp(ln_l, Boundary(lo - 6), std::max(Boundary(lo - 6), Boundary(hi - 5)));
  (intra_ ? ln_lambda_i_ : ln_lambda_p_) = stored;

  if (!intra_) {
    // Clearing comes first, so that a hold ending on this same level 2 picture can set the flag
    // again.
    if (level == 2) follow_up_ = false;
    if (hold_ && level == hold_end_level_) {
      hold_ = false;
      follow_up_ = true;
    }
  }

  qp = std::clamp(qp, static_cast<int>(qp_min_), static_cast<int>(std::max(qp_min_, qp_max_)));
  qp_ = qp;
  // The limits of the reset table hold for the first decision only.
  qp_min_ = 20;
  qp_max_ = 45;

  recent_bits_ = SaturateInt32(recent);
  if (frames_ < 10) {
    aq_max_ = 38;
    aq_min_ = 20;
  } else if (q5 < 42) {
    aq_max_ = q5 < 38 ? 34 : q5 < 40 ? 35 : q5 < 41 ? 36 : 37;
    aq_min_ = 20;
  } else {
    const double rb = recent_bits_, br = p_.bitrate;
    // Overspending widens the limits. qp_max_ was just set back to 45 and this picture's QP is
    // fixed, so the higher ceiling serves the next decision.
    if (rb > 2 * br) {
      aq_max_ = 44, qp_max_ = 51;
    } else if (rb > 1.5 * br) {
      aq_max_ = 42, qp_max_ = 50;
    } else if (rb > 1.2 * br) {
      aq_max_ = 40, qp_max_ = 49;
    } else if (rb > 1.1 * br) {
      aq_max_ = 39, qp_max_ = 48;
    }
  }
  skin_delta_ = a.skin_ratio <= 40 && a.intra_block_percent <= 29 ? 5 : 3;
  return {qp_, target_bits_, recent_bits_};
}

// Finds a step from the ratio of past bits times step to wanted bits, then coarsens it where the
// predicted size would strain the buffer, the window or the size limit. last_complexity_ and
// last_e_ are kept for UpdateBudget.
RateDecision RateControl::DecideBudget(const AnalysisResult& a, int64_t recent) {
  const int level = Level();
  const int type = intra_ ? 1 : 0;
  const double bitrate = p_.bitrate, fps = p_.framerate;
  const double bd = bitrate / fps;
  const int64_t c = intra_ ? a.total_intra_cost : a.total_cost;
  last_complexity_ = c;
  const double fill = std::min(static_cast<double>(buffer_fill_), buffer_size_);

  double tf = bd;
  if (p_.rc_type == 1) {
    // What the window still allows. Spending exactly at the rate leaves v equal to the bitrate and
    // thus an even share; at 3000000 bit/s and 30 frames per second, a window of 3300000 leaves
    // 2700000, or 90000 bits per picture instead of 100000. Each level scales this by its ratio
    // and is held to 0.5 to 1.5 times its usual share.
    const double v = 2 * bitrate - window_sum_;
    // The even share of what the window still allows, in whole bits.
    const auto share = [&](int parts) {
      const int64_t bits = TruncToInt64(v) / (int64_t{parts} * p_.framerate);
      return static_cast<double>(bits);
    };
    if (intra_) {
      tf = bd * p_.max_frame_ratio;
    } else if (p_.hierarchy && p_.ratio_mode == 3) {
      tf = level == 2   ? std::clamp(2 * v / fps, bd, 3 * bd)
           : level == 0 ? std::clamp(share(2), 0.25 * bd, 0.75 * bd)
                        : std::clamp(v / fps, 0.5 * bd, 1.5 * bd);
    } else if (p_.hierarchy && p_.ratio_mode == 2) {
      tf = level == 2   ? std::clamp(8 * v / (5 * fps), 0.8 * bd, 2.4 * bd)
           : level == 0 ? std::clamp(3 * v / (5 * fps), 0.3 * bd, 0.9 * bd)
                        : std::clamp(6 * v / (5 * fps), 0.6 * bd, 1.8 * bd);
    } else if (p_.hierarchy && p_.ratio_mode == 1) {
      tf = level == 0 ? std::clamp(4 * v / (5 * fps), 0.4 * bd, 1.2 * bd)
                      : std::clamp(6 * v / (5 * fps), 0.6 * bd, 1.8 * bd);
    } else {
      tf = std::clamp(share(1), 0.5 * bd, 1.5 * bd);
    }
    tf = static_cast<double>(TruncToInt64(tf));
    // Only rc_type 1 adds to the wanted sum here; the other types do so in UpdateBudget, so a
    // picture is counted once.
    wanted1_ = (wanted1_ + tf) * decay_;
  }

  // Any ratio the caller may give: a largest size beyond 2^40 bits limits nothing anyway.
  constexpr int64_t kNoSizeLimit = int64_t{1} << 40;
  int64_t mf = std::min(TruncToInt64(static_cast<double>(budget_) * p_.max_frame_ratio), kNoSizeLimit);
  if (p_.rc_type == 1) {
    if (!p_.hierarchy) {
      mf = TruncToInt64(tf);
    } else if (p_.ratio_mode == 3) {
      mf = level == 2 ? 2 * mf : level == 0 ? mf / 2 : mf;
    } else if (p_.ratio_mode == 2) {
      mf = level == 2 ? 8 * mf / 5 : level == 0 ? 3 * mf / 5 : 6 * mf / 5;
    } else if (p_.ratio_mode == 1) {
      mf = level == 0 ? 4 * mf / 5 : 6 * mf / 5;
    }
  }

  // Older costs lose half their weight with each picture (1, 1/2, 1/4, ...). cc_ carries the same
  // weights and is at least 1 from here on, so the quotient below is a plain weighted mean.
  cs_ = cs_ / 2 + (p_.rc_type == 1 ? static_cast<double>(c) : c * fps / 25.0);
  cc_ = cc_ / 2 + 1;

  const double smin = QpToQscale(qp_min_f_), smax = QpToQscale(qp_max_f_);
  double s;
  if (intra_ && frames_ != 0) {
    // Dividing the step by 1.4 puts an intra picture about 2.9 QP below the running average.
    // UpdateBudget adds the same amount back, so the average is not dragged down by it.
    s = QpToQscale(std::min(0.02 * a.mean_intra_cost + 25.5, avg_qp_sum_ / avg_qp_weight_)) / 1.4;
  } else {
    const double e = std::pow(cs_ / cc_, 0.4);
    if (!intra_) last_e_ = e;
    s = c == 0 ? type_step_[type] : wanted1_ > 0 ? e * rate_sum_ / wanted1_ : smax;
    // The cube root of 4 is a factor of 1.59 in step, which is 4 QP either way from the last
    // picture of the same type.
    if (frames_ != 0) s = std::clamp(s, type_step_[type] / std::cbrt(4.0), type_step_[type] * std::cbrt(4.0));
  }

  if (c > 0) {
    const Predictor& pr = predictors_[type];
    const auto predict = [&](double step) {
      // Expected bits, inversely proportional to the step: doubling the step halves them. count is
      // the weight of the decayed sums, so coeff / count is the mean cost factor.
      return (pr.coeff * static_cast<double>(c) + pr.offset) / (pr.count * step);
    };
    const double z = p_.rc_type == 2 ? 1.2 * bitrate : buffer_size_;
    const double amount = p_.rc_type == 2 ? window_sum_ : fill;
    const double n = 5 * bitrate / fps > z ? 1 : 2;
    double s1 = s;
    if (p_.rc_type == 2) {
      // Type 2 looks at bits already spent, the others at bits still available, so the tests run
      // in opposite directions. A window 0.7 full multiplies the step by 1.4; a buffer 0.3 full
      // divides it by 0.6.
      if (z > 0 && window_sum_ / z > 0.5) s1 = s * std::clamp(2 * window_sum_ / z, 1.0, 2.0);
    } else if (z > 0 && fill / z < 0.5) {
      s1 = s / std::clamp(2 * fill / z, p_.rc_type == 1 ? 0.3 : 0.5, 1.0);
    }
    const double room = p_.rc_type == 2 ? z - amount : fill;
    const double pred = predict(s1);
    // A picture may take at most 1/n of the room; if more is predicted, the step grows to fit, up
    // to fivefold.
    const double f = room / n < pred ? std::clamp(room / (n * pred), 0.2, 1.0) : 1.0;
    s1 /= f;
    if (p_.rc_type == 1) {
      const double k = p_.framerate < 10 ? 1.5 : 1.2;
      // Undoes part of the coarsening when the picture would become too small. With tf = 120, k =
      // 1.2 and 50 bits predicted, the step is halved and the prediction rises to 100 = tf / k.
      if (tf > 0 && f * pred < tf / k) s1 = s1 * k * f * pred / tf;
    } else if (bd > 0 && f * pred < bd / 2) {
      s1 = s1 * 2 * f * pred / bd;
    }
    double s2 = std::max(s, s1);
    // A zero largest size sets no limit.
    if (mf > 0 && predict(s2) > static_cast<double>(mf)) s2 = s2 * predict(s2) / static_cast<double>(mf);
    if (p_.rc_type == 1 && !intra_) {
      const double o = bd + fill - buffer_size_;
      const double ps2 = predict(s2);
      if (ps2 < o) s2 = s2 * std::max(ps2 / o, buffer_size_ > 0 ? ps2 / (0.5 * buffer_size_) : 0.0);
      s2 = std::max(s / 2, s2);
    }
    // The adjustments in this block can only coarsen the step; a smaller s2 merely cancels them.
    s = std::max(s, s2);
  }
  // A NaN fails this comparison and falls back to the coarsest step, since std::clamp would pass
  // it through.
  if (!(s == s)) s = smax;
  s = std::clamp(s, smin, smax);

  last_step_ = s;
  type_step_[type] = s;
  // The first picture also seeds the P step, 1.4 times coarser, so that the 4 QP limit of the
  // first P picture has a sensible centre.
  if (frames_ == 0) type_step_[0] = 1.4 * s;
  last_step_used_ = s;
  double qpf = std::clamp(QscaleToQp(s), qp_min_f_, qp_max_f_);
  int qp = TruncToInt32(qpf + 0.5);
  qp = std::clamp(qp, 0, static_cast<int>(qp_max_f_));
  qp_ = qp;
  recent_bits_ = SaturateInt32(recent);
  return {qp_, target_bits_, recent_bits_};
}

// Level, intra_, clamped_ and prev_was_i_ must still describe the coded picture while the model is
// updated, so position_ and these flags change only at the end.
void RateControl::PostProcess(int32_t frame_bits, const AnalysisResult& a) {
  const int level = Level();
  const float q = target_bits_ != 0 ? static_cast<float>(frame_bits) / static_cast<float>(target_bits_) : 1.0f;
  last_frame_bits_ = frame_bits;
  after_i_ = false;
  if (intra_) {
    frames_since_i_ = 0;
    last_i_qp_ = qp_;
    last_i_intra_cost_ = a.total_intra_cost;
    last_i_ratio_ = q;
    after_i_ = true;
  }
  // Replacing the oldest of five QPs keeps the sum current without adding them up again.
  last5_sum_ += qp_ - last5_[last5_pos_];
  last5_[last5_pos_] = qp_;
  last5_pos_ = (last5_pos_ + 1) % 5;
  // The test comes before the increment, so with a hierarchy of 1 the first four pictures after an
  // intra one are bounded by its QP; otherwise just the first is.
  if (frames_since_i_ <= 3 && p_.hierarchy == 1) after_i_ = true;

  last_level_qp_[level] = qp_;
  sizes_[write_] = frame_bits;
  qps_[write_] = qp_;
  write_ = (write_ + 1) % p_.window;
  ++frames_since_i_;
  last_total_cost_ = a.total_cost;
  mean_total_cost_ = static_cast<int32_t>((static_cast<int64_t>(mean_total_cost_) + a.total_cost) / 2);
  post_processed_ = true;

  // A picture that stayed far below its target at the lowest QP, or that hardly moved, says little
  // about how bits respond to QP, so nothing is learned from it.
  const bool skip = (p_.scene_mode == 1 && qp_ <= qp_min_ && q < 0.3f) ||
                    (p_.scene_mode == 2 && level == 0 && a.non_static_share < 0.0025);
  if (!skip) {
    if (p_.rc_type == 0) {
      UpdateModel(frame_bits);
    } else {
      UpdateBudget(frame_bits);
    }
  }
  clamped_ = false;
  prev_was_i_ = intra_;
  ++frames_;
  ++position_;
  intra_ = false;
}

// Moves alpha and beta so that the lambda predicted for the real size comes closer to the lambda
// used. lu is the used value, lr the prediction at the real bits per pixel, lt the one at the
// target. The rates are in thousandths, hence the divisor 65536000 = 1000 * 65536.
void RateControl::UpdateModel(int32_t frame_bits) {
  const int level = Level();
  int32_t& alpha = intra_ ? alpha_i_ : alpha_p_[level];
  int32_t& beta = intra_ ? beta_i_ : beta_p_[level];
  const int64_t lu = intra_ ? ln_lambda_i_ : ln_lambda_p_;
  const int64_t pixels = static_cast<int64_t>(pic_.width) * pic_.height;
  const int64_t bpp_r = static_cast<int64_t>(frame_bits) * kFx / pixels;
  const int64_t bpp_t = static_cast<int64_t>(target_bits_) * kFx / pixels;
  const int64_t bpp_b = static_cast<int64_t>(budget_) * kFx / pixels;
  const auto predict = [&](int64_t a, int64_t b, int64_t bpp) { return LnFx(a) + b * LnFx(bpp) / kFx; };
  int64_t lr = predict(alpha, beta, bpp_r);
  int64_t lt = predict(alpha, beta, bpp_t);

  if (bpp_b < 1264) {
    a_rate_ = 10, b_rate_ = 5;
  } else if (bpp_b < 5243) {
    a_rate_ = 50, b_rate_ = 25;
  } else if (bpp_b < 13107) {
    a_rate_ = 100, b_rate_ = 50;
  } else if (bpp_b < 32768) {
    a_rate_ = 200, b_rate_ = 100;
  } else {
    a_rate_ = 400, b_rate_ = 200;
  }

  if (lu < kLnHundredth || lr < kLnHundredth || bpp_r < 6) {
    // Too few bits or an extreme lambda: shrink the model instead of fitting it.
    alpha = ClampAlpha(static_cast<int64_t>(alpha) * (1000 - a_rate_ / 2) / 1000);
    beta = ClampBeta(static_cast<int64_t>(beta) * (1000 - b_rate_ / 2) / 1000);
    return;
  }
  int64_t ln_u;
  if (bpp_r > kFx && bpp_t < kFx) {
    ln_u = LnFx(bpp_t);
  } else if (bpp_t / 3 <= bpp_r && bpp_r <= 3 * bpp_t) {
    ln_u = LnFx(bpp_r);
  } else {
    ln_u = LnFx((bpp_t + bpp_r) / 2);
  }
  int64_t a = alpha, b = beta;
  const int64_t d = lu - lt;
  // When bounds overrode the model, its target lambda is first walked toward the one used. The
  // loop ends once lt passes lu, stops lying nearer to lr than lu does, or after 50 rounds.
  if (!prev_was_i_ && clamped_ && d != 0) {
    for (int round = 0;
         round < 50 && std::llabs(lt - lr) < std::llabs(lu - lr) && ((lu - lt) > 0) == (d > 0) && (lu - lt) != 0;
         ++round) {
      a = ClampAlpha(a + a_rate_ * (lu - lr) * a / 65536000);
      b = ClampBeta(b + b_rate_ * (lu - lr) * ln_u / 65536000);
      lt = predict(a, b, bpp_t);
    }
    lr = predict(a, b, bpp_r);
  }
  // Limits one correction to a factor of ten in lambda, so that a single odd picture cannot throw
  // the model off.
  lr = std::clamp(lr, lu - kLnTen, lu + kLnTen);
  const int64_t e = lu - lr;
  const bool faster = bpp_r > bpp_t &&
                      (b > -71716 || static_cast<int64_t>(recent_bits_) * 100 > static_cast<int64_t>(p_.bitrate) * 102);
  const int64_t twice = faster ? 2 : 1;
  // With a rate of 100 and an error of 6554 (0.1), an alpha of 89200 grows by 892, or 1 percent.
  a += twice * a_rate_ * e * a / 65536000;
  b += twice * b_rate_ * e * ln_u / 65536000;
  if (b > kBetaFloor) {
    // Keep the predicted lambda at the target while beta is held at its ceiling.
    a = ExpFx(LnFx(a) + b * LnFx(bpp_t) / kFx - static_cast<int64_t>(kBetaFloor) * LnFx(bpp_t) / kFx);
    b = kBetaFloor;
  }
  alpha = ClampAlpha(a);
  beta = ClampBeta(b);
}

// Records the coded size in the sums that DecideBudget reads: bits times step, the wanted bits,
// the window, the predictor of this picture type, the buffer and the average QP.
void RateControl::UpdateBudget(int32_t frame_bits) {
  const double fb = frame_bits, bitrate = p_.bitrate, fps = p_.framerate, bd = bitrate / fps;
  const double s = QpToQscale(qp_);
  const int type = intra_ ? 1 : 0;
  rate_sum_ = (rate_sum_ + fb * s / last_e_) * decay_;
  if (p_.rc_type != 1) wanted1_ = (wanted1_ + bd) * decay_;
  wanted2_ = (wanted2_ + 1.2 * bd) * decay_;

  // The one-second window: the frame leaving it comes off first (with a window of 60 frames it is the slot
  // being written).
  const uint64_t counter = frames_;
  if (counter >= static_cast<uint64_t>(window_len_)) {
    window_sum_ -= window_sizes_[(counter - window_len_) % kMaxWindow];
  } else if (p_.rc_type == 1) {
    // Takes off the seed from InitBudgetControl; after one second of pictures the window holds
    // real sizes only.
    window_sum_ -= bd;
  }
  window_sizes_[counter % kMaxWindow] = frame_bits;
  window_sum_ += fb;

  const int64_t c = last_complexity_;
  const bool enough = p_.rc_type == 1 ? c >= 10 : c >= pic_.blocks32;
  if (enough && c > 0) {
    Predictor& pr = predictors_[type];
    const double old = pr.coeff / pr.count;
    double fresh = p_.rc_type == 1 ? std::max((fb * s - pr.offset / pr.count) / c, pr.min_coeff) : fb * s / c;
    const double unclamped = fresh;
    // The slope may change by at most a factor of 1.5 per picture, and offset takes the rest. With
    // an old slope of 2, a cost of 100 and 500 for bits times step, the slope goes to 3 instead of
    // 5 and offset gets 200. A negative rest drops the limit instead.
    fresh = std::clamp(fresh, old / 1.5, old * 1.5);
    double offset = fb * s - fresh * c;
    if (offset < 0) {
      offset = 0;
      fresh = unclamped;
    }
    pr.count = pr.count * pr.decay + 1;
    pr.coeff = pr.coeff * pr.decay + fresh;
    pr.offset = pr.offset * pr.decay + offset;
  }
  if (qp_ >= qp_min_f_) {
    buffer_fill_ =
        std::min(TruncToInt64(std::max(0.0, static_cast<double>(buffer_fill_) - fb) + bd), TruncToInt64(buffer_size_));
  }
  avg_qp_sum_ = avg_qp_sum_ * 0.95 + qp_ + (intra_ ? 6.0 * std::log2(1.4) : 0.0);
  avg_qp_weight_ = avg_qp_weight_ * 0.95 + 1;
}

// Counts thresholds on one side of the split. With the flat table (6 splits, reference 10),
// activity 4 lies below 5, 7 and 10 and lowers the QP by 3; activity 30 lies above 15 and 28 and
// raises it by 2; exactly 10 changes nothing.
int8_t RateControl::BlockQp(int activity, bool skin) const {
  const uint8_t base = static_cast<uint8_t>(qp_ & 0xFF);
  int delta = 0;
  if (aq_enable_) {
    const int n = aq_splits_;
    const int ref = n > 0 ? static_cast<int8_t>(aq_thresholds_[n - 1] & 0xFF) : 0;
    if (activity <= ref) {
      for (int i = 0; i < n; ++i) delta -= activity < aq_thresholds_[i];
    } else {
      for (int i = n; i < 16; ++i) delta += activity > aq_thresholds_[i];
    }
  }
  int8_t qp = static_cast<int8_t>(static_cast<uint8_t>(base + delta));
  if (aq_skin_ && skin) {
    qp = static_cast<int8_t>(static_cast<uint8_t>(qp - skin_delta_));
    // Only skin blocks are held to the aq limits. The inner max keeps the bounds ordered for
    // std::clamp.
    qp = std::clamp(qp, aq_min_, std::max(aq_min_, aq_max_));
  }
  return qp;
}

}  // namespace ovx_pvc

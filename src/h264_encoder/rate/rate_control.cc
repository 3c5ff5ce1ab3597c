#include "h264_encoder/rate/rate_control.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "h264_encoder/encoder_context.h"
#include "h264_encoder/preanalysis/pre_analysis.h"

namespace ovx_h264e {
namespace {

constexpr double kLn2 = 0.693147180559945;

double Clamp(double v, double lo, double hi) { return v < lo ? lo : std::min(v, hi); }

bool WindowMode(const RateControlState& rc) { return rc.rc_type == 0; }

// The row QP may climb past the highest QP a macroblock takes, so that the rows left know the picture is over
// its size; the macroblocks are coded at QP max all the same. What the models learn, and what the next
// pictures start from, is the QP the bits were spent at.
float CodedQp(const RateControlState& rc, float row_qp) { return std::min(row_qp, rc.qp_max); }

}  // namespace

double Qscale(double qp) { return 0.85 * std::pow(2.0, (qp - 12.0) / 6.0); }
double QpOfQscale(double q) { return 12.0 + 6.0 * std::log(q / 0.85) / kLn2; }
double Predict(const SizePredictor& p, double q, double c) { return (p.coefficient * c + p.offset) / (p.count * q); }

void RateControlUpdateRates(RateControlState& rc, const Encoder& enc) {
  const IH264E_CTRL_PARAM& c = enc.ctrl;
  // The engine sets its control record before every picture: a record whose rates are those in force
  // keeps the window of sizes, which would otherwise never hold more than the last picture and bound
  // nothing.
  const bool same_rates = rc.frame_rate == c.fFrameRate && rc.bit_rate == static_cast<double>(enc.bitrate_bps) &&
                          rc.peak_bit_rate == static_cast<double>(enc.peak_bps);
  // The bits wanted so far are decayed sums of one picture's budget at the rate in force: at a new rate
  // they are what that rate would have summed to, so that the next estimate already follows it instead of
  // reaching it a second later through the decay, while the pictures keep coding at the old rate's size.
  if (!same_rates && rc.frame_rate > 0 && rc.bit_rate > 0 && c.fFrameRate > 0) {
    const double old_frame = rc.bit_rate / rc.frame_rate,
                 new_frame = static_cast<double>(enc.bitrate_bps) / c.fFrameRate;
    rc.wanted_bits *= new_frame / old_frame;
    if (rc.peak_bit_rate > 0) {
      rc.wanted_bits_peak *= (static_cast<double>(enc.peak_bps) / c.fFrameRate) / (rc.peak_bit_rate / rc.frame_rate);
    }
  }
  rc.frame_rate = c.fFrameRate;
  rc.bit_rate = static_cast<double>(enc.bitrate_bps);
  rc.peak_bit_rate = static_cast<double>(enc.peak_bps);
  rc.bits_per_frame = static_cast<float>(rc.bit_rate) / c.fFrameRate;
  rc.buffer_size = 5.0 * rc.bit_rate;
  rc.single_frame_buffer = rc.buffer_size < 1.1 * rc.bits_per_frame ? 1 : 0;
  const double inner = std::max(0.05, 1.5 - rc.frame_rate * rc.bits_per_frame / rc.bit_rate);
  rc.decay = 1.0 - std::max(0.15, inner * (rc.bits_per_frame / rc.buffer_size) * 0.5);
  rc.whole_frame_rate = static_cast<int32_t>(c.fFrameRate);
  if (!same_rates) {
    if (WindowMode(rc)) {
      rc.window_length = static_cast<int32_t>(c.fFrameRate);
      rc.window_budget = 2 * enc.bitrate_bps;
      rc.window_bits = enc.bitrate_bps;
      rc.window_counter = 0;
    } else {
      rc.window_length = static_cast<int32_t>(c.fFrameRate * 0.5);
      rc.window_budget = enc.bitrate_bps;
      rc.window_bits = 0;
    }
    std::memset(rc.ring, 0, sizeof rc.ring);
    rc.previous_complexity = 0;
  }
  rc.skip_mode = c.iSkipMode;
  rc.peak_ratio = std::clamp(static_cast<double>(c.fPeakRatio), 1.0, kRatePeakRatioCeiling);
  rc.layers = (c.iHierarchical_flag || c.svc_extension_flag) ? c.temporallayer_num : 1;
  rc.diff_ratio_mode = c.i3PpDiffRatioMode;
  rc.qp_min = enc.qp_floor;
  rc.qp_max = enc.qp_ceiling;
}

void RateControlInit(RateControlState& rc, const Encoder& enc) {
  const IH264E_CTRL_PARAM& c = enc.ctrl;
  // The row arrays belong to the handle and survive the set-up.
  const RowStatistics cur = rc.cur_rows, ref = rc.ref_rows;
  rc = RateControlState{};
  rc.cur_rows = cur;
  rc.ref_rows = ref;
  rc.mb_cols = (c.iImgWidth + 15) / 16;
  rc.mb_rows = (c.iImgHeight + 15) / 16;
  rc.mb_count = rc.mb_cols * rc.mb_rows;
  rc.rc_type = c.eRcType;
  rc.key_interval = c.iKeyInterval;
  RateControlUpdateRates(rc, enc);
  rc.buffer_fill = static_cast<int64_t>(0.5 * rc.buffer_size);
  rc.p_qp_sum = 0.24;
  rc.p_qp_weight = 0.01;
  rc.complexity_sum = 0.01 * std::pow(700000.0, 0.6) * std::pow(static_cast<double>(rc.mb_count), 0.5);
  rc.wanted_bits = WindowMode(rc) ? 0.0 : rc.bit_rate / rc.frame_rate;
  rc.wanted_bits_peak = WindowMode(rc) ? 0.0 : rc.peak_bit_rate / rc.frame_rate;
  rc.last_type = kRcPictureI;
  rc.last_qscale = Qscale(26);
  static constexpr double kMinimum[3] = {1.0, 1.0, 1.5};
  for (int t = 0; t < 3; ++t) {
    rc.last_qscale_by_type[t] = Qscale(24);
    rc.frame_pred[t] = SizePredictor{2.0, 1.0, 0.5, 0.0, 0.5 * kMinimum[t]};
    for (auto& p : rc.row_pred[t]) p = SizePredictor{0.25, 1.0, 0.5, 0.0, 0.0625};
  }
}

void RateControlUpdatePredictor(const RateControlState& rc, SizePredictor& p, double q, double c, double bits) {
  if (c < 10.0) return;
  const double qb = q * bits;
  const double fresh = WindowMode(rc) ? std::max((qb - p.offset / p.count) / c, p.minimum) : qb / c;
  const double old = p.coefficient / p.count;
  const double clipped = fresh < old / 1.5 ? old / 1.5 : std::min(fresh, old * 1.5);
  double offset = qb - clipped * c;
  double coefficient = fresh;
  if (offset >= 0) {
    coefficient = clipped;
  } else {
    offset = 0;
  }
  p.count = p.decay * p.count + 1;
  p.coefficient = p.decay * p.coefficient + coefficient;
  p.offset = p.decay * p.offset + offset;
}

void RateControlFrameTarget(RateControlState& rc, int nal_ref_idc) {
  if (!WindowMode(rc)) return;
  const double bpf = rc.bits_per_frame, fps = rc.frame_rate;
  const int64_t remaining = rc.window_budget - rc.window_bits;
  const double rem = static_cast<double>(remaining);
  double target;
  auto weighted = [&](int w) {
    return Clamp(static_cast<double>(remaining * w) / (fps * 5), 0.5 * bpf * w / 5, 1.5 * bpf * w / 5);
  };
  if (rc.picture_type == kRcPictureI) {
    target = rc.peak_ratio * bpf;
  } else if (rc.layers == 3 && rc.diff_ratio_mode == 3) {
    if (nal_ref_idc == 2) {
      target = Clamp(2 * rem / fps, bpf, 3 * bpf);
    } else if (nal_ref_idc == 1) {
      target = Clamp(rem / fps, 0.5 * bpf, 1.5 * bpf);
    } else {
      target = Clamp(rem / (2 * fps), 0.25 * bpf, 0.75 * bpf);
    }
  } else if (rc.layers == 3 && rc.diff_ratio_mode == 2) {
    target = weighted(nal_ref_idc == 2 ? 8 : nal_ref_idc == 1 ? 6 : 3);
  } else if (rc.layers == 3 && rc.diff_ratio_mode == 1) {
    target = weighted(nal_ref_idc == 0 ? 4 : 6);
  } else {
    target = Clamp(rem / fps, 0.5 * bpf, 1.5 * bpf);
  }
  // A large peak ratio at a high rate asks for more bits than a picture's target can hold: the target saturates.
  rc.target_bits = static_cast<int32_t>(std::min(target, static_cast<double>(INT32_MAX)));
  rc.wanted_bits = (rc.wanted_bits + rc.target_bits) * rc.decay;
}

void RateControlFrameSizeMax(RateControlState& rc, int nal_ref_idc, int64_t size_cap) {
  const int64_t peak = static_cast<int64_t>(rc.bit_rate / rc.frame_rate * rc.peak_ratio);
  int64_t maximum;
  if (!WindowMode(rc)) {
    maximum = std::min(peak, size_cap);
  } else if (rc.layers != 3) {
    maximum = rc.target_bits;
  } else if (peak >= size_cap) {
    maximum = size_cap;
  } else {
    const int idx = nal_ref_idc == 2 ? 0 : nal_ref_idc == 1 ? 1 : 2;
    switch (rc.diff_ratio_mode) {
      case 3: {
        static constexpr int kNum[3] = {2, 1, 1}, kDen[3] = {1, 1, 2};
        maximum = peak * kNum[idx] / kDen[idx];
        break;
      }
      case 2: {
        static constexpr int kNum[3] = {8, 6, 3};
        maximum = peak * kNum[idx] / 5;
        break;
      }
      case 1: {
        static constexpr int kNum[3] = {6, 6, 4};
        maximum = peak * kNum[idx] / 5;
        break;
      }
      default:
        maximum = peak;
    }
  }
  rc.max_picture_size = static_cast<int32_t>(std::min<int64_t>(maximum, 0x7FFFFFFF));
}

namespace {

// The clipping of each mode: the planned buffer (or, in VBR, the peak window) bounds the estimate. The
// window mode differs from the buffer mode only in its fill floor and its frame-size reference.
template <int kRcType>
double ClipQscaleOf(const RateControlState& rc, double q) {
  constexpr bool kVbr = kRcType == 1, kWindow = kRcType == 0;
  const double lmin = Qscale(rc.qp_min), lmax = Qscale(rc.qp_max + 18.0);
  const double c = rc.picture_complexity;
  const int t = rc.picture_type;
  const SizePredictor& p = rc.frame_pred[t];
  double qc = q;
  if (c > 0) {
    const double wn = rc.whole_frame_rate * rc.peak_bit_rate / rc.frame_rate;
    const double u = static_cast<double>(rc.window_bits);
    const bool type_ok = t == kRcPictureP || rc.last_type == kRcPictureI;
    double q0 = q;
    if constexpr (kVbr) {
      if (type_ok && u / wn > 0.5) q0 = q * Clamp(2 * u / wn, 1.0, 2.0);
    } else if (type_ok && rc.planned_fill / rc.buffer_size < 0.5) {
      const double lo = kWindow ? 0.3 : 0.5;
      q0 = q / Clamp(2 * rc.planned_fill / rc.buffer_size, lo, 1.0);
    }
    const double bits = Predict(p, q0, c);
    const double room = kVbr ? wn - u : rc.planned_fill;
    const int n = (kVbr ? wn : rc.buffer_size) >= 5 * rc.bit_rate / rc.frame_rate ? 2 : 1;
    double qf = 1.0;
    if (bits > room / n) qf = Clamp(room / (n * bits), 0.2, 1.0);
    double q1 = q0 / qf;
    double f;
    double reference;
    if constexpr (kWindow) {
      f = rc.single_frame_buffer ? 1.0 : rc.frame_rate < 10.0 ? 1.5 : 1.2;
      reference = rc.target_bits;
    } else {
      f = rc.single_frame_buffer ? 1.0 : 2.0;
      reference = rc.bits_per_frame;
    }
    if (reference / f > qf * bits) q1 = q1 * f * qf * bits / reference;
    double q2 = std::max(q, q1);
    const double size = Predict(p, q2, c);
    if (size > rc.max_picture_size) q2 = q2 * size / rc.max_picture_size;
    if (!kVbr && t == kRcPictureP && !rc.single_frame_buffer) {
      const double b = Predict(p, q2, c);
      const double space = rc.bit_rate / rc.frame_rate + rc.planned_fill - rc.buffer_size;
      if (space > b) q2 = q2 * std::max(b / space, b / (0.5 * rc.buffer_size));
      q2 = std::max(0.5 * q, q2);
    }
    qc = std::max(q, q2);
  }
  return qc < lmin ? lmin : std::min(qc, lmax);
}

constexpr auto ClipQscaleWindow = ClipQscaleOf<0>;
constexpr auto ClipQscaleVbr = ClipQscaleOf<1>;
constexpr auto ClipQscaleBuffer = ClipQscaleOf<2>;

}  // namespace

double RateControlEstimateQscale(RateControlState& rc) {
  const int t = rc.picture_type;
  const double a = rc.wanted_bits / rc.complexity_sum;
  const double b = rc.wanted_bits_peak / rc.complexity_sum;
  rc.short_sum *= 0.5;
  rc.short_count *= 0.5;
  const double s =
      WindowMode(rc) ? static_cast<double>(rc.picture_complexity) : rc.picture_complexity / (25.0 / rc.frame_rate);
  rc.short_sum += s;
  rc.short_count += 1;
  double q1;
  if (t == kRcPictureI && rc.key_interval != 1 && rc.last_type != kRcPictureI) {
    // An I picture among P pictures: about 2.9 QP below their decayed average.
    q1 = Qscale(rc.p_qp_sum / rc.p_qp_weight) / 1.4;
  } else {
    const double w = std::min(8.0, rc.motion_level);
    const double r = std::pow(rc.short_sum / rc.short_count, 0.4);
    const bool usable = std::isfinite(r) && rc.picture_complexity != 0;
    double q2;
    if (usable) {
      rc.last_rate_term = r;
      q1 = r / a;
      q2 = r / b;
    } else {
      q1 = q2 = rc.last_qscale_by_type[t];
    }
    if (rc.long_term_base) q1 *= 1.2;
    if (rc.rc_type == 1) q1 = (q1 * (8 - w) + q2 * w) * 0.125;
    if (rc.picture_index > 0) {
      const double lstep = std::pow(2.0, 4.0 / 6.0);
      const double l = rc.last_qscale_by_type[t];
      q1 = q1 < l / lstep ? l / lstep : std::min(q1, l * lstep);
    }
  }
  rc.unclipped_qp = static_cast<float>(QpOfQscale(q1));
  const double q = rc.rc_type == 0   ? ClipQscaleWindow(rc, q1)
                   : rc.rc_type == 1 ? ClipQscaleVbr(rc, q1)
                                     : ClipQscaleBuffer(rc, q1);
  // A quantiser above QP max codes the picture at QP max: the next pictures step from that.
  const double coded_q = std::min(q, Qscale(rc.qp_max));
  rc.last_qscale = coded_q;
  rc.last_qscale_by_type[t] = coded_q;
  // The P pictures after a key frame start from its quantiser, not from the P pictures before it: a key
  // frame held coarse by the clipping (a request after loss, a cut rate) followed by a P picture up to 4 QP
  // from the old P pictures would have that P picture recode the whole picture at the finer QP, several
  // times its budget.
  if (rc.picture_index == 0 || (t == kRcPictureI && rc.key_interval != 1))
    rc.last_qscale_by_type[kRcPictureP] = 1.4 * coded_q;
  rc.planned_picture_size =
      rc.single_frame_buffer ? rc.bits_per_frame : Predict(rc.frame_pred[t], q, rc.picture_complexity);
  return q;
}

namespace {

// VBR: the QP range follows the content, unless the application gave one.
void AdaptQpRange(Encoder& enc) {
  const IH264E_CTRL_PARAM& c = enc.ctrl;
  if (c.eRcType != 1 || c.iMinQP != 0 || c.iMaxQP != 0) return;
  PreAnalysisState& pa = *enc.pa;
  RateControlState& rc = *enc.rc;
  if (c.iDesktopShare == 0) {
    if (pa.intra_ratio > 0.95) {
      rc.qp_min = 22;
      rc.qp_max = 44;
    } else {
      rc.qp_min = 26;
      rc.qp_max = 45;
    }
    return;
  }
  const int mbc = enc.geo.mb_count;
  pa.static_counter = pa.picture_cost < 1.5 * mbc ? pa.static_counter + 0.5f : 0.0f;
  const int inner = std::max(1, (enc.geo.mb_width - 2) * (enc.geo.mb_height - 2));
  const int a = pa.picture_cost / inner;
  int extra = 0;
  if (c.isAdaptQPmax == 1 && a > 200) extra = std::min(10, 3 * a / 200 - 3);
  float lo, hi;
  if (enc.picture_index == 0) {
    lo = 26;
    hi = static_cast<float>(38 + extra);
  } else if (pa.intra_ratio > 0.8 || a > 100) {
    lo = 31;
    hi = static_cast<float>(39 + extra);
  } else if (pa.activity == 0) {
    lo = 13;
    hi = static_cast<float>(39 + extra);
  } else {
    lo = 26;
    hi = 45;
  }
  rc.qp_min = lo;
  rc.qp_max = std::max(lo, hi - pa.static_counter);
}

}  // namespace

void RateControlFollowPreAnalysis(Encoder& enc) {
  const PreAnalysisState& pa = *enc.pa;
  const IH264E_CTRL_PARAM& c = enc.ctrl;
  RateControlState& rc = *enc.rc;
  if (c.eRcType == 0) {
    // A jump in complexity (a scene change) may take a coarser QP for a picture.
    const bool given = c.iMinQP != 0 || c.iMaxQP != 0;
    if (rc.previous_complexity != 0 && pa.picture_cost > 1.8 * rc.previous_complexity) {
      rc.qp_max = given ? static_cast<float>(c.iMaxQP) : std::min(rc.qp_max + 5.0f, 51.0f);
    } else {
      rc.qp_max = given ? static_cast<float>(c.iMaxQP) : 48.0f;
    }
    rc.previous_complexity = pa.picture_cost;
  }
  AdaptQpRange(enc);
}

int RateControlFrameStart(Encoder& enc, bool idr, int64_t header_bits) {
  RateControlState& rc = *enc.rc;
  const PreAnalysisState& pa = *enc.pa;
  rc.picture_index = static_cast<int64_t>(enc.picture_index);
  rc.picture_type = idr ? kRcPictureI : kRcPictureP;
  rc.cur_rows.type = rc.picture_type;
  rc.picture_complexity = pa.picture_cost;
  rc.motion_level = pa.motion_level;
  rc.long_term_base = enc.ltr_requested ? 1 : 0;
  RateControlFrameTarget(rc, enc.nal_ref_idc);
  const Geometry& g = enc.geo;
  for (int r = 0; r < g.mb_height; ++r) {
    int64_t sum = 0;
    for (int x = 0; x < g.mb_width; ++x) sum += pa.mb_cost[r * g.mb_width + x];
    rc.cur_rows.complexity[r] = static_cast<int32_t>(std::min<int64_t>(sum, 0x7FFFFFFF));
    rc.cur_rows.bits[r] = 0;
  }
  rc.planned_fill = std::min(static_cast<double>(rc.buffer_fill), rc.buffer_size) - static_cast<double>(header_bits);
  const int64_t cap = 4 * static_cast<int64_t>(g.mb_width * 16) * (g.mb_height * 16);
  RateControlFrameSizeMax(rc, enc.nal_ref_idc, cap);
  const double q = RateControlEstimateQscale(rc);
  float qp = static_cast<float>(QpOfQscale(q));
  if (rc.qp_min > qp) {
    qp = rc.qp_min;
  } else {
    qp = std::min(rc.qp_max + 18.0f, qp);
  }
  rc.row_qp = qp;
  rc.qp_sum = 0;
  int integer = static_cast<int>(qp + 0.5f);
  integer = std::clamp(integer, 0, static_cast<int>(rc.qp_max) + 18);
  rc.picture_qp = integer;
  rc.p_qp_weight = 0.95 * rc.p_qp_weight + 1;
  rc.p_qp_sum =
      0.95 * rc.p_qp_sum + CodedQp(rc, qp) + (rc.picture_type == kRcPictureI ? 6 * std::log(1.4) / kLn2 : 0.0);
  rc.last_type = rc.picture_type;
  const float rounded = qp + 0.5f;
  const int picture_qp = static_cast<int>(rc.qp_min > rounded ? rc.qp_min : std::min(rc.qp_max, rounded));

  // Each slice context codes with a copy of the record and its band's share of the bits. The share
  // follows the complexity, except after a P picture: what each band's rows cost there, scaled to a
  // common QP and by the change of their complexity, tells how the bits really divide. Complexity alone
  // gives a band whose content codes dearer a share it can only meet by climbing far above the picture
  // QP, while the cheap bands stay at theirs, and the picture falls short of its size.
  int64_t total = 0;
  double cost_total = 0;
  double band_cost[kMaxThreads] = {};
  bool by_cost = enc.thread_count > 1 && rc.picture_type == kRcPictureP && rc.ref_rows.type == kRcPictureP;
  const double q_now = Qscale(qp);
  for (int i = 0; i < enc.thread_count; ++i) {
    SliceContext& s = enc.slices[i];
    if (i > 0) *s.rc = rc;
    s.rc->bands = enc.thread_count;
    int64_t sum = 0;
    for (int r = s.first_row; r < s.end_row; ++r) sum += rc.cur_rows.complexity[r];
    s.rc->slice_complexity = static_cast<int32_t>(std::min<int64_t>(sum, 0x7FFFFFFF));
    total += s.rc->slice_complexity;
    for (int r = s.first_row; r < s.end_row; ++r) {
      const int32_t c = rc.cur_rows.complexity[r], c_ref = rc.ref_rows.complexity[r];
      // The row QP may have climbed past the highest QP a macroblock takes; the bits are those of that.
      const float coded_qp = std::clamp(rc.ref_rows.qp[r], rc.qp_min, rc.qp_max);
      double cost = c_ref > 0 ? static_cast<double>(rc.ref_rows.bits[r]) * Qscale(coded_qp) * c / c_ref : 0;
      // A row coded well above this QP spent next to nothing (mostly skipped): its bits say little of
      // what it costs here, and taking them would starve its band again. The row model speaks for it.
      if (coded_qp > qp + 1.0f) cost = std::max(cost, Predict(rc.row_pred[rc.picture_type][0], q_now, c) * q_now);
      band_cost[i] += cost;
    }
    by_cost = by_cost && band_cost[i] > 0;
    cost_total += band_cost[i];
  }
  by_cost = by_cost && std::isfinite(cost_total);
  for (int i = 0; i < enc.thread_count; ++i) {
    RateControlState& s = *enc.slices[i].rc;
    float share = total > 0 ? static_cast<float>(s.slice_complexity) / static_cast<float>(total)
                            : 1.0f / static_cast<float>(enc.thread_count);
    if (by_cost) share = static_cast<float>(band_cost[i] / cost_total);
    s.slice_share = share;
    const double budget = WindowMode(rc) ? static_cast<double>(share * static_cast<float>(rc.target_bits))
                                         : static_cast<double>(share) * rc.planned_picture_size;
    s.slice_target = static_cast<int32_t>(Clamp(budget, -2147483647.0, 2147483647.0));
  }
  return picture_qp;
}

void RateControlFrameEnd(RateControlState& rc, int64_t bits) {
  if (rc.skip_mode == 1) return;
  const double b = static_cast<double>(bits);
  const float avg = rc.qp_sum / static_cast<float>(rc.mb_count);
  rc.qp_sum = avg;
  if (rc.last_rate_term > 0) rc.complexity_sum = (Qscale(avg) * b / rc.last_rate_term + rc.complexity_sum) * rc.decay;
  if (!WindowMode(rc)) rc.wanted_bits = (rc.bit_rate / rc.frame_rate + rc.wanted_bits) * rc.decay;
  rc.wanted_bits_peak = (rc.peak_bit_rate / rc.frame_rate + rc.wanted_bits_peak) * rc.decay;

  // The window of the last pictures' sizes. The counters are 64-bit, so the slot stays in 0..59.
  const int64_t n = WindowMode(rc) ? rc.window_counter : rc.picture_index;
  const int64_t k = (n - rc.window_length) % 60;
  if (k >= 0) {
    rc.window_bits -= rc.ring[k];
  } else if (WindowMode(rc)) {
    rc.window_bits = static_cast<int64_t>(static_cast<double>(rc.window_bits) - rc.bits_per_frame);
  }
  rc.ring[n % 60] = static_cast<int32_t>(std::min<int64_t>(bits, 0x7FFFFFFF));
  rc.window_bits += bits;
  if (WindowMode(rc)) ++rc.window_counter;

  if (WindowMode(rc) || rc.picture_complexity >= rc.mb_count)
    RateControlUpdatePredictor(rc, rc.frame_pred[rc.picture_type], Qscale(avg), rc.picture_complexity, b);
  if (WindowMode(rc) ? avg > rc.qp_min : avg > 20.0f) {
    int64_t fill = std::max<int64_t>(rc.buffer_fill - bits, 0) + static_cast<int64_t>(rc.bits_per_frame);
    rc.buffer_fill = std::min(fill, static_cast<int64_t>(rc.buffer_size));
  }
  std::swap(rc.cur_rows, rc.ref_rows);
}

int RateControlMbQp(RateControlState& rc, float offset, int* qp, bool reference) {
  float d = offset;
  if (rc.row_qp > rc.qp_max) d = d * ((rc.qp_max + 18.0f) - rc.row_qp) / 18.0f;
  const float v = (reference ? -0.5f : 0.0f) + (d + rc.row_qp) + 0.5f;
  const int result = static_cast<int>(v < rc.qp_min ? rc.qp_min : std::min(v, rc.qp_max));
  *qp = result;
  return result;
}

double RowBitsSoFar(const SliceContext& ctx, const RateControlState& rc, int y) {
  double sum = 0;
  for (int i = ctx.first_row; i <= y; ++i) sum += rc.cur_rows.bits[i];
  return sum;
}

double PredictRowBits(const SliceContext& ctx, const RateControlState& rc, int y, double qp) {
  const double q = Qscale(qp);
  const int t = rc.picture_type;
  const SizePredictor* pred = rc.row_pred[t];
  double total = RowBitsSoFar(ctx, rc, y);
  for (int i = y + 1; i < ctx.end_row; ++i) {
    const int32_t c = rc.cur_rows.complexity[i];
    const double s = Predict(pred[0], q, c);
    const int32_t rc_ref = rc.ref_rows.complexity[i];
    const float ref_qp = CodedQp(rc, rc.ref_rows.qp[i]);
    if (t == kRcPictureP && qp < ref_qp) {
      total += s + Predict(pred[1], q, c);
    } else if (t == kRcPictureP && rc.ref_rows.type == rc.cur_rows.type && rc_ref > 0 &&
               std::abs(rc_ref - c) < (c >> 1)) {
      const double pt =
          // NOLINTNEXTLINE(bugprone-integer-division): the reference row's bits are scaled as whole numbers
          static_cast<double>(static_cast<int64_t>(rc.ref_rows.bits[i]) * c / rc_ref) * Qscale(ref_qp) / q;
      total += pt != 0 ? (s + pt) / 2 : s;
    } else {
      total += s;
    }
  }
  return total;
}

void RateControlRow(const SliceContext& ctx, RateControlState& rc, int64_t bits, int mbx, int y) {
  if (rc.skip_mode == 1) return;
  rc.cur_rows.bits[y] += static_cast<int32_t>(bits);
  rc.qp_sum += CodedQp(rc, rc.row_qp);
  if (mbx != rc.mb_cols - 1) return;
  if (rc.rc_type == 1) return;
  rc.cur_rows.qp[y] = rc.row_qp;
  const int t = rc.picture_type;
  if (WindowMode(rc)) {
    const int rows_left = ctx.end_row - y;
    const int per_row = rows_left > 0 ? rc.slice_target / rows_left : 0;
    const int b = rc.cur_rows.bits[y];
    const float lo = static_cast<float>(rc.picture_qp) - 2.5f, hi = static_cast<float>(rc.picture_qp) + 4.0f;
    auto clamp = [&](float v) { return v < lo ? lo : std::min(v, hi); };
    if (0.8 * per_row > b) rc.row_qp = clamp(rc.row_qp - 0.7f);
    if (b > 1.1 * per_row) rc.row_qp = clamp(rc.row_qp + 0.7f);
    rc.slice_target -= b;
    return;
  }
  // Buffer mode: learn the row model, then move the QP so that the predicted band meets its share.
  SizePredictor* pred = rc.row_pred[t];
  const double row_q = Qscale(CodedQp(rc, rc.row_qp));
  const int32_t row_c = rc.cur_rows.complexity[y], row_b = rc.cur_rows.bits[y];
  // The second model is added to the first when a row's QP is below the reference's, so it learns
  // only the bits beyond what the first model expected; learning the whole row would count it twice.
  const double excess = std::max(0.0, row_b - Predict(pred[0], row_q, row_c));
  RateControlUpdatePredictor(rc, pred[0], row_q, row_c, row_b);
  if (t == kRcPictureP && CodedQp(rc, rc.ref_rows.qp[y]) > rc.row_qp)
    RateControlUpdatePredictor(rc, pred[1], row_q, row_c, excess);
  if (y >= ctx.end_row - 1) return;
  // The buffer, rate and size limits in the same part as the band's target.
  const double share = rc.slice_share;
  const double rate = rc.bits_per_frame * share;
  const double fill = rc.planned_fill * share;
  const double size = rc.buffer_size * share;
  const double target = rc.slice_target;
  const double tol = fill - target;
  const double err = std::max(0.05, 1.0 / rc.mb_rows) * share;
  const double cap = static_cast<double>(rc.max_picture_size) * share;
  const float prev = rc.cur_rows.qp[y];
  const float absolute_max = rc.qp_max + 18.0f;
  const float qp_hi = std::min(prev + 4.0f, absolute_max);
  const float qp_lo = std::max(prev - 4.0f, rc.qp_min);
  double b1 = PredictRowBits(ctx, rc, y, rc.row_qp);
  if (RowBitsSoFar(ctx, rc, y) < 0.05 * target) return;
  const double tol2 = t == kRcPictureP ? tol * 0.5 : tol;
  while (rc.row_qp < qp_hi &&
         (b1 > target + tol2 || fill - b1 < 0.5 * tol || (b1 > target && rc.row_qp < rc.unclipped_qp))) {
    rc.row_qp += 0.5f;
    b1 = PredictRowBits(ctx, rc, y, rc.row_qp);
  }
  // A band that shares the picture with others may go below the QP it started at: only by spending
  // more than its share can it make up for a band whose rows needed more than that one's.
  const bool may_go_below_start = rc.single_frame_buffer || rc.bands > 1;
  while (rc.row_qp > qp_lo && (rc.row_qp > rc.cur_rows.qp[ctx.first_row] || may_go_below_start) &&
         ((0.8 * target > b1 && prev >= rc.row_qp) || b1 < 1.1 * (fill - size + rate))) {
    rc.row_qp -= 0.5f;
    b1 = PredictRowBits(ctx, rc, y, rc.row_qp);
  }
  while (rc.row_qp < absolute_max && (fill - b1 < err * rate || cap - b1 < err * cap)) {
    rc.row_qp += 0.5f;
    b1 = PredictRowBits(ctx, rc, y, rc.row_qp);
  }
}

}  // namespace ovx_h264e

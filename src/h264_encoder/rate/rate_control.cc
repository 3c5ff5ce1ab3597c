#include "h264_encoder/rate/rate_control.h"

#include <algorithm>
#include <cmath>

#include "h264_encoder/encoder_context.h"

namespace ovx_h264e {
namespace {

double QpToQscale(double qp) { return 0.85 * std::pow(2.0, (qp - 12.0) / 6.0); }
double QscaleToQp(double q) { return 12.0 + 6.0 * std::log2(q / 0.85); }

void CopySettings(Encoder& enc) {
  RateControlState& rc = *enc.rc;
  rc.target_bps = static_cast<double>(enc.bitrate_bps);
  rc.peak_bps = static_cast<double>(enc.peak_bps);
  rc.frame_rate = enc.ctrl.fFrameRate;
  rc.rc_type = enc.ctrl.eRcType;
  rc.qp_floor = enc.qp_floor;
  rc.qp_ceiling = enc.qp_ceiling;
}

}  // namespace

void RateControlInit(Encoder& enc) {
  RateControlState& rc = *enc.rc;
  rc = RateControlState{};
  CopySettings(enc);
}

void RateControlUpdate(Encoder& enc) {
  RateControlState& rc = *enc.rc;
  const double old_target = rc.target_bps;
  CopySettings(enc);
  // A new target starts a new account: the old debt was owed at the old rate.
  if (old_target != rc.target_bps) rc.account_bits = 0;
}

int RateControlFrameStart(Encoder& enc, bool idr, double activity) {
  RateControlState& rc = *enc.rc;
  const int type = idr ? 0 : 1;
  const double per_picture = rc.target_bps / rc.frame_rate;
  // Pay a share of the account back within about a second.
  double target = per_picture - rc.account_bits / std::max(1.0, rc.frame_rate);
  target = std::max(target, per_picture * 0.25);
  if (idr) target *= rc.pictures == 0 ? 4.0 : 3.0;
  double qp;
  if (rc.complexity[type] > 0) {
    qp = QscaleToQp(rc.complexity[type] / target);
  } else if (!idr && rc.complexity[0] > 0) {
    // First P picture: assume it needs a fraction of the IDR picture's bits at the same step.
    qp = QscaleToQp(rc.complexity[0] * 0.3 / target);
  } else {
    // First picture: from the bits per pixel and the source activity.
    const double pixels = static_cast<double>(enc.geo.width) * enc.geo.height;
    const double bpp = target / pixels;
    const double act = std::max(activity, 1.0);
    qp = QscaleToQp(std::max(0.1, act * 0.22 / std::max(bpp, 1e-3)));
  }
  if (rc.pictures > 0 && !idr) {
    const double last = rc.last_qp;
    qp = std::clamp(qp, last - 4.0, last + 4.0);
  }
  qp = std::clamp(qp, static_cast<double>(rc.qp_floor), static_cast<double>(rc.qp_ceiling));
  int q = static_cast<int>(std::lround(qp));
  q = std::clamp(q, 0, 51);
  return q;
}

void RateControlFrameEnd(Encoder& enc, bool idr, int64_t bits, int qp) {
  RateControlState& rc = *enc.rc;
  const int type = idr ? 0 : 1;
  const double b = static_cast<double>(std::max<int64_t>(bits, 64));
  const double c = b * QpToQscale(qp);
  rc.complexity[type] = rc.complexity[type] > 0 ? 0.5 * rc.complexity[type] + 0.5 * c : c;
  rc.account_bits += b - rc.target_bps / rc.frame_rate;
  // The account never remembers more than two seconds of debt or credit.
  const double cap = 2.0 * rc.target_bps;
  rc.account_bits = std::clamp(rc.account_bits, -cap, cap);
  rc.last_qp = qp;
  ++rc.pictures;
}

int RateControlMacroblockQp(const Encoder& enc, const SliceContext&, int) { return enc.picture_qp; }

}  // namespace ovx_h264e

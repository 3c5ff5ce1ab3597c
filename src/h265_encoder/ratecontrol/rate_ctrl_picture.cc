// Picture QP from the lookahead cost, the screen-content bounds on it, the VBV model and the update of the
// bits-to-complexity model after the picture is coded.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "h265_encoder/ratecontrol/rate_ctrl.h"

#include "h265_encoder/context/enc_base.h"

namespace ovx_h265e {
namespace {

// What the rate equation reads of one estimate.
struct RateCtrlEntry {
  // Index into dLastQscaleFor, so it has to be one of the kRcSlice values 0 to 2.
  int iType;
  double tex_bits;
  // RateCtrlCalcQp leaves this at zero, so the test tex_bits + mv_bits == 0 comes down to a
  // lookahead cost of zero.
  double mv_bits;
  // Decayed average of the lookahead costs of this and earlier pictures, the base of the power in
  // RateCtrlGetQscale.
  float blurred_complexity;
};

float QS(double qp) { return QpToQscale(static_cast<float>(qp)); }

// a when x < a, else min(x, b): the lower bound wins when the two cross.
double ClampLowFirst(double x, double a, double b) { return x < a ? a : std::min(x, b); }

bool IsIntraType(int frame_type) { return frame_type == FRAME_TYPE_I || frame_type == FRAME_TYPE_IDR; }

// The predictors belong to the first frame context's state, so the sizes learned in UpdateVbv are
// the ones the next picture plans with, whichever state pstCtrl points at. The index is the slice
// type, and 3 stands for a B picture kept as a reference.
RateCtrlPredictor& FirstSetPredictor(RateCtrlContext& rc, int index) { return rc.pstFirstCtrl->pstPred[index]; }

const ScreenChangeState& Screen(const RateCtrlContext& rc) { return *rc.pstEnc; }

void BoundRefresh(RateCtrlContext& rc) {
  RateCtrlState& s = *rc.pstCtrl;
  rc.pstFirstCtrl->iBufferFillFinal = static_cast<int64_t>(rc.stSettings.fVbvBufferInit * s.dBufferSize);
  // The count is left alone, so the next average is pulled down. With a decay of 0.5, sum 1000,
  // count 2 and a next cost of 500, the average becomes (50 + 500) / 2 = 275 instead of 500.
  s.dShortTermCplxSum *= 0.1;
  // A window holding exactly one second of the target rate makes the next budget in RateCtrlStart
  // a plain average share: at 4,000,000 bits and 25 pictures per second, (8,000,000 - 4,000,000) /
  // 25 = 160,000.
  s.iWindowBits = static_cast<int>(s.dBitRate);
  if (Screen(rc).bContentClass2Mode == 1) {
    s.iQpMaxRc = 38;
    s.iQpMinRc = 12;
    // Multiplies the picture budget into dFrameSizeMaximum, so a picture in this mode may take
    // three times its budget before RateCtrlScreenIntraQp raises the quantiser.
    rc.pstEnc->iBitRatePAR = 3.0f;
  } else {
    s.iQpMaxRc = rc.pstEnc->iMaxQP;
    s.iQpMinRc = rc.pstEnc->iMinQP;
    rc.pstEnc->iBitRatePAR = rc.pstEnc->stCreateRc.iBitRatePAR;
  }
}

// Natural video wants the bit-rate model; screen content codes better at a constant rate factor.
void SwitchMethodByContent(RateCtrlContext& rc) {
  const ScreenChangeState& screen = Screen(rc);
  RateCtrlState& s = *rc.pstCtrl;
  if (screen.bVideoContent == 1 && rc.pstEnc->i_rc_method == kRcCrf) {
    rc.pstEnc->i_rc_method = kRcVbr;
    // The switch to CRF overwrites iMaxQP with 32, so the configured value has to be fetched from
    // the create record again here.
    rc.pstEnc->iMaxQP = rc.pstEnc->stCreateRc.iMaxQP;
    BoundRefresh(rc);
    H265E_Log(rc.pstEnc, kLogError,
              "SCC RateCtrl: RCMode changed from H265E_RC_CRF to H265E_RC_VBR. BitRate=%f, FrameRate=%d, "
              "iMaxQP=%d\n,",
              s.dBitRate, s.iFps, rc.pstEnc->iMaxQP);
  } else if (screen.bVideoContent == 0 && rc.pstEnc->i_rc_method != kRcCrf) {
    // Reached from each method other than CRF, CQP included, because RateCtrlStart calls this
    // before its CQP exit. The buffer fill and the bit window stay as they are; BoundRefresh
    // resets them on the way back to VBR.
    rc.pstEnc->i_rc_method = kRcCrf;
    rc.pstEnc->iMaxQP = 32;
    H265E_Log(rc.pstEnc, kLogError,
              "SCC RateCtrl: RCMode changed from H265E_RC_VBR to H265E_RC_CRF. BitRate=%f, FrameRate=%d, "
              "iMaxQP=%d\n,",
              s.dBitRate, s.iFps, 32);
  }
  if (rc.pstEnc->i_rc_method == kRcVbr && screen.bContentClass2Mode != screen.bContentClass2ModePrev) BoundRefresh(rc);
}

float RateCtrlGetQscale(RateCtrlContext& rc, const RateCtrlEntry& entry, double rf) {
  RateCtrlState& s = *rc.pstCtrl;
  // Compresses the complexity range: with dQCompress 0.6 the exponent is 0.4, so a complexity of
  // 100,000 gives 100, and a rate factor of 50 then yields a quantiser scale of 2, about QP 19.4.
  double q = std::pow(static_cast<double>(entry.blurred_complexity), 1.0 - s.dQCompress);
  // Without a cost the equation says nothing, so the last scale of the same picture type is reused
  // and dLastRceq keeps its earlier value for RateCtrlEnd.
  if (rc.pstEnc->i_rc_method != kRcCrf && (!std::isfinite(q) || entry.tex_bits + entry.mv_bits == 0)) {
    return static_cast<float>(s.dLastQscaleFor[entry.iType]);
  }
  // Saved before the division by the rate factor: RateCtrlEnd needs the bare complexity term to
  // work out which factor the picture really used.
  s.dLastRceq = q;
  if (rf != 0) q /= rf;
  s.dLastQscale = q;
  return static_cast<float>(q);
}

// QP offset of the temporal layer, used by the previous-QP rule.
int LayerOffset(const RateCtrlContext& rc) {
  // The result is added to the previous QP to form a lower bound, so a more negative value lets
  // the quantiser fall further: after QP 28, -2 allows QP 26.
  if (rc.pstEnc->iHierarchical_flag == 0) return -1;
  if (rc.pstEnc->iTemporallayer_num == 2 && Screen(rc).bLayerToggle == 0) return -2;
  if (rc.pstEnc->iTemporallayer_num == 3 && rc.pstEnc->iLayerPos == 5 && rc.pstEnc->iLayerPosPrev == 4) return -3;
  return 0;
}

}  // namespace

// coeff, offset and count are decayed sums, and dividing by count turns the first two into
// averages. With coeff 2, offset 0, count 1, a cost of 10,000 and q = 5, the prediction is 4,000
// bits. Both q and count must be nonzero.
float RateCtrlPredictBits(const RateCtrlPredictor& p, float q, float c) {
  return (p.coeff * c + p.offset) / (q * p.count);
}

// Feeds one coded picture into the model. c is a divisor and must not be zero; UpdateVbv ensures
// this by skipping costs below 10.
void RateCtrlUpdatePredictor(RateCtrlPredictor& p, float q, float c, float bits) {
  const float old_coeff = p.coeff / p.count;
  float new_coeff = std::max(bits * q / c, p.coeff_min);
  // One picture may move the coefficient at most to half or double the old average, and the offset
  // absorbs the rest. From 1 with a measured 3, the coefficient becomes 2 and the offset c. With a
  // measured 0.25 the offset would be negative, so the unclipped 0.25 is kept with offset 0.
  const float clipped = std::clamp(new_coeff, old_coeff / 2, old_coeff * 2);
  float new_offset = bits * q - clipped * c;
  if (new_offset >= 0) {
    new_coeff = clipped;
  } else {
    new_offset = 0;
  }
  // Old pictures fade by the same factor in all three sums, which keeps their ratios true
  // averages. For a decay below 1, count settles at 1 / (1 - decay).
  p.count = p.count * p.decay + 1;
  p.coeff = p.coeff * p.decay + new_coeff;
  p.offset = p.offset * p.decay + new_offset;
}

int RateCtrlAnalyseSlice(RateCtrlContext& rc) {
  const H265E_FRAME& f = *rc.pstFrame;
  int p1 = 0;
  int b = 0;
  if (IsIntraType(f.iFrameType)) {
    p1 = b = 0;
  } else if (f.iFrameType == FRAME_TYPE_P || f.iFrameType == FRAME_TYPE_GPB) {
    // The distance to the previous reference: without B pictures the cost is read from entry
    // [1][0], while intra pictures read [0][0].
    p1 = b = f.iBframes + 1;
  }
  // No setting decides B pictures, so their place in the table (from the POCs of their two nearest
  // references) is not needed: they would read the intra entry.
  int cost = 0;
  // A distance beyond the table leaves the cost at 0 instead of reading outside it.
  if (b >= 0 && b < kCostTableSize && p1 - b >= 0 && p1 - b < kCostTableSize) cost = f.aiLowresCost[b][p1 - b];
  H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:RateCtrlAnalyseSlice:cost[%d]\n", cost);
  rc.stRecon.iSatd = cost;
  if (rc.pstCtrl->pRowArrays[2] == nullptr) return 0;
  std::memset(rc.pstCtrl->pRowArrays[2], 0, static_cast<size_t>(rc.pstEnc->iLcuRows * 4 + 5));
  return cost;
}

// Despite the name, this takes and returns a quantiser scale, not a QP, and serves each picture
// type. VBR and ABR go through the buffer plan and leave with a plain clamp; the other methods
// skip the plan and get bounds chosen by screen content.
float RateCtrlScreenIntraQp(RateCtrlContext& rc, int iType, float fQscale) {
  RateCtrlState& s = *rc.pstCtrl;
  const ScreenChangeState& screen = Screen(rc);
  double lmin = s.dLmin[iType];
  double lmax = s.dLmax[iType];
  rc.bStaticQpRun = 0;
  if (s.dRateFactorMaxIncrement != 0)
    lmax = std::min(lmax, static_cast<double>(QS(s.fQpNoVbv + s.dRateFactorMaxIncrement)));
  double q = fQscale;
  const double q0 = q;

  // A second that already spent twice the rate (an intra picture of more than a second's worth, say) leaves
  // a frame-size maximum of zero or less: nothing to plan the buffer with, so the picture keeps the rate
  // equation's quantiser (the clip would only turn it negative).
  if ((rc.pstEnc->i_rc_method == kRcVbr || rc.pstEnc->i_rc_method == kRcAbr) && s.uiLastSatd > 0 &&
      s.dFrameSizeMaximum > 0) {
    const double fill = s.dBufferFill;
    const double size = s.dBufferSize;
    const double rate = s.dBufferRate;
    const float satd = static_cast<float>(s.uiLastSatd);
    RateCtrlPredictor& pred = FirstSetPredictor(rc, rc.pstEnc->ucRcSliceType);
    // Below half full, the quantiser rises as the buffer drains: at 30% it is divided by 0.6,
    // about 4.4 QP more, and from 25% down the factor stops at a doubling, which is 6 QP.
    if ((iType == kRcSliceP || (iType == kRcSliceI && s.iLastNonBPictType == kRcSliceI)) && fill / size < 0.5) {
      q /= std::clamp(2.0 * fill / size, 0.5, 1.0);
      H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]: 0.55 after cal fqp is %f \n",
                QscaleToQp(static_cast<float>(q)));
    }
    double bits = RateCtrlPredictBits(pred, static_cast<float>(q), satd);
    // A buffer that holds five average pictures may lose half its fill to one picture; a smaller
    // one may lose all of it.
    const double max_fill = 5.0 * s.dBitRate / s.iFps <= rc.pstEnc->iVbvBufSize ? 2.0 : 1.0;
    double qf = 1.0;
    if (bits > fill / max_fill) {
      // Predicted bits are inversely proportional to q, so dividing by qf brings the size to the
      // limit. With 100,000 bits predicted, a fill of 120,000 and max_fill 2, qf is 0.6. The floor
      // of 0.2 caps the raise at five times.
      qf = std::clamp(fill / (max_fill * bits), 0.2, 1.0);
      q /= qf;
      H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]: 0.56 after cal fqp is %f \n",
                QscaleToQp(static_cast<float>(q)));
    }
    const double min_fill = s.bSingleFrameVbv ? 1.0 : 2.0;
    // qf * bits is the size after the step above. If that is now less than the buffer's refill
    // share, part of the raise is taken back, but not below q0.
    if (qf * bits < rate / min_fill) q *= min_fill * qf * bits / rate;
    q = std::max(q, q0);
    H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]: 0.57 after cal fqp is %f \n",
              QscaleToQp(static_cast<float>(q)));
    bits = RateCtrlPredictBits(pred, static_cast<float>(q), satd);
    // Scaling by the ratio makes the predicted size equal the maximum, because the prediction
    // falls as 1 / q.
    if (bits > s.dFrameSizeMaximum) q *= bits / s.dFrameSizeMaximum;
    H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]: 0.58 after cal fqp is %f \n",
              QscaleToQp(static_cast<float>(q)));
    if (rc.pstEnc->ucRcSliceType == kRcSliceP && !s.bSingleFrameVbv) {
      const double pbits = RateCtrlPredictBits(FirstSetPredictor(rc, kRcSliceP), static_cast<float>(q), satd);
      // The bits this picture would have to use for the buffer not to overflow at the next refill.
      // If the prediction is smaller, a finer quantiser spends the spare bits.
      const double space = s.dBitRate / s.iFps + fill - size;
      if (pbits < space) q *= std::max(pbits / space, pbits / (0.5 * size));
      q = std::max(q, q0 / 2);
    }
    // After all steps the buffer plan can only raise the quantiser above the rate equation's
    // result, never lower it.
    q = std::max(q, q0);
  }

  const double qp = QscaleToQp(static_cast<float>(q));
  H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]: 0.59 after cal fqp is %f AND QP  IS %f \n", q, qp);
  const int d = LayerOffset(rc);
  if (lmin == lmax) return static_cast<float>(lmin);
  // The quantiser becomes the next picture's reference for its step limit, so it stays within the QPs that
  // can be coded: one beyond them keeps the pictures at the highest QP long after the content got cheap.
  if (rc.pstEnc->i_rc_method == kRcVbr || rc.pstEnc->i_rc_method == kRcAbr) {
    return static_cast<float>(std::clamp(q, lmin, lmax));
  }

  auto bounded = [&](double x) { return static_cast<float>(ClampLowFirst(x, lmin, lmax)); };
  auto previous_qp_rule = [&]() {
    // With a previous QP of 28 and d = -1, a request for QP 22 becomes QP 27. An almost unchanged
    // screen then only has to respect iMinQP; otherwise the result is also held at or above the
    // finer of QP 24 and the last intra scale. Neither path exceeds QP 32.
    const double qc = ClampLowFirst(q, QS(s.iQpPrev + d), QS(32));
    if (screen.dChangedFraction < 0.1) return static_cast<float>(ClampLowFirst(qc, QS(rc.pstEnc->iMinQP), QS(32)));
    return static_cast<float>(ClampLowFirst(qc, std::min(static_cast<double>(QS(24)), s.dLastIQscale), QS(32)));
  };
  if (screen.bVideoRegion == 1 && rc.pstEnc->iContentClass == 1) {
    H265E_Log(rc.pstEnc, kLogDebug,
              "[H265E_DEBUG_LOG_RC]: 0.598 after cal fqp is %f ,this is before clip,STRACH2 IMAGE BLOCK "
              "DETECTED\n",
              qp);
    return bounded(ClampLowFirst(q, QS(30), QS(36)));
  }
  if (screen.bVideoRegion == 0 && rc.pstEnc->iContentClass == 1 && rc.pstEnc->bLargeRegion != 1) {
    if (iType == kRcSliceI) {
      const int top = rc.pstEnc->eQualityLevel == 3 ? 30 : 32;
      const double qi = ClampLowFirst(q, QS(rc.pstEnc->iMinQP), QS(top));
      // Kept before the lmin and lmax bounds are applied. Later pictures use it as a floor, and
      // they read zero as no intra scale recorded yet.
      s.dLastIQscale = qi;
      return bounded(qi);
    }
    if (s.dLastIQscale == 0) return bounded(ClampLowFirst(q, QS(24), QS(30)));
    return previous_qp_rule();
  }
  if (iType == kRcSliceI) {
    const double qi = ClampLowFirst(q, QS(rc.pstEnc->iMinQP), QS(30));
    // An intra picture ends a static run, so the next still picture starts lowering from its own
    // QP again.
    s.bStaticRun = 0;
    s.dLastIQscale = qi;
    return bounded(qi);
  }
  if (s.dLastIQscale == 0) return bounded(ClampLowFirst(q, QS(24), QS(30)));
  if (rc.pstEnc->bLargeRegion != 1) return previous_qp_rule();
  // A large region of an almost unchanged screen: lower the QP step by step while it stays still.
  const double qa = ClampLowFirst(QS(qp), lmin, QS(30));
  double result = 0;
  if (screen.dChangedFraction < 0.01) {
    rc.bStaticQpRun = 1;
    if (s.bStaticRun == 0) {
      result = ClampLowFirst(QS(qp - 3), lmin, QS(30));
      s.bStaticRun = 1;
    } else {
      // Continues from the stored scale and not from this picture's own QP, so the reduction adds
      // up: a first picture at QP 30 gives 27, then 24, then 21, until lmin stops it.
      result = ClampLowFirst(QS(QscaleToQp(static_cast<float>(s.dStaticQscale)) - 3), lmin, QS(30));
    }
    s.dStaticQscale = result;
  } else {
    s.bStaticRun = 0;
    result = ClampLowFirst(qa, QS(24), QS(30));
  }
  return bounded(result);
}

// Returns a quantiser scale. The order matters: the cost feeds the complexity average, that feeds
// the rate equation, and the result is stored in fQpNoVbv before RateCtrlScreenIntraQp, which
// reads it for its upper bound.
float RateCtrlCalcQp(RateCtrlContext& rc) {
  RateCtrlState& s = *rc.pstCtrl;
  const RateCtrlSettings& p = rc.stSettings;
  const H265E_FRAME& f = *rc.pstFrame;
  const ScreenChangeState& screen = Screen(rc);
  const int type = rc.pstEnc->ucRcSliceType;
  RateCtrlEntry entry{};
  entry.iType = type;
  s.uiPrevSatd = s.uiLastSatd;
  s.uiLastSatd = static_cast<unsigned>(RateCtrlAnalyseSlice(rc));
  entry.tex_bits = s.uiLastSatd;

  // The smaller decay makes CRF follow the current picture more closely. For costs of 1000 and
  // then 4000 from an empty history, the average is 4100 / 1.1 = 3727 with 0.1 but 4500 / 1.5 =
  // 3000 with 0.5.
  const double decay = rc.pstEnc->i_rc_method == kRcCrf ? 0.1 : 0.5;
  s.dShortTermCplxSum = decay * s.dShortTermCplxSum + s.uiLastSatd;
  s.dShortTermCplxCount = decay * s.dShortTermCplxCount + 1;
  entry.blurred_complexity = static_cast<float>(s.dShortTermCplxSum / s.dShortTermCplxCount);

  double q = 0;
  if (rc.pstEnc->i_rc_method == kRcCrf) {
    const float rf = static_cast<float>(s.dRateFactorConstant);
    if (screen.bVideoRegion == 1 || rc.iPicsSinceIdr == 0) {
      // A rate factor 1.5 times smaller gives a scale 1.5 times larger, about 3.5 QP more. The
      // second call, with the full factor, only supplies fQpCrfFirst.
      q = RateCtrlGetQscale(rc, entry, rf / 1.5);
      const double q2 = std::clamp(static_cast<double>(RateCtrlGetQscale(rc, entry, rf)), static_cast<double>(QS(20)),
                                   static_cast<double>(QS(29)));
      s.fQpCrfFirst = QscaleToQp(static_cast<float>(q2));
    } else {
      const double qa = rc.pstEnc->iContentClass == 1 && rc.pstEnc->eQualityLevel == 4
                            ? RateCtrlGetQscale(rc, entry, rf - 1.0)
                            : RateCtrlGetQscale(rc, entry, rf);
      q = QS(QscaleToQp(static_cast<float>(qa)) - 2);
      H265E_Log(rc.pstEnc, kLogDebug,
                "[H265E_DEBUG_LOG_RC]: -0.1 after cal fqp is %f ori qp is %f  and after call qp is %f  \n",
                QscaleToQp(static_cast<float>(q)), QscaleToQp(static_cast<float>(qa)),
                QscaleToQp(static_cast<float>(q)));
      if (rc.pstEnc->iContentClass != 1) {
        H265E_Log(rc.pstEnc, kLogDebug,
                  "[H265E_DEBUG_LOG_RC]:ori block detected change qp to   %d --- %d RF is "
                  "pstEnc->pstCtrl->dRateFactorConstant %f \n",
                  rc.pstEnc->iMinQP, rc.pstEnc->iMaxQP, rf);
      }
    }
  } else {
    // The rate factor is the bits wanted over the complexity spent, both kept up by RateCtrlEnd.
    // When pictures overspend, the divisor grows faster, the factor falls and the quantiser rises.
    q = RateCtrlGetQscale(rc, entry, static_cast<float>(s.wanted_bits_window / s.cplxr_sum));
  }

  if (rc.pstEnc->i_rc_method == kRcCrf) {
    if ((type != kRcSliceI || rc.pstEnc->stOptions.iKeyintMax <= 1) && f.iFrameNum != 0 && s.iFrameCount <= 0 &&
        s.dQCompress != 1) {
      // Applies while RateCtrlEnd has not yet counted a picture in this state. With the defaults
      // 23 and 1.4 it gives about QP 20.1.
      q = QS(p.fRfConstant) / std::fabs(p.fIpFactor);
      H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]: 0.3 after cal fqp is %f \n",
                QscaleToQp(static_cast<float>(q)));
    }
  } else if (type == kRcSliceI && rc.pstEnc->stOptions.iKeyintMax > 1 &&
             (s.iLastNonBPictType != kRcSliceI || f.iFrameNum == 0)) {
    // Intra pictures get a finer quantiser than the equation asks for, about 2.9 QP lower at a
    // factor of 1.4.
    q /= std::fabs(p.fIpFactor);
  } else if (s.iFrameCount > 0 && rc.iPicsSinceIdr > 2) {
    // Limits the change against the last picture of the same type to a factor of dLstep either
    // way. The first pictures after an IDR are exempt.
    q = std::clamp(q, s.dLastQscaleFor[type] / s.dLstep, s.dLastQscaleFor[type] * s.dLstep);
  }

  s.fQpNoVbv = QscaleToQp(static_cast<float>(q));
  q = RateCtrlScreenIntraQp(rc, type, static_cast<float>(q));
  // Stored after the bounds, so the next step limit starts from the scale handed on here and not
  // from an unbounded wish.
  s.dLastQscaleFor[type] = s.dLastQscale = q;
  // Seeds the P reference from the first picture, coarser by the intra factor, so that the step
  // limit has a P scale to start from.
  if ((!s.b_2pass || s.b_vbv) && f.iFrameNum == 0) s.dLastQscaleFor[kRcSliceP] = std::fabs(p.fIpFactor) * q;

  s.dFrameSizePlanned =
      RateCtrlPredictBits(FirstSetPredictor(rc, type), static_cast<float>(q), static_cast<float>(s.uiLastSatd));
  H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]: 0.7 after cal fqp is %f \n",
            QscaleToQp(static_cast<float>(q)));
  if (s.bSingleFrameVbv) s.dFrameSizePlanned = s.dBufferRate;
  if (s.b_vbv) s.dFrameSizePlanned = std::min(s.dFrameSizePlanned, s.dFrameSizeMaximum);
  s.fFrameSizeEstimated = static_cast<float>(s.dFrameSizePlanned);
  return static_cast<float>(q);
}

// Settles the method first, then the buffer plan, then the QP, and the LCU map last. The method
// switch can reset the buffer fill and bounds that the plan reads, and RateCtrlCalcQp needs the
// frame-size maximum set by the plan. CQP leaves before any of this.
void RateCtrlStart(RateCtrlContext& rc, int iForcedQp, int iOverhead) {
  (void)iForcedQp;
  RateCtrlState& s = *rc.pstCtrl;
  const H265E_FRAME& f = *rc.pstFrame;
  const ScreenChangeState& screen = Screen(rc);
  s.bVbvClipFlag = 0;
  if (rc.pstEnc->iAdaptRcModeEn == 1) SwitchMethodByContent(rc);
  if (rc.pstEnc->i_rc_method == kRcCqp) {
    s.fQpaRc = s.fQpaRcPrev = 0;
    s.iQpaAq = s.iQpaAqPrev = 0;
    return;
  }
  if (s.b_vbv) {
    // The bit window covers about a second of pictures. At 4,000,000 bits, 25 pictures per second
    // and 6,000,000 already in the window, the budget is 80,000; at 8,000,000 it reaches zero.
    double budget = std::min(s.dBufferRate, (2.0 * s.dBitRate - s.iWindowBits) / s.iFps);
    s.iFrameBudget = static_cast<int>(budget);
    if (rc.iPicsSinceIdr == 0) s.iFrameBudget *= 4;
    s.pstRowPred = s.RowPred[rc.pstEnc->ucRcSliceType];
    H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:UpdateVbvPlan:dBufferFill[%f]\n", s.dBufferFill);
    s.dBufferFill = std::min(static_cast<double>(rc.pstFirstCtrl->iBufferFillFinal), s.dBufferSize) - iOverhead;
    H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:UpdateVbvPlan:dBufferFill[%f]\n", s.dBufferFill);
    s.dFrameSizeMaximum = static_cast<float>(s.iFrameBudget) * rc.pstEnc->iBitRatePAR;
  }

  const bool intra = IsIntraType(f.iFrameType);
  const float q = RateCtrlCalcQp(rc);
  double qp = QscaleToQp(q);
  H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:1 after cal fqp is  this I frame poc is %f \n,f", q);
  H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:2 after cal fqp is  this I frame poc is %f \n,f", qp);
  if (rc.pstEnc->ucRcSliceType == kRcSliceI) {
    H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:1  this I frame poc is %d fqp is %f  \n", rc.iPicsSinceIdr,
              qp);
  }
  if (rc.iPicsSinceIdr == 0 && rc.pstEnc->i_rc_method == kRcVbr) qp = std::max(qp, 32.0);
  if (f.iFrameNum != 0 && rc.pstEnc->ucRcSliceType != kRcSliceI) {
    if (screen.bVideoContent == 1 && rc.pstEnc->iBitRatePAR == 1.0f) {
      qp = qp < 30 ? 30 : std::min(qp, static_cast<double>(rc.pstEnc->iMaxQP));
    } else {
      // Keeps the QP within 3 below and 5 above the last picture's: after QP 30 the range is 27 to
      // 35. The test for a cost jump comes later and may go past it.
      qp = qp < s.iQpPrev - 3 ? s.iQpPrev - 3 : std::min(qp, static_cast<double>(s.iQpPrev + 5));
    }
    s.bVbvClipFlag = 0;
    // A picture that costs more than twice the last one is a new scene in all but name.
    if (s.uiPrevSatd != 0 && s.uiLastSatd > 2 * s.uiPrevSatd && qp < 29) qp = 32;
  }
  H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:3 after cal fqp is  this I frame poc is %f \n,f", qp);
  qp = std::clamp(qp, static_cast<double>(rc.pstEnc->iMinQP), static_cast<double>(rc.pstEnc->iMaxQP));
  H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:4 after cal fqp is  this I frame poc is %f \n,f", qp);

  s.fQpaRc = s.fQpaRcPrev = 0;
  s.iQpaAq = s.iQpaAqPrev = 0;
  rc.stRecon.fQpAvgRc = rc.stRecon.fQpAvgAq = static_cast<float>(qp);

  if (rc.pstEnc->i_rc_method == kRcCrf) {
    s.iQp = std::clamp(static_cast<int>(qp + 0.5), rc.pstEnc->iMinQP, rc.pstEnc->iMaxQP);
    s.fQpm = s.fQpUnrounded = static_cast<float>(qp);
  } else if (intra) {
    // Intra pictures outside CRF are coded at this fixed QP. The computed value still lives on in
    // dLastQscaleFor, where it guides later pictures.
    s.iQp = 32;
    s.fQpm = s.fQpUnrounded = 32.0f;
  } else {
    // Adding 0.5 before truncation rounds to nearest. Besides the bounds applied above, these can
    // be the tighter or wider pair picked by BoundRefresh.
    s.iQp = std::clamp(static_cast<int>(qp + 0.5), s.iQpMinRc, s.iQpMaxRc);
    s.fQpUnrounded = static_cast<float>(qp);
    // Here fQpm holds the rounded QP, whereas CRF keeps the fraction, so the averages in
    // RateCtrlEnd are fractional only under CRF.
    s.fQpm = static_cast<float>(s.iQp);
  }
  s.iQpPrev = s.iQp;

  if (rc.pstEnc->i_rc_method == kRcCrf) {
    if (rc.pstEnc->ucRcSliceType == kRcSliceI) {
      // Under CRF only intra pictures enter this decayed sum; the other methods add each picture.
      // Sum and norm must decay together for their quotient to stay an average QP.
      s.dAccumPNorm = 0.95 * s.dAccumPNorm + 1;
      s.accum_p_qp = s.fQpm + s.dIpOffset + 0.95 * s.accum_p_qp;
    }
  } else {
    s.accum_p_qp *= 0.95;
    s.dAccumPNorm = 0.95 * s.dAccumPNorm + 1;
    s.accum_p_qp += s.fQpm + (rc.pstEnc->ucRcSliceType == kRcSliceI ? s.dIpOffset : 0.0);
  }
  if (rc.pstEnc->ucRcSliceType != kRcSliceB) s.iLastNonBPictType = rc.pstEnc->ucRcSliceType;
  H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:RateCtrlStart: Poc[%d]:qp[%d]\n", rc.iPicsSinceIdr, s.iQp);
  RateCtrlBuildLcuQp(rc);
}

// Must run after RateCtrlEnd has turned fQpaRc into the picture average, which the predictor
// update uses. The returned filler count is always 0.
int UpdateVbv(RateCtrlContext& rc, int iBits) {
  RateCtrlState& s = *rc.pstCtrl;
  RateCtrlState& first = *rc.pstFirstCtrl;
  const int index = rc.pstEnc->ucRcSliceType == kRcSliceB && rc.pstFrame->bKeptAsRef ? 3 : rc.pstEnc->ucRcSliceType;
  // A cost of less than one per macroblock, or below 10, is too small to teach the bits-per-cost
  // model anything and would blow up its quotient.
  if (s.uiLastSatd >= static_cast<unsigned>(rc.pstEnc->iMbCount) && s.uiLastSatd >= 10) {
    RateCtrlUpdatePredictor(first.pstPred[index], QS(s.fQpaRc), static_cast<float>(s.uiLastSatd),
                            static_cast<float>(iBits));
  }
  if (!s.b_vbv) return 0;
  first.iBufferFillFinal -= iBits;
  if (first.iBufferFillFinal < 0) {
    H265E_Log(rc.pstEnc, kLogWarning, "VBV underflow (frame %d, %" PRId64 " iBits)\n", s.iFrameCount,
              first.iBufferFillFinal);
  }
  // An underflow is forgiven, not carried over as debt: with a fill of 500,000 and a picture of
  // 700,000 bits, the fill becomes 0 and then gains one refill of dBufferRate, up to the buffer
  // size.
  first.iBufferFillFinal = std::max<int64_t>(first.iBufferFillFinal, 0);
  first.iBufferFillFinal =
      std::min(first.iBufferFillFinal + static_cast<int64_t>(s.dBufferRate), static_cast<int64_t>(s.dBufferSize));
  H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:UpdateVbv:iBufferFillFinal[%" PRId64 "]\n",
            first.iBufferFillFinal);
  return 0;
}

// Closes the picture in three steps: averages for the reconstruction record, then the rate model
// and bit window for ABR, then the buffer. CQP stops after the averages. piFiller is written only
// when b_vbv is set, so the caller has to initialise it.
int RateCtrlEnd(RateCtrlContext& rc, int iBits, int* piFiller) {
  RateCtrlState& s = *rc.pstCtrl;
  const RateCtrlSettings& p = rc.stSettings;
  const int lcus = rc.pstEnc->iLcuCols * rc.pstEnc->iLcuRows;
  s.iFrameCount = rc.pstEnc->iFramesStarted;
  if (rc.pstLcuQp != nullptr) {
    // Each LCU's QP is truncated before it is added, and the sum relies on RateCtrlStart having
    // zeroed iQpaAq.
    for (int i = 0; i < lcus; ++i) s.iQpaAq += static_cast<int>(rc.pstLcuQp[i].fQp);
  }
  s.fQpaRc = static_cast<float>(lcus) * s.fQpm;
  const int classes = rc.aiBlockClassCount[0] + rc.aiBlockClassCount[1] + rc.aiBlockClassCount[2];
  for (int i = 0; i < 3; ++i) {
    rc.adBlockClassShare[i] = classes > 0 ? static_cast<double>(rc.aiBlockClassCount[i]) / classes : 0.0;
  }
  if (lcus > 0) s.fQpaRc /= static_cast<float>(lcus);
  rc.stRecon.fQpAvgRc = s.fQpaRc;
  rc.stRecon.fQpAvgAq = lcus > 0 ? static_cast<float>(s.iQpaAq) / static_cast<float>(lcus) : 0.0f;
  // The rate factor setting plus what the bounds added to the QP: coded at 30 where the equation
  // wanted 28, with a setting of 23, this reports 25.
  rc.stRecon.fCrfAvg = rc.stRecon.fQpAvgRc + p.fRfConstant - s.fQpNoVbv;
  H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:RateCtrlEnd: bits[%d],fQpAvgRc[%f],fQpAvgAq[%f],fCrfAvg[%f]\n",
            iBits, rc.stRecon.fQpAvgRc, rc.stRecon.fQpAvgAq, rc.stRecon.fCrfAvg);
  if (rc.pstEnc->i_rc_method == kRcCqp) return 0;
  if (s.b_abr) {
    const double rceq = rc.pstEnc->ucRcSliceType == kRcSliceB ? s.dLastRceq * std::fabs(p.fPbFactor) : s.dLastRceq;
    // Adds bits times scale over the complexity term, which is the picture's bits divided by the
    // factor it used. A picture that spends exactly 160,000 wanted bits at factor 50 adds 3,200,
    // and 160,000 / 3,200 is again 50, so the factor holds steady.
    s.cplxr_sum = s.dCbrDecay * (s.cplxr_sum + iBits * QS(s.fQpaRc) / rceq);
    s.wanted_bits_window = s.dCbrDecay * (s.wanted_bits_window + s.dBufferRate);
    // A ring with one slot per picture of a second. iWindowFrameBits has 60 slots, so iFps must
    // lie between 1 and 60.
    const unsigned slot = static_cast<unsigned>(s.iFrameCount) % static_cast<unsigned>(s.iFps);
    if (s.iFrameCount < s.iFps) {
      // During the first second the slot holds no older picture to remove, so a nominal share
      // leaves the window instead.
      s.iWindowBits = static_cast<int>(s.iWindowBits - s.dBufferRate);
    } else {
      s.iWindowBits -= s.iWindowFrameBits[slot];
    }
    s.iWindowFrameBits[slot] = iBits;
    s.iWindowBits += iBits;
  }
  if (s.b_vbv) {
    const int filler = UpdateVbv(rc, iBits);
    s.i64FillerBits += 8 * filler;
    if (piFiller != nullptr) *piFiller = filler;
  }
  H265E_Log(rc.pstEnc, kLogDebug,
            "[H265E_DEBUG_LOG_RC]:RateCtrlEnd:===============================Poc %d End!======================"
            "\n\n\n",
            rc.pstFrame->iFrameNum);
  return 0;
}

// Rounds fQpm to nearest, whereas LcuGetQp truncates the table entry.
int RateCtrlGetQp(const RateCtrlContext& rc) {
  return std::clamp(static_cast<int>(rc.pstCtrl->fQpm + 0.5f), rc.pstEnc->iMinQP, rc.pstEnc->iMaxQP);
}

// There is no check here: pstLcuQp must be allocated and iLcu must be below the LCU count.
int LcuGetQp(const RateCtrlContext& rc, int iLcu) { return static_cast<int>(rc.pstLcuQp[iLcu].fQp); }

void LcuQpPredReset(uint8_t& ucQpPred, int iSliceQp, int bFirstInRow, int bWpp, int bFirstOfPicture) {
  // H.265 restarts the QP prediction from the slice QP at these points. With wavefronts a row
  // cannot wait for the end of the row above, so each row needs its own start; elsewhere the
  // predictor carries over from the previous LCU.
  if ((bFirstInRow && bWpp) || bFirstOfPicture) ucQpPred = static_cast<uint8_t>(iSliceQp);
}

void LcuQpPredUpdate(uint8_t& ucQpPred, const uint8_t* pucPredMode, const uint8_t* pucQpMap) {
  constexpr uint8_t kNotCoded = 15;
  // Walks back from the last unit in z-order to find the QP of the last coded one. If no unit of
  // the LCU is coded, the predictor stays as it was.
  for (int i = 255; i >= 0; --i) {
    if (pucPredMode[i] != kNotCoded) {
      ucQpPred = pucQpMap[i];
      return;
    }
  }
}

// Run after an LCU is finished, so that the next LCU finds its left column and above-left corner
// in the map and the row below finds its top neighbours in the line buffers.
void LcuSaveNeighbours(LcuNeighbourMaps& maps, int iLcuPixelX) {
  // Right column and bottom row of an LCU in z-order.
  static constexpr int kRightColumn[16] = {85, 87, 93, 95, 117, 119, 125, 127, 213, 215, 221, 223, 245, 247, 253, 255};
  static constexpr int kBottomRow[16] = {170, 171, 174, 175, 186, 187, 190, 191,
                                         234, 235, 238, 239, 250, 251, 254, 255};
  // Maps count in units of 4 pixels, 16 to an LCU side: an LCU at x = 128 uses line entries 32 to
  // 47. The line buffers must therefore extend to a whole LCU even at the right picture edge.
  const int line = iLcuPixelX / 4;
  auto save = [&](auto* map, auto* line_buf) {
    for (int k = 0; k < 16; ++k) map[256 + k] = map[kRightColumn[k]];
    // Must be read before the loop below overwrites it: the entry still holds the bottom-right
    // unit of the LCU above, which is the above-left neighbour of the next LCU.
    map[272] = line_buf[line + 15];
    for (int k = 0; k < 16; ++k) line_buf[line + k] = map[kBottomRow[k]];
  };
  for (int m = 0; m < 3; ++m) save(maps.apucMap[m], maps.apucLine[m]);
  for (int m = 0; m < 4; ++m) save(maps.apusMap[m], maps.apusLine[m]);
}

}  // namespace ovx_h265e

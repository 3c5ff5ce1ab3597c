// Rate-control settings, their check, the state's creation and its reconfiguration on a rate change.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "h265_encoder/ratecontrol/rate_ctrl.h"

#include "h265_encoder/context/enc_base.h"

namespace ovx_h265e {
namespace {

// Turns the encoder's rate settings into a checked set and builds the rate-control state from it.
// RateCtrlInit fills in defaults and runs RateCtrlCheckParams, which corrects the settings and the
// encoder's own fields in place, so its later tests see the earlier corrections. RateCtrlCreate
// then copies the corrected values into the state and calls RateCtrlInitReconfigurable for the
// buffer model and the rate factor. RateCtrlReconfig works on a state that RateCtrlCreate has
// already made, and refreshes only what depends on the bit rate, the frame rate or the rate
// factor. QP and quantiser scale are converted by QpToQscale and QscaleToQp.
constexpr int kMaxBitrateKbps = 2000000;
constexpr int kPredictorsPerSet = 5;

template <typename T>
T Clip(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

float Log2f(float x) { return std::log(x) / 0.6931472f; }

// Whole pictures per second: the division drops the fraction, so 30000 over 1001 gives 29. A zero
// on either side falls back to 25, which also keeps the division defined.
int FpsOf(int numerator, int denominator) {
  if (numerator == 0 || denominator == 0) return 25;
  return static_cast<int>(static_cast<unsigned>(numerator) / static_cast<unsigned>(denominator));
}

// The buffer always holds five seconds of the target rate; the decay follows how many pictures it holds.
void SetBufferDecay(RateCtrlState& s) {
  // With a buffer of five seconds this is true only below one picture per second or so, since the
  // buffer holds 5 * iFps pictures.
  s.bSingleFrameVbv = s.dBufferSize < 1.1 * s.dBufferRate;
  // At 25 fps the product is 0.5 * (1 / 125) * 0.5 = 0.002, which is below the floor of 0.15, so
  // the decay comes out as 0.85.
  s.dCbrDecay = 1.0 - std::max(0.15, std::max(0.05, 1.5 - s.dBufferRate * s.iFps / s.dBitRate) *
                                         (s.dBufferRate / s.dBufferSize) * 0.5);
}

// Fills the window as if the past pictures had each hit the target exactly. At 3000000 bit/s and
// 30 fps that is 30 entries of 100000 bits and a total of 3000000.
void ResetWindow(RateCtrlState& s) {
  s.iWindowLen = std::min(s.iFps, 60);
  s.iWindowBits = static_cast<int>(s.dBitRate);
  for (int i = 0; i < s.iWindowLen; ++i) s.iWindowFrameBits[i] = static_cast<int>(s.dBitRate / s.iFps);
}

}  // namespace

// The scale is 0.85 at QP 12 and doubles every 6 QP, so QP 24 gives 3.4. QscaleToQp is the exact
// inverse and needs a scale above 0 for its logarithm.
float QpToQscale(float qp) { return 0.85f * std::pow(2.0f, (qp - 12.0f) / 6.0f); }

float QscaleToQp(float qscale) { return 12.0f + 6.0f * Log2f(qscale / 0.85f); }

// Discards whatever the settings held before, so a caller's own changes to them must come after
// this call and be followed by another RateCtrlCheckParams.
int RateCtrlInit(RateCtrlContext& rc) {
  RateCtrlSettings& p = rc.stSettings;
  p = RateCtrlSettings{};
  p.iAqMode = rc.pstEnc->stCreateRc.iAQMode != 0 ? 2 : 0;
  if (rc.pstEnc->stCreateRc.eRCMode == kRcCrf) p.fRfConstant = static_cast<float>(rc.pstEnc->stCreateRc.iCrf);
  return RateCtrlCheckParams(rc, 1);
}

// Returns -1 on settings it refuses and 0 otherwise; other bad values are clamped or switched off
// with at most a warning. bFull adds the two steps meant for a first check: the score test and the
// switch to lossless.
int RateCtrlCheckParams(RateCtrlContext& rc, int bFull) {
  RateCtrlSettings& p = rc.stSettings;
  if (bFull) {
    // Counts how many of seven settings sit at particular values; five matches are enough to
    // refuse the whole set. The two factors are compared with a tolerance because they are floats.
    const int score = (std::fabs(p.fIpFactor - 1.25f) < 0.01f) + (std::fabs(p.fPbFactor - 1.25f) < 0.01f) +
                      (p.fQCompress == 0.5f) + (p.iQpStep == 3) + (rc.pstEnc->iMaxQP == 31) + (rc.pstEnc->iMinQP == 2) +
                      (rc.pstEnc->stOptions.iKeyintMax == 12);
    if (score >= 5) {
      H265E_Log(rc.pstEnc, kLogError, "iScore is larger than 5!");
      return -1;
    }
  }
  if (rc.pstEnc->i_rc_method > kRcCrf) {
    H265E_Log(rc.pstEnc, kLogError, "no ratecontrol method specified\n");
    return -1;
  }
  p.fRfConstant = Clip(p.fRfConstant, 0.0f, 51.0f);
  p.fRfConstantMax = Clip(p.fRfConstantMax, 0.0f, 51.0f);
  p.iQpConstant = Clip(p.iQpConstant, 0, 69);
  p.fIpFactor = std::max(p.fIpFactor, 0.01f);
  p.fPbFactor = std::max(p.fPbFactor, 0.01f);
  // Truncation matters here: a rate factor of 0.4 becomes QP 0 and so takes the lossless branch
  // below.
  if (rc.pstEnc->i_rc_method == kRcCrf) p.iQpConstant = static_cast<int>(p.fRfConstant);
  if (bFull && (rc.pstEnc->i_rc_method == kRcCqp || rc.pstEnc->i_rc_method == kRcCrf) && p.iQpConstant == 0) {
    // Lossless: constant QP without the psycho-visual tools or B pictures.
    rc.pstEnc->i_rc_method = kRcCqp;
    // Factors of 1 make both logarithms below zero, so I, P and B share the same QP and the range
    // collapses to 0..0.
    p.fIpFactor = p.fPbFactor = 1.0f;
    rc.bPsy = 0;
    rc.pstEnc->stOptions.iBframes = 0;
  }
  if (rc.pstEnc->i_rc_method == kRcCqp) {
    const float qp = static_cast<float>(p.iQpConstant);
    const float qp_i = qp - 6.0f * Log2f(p.fIpFactor);
    const float qp_b = qp + 6.0f * Log2f(p.fPbFactor);
    rc.pstEnc->iMinQP = Clip(static_cast<int>(std::min({qp, qp_i, qp_b})), 0, 69);
    rc.pstEnc->iMaxQP = Clip(static_cast<int>(std::max({qp, qp_i, qp_b}) + 0.999f), 0, 69);
    p.iAqMode = 0;
    p.bMbTree = 0;
    rc.pstEnc->iBitRate = 0;
  }
  rc.pstEnc->iMinQP = Clip(rc.pstEnc->iMinQP, 0, 69);
  p.iQpStep = Clip(p.iQpStep, 2, 69);
  // The upper limit keeps the rate in bits, at most 2000000000, within a 32-bit int, which
  // ResetWindow relies on. A negative rate becomes 0 and is then refused for kRcAbr just below.
  rc.pstEnc->iBitRate = Clip(rc.pstEnc->iBitRate, 0, kMaxBitrateKbps);
  if (rc.pstEnc->i_rc_method == kRcAbr && rc.pstEnc->iBitRate == 0) {
    H265E_Log(rc.pstEnc, kLogError, "bitrate not specified\n");
    return -1;
  }
  rc.pstEnc->iVbvBufSize = Clip(rc.pstEnc->iVbvBufSize, 0, kMaxBitrateKbps);
  rc.pstEnc->iVbvMaxBitrate = Clip(rc.pstEnc->iVbvMaxBitrate, 0, kMaxBitrateKbps);
  p.fVbvBufferInit = Clip(p.fVbvBufferInit, 0.0f, 2000000.0f);
  // A buffer size and a maximum rate only count as a pair. For kRcAbr a missing or too low maximum
  // is raised to the average rate, so an average of 4000 with a maximum of 3000 ends at 4000 and
  // 4000.
  if (rc.pstEnc->iVbvBufSize != 0) {
    if (rc.pstEnc->i_rc_method == kRcCqp) {
      H265E_Log(rc.pstEnc, kLogWarning, "VBV is incompatible with constant QP, ignored.\n");
      rc.pstEnc->iVbvBufSize = 0;
      rc.pstEnc->iVbvMaxBitrate = 0;
    } else if (rc.pstEnc->iVbvMaxBitrate == 0) {
      if (rc.pstEnc->i_rc_method == kRcAbr) {
        H265E_Log(rc.pstEnc, kLogWarning, "VBV maxrate unspecified, assuming CBR\n");
        rc.pstEnc->iVbvMaxBitrate = rc.pstEnc->iBitRate;
      } else if (rc.pstEnc->i_rc_method == kRcVbr) {
        H265E_Log(rc.pstEnc, kLogWarning, "VBV bufsize set but maxrate unspecified, ignored\n");
        rc.pstEnc->iVbvBufSize = 0;
      }
    } else if (rc.pstEnc->iVbvMaxBitrate < rc.pstEnc->iBitRate && rc.pstEnc->i_rc_method == kRcAbr) {
      H265E_Log(rc.pstEnc, kLogWarning, "max bitrate less than average bitrate, assuming CBR\n");
      rc.pstEnc->iVbvMaxBitrate = rc.pstEnc->iBitRate;
    }
  } else if (rc.pstEnc->iVbvMaxBitrate != 0) {
    H265E_Log(rc.pstEnc, kLogWarning, "VBV maxrate specified, but no bufsize, ignored\n");
    rc.pstEnc->iVbvMaxBitrate = 0;
  }
  // Looking further ahead than one keyframe interval is cut off here, and the mb-tree test below
  // depends on this final value.
  p.iLookahead = std::min(Clip(p.iLookahead, 0, 250), rc.pstEnc->stOptions.iKeyintMax);
  p.fQCompress = Clip(p.fQCompress, 0.0f, 1.0f);
  if (rc.pstEnc->stOptions.iKeyintMax == 1 || p.fQCompress == 1.0f) p.bMbTree = 0;
  if (!rc.pstEnc->stOptions.bIntraRefresh && rc.pstEnc->stOptions.iKeyintMax != kMaxKeyint && p.iLookahead == 0 &&
      p.bMbTree) {
    H265E_Log(rc.pstEnc, kLogWarning, "lookaheadless mb-tree requires intra refresh or infinite keyint\n");
    p.bMbTree = 0;
  }
  p.iAqMode = Clip(p.iAqMode, 0, 2);
  p.fAqStrength = Clip(p.fAqStrength, 0.0f, 3.0f);
  if (p.fAqStrength == 0.0f) p.iAqMode = 0;
  // The mb-tree does not run without adaptive quantisation, so it turns a mild form of it back on.
  // This must follow the last place that can clear bMbTree, or the mode would be enabled for a
  // tree that is off.
  if (p.iAqMode == 0 && p.bMbTree) {
    p.iAqMode = 1;
    p.fAqStrength = 0.6f;
  }
  p.fRateTolerance = std::max(p.fRateTolerance, 0.0f);
  p.fQBlur = std::max(p.fQBlur, 0.0f);
  p.fComplexityBlur = std::max(p.fComplexityBlur, 0.0f);
  return 0;
}

// Maps the constant rate factor to the state's scale; a rate factor 6 higher halves the result. It
// reads s.dQCompress, so that must be set first. With the mb-tree on, that value is 1 and the
// numerator becomes 1, while the offset still uses the configured fQCompress: 0.6 adds 5.4 to the
// rate factor.
void RateCtrlSetRateFactor(RateCtrlContext& rc) {
  const RateCtrlSettings& p = rc.stSettings;
  RateCtrlState& s = *rc.pstCtrl;
  const double base = rc.pstEnc->iMbCount * (rc.pstEnc->stOptions.iBframes > 0 ? 120.0 : 80.0);
  const float offset = p.bMbTree ? (1.0f - p.fQCompress) * 13.5f : 0.0f;
  s.dRateFactorConstant = std::pow(base, 1.0 - s.dQCompress) / QpToQscale(p.fRfConstant + offset);
}

// Sets up the buffer model from the state's bit rate and frame rate, so RateCtrlCreate must store
// both before calling it. A later call with bInit 0 leaves a two-pass state untouched.
void RateCtrlInitReconfigurable(RateCtrlContext& rc, int bInit) {
  RateCtrlSettings& p = rc.stSettings;
  RateCtrlState& s = *rc.pstCtrl;
  if (!bInit && s.b_2pass) return;
  H265E_Log(rc.pstEnc, kLogDebug,
            "[H265E_DEBUG_LOG_RC]:RateCtrlInitReconfigurable: i_rc_method = %d,iVbvMaxBitrate = %d,"
            "iVbvBufSize = %d\n",
            rc.pstEnc->i_rc_method, rc.pstEnc->iVbvMaxBitrate, rc.pstEnc->iVbvBufSize);
  RateCtrlSetRateFactor(rc);
  if (s.b_vbv_min_rate) rc.pstEnc->iVbvMaxBitrate = rc.pstEnc->iBitRate;
  // Both sides are in kbit: a maximum of 3000 at 30 fps needs a buffer of at least 100.
  if (rc.pstEnc->iVbvBufSize < rc.pstEnc->iVbvMaxBitrate / s.iFps) {
    rc.pstEnc->iVbvBufSize = rc.pstEnc->iVbvMaxBitrate / s.iFps;
    H265E_Log(rc.pstEnc, kLogWarning, "VBV buffer size cannot be smaller than one frame, using %d kbit\n",
              rc.pstEnc->iVbvBufSize);
  }
  // The model's buffer follows from the bit rate alone, 20000000 bits at 4000000 bit/s; the kbit
  // fields adjusted above do not enter into it.
  const double size = 5.0 * static_cast<double>(static_cast<int64_t>(s.dBitRate));
  if (s.b_vbv_min_rate) s.dBitRate = rc.pstEnc->iBitRate * 1000.0;
  s.dVbvMaxRate = s.dBufferSize = size;
  s.dBufferRate = s.dBitRate / s.iFps;
  SetBufferDecay(s);
  s.dRateFactorMaxIncrement = p.fRfConstantMax - p.fRfConstant;
  // A maximum at or below the rate factor leaves no room to raise it, so the increment is held at
  // 0 rather than going negative.
  if (s.dRateFactorMaxIncrement <= 0) {
    H265E_Log(rc.pstEnc, kLogWarning, "CRF max must be greater than CRF\n");
    s.dRateFactorMaxIncrement = 0;
  }
  if (bInit) {
    // Starts the buffer half full and stores the fraction in the settings, because
    // RateCtrlReconfig multiplies the new size by it.
    p.fVbvBufferInit = 0.5f;
    s.iBufferFillFinal = static_cast<int64_t>(s.dBufferSize * 0.5);
    s.b_vbv = 1;
    // Decided last, so the tests of this flag further up act on its value from before this call.
    s.b_vbv_min_rate =
        !s.b_2pass && rc.pstEnc->i_rc_method == kRcAbr && rc.pstEnc->iVbvMaxBitrate <= rc.pstEnc->iBitRate;
  }
}

// Returns -1 when an allocation fails. Blocks obtained up to then stay attached to the context,
// and a repeated call requests only the missing ones. A newly allocated state is not cleared here,
// so the null tests below rely on H265E_MemAlloc handing out zeroed memory.
int RateCtrlCreate(RateCtrlContext& rc) {
  RateCtrlSettings& p = rc.stSettings;
  if (rc.pstCtrl == nullptr) {
    rc.pstCtrl = static_cast<RateCtrlState*>(H265E_MemAlloc(rc.pstEnc, sizeof(RateCtrlState)));
    if (rc.pstCtrl == nullptr) return -1;
  } else {
    // A second creation keeps the blocks already made and starts the model over.
    RateCtrlPredictor* pred = rc.pstCtrl->pstPred;
    // The pointers have to be saved before the memset, which would otherwise lose the only
    // references to these blocks.
    RateCtrlPredictor* b_from_p = rc.pstCtrl->pstPredBFromP;
    int* rows[3] = {rc.pstCtrl->pRowArrays[0], rc.pstCtrl->pRowArrays[1], rc.pstCtrl->pRowArrays[2]};
    std::memset(static_cast<void*>(rc.pstCtrl), 0, sizeof(RateCtrlState));
    rc.pstCtrl->pstPred = pred;
    rc.pstCtrl->pstPredBFromP = b_from_p;
    for (int i = 0; i < 3; ++i) rc.pstCtrl->pRowArrays[i] = rows[i];
  }
  if (rc.pstFirstCtrl == nullptr) rc.pstFirstCtrl = rc.pstCtrl;
  RateCtrlState& s = *rc.pstCtrl;
  // Also true for kRcCrf, not just for an average bit rate. Reading statistics turns it off, and
  // with kRcAbr selects two-pass instead.
  s.b_abr = rc.pstEnc->i_rc_method != kRcCqp && !p.bStatRead;
  s.b_2pass = rc.pstEnc->i_rc_method == kRcAbr && p.bStatRead;
  H265E_Log(rc.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:RateCtrlCreate: b_abr = %d,b_2pass=%d\n", s.b_abr, s.b_2pass);

  s.iFps = FpsOf(rc.pstEnc->iFrameRateArg, kFrameRateDen);
  // Must come before RateCtrlInitReconfigurable, whose rate factor depends on dQCompress. A factor
  // of 1 also makes the B-picture offset below 0.
  if (p.bMbTree) p.fPbFactor = 1.0f;
  s.dQCompress = p.bMbTree ? 1.0 : p.fQCompress;
  s.dBitRate = rc.pstEnc->iBitRate * 1000.0;
  s.dRateTolerance = p.fRateTolerance;
  s.iMbCount = rc.pstEnc->iMbCount;
  s.iLastNonBPictType = -1;
  s.dCbrDecay = 1.0;
  RateCtrlInitReconfigurable(rc, 1);
  if (s.dRateTolerance < 0.01) {
    H265E_Log(rc.pstEnc, kLogWarning, "dBitRate tolerance too small, using .01\n");
    s.dRateTolerance = 0.01;
  }
  rc.bVariableQp = s.b_vbv || p.iAqMode;

  double init_qp = 24.0;
  if (s.b_abr) {
    if (rc.pstEnc->i_rc_method == kRcCrf) init_qp = p.fRfConstant;
    s.dAccumPNorm = 0.01;
    // The pair starts in the ratio of the initial QP, 0.24 to 0.01 for QP 24.
    s.accum_p_qp = init_qp * 0.01;
    // With dQCompress 1 and 3600 macroblocks this is 0.01 * 700000 * 60 = 420000; from 3601
    // macroblocks on, the mb-tree multiplies it by 2.5.
    s.cplxr_sum = 0.01 * std::pow(7.0e5, s.dQCompress) * std::sqrt(static_cast<double>(s.iMbCount));
    if (p.bMbTree && s.iMbCount >= 3601) s.cplxr_sum *= 2.5;
    s.wanted_bits_window = s.dBitRate / s.iFps;
    s.iLastNonBPictType = kRcSliceI;
    H265E_Log(rc.pstEnc, kLogDebug,
              "[H265E_DEBUG_LOG_RC]:RateCtrlCreate:accum_p_qp=%f,cplxr_sum=%f,wanted_bits_window=%f\n", s.accum_p_qp,
              s.cplxr_sum, s.wanted_bits_window);
  }
  s.fQpUnrounded = 0;
  s.bVbvClipFlag = 0;
  ResetWindow(s);

  s.dIpOffset = 6.0f * Log2f(p.fIpFactor);
  s.dPbOffset = 6.0f * Log2f(p.fPbFactor);
  s.iQpConstByType[kRcSliceP] = p.iQpConstant;
  // The 0.5 rounds to the nearest QP: with QP 30 and fIpFactor 1.4, 30 - 2.91 + 0.5 = 27.59 gives
  // 27.
  s.iQpConstByType[kRcSliceI] = static_cast<int>(Clip(p.iQpConstant - s.dIpOffset + 0.5, 0.0, 69.0));
  s.iQpConstByType[kRcSliceB] = static_cast<int>(Clip(p.iQpConstant + s.dPbOffset + 0.5, 0.0, 69.0));
  rc.iIntraQpOffset = static_cast<int>(s.dIpOffset + 0.5);
  s.dLstep = std::pow(2.0, p.iQpStep / 6.0);
  // Equals QpToQscale(26), since (26 - 12) / 6 = 2.3333.
  s.dLastQscale = 0.85f * std::pow(2.0f, 2.3333333f);

  // One set for the picture, plus one per thread when threads share a picture: 4 threads give 5
  // sets, or 25 predictors.
  const int sets = rc.bSlicedThreads * rc.pstEnc->iFrameThreads + 1;
  const unsigned row_bytes = static_cast<unsigned>(rc.pstEnc->iLcuRows * 4 + 5);
  if (s.pstPred == nullptr) {
    s.pstPred = static_cast<RateCtrlPredictor*>(
        H265E_MemAlloc(rc.pstEnc, sizeof(RateCtrlPredictor) * kPredictorsPerSet * sets));
    if (s.pstPred == nullptr) return -1;
  }
  if (s.pstPredBFromP == nullptr) {
    s.pstPredBFromP = static_cast<RateCtrlPredictor*>(H265E_MemAlloc(rc.pstEnc, sizeof(RateCtrlPredictor)));
    if (s.pstPredBFromP == nullptr) return -1;
  }
  // The reference makes the new pointer land in the state itself.
  for (int*& row : s.pRowArrays) {
    if (row == nullptr) {
      row = static_cast<int*>(H265E_MemAlloc(rc.pstEnc, row_bytes));
      if (row == nullptr) return -1;
    }
  }
  for (int t = 0; t < 3; ++t) {
    s.dLastQscaleFor[t] = QpToQscale(static_cast<float>(init_qp));
    s.dLmin[t] = QpToQscale(static_cast<float>(rc.pstEnc->iMinQP));
    s.dLmax[t] = QpToQscale(static_cast<float>(rc.pstEnc->iMaxQP));
    s.RowPred[t][0] = s.RowPred[t][1] = RateCtrlPredictor{0.0625f, 0.25f, 1.0f, 0.5f, 0.0f};
  }
  for (int i = 0; i < sets; ++i) {
    RateCtrlPredictor* set = s.pstPred + i * kPredictorsPerSet;
    set[0] = RateCtrlPredictor{0.15f, 0.6f, 1.0f, 0.5f, 0.0f};
    set[1] = set[2] = RateCtrlPredictor{0.25f, 1.0f, 1.0f, 0.5f, 0.0f};
    set[3] = set[4] = RateCtrlPredictor{0.1875f, 0.75f, 1.0f, 0.5f, 0.0f};
  }
  *s.pstPredBFromP = s.pstPred[0];
  // The fitted bounds start at the configured range rather than at 0, so that a bit-rate method does not
  // code its first P pictures at the lowest QP before any content change has refreshed them.
  s.iQpMinRc = rc.pstEnc->iMinQP;
  s.iQpMaxRc = rc.pstEnc->iMaxQP;
  return 0;
}

// Applies a new bit rate or frame rate without creating the state again: predictors, accumulated
// QP and QP limits carry on, while the window and buffer restart. At 2000 kbit/s and a fraction of
// 0.5 the buffer becomes 10000000 bits with 5000000 in it.
int RateCtrlReconfig(RateCtrlContext& rc) {
  RateCtrlState& s = *rc.pstCtrl;
  s.iFps = FpsOf(rc.pstEnc->iFrameRateArg, kFrameRateDen);
  s.dBitRate = rc.pstEnc->iBitRate * 1000.0;
  ResetWindow(s);
  s.dBufferRate = s.dBitRate / s.iFps;
  s.dVbvMaxRate = s.dBufferSize = 5.0 * static_cast<double>(static_cast<int64_t>(s.dBitRate));
  s.iBufferFillFinal = static_cast<int64_t>(rc.stSettings.fVbvBufferInit * s.dBufferSize);
  SetBufferDecay(s);
  // Only a constant-rate-factor encoder has a rate factor in its control record; the others keep theirs for
  // the pictures that the content switch codes at a constant rate factor (0 would drive them to the lowest QP).
  if (rc.pstEnc->stCreateRc.eRCMode == kRcCrf) rc.stSettings.fRfConstant = static_cast<float>(rc.pstEnc->iCrf);
  RateCtrlSetRateFactor(rc);
  return 0;
}

}  // namespace ovx_h265e

/*
 * Turns the condensed per-period histories of one connection into a net state that says whether to
 * cut, hold, keep or raise the bitrate. The update step adds regression slopes of delay, loss and
 * rates plus a baseline delay to each closed period; SetEstimateRate records the rates that were
 * set. GetCurrentNetState then runs a delay and a loss estimator over these histories, and after a
 * cut a waiting stage overrides their answer until the path has drained. The estimators share one
 * cut threshold and clear each other's call counters, so their order matters. Index 0 is the
 * newest entry throughout, and lockA_ guards the entry points that set a rate or read the state.
 */
#include "krtp/bwe/receiver_estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace krtp {
namespace {

// The two regression windows, in update periods.
constexpr int kShort = 6;
constexpr int kLong = 12;
// Spacing of cuts, counted in estimator calls: a cut adds one step to the shared threshold, quiet
// calls cap it and later drop it back to one step.
constexpr int32_t kThresholdStep = 4;
constexpr int32_t kThresholdCap = 16;
// Base waiting times after a cut by delay or by loss; WetherCacheIsEmpty also works with 1.2 and
// 1.5 times these values.
constexpr uint32_t kDelayCacheMs = 3000;
constexpr uint32_t kLossCacheMs = 4000;
// Loss points above a loss cut's reference at which the cut has not cured the loss (the smallest margin of
// the loss rules).
constexpr int32_t kUncuredLossPoints = 10;

// Moves entry i to i + 1 and drops the oldest. Entry 0 keeps its old value until the caller
// overwrites it, and the slope update relies on that.
template <class T>
void Shift(History<T>& h) {
  std::move_backward(h.begin(), h.end() - 1, h.end());
}

// If the regression writes no slope, the fallback comes back unchanged, so the caller decides what
// too little data means.
template <class T>
float SlopeOr(const History<T>& values, int count, bool normalise, float fallback) {
  float slope = fallback;
  BaseEstimator::LinearRegressionSlope(values.data(), kHistoryLength, count, normalise, &slope);
  return slope;
}

// Rising: four strictly growing values ending above `high`, or three above `level`.
bool DelaySlopeRises(const History<float>& s) {
  // Slopes 11, 9, 5, 1 (newest first) pass by growth and 7, 7, 7 by level; 9, 8, 6, 5 fail both,
  // as 9 is not above 10 and 6 is under the level.
  return (s[3] < s[2] && s[2] < s[1] && s[1] < s[0] && s[0] > 10.0f) ||
         (s[0] > 6.6666665f && s[1] > 6.6666665f && s[2] > 6.6666665f);
}

// The same two-way test as for delay, with limits 8 and 12 for send-rate slopes.
bool SendBRSlopeRises(const History<float>& s) {
  return (s[0] > 8.0f && s[1] > 8.0f && s[2] > 8.0f) || (s[3] < s[2] && s[2] < s[1] && s[1] < s[0] && s[0] > 12.0f);
}

// True for a receive rate that fails to grow clearly, not just for a falling one: slopes 2, 1, 0
// pass. Together with a rising send rate it shows that the extra bits do not arrive. A history
// filled with zeros passes too.
bool RecvBRSlopeReduces(const History<float>& s) {
  constexpr float kLimit = 2.6666667f;
  return (s[0] < kLimit && s[1] < kLimit && s[2] < kLimit) ||
         (s[3] > s[2] && s[2] > s[1] && s[1] > s[0] && s[0] < kLimit);
}

// Clamps instead of wrapping: 70000 becomes 65535, where a bare cast would give 4464 and make a
// huge value look small.
uint16_t Saturate16(uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, 65535)); }
int16_t Saturate16s(int64_t v) {
  return static_cast<int16_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

}  // namespace

// The false flag selects ordering by the bandwidth element's sequence, so the figures cover the
// connection rather than a single stream.
ReceiverEstimator::ReceiverEstimator(uint32_t connectionId, const Clock& clock)
    : NetStatistics(clock, LogContext{connectionId, kNoId}, false), BaseEstimator(connectionId) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter connection %u", connectionId);
}

ReceiverEstimator::~ReceiverEstimator() { KRTP_LOG_CTX(kLogInfo, context_, "enter"); }

// Zeroing countAfterSetBit_ also silences the two rules that look at the time since the last rate
// change, until four more periods have closed. The cut counters and a running wait are not touched
// here.
void ReceiverEstimator::ResetHistory() {
  NetStatistics::ResetHistory();
  for (History<float>* h : {&shortDelaySlope_, &longDelaySlope_, &shortSendBRSlope_, &longSendBRSlope_,
                            &shortRecvBRSlope_, &longRecvBRSlope_, &lostSlope_}) {
    h->fill(0.0f);
  }
  estimateRate_.fill(0);
  aveDelayInter_.fill(0);
  aveLostInter_.fill(0);
  countAfterSetBit_ = 0;
}

// After the shift, entry 0 of a slope still holds the previous period's value, which
// UpdateNetStatistics passes as the fallback. The rate history and its two averages are left out
// because they advance per rate change, not per period.
void ReceiverEstimator::ShiftHistory() {
  NetStatistics::ShiftHistory();
  for (History<float>* h : {&shortDelaySlope_, &longDelaySlope_, &shortSendBRSlope_, &longSendBRSlope_,
                            &shortRecvBRSlope_, &longRecvBRSlope_, &lostSlope_}) {
    Shift(*h);
  }
}

// Starts a new interval: the rate and the two averages step together, so that their slopes can be
// compared. The averages start at 0 and are filled in by the GetSetBit methods as periods close.
void ReceiverEstimator::SetEstimateRate(uint32_t rate) {
  CriticalSectionScoped guard(&lockA_);
  Shift(estimateRate_);
  Shift(aveDelayInter_);
  Shift(aveLostInter_);
  estimateRate_[0] = rate;
  aveDelayInter_[0] = 0;
  aveLostInter_[0] = 0;
  countAfterSetBit_ = 0;
}

void ReceiverEstimator::UpdateNetStatistics() {
  // Saved ahead of the base update, which closes the period this count belongs to;
  // GetCurrentNetState uses it to tell an idle path from an active one.
  hasPackets_ = periodPackets_;
  NetStatistics::UpdateNetStatistics();
  // A rate that has stood at or above the maximum for 13 periods is entered again as if newly set:
  // 1000, 800, 640 becomes 1000, 1000, 800, 640. The rate slope flattens, so an old climb stops
  // counting as a recent raise.
  if (countAfterSetBit_ >= 13 && estimateRate_[0] >= maxBitrate_) {
    std::move_backward(estimateRate_.begin(), estimateRate_.end() - 1, estimateRate_.end());
    KRTP_LOG_CTX(kLogInfo, context_, "maxBitrate: %u, m_estimateRate: 0 %u, 1 %u, 2 %u, 3 %u", maxBitrate_,
                 estimateRate_[0], estimateRate_[1], estimateRate_[2], estimateRate_[3]);
    countAfterSetBit_ = 0;
  }
  ++countAfterSetBit_;
  // A running peak of received bits per unit of interval; a cut replaces it with the average of
  // the last two periods. The test guards the division.
  if (interval_[0] != 0) {
    maxRecvData_ = std::max<uint32_t>(maxRecvData_, static_cast<uint32_t>(receivedBits_[0] / interval_[0]));
  }
  // The slopes need the base update first, because it supplies the new entry 0. Rates are
  // regressed with the normalise flag, delay and loss without it, so their limits are not
  // interchangeable.
  shortSendBRSlope_[0] = SlopeOr(sendBR_, kShort, true, shortSendBRSlope_[0]);
  shortRecvBRSlope_[0] = SlopeOr(recvBR_, kShort, true, shortRecvBRSlope_[0]);
  lostSlope_[0] = SlopeOr(lostRate_, kLong, false, lostSlope_[0]);
  longSendBRSlope_[0] = SlopeOr(sendBR_, kLong, true, longSendBRSlope_[0]);
  longRecvBRSlope_[0] = SlopeOr(recvBR_, kLong, true, longRecvBRSlope_[0]);
  shortDelaySlope_[0] = SlopeOr(aveDelay_, kShort, false, shortDelaySlope_[0]);
  longDelaySlope_[0] = SlopeOr(aveDelay_, kLong, false, longDelaySlope_[0]);
  UpdateMinDelay();
}

// The baseline delay is the middle third of the sorted history, so that neither the best nor the worst
// periods set it.
void ReceiverEstimator::UpdateMinDelay() {
  // Sorted copies, because the rules elsewhere depend on the time order of the members.
  History<int32_t> delays = aveDelay_;
  History<uint32_t> jitters = jitter_;
  std::sort(delays.begin(), delays.end());
  std::sort(jitters.begin(), jitters.end());
  int64_t sum = 0;
  for (int i = 8; i < 16; ++i) sum += delays[i];
  minAveDelay_ = static_cast<int32_t>(sum / 8);
  uint64_t jitterSum = 0;
  // Jitter uses the lowest third instead of the middle one, with a floor of 40: a mean of 25 still
  // yields 40, so a very quiet path does not make the delay limits overly tight.
  for (int i = 0; i < 8; ++i) jitterSum += jitters[i];
  minJitter_ = std::max<int32_t>(40, static_cast<int32_t>(jitterSum / 8));
}

// Not a plain read: a call with packets advances the cut counters and may start or end a wait, so
// asking twice for one period counts that period twice towards the next cut.
void ReceiverEstimator::GetCurrentNetState(KrtpNetState& state) {
  CriticalSectionScoped guard(&lockA_);
  state = KrtpNetState{};
  state.lostRate = Saturate16(lostRate_[0]);
  state.recvBR = Saturate16(recvBR_[0]);
  state.sendBR = Saturate16(sendBR_[0]);
  state.maxRecvData = Saturate16(maxRecvData_);
  state.longTermLostRate = Saturate16(longTermLostRate_[0]);
  state.jitter = Saturate16(jitter_[0]);
  state.aveDelay = Saturate16s(aveDelay_[0]);
  // Change of the average delay between the last two periods, for instance 30 when 120 follows 90.
  // The subtraction is 64-bit and then clamped, so extreme delays cannot overflow it.
  state.jitter4RL = Saturate16s(int64_t{aveDelay_[0]} - aveDelay_[1]);
  state.rtt4RL = Saturate16s(aveDelay_[0]);
  state.maxRecvBR = Saturate16(maxRecvRate_);
  state.recvBR500ms = periodRecvRate_;
  // An abnormal path takes precedence and gives a fixed state without running the estimators, so
  // their counters stand still, as they do in an idle period.
  if (abnormal_) {
    state.netState = 10;
    state.stateType = kStateAbnormal;
    NetStatistics::ResetAbnormal();
  } else if (hasPackets_ != 0) {
    state.netState = EstimateNetState();
    state.stateType = stateType_;
  } else {
    state.netState = kNetHold;
    state.stateType = kStateIdle;
    if (!stickyDataChannel_) NetStatistics::ResetAbnormal();
  }
  // EstimateNetState reassigns this flag when neither estimator cuts; after a cut, or in an idle
  // or abnormal period, the previous value is reported.
  state.delayHigh = delayHigh_ ? 1 : 0;
  KRTP_LOG_CTX(kLogDebug, context_,
               "netState:%2d,stateType:%d,netJitter:%d,lostRate:%2u,longTermLostRate:%2u,aveDelay:%4d,minAveDelay:%4d,"
               "minJitter:%4d,recvBR:%4u,maxRecvData:%4d,maxRecvBR:%5u,lostTimes:%2u,lostSize:%2u,jitter4RL:%d,"
               "rtt4RL:%d",
               state.netState, state.stateType, netJitter_, lostRate_[0], longTermLostRate_[0], aveDelay_[0],
               minAveDelay_, minJitter_, recvBR_[0], maxRecvData_, maxRecvRate_, 0u, 0u, state.jitter4RL, state.rtt4RL);
}

void ReceiverEstimator::UpdateLostSlope() {
  const History<float>& s = lostSlope_;
  lostSlopeRise_ = false;
  // Either four growing slopes starting above zero, or three above 1.12 with the newest larger
  // than the one before. Slopes 1.3, 1.5, 1.2 do not count, since the newest has dropped back.
  if (s[3] < s[2] && s[2] < s[1] && s[1] < s[0] && s[3] > 0 && s[0] > 1.12f) {
    KRTP_LOG_CTX(kLogInfo, context_, "1 m_curShortLostSlope[0]:%f, [1]:%f, [2]:%f, [3]:%f", double{s[0]}, double{s[1]},
                 double{s[2]}, double{s[3]});
    lostSlopeRise_ = true;
  } else if (s[0] > 1.12f && s[1] > 1.12f && s[2] > 1.12f && s[0] > s[1]) {
    KRTP_LOG_CTX(kLogInfo, context_, "2 m_curShortLostSlope[0]:%f, [1]:%f, [2]:%f", double{s[0]}, double{s[1]},
                 double{s[2]});
    lostSlopeRise_ = true;
  }
  const History<float>& d = longDelaySlope_;
  longDelaySlopeFlag_ = false;
  // The same test as DelaySlopeRises on the long slopes, stored for the loss rules. A changed
  // limit there does not reach this copy.
  if (d[3] < d[2] && d[2] < d[1] && d[1] < d[0] && d[0] > 10.0f) {
    KRTP_LOG_CTX(kLogInfo, context_, "1 m_longDelaySlope[0]:%f, [1]:%f, [2]:%f, [3]:%f", double{d[0]}, double{d[1]},
                 double{d[2]}, double{d[3]});
    longDelaySlopeFlag_ = true;
  } else if (d[0] > 6.6666665f && d[1] > 6.6666665f && d[2] > 6.6666665f) {
    KRTP_LOG_CTX(kLogInfo, context_, "2 m_longDelaySlope[0]:%f, [1]:%f, [2]:%f", double{d[0]}, double{d[1]},
                 double{d[2]});
    longDelaySlopeFlag_ = true;
  }
}

// Bookkeeping shared by the delay rules. Clearing both counters means the loss estimator, which
// runs next in the same call, sees a count of 1. Rates below 512 get the larger state value.
void ReceiverEstimator::DelayCut(uint32_t* state) {
  countThreshold_ += kThresholdStep;
  countLastReduceByDelay_ = 0;
  countLastReduceByLost_ = 0;
  // Average over two periods: 600000 and 400000 bits over intervals of 500 each give 1000.
  const uint64_t span = uint64_t{interval_[0]} + interval_[1];
  if (span != 0) maxRecvData_ = static_cast<uint32_t>((receivedBits_[0] + receivedBits_[1]) / span);
  *state = recvBR_[0] < 512 ? 20 : 15;
}

uint32_t ReceiverEstimator::EstimatorByDelay() {
  const int32_t minAve = minAveDelay_;
  const int32_t minJit = minJitter_;
  // The delays come from the peer's send times, so any 32-bit value can occur: the sums are 64-bit.
  const int64_t base = int64_t{minAve} + minJit;
  // Counted before the test, so with a threshold of 4 the fourth call after a cut may cut again.
  ++countLastReduceByDelay_;
  const bool ready = countLastReduceByDelay_ >= countThreshold_;
  KRTP_LOG_CTX(
      kLogInfo, context_,
      "aveDelay:%d,curdelay:%d, minAveDelay:%d, minJitter:%d, jitter:%d, recvBR:%d, m_countLastReduceByDelay:%d",
      aveDelay_[0], curdelay_[0], minAve, minJit, jitter_[0], recvBR_[0], countLastReduceByDelay_);
  // Percent change against the previous period: 480 after 500 gives -4 and passes the rules below,
  // 470 gives -6 and fails. With either rate under 65 the ratio means little, and 100 lets the
  // check pass.
  const int32_t recvBRChange = (recvBR_[0] >= 65 && recvBR_[1] >= 65)
                                   ? static_cast<int32_t>(uint64_t{recvBR_[0]} * 100 / recvBR_[1]) - 100
                                   : 100;
  const bool shortDelayRise = DelaySlopeRises(shortDelaySlope_);
  const bool longDelayRise = DelaySlopeRises(longDelaySlope_);
  const bool shortSendRise = SendBRSlopeRises(shortSendBRSlope_);
  const bool longSendRise = SendBRSlopeRises(longSendBRSlope_);
  const bool shortRecvReduce = RecvBRSlopeReduces(shortRecvBRSlope_);
  const bool longRecvReduce = RecvBRSlopeReduces(longRecvBRSlope_);
  KRTP_LOG_CTX(kLogInfo, context_,
               "shortDelaySlopeRise: %d, shortSendBRSlopeRise: %d, shortRecvBRSlopeReduce: %d, longDelaySlopeRise: %d, "
               "longSendBRSlopeRise: %d, longRecvBRSlopeReduce: %d, recvBRChange: %d",
               shortDelayRise, shortSendRise, shortRecvReduce, longDelayRise, longSendRise, longRecvReduce,
               recvBRChange);
  const bool flag1 = ready && shortDelayRise && shortSendRise && shortRecvReduce && recvBRChange >= -4;
  const bool flag2 = ready && longDelayRise && longSendRise && longRecvReduce && recvBRChange >= -4;
  // With a baseline of 20 and a jitter of 40 the limit is 150, so delays of 155 and then 160
  // satisfy the two average tests.
  const bool flag3 =
      ready && aveDelay_[1] > base + 90 && aveDelay_[0] > aveDelay_[1] && curdelay_[0] >= 1 && curdelay_[1] >= 1;
  bool flag4 = ready && aveDelay_[0] > base + 100;
  // Compares averages two periods apart, reaching back to entry 5. With a jitter of 40, the delays
  // 300, 280, 250, 230, 200, 180 pass, as all four pairs differ by 50.
  for (int k = 0; k < 4 && flag4; ++k) flag4 = aveDelay_[k] > int64_t{aveDelay_[k + 2]} + minJit;
  uint32_t state = 0;
  if (flag1 || flag2 || flag3 || flag4) {
    lastCutByDelay_ = true;
    DelayCut(&state);
    KRTP_LOG_CTX(kLogInfo, context_, "netState:%d, flag1:%d, flag2:%d, flag3:%d, flag4:%d", state, flag1, flag2, flag3,
                 flag4);
    return state;
  }
  const int64_t limit = base + 90;
  // Follow-up rule while an earlier delay cut is still remembered. Against a delay of 300 two
  // periods ago, a newest value from 260 to 317 counts as standing still and blocks it.
  const bool flag5 = ready && aveDelay_[2] > limit && aveDelay_[1] > limit && aveDelay_[0] > limit &&
                     !(aveDelay_[0] >= int64_t{aveDelay_[2]} - 40 && aveDelay_[0] <= int64_t{aveDelay_[2]} + 17) &&
                     lastCutByDelay_;
  // GetSetBitDelaySlope also refreshes aveDelayInter_[0], which therefore happens on calls that
  // get this far with ready set.
  const bool flag6 = ready && GetSetBitDelaySlope();
  if (flag5 || flag6) {
    DelayCut(&state);
    KRTP_LOG_CTX(kLogInfo, context_, "netState:%d, flag5:%d, flag6:%d", state, flag5, flag6);
    return state;
  }
  // Backing off: a cut at threshold 4 raises it to 8, and if the ninth call passes without another
  // cut, it returns to 4 and the delay cut is forgotten.
  countThreshold_ = std::min(countThreshold_, kThresholdCap);
  if (countLastReduceByDelay_ > countThreshold_) {
    lastCutByDelay_ = false;
    countThreshold_ = kThresholdStep;
  }
  return 0;
}

// Whether the delay has kept growing since the bandwidth was last set, while the rate was raised.
bool ReceiverEstimator::GetSetBitDelaySlope() {
  // Averages the delay over the periods since the last rate change, 12 at most. With no period
  // closed yet, the previous interval's average stands in.
  const int m = std::min(countAfterSetBit_, kLong);
  if (m < 1) {
    aveDelayInter_[0] = aveDelayInter_[1];
  } else {
    int64_t sum = 0;
    for (int i = 0; i < m; ++i) sum += aveDelay_[i];
    aveDelayInter_[0] = static_cast<int32_t>(sum / m);
  }
  KRTP_LOG_CTX(kLogInfo, context_, "countAfterSetBit: %d, m_aveDelayInter[0]: %d", countAfterSetBit_,
               aveDelayInter_[0]);
  if (countAfterSetBit_ < 4) return false;
  // Unused slots hold 0 and must stay out of the regression, so k covers the rates recorded so
  // far, up to four.
  const int k = std::min<int>(
      static_cast<int>(std::count_if(estimateRate_.begin(), estimateRate_.end(), [](uint32_t r) { return r != 0; })),
      4);
  // The fallback of 0 lies under the limits below, so too few points cannot cause a cut.
  const float bitSlope = SlopeOr(estimateRate_, k, true, 0.0f);
  const float delayInterSlope = SlopeOr(aveDelayInter_, k, false, 0.0f);
  const float delaySlope = SlopeOr(aveDelay_, m, false, 0.0f);
  const int32_t minAve = minAveDelay_;
  const int32_t minJit = minJitter_;
  const int64_t base = int64_t{minAve} + minJit;
  // Looser than the matching rules in EstimatorByDelay (45 instead of 90, three pairs instead of
  // four), because the slopes must also show delay climbing along with the raised rate.
  const bool f1 = aveDelay_[1] > base + 45 && aveDelay_[0] > aveDelay_[1] && curdelay_[0] >= 1 && curdelay_[1] >= 1;
  bool f2 = aveDelay_[0] > base + 100;
  for (int i = 0; i < 3 && f2; ++i) f2 = aveDelay_[i] > int64_t{aveDelay_[i + 2]} + minJit;
  const bool limited = bitSlope > 10.0f && delayInterSlope > 20.0f && delaySlope > 20.0f;
  KRTP_LOG_CTX(kLogInfo, context_,
               "count:%d, bitSlope:%f, delayInterSlope:%f, delaySlope:%f, limitedSlope:%d, flag1:%d, flag2:%d", k,
               double{bitSlope}, double{delayInterSlope}, double{delaySlope}, limited, f1, f2);
  return limited && (f1 || f2);
}

bool ReceiverEstimator::RecvRateSmooth() {
  const float s = SlopeOr(recvBR_, kLong, true, 0.0f);
  uint64_t sum = 0;
  for (int i = 0; i < kLong; ++i) sum += recvBR_[i];
  const uint64_t mean = sum / kLong;
  const float a = std::fabs(s);
  // Slower streams must be steadier: at a mean of 800 a slope of 25 passes and 40 fails. A mean of
  // 0 fails all three tests.
  return (mean > 1000 && a < 50.0f) || (mean > 700 && a < 30.0f) || (mean >= 1 && a < 15.0f);
}

// Loss counterpart of GetSetBitDelaySlope: has loss grown along with the raised rate?
bool ReceiverEstimator::GetSetBitLostSlope() {
  const int m = std::min(countAfterSetBit_, kLong);
  uint32_t largest = 0;
  if (m < 1) {
    aveLostInter_[0] = 0;
  } else {
    uint64_t sum = 0;
    for (int i = 0; i < m; ++i) {
      sum += lostRate_[i];
      largest = std::max(largest, lostRate_[i]);
    }
    aveLostInter_[0] = static_cast<uint32_t>(sum / m);
  }
  KRTP_LOG_CTX(kLogInfo, context_, "countAfterSetBit: %d, aveLostInter[0]: %u", countAfterSetBit_, aveLostInter_[0]);
  // Loss that stayed under 11 in the whole window is too small to blame on the raise.
  if (countAfterSetBit_ < 4 || largest < 11) return false;
  const int k = std::min<int>(
      static_cast<int>(std::count_if(estimateRate_.begin(), estimateRate_.end(), [](uint32_t r) { return r != 0; })),
      4);
  const float bitSlope = SlopeOr(estimateRate_, k, true, 0.0f);
  const float aveLostSlope = SlopeOr(aveLostInter_, k, false, 0.0f);
  const float longLostSlope = SlopeOr(longTermLostRate_, kLong, false, 0.0f);
  // At an average loss of 60 or more, half the usual slope is enough.
  const bool limited = aveLostSlope > 3.0f || (aveLostInter_[0] >= 60 && aveLostSlope >= 1.5f);
  const bool smooth = RecvRateSmooth();
  bool result = bitSlope > 10.0f && limited && (longLostSlope > 0.8f || smooth);
  // With the sticky data channel flag, a recent receive peak above the maximum bitrate vetoes the
  // cut.
  if (result && stickyDataChannel_) {
    result =
        std::none_of(maxRecvBR_.begin(), maxRecvBR_.begin() + kShort, [this](uint32_t r) { return r > maxBitrate_; });
  }
  KRTP_LOG_CTX(kLogInfo, context_,
               "count:%d, bitSlope:%f, aveLostSlope:%f, longLostSlope:%f, limitedSlope:%d, recvRateSmooth:%d", k,
               double{bitSlope}, double{aveLostSlope}, double{longLostSlope}, limited, smooth);
  return result;
}

uint32_t ReceiverEstimator::EstimatorByLost() {
  uint64_t totalReceive = 0;
  uint64_t totalInterval = 0;
  for (int i = 0; i < kShort; ++i) {
    totalReceive += receivedPackets_[i];
    totalInterval += interval_[i];
  }
  // Leaves before the counter advances, so a period without received packets brings the next loss
  // cut no closer.
  if (totalReceive == 0 || totalInterval == 0 || receivedPackets_[0] == 0) {
    KRTP_LOG_CTX(kLogError, context_, "totalReceive == 0 || totalInterval == 0 || m_receiveList[0] == 0");
    return 0;
  }
  // Mean long-term loss of periods 6 to 11, the level before the recent half. The rules measure
  // against it, and EstimateNetState keeps it as the reference for the wait.
  uint32_t formerSum = 0;
  for (int i = 6; i < 12; ++i) formerSum += longTermLostRate_[i];
  const auto former = static_cast<int32_t>(formerSum / 6);
  formerAveLongTermLostRate_ = former;
  KRTP_LOG_CTX(
      kLogInfo, context_,
      "formerAveLongTermLostRate:%d,countLastReduceByLost:%d,longTermLostRate[0]:%d,[1]:%d,[2]:%d,[3]:%d,[4]:%d",
      former, countLastReduceByLost_, longTermLostRate_[0], longTermLostRate_[1], longTermLostRate_[2],
      longTermLostRate_[3], longTermLostRate_[4]);
  const int32_t count = ++countLastReduceByLost_;
  UpdateLostSlope();
  KRTP_LOG_CTX(kLogInfo, context_, "m_lostRate:[0]:%d,[1]:%d,[2]:%d,[3]:%d", lostRate_[0], lostRate_[1], lostRate_[2],
               lostRate_[3]);
  // Where long-term loss has not dipped below 5 in the last 12 periods, it is probably the path's
  // own, so two more calls are required: a threshold of 4 becomes 6.
  const bool anyLow =
      std::any_of(longTermLostRate_.begin(), longTermLostRate_.begin() + kLong, [](uint32_t r) { return r < 5; });
  const int32_t threshold = anyLow ? countThreshold_ : countThreshold_ + 2;
  const auto lost = [this](int i) { return static_cast<int32_t>(lostRate_[i]); };
  const bool ready = count >= threshold;
  // With a former level of 5, losses of 25, 25, 15, 15 are enough when delay rises too; the next
  // rule does without the delay but asks for 45, 45, 35, 35 and a rising loss slope.
  const bool flag1 = ready && lost(0) >= former + 20 && lost(1) >= former + 20 && lost(2) >= former + 10 &&
                     lost(3) >= former + 10 && longDelaySlopeFlag_;
  const bool flag2 = ready && lost(0) >= former + 40 && lost(1) >= former + 40 && lost(2) >= former + 30 &&
                     lost(3) >= former + 30 && lostSlopeRise_;
  const bool flag3 = ready && lostSlopeRise_ && longDelaySlopeFlag_ &&
                     (aveDelay_[0] > int64_t{minAveDelay_} + minJitter_ + 400 || aveDelay_[0] >= 401);
  const bool flag4 = ready && GetSetBitLostSlope();
  if (flag1 || flag2 || flag3 || flag4) {
    countThreshold_ += kThresholdStep;
    countLastReduceByDelay_ = 0;
    countLastReduceByLost_ = 0;
    // The first two rules win when several hold, giving 10, or 15 for rates under 256; the other
    // two alone give 15 or 20.
    const bool mild = flag1 || flag2;
    const uint32_t state = mild ? (recvBR_[0] < 256 ? 15 : 10) : (recvBR_[0] < 256 ? 20 : 15);
    const uint64_t span = uint64_t{interval_[0]} + interval_[1];
    if (span != 0) maxRecvData_ = static_cast<uint32_t>((receivedBits_[0] + receivedBits_[1]) / span);
    KRTP_LOG_CTX(kLogInfo, context_, "netState=%d, flag1:%d, flag2:%d, flag3:%d, flag4:%d", state, flag1, flag2, flag3,
                 flag4);
    return state;
  }
  countThreshold_ = std::min(countThreshold_, kThresholdCap);
  if (countLastReduceByLost_ > countThreshold_) countThreshold_ = kThresholdStep;
  return 0;
}

uint32_t ReceiverEstimator::EstimateNetState() {
  stateType_ = kStateNone;
  // Both estimators run on every call, even if the first one cuts, since each keeps its own count.
  // Loss is checked first below and wins.
  const uint32_t delay = EstimatorByDelay();
  const uint32_t loss = EstimatorByLost();
  uint32_t result = 0;
  if (loss >= kNetCut) {
    stateType_ = kStateLoss;
    waiting_ = true;
    reduceType_ = kStateLoss;
    // Snapshot of the path at the cut. WetherCacheIsEmpty judges recovery against these values, so
    // they must be set before the call at the end.
    lossReference_ = formerAveLongTermLostRate_;
    lossRateMean_ = (lostRate_[0] + lostRate_[1]) / 2;
    recvRateMean_ = (recvBR_[0] + recvBR_[1]) / 2;
    reduceTime_ = Now();
    result = loss;
  } else if (delay >= kNetCut) {
    stateType_ = kStateDelay;
    waiting_ = true;
    reduceType_ = kStateDelay;
    delayReference_ = minAveDelay_;
    reduceTime_ = Now();
    result = delay;
  } else {
    // With a baseline of 20 and a jitter of 40, twelve periods with delays under 125 and loss
    // under 2 are needed for the clean state.
    const int64_t calm = int64_t{minAveDelay_} + minJitter_ + 65;
    const bool clean = std::all_of(aveDelay_.begin(), aveDelay_.begin() + kLong, [&](int32_t d) { return d < calm; }) &&
                       std::all_of(lostRate_.begin(), lostRate_.begin() + kLong, [](uint32_t r) { return r < 2; });
    result = clean ? kNetClean : kNetKeep;
    // Loss above its long-term level, both in percent: a count of lost packets would grow with the packet
    // rate, and a fast stream with steady random loss would never rise at more than the slowest step.
    delayHigh_ = aveDelay_[0] > int64_t{minAveDelay_} + minJitter_ + 10 ||
                 static_cast<int64_t>(lostRate_[0]) > int64_t{formerAveLongTermLostRate_} + 5;
  }
  return WetherCacheIsEmpty(result);
}

// After a cut the state holds while the queue the congestion built up drains; the wait ends when the
// loss or the delay is back at its reference, or after one and a half times the timeout. Loss that keeps
// growing, or stays well above its reference, at a steady receive rate past 1.2 times the timeout cuts again.
uint32_t ReceiverEstimator::WetherCacheIsEmpty(uint32_t result) {
  if (result >= kNetCut) cacheTimeout_ = stateType_ == kStateDelay ? kDelayCacheMs : kLossCacheMs;
  // A fresh cut passes straight through, and since EstimateNetState has just reset reduceTime_, it
  // restarts the wait.
  if (!waiting_ || result >= kNetCut) return result;
  result = kNetHold;
  const bool clear = reduceType_ == kStateLoss ? static_cast<int32_t>(lostRate_[0]) <= lossReference_
                                               : aveDelay_[0] <= delayReference_;
  const uint32_t lossMean = (lostRate_[0] + lostRate_[1]) / 2;
  const uint32_t recvMean = (recvBR_[0] + recvBR_[1]) / 2;
  // Unsigned values, so the larger is put first to avoid wrapping. Around a mean of 1000 at the
  // cut, 800 to 1200 counts as steady.
  const uint32_t recvSpread = recvMean > recvRateMean_ ? recvMean - recvRateMean_ : recvRateMean_ - recvMean;
  const bool steadyReceive = recvSpread <= recvRateMean_ / 5;
  const bool growing = reduceType_ == kStateLoss && lossMean >= lossRateMean_ + 8 && steadyReceive;
  // A cut that left the loss far above where it was measured against, while the same rate still arrives: the
  // sender is still above what the path carries (a full queue's loss stands still, it does not grow), so waiting
  // it out would only let the rate rise again over a full queue.
  const bool uncured = reduceType_ == kStateLoss &&
                       static_cast<int32_t>(lossMean) >= lossReference_ + kUncuredLossPoints && steadyReceive;
  const uint64_t now = Now();
  const uint64_t elapsed = now - reduceTime_;
  // Traced for a loss cut with 4000: past 4000 a cleared path ends the wait, past 4800 persisting
  // loss cuts again, past 6000 the wait ends regardless. The call that ends it still returns hold;
  // the next one lets the estimators' answer through.
  if (elapsed > cacheTimeout_) {
    if (clear) {
      waiting_ = false;
      KRTP_LOG_CTX(kLogInfo, context_, "can rise bitrate timeDelay= %d;", static_cast<int32_t>(elapsed));
    } else if (elapsed * 10 > uint64_t{cacheTimeout_} * 12 && (growing || uncured)) {
      // The reference mean moves up with the new cut, so the growth test needs another 8 points,
      // and the clock starts over. The long-term reference and the receive mean stay those of the
      // first cut.
      lossRateMean_ = lossMean;
      reduceTime_ = now;
      result = 10;
      KRTP_LOG_CTX(kLogInfo, context_, "Cache is not empty reduce netState= %d;", result);
    } else if (elapsed * 10 > uint64_t{cacheTimeout_} * 15) {
      waiting_ = false;
    }
  }
  return result;
}

}  // namespace krtp

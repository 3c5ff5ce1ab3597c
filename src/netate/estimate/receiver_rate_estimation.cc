// The receive estimator's round: from the window history to a net state, by delay or by loss.
#include "netate/estimate/receiver_bitrate_estimator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "netate/estimate/window_math.h"

namespace ovx_v_netate {

using window_math::KthLargest;
using window_math::Sum;

// Bits and durations of the newest windows are summed before the division, so a long window weighs
// more than a short one: 30000 bits in 500 and 10000 in 300 give 40000 / 800 = 50. With no time
// recorded it hands back maxRecBitRate_, which turns the callers' assignment to that field into a
// no-op.
uint32_t ReceiverBitrateEstimator::RecentBitsRate(int windows) const {
  uint64_t bits = 0, time = 0;
  for (int i = 0; i < windows; ++i) {
    bits += bits_list_[i];
    time += time_list_[i];
  }
  return time ? static_cast<uint32_t>(bits / time) : maxRecBitRate_;
}

// The slope methods use the result as the number of leading entries to fit, in setbit_ and in the
// per-setting averages alike, so settings have to fill the list from index 0 without gaps.
int ReceiverBitrateEstimator::NonZeroSettings() const {
  int k = 0;
  for (uint32_t v : setbit_) k += v != 0;
  return std::min(k, 4);
}

// lock_ is held for the whole round, so ResetLocked, Estimator and the methods under it run with
// the lock already taken. An abnormal count or an empty window can settle the state directly;
// otherwise Estimator decides.
void ReceiverBitrateEstimator::getCurrentNetState(NetStateInfo* st) {
  std::lock_guard g(lock_);
  st->netState = 0;
  st->lostRate = static_cast<uint16_t>(lostRate_[0]);
  // Limited first, because a bare cast to 16 bits would wrap: 70000 would be reported as 4464.
  st->maxRecvBR = static_cast<uint16_t>(std::min<uint32_t>(maxRecBitRate_, 0xFFFF));
  st->longTermLossRate = static_cast<uint16_t>(longTermLostRate_[0]);
  st->lostTimes = recentLostTimes_;
  st->lostSize = recentLostSize_;
  st->delayRange = static_cast<uint16_t>(std::clamp(jitter_list_[0], 0, 0xFFFF));
  st->aveDelay = avedelay_list_[0];
  st->constrained = constrained_;
  if (bInitForAbnormalCount_ && engine_) {
    // Read ahead of ResetLocked, so the report carries the rate held before the reset.
    st->curRecvBR = static_cast<uint16_t>(std::min<uint32_t>(recvBR_[0], 0xFFFF));
    ResetLocked();
    // The || binds tighter than the ?:, so connect mode 1 or a data channel gives 2, which the
    // sender's full report handler takes as hold. Anything else gives 10, a reduction.
    st->netState = connect_mode_ == 1 || data_channel_ ? 2 : 10;
    st->stateType = 3;
    if (env_) {
      NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Reduce <= abnormal_count_ > 5, netState: %d, datachannel:%u",
                 static_cast<int>(st->netState), data_channel_);
    }
    return;
  }
  if (window_receive_count_ == 0 && engine_) {
    // For the engine an empty window is a hold, and with a data channel there is no reset either.
    // The other variant reports 0 further down, or goes on to Estimator if it has a data channel.
    st->netState = 2;
    st->stateType = 4;
    st->curRecvBR = static_cast<uint16_t>(std::min<uint32_t>(recvBR_[0], 0xFFFF));
    if (!data_channel_) ResetLocked();
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "HOLD <= window_receive_count_ == 0, netState: %d", 2);
    return;
  }
  if (bInitForAbnormalCount_) {
    // The engine has returned by now, so this branch and the next serve the other variant.
    ResetLocked();
    st->netState = connect_mode_ == 1 ? 0 : 10;
    st->stateType = 3;
    st->curRecvBR = 0;
    st->curRecBitrate_data = 0;
    if (env_) {
      NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Reduce <= abnormal_count_ > 5, netState: %d",
                 static_cast<int>(st->netState));
    }
  } else if (window_receive_count_ == 0 && !data_channel_) {
    ResetLocked();
    st->netState = 0;
    st->stateType = 4;
    st->curRecvBR = 0;
    st->curRecBitrate_data = 0;
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Reduce <= window_receive_count_ == 0, netState: %d", 0);
  } else {
    // Has to run before the copies below: it can rewrite longTermLostRate_[0], maxRecBitRate_,
    // constrained_ and state_type_, which leaves the values copied at the top out of date.
    st->netState = Estimator();
    st->stateType = state_type_;
    st->lostRate = static_cast<uint16_t>(lostRate_[0]);
    st->longTermLossRate = static_cast<uint16_t>(longTermLostRate_[0]);
    st->curRecvBR = static_cast<uint16_t>(std::min<uint32_t>(recvBR_[0], 0xFFFF));
    st->sendBR = static_cast<uint16_t>(std::min<uint32_t>(sendBitrate_[0], 0xFFFF));
    st->maxRecvBR = static_cast<uint16_t>(std::min<uint32_t>(maxRecBitRate_, 0xFFFF));
    st->constrained = constrained_;
    st->aveDelay = avedelay_list_[0];
    st->curRecBitrate_data = static_cast<uint16_t>(std::min<uint32_t>(max_recvbit_data_, 0xFFFF));
    st->lostTimes = recentLostTimes_;
    st->lostSize = recentLostSize_;
    st->delayRange = static_cast<uint16_t>(std::clamp(jitter_list_[0], 0, 0xFFFF));
    resetWindowAccumulators();
    if (engine_) return;
  }
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelInfo,
               "netState:%2d,stateType:%d,netJitter:%d,lostRate:%2u,longTermLR:%2u,aveDelay:%4d,minAveDelay:%4d,"
               "minJitter:%4d,recvBR:%4u,maxRecvBR:%5u,lostTimes:%2u,lostSize:%2u,max_recvbit_data_:%u",
               static_cast<int>(st->netState), static_cast<int>(st->stateType), net_jitter_,
               static_cast<unsigned>(st->lostRate), static_cast<unsigned>(st->longTermLossRate), st->aveDelay,
               minAveDelay, minJitter, static_cast<unsigned>(st->curRecvBR), static_cast<unsigned>(st->maxRecvBR),
               static_cast<unsigned>(st->lostTimes), static_cast<unsigned>(st->lostSize), max_recvbit_data_);
  }
}

// Both the delay and the loss analysis run in a round, because they also advance counters and
// averages that later rounds read. A loss reduction wins over a delay one; with neither, the last
// 12 windows decide between 1, quiet, and 0. WetherCacheIsEmpty has the last word and may turn the
// result into a hold or a further reduction.
uint16_t ReceiverBitrateEstimator::Estimator() {
  // The engine's variant compares the setting as a signed value and says so.
  const bool at_maximum =
      engine_ ? static_cast<int32_t>(setbit_[0]) >= static_cast<int32_t>(max_bitrate_) : setbit_[0] >= max_bitrate_;
  // After more than 12 rounds at the maximum the same value is entered again as a new setting. The
  // counter restarts with it, and so do the per-setting averages, which span count_last_setcurbit_
  // windows.
  if (count_last_setcurbit_ > 12 && at_maximum) {
    const uint32_t newest = setbit_[0];
    ShiftHistory(setbit_);
    setbit_[0] = newest;
    count_last_setcurbit_ = 0;
    if (engine_ && env_) {
      NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "maxBitrate_ = %u, curestimatorbitrate_,0:%u,1:%u,2:%u,3:%u",
                 max_bitrate_, setbit_[0], setbit_[1], setbit_[2], setbit_[3]);
    }
  }
  ++count_last_setcurbit_;
  updateWindowStatistical();
  updateMinDelayAndJitter();
  if (!engine_) AnalysisLostPacket();
  state_type_ = 0;
  // Delay goes first. A reduction there clears count_last_reduce_by_lost_ and raises
  // critical_count_, so estimatorByLost, which shares both, normally stays quiet in the same
  // round.
  const uint16_t r1 = estimatorByDelay();
  int ceiling_type = 0;
  const bool sec = !engine_ && (protect_type_ == 12 || protect_type_ == 33);
  const uint16_t r2 = sec ? estimatorByLostForSEC(&ceiling_type) : estimatorByLost();
  uint16_t net_state = 0;
  if (r2 >= 5) {
    state_type_ = sec ? 5 : 1;
    // Snapshot for WetherCacheIsEmpty, which compares later rounds with these values to tell
    // whether the link has recovered.
    cache_former_lost_ = formerAveLongTermLostRate_;
    last_reduce_avelost_ = (lostRate_[0] + lostRate_[1]) / 2;
    cache_recv_rate_ = (recvBR_[0] + recvBR_[1]) / 2;
    cache_reason_ = 1;
    cache_reduced_ = true;
    net_state = r2;
    cache_time_ = NetAdaptTimeInMs();
  } else if (r1 >= 5) {
    cache_reduced_ = true;
    state_type_ = 2;
    cache_reason_ = 2;
    cache_min_delay_ = minAveDelay;
    // Connect mode 1 does not report the delay reduction, but the cache is already armed, so
    // WetherCacheIsEmpty turns this 0 into the hold 2. Being below 5, it also leaves cache_wait_
    // at its earlier length.
    net_state = connect_mode_ == 1 ? 0 : r1;
    cache_time_ = NetAdaptTimeInMs();
  } else {
    int quiet_delay = 0, quiet_loss = 0;
    bool long_term_loss = true;
    for (int i = 0; i < 12; ++i) {
      // Widened to 64 bits so that large minima cannot overflow the sum. With a minimum of 40 and
      // a jitter of 10 a window is quiet below 115, and state 1 needs all 12 windows to pass both
      // this and the loss test.
      quiet_delay += int64_t{avedelay_list_[i]} < int64_t{minAveDelay} + minJitter + 65;
      quiet_loss += lostRate_[i] <= 1;
      long_term_loss = long_term_loss && longTermLostRate_[i] >= 5;
    }
    if (env_) {
      NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "nAveDelayUnder65ms:%d,nLostRateUnder2Percent:%d,bIsLongTermLossNet:%d",
                 quiet_delay, quiet_loss, long_term_loss ? 1 : 0);
    }
    net_state = quiet_delay == 12 && quiet_loss == 12 ? 1 : 0;
    // Refreshed only in rounds where neither analysis asked for a reduction; otherwise the former
    // value stays. The sender rises more slowly while it is set.
    constrained_ = (int64_t{avedelay_list_[0]} > int64_t{minAveDelay} + minJitter + 10 ||
                    lostRate_[0] > formerAveLongTermLostRate_ + (engine_ ? 5 : 0))
                       ? 1
                       : 0;
  }
  WetherCacheIsEmpty(&net_state);
  return net_state;
}

// Percent change from the mean of windows 4 to 11 to that of windows 0 to 3: 300 after 600 gives
// -50. The 100 returned when either mean is 16 or less cannot meet the -41 limit in
// estimatorByDelay, and the same check keeps the divisor above zero.
int32_t ReceiverBitrateEstimator::getRecvBitrateChange() const {
  const int64_t recent = Sum(recvBR_, 0, 3) / 4;
  const int64_t older = Sum(recvBR_, 4, 11) / 8;
  if (recent > 16 && older > 16) return static_cast<int32_t>(recent * 100 / older - 100);
  return 100;
}

// Index 0 is the newest slope. A delay or receive flag needs three slopes that agree, so one steep
// slope alone cannot raise it.
void ReceiverBitrateEstimator::updateSlopeFlags() {
  const float* d = slope_delay6_;
  _bShortDelaySlopeRise =
      (d[2] < d[1] && d[1] < d[0] && d[2] > 100) || (d[0] > 200.0f / 3 && d[1] > 200.0f / 3 && d[2] > 200.0f / 3);
  d = slope_delay12_;
  _bLongDelaySlopeRise =
      (d[2] < d[1] && d[1] < d[0] && d[2] > 100) || (d[0] > 200.0f / 3 && d[1] > 200.0f / 3 && d[2] > 200.0f / 3);
  auto send_rise = [](const float* s) {
    // The second test admits a run of four that is still speeding up: 13, 9, 5, 2 passes although
    // 5 is not above 8.
    return (s[0] > 8 && s[1] > 8 && s[2] > 8) || (s[3] < s[2] && s[2] < s[1] && s[1] < s[0] && s[0] > 12);
  };
  auto recv_reduce = [](const float* r) {
    return (r[0] < -100 && r[1] < -100 && r[2] < -100) || (r[0] < r[1] && r[1] < r[2] && r[2] < -100);
  };
  _bShortSendBRSlopeRise = send_rise(slope_send6_);
  _bLongSendBRSlopeRise = send_rise(slope_send12_);
  _bShortRecvBRSlopeReduce = recv_reduce(slope_recv6_);
  _bLongRecvBRSlopeReduce = recv_reduce(slope_recv12_);
  // GetSendlostSlope sets this later, in the loss pass. Clearing it here keeps last round's value
  // from surviving when that pass returns early.
  _bShortLostSlopeRise = false;
}

// Looks for a link that is filling up: the setting climbs, the mean delay per setting climbs with
// it, and so does the delay of the latest windows. avedelayinter_[0], the mean delay since the
// last setting, is rewritten on each call, so the call matters even when its answer goes unused.
bool ReceiverBitrateEstimator::GetsetbitAndDelaySlope() {
  uint32_t n = count_last_setcurbit_;
  if (n == 0) {
    avedelayinter_[0] = avedelayinter_[1];
    return false;
  }
  // Up to three windows are too few for a verdict, but their mean is kept for later slopes over
  // the settings.
  if (n <= 3) {
    avedelayinter_[0] = static_cast<int32_t>(Sum(avedelay_list_, 0, static_cast<int>(n) - 1) / n);
    return false;
  }
  n = std::min<uint32_t>(n, 12);
  avedelayinter_[0] = static_cast<int32_t>(Sum(avedelay_list_, 0, static_cast<int>(n) - 1) / n);
  const int k = NonZeroSettings();
  float s1 = 0, s2 = 0, s3 = 0;
  CalcSlopeOf(setbit_, k, true, &s1);
  CalcSlopeOf(avedelayinter_, k, false, &s2);
  CalcSlopeOf(avedelay_list_, static_cast<int>(n), false, &s3);
  const int64_t base = int64_t{minAveDelay} + minJitter;
  // With a base of 50, the window before the newest must exceed 95 and the newest must be higher
  // still.
  const bool temp1 = avedelay_list_[1] > base + 45 && avedelay_list_[0] > avedelay_list_[1] && curdelay_list_[0] > 0 &&
                     curdelay_list_[1] > 0;
  // The slower pattern: the newest is above base + 100, and each of the three latest lies more
  // than minJitter above the window two places older.
  const bool temp2 = avedelay_list_[0] > base + 100 && avedelay_list_[0] > int64_t{avedelay_list_[2]} + minJitter &&
                     avedelay_list_[1] > int64_t{avedelay_list_[3]} + minJitter &&
                     avedelay_list_[2] > int64_t{avedelay_list_[4]} + minJitter;
  const bool constrained = s1 > 10 && s2 > 20 && s3 > 20 && (temp1 || temp2);
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "count_last_setcurbit_:%u,counttemp:%u,curbitslope:%f,curavgdelayslope:%f,curshortdelayslope:%f,"
               "constranedslope:%d,avedelayinter_[0]:%d,avglostRateinter_[0]:%u,shortdelaytemp1:%d,"
               "shortdelaytemp2:%d",
               count_last_setcurbit_, n, static_cast<double>(s1), static_cast<double>(s2), static_cast<double>(s3),
               constrained ? 1 : 0, avedelayinter_[0], avglostRateinter_[0], temp1 ? 1 : 0, temp2 ? 1 : 0);
  }
  return constrained;
}

// Returns 0 or a reduction state, 15 or 20. The rules are tried in the order of their numbers and
// the first match wins, but only once critical_count_ rounds have passed since the counter was
// last cleared.
uint16_t ReceiverBitrateEstimator::estimatorByDelay() {
  ++count_last_reduce_by_delay_;
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "aveDelay:%d,curdelay:%d, minAveDelay:%d, minJitter:%d, jitter:%d, recvBR:%u, "
               "count_last_reduce_by_delay_:%u,curdelay_list_[1]:%d",
               avedelay_list_[0], curdelay_list_[0], minAveDelay, minJitter, jitter_list_[0], recvBR_[0],
               count_last_reduce_by_delay_, curdelay_list_[1]);
  }
  const int32_t change = getRecvBitrateChange();
  const bool constrained = GetsetbitAndDelaySlope();
  updateSlopeFlags();
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "shortDelayRise:%d,longDelayRise:%d,shortSendRise:%d,longSendRise:%d,shortRecvReduce:%d,"
               "longRecvReduce:%d,recvBRChange:%d",
               _bShortDelaySlopeRise, _bLongDelaySlopeRise, _bShortSendBRSlopeRise, _bLongSendBRSlopeRise,
               _bShortRecvBRSlopeReduce, _bLongRecvBRSlopeReduce, change);
  }
  const int64_t base = int64_t{minAveDelay} + minJitter;
  const int32_t* a = avedelay_list_;
  const int32_t* t = curdelay_list_;
  int rule = 0;
  if (count_last_reduce_by_delay_ >= static_cast<uint32_t>(critical_count_)) {
    // Rules 1 and 2 ask the same of the short and the long slopes: delay and sent rate go up while
    // the received rate falls. A change of -41 or lower means the recent mean is under 60 percent
    // of the older one, as the division drops the fraction.
    if (_bShortDelaySlopeRise && _bShortSendBRSlopeRise && _bShortRecvBRSlopeReduce && change <= -41) {
      rule = 1;
    } else if (_bLongDelaySlopeRise && _bLongSendBRSlopeRise && _bLongRecvBRSlopeReduce && change <= -41) {
      rule = 2;
    } else if (a[1] > base + 1000 && a[0] > a[1] && t[0] > 0 && t[1] > 0) {
      // More than 1000 above the base and still growing is enough, whatever the slopes say.
      rule = 3;
    } else if (a[0] > base + 500 && a[0] > int64_t{a[2]} + minJitter && a[1] > int64_t{a[3]} + minJitter &&
               a[2] > int64_t{a[4]} + minJitter && a[3] > int64_t{a[5]} + minJitter) {
      // From 500 above the base, growth has to show in four comparisons, each across two windows
      // and by more than minJitter, so ordinary jitter does not trigger it.
      rule = 4;
    } else if (a[0] > base + 500 && a[1] > base + 500 && a[2] > base + 500 &&
               (int64_t{a[0]} - a[2] > 17 || int64_t{a[2]} - a[0] > 40) && delay_reduced_) {
      // Open only after one of rules 1 to 4 has reduced. The delay has stayed above base + 500 for
      // three windows and has moved across them, up by more than 17 or down by more than 40.
      rule = 5;
    } else if (constrained) {
      rule = 6;
    }
  }
  if (rule != 0) {
    const uint16_t state = recvBR_[0] < 512 ? 20 : 15;
    static const char* const kText[] = {"",
                                        "_bShortSendBRSlopeRise <= delay 1 continue rising up, netState:%d ",
                                        "_bLongSendBRSlopeRise <= delay 2 continue rising up, netState:%d ",
                                        "Reduce <= delay 3 continue rising up, netState:%d ",
                                        "Reduce <= delay 4 continue rising up, netState:%d ",
                                        "Reduce <= delay 5 continue exceeding history delay-peak, netState:%d ",
                                        "Reduce <= delay 6 net constranedslope, netState:%d "};
    const char* text =
        engine_ && rule == 6 ? "Reduce <= delay 6 continue exceeding history delay-peak, netState:%d " : kText[rule];
    if (env_ && env_->log) env_->log(__FILE__, __LINE__, __func__, kLogTmmbr, kLevelInfo, 0, text, state);
    if (rule <= 4) delay_reduced_ = true;
    // A reduction makes the next one wait four rounds longer. Clearing both counters extends the
    // wait to the loss rules, so the lower rate has time to show in the windows.
    critical_count_ += 4;
    count_last_reduce_by_delay_ = count_last_reduce_by_lost_ = 0;
    // The peak from before the congestion no longer describes the link, so it falls back to what
    // the two newest windows delivered.
    maxRecBitRate_ = RecentBitsRate(2);
    return state;
  }
  // Trimmed in rounds without a reduction: four reductions take 4 to 20, and the next such round
  // brings it to 16. Once the counter passes the limit, here in the 17th round, the wait returns
  // to 4 and rule 5 closes.
  if (critical_count_ > 16) critical_count_ = 16;
  if (count_last_reduce_by_delay_ > static_cast<uint32_t>(critical_count_)) {
    delay_reduced_ = false;
    critical_count_ = 4;
  }
  return 0;
}

// The delay limits are far lower than in updateSlopeFlags, 20/3 against 200/3, as the delay here
// backs up a finding about loss. Loss slopes of 1.3, 1.0, 0.6, 0.2 pass as a growing run; 1.3,
// 1.2, 1.2 pass as three high ones with the newest on top.
void ReceiverBitrateEstimator::GetSendlostSlope(bool* short_delay_slope) {
  const float* l = slope_loss12_;
  const float* d = slope_delay12_;
  _bShortLostSlopeRise = (l[3] < l[2] && l[2] < l[1] && l[1] < l[0] && l[3] > 0 && l[0] > 1.12f) ||
                         (l[0] > 1.12f && l[1] > 1.12f && l[2] > 1.12f && l[1] < l[0]);
  *short_delay_slope = (d[3] < d[2] && d[2] < d[1] && d[1] < d[0] && d[0] > 10) ||
                       (d[0] > 20.0f / 3 && d[1] > 20.0f / 3 && d[2] > 20.0f / 3);
  if (env_ && _bShortLostSlopeRise)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "GetSendlostSlope:%f", static_cast<double>(l[0]));
  if (env_ && *short_delay_slope) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "GetSendlostSlope3,*shortdelayslope:%d", 1);
}

// The allowed slope grows with the mean rate: 40 is smooth at 1200 but not at 800, where the limit
// is 30. A mean of zero is never smooth, so an idle stream does not pass as steady.
bool ReceiverBitrateEstimator::isRecvBitrateSmooth() const {
  const double mean = static_cast<double>(Sum(recvBR_, 0, 11)) / 12;
  float s = 0;
  CalcSlopeOf(recvBR_, 12, true, &s);
  const float as = s < 0 ? -s : s;
  return (mean > 1000 && as < 50) || (mean > 700 && as < 30) || (mean > 0 && as < 15);
}

// Loss counterpart of GetsetbitAndDelaySlope. avglostRateinter_[0], the mean loss since the last
// setting, is written ahead of each return, so the slope over settings has a current first entry.
bool ReceiverBitrateEstimator::GetsetbitAndlostSlope() {
  uint32_t n = count_last_setcurbit_;
  if (n == 0) {
    avglostRateinter_[0] = 0;
    return false;
  }
  if (n <= 3) {
    avglostRateinter_[0] = static_cast<uint32_t>(Sum(lostRate_, 0, static_cast<int>(n) - 1) / n);
    return false;
  }
  n = std::min<uint32_t>(n, 12);
  avglostRateinter_[0] = static_cast<uint32_t>(Sum(lostRate_, 0, static_cast<int>(n) - 1) / n);
  // If no window since the setting, out of at most 12, lost more than 10, the slopes are not
  // consulted at all.
  if (*std::max_element(lostRate_, lostRate_ + n) <= 10) return false;
  const int k = NonZeroSettings();
  float s1 = 0, s2 = 0, s3 = 0;
  CalcSlopeOf(setbit_, k, true, &s1);
  CalcSlopeOf(avglostRateinter_, k, false, &s2);
  CalcSlopeOf(longTermLostRate_, 12, false, &s3);
  // A heavy average needs less growth: a slope of 2 counts at a mean of 60 but not at 55.
  const bool loss_rise = s2 > 3 || (avglostRateinter_[0] >= 60 && s2 >= 1.5f);
  const bool smooth = isRecvBitrateSmooth();
  // A received rate that stays flat while setting and loss climb also points to a bottleneck, so
  // smooth can stand in for the long-term slope.
  bool constrained = s1 > 10 && loss_rise && (s3 > 0.8f || smooth);
  if (constrained && data_channel_) {
    // A recent peak above the allowed maximum shows that the link can carry more, which cancels
    // the verdict.
    for (int i = 0; i < 6; ++i)
      if (recent_max_[i] > max_bitrate_) constrained = false;
  }
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "count_last_setcurbit_:%u,counttemp:%u,curbitslope:%f,curavglostslope:%f,longlostslope:%f,"
               "constranedslope:%d,avedelayinter_[0]:%d,avglostRateinter_[0]:%u,recvbitsmooth:%d",
               count_last_setcurbit_, n, static_cast<double>(s1), static_cast<double>(s2), static_cast<double>(s3),
               constrained ? 1 : 0, avedelayinter_[0], avglostRateinter_[0], smooth ? 1 : 0);
  }
  return constrained;
}

// Measures recent loss against a baseline from older windows and returns 0 or a state from 10 to
// 20. Six windows with nothing received or no time recorded give no basis for a decision, and such
// a round does not advance the counter.
uint16_t ReceiverBitrateEstimator::estimatorByLost() {
  if (Sum(receive_list_, 0, 5) == 0 || Sum(time_list_, 0, 5) == 0) {
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "nTotalReceive==0 or nTotalInterval==0 in the last 3 seconds");
    return 0;
  }
  // Taken before slot 0 of longTermLostRate_ is recomputed below. Lasting loss makes rules 1 and 2
  // wait two rounds more, through needed.
  bool long_term_loss = true;
  for (int i = 0; i < 12; ++i) long_term_loss = long_term_loss && longTermLostRate_[i] >= 5;
  const uint32_t increment = long_term_loss ? 5 : 3;
  int exceed_former = 0;
  // Pairs newest with oldest, 0 with 23 and 11 with 12, so lostRate_ needs 24 entries. The count
  // goes to the log.
  for (int i = 0; i < 12; ++i) exceed_former += lostRate_[i] > lostRate_[23 - i] + increment;
  uint32_t sorted[12];
  std::copy(lostRate_, lostRate_ + 12, sorted);
  std::sort(sorted, sorted + 12);
  // Mean of the six lowest of 12 windows, rounded up, so short bursts do not pass for long-term
  // loss: 0, 0, 1, 1, 2, 3 add up to 7, and (7 + 5) / 6 gives 2. The sort works on a copy because
  // lostRate_ must stay in time order.
  longTermLostRate_[0] = static_cast<uint32_t>((Sum(sorted, 0, 5) + 5) / 6);
  // Built from older entries alone, so a rise in progress lifts the baseline it is measured
  // against only later.
  const uint32_t f = static_cast<uint32_t>(Sum(longTermLostRate_, 6, 11) / 6);
  formerAveLongTermLostRate_ = f;
  int exceed_average = 0;
  for (int i = 0; i < 6; ++i) exceed_average += longTermLostRate_[i] > f;
  if (receive_list_[0] == 0) return 0;
  ++count_last_reduce_by_lost_;
  bool short_delay_slope = false;
  GetSendlostSlope(&short_delay_slope);
  const bool constrained = GetsetbitAndlostSlope();
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "count_last_reduce_by_lost_:%u,_iCriticalCount:%d,formerAveLongTermLostRate:%u,"
               "nLongTermLostRateExceedFormerAve:%d,nLostRateExceedFormer:%d,recvBRNew:%u,recvBROld:%u,"
               "recvBRChange:%d,shortdelayslope:%d,_bShortLostSlopeRise:%d",
               count_last_reduce_by_lost_, critical_count_, f, exceed_average, exceed_former, recvBR_[0], recvBR_[1],
               getRecvBitrateChange(), short_delay_slope ? 1 : 0, _bShortLostSlopeRise ? 1 : 0);
  }
  const uint32_t* l = lostRate_;
  const uint32_t needed = static_cast<uint32_t>(critical_count_) + (long_term_loss ? 2 : 0);
  uint16_t state = 0;
  if (count_last_reduce_by_lost_ >= needed) {
    // Rising delay lowers the loss that is needed. With f at 4 the four newest windows must reach
    // 24, 24, 14 and 14, newest first.
    if (short_delay_slope && l[0] >= f + 20 && l[1] >= f + 20 && l[2] >= f + 10 && l[3] >= f + 10) {
      state = recvBR_[0] < 256 ? 15 : 10;
      if (env_) {
        NETATE_LOG(*env_, kLogTmmbr, kLevelInfo,
                   "Reduce <= 1 delay rise and LostRate are continue exceeding formerAveLongTermLostRate+20,15 in "
                   "last 1 seconds, netState=%d",
                   static_cast<int>(state));
      }
    } else if (_bShortLostSlopeRise && l[0] >= f + 40 && l[1] >= f + 40 && l[2] >= f + 30 && l[3] >= f + 30) {
      // Without the delay, loss itself must be rising and stand 20 higher: 44, 44, 34 and 34 for
      // the same f.
      state = recvBR_[0] < 256 ? 15 : 10;
      if (env_) {
        NETATE_LOG(*env_, kLogTmmbr, kLevelInfo,
                   "Reduce <= 2 LostRate are continue exceeding formerAveLongTermLostRate+40, netState=%d",
                   static_cast<int>(state));
      }
    }
  }
  if (state == 0 && count_last_reduce_by_lost_ >= static_cast<uint32_t>(critical_count_)) {
    // The fixed 400 covers links whose minimum is already high: with 300 + 20 as the base, the
    // relative test alone would ask for more than 720.
    if (_bShortLostSlopeRise && short_delay_slope &&
        (int64_t{avedelay_list_[0]} > int64_t{minAveDelay} + 400 + minJitter || avedelay_list_[0] > 400)) {
      state = recvBR_[0] < 256 ? 20 : 15;
      if (env_) {
        NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Reduce <= 3 ShortLost and delay rise,netState=%d",
                   static_cast<int>(state));
      }
    } else if (constrained) {
      state = recvBR_[0] < 256 ? 20 : 15;
      if (env_)
        NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Reduce <= 4 net constraned,netState=%d", static_cast<int>(state));
    }
  }
  if (state != 0) {
    critical_count_ += 4;
    // Same back-off through the same fields as in estimatorByDelay, so a loss reduction holds back
    // the delay rules too.
    count_last_reduce_by_delay_ = count_last_reduce_by_lost_ = 0;
    if (time_list_[0] != 0 || time_list_[1] != 0) maxRecBitRate_ = RecentBitsRate(2);
    return state;
  }
  if (critical_count_ > 16) critical_count_ = 16;
  if (count_last_reduce_by_lost_ > static_cast<uint32_t>(critical_count_)) critical_count_ = 4;
  return 0;
}

// The six newest entries vote against the mean of the six before them. For a mean of 500, entries
// above 550 vote up and those under about 454 vote down. Up needs three votes and is checked
// first; down needs four.
int ReceiverBitrateEstimator::BitrateChangeDirection(const uint32_t* list) const {
  const int64_t base = Sum(list, 6, 11) / 6;
  int larger = 0, smaller = 0;
  for (int i = 0; i < 6; ++i) {
    larger += list[i] > base * 1.1;
    smaller += list[i] * 1.1 < static_cast<double>(base);
  }
  const int state = larger >= 3 ? 1 : smaller >= 4 ? -1 : 0;
  if (env_)
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "largeThanBefore:%d,lessThanBefore:%d,state:%d", larger, smaller, state);
  return state;
}

// The margin widens as the baseline shrinks, since small loss figures vary more in proportion: a
// mean of 4 asks for more than 6, a mean of 40 for about 46.
int ReceiverBitrateEstimator::LostChangeDirection(const uint32_t* list) const {
  const int64_t base = Sum(list, 6, 11) / 6;
  const double factor = base < 5 ? 1.5 : base < 10 ? 1.25 : base < 20 ? 1.2 : 1.15;
  int larger = 0, smaller = 0, cur_larger = 0;
  for (int i = 0; i < 6; ++i) {
    larger += list[i] > base * factor;
    smaller += list[i] * factor < static_cast<double>(base);
  }
  // A second vote on the raw loss lets a sudden jump count as a rise before the passed list has
  // followed. With a mean of 4 over the 12 older windows, values must exceed 12.
  const int64_t avg_old = Sum(lostRate_, 6, 17) / 12;
  const double mult = avg_old < 5 ? 3.0 : avg_old < 10 ? 2.5 : avg_old < 15 ? 2.0 : avg_old < 20 ? 1.75 : 1.5;
  for (int i = 0; i < 6; ++i) cur_larger += lostRate_[i] > avg_old * mult;
  const int state = (larger >= 3 || cur_larger >= 3) ? 1 : smaller >= 4 ? -1 : 0;
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "largeThanBefore:%d,curlargeThanBefore:%d,lessThanBefore:%d,state:%d",
               larger, cur_larger, smaller, state);
  }
  return state;
}

// Judges directions instead of levels: loss goes up while the received rate lags the sent one,
// either falling when sending does not, or failing to rise when sending does.
uint16_t ReceiverBitrateEstimator::estimatorByLostForSEC(int* ceiling_type) {
  if (Sum(receive_list_, 0, 5) == 0 || Sum(time_list_, 0, 5) == 0) {
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, "nTotalReceive==0 or nTotalInterval==0 in the last 3 seconds");
    return 0;
  }
  const int b = BitrateChangeDirection(sendBitrate_);
  const int l = LostChangeDirection(longTermLostRate_);
  const int r = BitrateChangeDirection(recvBR_);
  uint16_t state = 0;
  if (l > 0 && ((b >= 0 && r < 0) || (b > 0 && r <= 0))) {
    *ceiling_type = 5;
    // In this method the counter holds matching rounds, and a judged round that does not match
    // clears it. Long-term loss of 10 or more reduces at once, lower loss on the third match.
    ++count_last_reduce_by_lost_;
    if (longTermLostRate_[0] >= 10 || count_last_reduce_by_lost_ >= 3) {
      state = 10;
      count_last_reduce_by_lost_ = 0;
    }
  } else {
    count_last_reduce_by_lost_ = 0;
  }
  if (env_) {
    NETATE_LOG(*env_, kLogTmmbr, kLevelDebug,
               "sendBRDirection:%d,lostDirection:%d,recvBRDirection:%d,ceilingType:%d,count:%u,sendBR:%u,lostRate:%u,"
               "longTermLostRate:%u",
               b, l, r, *ceiling_type, count_last_reduce_by_lost_, sendBitrate_[0], lostRate_[0], longTermLostRate_[0]);
  }
  return state;
}

// Follows up on an earlier reduction. While cache_reduced_ is set, a state below 5 is replaced by
// the hold 2 or by another reduction, 10, so the sender gets no signal to rise before the link
// recovers or the wait runs out.
void ReceiverBitrateEstimator::WetherCacheIsEmpty(uint16_t* net_state) {
  // A fresh reduction just sets the length of the wait in milliseconds and passes through
  // unchanged.
  if (*net_state >= 5) cache_wait_ = cache_reason_ == 2 ? 3000 : 4000;
  if (!cache_reduced_ || *net_state >= 5) return;
  bool recovered;
  bool lost_up = false, stable = false;
  const uint32_t mean_loss = (lostRate_[0] + lostRate_[1]) / 2;
  if (cache_reason_ == 2) {
    // After a delay reduction lost_up and stable stay false, so the repeated reduction below
    // applies to loss alone.
    recovered = avedelay_list_[0] <= cache_min_delay_;
  } else {
    recovered = lostRate_[0] <= cache_former_lost_;
    lost_up = static_cast<int64_t>(mean_loss) - last_reduce_avelost_ >= 8;
    const int64_t mean_recv = (int64_t{recvBR_[0]} + recvBR_[1]) / 2;
    // Within 20 percent of the cached rate: 500 accepts means from 401 to 599. Loss that grows
    // while the received rate stands still justifies another cut.
    stable = std::llabs(mean_recv - cache_recv_rate_) < int64_t{cache_recv_rate_} * 2 / 10;
  }
  const uint32_t elapsed = NetAdaptTimeInMs() - cache_time_;
  // With a wait of 4000 this variant holds up to 4000 and then releases on recovery. Past 4800 it
  // may reduce again, and past 6000 it gives the cache up.
  if (engine_) {
    // The engine's variant decides as soon as the wait is over.
    if (elapsed <= cache_wait_) {
      *net_state = 2;
    } else if (recovered) {
      cache_reduced_ = false;
      if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "can rise bite rate timeDelay= %u;", elapsed);
      *net_state = 2;
    } else if (lost_up && stable && elapsed > cache_wait_ * 6 / 5) {
      if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Cache is not empty reduce netState= %d;", 10);
      // Moving the loss mark and the time means a further repeat needs another 8 points and a new
      // wait.
      last_reduce_avelost_ = mean_loss;
      cache_time_ = NetAdaptTimeInMs();
      *net_state = 10;
    } else {
      *net_state = 2;
      if (elapsed > cache_wait_ * 3 / 2) cache_reduced_ = false;
    }
    return;
  }
  // Recovery counts after one wait, but everything else stays on hold for three: 4000 and 12000
  // after a loss reduction. The releasing round still reports 2, so a rise can come from the next
  // one at the earliest.
  if (elapsed > cache_wait_ && recovered) {
    cache_reduced_ = false;
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "can rise bite rate timeDelay= %u;", elapsed);
    *net_state = 2;
  } else if (elapsed <= 3 * cache_wait_) {
    *net_state = 2;
  } else if (lost_up && stable) {
    if (env_) {
      NETATE_LOG(*env_, kLogTmmbr, kLevelInfo,
                 "Cache is not empty reduce netState= %d,avelost:%u,last_reduce_avelost_:%u", 10, mean_loss,
                 last_reduce_avelost_);
    }
    last_reduce_avelost_ = mean_loss;
    cache_time_ = NetAdaptTimeInMs();
    *net_state = 10;
  } else {
    *net_state = 2;
    cache_reduced_ = false;
  }
}

}  // namespace ovx_v_netate

/*
 * Turns reported net states into a send bitrate. A report shifts the 24-entry histories, newest at
 * index 0; a state of 5 or more then cuts the rate, based mainly on what was recently received,
 * while lower ones count riseCount_ down and raise the rate once it runs out. A cut leaves a
 * ceiling behind that slows and caps later rises until the rate has rested on it long enough. A
 * separate detector remembers the rates at which delay or loss began to climb and, for a data
 * channel, caps rises there.
 */
#include "netate/estimate/sender_bitrate_estimator.h"

#include <algorithm>

namespace ovx_v_netate {
namespace {

// Share of a rate to keep, in percent. Low rates are cut deeper: 100 becomes 85, while 2000
// becomes 1900.
int32_t Percent(int32_t rate) { return rate <= 100 ? 85 : rate <= 300 ? 90 : rate <= 1000 ? 92 : 95; }

}  // namespace

// Reads env_ from the enclosing scope, so it works inside members only. The do-while makes it a
// single statement that can stand in an unbraced if or else.
#define SBE_LOG(...)                                                  \
  do {                                                                \
    if (env_) NETATE_LOG(*env_, kLogTmmbr, kLevelDebug, __VA_ARGS__); \
  } while (0)

SenderBitrateEstimator::SenderBitrateEstimator(bool engine) : engine_(engine) {
  if (!engine) return;
  riseCount_ = 4;
  curBitrate_ = minBitrate_ = 64;
  maxBitrate_ = ceilingMaxBitrate_ = 50000;
  for (int32_t& c : ceilingList_) c = 50000;
  avgnetRecvBRmax_ = 50000;
}

void SenderBitrateEstimator::SetSendBitrate(int32_t current, int32_t minimum, int32_t maximum) {
  if (engine_) avgnetRecvBRmax_ = maximum;
  curBitrate_ = current;
  minBitrate_ = minimum;
  maxBitrate_ = maximum;
  // A ceiling equal to the maximum means that none is in force; what was learned under the former
  // range is dropped.
  ceilingMaxBitrate_ = maximum;
  for (int i = 0; i < 4; ++i) {
    ceilingList_[i] = maximum;
    ceilingType_[i] = 0;
  }
  ceilingMaxBitrateCount_ = 0;
  if (engine_) {
    SBE_LOG("curBitrate_:%d,minBitrate_:%d,maxBitrate_:%d,net_type_:%d", curBitrate_, minBitrate_, maxBitrate_, 0);
  } else {
    SBE_LOG("curBitrate_:%d,minBitrate_:%d,maxBitrate_:%d,net_type_:%d,bEnableTmmbr:%u", curBitrate_, minBitrate_,
            maxBitrate_, 0, bEnableTmmbr);
  }
}

void SenderBitrateEstimator::SetSendBitrate(int32_t current) {
  curBitrate_ = current;
  // Keeps the ceiling from lying under a rate set from outside. At maxBitrate_ or above the
  // ceiling is left as it is.
  if (current > ceilingMaxBitrate_ && current < maxBitrate_) ceilingMaxBitrate_ = current;
  SBE_LOG("curBitrate_:%d", curBitrate_);
}

void SenderBitrateEstimator::SetDataChannel(uint32_t flag) {
  SBE_LOG("bDataChannel:%u", flag);
  bDataChannel_ = flag;
}

// Places the received rate against the latest ceiling: 0 clearly below, 1 near, 2 clearly above.
// For a ceiling of 400 that means under 340, 340 to 499, and from 500 on, where the engine asks
// for 600. Rises are slow at 1, close to where the last reduction happened.
int SenderBitrateEstimator::PositionType(int32_t ref) const {
  const int32_t c0 = ceilingList_[0];
  if (c0 * 0.85 > ref) return 0;
  if (int64_t{ref} >= int64_t{c0} + 100 && (!engine_ || ref >= c0 * 1.5)) return 2;
  return 1;
}

// Averages the 12 highest or the 12 lowest of the 24 loss rates. It fails if one of those is below
// 5 or, for the lowest, if a rate in the upper half exceeds 35. On failure *out is untouched, so
// callers set it beforehand.
bool SenderBitrateEstimator::getLongTermLossRate(int32_t* out, bool largest) const {
  int32_t sorted[kHistoryWindows];
  std::copy(lost_rate_, lost_rate_ + kHistoryWindows, sorted);
  std::sort(sorted, sorted + kHistoryWindows);
  int64_t sum = 0;
  if (largest) {
    for (int i = 12; i < 24; ++i) {
      if (sorted[i] < 5) return false;
      sum += sorted[i];
    }
  } else {
    for (int i = 0; i < 12; ++i) {
      if (sorted[i] < 5 || sorted[i + 12] > 35) return false;
      sum += sorted[i];
    }
  }
  *out = static_cast<int32_t>(sum * 2 / 24);
  return true;
}

void SenderBitrateEstimator::updateCeilingList(int type, int32_t value) {
  if (net_state_[0] >= 5) {
    ShiftHistory(ceilingList_);
    ShiftHistory(ceilingType_);
    ceilingList_[0] = value;
    ceilingType_[0] = type;
    SBE_LOG("ceilingList_[0]:%d-type:%d, ceilingList_[1]:%d-type:%d", ceilingList_[0], ceilingType_[0], ceilingList_[1],
            ceilingType_[1]);
  }
  // Runs for lower states too, because it also counts down the life of the ceiling.
  ceilingMaxBitrate_WIFI(net_state_[0]);
}

void SenderBitrateEstimator::ceilingMaxBitrate_WIFI(int net_state) {
  if (net_state >= 5) {
    float s = 0;
    CalcSlopeOf(ceilingList_, 3, true, &s);
    const int32_t c0 = ceilingList_[0];
    // Three similar ceilings in a row mean the link keeps giving way at about the same rate; a
    // ceiling of type 1 or 2 is then held for 60 counts in place of 20.
    bconstranedNet_ =
        (c0 > 1000 && s > -50 && s < 50) || (c0 > 700 && s > -30 && s < 30) || (c0 >= 1 && s > -10 && s < 10);
    if (ceilingType_[0] == 2) {
      // Below 256 half the net state comes off as well: state 20 and a ceiling of 200 give 90 *
      // 200 / 100 = 180.
      ceilingMaxBitrate_ = c0 < 256 ? (100 - net_state / 2) * c0 / 100 : c0;
      ceilingMaxBitrateCount_ = bconstranedNet_ ? 60 : 20;
    } else if (ceilingType_[0] == 1) {
      ceilingMaxBitrate_ = c0;
      ceilingMaxBitrateCount_ = bconstranedNet_ ? 60 : 20;
    } else {
      ceilingMaxBitrate_ = c0;
      ceilingMaxBitrateCount_ = connect_mode == 1 ? 10 : 5;
    }
    ceilingMaxBitrate_ = std::max(minBitrate_, std::min(ceilingMaxBitrate_, maxBitrate_));
    SBE_LOG("Reducing, update ceilingMaxBitrate_:%d, ceilingMaxBitrateCount_:%d,_bconstranedNet:%d.,ceilingslope:%f",
            ceilingMaxBitrate_, ceilingMaxBitrateCount_, bconstranedNet_ ? 1 : 0, static_cast<double>(s));
  } else if (curBitrate_ == ceilingMaxBitrate_ && ceilingMaxBitrate_ < maxBitrate_) {
    // Counts the reports that find the rate resting on the ceiling. With a count of 20, the 20th
    // lifts the ceiling to the maximum.
    if (--ceilingMaxBitrateCount_ < 1) {
      ceilingMaxBitrate_ = maxBitrate_;
      SBE_LOG("Rising, update ceilingMaxBitrate_:%d to maxBitrate_ , ceilingMaxBitrateCount_:%d", ceilingMaxBitrate_,
              ceilingMaxBitrateCount_);
    }
  }
}

// Learns at which received rate the link starts to suffer. It runs for each full report, holds
// included, and waits for seven calls after a restart so that the six-entry slopes rest on new
// data.
void SenderBitrateEstimator::detectConstrainedNet() {
  ++detect_count_;
  const int32_t m = *std::max_element(rec_bitrate_data_, rec_bitrate_data_ + 6);
  float s_delay = 0, s_lost = 0;
  CalcSlopeOf(avg_delay_, 6, false, &s_delay);
  CalcSlopeOf(lost_rate_, 6, false, &s_lost);
  if (detect_count_ < 7) return;
  auto leading_average = [&](int32_t* avg) {
    int64_t sum = 0;
    int n = 0;
    // Slots fill from the front, so the first zero ends the list and the mean covers one to three
    // entries.
    for (int i = 0; i < 3 && remembered_[i] != 0; ++i, ++n) sum += remembered_[i];
    if (n == 0) return false;
    *avg = static_cast<int32_t>(sum / n);
    return true;
  };
  if (s_delay > 8 || s_lost > 3) {
    ShiftHistory(remembered_);
    // Climbing delay or loss marks the recent peak as too much, and 85 percent of it is
    // remembered. A peak of 1000 stores 850; if that is the sole entry, the cap becomes 92 * 850 /
    // 100 = 782.
    remembered_[0] = m * 85 / 100;
    int32_t avg = 0;
    if (leading_average(&avg)) avgnetRecvBRmax_ = Percent(avg) * avg / 100;
    // Needs three remembered rates; if they lie close together, the link is taken as constrained.
    if (remembered_[2] > 0) {
      float s = 0;
      CalcSlopeOf(remembered_, 3, false, &s);
      const int32_t r0 = remembered_[0];
      detect_constrained_ =
          (r0 > 1000 && s > -70 && s < 70) || (r0 > 700 && s > -50 && s < 50) || (r0 > 0 && s > -20 && s < 20);
    }
    detect_count_ = 0;
    hold_count_ = 0;
    return;
  }
  int32_t avg = 0;
  if (!leading_average(&avg)) return;
  // Without such signs the cap relaxes to the plain mean.
  avgnetRecvBRmax_ = avg;
  const int32_t p = Percent(avg);
  // For a mean of 850 a peak above about 1109 with flat delay shows a faster link and ends the
  // constrained state. Above 782 with flat delay the report counts towards release, and above 807
  // with growing delay the count starts over.
  const bool b1 = m > (avg * 100.0 / p) * 1.2 && s_delay < 1;
  const bool b2 = m > p * avg / 100 && s_delay < 1;
  const bool b3 = m > avg * 95 / 100 && s_delay > 4;
  if (detect_constrained_) {
    if (b1) {
      detect_constrained_ = false;
      hold_count_ = 0;
    } else if (b2) {
      ++hold_count_;
    } else if (b3) {
      hold_count_ = 0;
    }
  }
  // The 61st counted report lifts the limit, so a link that has improved is not held down for
  // good.
  if (detect_constrained_ && hold_count_ > 60) {
    detect_constrained_ = false;
    hold_count_ = 0;
  }
}

// The order matters: histories and the detector are updated first, so reports that end early still
// feed them. Ceilings come next, and only then is the rate cut or raised.
void SenderBitrateEstimator::ReceiveNetState(uint16_t net_state, uint16_t state_type, uint16_t lost_rate,
                                             uint16_t long_term_loss_rate, int32_t avg_delay, uint16_t cur_recv_br,
                                             uint16_t cur_rec_bitrate_data, uint16_t max_recv_br, uint16_t send_br,
                                             bool constrained) {
  SBE_LOG(
      "netState:%2d, stateType:%d, lostRate:%2d, longTermLossRate:%2d,avgdelay:%d, curRecvBR:%4d,"
      "curRecBitrate_data:%4d, maxRecvBR:%5d, sendBR:%4d, curBitrate:%4d",
      net_state, state_type, lost_rate, long_term_loss_rate, avg_delay, cur_recv_br, cur_rec_bitrate_data, max_recv_br,
      send_br, curBitrate_);
  // Moves entries 0 to 22 up by one. The copy runs backward because source and target overlap.
  for (int32_t* l :
       {net_state_, netRecvBRList_, lost_rate_, netSendBRList_, long_term_loss_, rec_bitrate_data_, avg_delay_})
    std::copy_backward(l, l + 23, l + 24);
  net_state_[0] = net_state;
  netRecvBRList_[0] = cur_recv_br;
  lost_rate_[0] = lost_rate;
  netSendBRList_[0] = send_br;
  long_term_loss_[0] = long_term_loss_rate;
  rec_bitrate_data_[0] = cur_rec_bitrate_data;
  avg_delay_[0] = avg_delay;
  detectConstrainedNet();
  if (net_state == 2) {
    riseCount_ = 4;
    return;
  }
  // A starved stream says nothing about the link: do not reduce on it.
  if (net_state >= 5 && !engine_) {
    // One low window among the three is enough to leave rate, ceiling and rise count as they were.
    // At a current rate of 900, low means under 300.
    for (int i = 0; i < 3; ++i) {
      if (bEnableTmmbr) {
        if ((netRecvBRList_[i] < minBitrate_ || netRecvBRList_[i] < curBitrate_ / 3) && state_type == 4) {
          SBE_LOG("Don't reduce! netRecvBRList_[%d]:%d, minBitrate_:%d, (curBitrate_/3):%d, netState:%d", i,
                  netRecvBRList_[i], minBitrate_, curBitrate_ / 3, net_state);
          return;
        }
      } else if (netSendBRList_[i] < minBitrate_ || netSendBRList_[i] < curBitrate_ / 3) {
        SBE_LOG("Don't reduce! netSendBRList_[%d]:%d, minBitrate_:%d, (curBitrate_/3):%d, netState:%d", i,
                netSendBRList_[i], minBitrate_, curBitrate_ / 3, net_state);
        return;
      }
    }
  }
  if (state_type == 10) {
    SBE_LOG("Lost rise,keep last curBitrate:%d!", curBitrate_);
    return;
  }
  // The better of two windows is used, so a single poor one does not drag the rate down. Types 3
  // and 4 can arrive with a zero rate, hence the third window.
  int32_t ref = std::max(netRecvBRList_[0], netRecvBRList_[1]);
  if (state_type == 3 || state_type == 4) ref = std::max(ref, netRecvBRList_[2]);
  if (state_type == 4) detect_count_ = 0;
  ref = std::min({ref, maxBitrate_, curBitrate_});
  const int32_t pct = Percent(ref);
  // For delay reductions the ceiling already includes the cut: a ref of 600 is stored as 552.
  if (state_type == 2) {
    updateCeilingList(2, pct * ref / 100);
  } else {
    updateCeilingList(state_type, ref);
  }
  const int32_t last = curBitrate_;
  const int position = PositionType(ref);

  if (net_state >= 5) {
    const int32_t send_v = std::max(std::min<int32_t>(last, send_br), ref);
    // Normally the cut starts from the received rate. If sent and received rates are at most a
    // tenth of the current one, they say little about the link, and the net state is taken off as
    // a percentage: 1000 at state 15 becomes 850.
    int32_t target = send_v > last / 10 ? pct * ref / 100 : (100 - net_state) * last / 100;
    riseCount_ = connect_mode == 1 ? 11 : 10;
    // One report can at most halve the rate, unless minBitrate_ demands more.
    if (target < last / 2) {
      target = last / 2;
      SBE_LOG("curBitrate_ is reduce too fast lastBitrate/2:%d", target);
    }
    if (target < minBitrate_) {
      target = minBitrate_;
      SBE_LOG("curBitrate_ is less than minBitrate_:%d", target);
    }
    // The floors may have lifted the target over the ceiling just stored, so the ceiling follows
    // it up.
    if (target > ceilingMaxBitrate_) ceilingMaxBitrate_ = target;
    curBitrate_ = target;
    int32_t ltl = 0;
    getLongTermLossRate(&ltl, false);
    SBE_LOG("Reduce! curBitrate_:%d,lostRate:%d,netState:%d,longTermLostRate:%d,lastBitrate:%d,IsendBR:%d", curBitrate_,
            lost_rate, net_state, engine_ ? ltl * 2 / 3 : std::min(ltl * 2 / 3, 95), last, send_br);
    return;
  }

  // A quiet link away from the ceiling counts double: after a reduction, 10 reports shrink to 5.
  riseCount_ -= (net_state == 1 && position != 1) ? 2 : 1;
  if (riseCount_ > 0) return;
  const bool dm = bDataChannel_ && detect_constrained_;
  int32_t target;
  if (position == 1 || constrained) {
    SBE_LOG(engine_ ? "Rise slowly! 1.10 ratio" : "Rise slowly! Rise 5 percent 10 - 15 - 20 - 25 kbps");
    target = dm ? last * 105 / 100 : last * 110 / 100;
    // Bounds the step at both ends: 100 grows to 115 instead of 110, and 2000 to 2075 instead of
    // 2200.
    target = std::min(std::max(target, last + 15), last + 75);
  } else if (max_recv_br < maxBitrate_ || net_state != 1) {
    SBE_LOG(engine_ ? "Rise normally! 1.15 ratio" : "Rise normally! 15 - 25 - 40 - 50 kbps");
    target = dm ? last * 108 / 100 : last * 115 / 100;
    target = std::min(std::max(target, last + 20), last + 100);
  } else {
    SBE_LOG(engine_ ? "Rise rapidly! 1.20 ratio" : "Rise rapidly! 25 - 50 - 100 - 120 kbps");
    target = dm ? last * 110 / 100 : last * 120 / 100;
    target = std::min(std::max(target, last + 30), last + 125);
  }
  // The peer cannot take much more than it has received at best.
  if (target > max_recv_br * 13 / 10 && target >= 100) {
    if (target > max_recv_br + 100) {
      int32_t l = 0;
      int32_t limit;
      // With lasting loss the received rate understates what was sent, so the limit is scaled up.
      // For a received peak of 1000 and 20 percent loss the engine allows 1250 + 400 = 1650, the
      // other variant 1750; without such loss it is 1300. Limiting l to 95 keeps the divisor above
      // zero.
      if (getLongTermLossRate(&l, true) && engine_) {
        l = std::min(l, 95);
        limit = max_recv_br * 100 / (100 - l) + max_recv_br * 40 / 100;
        SBE_LOG("curBitrate_ can't exceed maxRecvBR*(140+longTermLostRate)/100: %d", limit);
      } else if (getLongTermLossRate(&l, true)) {
        l = std::min(l, 95);
        limit = (max_recv_br * 100 / (100 - l)) * 140 / 100;
        SBE_LOG("curBitrate_ can't exceed maxRecvBR*1.4: %d", limit);
      } else {
        limit = max_recv_br * 13 / 10;
        SBE_LOG("curBitrate_ can't exceed maxRecvBR*1.3: %d", limit);
      }
      target = std::min(target, limit);
    }
    if (target < minBitrate_) {
      target = minBitrate_;
      SBE_LOG("curBitrate_ is less than minBitrate_:%d", target);
    }
    // The limit on the peer's side may stop a rise but must not turn it into a cut.
    if (target < last) {
      target = last;
      SBE_LOG("curBitrate_ is can not less than lastBiteRate:%d", target);
    }
  }
  int32_t l2 = 0;
  if (!getLongTermLossRate(&l2, true)) l2 = 0;
  // No rise while the current rate is over three times the received one, corrected for loss: with
  // a ref of 200 the bound is 600, and 800 at 25 percent loss.
  if (target > last && 100 - l2 > 0 && int64_t{last} > int64_t{ref} * 300 / (100 - l2)) target = last;
  if (dm && target > avgnetRecvBRmax_ && !engine_) {
    // This cap may go below the current rate, while the engine's branch just keeps that rate.
    target = std::min(avgnetRecvBRmax_, last);
    SBE_LOG("curBitrate_ can't exceed avgnetRecvBRmax_:%d", target);
  } else if (dm && target > avgnetRecvBRmax_ && qrl == 0) {
    target = last;
    SBE_LOG("curBitrate_ can't exceed avgnetRecvBRmax_:%d", target);
  }
  if (target > ceilingMaxBitrate_) {
    target = ceilingMaxBitrate_;
    SBE_LOG("curBitrate_ can't exceed ceilingMaxBitrate:%d", target);
  }
  // Comes after the caps, so for the engine this floor wins over them.
  if (engine_ && (target < last / 2 || target < minBitrate_)) {
    target = std::max(last / 2, minBitrate_);
    SBE_LOG("curBitrate_ is reduce too fast lastBitrate/2:%d, minBitrate_:%d", last / 2, minBitrate_);
  }
  if (engine_) {
    riseCount_ = target > last && (position == 1 || constrained) ? 6 : 4;
  } else if (target > last) {
    if (position == 1 || constrained) {
      // Reports to wait for the next rise. Near the ceiling the wait is longer, and connect mode 1
      // is tested ahead of the protection type.
      riseCount_ = connect_mode == 1 ? 8 : (protect_type == 12 || protect_type == 33) ? 14 : 6;
    } else {
      riseCount_ = 4;
    }
  } else {
    riseCount_ = 4;
  }
  curBitrate_ = target;
  SBE_LOG("Rise! curBitrate_:%d, ePositionType:%d, riseCount_:%d", curBitrate_, position, riseCount_);
}

// Shorter form without delay or state type: it has no hold branch, records ceilings as type 0 and
// rises in fixed steps. lost_rate_ is not shifted here.
void SenderBitrateEstimator::ReceiveNetState(uint16_t net_state, uint16_t lost_rate, uint16_t cur_recv_br,
                                             uint16_t max_recv_br, uint16_t send_br) {
  SBE_LOG("netState:%2d, lostRate:%2d, curRecvBR:%4d, maxRecvBR:%5d, sendBR:%4d, curBitrate_:%4d", net_state, lost_rate,
          cur_recv_br, max_recv_br, send_br, curBitrate_);
  for (int32_t* l : {net_state_, netRecvBRList_, netSendBRList_, long_term_loss_})
    std::copy_backward(l, l + 23, l + 24);
  net_state_[0] = net_state;
  netRecvBRList_[0] = cur_recv_br;
  netSendBRList_[0] = send_br;
  long_term_loss_[0] = 0;
  if (!bEnableTmmbr && net_state >= 5) {
    for (int i = 0; i < 3; ++i) {
      if (netSendBRList_[i] < minBitrate_ || netSendBRList_[i] < curBitrate_ / 3) {
        SBE_LOG("Don't reduce! netSendBRList_[%d]:%d, minBitrate_:%d, (curBitrate_/3):%d, netState:%d", i,
                netSendBRList_[i], minBitrate_, curBitrate_ / 3, net_state);
        return;
      }
    }
  }
  const int32_t ref = std::min(std::max(netRecvBRList_[0], netRecvBRList_[1]), maxBitrate_);
  updateCeilingList(0, ref);
  const int position = PositionType(ref);
  if (net_state >= 5) {
    riseCount_ = 10;
    // The net state is the percentage taken off the received rate: state 15 and a ref of 400 give
    // 340.
    curBitrate_ = std::max((100 - net_state) * ref / 100, minBitrate_);
    SBE_LOG("Reduce! curBitrate_:%d, lostRate:%d, netState:%d, riseCount_:%d", curBitrate_, lost_rate, net_state,
            riseCount_);
    return;
  }
  riseCount_ -= (net_state == 1 && position != 1) ? 2 : 1;
  if (riseCount_ > 0) return;
  const int32_t last = curBitrate_;
  int32_t step;
  if (position == 1) {
    SBE_LOG("Rise slowly! 10 - 15 - 20 - 25 kbps");
    step = last < 256 ? 10 : last < 512 ? 15 : last < 2000 ? 20 : 25;
  } else if (max_recv_br >= maxBitrate_ && net_state == 1) {
    SBE_LOG("Rise rapidly! 25 - 50 - 100 - 120 kbps");
    step = last < 256 ? 25 : last < 512 ? 50 : last < 2000 ? 100 : 120;
  } else {
    SBE_LOG("Rise normally! 15 - 25 - 40 - 50 kbps");
    step = last < 256 ? 15 : last < 512 ? 25 : last < 2000 ? 40 : 50;
  }
  curBitrate_ = std::min(last + step, ceilingMaxBitrate_);
  // If the ceiling leaves no room, the count is 1 and the next report below 5 tries again, so the
  // rate moves soon after the ceiling is lifted.
  riseCount_ = curBitrate_ > last ? (position == 1 ? 6 : 4) : 1;
  SBE_LOG("Rise! curBitrate_:%d, ePositionType:%d, riseCount_:%d", curBitrate_, position, riseCount_);
}

}  // namespace ovx_v_netate

/*
 * Each receiver report goes through EstimateBandWidth, which stores it in histories with the
 * newest entry at index 0 and turns it into one target rate in kbit/s. A hold ends the update
 * there; otherwise the ceiling is updated first and the rate is then cut or raised against it.
 * Cuts and rises share curBitrate_, ceilingMaxBitrate_ and riseCount_, the updates still to wait
 * before a rise. UpdateAveMaxRecv separately learns a receive maximum from congested periods,
 * which bounds rises while a data channel is on. SetSendBitrate replaces rates and ceilings but
 * leaves the histories as they are.
 */
#include "krtp/bwe/sender_estimator.h"

#include <algorithm>
#include <cmath>

namespace krtp {
namespace {

template <class T>
void Shift(History<T>& h) {
  std::move_backward(h.begin(), h.end() - 1, h.end());
}

// The share of the reference a cut keeps: more of it at higher rates, where a few percent is plenty.
uint32_t CutPercent(uint32_t reference) {
  if (reference <= 100) return 85;
  if (reference <= 300) return 90;
  if (reference <= 1000) return 92;
  return 95;
}

// Steps of a rise: its factor in percent (and with a data channel whose receive maximum is known), and
// its smallest and largest step in kbit/s.
struct RiseStep {
  // CalCurrentBitRate applies the factor and then clamps the gain: with 110, 15 and 75, a rate of
  // 64 goes to 79 rather than 70, and 2000 to 2075 rather than 2200.
  uint32_t factor;
  uint32_t dataFactor;
  uint32_t minStep;
  uint32_t maxStep;
  const char* text;
};
constexpr RiseStep kRiseSlowly{110, 105, 15, 75, "Rise slowly! curBitrate %d"};
constexpr RiseStep kRiseNormally{115, 108, 20, 100, "Rise normally! curBitrate %d"};
constexpr RiseStep kRiseRapidly{120, 110, 30, 125, "Rise rapidly! curBitrate %d"};

// The slope comes from normalised values, so it is in per mille while their mean is below 1200 and
// in plain kbit/s above that. A value of 0 never counts as stable.
bool StableAgainst(uint32_t value, float slope) {
  const float a = std::fabs(slope);
  return (value > 1000 && a < 50.0f) || (value > 700 && a < 30.0f) || (value >= 1 && a < 10.0f);
}

}  // namespace

SenderEstimator::SenderEstimator(uint32_t connectionId) : BaseEstimator(connectionId), context_{connectionId, kNoId} {
  KRTP_LOG_CTX(kLogInfo, context_, "enter connection %u", connectionId);
}

SenderEstimator::~SenderEstimator() { KRTP_LOG_CTX(kLogInfo, context_, "enter"); }

void SenderEstimator::SetSendBitrate(uint32_t curBitrate, uint32_t minBitrate, uint32_t maxBitrate) {
  curBitrate_ = curBitrate;
  minBitrate_ = minBitrate;
  maxBitrate_ = maxBitrate;
  aveMaxRecv_ = maxBitrate;
  ceilingMaxBitrate_ = maxBitrate;
  for (Ceiling& c : ceilingList_) c = Ceiling{maxBitrate, 0};
  ceilingMaxBitrateCount_ = 0;
  KRTP_LOG_CTX(kLogInfo, context_, "curBitrate:%d, minBitrate:%d, maxBitrate:%d, netType:%d", curBitrate, minBitrate,
               maxBitrate, 0);
}

void SenderEstimator::UpdateRecvNetStateList(const KrtpNetState& s) {
  KRTP_LOG_CTX(kLogInfo, context_,
               "netState:%2d, stateType:%d, lostRate:%2d, longTermLossRate:%2d, delay:%d, curRecvBR:%4d, "
               "maxRecvData:%4d, maxRecvBR:%5d, sendBR:%4d, curBitrate:%4d, curRecvBr500ms:%4d",
               s.netState, s.stateType, s.lostRate, s.longTermLostRate, s.aveDelay, s.recvBR, s.maxRecvData,
               s.maxRecvBR, s.sendBR, curBitrate_, s.recvBR500ms);
  Shift(netState_);
  Shift(stateType_);
  Shift(recvBR_);
  Shift(maxRecvBR_);
  Shift(lostRate_);
  Shift(sendBR_);
  Shift(longTermLostRate_);
  Shift(aveDelay_);
  netState_[0] = s.netState;
  stateType_[0] = s.stateType;
  recvBR_[0] = s.recvBR;
  maxRecvBR_[0] = s.maxRecvBR;
  lostRate_[0] = s.lostRate;
  sendBR_[0] = s.sendBR;
  longTermLostRate_[0] = s.longTermLostRate;
  aveDelay_[0] = s.aveDelay;
}

void SenderEstimator::EstimateBandWidth(const KrtpNetState& state) {
  UpdateRecvNetStateList(state);
  UpdateAveMaxRecv();
  // A hold changes neither rate nor ceiling, but it restarts the wait, so further updates without
  // a hold must follow before the rate can rise.
  if (netState_[0] == kNetHold) {
    riseCount_ = 4;
    return;
  }
  const uint32_t reference = GetReferenceRate();
  const uint32_t percent = CutPercent(reference);
  // A delay cut puts the ceiling at the reduced rate, other cuts at the reference itself. Without
  // a cut both arguments go unused, as UpdateCeilingList then only counts down.
  if (stateType_[0] == kStateDelay) {
    UpdateCeilingList(kStateDelay, reference * percent / 100);
  } else {
    UpdateCeilingList(stateType_[0], reference);
  }
  if (netState_[0] >= kNetCut) {
    // On a delay cut recvBR500ms can lower the base further, though not below 256. The percentage
    // still belongs to the original reference: 2000 with a recvBR500ms of 900 gives 95 percent of
    // 900, so 855, while the ceiling is put at 1900.
    const uint32_t floor = std::max<uint32_t>(256, state.recvBR500ms);
    const uint32_t cutReference = stateType_[0] == kStateDelay && reference > floor ? floor : reference;
    EstimateToReduce(cutReference, percent, stateType_[0]);
  } else {
    EstimateToRise(reference, state.maxRecvData, state.delayHigh != 0, stateType_[0]);
  }
}

// What arrived: the better of the last two periods (three after an abnormal or empty one), never above
// the current rate or the maximum.
uint32_t SenderEstimator::GetReferenceRate() {
  uint32_t r = std::max(recvBR_[0], recvBR_[1]);
  if (stateType_[0] == kStateAbnormal || stateType_[0] == kStateIdle) r = std::max(r, recvBR_[2]);
  // Restarts the wait in UpdateAveMaxRecv, which then draws no conclusion for the next six
  // updates.
  if (stateType_[0] == kStateIdle) updateCounter_ = 0;
  return std::min({curBitrate_, maxBitrate_, r});
}

void SenderEstimator::UpdateCeilingList(uint32_t type, uint32_t value) {
  if (netState_[0] >= kNetCut) {
    std::move_backward(ceilingList_.begin(), ceilingList_.end() - 1, ceilingList_.end());
    ceilingList_[0] = Ceiling{value, type};
    KRTP_LOG_CTX(kLogInfo, context_, "m_ceilingList[0]:%d-type:%d, m_ceilingList[1]:%d-type:%d", ceilingList_[0].value,
                 ceilingList_[0].type, ceilingList_[1].value, ceilingList_[1].type);
    const uint32_t values[3] = {ceilingList_[0].value, ceilingList_[1].value, ceilingList_[2].value};
    float slope = 0.0f;
    LinearRegressionSlope(values, 3, 3, true, &slope);
    stable_ = StableAgainst(value, slope);
    if (type == kStateDelay) {
      // Below 256 a delay cut lowers the ceiling by half the cut percentage more: 200 with a state
      // of 20 gives 200 * 90 / 100 = 180.
      ceilingMaxBitrate_ = value < 256 ? value * (100 - netState_[0] / 2) / 100 : value;
      ceilingMaxBitrateCount_ = 10;
    } else if (type == kStateLoss) {
      ceilingMaxBitrate_ = value;
      // The count is the number of updates that must find the rate exactly at the ceiling before
      // it opens. Loss cuts that recur at a similar level hold it for 60 instead of 20.
      ceilingMaxBitrateCount_ = stable_ ? 60 : 20;
    } else {
      ceilingMaxBitrate_ = value;
      ceilingMaxBitrateCount_ = 5;
    }
    // std::clamp requires a lower bound not above the upper one, hence the inner maximum for a
    // minimum that exceeds maxBitrate_.
    ceilingMaxBitrate_ = std::clamp(ceilingMaxBitrate_, minBitrate_, std::max(minBitrate_, maxBitrate_));
    KRTP_LOG_CTX(kLogInfo, context_, "Reducing, update m_ceilingMaxBitrate:%d, m_ceilingMaxBitrateCount:%d",
                 ceilingMaxBitrate_, ceilingMaxBitrateCount_);
    return;
  }
  if (curBitrate_ == ceilingMaxBitrate_ && ceilingMaxBitrate_ < maxBitrate_) {
    if (--ceilingMaxBitrateCount_ < 1) {
      ceilingMaxBitrate_ = maxBitrate_;
      KRTP_LOG_CTX(kLogInfo, context_,
                   "Rising, update m_ceilingMaxBitrate:%d to m_maxBitrate %d, m_ceilingMaxBitrateCount:%d",
                   ceilingMaxBitrate_, maxBitrate_, ceilingMaxBitrateCount_);
    }
  }
}

void SenderEstimator::EstimateToReduce(uint32_t reference, uint32_t percent, uint32_t stateType) {
  const uint32_t last = curBitrate_;
  // When hardly anything was sent, what arrived says little about the path. At a rate of 1000 with
  // 50 sent and a reference of 40, 50 is not above 100, so the rate falls by the state's own
  // percentage: a state of 15 gives 850.
  const uint32_t sent = std::max(std::min(last, sendBR_[0]), reference);
  if (sent > last / 10) {
    curBitrate_ = reference * percent / 100;
  } else {
    curBitrate_ = static_cast<uint32_t>(uint64_t{last} * (100 - std::min<uint32_t>(netState_[0], 100)) / 100);
  }
  // After a cut the rise waits ten updates near the old ceiling, but five when the states are
  // clean and the reference is away from it, since those count double.
  riseCount_ = 10;
  if (stateType != kStateDelay && curBitrate_ < last / 2) {
    curBitrate_ = last / 2;
    KRTP_LOG_CTX(kLogInfo, context_, "m_curBitrate is reduce too fast lastBitrate/2:%d", curBitrate_);
  }
  if (curBitrate_ < minBitrate_) {
    curBitrate_ = minBitrate_;
    KRTP_LOG_CTX(kLogInfo, context_, "m_curBitrate is less than m_minBitrate:%d", curBitrate_);
  }
  // Keeps the ceiling at or above both the new rate and half the old one; a ceiling under the rate
  // would pull it down again at the next rise.
  if (curBitrate_ > ceilingMaxBitrate_ || last / 2 > ceilingMaxBitrate_) {
    ceilingMaxBitrate_ = std::max(last / 2, curBitrate_);
  }
  const std::optional<uint32_t> loss = LongTermLossCheck(false);
  KRTP_LOG_CTX(kLogInfo, context_, "Reduce! m_curBitrate:%d,longTermLostRate:%d,lastBitrate:%d,IsendBR:%d", curBitrate_,
               loss ? *loss * 2 / 3 : 0, last, sent);
}

void SenderEstimator::EstimateToRise(uint32_t reference, uint32_t maxRecvData, bool delayHigh, uint32_t stateType) {
  const uint32_t last = curBitrate_;
  // With the last cut at 1000, a reference under 850 is below and one from 1500 is above. The
  // extra 100 matters for low ceilings: at 100 the reference must reach 200, not 150.
  const double c0 = ceilingList_[0].value;
  Position position = kNear;
  if (reference < 0.85 * c0) {
    position = kBelow;
  } else if (reference >= 1.5 * c0 && reference >= c0 + 100) {
    position = kAbove;
  }
  if (position != kNear && netState_[0] == kNetClean) --riseCount_;
  if (--riseCount_ >= 1) return;

  CalCurrentBitRate(position, maxRecvData, delayHigh, last);
  const uint32_t loss = LongTermLossCheck(true).value_or(0);
  // Loss is discounted first: a rate of 1000 with 20 percent long-term loss counts as 800, which
  // exceeds three times a reference of 250, so the rise is dropped.
  if (curBitrate_ > last && loss < 100 && uint64_t{last} * (100 - loss) > uint64_t{reference} * 300) {
    curBitrate_ = last;  // far more is sent than arrives: rising would only fill the queue
  }
  if (dataChannel_ && aveMaxRecvValid_ && curBitrate_ > aveMaxRecv_) {
    curBitrate_ = std::min(aveMaxRecv_, last);
    KRTP_LOG_CTX(kLogInfo, context_, "curBitrate %d, aveMaxRecv:%d", curBitrate_, aveMaxRecv_);
  }
  if (curBitrate_ > ceilingMaxBitrate_) {
    KRTP_LOG_CTX(kLogInfo, context_, "curBitrate %d, ceilingMaxBitrate:%d", curBitrate_, ceilingMaxBitrate_);
    curBitrate_ = ceilingMaxBitrate_;
  }
  if (stateType != kStateDelay && curBitrate_ < last / 2) {
    KRTP_LOG_CTX(kLogInfo, context_, "m_curBitrate is reduce too fast lastBitrate/2:%d", last / 2);
    curBitrate_ = last / 2;
  }
  if (curBitrate_ < minBitrate_) {
    KRTP_LOG_CTX(kLogInfo, context_, "m_curBitrate is less than m_minBitrate:%d", minBitrate_);
    curBitrate_ = minBitrate_;
  }
  // A rise that came to nothing leaves a wait of 1, so the next update tries again unless it
  // brings a hold or a cut.
  const bool rose = curBitrate_ > last;
  riseCount_ = !rose ? 1 : (position == kNear || delayHigh) ? 6 : 4;
  KRTP_LOG_CTX(kLogInfo, context_, "Rise! m_curBitrate:%d, positionType:%d, m_riseCount:%d", curBitrate_, position,
               riseCount_);
}

void SenderEstimator::CalCurrentBitRate(Position position, uint32_t maxRecvData, bool delayHigh, uint32_t last) {
  const RiseStep& step = (position == kNear || delayHigh)                           ? kRiseSlowly
                         : (maxRecvData < maxBitrate_ || netState_[0] != kNetClean) ? kRiseNormally
                                                                                    : kRiseRapidly;
  const uint32_t factor = dataChannel_ && aveMaxRecvValid_ ? step.dataFactor : step.factor;
  uint64_t rate = uint64_t{last} * factor / 100;
  rate = std::clamp<uint64_t>(rate, uint64_t{last} + step.minStep, uint64_t{last} + step.maxStep);
  curBitrate_ = static_cast<uint32_t>(rate);
  KRTP_LOG_CTX(kLogInfo, context_, step.text, curBitrate_);
  const uint64_t m = maxRecvData;
  if (curBitrate_ > m * 13 / 10 && curBitrate_ >= 100) {
    if (curBitrate_ > m + 100) {
      if (const std::optional<uint32_t> loss = LongTermLossCheck(true)) {
        // Loss raises the cap because the lost share was sent too: 1000 at 20 percent loss allows
        // 1250 + 400 = 1650. The limit of 95 keeps the divisor above zero.
        const uint64_t cap = m * 100 / (100 - std::min<uint32_t>(*loss, 95)) + m * 40 / 100;
        KRTP_LOG_CTX(kLogInfo, context_, "curBitrate %d, maxRecvBR*(140+longTermLostRate)/100: %d", curBitrate_,
                     static_cast<int32_t>(cap));
        curBitrate_ = static_cast<uint32_t>(std::min<uint64_t>(curBitrate_, cap));
      } else {
        KRTP_LOG_CTX(kLogInfo, context_, "curBitrate %d, maxRecvBR*1.3: %d", curBitrate_,
                     static_cast<int32_t>(m * 13 / 10));
        curBitrate_ = static_cast<uint32_t>(std::min<uint64_t>(curBitrate_, m * 13 / 10));
      }
    }
    // The cap only trims a rise; including the former rate in the maximum keeps it from turning
    // into a cut.
    curBitrate_ = std::max({curBitrate_, minBitrate_, last});
    KRTP_LOG_CTX(kLogInfo, context_, "curBitrate %d, minBitRate %d, lastBiteRate:%d", curBitrate_, minBitrate_, last);
  }
}

// Loss that persists over the whole history: strict asks it of the worse half, otherwise of the better
// half (with the worse half still moderate).
std::optional<uint32_t> SenderEstimator::LongTermLossCheck(bool strict) const {
  History<uint32_t> sorted = lostRate_;
  std::sort(sorted.begin(), sorted.end());
  uint32_t low = 0;
  uint32_t high = 0;
  for (int i = 0; i < 12; ++i) low += sorted[i];
  for (int i = 12; i < 24; ++i) high += sorted[i];
  if (strict) {
    // sorted[12] opens the worse half, so passing means at least 12 of the 24 periods had a loss
    // of 5 or more. The returned value is the mean of that half.
    if (sorted[12] < 5) return std::nullopt;
    return high * 2 / 24;
  }
  if (sorted[0] < 5 || sorted[23] > 35) return std::nullopt;
  return low * 2 / 24;
}

// Under congestion the receive maximum of the last six periods is remembered (at 85 percent); the mean of
// the three newest such maxima bounds a data channel's rise while they agree.
void SenderEstimator::UpdateAveMaxRecv() {
  ++updateCounter_;
  const uint32_t m = *std::max_element(maxRecvBR_.begin(), maxRecvBR_.begin() + 6);
  float delaySlope = 0.0f;
  float lostSlope = 0.0f;
  LinearRegressionSlope(aveDelay_.data(), kHistoryLength, 6, false, &delaySlope);
  LinearRegressionSlope(lostRate_.data(), kHistoryLength, 6, false, &lostSlope);
  // Seven updates lie between two remembered maxima, so their six-period windows never overlap.
  if (updateCounter_ <= 6) return;
  const auto average = [this](int* count) {
    uint64_t sum = 0;
    int n = 0;
    while (n < 3 && aveMaxRecvRing_[n] != 0) sum += aveMaxRecvRing_[n++];
    *count = n;
    return n != 0 ? static_cast<uint32_t>(sum / n) : 0u;
  };
  const auto quota = [](uint32_t avg) -> uint32_t { return avg <= 100 ? 85 : avg <= 300 ? 90 : avg <= 1000 ? 92 : 95; };
  if (delaySlope > 8.0f || lostSlope > 3.0f) {
    std::move_backward(aveMaxRecvRing_.begin(), aveMaxRecvRing_.end() - 1, aveMaxRecvRing_.end());
    aveMaxRecvRing_[0] = static_cast<uint32_t>(uint64_t{m} * 85 / 100);
    int n = 0;
    const uint32_t avg = average(&n);
    // Three maxima of 1000 are stored as 850 each; their mean of 850 keeps 92 percent, so the
    // bound becomes 782.
    aveMaxRecv_ = static_cast<uint32_t>(uint64_t{avg} * quota(avg) / 100);
    if (n == 3) {
      float slope = 0.0f;
      LinearRegressionSlope(aveMaxRecvRing_.data(), 3, 3, false, &slope);
      const float a = std::fabs(slope);
      const uint32_t r = aveMaxRecvRing_[0];
      aveMaxRecvValid_ = (r > 1000 && a < 70.0f) || (r > 700 && a < 50.0f) || (r >= 1 && a < 20.0f);
    }
    updateCounter_ = 0;
    overCount_ = 0;
    return;
  }
  int n = 0;
  const uint32_t avg = average(&n);
  const uint32_t q = quota(avg);
  // Without congestion the bound relaxes to the plain mean, 850 in the same example.
  aveMaxRecv_ = avg;
  const bool over = uint64_t{m} * 100 > uint64_t{avg} * q && delaySlope < 1.0f;
  if (aveMaxRecvValid_) {
    // With flat delay, a maximum well over the mean lifts the bound at once, for a mean of 850
    // above about 1109. A smaller excess has to be counted more than 60 times. Only the congested
    // branch can set the flag again.
    if (q != 0 && m * 1.0 > 1.2 * avg * 100 / q && delaySlope < 1.0f) {
      aveMaxRecvValid_ = false;
      overCount_ = 0;
    } else {
      if (over) ++overCount_;
      if (m > 0.95 * avg && delaySlope > 4.0f) overCount_ = 0;
    }
  }
  if (overCount_ > 60) aveMaxRecvValid_ = false;
}

}  // namespace krtp

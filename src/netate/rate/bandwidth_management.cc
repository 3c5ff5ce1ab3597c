/*
 * Turns peer feedback into a send rate. Report handlers only gather: sequence, loss and jitter
 * from receiver reports, received rates from extended reports, values from jitter reports.
 * UpdateBitrate then decides, at least 500 ms after the last change: it derives the loss, lets
 * ShapeSimple run the loss rule, the ceiling and the jitter rule in that order, limits the total
 * change, clamps to the range and stores the result in current_. InputJitterReport can also change
 * the rate between decisions when armed. Histories keep the newest entry at index 0, and the rules
 * compare against them, so the order of pushes and assignments matters.
 */
#include "netate/rate/bandwidth_management.h"

#include <algorithm>
#include <cmath>

#include "netate/estimate/slope.h"

namespace ovx_v_netate {
namespace {

constexpr uint64_t kMinChangeIntervalMs = 500;
// Applied at the end of UpdateBwCeiling, so once that method runs through to its end, the ceiling
// is no longer 0 and starts to limit rises.
constexpr uint32_t kCeilingFloor = 150000;
// Serves twice: as the value of stop_limit_ while no stop is running, and as the raised ceiling
// when quick upward mode begins.
constexpr uint32_t kStopIdleLimit = 1500000;

// T is deduced from the array and from the value, so both types must match exactly; this is why
// callers cast small integers before pushing.
template <class T, int N>
void Push(T (&list)[N], T value) {
  ShiftHistory(list);
  list[0] = value;
}

}  // namespace

// Usable only inside members, because it reads env_. The do-while makes it one statement, so it
// can follow an if without braces, and the arguments are not evaluated when env_ is null.
#define BWM_LOG(level, ...)                                     \
  do {                                                          \
    if (env_) NETATE_LOG(*env_, kLogTmmbr, level, __VA_ARGS__); \
  } while (0)

// Filling whole histories with the starting rate makes differences between entries zero, so the
// checks on recent change neither block nor cap the first decisions because of empty slots.
int32_t BandwidthManagement::SetBitrate(uint32_t kbps) {
  current_ = initial_ = kbps * 1000;
  std::fill(std::begin(sent_history_), std::end(sent_history_), current_);
  std::fill(std::begin(smoothed_sent_history_), std::end(smoothed_sent_history_), current_);
  std::fill(std::begin(received_history_), std::end(received_history_), current_);
  std::fill(std::begin(bitrate_history_), std::end(bitrate_history_), current_);
  return 0;
}

// A maximum of 0 means 1 Gbit/s, the minimum is at least 32000, and a maximum below the minimum is
// raised to it: 100 and 50 kbps give 100000 for both. The starting rate itself is not clamped
// here; UpdateBitrate does that with its next decision.
int32_t BandwidthManagement::SetBitrateRange(uint32_t current_kbps, uint16_t min_kbps, uint16_t max_kbps) {
  SetBitrate(current_kbps);
  min_ = std::max<uint32_t>(uint32_t{min_kbps} * 1000, 32000);
  max_ = max_kbps ? uint32_t{max_kbps} * 1000 : 1000000000;
  max_ = std::max(max_, min_);
  return 0;
}

int32_t BandwidthManagement::RecordReceiverReport(uint16_t seq16, uint32_t lost, uint8_t fraction, uint32_t jitter,
                                                  bool reset) {
  const uint32_t seq = seq16;
  const uint64_t now = Now();
  // Rejects a repeated or older sequence number and a jump of more than 32767. A 16-bit wrap is
  // also rejected but moves the base: after 65530, a report with 5 returns -1, and the next one
  // with 25 counts 20 packets. The cumulative loss is taken over in each of these cases.
  if (seq <= report_seq_ || seq - report_seq_ > 32767) {
    if ((report_seq_ > 0x7FFF && seq < 0x7FFF) || reset) report_seq_ = seq;
    report_lost_ = lost;
    return -1;
  }
  const uint32_t packets = seq - report_seq_;
  report_seq_ = seq;
  report_lost_ = lost;
  uint32_t f = fraction;
  // A second 255 in a row skips the gathering and is used at once; the first is gathered like any
  // other fraction.
  if (!(fraction_255_ && fraction == 255)) {
    accumulated_packets_ += packets;
    weighted_fraction_ += int64_t{fraction} * packets;
    fraction_255_ = fraction == 255;
    // Small reports are gathered until they say something.
    if (!(accumulated_packets_ >= 10 && now - last_report_time_ > 300)) {
      last_report_time_ = now;
      return -2;
    }
    // Weights each fraction by its packets: 4 packets at 50 and 12 at 10 give (200 + 120) / 16 =
    // 20. The count is at least 10 here, so the division cannot be by zero.
    f = static_cast<uint32_t>(weighted_fraction_ / accumulated_packets_);
    weighted_fraction_ = accumulated_packets_ = 0;
  }
  max_fraction_ = static_cast<uint8_t>(std::max<uint32_t>(max_fraction_, f));
  last_fraction_ = static_cast<uint8_t>(f);
  // 90 ticks per millisecond, so the input is in units of a 90 kHz RTP clock.
  jitter_ms_ = jitter / 90;
  const uint32_t s = smoothed_delay_level_;
  const uint32_t j = jitter_ms_ / 2;
  uint32_t level;
  if (s >= 2) {
    level = std::min(2 * s + 1, j + 1);
  } else {
    level = std::max<uint32_t>(s == 1 ? 2 * s - 1 : 0, j <= 1 ? 1 - j : 0);
  }
  smoothed_delay_level_ = static_cast<uint16_t>(std::min<uint32_t>(8 * s / 10 + 2 * level / 10, 0xFFFF));
  Push(report_time_history_, now);
  Push(delay_level_history_, static_cast<uint16_t>(std::min<uint32_t>(level, 0xFFFF)));
  Push(smoothed_delay_history_, smoothed_delay_level_);
  last_report_time_ = now;
  return 0;
}

int32_t BandwidthManagement::OnReceiverReport(uint16_t seq, uint32_t lost, uint8_t fraction, uint32_t jitter,
                                              bool reset, uint32_t send_bps) {
  const int32_t r = RecordReceiverReport(seq, lost, fraction, jitter, reset);
  // Once extended_seen is set, this path leaves the sent average alone; it then moves only through
  // UpdateSendBitrateHistory, so one period is not averaged in twice.
  if (r == 0 && !extended_seen) UpdateSendBitrate(send_bps);
  ++report_count_;
  return r;
}

void BandwidthManagement::UpdateSendBitrate(uint32_t rate) {
  sent_sample_ = rate;
  // An average of 0 means no sample yet, so the next one is taken whole. After that the old value
  // weighs 8 and the new one 2: 500000 followed by 400000 gives 480000. The products are 64-bit
  // because rate times 8 can exceed 32 bits.
  avg_sent_ = avg_sent_ == 0 ? rate : static_cast<uint32_t>((uint64_t{avg_sent_} * 8 + uint64_t{rate} * 2) / 10);
}

// UpdateBwCeiling compares these entries with received_history_ index by index, which is
// meaningful only if sent and received rates are fed at the same pace.
void BandwidthManagement::UpdateSendBitrateHistory(uint32_t rate) {
  UpdateSendBitrate(rate);
  Push(sent_history_, sent_sample_);
  Push(smoothed_sent_history_, avg_sent_);
}

int32_t BandwidthManagement::InputExtendReport(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e, uint32_t r) {
  ext_sum_a_ += a;
  ext_sum_e_ += e;
  ++ext_reports_;
  ext_max_b_ = std::max(ext_max_b_, b);
  ext_max_c_ = std::max(ext_max_c_, c);
  ext_max_d_ = std::max(ext_max_d_, d);
  // The first three usable samples start the average: the first two stand as they are, the third
  // gives the mean of all three, so 90000, 120000 and 150000 yield 120000. Samples below 64000 are
  // ignored in this phase, though the sums and maxima above already include the report.
  if (received_samples_ < 3) {
    if (r < 64000) return 0;
    received_sum_ += r;
    ++received_samples_;
    remote_avg_received_ = received_samples_ == 3 ? received_sum_ / 3 : r;
  } else {
    // A sudden dip is taken with caution.
    if (r + 20000 < remote_avg_received_) r = std::max<uint32_t>(remote_avg_received_ - 20000, 100000);
    // From an average of 500000, a sample of 300000 is first raised to 480000, which gives 496000.
    // The history below receives the raised sample, not the raw one.
    remote_avg_received_ = static_cast<uint32_t>((uint64_t{remote_avg_received_} * 8 + uint64_t{r} * 2) / 10);
  }
  received_sample_ = r;
  Push(received_history_, r);
  ++extended_count_;
  return 0;
}

void BandwidthManagement::UpdateLossHistory(uint8_t f) {
  const uint64_t now = Now();
  // Skipped on the first decision, when the smoothed history still holds only its initial zeros
  // and would set a false minimum of 0.
  if (decided_) {
    const uint8_t avg = GetAvgLossrate255();
    if (avg < window_least_) window_least_ = avg;
  }
  // Closes a window of over 10 seconds and keeps its least average. 0xFF marks a window without a
  // measurement, which GetMinLossrate255 answers with constant_loss_.
  if (now - window_start_ > 10000) {
    previous_least_ = window_least_;
    window_start_ = now;
    window_least_ = 0xFF;
  }
  if (f <= 128) {
    Push(raw_loss_history_, f);
    Push(smoothed_loss_history_, smoothed_loss_);
  } else {
    // A fraction above 128 is not let in at full size: 128 is stored as raw, and the smoothed loss
    // becomes the midpoint of its last entry and 76, so 20 becomes 48. This replaces the value
    // UpdateBitrate has just computed.
    const uint8_t s = static_cast<uint8_t>((smoothed_loss_history_[0] + 76) / 2);
    Push(raw_loss_history_, static_cast<uint8_t>(128));
    Push(smoothed_loss_history_, s);
    smoothed_loss_ = s;
  }
  loss_entries_ = std::min(loss_entries_ + 1, kHistory);
}

// Divides by 5 even before five entries exist, so the initial zeros pull early averages down.
uint8_t BandwidthManagement::GetAvgLossrate255() const {
  uint32_t sum = 0;
  for (int i = 0; i < 5; ++i) sum += smoothed_loss_history_[i];
  return static_cast<uint8_t>(sum / 5);
}

uint8_t BandwidthManagement::GetMinLossrate255() const {
  if (previous_least_ != 0xFF) return previous_least_;
  BWM_LOG(kLevelDebug, "#BWE# set constant lossrate to %d according to least lostrate in %d second", constant_loss_,
          10);
  return constant_loss_;
}

int32_t BandwidthManagement::UpdateBitrate(uint32_t* bitrate, uint8_t* fraction_lost, uint16_t* delay_level,
                                           ExtendedReportSummary* extended, bool* decided) {
  const uint64_t now = Now();
  *decided = false;
  if (!estimation_enabled) {
    *bitrate = current_;
    return -1;
  }
  // changed_once_ lets the first decision through whatever the clock says. Changes made by
  // InputJitterReport restart the interval too.
  if (changed_once_ && now - last_change_ < kMinChangeIntervalMs) {
    *bitrate = current_;
    return -2;
  }
  uint32_t packets = report_seq_ - decision_seq_;
  // Sequence numbers are 16-bit: from 65530 to 10 the difference becomes 16 after the correction.
  if (report_seq_ < 0x7FFF && decision_seq_ > 0x7FFF) packets += 65536;
  packets &= 0xFFFF;
  const int64_t lost = int64_t{report_lost_} - decision_lost_;
  // The first call waits once if it has 1 to 49 packets. The decision base is not moved, so these
  // packets count in the next call.
  if (first_call_) {
    first_call_ = false;
    if (packets >= 1 && packets <= 49) {
      waiting_ = true;
      return 0;
    }
  }
  uint32_t f;
  // The first decision uses the peer's last fraction, since decision_seq_ is still 0 and the
  // packet difference is no real interval. Later ones compute their own: 5 lost of 100 gives 12.75
  // + 0.5, cut to 13. With fewer than 10 packets the smoothed loss is reused. A negative loss
  // difference counts as 0.
  if (packets >= 10 && decided_) {
    f = static_cast<uint32_t>(std::clamp<double>(std::max<int64_t>(lost, 0) * 255.0 / packets + 0.5, 0, 255));
  } else if (decided_) {
    f = smoothed_loss_;
  } else {
    f = last_fraction_;
  }
  total_packets_ += packets;
  total_lost_ += static_cast<uint32_t>(std::max<int64_t>(lost, 0));
  smoothed_loss_ = static_cast<uint8_t>(f * 0.2 + smoothed_loss_ * 0.8);
  waiting_ = false;
  // Needs smoothed_loss_ already updated and decided_ still as the previous call left it. It also
  // has to come before *fraction_lost is chosen: above 128, entry 1 is then the fraction of the
  // previous decision.
  UpdateLossHistory(static_cast<uint8_t>(f));
  decided_ = true;
  decision_seq_ = report_seq_;
  decision_lost_ = report_lost_;
  *fraction_lost = static_cast<uint8_t>(f > 128 ? raw_loss_history_[1] : f);
  *delay_level = smoothed_delay_level_;
  if (ext_reports_ != 0) {
    extended->mean_a = static_cast<uint16_t>(std::min<uint32_t>(ext_sum_a_ / ext_reports_, 0xFFFF));
    extended->mean_e = static_cast<uint16_t>(std::min<uint32_t>(ext_sum_e_ / ext_reports_, 0xFFFF));
  } else {
    extended->mean_a = extended->mean_e = 0;
  }
  extended->max_b = ext_max_b_;
  extended->max_c = ext_max_c_;
  extended->max_d = ext_max_d_;
  uint32_t b = ShapeSimple(now);
  LimitBitrateChange(&b);
  b = std::clamp(b, min_, max_);
  // Has to come before current_ is overwritten, because the rise or fall is judged against the old
  // rate.
  RecordBitrateChange(now, b);
  current_ = b;
  last_change_ = now;
  changed_once_ = true;
  *bitrate = b;
  *decided = true;
  return 0;
}

uint32_t BandwidthManagement::ShapeSimple(uint64_t now) {
  uint32_t b = UpdateBitrateByRTCPLossAndRtt(now);
  report_count_ = 0;
  // UpdateBitrate has already copied these into the summary, so the next decision starts with
  // fresh sums and maxima.
  ext_sum_a_ = ext_sum_e_ = ext_reports_ = 0;
  ext_max_b_ = ext_max_c_ = ext_max_d_ = 0;
  if (b != current_)
    BWM_LOG(kLevelInfo, "#BWE# change bitrate from %u to %u caused by old bandwidth estimate method!!", current_, b);
  const uint32_t before = b;
  UpdateBwCeiling(&b, now);
  if (b != before)
    BWM_LOG(kLevelInfo, "#BWE# change bitrate from %u to %u caused by ceiling %u!!", before, b, ceiling_);
  int end = 0;
  if (quick_active_ && IsRapidDecrease(&end)) {
    quick_active_ = false;
    BWM_LOG(kLevelInfo, "#BWE# stop quick upward estimate in %s net", "WIFI");
  }
  UpdateBitrateByJitter(&b);
  // The jitter rule above has used these reports; clearing them keeps the next decision from
  // acting on them again.
  ResetJitterHistory();
  // Limits a normal rise to 30000 per decision. Only the quick step below may go beyond it.
  b = std::min<uint32_t>(b, current_ + 30000);
  if (quick_active_) {
    if (!quick_started_) {
      quick_started_ = true;
      quick_start_ = now;
    }
    // Quick mode keeps the normal limit for 3 seconds. Then a wanted rise is widened to at least
    // quick_step_, and the following decision only clears double_check_, so big steps never come
    // twice running.
    if (now - quick_start_ < 3000) {
      BWM_LOG(kLevelDebug, "#BWE# check net qualit in first phase of %d seconds", 3);
    } else if (!double_check_) {
      if (b > current_) {
        b = std::max(b, current_ + quick_step_);
        double_check_ = true;
      }
    } else {
      double_check_ = false;
      BWM_LOG(kLevelDebug, "#BWE# need to double check quick upward! newbitrate %u last bitrate %u", b, current_);
    }
  }
  return b;
}

uint32_t BandwidthManagement::UpdateBitrateByRTCPLossAndRtt(uint64_t now) {
  const double s0 = smoothed_delay_history_[0], s1 = smoothed_delay_history_[1], s3 = smoothed_delay_history_[3];
  // The fixed -20 lies below every delay threshold, so with extended reports the loss trend alone
  // selects the branch.
  const double delay_factor = extended_seen ? -20.0 : (s1 - s3) * 0.8 + (s0 - s1);
  const double q0 = smoothed_loss_history_[0], q1 = smoothed_loss_history_[1], q2 = smoothed_loss_history_[2];
  // Measures the trend, not the level: the newest change plus 0.8 of the one before. Smoothed
  // losses of 10, 20 and then 30 give 10 + 8 = 18, which is above 15, so 200000 would fall by
  // 40000.
  const double loss_factor = (q1 - q2) * 0.8 + (q0 - q1);
  const uint8_t avg = GetAvgLossrate255();
  BWM_LOG(kLevelDebug, "#BWE# extend %d factorRTT %2.3f factorLoss %2.3f leastLoss %d(%d) _consttLoss %d _avgLoss %d",
          extended_seen ? 1 : 0, delay_factor, loss_factor, window_least_, previous_least_, constant_loss_, avg);
  // The first three runs set the path's normal loss to the mean of the entries so far;
  // UpdateLossHistory has already pushed one, so n is at least 1.
  if (early_runs_ < 3) {
    ++early_runs_;
    uint32_t sum = 0;
    const int n = std::min<int>(early_runs_, loss_entries_ ? loss_entries_ : 1);
    for (int i = 0; i < n; ++i) sum += smoothed_loss_history_[i];
    constant_loss_ = static_cast<uint8_t>(sum / static_cast<uint32_t>(n));
  }
  enum Kind { kIncrease, kHold, kDecrease, kKeep } kind;
  int64_t change = 0;
  const int64_t c = current_;
  if (loss_factor > 15 || delay_factor > 150) {
    change = -std::min<int64_t>(c * 20 / 100, 50000);
    decrease_count_ += 2;
    kind = kDecrease;
  } else if (loss_factor > 12 || delay_factor > 100) {
    change = -std::min<int64_t>(c * 10 / 100, 30000);
    decrease_count_ += 1;
    kind = kDecrease;
  } else if (loss_factor > 8 || delay_factor > 50) {
    change = -std::min<int64_t>(c * 5 / 100, 15000);
    decrease_count_ += 1;
    kind = kDecrease;
  } else if (loss_factor > 4 || delay_factor > 20) {
    decrease_count_ = 0;
    kind = kHold;
  } else {
    // The loss the path always has: rise only while the loss stays near it.
    const uint64_t t = improve_count_ <= 1 ? 5000 : 10000;
    if (smoothed_loss_ > constant_loss_ + 8) {
      kind = kKeep;
      // Loss that stays more than 8 above normal blocks rises through waits of 5, 5 and 10
      // seconds. Then the current average becomes the new normal, so a path with lasting loss can
      // rise again.
      if (now - improve_time_ >= t) {
        if (improve_count_ < 2) {
          ++improve_count_;
          improve_time_ = now;
        } else if (improve_count_ == 2) {
          improve_count_ = 0;
          improve_time_ = now;
          constant_loss_ = GetAvgLossrate255();
        } else {
          BWM_LOG(kLevelWarning, "#improve#check time %d can not exceed %d", improve_count_, 2);
          improve_count_ = 0;
        }
      }
    } else if (now - improve_time_ < t) {
      kind = kKeep;
    } else if (GetAvgLossrate255() > constant_loss_ + 8) {
      kind = kHold;
    } else {
      improve_count_ = 0;
      improve_time_ = now;
      decrease_count_ = 0;
      // Five percent, but between 10000 and 30000: 100000 rises by 10000, 400000 by 20000 and
      // 1000000 by 30000.
      change = std::clamp<int64_t>(c * 5 / 100, 10000, 30000);
      ++increase_count_;
      constant_loss_ = std::min(GetMinLossrate255(), GetAvgLossrate255());
      kind = kIncrease;
    }
  }
  if (kind == kDecrease || kind == kHold) increase_count_ = 0;
  int64_t b = c;
  // Direction changes pass through the held state. A fall requested in state 0 only moves to 1
  // with the rate unchanged; a second request is applied from there without IsDecreaseAllowed, and
  // further ones in state 2 have to pass it. A rise requested in state 2 likewise waits one
  // decision.
  switch (loss_state_) {
    case 0:  // increased
      if (kind == kIncrease) {
        if (IsIncreaseAllowed(now)) {
          b = c + change;
          last_increase_ = now;
        }
      } else {
        loss_state_ = 1;
      }
      break;
    case 1:  // held
      if (kind == kIncrease && IsIncreaseAllowed(now)) {
        b = c + change;
        loss_state_ = 0;
        last_increase_ = now;
      } else if (kind == kDecrease) {
        b = c + change;
        loss_state_ = 2;
        last_decrease_ = now;
      }
      break;
    default:  // decreased
      if (kind == kDecrease) {
        if (IsDecreaseAllowed(now)) {
          b = c + change;
          last_decrease_ = now;
        }
      } else {
        loss_state_ = 1;
      }
      break;
  }
  if (kind == kHold || kind == kKeep) {
    b = c;
    loss_state_ = 1;
  }
  const uint32_t r = remote_avg_received_;
  // What the peer really receives limits how low the loss rule goes: 500000 received keeps the
  // result at 450000 or more, even if that is above the current rate. Without feedback the floor
  // is 32000.
  const int64_t floor = r <= 32000 ? 32000 : r <= 100000 ? int64_t{r} - 10000 : int64_t{r} * 9 / 10;
  b = std::max(b, floor);
  BWM_LOG(kLevelDebug,
          "#BWE# factorRTT %2.3f factorLoss %2.3f decrease %d increase %d change %lld bitrate %u -> %lld state %d",
          delay_factor, loss_factor, decrease_count_, increase_count_, static_cast<long long>(change), current_,
          static_cast<long long>(b), loss_state_);
  return static_cast<uint32_t>(std::clamp<int64_t>(b, 0, UINT32_MAX));
}

// Needs a second since the last rise and a sender that uses its rate. Outside quick mode, the
// newest rate must also be within 50000 of each of the four before it.
bool BandwidthManagement::IsIncreaseAllowed(uint64_t now) const {
  if (now - last_increase_ < 1000 || !IsSendBitrateFollowEstimate()) return false;
  if (quick_active_) return true;
  for (int i = 1; i <= 4; ++i)
    if (bitrate_history_[0] > uint64_t{bitrate_history_[i]} + 50000) return false;
  return true;
}

bool BandwidthManagement::IsDecreaseAllowed(uint64_t now) const {
  if (now - last_decrease_ < 300) return false;
  auto check = [&](int span, uint32_t limit) {
    // Walks back through the current fall and stops where an older rate is below its successor.
    // With 400000, 430000, 460000 (newest first), the third exceeds 400000 + 50000, so another cut
    // is refused.
    for (int i = 1; i <= span && i < kHistory; ++i) {
      if (bitrate_history_[i] > uint64_t{bitrate_history_[0]} + limit) return false;
      if (bitrate_history_[i] < bitrate_history_[i - 1]) break;
    }
    return true;
  };
  return check(4, 50000) && check(9, 70000);
}

void BandwidthManagement::LimitBitrateChange(uint32_t* b) const {
  // Adds the proposed change to that of the last four entries. An earlier rise of 60000 plus 30000
  // makes 90000, above 80000, so the rate is held. Capping the sum at exactly 80000 in quick mode
  // disables the upper test.
  int64_t s = int64_t{bitrate_history_[0]} - bitrate_history_[4] + (int64_t{*b} - current_);
  if (quick_active_) s = std::min<int64_t>(s, 80000);
  if (!IsSendBitrateFollowEstimate()) {
    *b = std::min(*b, current_);
  } else if (s > 80000 || s < -200000) {
    *b = current_;
  }
}

void BandwidthManagement::RecordBitrateChange(uint64_t, uint32_t bitrate) {
  Push(bitrate_history_, bitrate);
  Push(state_history_, bitrate > current_ ? 1 : bitrate < current_ ? 3 : 2);
}

// Leaves check_next_ and last_avg_jitter_ alone, as UpdateBitrateByJitter compares them across
// decisions.
void BandwidthManagement::ResetJitterHistory() {
  jitter_count_ = 0;
  std::fill(std::begin(jitter_a_), std::end(jitter_a_), 0);
  std::fill(std::begin(jitter_avg_), std::end(jitter_avg_), 0);
  std::fill(std::begin(jitter_c_), std::end(jitter_c_), 0);
  std::fill(std::begin(jitter_d_), std::end(jitter_d_), 0);
}

int32_t BandwidthManagement::InputJitterReport(uint8_t a, uint16_t average, uint16_t c, uint16_t d, uint32_t* bitrate) {
  *bitrate = 0;
  const uint64_t now = Now();
  if (jitter_count_ > 10 || (have_jitter_time_ && now - last_jitter_time_ < 300)) return -1;
  ++jitter_count_;
  last_jitter_time_ = now;
  have_jitter_time_ = true;
  Push(jitter_a_, a);
  Push(jitter_avg_, average);
  Push(jitter_c_, c);
  Push(jitter_d_, d);
  // Unarmed, reports are only stored for the next decision. Armed, a report can change the rate at
  // once; the flag is cleared only when it does, so an unchanged rate leaves it armed.
  if (!jitter_check_armed) return 0;
  uint32_t n = current_;
  if (now - last_change_ > 500) UpdateBitrateByJitter(&n);
  if (n == current_) return 0;
  ResetJitterHistory();
  RecordBitrateChange(now, n);
  current_ = n;
  last_change_ = now;
  changed_once_ = true;
  jitter_check_armed = 0;
  *bitrate = n;
  return 0;
}

void BandwidthManagement::UpdateBitrateByJitter(uint32_t* b) {
  if (jitter_count_ == 0) {
    check_next_ = false;
    last_avg_jitter_ = 0xFFFF;
    BWM_LOG(kLevelDebug, "#RTP extention# no rtp extion informaion!!");
    return;
  }
  const uint16_t j = jitter_avg_[0];
  const float c = static_cast<float>(current_);
  uint32_t x;
  // Smaller values cut deeper: 55 turns a current rate of 500000 into 450000, while 100 or more
  // leaves the candidate alone. The result can only lower *b.
  if (j < 40) {
    x = static_cast<uint32_t>(c * 0.8f + 0.5f);
  } else if (j < 60) {
    x = static_cast<uint32_t>(c * 0.9f + 0.5f);
  } else if (j < 80) {
    x = static_cast<uint32_t>(c * 0.95f + 0.5f);
  } else if (j < 100) {
    x = current_;
  } else {
    x = *b;
  }
  // Every second run in a row checks the effect of the last change. If that was a fall and the
  // value has not dropped further, the cut is cancelled and *b is only held to the current rate,
  // except in quick mode.
  if (!check_next_) {
    check_next_ = true;
  } else {
    if (state_history_[0] == 3 && j < last_avg_jitter_) {
      BWM_LOG(kLevelDebug, "#RTP extention# last jitter result %u new received jitter result %u", last_avg_jitter_, j);
    } else if (state_history_[0] == 3 && !quick_active_) {
      x = current_;
    }
    check_next_ = false;
  }
  last_avg_jitter_ = j;
  *b = std::min(*b, x);
  BWM_LOG(kLevelDebug, "#RTP extention# jitter %u current %u candidate %u bitrate %u", j, current_, x, *b);
}

// The candidate rate selects the tier, with 600000 already in the middle one. max_down_ is used at
// the end of UpdateBwCeiling and quick_step_ later in ShapeSimple, so this has to run first.
void BandwidthManagement::changeBandwidthAdjustingStep(uint32_t b, uint32_t* exceed) {
  if (b < 600000) {
    *exceed = 20000;
    max_down_ = 30000;
    quick_step_ = 60000;
  } else if (b < 1200000) {
    *exceed = 50000;
    max_down_ = 60000;
    quick_step_ = 90000;
  } else {
    *exceed = 80000;
    max_down_ = 90000;
    quick_step_ = 120000;
  }
  BWM_LOG(kLevelDebug, "#RTP# ExceedBitrate %u _MaxDownBitrate %u _QuickUpwardBandwidth %u", *exceed, max_down_,
          quick_step_);
}

bool BandwidthManagement::IsSendBitrateFollowEstimate() const {
  // Rates that are not being used prove nothing about the path, so the callers refuse rises: at
  // 300000 granted, the average sent must be at least 200000.
  if (1.5 * avg_sent_ < current_) {
    BWM_LOG(kLevelDebug, "#BWE# sendbitrate do not follow estimate bitrate!!sendbitrate %u estimated %u ratio %u ",
            avg_sent_, current_, current_ ? avg_sent_ * 100 / current_ : 0);
    return false;
  }
  return true;
}

bool BandwidthManagement::RapidDecrease(const int32_t* states, int* end) {
  int score = 0, i = 0;
  while (i < 7) {
    const int32_t s = states[i];
    if (s == 1) {
      score = 0;
      break;
    }
    // A fall scores 1, or 2 right next to another, and more than 2 is needed: 3, 3 passes with end
    // 2, and 3, 2, 3, 2, 3 with end 5. A rise before that voids the pattern.
    if (s == 3) score += (i > 0 && states[i - 1] == 3) ? 2 : 1;
    ++i;
    if (score > 2) break;
  }
  *end = i;
  return score > 2;
}

bool BandwidthManagement::RapidIncrease(const int32_t* states, int start, int* end) {
  *end = start;
  // The 15 entries have to fit in the history, so start can be 45 at most.
  if (start < 0 || start + 15 > kHistory) return false;
  int score = 0, i = start;
  while (i < start + 15) {
    const int32_t s = states[i];
    if (s == 3) {
      score = 0;
      break;
    }
    if (s == 1) score += (i > start && states[i - 1] == 1) ? 2 : 1;
    ++i;
    if (score > 2) break;
  }
  *end = i;
  return score > 2;
}

bool BandwidthManagement::IsRapidDecrease(int* end) const {
  const bool rapid = RapidDecrease(state_history_, end);
  BWM_LOG(kLevelDebug, "#BWE# startindex %u endindex %u rapidDec %d", 0u, static_cast<unsigned>(*end), rapid ? 1 : 0);
  return rapid;
}

bool BandwidthManagement::IsRapidIncrease(int start, int* end) const {
  if (start + 15 > kHistory) {
    BWM_LOG(kLevelDebug, "#BWE# exceed range!index %u range %u max %u", static_cast<unsigned>(start), 15u, 60u);
    *end = start;
    return false;
  }
  const bool rapid = RapidIncrease(state_history_, start, end);
  BWM_LOG(kLevelDebug, "#BWE# startindex %u endindex %u israpidIncrease %d", static_cast<unsigned>(start),
          static_cast<unsigned>(*end), rapid ? 1 : 0);
  return rapid;
}

void BandwidthManagement::UpdateBwCeiling(uint32_t* b, uint64_t now) {
  uint32_t exceed = 0;
  changeBandwidthAdjustingStep(*b, &exceed);
  const uint32_t r = remote_avg_received_, a = avg_sent_, c = current_;
  // A sender below its rate tells nothing about capacity, so a running attempt and stop are
  // dropped while the learned ceiling stays.
  if (!IsSendBitrateFollowEstimate()) {
    BWM_LOG(kLevelDebug, "#BWE# send bitrate do not follow!do not limit ceiling bitrate!now ceiling %u", ceiling_);
    attempt_active_ = false;
    attempts_ = 0;
    attempt_bitrate_ = 0;
    toggle_ = 0;
    stop_active_ = false;
    stop_limit_ = kStopIdleLimit;
    return;
  }
  if (r == 0) {
    BWM_LOG(kLevelDebug, "#BWE# no feedback received bitrate!no need to limit ceiling bitrate");
    return;
  }
  // Share of packets that survives the path's normal loss; its inverse converts a received rate to
  // the matching sent rate. A constant loss of 64 gives 0.75, so 300000 received stands for about
  // 400000 sent. Shares above 0.97 or below 0.5 count as no loss.
  float l = (256.0f - constant_loss_) / 256.0f;
  if (l < 0.5f || l > 0.97f) l = 1.0f;
  const float k = 1.0f / l;
  const uint32_t rk = static_cast<uint32_t>(static_cast<float>(r) * k);
  int end = 0, end2 = 0;
  if (IsRapidDecrease(&end) && IsRapidIncrease(end, &end2)) {
    // A fast rise followed by a fast fall shows where the path's capacity lies.
    const float al = static_cast<float>(a) * l;
    if (al > static_cast<float>(r + exceed) || al > 1.05f * static_cast<float>(r)) {
      BWM_LOG(kLevelInfo, "#BWE# change ceiling from %u to %u --- send %u recv %u diff %d ratio %d", ceiling_, rk, a, r,
              static_cast<int>(a) - static_cast<int>(r), r ? static_cast<int>(uint64_t{a} * 100 / r) : 0);
      ceiling_ = rk;
    }
    const uint32_t e = rk, p = last_capacity_;
    if (p != 0) {
      const uint32_t hi = std::max(e, p), lo = std::min(e, p);
      // Two capacity readings within exceed or 10 percent of each other confirm the limit and hold
      // the rate to 90 percent of the higher one. At or below 350000 this lasts 30 seconds; above,
      // the count grows to 3, or 90 seconds.
      if (hi - lo < exceed || hi < 1.1 * lo) {
        stop_active_ = true;
        stop_limit_ = hi;
        stop_start_ = now;
        stop_count_ = stop_limit_ <= 350000 ? 1 : std::min<uint32_t>(stop_count_ + 1, 3);
      }
      BWM_LOG(kLevelInfo,
              "#BWE# get wifi bandwidth limit %u last remote receive %u this %u stopflag %d StopUpwardTimeInternal %u",
              stop_limit_, p, e, stop_active_ ? 1 : 0, stop_count_ * 30000);
    }
    last_capacity_ = e;
  }
  if (stop_active_) {
    if (now - stop_start_ < uint64_t{stop_count_} * 30000) {
      const uint32_t before = *b;
      *b = std::min<uint32_t>(*b, static_cast<uint32_t>(uint64_t{stop_limit_} * 9 / 10));
      BWM_LOG(kLevelDebug, "#BWE# stop upward bandwidth estimate!!!change bwe from %u to %u _StopUpwardTimeInternal %u",
              before, *b, stop_count_ * 30000);
    } else {
      stop_active_ = false;
      stop_limit_ = kStopIdleLimit;
    }
  }
  if (ceiling_ == 0 || *b <= ceiling_) {
    attempt_active_ = false;
    attempts_ = 0;
    attempt_bitrate_ = 0;
    toggle_ = 0;
  } else {
    if (!attempt_active_) attempt_bitrate_ = ceiling_;
    attempt_active_ = true;
    const uint32_t old = *b;
    // Above the ceiling the rate is probed in small steps: from 400000, a rise beyond 412000 falls
    // back to 400000. The toggle then lets only every second attempt exceed the current rate.
    if (*b > c && *b > 1.03 * attempt_bitrate_) *b = attempt_bitrate_;
    if (toggle_ == 1) {
      toggle_ = 0;
    } else {
      *b = std::min(*b, c);
      ++toggle_;
    }
    ++attempts_;
    attempt_bitrate_ = *b;
    BWM_LOG(kLevelDebug, "#BWE# set attemp times %u counter %d from old %u to bitrate %u", unsigned{attempts_}, toggle_,
            old, *b);
  }
  if (attempt_active_) {
    // Two sent samples well above the loss-adjusted received ones, near the ceiling, show a full
    // path, so the attempt ends at 90 percent of the ceiling. The branches below instead raise the
    // ceiling after enough attempts with higher received rates.
    const bool over = sent_history_[0] > 1.1 * k * received_history_[0] &&
                      sent_history_[1] > 1.1 * k * received_history_[1] &&
                      0.9 * ceiling_ < static_cast<double>(k) * received_history_[0];
    int e0 = 0;
    if (over) {
      attempt_active_ = false;
      *b = static_cast<uint32_t>(uint64_t{ceiling_} * 9 / 10);
    } else if (attempts_ > 15 && 1.2 * ceiling_ < rk) {
      BWM_LOG(kLevelInfo, "#BWE# up estimate times %u exceed %u,change ceiling bitrate %u to %u", unsigned{attempts_},
              15u, ceiling_, rk);
      attempt_active_ = false;
      ceiling_ = rk;
    } else if (IsRapidIncrease(0, &e0) && attempts_ > 10 && 1.1 * ceiling_ < rk) {
      BWM_LOG(kLevelInfo, "#BWE# upward start quick upward!!change ceiling from %u to %u", ceiling_, kStopIdleLimit);
      quick_active_ = true;
      attempt_active_ = false;
      ceiling_ = kStopIdleLimit;
    }
  }
  if (a > uint64_t{rk} + 50000 || a > 1.5 * k * r) {
    const uint32_t nb = static_cast<uint32_t>(uint64_t{r} * 9 / 10);
    BWM_LOG(kLevelInfo, "#BWE# send bitrate %u exceed recv bitrate %u ratio %d value %d change newbitrate to %u", a, r,
            r ? static_cast<int>(uint64_t{a} * 100 / r) : 0, static_cast<int>(a) - static_cast<int>(r), nb);
    *b = nb;
  }
  ceiling_ = std::max(ceiling_, kCeilingFloor);
  // Comes last so that it bounds the cuts above to max_down_ per decision; the jitter rule runs
  // later and can still go lower. The condition keeps the unsigned subtraction from wrapping.
  if (c > max_down_) *b = std::max(*b, c - max_down_);
}

}  // namespace ovx_v_netate

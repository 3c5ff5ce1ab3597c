/*
 * Decides how much forward error correction a stream gets and gathers its media packets into the
 * groups that are protected together. UpdateNetworkStatus turns loss and round trip into redRate_,
 * CalcFecInfo splits a frame into packets and groups at that rate, and InputPacket collects
 * packets until a group is full and hands it to InputFrame. CalcFecInfo must run before the
 * packets of its frame, because it sets pktNum_, fecNum_ and remaining_, which InputPacket counts
 * against; with a packet source of 1 the marker bit ends groups instead. The two FEC types differ
 * in how the rate and the plan are computed. The decoder side here holds only settings and helpers
 * for headers and stubs.
 */
#include "krtp/fec/fec_base.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "krtp/fec/rers.h"
#include "krtp/fec/sec3.h"
#include "rtp_common/ceil_div.h"

namespace krtp {
namespace {

using ovx_rtp::CeilDiv;
constexpr uint32_t RoundUpEven(uint32_t v) { return (v + 1) & ~1u; }

// Transmissions that fit in 200 ms at this round trip.
uint32_t TransmissionsIn200Ms(uint32_t rtt) { return static_cast<uint32_t>(200 / (rtt + 60)) % 256; }

// FEC packets per block size (rows) and adjusted-loss bin (columns); 0 is a combination not offered.
constexpr float kRersLossBins[] = {0.02f, 0.05f, 0.075f, 0.1f, 0.125f, 0.15f, 0.175f, 0.2f, 0.225f, 0.25f, 0.3f, 0.35f};
// The sizes index the rows of the table below. An adjusted loss of 0.08 passes three bounds and
// lands in column 3, where a block of 8 takes 4 FEC packets and a block of 16 takes 5.
constexpr uint32_t kRersBlockSizes[] = {2, 5, 8, 12, 16, 20, 24};
constexpr uint8_t kRersFecPackets[7][12] = {
    {1, 1, 1, 2, 2, 2, 3, 0, 0, 0, 0, 0},       {2, 2, 2, 3, 3, 4, 4, 4, 5, 5, 0, 0},
    {2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 8, 0},       {2, 3, 4, 5, 5, 6, 7, 7, 8, 9, 11, 0},
    {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 0},    {3, 4, 5, 7, 7, 8, 9, 11, 11, 13, 16, 20},
    {3, 4, 5, 7, 8, 9, 10, 12, 13, 15, 19, 22},
};

struct RsRateStep {
  float maxLoss;  // residual loss after retransmission, inclusive
  uint32_t redRate;
};
// Must stay in ascending order, because the first step that covers the residual loss wins. A
// residual above the last step keeps the default rate of 100.
constexpr RsRateStep kRsRateSteps[] = {{0.015f, 10}, {0.02f, 20}, {0.05f, 30}, {0.08f, 40}, {0.1f, 50}, {0.15f, 66}};

bool IsParameterSet(const NalInfo& nal) {
  return nal.nalType == kNalVps || nal.nalType == kNalSps || nal.nalType == kNalPps;
}
bool IsSkipped(const NalInfo& nal) { return nal.unitType == 6 || nal.unitType == 9; }

}  // namespace

std::unique_ptr<FecEncBase> FecEncBase::Create(int32_t fecType, uint32_t streamSlot, LogContext context,
                                               const Clock& clock) {
  KRTP_LOG_CTX(kLogInfo, context, "enter type %d, stream %d", fecType, static_cast<int>(streamSlot));
  if (fecType == kKrtpFecSec3) return std::make_unique<FecEncSec3>(streamSlot, context, clock);
  if (fecType == kKrtpFecRers) return std::make_unique<FecEncRers>(streamSlot, context, clock);
  return nullptr;
}

FecEncBase::FecEncBase(uint32_t fecType, uint32_t streamSlot, LogContext context, const Clock& clock)
    : streamSlot_(streamSlot), context_(context), clock_(clock), fecType_(fecType) {}

FecEncBase::~FecEncBase() { KRTP_LOG_CTX(kLogInfo, context_, "enter"); }

void FecEncBase::SetCodecType(uint32_t codecType) {
  KRTP_LOG_CTX(kLogInfo, context_, "codecType %d", static_cast<int>(codecType));
  // The open group is closed before codecType_ changes, so that packets of two codecs never share
  // a group.
  if (codecType != codecType_) EndGroup();
  codecType_ = codecType;
}

void FecEncBase::EndGroup() {
  if (!packets_.empty()) {
    KRTP_LOG_CTX(kLogInfo, context_, "group of %u packets ended early", static_cast<unsigned>(packets_.size()));
    CloseGroup(3, 0);
  }
  restartWindow_ = true;
}

void FecEncBase::SetFecType(uint32_t fecType, uint32_t enableArq) {
  KRTP_LOG_CTX(kLogInfo, context_, "fecType %d, enableArq %d", static_cast<int>(fecType), static_cast<int>(enableArq));
  fecType_ = fecType;
  enableArq_ = enableArq;
}

void FecEncBase::SetFecInfo(uint32_t redRate, bool isInit, uint32_t enableMulti, uint32_t protectRef) {
  KRTP_LOG_CTX(kLogInfo, context_, "redRate %u, isInit %d, enableMutil %d, protectRef %d", redRate, isInit,
               static_cast<int>(enableMulti), static_cast<int>(protectRef));
  const uint64_t now = NowMs(clock_);
  redRate_ = std::min(redRate, 100u);
  // The configured rate also becomes the held one, so a lower estimate within the next six seconds
  // does not take effect on redRate_. The calculated rate is reseeded only on init.
  heldRate_ = redRate_;
  heldRateTimeMs_ = now;
  if (isInit) {
    calRedRate_ = redRate_;
    heldCalRate_ = redRate_;
    heldCalRateTimeMs_ = now;
  }
  // Grouping over several frames is forced off for RERS. The check reads fecType_, so a change of
  // type has to be made before this call.
  enableMulti_ = fecType_ == kKrtpFecRers ? 0 : enableMulti;
  protectRef_ = protectRef;
}

void FecEncBase::SetMaxDivideLength(uint32_t bytes) {
  KRTP_LOG_CTX(kLogInfo, context_, "maxDivideLen: %u", bytes);
  if (bytes != 0) maxDivideLen_ = bytes;
}

void FecEncBase::SetPacketSource(uint32_t source) {
  KRTP_LOG_CTX(kLogInfo, context_, "packetSource %d", static_cast<int>(source));
  packetSource_ = source;
}

void FecEncBase::UpdateNetworkStatus(const FecNetworkStatus& status, uint32_t* redRate) {
  // A sliding mean and deviation of the last ten loss reports; the estimate leans to the pessimistic side.
  lossCount_ = static_cast<uint16_t>(std::min<int>(lossCount_ + 1, 10));
  const int n = lossCount_;
  float* h = lossHistory_;
  // The previous mean is read out first because h[n] is this same slot once ten reports are in,
  // and the loop below adds to it.
  const float m0 = h[10];
  float sum = 0;
  for (int i = 0; i <= n - 2; ++i) {
    sum += (h[i] - m0) * (h[i] - m0);
    h[i] = h[i + 1];
    h[n] += h[i + 1];
  }
  h[n - 1] = static_cast<float>(status.lossRate);
  h[n] = (static_cast<float>(status.lossRate) + h[n]) / static_cast<float>(n);
  h[10] = h[n];
  const float lossEst = std::sqrt(sum / static_cast<float>(n)) + h[10];
  networkStatus_ = status;
  if (fecType_ == kKrtpFecSec3) CalcRsRedRate(status.rtt, static_cast<uint32_t>(lossEst));
  if (fecType_ == kKrtpFecRers) CalcRersRedRate(lossEst, status.rtt, static_cast<uint16_t>(status.bitrate));
  SmoothRedRate(status.rtt, status.nowMs);
  rtt_ = status.rtt;
  *redRate = redRate_;
}

void FecEncBase::CalcRsRedRate(uint32_t rtt, uint32_t lossPct) {
  // Without ARQ the configured rate stays in force, since the formula below assumes that lost
  // packets are sent again.
  if (enableArq_ != 1) return;
  const float p = static_cast<float>(lossPct) / 100.0f;
  // The residual loss is the chance that the first sending and the retransmissions all fail. At 20
  // percent loss and a round trip of 140 ms one retransmission fits, so 0.2 squared is 0.04 and
  // the rate becomes 30.
  const uint32_t e = TransmissionsIn200Ms(rtt) + 1;
  const float r = e == 2 ? p * p : static_cast<float>(std::pow(static_cast<double>(p), static_cast<double>(e)));
  uint32_t rate = 100;
  if (r < 0.01f) {
    if (rtt > 300 && lossPct >= 10) {
      rate = 20;
    } else if (rtt > 200 && lossPct >= 5) {
      rate = 15;
    } else if (rtt > 100 && lossPct > 0) {
      rate = 10;
    } else {
      rate = 0;
    }
  } else {
    for (const RsRateStep& step : kRsRateSteps) {
      if (r <= step.maxLoss) {
        rate = step.redRate;
        break;
      }
    }
  }
  redRate_ = rate;
  KRTP_LOG_CTX(kLogDebug, context_, "CalcRsRedRate::final m_redRate:%u, rtt:%u, adjLost:%.2f", redRate_, rtt,
               static_cast<double>(r));
}

void FecEncBase::CalcRersRedRate(float lossEst, uint32_t rtt, uint16_t bitrate) {
  float p = std::min(lossEst / 100.0f, 0.7f);
  if (p == 0.0f) {
    redRate_ = 0;
    adjLoss_ = 0;
    return;
  }
  const uint32_t n = TransmissionsIn200Ms(rtt);
  float adj;
  if (p < 0.25f) {
    adj = n + 1 == 2 ? p * p : static_cast<float>(std::pow(static_cast<double>(p), static_cast<double>(n + 1)));
  } else {
    // From 25 percent loss on, retransmissions are credited with less: for a loss of 0.4 and n =
    // 2, q is 0.15, the sum is 0.15 + 0.0225, and 0.2275 remains as adjusted loss.
    const float q = (1 - p) * 0.25f;
    float sum = 0;
    float power = 1;
    for (uint32_t i = 0; i < n; ++i) {
      power *= q;
      sum += power;
    }
    adj = p - sum;
  }
  adjLoss_ = adj;
  if (adj >= 0.35f) {
    redRate_ = 100;
    pktNum_ = 24;
    pktLen_ = static_cast<uint32_t>(75 * (bitrate >> 1) / 100) % 65536 / 480;
  } else {
    int bin = 0;
    while (bin < 11 && adj >= kRersLossBins[bin]) ++bin;
    // The fallback length serves until CalcRersInfo has seen a first frame.
    const uint32_t length = avgFrameLength_ != 0 ? avgFrameLength_ : 12000;
    double best = -1;
    uint32_t bestK = kRersBlockSizes[0];
    uint32_t bestM = kRersFecPackets[0][0];
    for (int row = 0; row < 7; ++row) {
      const uint32_t m = kRersFecPackets[row][bin];
      if (m == 0) continue;
      const uint32_t k = kRersBlockSizes[row];
      const uint32_t perPacket = length / k;
      const double score = static_cast<double>(length) / ((perPacket + 70) * k + (perPacket + 90) * m);
      // The score is the share of payload in all bytes sent, headers and FEC included. At an
      // adjusted loss of 0.08 and a length of 12000, 16 packets of 750 with 5 FEC packets win with
      // 17320 bytes, which gives a rate of 31. On a tie the smaller block stays.
      if (score > best) {
        best = score;
        bestK = k;
        bestM = m;
      }
    }
    redRate_ = bestM * 100 / bestK;
    pktNum_ = bestK;
    pktLen_ = length / bestK;
  }
  KRTP_LOG_CTX(kLogDebug, context_, "uiPktNum %u, uiPktLen %u, redRate:%d, adjLos:%f", pktNum_, pktLen_,
               static_cast<int>(redRate_), static_cast<double>(adjLoss_));
}

void FecEncBase::SmoothRedRate(uint32_t rtt, uint64_t nowMs) {
  // A falling rate is held for six seconds, averaged for six more on long paths, then taken.
  const uint32_t rate = redRate_;
  // The same smoothing runs twice on separate held values, because SetFecInfo can reseed
  // redRate_'s without the calculated one's. A rise is taken at once. A fall from 40 to 20 still
  // gives 40 for six seconds, then 30 up to twelve seconds if the round trip is at least 100 ms,
  // and 20 after that.
  calRedRate_ = rate;
  if (heldCalRate_ > rate) {
    // nowMs must share its time base with the clock SetFecInfo reads: a value earlier than the
    // stored time wraps in this unsigned subtraction and ends the hold at once.
    const uint64_t d = nowMs - heldCalRateTimeMs_;
    if (d < 6000) {
      calRedRate_ = heldCalRate_;
    } else if (d < 12000) {
      if (rtt >= 100) calRedRate_ = (heldCalRate_ + rate) / 2;
    } else {
      heldCalRate_ = rate;
      heldCalRateTimeMs_ = nowMs;
    }
  } else {
    heldCalRate_ = rate;
    heldCalRateTimeMs_ = nowMs;
  }
  if (heldRate_ > rate) {
    const uint64_t d = nowMs - heldRateTimeMs_;
    if (d < 6000) {
      redRate_ = heldRate_;
    } else if (d < 12000) {
      if (rtt >= 100) redRate_ = (heldRate_ + rate) / 2;
    } else {
      heldRate_ = rate;
      heldRateTimeMs_ = nowMs;
    }
  } else {
    heldRate_ = rate;
    heldRateTimeMs_ = nowMs;
  }
  KRTP_LOG_CTX(kLogDebug, context_, "Smooth: rtt %u, final redRate %u, calRedRate %u", rtt, redRate_, calRedRate_);
}

int32_t FecEncBase::CalcFecInfo(const KrtpFrameInfo& frame, const std::vector<NalInfo>& nals, FecInfo& plan,
                                bool ltrf) {
  if (nals.empty()) {
    KRTP_LOG_CTX(kLogError, context_, "No nal");
    return -1;
  }
  // The per-unit count arrays of the planning methods have kMaxFrameNals entries and are indexed
  // by unit.
  if (nals.size() > kMaxFrameNals) {
    KRTP_LOG_CTX(kLogError, context_, "no expect nalInfoVec.size:%d ", static_cast<int>(nals.size()));
    return -1;
  }
  uint32_t total = 0;
  int32_t result = 0;
  if (fecType_ == kKrtpFecSec3) result = CalcRsInfo(frame, nals, plan, ltrf, &total);
  if (fecType_ == kKrtpFecRers) result = CalcRersInfo(frame, nals, plan, &total);
  if (result != 0) return result;
  plan.redRate = static_cast<uint16_t>(redRate_);
  remaining_ = total;
  pktNum_ = plan.pktNum;
  // The group gets an even number of FEC packets while the plan keeps the exact one: 3 in the plan
  // becomes 4 here.
  fecNum_ = RoundUpEven(plan.fecNum);
  return 0;
}

int32_t FecEncBase::CalcPktLen(const std::vector<NalInfo>& nals, uint32_t* maxPayload, uint32_t* counts,
                               uint32_t target, uint32_t* total, uint32_t* maxNal) {
  const uint32_t size = static_cast<uint32_t>(nals.size());
  for (uint32_t i = 0; i < size; ++i) {
    const NalInfo& nal = nals[i];
    if (IsParameterSet(nal)) {
      maxPayload[i] = nal.length;
      counts[i] = 1;
      *total += 1;
      *maxNal += 1;
    } else if (IsSkipped(nal)) {
      continue;
    } else {
      if (nal.length > nals[0].length) *maxNal = i;
      counts[i] = std::max(1u, CeilDiv(nal.length, maxDivideLen_));
      // The added byte covers the remainder of the division: 3000 bytes with a limit of 1200 make
      // 3 packets of up to 1001 bytes.
      maxPayload[i] = nal.length / counts[i] + 1;
      *total += counts[i];
    }
  }
  // More, smaller packets until the frame reaches the group size the code works best with.
  while (*total < target) {
    for (uint32_t i = 0; i < size; ++i) {
      if (!IsParameterSet(nals[i]) && !IsSkipped(nals[i]) && maxPayload[i] > maxPayload[0]) *maxNal = i;
    }
    // A frame of parameter sets alone moves maxNal past the last unit, so there is nothing to
    // split. Three such units with a target of 6 end here, and the caller gets no plan.
    if (*maxNal >= size || *maxNal >= kMaxFrameNals) {
      KRTP_LOG_CTX(kLogError, context_, "Error maxNal %d, nalInfoVec.size %d", static_cast<int>(*maxNal),
                   static_cast<int>(size));
      return -1;
    }
    // A unit cannot be cut finer than a byte a packet.
    if (counts[*maxNal] >= nals[*maxNal].length) break;
    counts[*maxNal] += 1;
    *total += 1;
    maxPayload[*maxNal] = nals[*maxNal].length / counts[*maxNal] + 1;
  }
  return 0;
}

int32_t FecEncBase::CalcRsInfo(const KrtpFrameInfo& frame, const std::vector<NalInfo>& nals, FecInfo& plan, bool ltrf,
                               uint32_t* total) {
  uint32_t rate = redRate_;
  // On long round trips frames of nri 2 or 3 get at least 25 percent. Only the local rate changes,
  // so redRate_ and the multi-frame plan, which reads it, are unaffected.
  if (rtt_ > 350 && redRate_ <= 25 && (frame.nri == 2 || frame.nri == 3)) rate = 25;
  uint32_t target = 1;
  if (rate != 0) {
    if (rate >= 100 && frame.height >= 270 && frame.length > 3000) {
      target = 12;
    } else if (rate >= 30 && frame.length > 1500) {
      target = 8;
    } else {
      target = 6;
    }
    if (ltrf) target /= 2;
  }
  uint32_t counts[kMaxFrameNals] = {};
  uint32_t maxNal = 0;
  if (CalcPktLen(nals, plan.maxPayload, counts, target, total, &maxNal) != 0) return -1;
  if (*total > 24 && *total % 24 != 0 && maxNal < nals.size()) {
    // Pad the largest unit's share so that the groups come out equal.
    const uint32_t r = *total % 12;
    // The total is brought up to the next multiple of 12: 30 packets become 36, which then form
    // two groups of 18 instead of two of 15. One already at such a multiple, like 36, gains a full
    // 12 and becomes 48.
    plan.maxPayload[maxNal] = CeilDiv(nals[maxNal].length, counts[maxNal] - r + 12);
    *total += 12 - r;
  }
  if (enableMulti_ == 0) {
    const uint32_t groups = CeilDiv(*total, 24);
    groupCount_ = static_cast<uint8_t>(groups);
    plan.pktNum = static_cast<uint16_t>(CeilDiv(*total, groups));
    plan.fecNum = static_cast<uint16_t>(std::min(kMaxSec3Fec, CeilDiv(plan.pktNum * rate, 100)));
  } else {
    CalcMultiFrameInfo(frame, *total, plan);
  }
  return 0;
}

void FecEncBase::CalcFullGroup(FecInfo& plan) {
  plan.pktNum = 24;
  plan.fecNum = static_cast<uint16_t>(std::min(kMaxSec3Fec, CeilDiv(24 * redRate_, 100)));
}

// Lets two small frames share one group. At a rate of 30, a first frame of 7 packets is planned
// without FEC, so InputPacket keeps the group open; a second of 9 closes it with 16 packets and 5
// for FEC. A frame above 24 packets is protected on its own, and a key frame starts a new pair. At
// rates above 66 with enough height no new pair is begun, but a pending one is still completed.
void FecEncBase::CalcMultiFrameInfo(const KrtpFrameInfo& frame, uint32_t total, FecInfo& plan) {
  if (frame.frameType == kKrtpFrameKey) multiState_ = 0;
  bool second = false;
  if (redRate_ > 66 && frame.height >= 270) {
    if (multiState_ != 1) {
      CalcFullGroup(plan);
      return;
    }
    second = true;
  } else {
    multiState_ += 1;
    second = multiState_ == 2;
  }
  if (!second) {
    if (total > 24) {
      CalcFullGroup(plan);
      multiState_ = 0;
    } else {
      plan.pktNum = static_cast<uint16_t>(total);
      plan.fecNum = 0;
      multiPending_ = total;
    }
    return;
  }
  const uint32_t sum = multiPending_ + total;
  if (sum > 24) {
    CalcFullGroup(plan);
  } else {
    plan.pktNum = static_cast<uint16_t>(sum);
    plan.fecNum = static_cast<uint16_t>(std::min(kMaxSec3Fec, CeilDiv(sum * redRate_, 100)));
  }
  multiState_ = 0;
}

int32_t FecEncBase::CalcRersInfo(const KrtpFrameInfo& frame, const std::vector<NalInfo>& nals, FecInfo& plan,
                                 uint32_t* total) {
  avgFrameLength_ = avgFrameLength_ == 0 ? frame.length : (frame.length + avgFrameLength_) / 2;
  // pktNum_ is the block size chosen by CalcRersRedRate until CalcFecInfo overwrites it with the
  // plan's own count, which then serves as target for the next frame.
  const uint32_t target = redRate_ != 0 ? pktNum_ : 1;
  uint32_t counts[kMaxFrameNals] = {};
  uint32_t maxNal = 0;
  if (CalcPktLen(nals, plan.maxPayload, counts, target, total, &maxNal) != 0) return -1;
  // A key frame is protected even when no loss is reported. The rate changes after the split, so
  // the frame is not cut finer for it, and it stays at 25 for later frames until it is set anew.
  if (frame.frameType == kKrtpFrameKey && redRate_ == 0) redRate_ = 25;
  groupCount_ = static_cast<uint8_t>(CeilDiv(*total, 24));
  plan.pktNum = static_cast<uint16_t>(CeilDiv(*total, groupCount_));
  plan.fecNum = static_cast<uint16_t>(CeilDiv(plan.pktNum * redRate_, 100));
  groupIndex_ = 0;
  KRTP_LOG_CTX(kLogDebug, context_, "CalcRersInfo::final m_redRate:%u, packetNum:%u, fecNum:%u", redRate_,
               static_cast<unsigned>(plan.pktNum), static_cast<unsigned>(plan.fecNum));
  return 0;
}

void FecEncBase::CloseGroup(uint32_t priority, uint32_t groupIndex) {
  InputFrame(packets_, priority, groupIndex);
  packets_.clear();
  count_ = 0;
}

void FecEncBase::InputPacket(BufferWrapper* packet) {
  if (packet == nullptr || packet->m_buffer == nullptr) return;
  const RtpPacket& p = *packet->m_buffer;
  // With FEC off, or when a key frame starts in multi-frame mode, packets still waiting belong to
  // a group that will not be completed, so they are dropped.
  if (packetSource_ == 0 && (redRate_ == 0 || (enableMulti_ == 1 && p.firstPacket == 1 && p.isKey == 1))) {
    packets_.clear();
    count_ = 0;
    if (redRate_ == 0 && fecNum_ == 0) return;
  }
  packets_.emplace_back(packet);
  count_ += 1;
  if (packetSource_ == 1) {
    // Without a frame plan the group's size is known only when it ends, so the FEC count is worked
    // out here: 10 packets at 25 percent need 3, rounded up to 4.
    if (p.marker != 0 || count_ >= 40) {
      pktNum_ = count_;
      fecNum_ = RoundUpEven(CeilDiv(redRate_ * count_, 100));
      KRTP_LOG_CTX(kLogDebug, context_, "BuildRtp frame pktNum %u, fecNum %d", pktNum_, static_cast<int>(fecNum_));
      // Groups cut by the marker bit have no frame plan; they never restart the RERS window.
      CloseGroup(3, 0);
    }
    return;
  }
  if (remaining_ > 0) remaining_ -= 1;
  // A group closes when full or with the frame's last planned packet, so the last group may be
  // short. In multi-frame mode a count of 0 FEC packets marks the first of a pair, which stays
  // open.
  if ((count_ >= pktNum_ || remaining_ == 0) && (enableMulti_ == 0 || fecNum_ > 0)) {
    const uint32_t index = groupCount_ > 1 ? groupIndex_ : 0;
    const uint32_t priority = p.nalType == kNalIdr ? 1 : 3;
    KRTP_LOG_CTX(kLogDebug, context_, "BuildRtp pktNum %u, orgi:%u, fecNum %d", pktNum_,
                 static_cast<unsigned>(packets_.size()), static_cast<int>(fecNum_));
    CloseGroup(priority, index);
    groupIndex_ = groupCount_ > 1 ? static_cast<uint8_t>(groupIndex_ + 1) : 0;
  }
}

// Returns an empty reference when there is no pool or no buffer, so callers must test it. The
// length is not set here, and Deliver passes on only packets whose length is not 0.
PacketRef FecEncBase::NewFecPacket(const RtpPacket& last) {
  PacketRef fec = bufferPool_ != nullptr ? bufferPool_->Acquire(streamSlot_) : PacketRef();
  if (!fec) {
    KRTP_LOG_CTX(kLogError, context_, "AcquireBuffer failed");
    return fec;
  }
  std::memset(fec->data, 0, kRtpPacketBytes);
  fec->streamSlot = streamSlot_;
  fec->sequenceNumber = last.sequenceNumber;
  fec->timestamp = last.timestamp;
  fec->refTimestamp = last.refTimestamp;
  fec->layerId = last.layerId;
  fec->isLtrfStream = last.isLtrfStream;
  fec->isMarkLtrf = last.isMarkLtrf;
  fec->isUseLtrf = last.isUseLtrf;
  fec->marker = 0;
  fec->isFec = 1;
  return fec;
}

void FecEncBase::Deliver(PacketList& fecPackets) {
  for (PacketRef& fec : fecPackets) {
    // The callback gets a raw pointer while the list still holds its reference; the list is
    // cleared after the loop, also when no callback is set.
    if (fec->length != 0 && deliverCallback_ != nullptr) deliverCallback_->DeliverMediaPacket(fec.get());
  }
  fecPackets.clear();
}

FecDecBase::~FecDecBase() { KRTP_LOG(kLogInfo, "enter"); }

std::unique_ptr<FecDecBase> FecDecBase::Create(int32_t fecType, uint32_t streamSlot) {
  KRTP_LOG(kLogInfo, "enter type %d", fecType);
  if (fecType == kKrtpFecSec3) return std::make_unique<FecDecSec3>(streamSlot);
  if (fecType == kKrtpFecRers) return std::make_unique<FecDecRers>(streamSlot);
  return nullptr;
}

void FecDecBase::SetCodecType(uint32_t codecType) {
  KRTP_LOG(kLogInfo, "codecType %d", static_cast<int>(codecType));
  codecType_ = codecType;
}

void FecDecBase::SetFecInfo(uint32_t protectRefTs) {
  KRTP_LOG(kLogInfo, "protectRefTs %d", static_cast<int>(protectRefTs));
  protectRefTs_ = protectRefTs;
}

// Finds a packet of the same timestamp whose header can be copied, trying the fallback first. The
// result refers to one of the arguments, so it must not outlive them, and it is the fallback even
// when nothing matches.
const RtpPacket& HeaderModel(const PacketList& held, uint32_t timestamp, const RtpPacket& fallback) {
  // FEC packets and the stubs of rebuilt ones (SEI) may carry a header copied from another frame.
  auto media = [&](const RtpPacket& p) {
    return p.timestamp == timestamp && p.isFec == 0 && p.nalType != kNalSei && p.payload != nullptr;
  };
  if (media(fallback)) return fallback;
  for (const PacketRef& packet : held) {
    if (packet && media(*packet)) return *packet;
  }
  return fallback;
}

void WriteFecStub(RtpPacket& packet, uint32_t headerLength, uint32_t codecType) {
  uint8_t* payload = packet.data + headerLength;
  uint32_t size;
  if (codecType == kKrtpCodecH265) {
    // Prefix SEI, temporal id 0, user-data-unregistered payload of no size.
    payload[0] = 0x4E;
    payload[1] = 0x01;
    payload[2] = 0x05;
    payload[3] = 0x00;
    size = 4;
  } else {
    // H.264 has a one-byte unit header, so the same empty message is a byte shorter. Every codec
    // type other than H.265 takes this form.
    payload[0] = 0x06;
    payload[1] = 0x05;
    payload[2] = 0x00;
    size = 3;
  }
  packet.payload = payload;
  packet.payloadLength = size;
  packet.length = headerLength + size;
  // The stub passes as a media packet from here on; its SEI type is what makes HeaderModel skip
  // it.
  packet.isFec = 0;
  packet.nalType = kNalSei;
}

}  // namespace krtp

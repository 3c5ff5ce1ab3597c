/*
 * Turns received packets into either a bandwidth to ask of the peer or a feature record for
 * learned estimation. Packets go into the media or the data channel's receiver estimator without
 * taking lock_; Process then closes their periods, merges the resulting states under lock_, and
 * delivers the outcome through the callback once the lock is released. The configured type selects
 * between the two outcomes. RlInferBandWidth keeps its own lock, limits and history, and shares
 * just the feature record with BandwidthEstimator.
 */
#include "krtp/bwe/bandwidth_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "krtp/rtp/rtp_receiver.h"

namespace krtp {
namespace {

// Merged net states from this value upward fall under the minimum spacing that Process enforces.
constexpr uint32_t kCutState = 6;
// Lies outside the four bits that extension ids are masked to here, so it cannot equal a
// configured id.
constexpr uint8_t kNoElement = 0xFF;

}  // namespace

// The signed fields travel as their two's complement bit pattern: a jitter4RL of -2 is stored as
// 0xFFFE. UnpackRlFeature has to use the same offsets.
void PackRlFeature(const RlFeature& f, uint8_t out[kRlFeatureBytes]) {
  PutLE16(out, f.sendBR);
  PutLE16(out + 2, f.recvBR);
  PutLE16(out + 4, f.lostRate);
  PutLE16(out + 6, static_cast<uint16_t>(f.jitter4RL));
  PutLE16(out + 8, static_cast<uint16_t>(f.rtt4RL));
}

RlFeature UnpackRlFeature(const uint8_t in[kRlFeatureBytes]) {
  RlFeature f;
  f.sendBR = GetLE16(in);
  f.recvBR = GetLE16(in + 2);
  f.lostRate = GetLE16(in + 4);
  // The cast to int16_t restores the sign: 0xFFFE reads back as -2, not 65534.
  f.jitter4RL = static_cast<int16_t>(GetLE16(in + 6));
  f.rtt4RL = static_cast<int16_t>(GetLE16(in + 8));
  return f;
}

BandwidthEstimator::BandwidthEstimator(uint32_t connectionId, const Clock& clock)
    : connectionId_(connectionId), context_{connectionId, kNoId}, clock_(clock) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter connection %u", connectionId);
  media_ = std::make_unique<ReceiverEstimator>(connectionId, clock);
  data_ = std::make_unique<ReceiverEstimator>(connectionId, clock);
  data_->SetDataChannel(true);
  sender_ = std::make_unique<SenderEstimator>(connectionId);
  // Counting from construction means that a cut state within the first two seconds is suppressed
  // as well.
  lastCutTime_ = NowMs(clock);
}

BandwidthEstimator::~BandwidthEstimator() {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  sender_.reset();
  data_.reset();
  media_.reset();
}

void BandwidthEstimator::SetParams(const KrtpBweParams& params) {
  KRTP_LOG_CTX(kLogInfo, context_, "curBw %u, minBw %u, maxBw %u, type %d, extId %u", params.curBw, params.minBw,
               params.maxBw, params.type, params.extId);
  CriticalSectionScoped guard(&lock_);
  sender_->SetSendBitrate(params.curBw, params.minBw, params.maxBw);
  minBw_ = params.minBw;
  maxBw_ = params.maxBw;
  type_ = params.type;
  // Atomic because IncomingPacket reads it without lock_; only the low four bits are kept.
  extId_.store(params.extId & 0x0F);
  currentBandwidth_ = params.curBw;
  // Forces the next non-learned period to report its bandwidth even if it equals the one reported
  // before, as long as it is not zero.
  lastNotified_ = 0;
}

int32_t BandwidthEstimator::IncomingPacket(const uint8_t* data, uint32_t length, uint32_t extId, uint64_t arrivalMs,
                                           bool isDataChannel) {
  // The header is read from a copy: the parser takes the padding off in place, and the datagram is the
  // caller's.
  uint8_t copy[kRtpPacketBytes];
  RtpHeader header;
  RtpParseConfig config;
  config.enableCvo = 0;
  config.cvoId = kNoElement;
  config.refId = kNoElement;
  config.enableServiceStreamId = 0;
  config.bweId = static_cast<uint8_t>((extId != 0 ? extId : extId_.load()) & 0x0F);
  // The order matters: the null and size tests must pass before the comma expression copies the
  // datagram and parses the copy. A longer datagram than the buffer is refused, not truncated.
  if (data == nullptr || length > sizeof(copy) ||
      (std::memcpy(copy, data, length), RtpReceiver::ParseRtpHeader(copy, length, header, config) != 0)) {
    KRTP_LOG_CTX(kLogError, context_, "ParseRtpHeader failed.");
    return -1;
  }
  // The copy ends with this call, so no packet pointer may travel on to the estimators.
  header.packet = nullptr;
  packetSeen_.store(true);
  if (isDataChannel) {
    // Latched by the first data channel packet and not cleared again; from then on Process also
    // polls data_ and merges its state.
    dataChannel_.store(true);
    data_->IncomingPacket(arrivalMs, header);
  } else {
    media_->IncomingPacket(arrivalMs, header);
  }
  return 0;
}

// Takes the worse of the states, the mean of loss, delay and jitter, and the sum of the rates.
// Means are computed in a wider type and truncate: loss 10 and 5 give 7. Fields not named here,
// such as jitter4RL and rtt4RL, keep the value of `into`.
void BandwidthEstimator::Combine(KrtpNetState& into, const KrtpNetState& other) {
  into.netState = std::max(into.netState, other.netState);
  into.stateType = std::max(into.stateType, other.stateType);
  into.lostRate = static_cast<uint16_t>((uint32_t{into.lostRate} + other.lostRate) / 2);
  into.longTermLostRate = static_cast<uint16_t>((uint32_t{into.longTermLostRate} + other.longTermLostRate) / 2);
  into.aveDelay = static_cast<int16_t>((int32_t{into.aveDelay} + other.aveDelay) / 2);
  into.jitter = static_cast<uint16_t>((uint32_t{into.jitter} + other.jitter) / 2);
  into.recvBR500ms = static_cast<uint32_t>((uint64_t{into.recvBR500ms} + other.recvBR500ms) / 2);
  // Saturates instead of wrapping: 40000 and 30000 give 65535, not 4464.
  const auto sum = [](uint16_t a, uint16_t b) { return static_cast<uint16_t>(std::min<uint32_t>(65535u, a + b)); };
  into.recvBR = sum(into.recvBR, other.recvBR);
  into.sendBR = sum(into.sendBR, other.sendBR);
  into.maxRecvData = sum(into.maxRecvData, other.maxRecvData);
  into.maxRecvBR = sum(into.maxRecvBR, other.maxRecvBR);
  into.delayHigh = (into.delayHigh || other.delayHigh) ? 1 : 0;
}

// Expects lock_ to be held and at least one of the two flags to be true. An estimator whose period
// has not closed is not queried; a period closed by the data channel alone yields its state
// unchanged.
bool BandwidthEstimator::MergeStates(bool media, bool data, KrtpNetState& merged) {
  KrtpNetState mediaState;
  if (media) media_->GetCurrentNetState(mediaState);
  if (data) {
    KrtpNetState dataState;
    data_->GetCurrentNetState(dataState);
    // Kept for later periods in which only the media estimator closes.
    lastDataState_ = dataState;
    if (media) {
      merged = mediaState;
      Combine(merged, dataState);
    } else {
      merged = dataState;
    }
    return true;
  }
  merged = mediaState;
  if (dataChannel_.load()) {
    // The data channel's last state still counts for the rates, but the decision is the media's.
    Combine(merged, lastDataState_);
    merged.netState = mediaState.netState;
    merged.delayHigh = mediaState.delayHigh;
  }
  return true;
}

void BandwidthEstimator::Process(uint64_t nowMs) {
  const bool media = media_->Process();
  // Evaluated apart from the media result, so a closed media period does not keep the data
  // channel's period from closing.
  const bool data = dataChannel_.load() && data_->Process();
  if (!media && !data) return;

  // Read once, so that the null test and the call below see the same pointer even if another
  // thread registers a new one.
  BweChangedCallback* callback = callback_.load();
  uint8_t feature[kRlFeatureBytes];
  bool notifyFeature = false;
  bool notifyBandwidth = false;
  uint32_t bandwidth = 0;
  {
    CriticalSectionScoped guard(&lock_);
    // Tells the sender estimator once, before it handles the first merged state that follows a
    // data channel packet.
    if (dataChannel_.load() && !senderKnowsDataChannel_) {
      senderKnowsDataChannel_ = true;
      sender_->SetDataChannel(true);
    }
    KrtpNetState merged;
    MergeStates(media, data, merged);
    // Cuts closer together than two seconds would compound before the first one has taken effect.
    if (merged.netState >= kCutState) {
      // With a cut at 10000 ms, a cut state at 11999 is neutralised and one at 12000 passes. A
      // suppressed cut leaves lastCutTime_ alone, so repeated ones do not extend the wait.
      if (nowMs - lastCutTime_ < kMinCutSpacingMs) {
        merged.netState = 0;
        merged.stateType = 0;
      } else {
        lastCutTime_ = nowMs;
      }
    }
    // These types hand over a record every closed period and leave currentBandwidth_ and
    // statistics_ untouched.
    if (type_ == 1 || type_ == 2) {
      PackRlFeature(RlFeature{merged.sendBR, merged.recvBR, merged.lostRate, merged.jitter4RL, merged.rtt4RL}, feature);
      notifyFeature = true;
    } else {
      // Other types keep the bandwidth from SetParams but still refresh the statistics and report
      // a change.
      if (type_ == 0) {
        sender_->EstimateBandWidth(merged);
        currentBandwidth_ = sender_->GetCurBitrate();
      }
      statistics_ = BweStatistics{merged.netState, merged.lostRate, merged.longTermLostRate, merged.aveDelay,
                                  merged.jitter,   merged.recvBR,   currentBandwidth_};
      if (currentBandwidth_ != lastNotified_) {
        KRTP_LOG_CTX(kLogInfo, context_, "BWE TMMBR CHANGE: %u to %u", lastNotified_, currentBandwidth_);
        lastNotified_ = currentBandwidth_;
        bandwidth = currentBandwidth_;
        notifyBandwidth = true;
      }
    }
  }
  // Callbacks run after lock_ is released, so foreign code does not execute while the estimate is
  // locked.
  if (notifyFeature) {
    if (callback != nullptr) callback->OnRlBweParamPrepared(feature);
    return;
  }
  if (notifyBandwidth) {
    if (callback != nullptr) callback->OnBweChanged(bandwidth);
    // Happens without a registered callback too, but no longer once data channel traffic has been
    // seen.
    if (!dataChannel_.load()) media_->SetEstimateRate(bandwidth);
  }
}

void BandwidthEstimator::GetStatistics(BweStatistics& statistics) {
  CriticalSectionScoped guard(&lock_);
  statistics = statistics_;
  // The snapshot dates from the last closed period; the live value replaces its bandwidth so that
  // SetParams shows at once.
  statistics.currentBandwidth = currentBandwidth_;
}

void BandwidthEstimator::GetStatistics(KrtpRecvNetInfo& info) {
  BweStatistics s;
  GetStatistics(s);
  info.recvBR = s.recvBR;
  info.currentBandwidth = s.currentBandwidth;
  info.netState = s.netState;
  info.lostRate = s.lostRate;
  info.longTermLostRate = s.longTermLostRate;
  info.aveDelay = static_cast<uint32_t>(s.aveDelay);  // the record carries the signed delay in its bits
  info.jitter = s.jitter;
}

uint32_t BandwidthEstimator::currentBandwidth() {
  CriticalSectionScoped guard(&lock_);
  return currentBandwidth_;
}

// ---- Learned estimation step ----

RlInferBandWidth::RlInferBandWidth() { KRTP_LOG(kLogInfo, "enter"); }
RlInferBandWidth::~RlInferBandWidth() { KRTP_LOG(kLogInfo, "leave"); }

void RlInferBandWidth::SetParams(const KrtpBweParams& params) {
  KRTP_LOG(kLogInfo, "curBw %u, minBw %u, maxBw %u", params.curBw, params.minBw, params.maxBw);
  CriticalSectionScoped guard(&lock_);
  minBw_ = params.minBw;
  maxBw_ = params.maxBw;
  currentBw_ = params.curBw;
}

// A position-dependent XOR mask, so the operation is its own inverse.
void RlInferBandWidth::Scramble(uint8_t key, std::vector<uint8_t>& bytes) {
  // The mask depends on key and index modulo 256: for key 1 it is 0xDD at index 0 and 0x02 at
  // index 1.
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] ^= static_cast<uint8_t>(key * 131u + static_cast<uint32_t>(i) * 37u + 0x5Au);
  }
}

int32_t RlInferBandWidth::SetModel(const uint8_t* model, uint32_t length) {
  KRTP_LOG(kLogInfo, "enter");
  if (model == nullptr || length < 1) {
    KRTP_LOG(kLogError, "empty model");
    return -1;
  }
  // Unscrambled in a local vector, so the lock is held only for the move and an inference sees
  // either the old model or the new one.
  std::vector<uint8_t> bytes(model + 1, model + length);
  Scramble(model[0], bytes);
  CriticalSectionScoped guard(&lock_);
  model_ = std::move(bytes);
  return 0;
}

// No model format is defined yet: the step evaluates none and answers tanh(0), which keeps the bandwidth.
float RlInferBandWidth::ModelStep() const { return std::tanh(0.0f); }

// Builds the input sequence with this feature at the newest step, then scales currentBw_ by the
// model output and clamps it to the limits. The result becomes the base of the next call, so
// changes accumulate.
int32_t RlInferBandWidth::InferBandWidth(const RlFeature& feature, uint32_t* bandwidth) {
  CriticalSectionScoped guard(&lock_);
  for (auto& row : features_) std::fill(std::begin(row), std::end(row), 0.0f);
  features_[0][kSteps - 1] = feature.sendBR / 8000.0f;
  features_[1][kSteps - 1] = feature.recvBR / 8000.0f;
  features_[2][kSteps - 1] = feature.lostRate / 100.0f;
  features_[3][kSteps - 1] = feature.jitter4RL / 1000.0f;
  uint32_t step = kSteps - 1;
  // Fills backwards from the newest record. With three records, steps 6, 5 and 4 are set and steps
  // 0 to 3 stay zero.
  for (auto it = records_.rbegin(); it != records_.rend() && step > 0; ++it) {
    --step;
    features_[0][step] = it->sendBR / 8000.0f;
    features_[1][step] = it->recvBR / 8000.0f;
    features_[2][step] = it->lostRate / 100.0f;
    features_[3][step] = it->jitter4RL / 1000.0f;
    features_[4][step] = it->output;
  }
  // Checked after the sequence is built, so the features can be inspected without a model; history
  // and bandwidth remain unchanged.
  if (model_.empty()) {
    KRTP_LOG(kLogError, "No model");
    KRTP_LOG(kLogError, "CallTflite error.");
    return -1;
  }
  const float y = std::clamp(ModelStep(), -1.0f, 1.0f);
  // From 1000, y = 1 gives 1500 and y = -1 gives 500. The product is formed in double and tested
  // before the cast, because converting an out-of-range value to uint32_t is undefined.
  const double next = static_cast<double>(currentBw_) * (1.0 + 0.5 * y);
  uint32_t result = next >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(next);
  // The minimum is applied last, so it wins if the limits cross.
  result = std::max(std::min(result, maxBw_), minBw_);
  currentBw_ = result;
  if (bandwidth != nullptr) *bandwidth = result;
  // Added only after the sequence was built; otherwise this feature would appear at two steps.
  records_.push_back(Record{feature.sendBR, feature.recvBR, feature.jitter4RL, feature.lostRate, 0.0f});
  if (records_.size() > kSteps) records_.pop_front();
  return 0;
}

}  // namespace krtp

#include "krtp/send/nack_response.h"

#include <algorithm>
#include <vector>

#include "krtp/frame/frame_build.h"
#include "krtp/rtp/rtp_packet.h"
#include "system_wrappers/mutex.h"

namespace krtp {
namespace {

constexpr uint64_t kBudgetMinWindowMs = 200;
constexpr uint64_t kBudgetWindowMs = 1000;
constexpr float kBudgetShare = 0.7f;
constexpr uint64_t kStatisticsPeriodMs = 1000;
constexpr uint64_t kLtrfProtectMs = 2000;

}  // namespace

NackResponse::NackResponse(LogContext context, const Clock& clock, uint32_t randomSeed)
    : context_(context), clock_(clock), random_(randomSeed == 0 ? 1 : randomSeed) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
}

NackResponse::~NackResponse() {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  std::scoped_lock lock(incomingLock_, historyLock_);
  incoming_.clear();
  index_.clear();
  history_.clear();
}

int32_t NackResponse::SetParams(uint32_t timeoutMs, uint32_t streamType) {
  if (timeoutMs > kDefaultTimeoutMs) timeoutMs_ = timeoutMs;
  streamType_ = streamType;
  KRTP_LOG_CTX(kLogInfo, context_, "SetParams timeout:%u, streamType:%u", timeoutMs_.load(), streamType);
  return 0;
}

void NackResponse::UpdateRtt(uint32_t rttMs, uint32_t availBwKbps) {
  rttMs_ = rttMs;
  availBwKbps_ = availBwKbps;
  const uint32_t fourRtt = 4 * rttMs;
  if (streamType_ != 0) {
    // Kept as long as the resend age limit lets them go again: a packet dropped from the store sooner
    // would turn a request that may still be served into a key-frame request.
    timeoutMs_ = std::clamp(fourRtt, 1000u, 3000u);
  } else {
    timeoutMs_ = fourRtt > 6000 ? 6000 : 2000;
  }
  KRTP_LOG_CTX(kLogInfo, context_, "rtt %u, availBw %u, arqTimeoutThreshold %d", rttMs, availBwKbps,
               static_cast<int>(timeoutMs_.load()));
}

void NackResponse::InputPacket(BufferWrapper* wrapper) {
  // A resent packet is in the history already, with the time it was first sent.
  if (wrapper == nullptr || wrapper->m_buffer == nullptr || wrapper->m_buffer->lastResendMs != 0) return;
  PacketRef packet(wrapper);
  const uint64_t now = NowMs(clock_);
  packet->timeMs = now;
  if (packet->firstPacket && IsKeyNal(packet->nalType, packet->layerId)) {
    KRTP_LOG_CTX(kLogInfo, context_, "Update key ts %u, sn %d", packet->timestamp, packet->sequenceNumber);
    budgetRestartMs_ = now;
  }
  {
    std::lock_guard<ovx_engine::Mutex> budget(budgetLock_);
    sendRateBudget_.NoteSent(now, packet->length);
  }
  std::lock_guard<ovx_engine::Mutex> lock(incomingLock_);
  incoming_.push_back(std::move(packet));
  const uint32_t timeout = timeoutMs_;
  while (!incoming_.empty() && now - incoming_.front()->timeMs >= timeout) incoming_.pop_front();
}

void NackResponse::NoteReport(uint8_t fractionLost) {
  const uint64_t now = NowMs(clock_);
  std::lock_guard<ovx_engine::Mutex> budget(budgetLock_);
  sendRateBudget_.NoteReport(now, fractionLost);
}

void NackResponse::MoveAndTrim(uint64_t now) {
  {
    std::lock_guard<ovx_engine::Mutex> lock(incomingLock_);
    moving_.swap(incoming_);
  }
  for (size_t i = 0; i < moving_.size(); ++i) {
    PacketRef& packet = moving_[i];
    index_[packet->sequenceNumber] = packet.get();
    history_.push_back(std::move(packet));
  }
  moving_.clear();
  const uint32_t timeout = timeoutMs_;
  while (!history_.empty() && now - history_.front()->timeMs >= timeout) {
    auto it = index_.find(history_.front()->sequenceNumber);
    // A newer packet of the same number keeps its entry.
    if (it != index_.end() && it->second == history_.front().get()) index_.erase(it);
    history_.pop_front();
  }
}

uint32_t NackResponse::storedCount() const {
  std::scoped_lock lock(incomingLock_, historyLock_);
  return static_cast<uint32_t>(incoming_.size() + history_.size());
}

int32_t NackResponse::ResendArqPacket(const uint16_t* list, uint32_t count, float lossRate, bool useLtrf,
                                      uint64_t ltrfRefMs, ovx_rtp::ResendBudget::Asker asker) {
  const uint64_t now = NowMs(clock_);
  std::lock_guard<ovx_engine::Mutex> lock(historyLock_);
  ++counters_.requestCount;
  MoveAndTrim(now);
  if (const uint64_t restart = budgetRestartMs_.exchange(0); restart != 0) {
    arqBytes_ = 0;
    arqWindowStartMs_ = restart;
  }
  // Packets in front of the newest key frame are resent as well: the pictures in front of a periodic key
  // frame are still shown, and the receiver lists only what it still waits for.
  // A number that cannot be served (no longer held, or too old to help) is passed over: the list runs from the
  // oldest loss, and the newer ones behind it may still be in time. The answer still reports it.
  // A request the budget passes over decides nothing, neither a resend nor a key frame: a genuine peer does
  // not get there, and a key frame would cost more than the resends.
  const auto hasRoom = [&](uint16_t seq, uint32_t bytes) {
    std::lock_guard<ovx_engine::Mutex> budget(budgetLock_);
    if (sendRateBudget_.HasRoom(now, bytes, asker)) return true;
    ++counters_.tooManyCount;
    KRTP_LOG_CTX(kLogInfo, context_, "over the resend budget, sn %d", seq);
    return false;
  };
  int32_t result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t seq = list[i];
    auto it = index_.find(seq);
    if (it == index_.end()) {
      ++counters_.notFoundCount;
      if (hasRoom(seq, 1)) result = -1;
      continue;
    }
    BufferWrapper* wrapper = it->second;
    RtpPacket& packet = *wrapper->m_buffer;
    if (BeDropped(packet, lossRate, useLtrf, ltrfRefMs, now)) {
      KRTP_LOG_CTX(kLogDebug, context_, "Ops! sn %d", seq);
      continue;
    }
    if (!hasRoom(seq, packet.length)) continue;
    bool resend = false;
    const int32_t choice = ChooseToResendArqPkt(packet, &resend, now);
    if (choice == -2) {
      result = -1;
      continue;
    }
    if (choice != 0) return -1;
    if (!resend) continue;
    {
      std::lock_guard<ovx_engine::Mutex> budget(budgetLock_);
      if (!sendRateBudget_.TakeResend(now, packet.length, asker)) {
        ++counters_.tooManyCount;
        KRTP_LOG_CTX(kLogInfo, context_, "over the resend budget, sn %d", seq);
        continue;
      }
    }
    packet.lastResendMs = now;
    arqBytes_ += packet.length;
    ++counters_.resendCount;
    KRTP_LOG_CTX(kLogInfo, context_, "Resend rtpSn:%u, rtt %d arqSendByte: %u", seq, static_cast<int>(rttMs_.load()),
                 arqBytes_);
    if (deliver_ != nullptr) deliver_->DeliverArqPacket(wrapper);
  }
  RecordStatistics(now);
  return result;
}

// While long-term references protect the stream, a share of the resends that growing loss makes
// hopeless is left out.
bool NackResponse::BeDropped(const RtpPacket& packet, float lossRate, bool useLtrf, uint64_t ltrfRefMs, uint64_t now) {
  if (!useLtrf) return false;
  uint32_t threshold = 0;
  if (lossRate > 0.25f) threshold = static_cast<uint32_t>(100.0f - (0.2f / lossRate) * 100.0f);
  if (random_() % 100 > threshold) return false;
  const bool toDrop = static_cast<uint32_t>(now) - static_cast<uint32_t>(ltrfRefMs) > kLtrfProtectMs &&
                      packet.isMarkLtrf == 0 && packet.firstPacket == 0;
  KRTP_LOG_CTX(kLogDebug, context_, "useLtrf:%d, avgLossRate:%.4f, toDrop:%d, rtpPkt->isMarkLtrf:%d, ts:%u", useLtrf,
               static_cast<double>(lossRate), toDrop, packet.isMarkLtrf, packet.timestamp);
  return toDrop;
}

int32_t NackResponse::ChooseToResendArqPkt(const RtpPacket& packet, bool* resend, uint64_t now) {
  *resend = false;
  const uint32_t rtt = rttMs_;
  const uint32_t type = streamType_;
  // Streams of type 1 wait at most 440 ms before resending a packet again, however long the round trip.
  const uint32_t spacing = ResendAgainAfterMs(type == 1 ? std::min(rtt, 400u) : rtt);
  const uint32_t delayLimit = std::clamp(4 * rtt, 1000u, 3000u);
  const uint64_t age = now - packet.timeMs;
  if ((type != 0 && age > delayLimit) || (type == 0 && age > timeoutMs_)) {
    ++counters_.timeoutCount;
    KRTP_LOG_CTX(kLogInfo, context_, "timeout, difTime %d, delayTime %d, sn %d", static_cast<int>(age),
                 static_cast<int>(delayLimit), packet.sequenceNumber);
    return -2;
  }
  const uint32_t availBw = availBwKbps_;
  const uint64_t windowAge = now - arqWindowStartMs_;
  if (windowAge >= kBudgetMinWindowMs) {
    const uint64_t rateKbps = uint64_t{arqBytes_} * 8 / windowAge;
    if (rateKbps > static_cast<uint64_t>(kBudgetShare * static_cast<float>(availBw))) {
      ++counters_.tooManyCount;
      KRTP_LOG_CTX(kLogInfo, context_, "Too many arq bw %u, sn %d", availBw, packet.sequenceNumber);
      return -1;
    }
    if (windowAge > kBudgetWindowMs) {
      arqBytes_ = 0;
      arqWindowStartMs_ = now;
    }
  }
  if (static_cast<float>(arqBytes_) * 8.0f > kBudgetShare * static_cast<float>(availBw) * 1000.0f) {
    ++counters_.tooManyCount;
    KRTP_LOG_CTX(kLogInfo, context_, "Fast too many arq bw %u, sn %d", availBw, packet.sequenceNumber);
    return -1;
  }
  if (now - packet.lastResendMs > spacing) {
    *resend = true;
  } else {
    ++counters_.tooSoonCount;
  }
  return 0;
}

void NackResponse::RecordStatistics(uint64_t now) {
  if (now - lastStatsMs_ < kStatisticsPeriodMs) return;
  lastStatsMs_ = now;
  const NackResponseCounters& c = counters_;
  KRTP_LOG_CTX(kLogInfo, context_, "RequestCnt %u, Response %u|%u|%u|%u|%u|%u|%u", c.requestCount,
               c.resendCount + c.staleCount + c.notFoundCount + c.timeoutCount + c.tooManyCount + c.tooSoonCount,
               c.resendCount, c.staleCount, c.notFoundCount, c.timeoutCount, c.tooManyCount, c.tooSoonCount);
}

NackResponseCounters NackResponse::GetStatistics() const {
  std::lock_guard<ovx_engine::Mutex> lock(historyLock_);
  return counters_;
}

}  // namespace krtp

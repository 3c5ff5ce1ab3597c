#include "krtp/pacing/pacing_sender.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "krtp/rtp/rtp_packet.h"
#include "rtp_common/rtp_header.h"

namespace krtp {
namespace {

constexpr uint64_t kBudgetSecondMs = 1000;
constexpr uint64_t kRateFallMs = 1000;
constexpr uint64_t kStatisticsPeriodMs = 1000;
constexpr uint32_t kWindowMs = 100;
constexpr uint32_t kMaxWindowSamples = 100;
constexpr uint32_t kMaxWindows = 10;

bool IsKeyLayer(uint8_t layerId) { return layerId == 2 || layerId == 3; }

}  // namespace

// The element the header writer places: one-byte header with length nibble 10 (11 data bytes), a flag byte,
// then sequence, send time and byte count. Walking the block finds it behind an orientation element too.
uint32_t FindBandwidthElementData(const RtpPacket& packet) {
  const uint32_t length = std::min(packet.length, kRtpPacketBytes);
  const auto header = ovx_rtp::ParseRtpHeader(std::span<const uint8_t>(packet.data, length));
  if (!header || !header->has_extension || header->extension_profile != ovx_rtp::kOneByteExtensionProfile) return 0;
  ovx_rtp::OneByteExtensionWalker walker(header->extension);
  while (auto element = walker.Next()) {
    if (element->data.size() == 11) return static_cast<uint32_t>(element->data.data() - packet.data) + 1;
  }
  return 0;
}

// ---- Priority queue ----

void PriorityQueue::AppendNormal(PacketRef packet) {
  CriticalSectionScoped guard(&lock0_);
  normal_.push_back(std::move(packet));
}

size_t PriorityQueue::queuedCount() {
  LockLists();
  const size_t count = normal_.size() + retransmission_.size();
  UnlockLists();
  return count;
}

void PriorityQueue::AppendRetransmission(PacketRef packet) {
  CriticalSectionScoped guard(&lock1_);
  retransmission_.push_back(std::move(packet));
}

PacketRef PriorityQueue::PopCandidate(bool* fromRetransmission, uint32_t* generation) {
  PacketRef candidate;
  {
    CriticalSectionScoped guard(&lock1_);
    if (!retransmission_.empty()) {
      candidate = std::move(retransmission_.front());
      retransmission_.pop_front();
      *fromRetransmission = true;
      *generation = owner_.SlotGeneration(candidate->streamSlot);
      return candidate;
    }
  }
  CriticalSectionScoped guard(&lock0_);
  if (!normal_.empty()) {
    candidate = std::move(normal_.front());
    normal_.pop_front();
    *fromRetransmission = false;
    *generation = owner_.SlotGeneration(candidate->streamSlot);
  }
  return candidate;
}

void PriorityQueue::PushBack(PacketRef packet, bool fromRetransmission) {
  if (fromRetransmission) {
    CriticalSectionScoped guard(&lock1_);
    retransmission_.push_front(std::move(packet));
  } else {
    CriticalSectionScoped guard(&lock0_);
    normal_.push_front(std::move(packet));
  }
}

void PriorityQueue::Process(const PacingQueueConfig& config) {
  for (;;) {
    const uint64_t now = NowMs(owner_.clock_);
    if (lastSampleTime_ == 0) lastSampleTime_ = now;
    SampleHistory(now);
    bool fromRetransmission = false;
    uint32_t generation = 0;
    PacketRef candidate = PopCandidate(&fromRetransmission, &generation);
    if (!candidate) return;
    const uint32_t slot = candidate->streamSlot % kMaxStreams;
    owner_.slots_[slot].sendingTimestamp.store(candidate->timestamp);
    // A priority without bandwidth holds its packets until one of its streams gets some.
    if (config.bandwidth == 0 || IsOverBudget(config, now, IsKeyLayer(candidate->layerId))) {
      PushBack(std::move(candidate), fromRetransmission);
      return;
    }
    sampleBytes_ += candidate->length;
    owner_.SendRtpPacket(std::move(candidate), fromRetransmission, generation);
  }
}

void PriorityQueue::SampleHistory(uint64_t now) {
  if (now - lastSampleTime_ < kSampleMs) return;
  history_.push_front(Sample{lastSampleTime_, now, sampleBytes_});
  lastSampleTime_ = now;
  sampleBytes_ = 0;
}

// A fall of the bandwidth is approached by halving the gap at each test for up to a second after the
// reference time, so that one low reading does not stall a queue; a rise applies at once.
void PriorityQueue::UpdateRate(const PacingQueueConfig& config, uint64_t now, bool isKey) {
  if (rateRefTime_ == 0) rateRefTime_ = now;
  const auto bandwidth = static_cast<int32_t>(config.bandwidth);
  int32_t rate = bandwidth;
  if (bandwidth < previousRate_) {
    if (now - rateRefTime_ < kRateFallMs) {
      rate = static_cast<int32_t>((int64_t{previousRate_} + bandwidth) / 2);
    } else {
      rateRefTime_ = now;
    }
  }
  previousRate_ = rate;
  rate_ = static_cast<float>(rate);
  if (isKey && !config.main && config.bandwidthReached) rate_ *= config.IDRratio;
}

bool PriorityQueue::IsOverBudget(const PacingQueueConfig& config, uint64_t now, bool isKey) {
  if (!config.enabled) return false;
  UpdateRate(config, now, isKey);
  const float rate = rate_;
  const double sampleBits = static_cast<double>(sampleBytes_) * 8;
  if (history_.empty()) return double{rate} * static_cast<double>(now - lastSampleTime_) <= sampleBits;
  if (config.mode & 4) {
    if (sampleBits > double{config.ratio10} * rate * 10 * (isKey ? 2 : 1)) return true;
  }
  if (config.mode & 2) {
    if (IsOverWindowBudget(kWindowMs, rate, config.ratio100)) return true;
  }
  if (config.mode & 1) {
    uint64_t bytes = sampleBytes_;
    uint64_t oldestStart = history_.front().start;
    for (const Sample& sample : history_) {
      if (sample.start + kBudgetSecondMs <= now) break;
      bytes += sample.bytes;
      oldestStart = sample.start;
    }
    const auto span = static_cast<uint32_t>(now - oldestStart);
    if (static_cast<double>(bytes) * 8 > double{config.ratio1000} * rate * span) return true;
  }
  return false;
}

// Windows grow back from the newest sample's end: window 0 is the last 100 ms, each later one the next 100 ms
// or more before it, its rate its own bytes over its own span. Earlier windows that stayed under the rate
// lend their unused allowance to window 0, so a short burst after a quiet stretch can go out. (Measured over
// the span back to the newest end, every earlier window looked slow and lent allowance it never had: a
// backlog then ran at twice the rate until the second's budget stopped it, and went out in bursts and gaps.)
bool PriorityQueue::IsOverWindowBudget(uint32_t windowMs, float rate, float ratio100) const {
  if (windowMs != kWindowMs || history_.empty()) return false;
  const auto newestEnd = static_cast<uint32_t>(history_.front().end);
  if (history_.front().end == history_.front().start) return false;
  struct Window {
    uint64_t bytes;
    uint32_t span;
  };
  Window windows[kMaxWindows] = {};
  uint32_t closed = 0;
  uint64_t accumulated = 0;
  uint32_t visited = 0;
  uint32_t windowEnd = newestEnd;
  for (const Sample& sample : history_) {
    if (visited++ >= kMaxWindowSamples || closed >= kMaxWindows) break;
    const uint32_t span = windowEnd - static_cast<uint32_t>(sample.start);
    accumulated += sample.bytes;
    if (span >= windowMs) {
      windows[closed++] = Window{accumulated, span};
      accumulated = 0;
      windowEnd = static_cast<uint32_t>(sample.start);
    }
  }
  if (closed == 0) return false;
  uint64_t credit = 0;
  for (uint32_t k = 1; k < closed; ++k) {
    const double windowRate = static_cast<double>(windows[k].bytes) * 8 / windows[k].span;
    if (windowRate > rate) break;
    const uint64_t allowance = uint64_t{static_cast<uint32_t>(rate)} * 100;
    const uint64_t used = windows[k].bytes * 800 / windows[k].span;
    credit += allowance > used ? allowance - used : 0;
  }
  return static_cast<double>(windows[0].bytes) * 800 >
         (double{rate} * 100 * ratio100 + static_cast<double>(credit)) * windows[0].span;
}

void PriorityQueue::RemoveSlotPacketsLocked(uint32_t slot, bool spare, uint32_t spareTimestamp,
                                            std::vector<PacketRef>& removed) {
  for (Ring<PacketRef>* list : {&retransmission_, &normal_}) {
    list->EraseIf([&](PacketRef& packet) {
      if (packet->streamSlot != slot || (spare && packet->timestamp == spareTimestamp)) return false;
      removed.push_back(std::move(packet));
      return true;
    });
  }
}

// ---- Pacer ----

PacingSender::PacingSender(uint32_t connectionId, NackPacketEnqueueCallback* nackStore, const Clock& clock)
    : connectionId_(connectionId), nackStore_(nackStore), clock_(clock), context_{connectionId, kNoId} {
  for (auto& queue : queues_) queue = std::make_unique<PriorityQueue>(*this);
  KRTP_LOG_CTX(kLogInfo, context_, "enter connection %u", connectionId);
}

PacingSender::~PacingSender() {
  // The lists' references go with the queues.
  for (auto& queue : queues_) queue.reset();
}

void PacingSender::SetInitParam(const KrtpPacingParams& params) {
  KRTP_LOG_CTX(kLogInfo, context_, "pacing %d, bw %u, interval %u", params.pacing, params.bw, params.interval);
  CriticalSectionScoped guard(&lock_);
  pacingEnabled_.store(params.pacing != 0);
  notifyInterval_ = params.interval;
  pacingBandwidth_ = params.bw;
  for (PacingQueueConfig& config : queueConfigs_) config.enabled = params.pacing != 0;
}

void PacingSender::SetPacingPriorityParams(uint32_t priority, const KrtpPacingPriorityParams& params) {
  KRTP_LOG_CTX(kLogInfo, context_, "priority %d, mode %d, ratio1000 %f, ratio100 %f, ratio10 %f IDRratio %f", priority,
               params.mode, double{params.ratio1000}, double{params.ratio100}, double{params.ratio10},
               double{params.IDRratio});
  if (priority >= kPacingPriorities) return;
  CriticalSectionScoped guard(&lock_);
  PacingQueueConfig& config = queueConfigs_[priority];
  config.mode = params.mode;
  config.ratio1000 = params.ratio1000;
  config.ratio100 = params.ratio100;
  config.ratio10 = params.ratio10;
  config.IDRratio = params.IDRratio;
}

void PacingSender::SetStreamEnabled(uint32_t slot, const KrtpPacketIds& ids, bool enabled) {
  KRTP_LOG_CTX(kLogInfo, context_, "enabled %d, stream %u, connection %u", enabled, ids.streamId, ids.connectionId);
  if (slot >= kMaxStreams) return;
  std::vector<PacketRef> removed;
  // Every list lock, then the pacer lock: no packet of the old stream can be taken out while the slot
  // changes hands, and one taken out before is recognised as stale by the generation.
  for (auto& queue : queues_) queue->LockLists();
  {
    CriticalSectionScoped guard(&lock_);
    for (auto& queue : queues_) queue->RemoveSlotPacketsLocked(slot, false, 0, removed);
    Slot& s = slots_[slot];
    uint32_t purged = 0;
    for (const PacketRef& packet : removed) purged += packet->length;
    cachedBytesTotal_ -= std::min(cachedBytesTotal_, purged);
    s.enabled = enabled;
    s.connectionId = ids.connectionId;
    s.streamId = ids.streamId;
    s.bandwidth = 0;
    s.cachedBytes = 0;
    s.clearStream = false;
    s.clearCache = false;
    s.sendingTimestamp.store(0);
    s.priority = kDefaultStreamPriority;
    ++s.generation;
    s.framesInPeriod = 0;
    s.delaySum = 0;
    s.sendBitrate = 0;
    s.frameRate = 0;
    s.totalFrames = s.keyFrames = s.layer1Frames = s.layer0Frames = 0;
    s.periodStart = 0;
    s.maxDelay = 0;
    s.avgDelay = 0;
    UpdateQueueBandwidths();
  }
  for (auto it = queues_.rbegin(); it != queues_.rend(); ++it) (*it)->UnlockLists();
  if (!removed.empty()) {
    KRTP_LOG_CTX(kLogInfo, context_, "dropped %zu queued packets of stream %u", removed.size(), ids.streamId);
  }
  removed.clear();  // references go after the locks
}

void PacingSender::SetStreamBandwidth(uint32_t slot, uint32_t bandwidth) {
  if (slot >= kMaxStreams) return;
  CriticalSectionScoped guard(&lock_);
  KRTP_LOG_CTX(kLogInfo, context_, "bandwidth %u, stream %u, connection %u", bandwidth, slots_[slot].streamId,
               connectionId_);
  slots_[slot].bandwidth = bandwidth;
  UpdateQueueBandwidths();
}

void PacingSender::SetStreamPriority(uint32_t slot, int32_t priority, bool isMain) {
  if (slot >= kMaxStreams || priority < 0 || priority >= int32_t{kPacingPriorities}) return;
  CriticalSectionScoped guard(&lock_);
  KRTP_LOG_CTX(kLogInfo, context_, "priority %d, isMain %d, stream %u, connection %u", priority, isMain,
               slots_[slot].streamId, connectionId_);
  slots_[slot].priority = priority;
  queueConfigs_[priority].main = isMain;
  UpdateQueueBandwidths();
}

void PacingSender::UpdateQueueBandwidths() {
  uint32_t sums[kPacingPriorities] = {};
  uint32_t total = 0;
  for (const Slot& slot : slots_) {
    if (!slot.enabled) continue;
    total += slot.bandwidth;
    sums[slot.priority] += slot.bandwidth;
  }
  totalBandwidth_ = total;
  for (uint32_t p = 0; p < kPacingPriorities; ++p) {
    queueConfigs_[p].bandwidth = sums[p];
    queueConfigs_[p].bandwidthReached = total >= pacingBandwidth_;
  }
}

PacingQueueConfig PacingSender::QueueConfig(uint32_t priority) {
  CriticalSectionScoped guard(&lock_);
  return queueConfigs_[priority];
}

uint32_t PacingSender::SlotGeneration(uint32_t slot) {
  CriticalSectionScoped guard(&lock_);
  return slots_[slot % kMaxStreams].generation;
}

void PacingSender::InputPacket(BufferWrapper* wrapper) {
  if (output_.load() == nullptr || wrapper == nullptr) return;
  RtpPacket& packet = *wrapper->m_buffer;
  const uint32_t slot = packet.streamSlot % kMaxStreams;
  if (packet.marker) packet.pacingEnqueueMs = NowMs(clock_);
  KRTP_LOG_CTX(kLogDebug, context_, "rtp id %u sn %u ts %u", packet.streamId, packet.sequenceNumber, packet.timestamp);
  PacketRef ref(wrapper);
  uint32_t priority = kDefaultStreamPriority;
  {
    CriticalSectionScoped guard(&lock_);
    Slot& s = slots_[slot];
    if (packet.isFec) {
      ++s.inFec;
      ++s.periodInFec;
    } else {
      ++s.inNormal;
      ++s.periodInNormal;
    }
    cachedBytesTotal_ += packet.length;
    s.cachedBytes += packet.length;
    priority = s.priority;
  }
  queues_[priority]->AppendNormal(std::move(ref));
}

void PacingSender::EnqueuePacket(BufferWrapper* wrapper) {
  if (output_.load() == nullptr || wrapper == nullptr) return;
  const RtpPacket& packet = *wrapper->m_buffer;
  const uint32_t slot = packet.streamSlot % kMaxStreams;
  PacketRef ref(wrapper);
  uint32_t priority = kDefaultStreamPriority;
  {
    CriticalSectionScoped guard(&lock_);
    Slot& s = slots_[slot];
    ++s.inRetransmit;
    cachedBytesTotal_ += packet.length;
    s.cachedBytes += packet.length;
    priority = s.priority;
  }
  queues_[priority]->AppendRetransmission(std::move(ref));
}

void PacingSender::SendPacketDirectly(BufferWrapper* wrapper) {
  ConnectionOutputCallback* output = output_.load();
  if (output == nullptr || wrapper == nullptr) return;
  const RtpPacket& packet = *wrapper->m_buffer;
  const KrtpPacketIds ids{connectionId_, packet.streamId};
  KrtpOutputPacket out;
  out.data = packet.data;
  out.size = packet.length;
  out.length = packet.length;
  out.direct = 1;
  output->SendPacket(ids, out);
}

void PacingSender::Process() {
  if (!pacingEnabled_.load()) return;
  for (uint32_t p = 0; p < kPacingPriorities; ++p) queues_[p]->Process(QueueConfig(p));
  NotifyProcess();
}

void PacingSender::SubtractCached(uint32_t slot, uint32_t length, bool fromSlot) {
  CriticalSectionScoped guard(&lock_);
  cachedBytesTotal_ -= std::min(cachedBytesTotal_, length);
  if (fromSlot) slots_[slot].cachedBytes -= std::min(slots_[slot].cachedBytes, length);
}

void PacingSender::StampBandwidthElement(RtpPacket& packet, uint64_t now) {
  if (!packet.hasBwe) return;
  const uint32_t at = FindBandwidthElementData(packet);
  if (at == 0) return;
  bweByteCounter_ += packet.length;
  ++bweSequence_;
  PutU16(packet.data + at, static_cast<uint16_t>(bweSequence_));
  PutU32(packet.data + at + 2, static_cast<uint32_t>(now));
  PutU32(packet.data + at + 6, static_cast<uint32_t>(bweByteCounter_));
}

void PacingSender::SendRtpPacket(PacketRef packet, bool fromRetransmission, uint32_t generation) {
  const uint32_t slot = packet->streamSlot % kMaxStreams;
  if (generation != SlotGeneration(slot)) {
    // Taken out just before its stream left the slot: the slot's counts were reset without it.
    SubtractCached(slot, packet->length, false);
    return;
  }
  const uint64_t now = NowMs(clock_);
  RtpPacket& p = *packet;
  const uint16_t sequence = p.sequenceNumber;
  StampBandwidthElement(p, now);
  const KrtpPacketIds ids{p.connectionId, p.streamId};
  KrtpOutputPacket out;
  out.data = p.data;
  out.size = p.length;
  out.length = p.length;
  out.direct = 0;
  out.retransmission = fromRetransmission ? 1 : 0;
  out.info = p.isKey;
  if (!fromRetransmission && nackStore_ != nullptr) nackStore_->EnqueueNackPacket(packet.get());
  SubtractCached(slot, p.length, true);
  UpdateSendStatistics(p, fromRetransmission, now);
  KRTP_LOG_CTX(kLogDebug, context_, "rtp id %u ssrc %u changesn %u to %u ts %u retran %u", p.streamId, p.ssrc, sequence,
               p.sequenceNumber, p.timestamp, out.retransmission);
  if (ConnectionOutputCallback* output = output_.load()) output->SendPacket(ids, out);
}

void PacingSender::UpdateSendStatistics(const RtpPacket& packet, bool fromRetransmission, uint64_t now) {
  CriticalSectionScoped guard(&lock_);
  Slot& s = slots_[packet.streamSlot % kMaxStreams];
  ++packetsSent_;
  totalBytesSent_ += packet.length;
  bytesSinceBitrate_ += packet.length;
  s.periodBytes += packet.length;
  if (lastBitrateTime_ == 0) lastBitrateTime_ = now;
  if (now - lastBitrateTime_ > kStatisticsPeriodMs) {
    sendBitrate_ = static_cast<uint32_t>(uint64_t{bytesSinceBitrate_} * 8 / (now - lastBitrateTime_));
    KRTP_LOG_CTX(kLogDebug, context_, "connectionid %u sendbitrate %u", packet.connectionId, sendBitrate_);
    bytesSinceBitrate_ = 0;
    lastBitrateTime_ = now;
  }
  if (fromRetransmission) {
    ++s.outRetransmitted;
  } else if (packet.isFec) {
    ++s.outFec;
  } else {
    ++s.outNormal;
    if (packet.marker) {
      const uint64_t delay = packet.pacingEnqueueMs != 0 ? now - packet.pacingEnqueueMs : 0;
      UpdateFrameDelayStatistics(s, packet.layerId, delay, now);
    }
  }
  RecordStatistics(now);
}

void PacingSender::UpdateFrameDelayStatistics(Slot& s, uint8_t layerId, uint64_t delay, uint64_t now) {
  ++s.totalFrames;
  if (layerId == 0) {
    ++s.layer0Frames;
  } else if (layerId == 1) {
    ++s.layer1Frames;
  } else if (IsKeyLayer(layerId)) {
    ++s.keyFrames;
  }
  ++s.framesInPeriod;
  s.delaySum += static_cast<uint32_t>(delay);
  s.maxDelay = std::max(s.maxDelay, delay);
  if (s.periodStart == 0) s.periodStart = now;
  const uint64_t elapsed = now - s.periodStart;
  if (elapsed > kStatisticsPeriodMs && s.framesInPeriod != 0) {
    s.frameRate = static_cast<uint32_t>(uint64_t{s.framesInPeriod} * 1000 / elapsed);
    s.avgDelay = s.delaySum / s.framesInPeriod;
    s.delaySum = 0;
    s.maxDelay = 0;
    s.framesInPeriod = 0;
    s.periodStart = now;
  }
}

void PacingSender::RecordStatistics(uint64_t now) {
  if (lastStatisticsTime_ != 0 && now - lastStatisticsTime_ < kStatisticsPeriodMs) return;
  const uint64_t elapsed = std::max<uint64_t>(now - lastStatisticsTime_, 1);
  for (Slot& s : slots_) {
    if ((s.inNormal | s.inFec | s.inRetransmit | s.outNormal | s.outFec | s.outRetransmitted) == 0) continue;
    const auto rate = static_cast<uint32_t>(uint64_t{s.periodBytes} * 8 / elapsed);
    s.sendBitrate = rate;
    const uint32_t fec = s.periodInNormal != 0 ? s.periodInFec * 100 / s.periodInNormal : 0;
    KRTP_LOG_CTX(kLogInfo, context_,
                 "input: %u|%u|%u, output: %u|%u|%u, fec: %u, cached: %u, sendBr: %u, targetBr: %u, stream %u, "
                 "connection %u",
                 s.inNormal, s.inFec, s.inRetransmit, s.outNormal, s.outFec, s.outRetransmitted, fec, s.cachedBytes,
                 rate, s.bandwidth, s.streamId, connectionId_);
  }
  for (Slot& s : slots_) s.periodInNormal = s.periodInFec = s.periodBytes = 0;
  lastStatisticsTime_ = now;
}

void PacingSender::NotifyProcess() {
  const uint64_t now = NowMs(clock_);
  KrtpPacingStatus status;
  ConnectionNotifyCallback* notify = nullptr;
  {
    CriticalSectionScoped guard(&lock_);
    if (lastNotifyTime_ == 0) lastNotifyTime_ = now;
    if (now - lastNotifyTime_ <= notifyInterval_) return;
    lastNotifyTime_ = now;
    notify = notify_.load();
    if (notify == nullptr) return;
    status.connectionId = connectionId_;
    status.targetBandwidth = totalBandwidth_;
    status.cachedDataBytes = cachedBytesTotal_;
    for (const Slot& s : slots_) {
      if (!s.enabled) continue;
      status.entries[status.count++] = KrtpPacingStreamStatus{s.streamId, s.bandwidth, s.cachedBytes};
    }
  }
  if (uint64_t{status.cachedDataBytes} * 8 > uint64_t{status.targetBandwidth} * 100) {
    KRTP_LOG_CTX(kLogError, context_, "ConnectionId %u targetBandwidth %u cachedDataByte %u", connectionId_,
                 status.targetBandwidth, status.cachedDataBytes);
  }
  notify->NotifyPacingStatus(connectionId_, &status);
}

void PacingSender::ClearStreamCache(uint32_t slot, bool clearCache, bool clearStream) {
  if (slot >= kMaxStreams) return;
  uint32_t streamId = 0;
  {
    CriticalSectionScoped guard(&lock_);
    slots_[slot].clearCache = clearCache;
    slots_[slot].clearStream = clearStream;
    streamId = slots_[slot].streamId;
  }
  KRTP_LOG_CTX(kLogInfo, context_, " connectionId %d streamid %d cleareCache %u, clearStream %u", connectionId_,
               streamId, clearCache, clearStream);
  if (!clearStream) return;
  ClearStreamPackets(slot, true);
  {
    CriticalSectionScoped guard(&lock_);
    slots_[slot].clearStream = false;
  }
  if (ConnectionNotifyCallback* notify = notify_.load()) {
    const KrtpStreamClearedInfo info{streamId, 1};
    notify->NotifyStreamCacheCleared(connectionId_, &info);
  }
}

// The frame whose packet last reached the head of a queue is spared, so it finishes sending whole. A
// slot's packets stay in the queue they entered even if its priority changed since, so all are walked.
void PacingSender::ClearStreamPackets(uint32_t slot, bool spareHead) {
  const uint32_t head = slots_[slot].sendingTimestamp.load();
  std::vector<PacketRef> removed;
  for (auto& queue : queues_) {
    const size_t before = removed.size();
    queue->LockLists();
    queue->RemoveSlotPacketsLocked(slot, spareHead, head, removed);
    uint32_t bytes = 0;
    for (size_t i = before; i < removed.size(); ++i) bytes += removed[i]->length;
    SubtractCached(slot, bytes, true);
    queue->UnlockLists();
  }
  removed.clear();  // references go after the locks
}

void PacingSender::GetStreamStatistics(uint32_t slot, PacerStreamRates& counters, PacerStreamFrames& frames) {
  if (slot >= kMaxStreams) return;
  CriticalSectionScoped guard(&lock_);
  const Slot& s = slots_[slot];
  counters = PacerStreamRates{s.sendBitrate, s.inNormal,         s.inFec,      s.inRetransmit, s.outNormal,
                              s.outFec,      s.outRetransmitted, s.cachedBytes};
  frames.frameRate = s.frameRate;
  frames.totalFrames = s.totalFrames;
  frames.keyFrames = s.keyFrames;
  frames.layer1Frames = s.layer1Frames;
  frames.layer0Frames = s.layer0Frames;
  frames.maxDelay = s.maxDelay;
  frames.avgDelay = s.avgDelay;
}

void PacingSender::GetHoldings(KrtpHoldings& holdings) {
  // A queue's lists are locked before the pacer lock.
  for (const auto& queue : queues_) holdings.pacerPackets += static_cast<uint32_t>(queue->queuedCount());
  CriticalSectionScoped guard(&lock_);
  holdings.pacerCachedBytes += cachedBytesTotal_;
}

void PacingSender::GetSendStatistics(KrtpSendNetInfo& info) {
  CriticalSectionScoped guard(&lock_);
  info.totalBytesSent = totalBytesSent_;
  info.packetsSent = packetsSent_;
  info.sendBitrate = sendBitrate_;
  info.totalBandwidth = totalBandwidth_;
  info.cachedBytes = cachedBytesTotal_;
}

}  // namespace krtp

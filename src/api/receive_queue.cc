#include "api/receive_queue.h"

#include <chrono>
#include <cstring>

#include "api/api_log.h"
#include "video_engine/interfaces/vie_network.h"

namespace ovx_api {

ExternalReceiveQueue::Ring::Ring(uint32_t items) {
  items_.reserve(items);
  for (uint32_t i = 0; i < items; ++i) items_.push_back(std::make_unique<Item>());
  for (uint32_t i = 0; i < items; ++i) items_[i]->next.store(items_[(i + 1) % items].get());
  write_.store(items_.front().get());
  read_.store(items_.front().get());
}

void ExternalReceiveQueue::Ring::Put(const uint8_t* data, uint32_t length) {
  Item* write = write_.load(std::memory_order_relaxed);
  std::memcpy(write->buffer.get(), data, length);
  write->length = length;
  write->occupied.store(true, std::memory_order_release);
  write_.store(write->next.load(std::memory_order_relaxed), std::memory_order_release);
}

void ExternalReceiveQueue::Ring::Pop() {
  Item* item = read_.load(std::memory_order_relaxed);
  read_.store(item->next.load(std::memory_order_acquire), std::memory_order_release);
  item->occupied.store(false, std::memory_order_release);
}

uint32_t ExternalReceiveQueue::Ring::Grow(uint32_t count) {
  // The new items go between the producer and the consumer's next item, where the consumer has not come.
  Item* previous = write_.load(std::memory_order_relaxed);
  Item* after = previous->next.load(std::memory_order_relaxed);
  uint32_t added = 0;
  for (; added < count; ++added) {
    auto item = std::make_unique<Item>();
    item->next.store(after, std::memory_order_relaxed);
    Item* raw = item.get();
    items_.push_back(std::move(item));
    previous->next.store(raw, std::memory_order_release);
    previous = raw;
  }
  return added;
}

void ExternalReceiveQueue::Ring::Reset() {
  for (auto& item : items_) item->occupied.store(false);
  // Growth may have reordered the circle; the first item is still on it.
  write_.store(items_.front().get());
  read_.store(items_.front().get());
}

ExternalReceiveQueue::ExternalReceiveQueue(int32_t channel_id, bool rtcp_only, ovx_engine::ViENetwork* network)
    : channel_id_(channel_id),
      rtcp_only_(rtcp_only),
      network_(network),
      rtp_(rtcp_only ? 1 : kInitialRtpItems),
      rtcp_(kRtcpItems) {}

ExternalReceiveQueue::~ExternalReceiveQueue() {
  {
    std::lock_guard<std::mutex> guard(control_);
    StopLocked();
  }
  std::lock_guard<std::mutex> guard(input_);
  closing_ = true;
}

int32_t ExternalReceiveQueue::Start() {
  std::lock_guard<std::mutex> guard(control_);
  return StartLocked();
}

int32_t ExternalReceiveQueue::StartLocked() {
  if (running_.load()) return 0;
  rtp_.Reset();
  rtcp_.Reset();
  stop_.store(false);
  try {
    thread_ = std::thread(&ExternalReceiveQueue::Run, this);
  } catch (const std::system_error&) {
    Log(LogKind::kRecv, LogLevel::kError, "&&&channel id:%d create recv thread failed!", channel_id_);
    return kQueueThreadCreateFailed;
  }
  running_.store(true);
  Log(LogKind::kRecv, LogLevel::kInfo, "&&&channel id:%d recv thread started!", channel_id_);
  return 0;
}

int32_t ExternalReceiveQueue::Stop() {
  std::lock_guard<std::mutex> guard(control_);
  if (!running_.load()) {
    Log(LogKind::kRecv, LogLevel::kError, "&&&dec channel id:%d recv thread not running!", channel_id_);
    return kQueueNotRunning;
  }
  StopLocked();
  return 0;
}

void ExternalReceiveQueue::StopLocked() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  thread_.join();
  running_.store(false);
}

void ExternalReceiveQueue::RestartLocked() {
  std::lock_guard<std::mutex> guard(control_);
  StopLocked();
  StartLocked();
}

int32_t ExternalReceiveQueue::Input(const uint8_t* data, uint32_t length, bool rtcp) {
  if (!running_.load()) {
    Log(LogKind::kRecv, LogLevel::kWarning, "Decoder channel(%d) dec channel id:%d has not start!", channel_id_,
        channel_id_);
    return kQueueNotStarted;
  }
  if (!rtcp && rtcp_only_) {
    Log(LogKind::kRecv, LogLevel::kWarning, "Decoder channel(%d) dec channel rtcp in rtp packet !", channel_id_);
    return kQueueRtpOnRtcpOnly;
  }
  std::lock_guard<std::mutex> guard(input_);
  if (closing_) return kQueueClosing;
  if (rtcp) {
    if (rtcp_.FullForRtcp()) {
      Log(LogKind::kRecv, LogLevel::kWarning, "dec channel id:%d rtcp input packet occurs covering!", channel_id_);
      RestartLocked();
    }
    rtcp_.Put(data, length);
    return 0;
  }
  if (rtp_.FullForRtp()) {
    Log(LogKind::kRecv, LogLevel::kWarning, "dec channel id:%d rtp input packet occurs covering!", channel_id_);
    bool grown = false;
    if (rtp_.size() + kGrowthItems <= kMaxRtpItems) {
      std::lock_guard<std::mutex> control(control_);
      uint32_t added = rtp_.Grow(kGrowthItems);
      grown = added > 0;
      Log(LogKind::kRecv, LogLevel::kInfo, "AddMemoryQueue success! CurTotalMallocNum:%u, uiGetMallocNum:%u  !!!",
          rtp_.size(), added);
    } else {
      Log(LogKind::kRecv, LogLevel::kWarning, "_uiTotalMallocNum:%u too large!", rtp_.size());
    }
    if (!grown) RestartLocked();
  }
  rtp_.Put(data, length);
  return 0;
}

bool ExternalReceiveQueue::Round() {
  if (Item* item = rtcp_.Peek()) {
    int32_t result = network_->ReceivedRTCPPacket(channel_id_, item->buffer.get(), static_cast<int32_t>(item->length));
    if (result != 0) {
      Log(LogKind::kRecv, LogLevel::kError, "%s %s dec channel id:%d receive rtcp packet Failed, ret:%d!",
          "Dfx_1_Bs_RcvRkt", "Dfx_1_Jam_RcvRkt", channel_id_, result);
    }
    rtcp_.Pop();
    return true;
  }
  Item* item = rtp_.Peek();
  if (item == nullptr) return false;
  int32_t result = network_->ReceivedRTPPacket(channel_id_, item->buffer.get(), static_cast<int32_t>(item->length));
  if (result != 0) {
    // Repeated failures of one kind are counted, not written one by one.
    if (result != last_failure_) {
      last_failure_ = result;
      failure_count_ = 1;
      Log(LogKind::kRecv, LogLevel::kError, "%s %s dec channel id:%d receive rtp packet Failed, ret:%d!",
          "Dfx_1_Bs_RcvRkt", "Dfx_1_Jam_RcvRkt", channel_id_, result);
    } else if (++failure_count_ % 100 == 0) {
      Log(LogKind::kRecv, LogLevel::kError, "%s %s dec channel id:%d receive rtp packet Failed, ret:%d, count: %u!",
          "Dfx_1_Bs_RcvRkt", "Dfx_1_Jam_RcvRkt", channel_id_, result, failure_count_);
    }
  }
  rtp_.Pop();
  return true;
}

void ExternalReceiveQueue::Run() {
  while (!stop_.load()) {
    if (!Round()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace ovx_api

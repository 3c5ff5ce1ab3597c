#include "api/receive_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "api/api_log.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "video_engine/interfaces/vie_network.h"

namespace ovx_api {

ViENetworkInputImpl::Block::Block(uint32_t count)
    : items(new Item[count]),
      store(static_cast<uint8_t*>(ovx_engine::LargeBlockAlloc(size_t{count} * kPacketBytes))),
      count(count) {
  if (!store) throw std::bad_alloc();
  for (uint32_t i = 0; i < count; ++i) items[i].buffer = store.get() + size_t{i} * kPacketBytes;
}

ViENetworkInputImpl::Ring::Ring(uint32_t items, uint32_t committed) {
  committed = std::min(items, committed);
  Block& block = blocks_.emplace_back(committed);
  for (uint32_t i = 0; i < committed; ++i) block.items[i].next.store(&block.items[(i + 1) % committed]);
  size_ = items;
  committed_ = committed;
  write_.store(first());
  read_.store(first());
}

void ViENetworkInputImpl::Ring::Put(const uint8_t* data, uint32_t length) {
  Item* write = write_.load(std::memory_order_relaxed);
  std::memcpy(write->buffer, data, length);
  write->length = length;
  write->occupied.store(true, std::memory_order_release);
  write_.store(write->next.load(std::memory_order_relaxed), std::memory_order_release);
}

void ViENetworkInputImpl::Ring::Pop() {
  // The item is free before the consumer is seen past it: a producer that finds the RTP ring full by the
  // consumer's position writes the item in front of it, which may be this one, and must not have its packet
  // marked read afterwards.
  Item* item = read_.load(std::memory_order_relaxed);
  Item* next = item->next.load(std::memory_order_acquire);
  item->occupied.store(false, std::memory_order_release);
  read_.store(next, std::memory_order_release);
}

uint32_t ViENetworkInputImpl::Ring::Grow(uint32_t count) {
  if (count == 0) return 0;
  Block* block = nullptr;
  try {
    blocks_.reserve(blocks_.size() + 1);
    block = &blocks_.emplace_back(count);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // The new items go between the producer and the consumer's next item, where the consumer has not come;
  // the circle is closed after each link, since the consumer may follow the links at any time.
  Item* previous = write_.load(std::memory_order_relaxed);
  Item* after = previous->next.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; ++i) {
    Item* item = &block->items[i];
    item->next.store(after, std::memory_order_relaxed);
    previous->next.store(item, std::memory_order_release);
    previous = item;
  }
  committed_ += count;
  size_ = std::max(size_, committed_);
  return count;
}

void ViENetworkInputImpl::Ring::Reset() {
  for (Block& block : blocks_) {
    for (uint32_t i = 0; i < block.count; ++i) block.items[i].occupied.store(false);
  }
  // Growth may have reordered the circle; the first item is still on it.
  write_.store(first());
  read_.store(first());
}

namespace {

ovx_engine::Mutex g_rtp_failure_lock;
RepeatedFailureLog g_rtp_failures;  // shared by every queue of the process

// The "RecvingThread" threads run from the first queue started to the last one stopped, and each pass gives
// every queue one round, so a queue is served as often as with a thread of its own. After a pass in which no
// queue had a packet they wait for the next one: every packet put in a ring wakes them.
ovx_engine::ServingThreads& ReceiveThreads() {
  // Never destroyed: a library's exit must not wait for a thread. Every queue has stopped them by then.
  static ovx_engine::ServingThreads* const threads = new ovx_engine::ServingThreads(
      {"RecvingThread", ovx_engine::kHighestPriority, ViENetworkInputImpl::kStalledDeliveryMs},
      ovx_engine::RealClock());
  return *threads;
}

}  // namespace

bool ViENetworkInputImpl::thread_running() { return ReceiveThreads().threads() > 0; }
size_t ViENetworkInputImpl::threads() { return ReceiveThreads().threads(); }

RepeatedFailureLog::Line RepeatedFailureLog::Note(int32_t result, int64_t now_ms, uint32_t& count) {
  if (count_ == 0 || result != last_) {
    last_ = result;
    count_ = 1;
    count = count_;
    return Line::kFirst;
  }
  count = ++count_;
  if (counted_line_ && now_ms - last_count_line_ms_ < kCountLineIntervalMs) return Line::kNone;
  counted_line_ = true;
  last_count_line_ms_ = now_ms;
  return Line::kCount;
}

ViENetworkInputImpl::ViENetworkInputImpl(const void* owner, int32_t channel_id, bool rtcp_only,
                                         ovx_engine::ViENetwork* network)
    : owner_(owner),
      channel_id_(channel_id),
      rtcp_only_(rtcp_only),
      network_(network),
      rtp_(rtcp_only ? 1 : kInitialRtpItems, kFirstRtpBlockItems),
      rtcp_(kRtcpItems, kRtcpItems) {}

ViENetworkInputImpl::~ViENetworkInputImpl() {
  {
    std::lock_guard<ovx_engine::Mutex> guard(control_);
    StopLocked();
  }
  std::lock_guard<ovx_engine::Mutex> guard(input_);
  closing_ = true;
}

int32_t ViENetworkInputImpl::Start() {
  std::lock_guard<ovx_engine::Mutex> guard(control_);
  return StartLocked();
}

int32_t ViENetworkInputImpl::StartLocked() {
  if (running_.load()) return 0;
  rtp_.Reset();
  rtcp_.Reset();
  uint32_t thread_id = 0;
  const ovx_engine::ServingThreads::Joined joined = ReceiveThreads().Join(*this, thread_id);
  if (joined == ovx_engine::ServingThreads::Joined::kNoThread) {
    Log(LogKind::kRecv, LogLevel::kError, "&&&channel id:%d create recv thread failed!", channel_id_);
    return kQueueThreadCreateFailed;
  }
  if (joined == ovx_engine::ServingThreads::Joined::kNotStarted) {
    Log(LogKind::kRecv, LogLevel::kError, "&&&channel id:%d start recv thread failed!", channel_id_);
    return kQueueThreadStartFailed;
  }
  running_.store(true);
  restart_pending_.store(false);
  Log(LogKind::kRecv, LogLevel::kInfo, "&&&channel id:%d recv thread with id %u started!", channel_id_, thread_id);
  return 0;
}

int32_t ViENetworkInputImpl::Stop() {
  std::lock_guard<ovx_engine::Mutex> guard(control_);
  if (!running_.load() && !restart_pending_.load()) {
    Log(LogKind::kRecv, LogLevel::kError, "&&&dec channel id:%d recv thread not running!", channel_id_);
    return kQueueNotRunning;
  }
  restart_pending_.store(false);
  StopLocked();
  return 0;
}

void ViENetworkInputImpl::StopLocked() {
  if (!running_.load()) return;
  if (!ReceiveThreads().Leave(*this)) {
    Log(LogKind::kRecv, LogLevel::kError, "&&&dec channel id:%d could not stop decode thread!force exit!", channel_id_);
  }
  running_.store(false);
}

int32_t ViENetworkInputImpl::RestartLocked() {
  std::lock_guard<ovx_engine::Mutex> guard(control_);
  StopLocked();
  const int32_t result = StartLocked();
  if (result != 0) restart_pending_.store(true);
  return result;
}

int32_t ViENetworkInputImpl::InputPkt(const uint8_t* data, uint32_t length, bool rtcp) {
  if (!running()) {
    Log(LogKind::kRecv, LogLevel::kWarning, "Decoder channel(%p) dec channel id:%d has not start!", owner_,
        channel_id_);
    return kQueueNotStarted;
  }
  if (!rtcp && rtcp_only_) {
    Log(LogKind::kRecv, LogLevel::kWarning, "Decoder channel(%p) dec channel rtcp in rtp packet !", owner_);
    return kQueueRtpOnRtcpOnly;
  }
  std::lock_guard<ovx_engine::Mutex> guard(input_);
  if (closing_) return kQueueClosing;
  if (!running_.load()) {
    // An earlier restart failed: each packet tries again, and is refused with the start's code until one works.
    std::lock_guard<ovx_engine::Mutex> control(control_);
    if (!restart_pending_.load()) return kQueueNotStarted;
    if (int32_t result = StartLocked(); result != 0) return result;
  }
  if (rtcp) {
    if (rtcp_.FullForRtcp()) {
      Log(LogKind::kRecv, LogLevel::kWarning,
          "Decoder channel(%p) dec channel id:%d rtcp input packet occurs covering!", owner_, channel_id_);
      if (int32_t result = RestartLocked(); result != 0) return result;
    }
    rtcp_.Put(data, length);
    ReceiveThreads().Wake();
    return 0;
  }
  if (rtp_.FullForRtp() && rtp_.committed() < rtp_.size()) {
    // Buffers the ring counts already: committed now, doubling, without the growth line.
    uint32_t added = 0;
    {
      std::lock_guard<ovx_engine::Mutex> control(control_);
      added = rtp_.Grow(std::min(rtp_.committed(), rtp_.size() - rtp_.committed()));
    }
    if (added == 0) {
      Log(LogKind::kRecv, LogLevel::kWarning, "Decoder channel(%p) rtp input AddMemoryQueue fail!", owner_);
      if (int32_t result = RestartLocked(); result != 0) return result;
    }
  } else if (rtp_.FullForRtp()) {
    Log(LogKind::kRecv, LogLevel::kWarning, "Decoder channel(%p) rtp input packet occurs covering!", owner_);
    bool grown = false;
    if (rtp_.size() + kGrowthItems <= kMaxRtpItems) {
      std::lock_guard<ovx_engine::Mutex> control(control_);
      uint32_t added = rtp_.Grow(kGrowthItems);
      grown = added > 0;
      if (grown) {
        Log(LogKind::kRecv, LogLevel::kInfo,
            "Decoder channel(%p) AddMemoryQueue success! CurTotalMallocNum:%u, uiGetMallocNum:%u  !!!", owner_,
            rtp_.size(), added);
      } else {
        Log(LogKind::kRecv, LogLevel::kWarning, "Decoder channel(%p) rtp input AddMemoryQueue fail!", owner_);
      }
    } else {
      Log(LogKind::kRecv, LogLevel::kWarning, "_uiTotalMallocNum:%u too large!", rtp_.size());
    }
    if (!grown) {
      if (int32_t result = RestartLocked(); result != 0) return result;
    }
  }
  rtp_.Put(data, length);
  ReceiveThreads().Wake();
  return 0;
}

int32_t ViENetworkInputImpl::Deliver(const Item& item, bool rtcp) {
  const auto length = static_cast<int32_t>(item.length);
  try {
    return rtcp ? network_->ReceivedRTCPPacket(channel_id_, item.buffer, length)
                : network_->ReceivedRTPPacket(channel_id_, item.buffer, length);
  } catch (...) {
    dropped_.fetch_add(1);
    Log(LogKind::kRecv, LogLevel::kError, "Decode channel(%p) dec channel id:%d packet dropped, its delivery failed!",
        owner_, channel_id_);
    return 0;
  }
}

ovx_engine::ServingThreads::Member::Round ViENetworkInputImpl::Serve() {
  if (Item* item = rtcp_.Peek()) {
    int32_t result = Deliver(*item, true);
    if (result != 0) {
      Log(LogKind::kRecv, LogLevel::kError,
          "%s %s Decode channel(%p) dec channel id:%d receive rtcp packet Failed, ret:%d!", "Dfx_1_Bs_RcvRkt",
          "Dfx_1_Jam_RcvRkt", owner_, channel_id_, result);
    }
    rtcp_.Pop();
    return {.worked = true};
  }
  Item* item = rtp_.Peek();
  if (item == nullptr) return {.worked = false};
  int32_t result = Deliver(*item, false);
  if (result != 0) {
    uint32_t count = 0;
    RepeatedFailureLog::Line line;
    {
      std::lock_guard<ovx_engine::Mutex> guard(g_rtp_failure_lock);
      line = g_rtp_failures.Note(result, ovx_engine::RealClock().NowMs(), count);
    }
    if (line == RepeatedFailureLog::Line::kFirst) {
      Log(LogKind::kRecv, LogLevel::kError,
          "%s %s Decode channel(%p) dec channel id:%d receive rtp packet Failed, ret:%d!", "Dfx_1_Bs_RcvRkt",
          "Dfx_1_Jam_RcvRkt", owner_, channel_id_, result);
    } else if (line == RepeatedFailureLog::Line::kCount) {
      Log(LogKind::kRecv, LogLevel::kError,
          "%s %s Decode channel(%p) dec channel id:%d receive rtp packet Failed, ret:%d, count: %u!", "Dfx_1_Bs_RcvRkt",
          "Dfx_1_Jam_RcvRkt", owner_, channel_id_, result, count);
    }
  }
  rtp_.Pop();
  return {.worked = true};
}

}  // namespace ovx_api

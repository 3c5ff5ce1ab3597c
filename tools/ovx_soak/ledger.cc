// The call ledger and the packet relay.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "soak.h"

namespace soak {

CallBoard board;
Ledger ledger;
Counters counters;
Relay relay;

namespace {
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

thread_local CallBoard::Row* CallBoard::my_row = nullptr;

CallBoard::Row* CallBoard::Mine() {
  if (my_row != nullptr) return my_row;
  for (Row& row : rows_) {
    bool free = false;
    if (row.used.compare_exchange_strong(free, true)) {
      my_row = &row;
      return my_row;
    }
  }
  return nullptr;  // more threads than rows: this one goes unseen
}

void CallBoard::Release() {
  Row* row = my_row;
  if (row == nullptr) return;
  my_row = nullptr;
  row->call.store(nullptr);
  row->name.store(nullptr);
  row->calls.store(0);
  row->used.store(false);
}

void CallBoard::Name(const char* name) {
  Row* row = Mine();
  if (row == nullptr) return;
  row->name.store(name);
  row->since_ns.store(NowNs());
}

void CallBoard::Enter(const char* call) {
  Row* row = Mine();
  if (row == nullptr) return;
  row->since_ns.store(NowNs());
  row->call.store(call);
}

void CallBoard::Leave() {
  Row* row = Mine();
  if (row == nullptr) return;
  row->calls.fetch_add(1, std::memory_order_relaxed);
  row->since_ns.store(NowNs());
  row->call.store(nullptr);
}

void CallBoard::Print(std::FILE* out) const {
  const int64_t now = NowNs();
  for (int i = 0; i < kRows; ++i) {
    const Row& row = rows_[i];
    if (!row.used.load()) continue;
    const char* name = row.name.load();
    const char* call = row.call.load();
    const double seconds = static_cast<double>(now - row.since_ns.load()) / 1e9;
    if (call != nullptr) {
      std::fprintf(out, "ovx_soak:   thread %-8s in %s for %.1f s (after %" PRIu64 " calls)\n",
                   name != nullptr ? name : "?", call, seconds, row.calls.load());
    } else {
      std::fprintf(out, "ovx_soak:   thread %-8s between calls for %.1f s (after %" PRIu64 " calls)\n",
                   name != nullptr ? name : "?", seconds, row.calls.load());
    }
  }
  std::fflush(out);
}

bool Ledger::KnownResult(int32_t result) {
  const uint32_t bits = static_cast<uint32_t>(result);
  if (result == 0 || (result >= -3 && result < 0)) return true;  // the fixed failures some operations return
  if (bits >= 0xF0000001u && bits <= 0xF000000Du) return true;
  if (bits == 0xFF000002u || result == OVX_V_ERR_CAP_NOT_CONNECTED_MCU || result == OVX_V_ERR_CAP_NO_SNAPSHOT_MCU) {
    return true;
  }
  if (bits >= 0xFFF00001u && bits <= 0xFFF00006u) return true;  // external packet input
  if (result >= 12000 && result < 13000) return true;           // engine errors, passed through
  if (result >= -65535 && result <= -65521) return true;        // decoder parameter checks
  return false;
}

int32_t Ledger::Note(const char* call, int32_t result, double milliseconds) {
  operations_.fetch_add(1, std::memory_order_relaxed);
  const bool known = KnownResult(result);
  std::lock_guard<std::mutex> guard(lock_);
  const std::string_view name(call);
  auto found = calls_.find(name);
  if (found == calls_.end()) found = calls_.emplace(std::string(name), CallCount{}).first;
  CallCount& count = found->second;
  ++count.count;
  if (milliseconds > count.max_ms) count.max_ms = milliseconds;
  if (result != 0) {
    auto errors = errors_.find(name);
    if (errors == errors_.end()) errors = errors_.emplace(std::string(name), std::map<int32_t, uint64_t>{}).first;
    ++errors->second[result];
  }
  if (!known) {
    faults_.fetch_add(1);
    if (printed_faults_++ < 20) std::fprintf(stderr, "ovx_soak: FAULT %s returned an unknown code %d\n", call, result);
  }
  return result;
}

void Ledger::Fault(const char* what, const char* call, int32_t result) {
  faults_.fetch_add(1);
  std::lock_guard<std::mutex> guard(lock_);
  if (printed_faults_++ < 20) {
    std::fprintf(stderr, "ovx_soak: FAULT %s: %s returned 0x%08x\n", what, call, static_cast<unsigned>(result));
  }
}

void Ledger::NoteEncoderParams(bool spoilt, int32_t result) {
  encoder_params_[spoilt ? 1 : 0][result != 0 ? 1 : 0].fetch_add(1, std::memory_order_relaxed);
}

void Ledger::Print() const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto& p = encoder_params_;
  std::printf("encoder parameters: that work %" PRIu64 " (refused %" PRIu64 "), spoilt on purpose %" PRIu64
              " (refused %" PRIu64 ")\n",
              p[0][0].load() + p[0][1].load(), p[0][1].load(), p[1][0].load() + p[1][1].load(), p[1][1].load());
  for (const auto& [call, count] : calls_) {
    std::printf("  %-42s %10" PRIu64 " max_ms=%-8.1f", call.c_str(), count.count, count.max_ms);
    const auto errors = errors_.find(call);
    if (errors != errors_.end()) {
      for (const auto& [code, times] : errors->second) {
        std::printf("  0x%08x:%" PRIu64, static_cast<unsigned>(code), times);
      }
    }
    std::printf("\n");
  }
}

void Relay::Push(uint32_t source, int32_t type, const uint8_t* data, uint32_t length) {
  if (data == nullptr) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (stop_ || count_ >= ring_.size()) {
    counters.relay_dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Packet& packet = ring_[(head_ + count_) % ring_.size()];
  packet.source = source;
  packet.rtcp = type == 1;
  // Every store was made large enough for any packet when the round began; one that is not (the taker's
  // first, a packet longer than any the engine sends) is regrown here, on a sending thread.
  if (packet.bytes.capacity() < Relay::kStoreBytes || packet.bytes.capacity() < length) {
    packet.bytes.reserve(std::max<size_t>(length, Relay::kStoreBytes));
  }
  packet.bytes.assign(data, data + length);
  ++count_;
  wake_.notify_one();
}

bool Relay::Pop(Packet& packet) {
  std::unique_lock<std::mutex> guard(lock_);
  if (count_ == 0 && !stop_) wake_.wait_for(guard, std::chrono::milliseconds(20));
  if (count_ == 0 || stop_) return false;
  Packet& first = ring_[head_];
  packet.source = first.source;
  packet.rtcp = first.rtcp;
  packet.bytes.swap(first.bytes);  // the taker's last store goes back into the ring
  head_ = (head_ + 1) % ring_.size();
  --count_;
  return true;
}

void Relay::Stop() {
  std::lock_guard<std::mutex> guard(lock_);
  stop_ = true;
  head_ = count_ = 0;
  // The stores are given back with the engine, so that the figures between rounds hold none of them.
  for (Packet& packet : ring_) std::vector<uint8_t>().swap(packet.bytes);
  wake_.notify_all();
}

void Relay::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  stop_ = false;
  head_ = count_ = 0;
  // Every store is made here, on the thread that gives them all back at the round's end: made on a sending
  // thread, a store would go back into that thread's arena after the thread had ended, where its pages stay.
  for (Packet& packet : ring_) packet.bytes.reserve(Relay::kStoreBytes);
}

}  // namespace soak

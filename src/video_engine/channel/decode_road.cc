#include "video_engine/channel/decode_road.h"

#include <algorithm>

namespace ovx_engine {
namespace {
constexpr uint32_t kDecodeWaitMs = 50;
// A decoder that cannot decode at all answers at once; the thread then waits before it asks again.
constexpr uint32_t kRetryPauseMs = 10;
}  // namespace

DecodeRoad::DecodeRoad(std::unique_ptr<FrameDecoder> decoder) : decoder_(std::move(decoder)) {}

DecodeRoad::~DecodeRoad() { Stop(); }

int32_t DecodeRoad::Start() {
  std::lock_guard lock(thread_lock_);
  if (thread_) return 0;
  decoder_->SetStopRequest(false);
  backoff_.Reset();
  running_.store(true);
  thread_ = std::make_unique<ThreadWrapper>([this] { return Process(); }, kThreadPriority, "DecodingThread");
  if (!thread_->Start()) {
    thread_.reset();
    running_.store(false);
    return -1;
  }
  return 0;
}

void DecodeRoad::Stop() {
  std::lock_guard lock(thread_lock_);
  if (!thread_) return;
  running_.store(false);
  thread_->SetNotAlive();
  decoder_->SetStopRequest(true);
  (packets_ != nullptr ? packets_ : &own_wake_)->Wake();
  thread_->Stop();
  thread_.reset();
  decoder_->SetStopRequest(false);
  decoder_->ResetDecoder();
}

void DecodeRoad::Pause(uint32_t ms) {
  if (ms == 0 || !running_.load()) return;
  (packets_ != nullptr ? packets_ : &own_wake_)->Wait(ms);
}

bool DecodeRoad::Process() {
  const uint64_t before = packets_ != nullptr ? packets_->count() : 0;
  const int32_t result = decoder_->Decode(kDecodeWaitMs);
  if (!running_.load()) return false;
  uint32_t wait = packets_ != nullptr ? backoff_.Pass(packets_->count() != before) : 0;
  if (result < 0) wait = std::max(wait, kRetryPauseMs);
  Pause(wait);
  return true;
}

}  // namespace ovx_engine

#include "video_engine/channel/decode_road.h"

#include <algorithm>
#include <new>

#include "video_coding/video_coding.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {
constexpr uint32_t kDecodeWaitMs = 50;
// A decoder that cannot decode at all answers at once; the thread then waits before it asks again.
constexpr uint32_t kRetryPauseMs = 10;
}  // namespace

DecodeRoad::DecodeRoad(std::unique_ptr<FrameDecoder> decoder) : decoder_(std::move(decoder)) {}

DecodeRoad::~DecodeRoad() {
  if (Running()) StopDecodeThread();
}

int32_t DecodeRoad::StartDecodeThread() {
  std::lock_guard lock(thread_lock_);
  if (thread_) return 0;
  // The road runs only once its thread does: a thread that cannot be had leaves it stopped, and a later
  // Start tries again.
  std::unique_ptr<ThreadWrapper> thread;
  try {
    thread =
        std::make_unique<ThreadWrapper>([this] { return DecodingThreadFunction(); }, kThreadPriority, "DecodingThread");
  } catch (const std::bad_alloc&) {
    return -1;
  }
  decoder_->SetStopRequest(false);
  backoff_.Reset();
  running_.store(true);
  if (!thread->Start()) {
    running_.store(false);
    return -1;
  }
  thread_ = std::move(thread);
  return 0;
}

int32_t DecodeRoad::StopDecodeThread() {
  std::lock_guard lock(thread_lock_);
  if (!thread_) {
    VIE_LOG(kWarning, trace_id_, "decode thread not running");
    return 0;
  }
  running_.store(false);
  thread_->SetNotAlive();
  decoder_->SetStopRequest(true);
  (packets_ != nullptr ? packets_ : &own_wake_)->Wake();
  thread_->Stop();
  thread_.reset();
  decoder_->SetStopRequest(false);
  return 0;
}

void DecodeRoad::Pause(uint32_t ms) {
  if (ms == 0 || !running_.load()) return;
  (packets_ != nullptr ? packets_ : &own_wake_)->Wait(ms);
}

bool DecodeRoad::PausesAfter(int32_t result) {
  // After a stall the module has waited for a frame already, and a busy second follows a decoded frame: a
  // backlog of complete frames is decoded one after the other, not one per pause.
  return result < 0 && result != kVcmNoFrameTimeout && result != kVcmTooManyFrames;
}

bool DecodeRoad::DecodingThreadFunction() {
  const uint64_t before = packets_ != nullptr ? packets_->count() : 0;
  const int32_t result = decoder_->Decode(kDecodeWaitMs);
  if (!running_.load()) return false;
  uint32_t wait = packets_ != nullptr ? backoff_.Pass(packets_->count() != before) : 0;
  if (PausesAfter(result)) wait = std::max(wait, kRetryPauseMs);
  Pause(wait);
  return true;
}

}  // namespace ovx_engine

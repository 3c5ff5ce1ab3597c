#include "video_engine/channel/decode_road.h"

#include <chrono>

namespace ovx_engine {
namespace {
constexpr uint32_t kDecodeWaitMs = 50;
// A decoder that cannot decode at all answers at once; the thread then waits before it asks again.
constexpr auto kRetryPause = std::chrono::milliseconds(10);
}  // namespace

DecodeRoad::DecodeRoad(std::unique_ptr<FrameDecoder> decoder) : decoder_(std::move(decoder)) {}

DecodeRoad::~DecodeRoad() { Stop(); }

int32_t DecodeRoad::Start() {
  std::lock_guard lock(thread_lock_);
  if (thread_.joinable()) return 0;
  decoder_->SetStopRequest(false);
  running_.store(true);
  thread_ = std::thread([this] { Loop(); });
  return 0;
}

void DecodeRoad::Stop() {
  std::lock_guard lock(thread_lock_);
  if (!thread_.joinable()) return;
  running_.store(false);
  decoder_->SetStopRequest(true);
  thread_.join();
  decoder_->SetStopRequest(false);
  decoder_->ResetDecoder();
}

void DecodeRoad::Loop() {
  while (running_.load()) {
    if (decoder_->Decode(kDecodeWaitMs) < 0 && running_.load()) std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace ovx_engine
